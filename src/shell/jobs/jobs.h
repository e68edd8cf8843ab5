// The job lifecycle: starting a batch on a thread of its own, cancelling it, and the five events
// that report its progress and its end to the page.
//
// At most one job is registered at a time. Starting a job cancels the registered one without
// waiting for it; the older job still finishes its current files and sends its remaining events
// under its own id. A job thread clears the registration at its end only while it is still its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/batch.h"
#include "core/models.h"
#include "shell/platform.h"
#include "shell/state/app_state.h"

namespace kestrova {

class ShellApp;

inline constexpr std::string_view kNoImagesMessage = "没有可处理的图片";
inline constexpr std::string_view kJobFailedMessage = "处理失败";

// What a job runs: run_batch, or a stand-in in tests.
using BatchRunner = std::function<Result<std::vector<ProcessResult>>(
    const std::vector<JobFile>&, const nlohmann::json&, const std::atomic<bool>&,
    const BatchCallbacks&)>;

// The reply of job_start (a map: keys in byte order): {"jobId", "ok": true} or
// {"message", "ok": false}.
nlohmann::json job_start(ShellApp& app, const std::shared_ptr<AppState>& state,
                         std::vector<JobFile> files, nlohmann::json options,
                         std::optional<std::string> job_id);
// Sets the registered job's cancel flag, if any. Always true.
bool job_cancel(AppState& state);

// The body of a job thread: runs the batch and sends the events, then clears the registration if
// it is still this job's. Nothing fails out of it. A file's event that cannot be built or sent
// for want of memory is left out (the job's closing event carries the file's result); closing
// events that cannot be built give way to "job:error" with "处理失败", written before the batch.
void job_start_thread(const std::shared_ptr<Platform>& platform,
                      const std::shared_ptr<AppState>& state, const BatchRunner& runner,
                      const std::vector<JobFile>& files, const nlohmann::json& options,
                      const std::string& job_id, const std::shared_ptr<std::atomic<bool>>& cancel);

// The event payloads, as compact JSON text with keys in byte order at every level, written
// without a tree of values (see json_object_text.h).
std::string file_start_payload(const std::string& job_id, const std::string& file_id);
std::string file_done_payload(const std::string& job_id, const ProcessResult& result);
std::string job_done_payload(const std::string& job_id, const std::vector<ProcessResult>& results,
                             std::uint64_t duration_ms);
std::string job_error_payload(const std::string& job_id);

}  // namespace kestrova
