#include "shell/jobs/jobs.h"

#include <chrono>
#include <optional>
#include <thread>

#include "core/json_object_text.h"
#include "shell/app/closing.h"
#include "shell/shell_app.h"

namespace kestrova {
namespace {

void set_registered_cancel(AppState& state) {
  auto slot = state.job.lock();
  if (slot->has_value()) (*slot)->cancel->store(true);
}

// Sends an event whose payload `build` writes. An event that cannot be built or sent (no memory
// for it) is not sent: false.
template <class Build>
bool try_emit(Platform& platform, std::string_view name, Build&& build) noexcept {
  try {
    platform.emit_event(name, build());
    return true;
  } catch (...) {
    return false;
  }
}

// Clears the registration if it is still this job's, then lets a window closed meanwhile quit.
void end_registration(const std::shared_ptr<Platform>& platform,
                      const std::shared_ptr<AppState>& state, const std::string& job_id) {
  try {
    auto slot = state->job.lock();
    if (slot->has_value() && (*slot)->id == job_id) slot->reset();
  } catch (const std::exception&) {
    // The "job" lock was abandoned by a thread that failed while holding it: this thread stops
    // here, as every taker of an abandoned lock does, without taking the process with it.
    return;
  }
  // The window may have been closed while this job ran.
  quit_if_closed_after_job(platform, state);
}

void run_job(const std::shared_ptr<Platform>& platform, const BatchRunner& runner,
             const std::vector<JobFile>& files, const nlohmann::json& options,
             const std::string& job_id, const std::shared_ptr<std::atomic<bool>>& cancel) {
  const auto started = std::chrono::steady_clock::now();
  // The job's closing event when its results cannot be told, written while there is memory for
  // it: sending it then needs none of ours.
  std::string error_payload;
  try {
    error_payload = job_error_payload(job_id);
  } catch (...) {
  }

  // A file whose event cannot be sent is still reported by the job's closing event.
  BatchCallbacks callbacks;
  callbacks.on_file_start = [&](const JobFile& file) {
    try_emit(*platform, "job:file-start", [&] { return file_start_payload(job_id, file.id); });
  };
  callbacks.on_file_done = [&](const ProcessResult& result) {
    try_emit(*platform, "job:file-done", [&] { return file_done_payload(job_id, result); });
  };

  std::optional<std::vector<ProcessResult>> results;
  try {
    auto batch = runner(files, options, *cancel, callbacks);
    if (batch) results = std::move(batch).value();
  } catch (...) {
    // A batch that stopped abnormally failed as a whole, like one that reported it.
  }

  if (results) {
    const bool cancelled = cancel->load();
    const bool closed = try_emit(*platform, cancelled ? "job:cancelled" : "job:finished", [&] {
      const auto elapsed = std::chrono::steady_clock::now() - started;
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
      std::string payload = job_done_payload(job_id, *results, ms > 0 ? std::uint64_t(ms) : 0);
      results.reset();
      return payload;
    });
    if (closed) return;
  }
  // A failed batch, or results that could not be told: the job closes with the failure message.
  try_emit(*platform, "job:error", [&] {
    return error_payload.empty() ? job_error_payload(job_id) : std::move(error_payload);
  });
}

}  // namespace

std::string file_start_payload(const std::string& job_id, const std::string& file_id) {
  std::string out;
  JsonObjectText(out).string("id", file_id).string("jobId", job_id).close();
  return out;
}

std::string file_done_payload(const std::string& job_id, const ProcessResult& result) {
  std::string out;
  JsonObjectText object(out);
  object.string("jobId", job_id);
  append_process_result(result, object.field("result"));
  object.close();
  return out;
}

std::string job_done_payload(const std::string& job_id, const std::vector<ProcessResult>& results,
                             std::uint64_t duration_ms) {
  std::string out;
  JsonObjectText object(out);
  object.number("durationMs", duration_ms).string("jobId", job_id);
  std::string& list = object.field("results");
  list += '[';
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i) list += ',';
    append_process_result(results[i], list);
  }
  list += ']';
  object.close();
  return out;
}

std::string job_error_payload(const std::string& job_id) {
  std::string out;
  JsonObjectText(out).string("jobId", job_id).string("message", kJobFailedMessage).close();
  return out;
}

bool job_cancel(AppState& state) {
  set_registered_cancel(state);
  return true;
}

void job_start_thread(const std::shared_ptr<Platform>& platform,
                      const std::shared_ptr<AppState>& state, const BatchRunner& runner,
                      const std::vector<JobFile>& files, const nlohmann::json& options,
                      const std::string& job_id, const std::shared_ptr<std::atomic<bool>>& cancel) {
  // The thread's border: nothing that fails in it ends the process.
  try {
    run_job(platform, runner, files, options, job_id, cancel);
  } catch (...) {
  }
  try {
    end_registration(platform, state, job_id);
  } catch (...) {
  }
}

nlohmann::json job_start(ShellApp& app, const std::shared_ptr<AppState>& shared_state,
                         std::vector<JobFile> files, nlohmann::json options,
                         std::optional<std::string> job_id) {
  if (files.empty()) return {{"ok", false}, {"message", kNoImagesMessage}};
  AppState& state = *shared_state;

  set_registered_cancel(state);

  std::string id = job_id.value_or("");
  if (id.empty()) id = "job-" + std::to_string(state.job_counter.fetch_add(1) + 1);

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    auto slot = state.job.lock();
    *slot = ActiveJob{id, cancel};
  }

  try {
    std::thread(job_start_thread, app.platform_ptr(), shared_state, app.batch_runner(),
                std::move(files), std::move(options), id, cancel)
        .detach();
  } catch (...) {
    // No thread for the job (the system is out of threads or memory), or no memory for what it
    // is handed: the job never runs, so it must not stay registered, and the page is told
    // instead of waiting for events forever.
    auto slot = state.job.lock();
    if (slot->has_value() && (*slot)->id == id) slot->reset();
    return {{"ok", false}, {"message", kJobFailedMessage}};
  }
  return {{"ok", true}, {"jobId", id}};
}

}  // namespace kestrova
