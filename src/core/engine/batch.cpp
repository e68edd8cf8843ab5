#include "core/engine/batch.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "core/engine/background_priority.h"
#include "core/engine/pipeline.h"
#include "core/image/kept_blocks.h"
#include "core/messages.h"
#include "core/out_of_memory.h"
#include "core/sync/named_mutex.h"
#include "core/sync/scoped_threads.h"

namespace kestrova {

namespace {

inline constexpr std::string_view kBatchResultsLock = "batch results";

// What the workers share for one batch; owned by run_batch, which outlives every worker.
struct BatchShared {
  const std::vector<JobFile>& files;
  const std::atomic<bool>& cancel;
  const BatchCallbacks& callbacks;
  CompressOptions options;
  FileWork work;
  std::atomic<std::size_t> next{0};
  SharedReservedPaths reserved{std::string(kReservedPathsLock)};
  NamedLocked<std::vector<ProcessResult>> results{std::string(kBatchResultsLock)};
  std::atomic<bool> failed{false};
  // Where the workers run: a few steps below the thread that started the batch.
  int worker_nice = background_nice_for(nice_of_this_thread());
};

ProcessResult cancelled_result(const JobFile& file) {
  ProcessResult r = ProcessResult::make_new(file);
  r.set_status(ProcessStatus::Cancelled);
  r.message = std::string(msg::kCancelled);
  r.input_size = file.size;
  return r;
}

// A callback's own failure (an event that cannot be sent) is the callback's: the file's result is
// kept and the batch goes on.
template <class Callback, class Value>
void report(const Callback& callback, const Value& value) {
  if (!callback) return;
  try {
    callback(value);
  } catch (...) {
  }
}

void run_batch_worker(BatchShared& shared) {
  for (;;) {
    const std::size_t index = shared.next.fetch_add(1);
    if (index >= shared.files.size()) return;
    if (shared.cancel.load(std::memory_order_acquire)) return;
    const JobFile& file = shared.files[index];
    report(shared.callbacks.on_file_start, file);
    // An allocation that fails outside the picture work (naming, writing) is still that file's
    // failure, not the batch's.
    ProcessResult result = unless_out_of_memory(
        [&] { return process_file(file, shared.options, index + 1, shared.reserved, shared.work); },
        [&] {
          ProcessResult failed = ProcessResult::make_new(file);
          failed.message = std::string(msg::kTooLarge);
          return failed;
        });
    if (shared.cancel.load(std::memory_order_acquire) && result.status != ProcessStatus::Done &&
        result.status != ProcessStatus::Original) {
      result.status = ProcessStatus::Cancelled;
      result.ok = false;
    }
    report(shared.callbacks.on_file_done, result);
    // Room for every result was made before the workers started: keeping it cannot fail.
    shared.results.lock()->push_back(std::move(result));
  }
}

// A worker that stops abnormally fails the whole batch; the others run on until the list is done.
void guarded_worker(BatchShared& shared) {
  move_this_thread_to_background(shared.worker_nice);
  try {
    run_batch_worker(shared);
  } catch (...) {
    shared.failed.store(true);
  }
}

// A worker that cannot be started leaves the list to those that did; only a batch that starts
// none fails.
void run_batch_scope(BatchShared& shared, std::size_t workers, const ThreadStarter& start_worker) {
  const auto threads = start_threads(
      workers, [&shared] { guarded_worker(shared); }, start_worker);
  if (threads.empty()) shared.failed.store(true);
}  // joins every worker

}  // namespace

std::size_t batch_worker_count(std::uint32_t concurrency, long processors, std::size_t files) {
  std::size_t n = concurrency;
  if (n == 0) n = processors <= 0 ? 4 : static_cast<std::size_t>(std::clamp(processors, 2L, 8L));
  return std::max<std::size_t>(1, std::min(n, files));
}

Result<std::vector<ProcessResult>> run_batch(const std::vector<JobFile>& files,
                                             const nlohmann::json& options,
                                             const std::atomic<bool>& cancel,
                                             const BatchCallbacks& callbacks) {
  return run_batch_with(files, options, cancel, callbacks, FileWork{});
}

Result<std::vector<ProcessResult>> run_batch_with(const std::vector<JobFile>& files,
                                                  const nlohmann::json& options,
                                                  const std::atomic<bool>& cancel,
                                                  const BatchCallbacks& callbacks, FileWork work,
                                                  const ThreadStarter& start_worker) {
  work.cancel = &cancel;
  BatchShared shared{files, cancel, callbacks, normalize_options(options), work};
  shared.results.lock()->reserve(files.size());
  const std::size_t workers =
      batch_worker_count(shared.options.concurrency, sysconf(_SC_NPROCESSORS_ONLN), files.size());
  {
    const KeepFreedBlocks keep;  // for the batch's files, given back once it ends
    run_batch_scope(shared, workers, start_worker);
  }
  if (shared.failed.load()) return fail(std::string(msg::kFailed));

  std::vector<ProcessResult> results;
  try {
    results = std::move(*shared.results.lock());
  } catch (...) {
    return fail(std::string(msg::kFailed));
  }
  if (cancel.load(std::memory_order_acquire) && !files.empty()) {
    std::unordered_set<std::string> seen;
    for (const auto& r : results) seen.insert(r.id);
    for (const auto& file : files) {
      if (seen.insert(file.id).second) results.push_back(cancelled_result(file));
    }
  }
  return results;
}

}  // namespace kestrova
