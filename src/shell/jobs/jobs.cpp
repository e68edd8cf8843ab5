#include "shell/jobs/jobs.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "core/json_text.h"
#include "shell/app/closing.h"
#include "shell/shell_app.h"

namespace kestrova {
namespace {

void set_registered_cancel(AppState& state) {
  auto slot = state.job.lock();
  if (slot->has_value()) (*slot)->cancel->store(true);
}

}  // namespace

nlohmann::json collect_result_values(const std::vector<ProcessResult>& results) {
  nlohmann::json values = nlohmann::json::array();
  for (const auto& result : results) values.push_back(process_result_to_value(result));
  return values;
}

std::string file_start_payload(const std::string& job_id, const std::string& file_id) {
  return compact_json(nlohmann::json{{"jobId", job_id}, {"id", file_id}});
}

std::string file_done_payload(const std::string& job_id, const ProcessResult& result) {
  return compact_json(
      nlohmann::json{{"jobId", job_id}, {"result", process_result_to_value(result)}});
}

std::string job_done_payload(const std::string& job_id, const std::vector<ProcessResult>& results,
                             std::uint64_t duration_ms) {
  return compact_json(nlohmann::json{
      {"durationMs", duration_ms}, {"jobId", job_id}, {"results", collect_result_values(results)}});
}

std::string job_error_payload(const std::string& job_id) {
  return compact_json(nlohmann::json{{"jobId", job_id}, {"message", kJobFailedMessage}});
}

bool job_cancel(AppState& state) {
  set_registered_cancel(state);
  return true;
}

void job_start_thread(const std::shared_ptr<Platform>& platform,
                      const std::shared_ptr<AppState>& state, const BatchRunner& runner,
                      const std::vector<JobFile>& files, const nlohmann::json& options,
                      const std::string& job_id, const std::shared_ptr<std::atomic<bool>>& cancel) {
  const auto started = std::chrono::steady_clock::now();
  BatchCallbacks callbacks;
  callbacks.on_file_start = [&](const JobFile& file) {
    platform->emit_event("job:file-start", file_start_payload(job_id, file.id));
  };
  callbacks.on_file_done = [&](const ProcessResult& result) {
    platform->emit_event("job:file-done", file_done_payload(job_id, result));
  };

  std::optional<std::vector<ProcessResult>> results;
  try {
    auto batch = runner(files, options, *cancel, callbacks);
    if (batch) results = std::move(batch).value();
  } catch (...) {
    // A batch that stopped abnormally failed as a whole, like one that reported it.
  }

  if (!results) {
    platform->emit_event("job:error", job_error_payload(job_id));
  } else {
    const bool cancelled = cancel->load();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    std::string payload = job_done_payload(job_id, *results, ms > 0 ? std::uint64_t(ms) : 0);
    results.reset();
    platform->emit_event(cancelled ? "job:cancelled" : "job:finished", std::move(payload));
  }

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
  } catch (const std::system_error&) {
    // No thread for the job (the system is out of threads or memory): the job never runs, so it
    // must not stay registered, and the page is told instead of waiting for events forever.
    auto slot = state.job.lock();
    if (slot->has_value() && (*slot)->id == id) slot->reset();
    return {{"ok", false}, {"message", kJobFailedMessage}};
  }
  return {{"ok", true}, {"jobId", id}};
}

}  // namespace kestrova
