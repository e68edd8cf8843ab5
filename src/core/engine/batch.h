// The batch runner: re-encodes a job's files on worker threads and gives every result.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/pipeline.h"
#include "core/models.h"
#include "core/sync/scoped_threads.h"

namespace kestrova {

// Called on worker threads, several at once; must not block for long.
struct BatchCallbacks {
  std::function<void(const JobFile&)> on_file_start;
  std::function<void(const ProcessResult&)> on_file_done;
};

// Blocks for the whole batch. Results come in completion order, followed by "cancelled" results
// for files never taken. Fails (with the message "处理失败") only when no worker thread can be
// started or one stops abnormally, never because of a single file; a worker that cannot be
// started leaves its share to the others. Every file's pictures are held under the memory budget
// of `work` (the process-wide one by default); a worker waiting for memory stops waiting when
// `cancel` is set. run_batch_with takes the budget (and, in tests, the steps) of `work`, and
// starts the workers through `start_worker` (std::jthread when empty).
Result<std::vector<ProcessResult>> run_batch(const std::vector<JobFile>& files,
                                             const nlohmann::json& options,
                                             const std::atomic<bool>& cancel,
                                             const BatchCallbacks& callbacks);
Result<std::vector<ProcessResult>> run_batch_with(const std::vector<JobFile>& files,
                                                  const nlohmann::json& options,
                                                  const std::atomic<bool>& cancel,
                                                  const BatchCallbacks& callbacks, FileWork work,
                                                  const ThreadStarter& start_worker = {});

// The concurrency option when set, else the processors online clamped to 2..8 (4 when unknown);
// then at most the number of files and at least 1.
std::size_t batch_worker_count(std::uint32_t concurrency, long processors, std::size_t files);

}  // namespace kestrova
