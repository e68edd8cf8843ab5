/*
 * Tests the batch engine: how many workers `batch_worker_count` picks, and how `run_batch` hands
 * files to workers, reports starts and finishes through `BatchCallbacks`, and fills in results for
 * cancelled files. Further tests cover the freed blocks a batch keeps, the lowered priority of its
 * workers, distinct output names, workers that cannot start and callbacks that throw. `make_files`
 * writes small PNG gradients into a temporary folder, and `options_into` sends webp output to its
 * "out" subfolder. Most tests build both, then check the returned `ProcessResult` vector against
 * what the callbacks recorded.
 */
#include "core/engine/batch.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/background_priority.h"
#include "core/image/kept_blocks.h"
#include "engine_fixtures.h"

namespace kestrova {
namespace {

using testing::TempDir;

// Per the rows, concurrency 0 picks a count from the processors: 12 processors with 20 files give
// 8, 6 give 6, and an unknown count (-1 or 0) gives 4. A set concurrency is capped by the file
// count ({3,12,2} gives 2) but not by processors ({16,2,40} gives 16). Zero files still give 1.
TEST(BatchWorkerCount, FollowsOptionProcessorsAndFiles) {
  struct Case {
    std::uint32_t concurrency;
    long processors;
    std::size_t files;
    std::size_t expected;
  };
  const Case cases[] = {
      {0, 1, 5, 2},  {0, 12, 20, 8},  {0, 6, 20, 6}, {0, -1, 20, 4}, {0, 0, 20, 4},
      {3, 12, 2, 2}, {16, 2, 40, 16}, {0, 8, 0, 1},  {5, 8, 1, 1},
  };
  for (const auto& c : cases) {
    // Streaming the inputs after the check names the failing row in the report.
    EXPECT_EQ(batch_worker_count(c.concurrency, c.processors, c.files), c.expected)
        << c.concurrency << " " << c.processors << " " << c.files;
  }
}

// Widths cycle through 24 to 28 with `i % 5`, so the images differ in size. Each JobFile leaves
// its last two fields at zero.
std::vector<JobFile> make_files(const TempDir& dir, int count, const std::string& prefix = "f") {
  std::vector<JobFile> files;
  for (int i = 0; i < count; ++i) {
    const auto path = dir / (prefix + std::to_string(i) + ".png");
    testing::write_image(path, testing::gradient(24 + i % 5, 16), "png");
    files.push_back({"id-" + std::to_string(i), path.string(), dir.path().string(),
                     std::filesystem::file_size(path), 0, 0});
  }
  return files;
}

// The extra JSON is parsed first, so its keys such as `concurrency` stay, while `outputFormat` and
// `output.dir` are set afterwards and override the same keys in it.
nlohmann::json options_into(const TempDir& dir, const std::string& extra = "{}") {
  nlohmann::json o = nlohmann::json::parse(extra);
  o["outputFormat"] = "webp";
  o["output"]["dir"] = (dir / "out").string();
  return o;
}

TEST(RunBatch, EmptyListGivesEmptyResultsAndNoCallbacks) {
  std::atomic<bool> cancel{false};
  int calls = 0;
  BatchCallbacks callbacks{[&](const JobFile&) { ++calls; },
                           [&](const ProcessResult&) { ++calls; }};
  // No files, empty options and no callbacks: the result must still be ok and empty.
  const auto results = run_batch({}, nlohmann::json::object(), cancel, callbacks);
  ASSERT_TRUE(results.ok());
  EXPECT_TRUE(results->empty());
  EXPECT_EQ(calls, 0);
}

TEST(RunBatch, CancelledBeforeStartGivesSyntheticResultsInInputOrder) {
  TempDir dir;
  auto files = make_files(dir, 4);
  files[2].id = files[1].id;  // duplicate ids get one synthetic result only
  // 777 differs from the file's real size, so the check below shows `input_size` is taken from
  // `JobFile.size`.
  files[3].size = 777;
  std::atomic<bool> cancel{true};
  int calls = 0;
  BatchCallbacks callbacks{[&](const JobFile&) { ++calls; },
                           [&](const ProcessResult&) { ++calls; }};
  const auto results = run_batch(files, options_into(dir), cancel, callbacks);
  ASSERT_TRUE(results.ok());
  EXPECT_EQ(calls, 0);
  // Four files with one repeated id give three results, in input order: id-0, id-1, id-3.
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ(results->at(0).id, "id-0");
  EXPECT_EQ(results->at(1).id, "id-1");
  EXPECT_EQ(results->at(2).id, "id-3");
  for (const auto& r : *results) {
    EXPECT_EQ(r.status, ProcessStatus::Cancelled);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "已取消");
  }
  EXPECT_EQ(results->at(2).input_size, 777u);
  // Cancelled before any work, the batch must not even create the output folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST(RunBatch, ManyWorkersProcessEveryFileExactlyOnce) {
  TempDir dir;
  const auto files = make_files(dir, 200);
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  // Multisets rather than sets, so a file started or finished twice would show as an extra entry.
  std::multiset<std::string> started, done;
  BatchCallbacks callbacks{[&](const JobFile& f) {
                             std::lock_guard lock(mutex);
                             started.insert(f.id);
                           },
                           [&](const ProcessResult& r) {
                             std::lock_guard lock(mutex);
                             done.insert(r.id);
                           }};
  const auto results =
      run_batch(files, options_into(dir, R"({"concurrency":8})"), cancel, callbacks);
  ASSERT_TRUE(results.ok());
  ASSERT_EQ(results->size(), 200u);
  std::set<std::string> outputs;
  for (const auto& r : *results) {
    EXPECT_EQ(r.status, ProcessStatus::Done) << r.message;
    outputs.insert(r.output_path);
  }
  EXPECT_EQ(outputs.size(), 200u);
  EXPECT_EQ(started.size(), 200u);
  // Distinct ids equal to the total, together with the count above, mean no id was started twice.
  EXPECT_EQ(std::set<std::string>(started.begin(), started.end()).size(), 200u);
  // Equal as multisets: every started file finished once, and nothing finished that did not start.
  EXPECT_EQ(done, started);
}

// A block a file frees is kept for the batch's next files, and goes back as the batch ends.
TEST(RunBatch, KeepsTheBlocksItsFilesFreeUntilItEnds) {
  TempDir dir;
  const auto files = make_files(dir, 3);
  std::atomic<bool> cancel{false};
  std::vector<std::size_t> kept_at_start;
  // Each start records the kept bytes, then allocates and frees a block of `kKeptBlockFrom` bytes.
  // With one worker the files run one after another, so the first sees 0 and the third sees the
  // earlier blocks kept.
  BatchCallbacks callbacks{[&](const JobFile&) {
                             kept_at_start.push_back(kept_block_bytes());
                             free_kept_block(allocate_kept_block(kKeptBlockFrom));
                           },
                           [](const ProcessResult&) {}};
  const auto results =
      run_batch(files, options_into(dir, R"({"concurrency":1})"), cancel, callbacks);
  ASSERT_TRUE(results.ok());
  ASSERT_EQ(kept_at_start.size(), 3u);
  EXPECT_EQ(kept_at_start[0], 0u);
  EXPECT_GE(kept_at_start[2], kKeptBlockFrom) << "not kept for the next file";
  // Once `run_batch` returns, every kept block must have been given back.
  EXPECT_EQ(kept_block_bytes(), 0u) << "kept after the batch";
}

TEST(BackgroundNice, OneStepBelowTheCallerNeverPastTheLowest) {
  struct Case {
    int caller;
    int expected;
  };
  // Each row is the caller plus one, capped at 19; negative callers step the same way (-5 gives
  // -4).
  const Case cases[] = {{0, 1}, {5, 6}, {18, 19}, {19, 19}, {-5, -4}};
  for (const auto& c : cases) EXPECT_EQ(background_nice_for(c.caller), c.expected) << c.caller;
}

#if defined(__linux__)
// What the workers of a batch saw, from a starter thread moved to `nice` and `policy` first.
struct WorkerPriority {
  bool moved = false;  // false: the system did not let the starter move there
  bool ran = false;
  // One entry per started file, pushed under the mutex by whichever worker ran it.
  std::vector<int> nice, policy;
  int starter_nice_after = 0, starter_policy_after = 0;
};

// Runs a batch of three files on three workers from a fresh thread set to `nice` and `policy`. It
// returns with `moved` false if either move is refused or the read-back nice value differs.
WorkerPriority workers_started_from(int nice, int policy) {
  TempDir dir;
  const auto files = make_files(dir, 3);
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  WorkerPriority seen;
  BatchCallbacks callbacks{[&](const JobFile&) {
                             const int worker_nice = nice_of_this_thread();
                             const int worker_policy = sched_getscheduler(0);
                             std::lock_guard lock(mutex);
                             seen.nice.push_back(worker_nice);
                             seen.policy.push_back(worker_policy);
                           },
                           {}};
  // A thread of its own: on Linux the nice value and the policy are per thread.
  std::thread starter([&] {
    // Zeroed because the normal, batch and idle policies take a static priority of 0.
    const sched_param none{};
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice) != 0 ||
        nice_of_this_thread() != nice || sched_setscheduler(0, policy, &none) != 0) {
      return;
    }
    seen.moved = true;
    seen.ran = run_batch(files, options_into(dir, R"({"concurrency":3})"), cancel, callbacks).ok();
    // Read after the batch, to show the batch left the starter's own priority as it was.
    seen.starter_nice_after = nice_of_this_thread();
    seen.starter_policy_after = sched_getscheduler(0);
  });
  // Joined before `seen` is returned, since the thread writes to it by reference.
  starter.join();
  return seen;
}

// The workers run one nice step below the thread that started the batch, under the batch policy
// when it ran at the normal one; a starter the user put at the idle policy keeps its workers
// there, lower than the batch policy would put them. The starter keeps its own priority.
TEST(RunBatch, WorkersRunOneStepBelowTheirStarter) {
  struct Case {
    int nice, policy;
    int worker_nice, worker_policy;
  };
  // Nice 19 stays 19, and the idle and batch policies carry over to the workers unchanged.
  const Case cases[] = {
      {0, SCHED_OTHER, 1, SCHED_BATCH},   {5, SCHED_OTHER, 6, SCHED_BATCH},
      {18, SCHED_OTHER, 19, SCHED_BATCH}, {19, SCHED_OTHER, 19, SCHED_BATCH},
      {5, SCHED_IDLE, 6, SCHED_IDLE},     {19, SCHED_IDLE, 19, SCHED_IDLE},
      {5, SCHED_BATCH, 6, SCHED_BATCH},
  };
  int rows_run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("starter at nice " + std::to_string(c.nice) + ", policy " +
                 std::to_string(c.policy));
    const WorkerPriority seen = workers_started_from(c.nice, c.policy);
    // A row whose starter could not be moved proves nothing about the workers, so it is reported
    // and skipped.
    if (!seen.moved) {
      // A nice value above the tests' own needs a right the runner may not have.
      std::cout << "[ NOTE     ] a thread cannot move to nice " << c.nice << " here: row skipped\n";
      continue;
    }
    ++rows_run;
    ASSERT_TRUE(seen.ran);
    ASSERT_EQ(seen.nice.size(), 3u);
    for (const int n : seen.nice) EXPECT_EQ(n, c.worker_nice);
    for (const int p : seen.policy) EXPECT_EQ(p, c.worker_policy);
    EXPECT_EQ(seen.starter_nice_after, c.nice);
    EXPECT_EQ(seen.starter_policy_after, c.policy);
  }
  // Skips rather than passes when no row could run at all.
  if (rows_run == 0) GTEST_SKIP() << "no thread can move to any of the starters' priorities here";
}
#endif

// The files share the stem "a", so they compete for one output name in one folder.
TEST(RunBatch, SameOutputNameIsNeverGivenTwice) {
  TempDir dir;
  std::vector<JobFile> files;
  // Eight files in eight folders all want out/a_min.webp.
  for (int i = 0; i < 8; ++i) {
    const auto path = dir / ("s" + std::to_string(i)) / "a.png";
    testing::write_image(path, testing::gradient(20, 20), "png");
    // The size field is 0 here; the test only looks at output names.
    files.push_back({std::to_string(i), path.string(), path.parent_path().string(), 0, 0, 0});
  }
  std::atomic<bool> cancel{false};
  const auto results = run_batch(files, options_into(dir, R"({"concurrency":8})"), cancel, {});
  ASSERT_TRUE(results.ok());
  std::set<std::string> names;
  for (const auto& r : *results) names.insert(std::filesystem::path(r.output_path).filename());
  EXPECT_EQ(names.size(), 8u);
  EXPECT_TRUE(names.contains("a_min.webp"));
  // One file gets the plain name, and the others are numbered up to (7).
  EXPECT_TRUE(names.contains("a_min (7).webp"));
}

// A worker the system cannot start leaves its files to the workers that did start: the batch
// closes with every result. Only a batch that starts no worker at all fails.
TEST(RunBatch, WorkersThatCannotStartLeaveTheirFilesToTheOthers) {
  TempDir dir;
  const auto files = make_files(dir, 12);
  // As the trace says, only `started` of the four workers start; the rest are refused.
  for (const std::size_t started : {3u, 1u, 0u}) {
    SCOPED_TRACE(std::to_string(started) + " of 4 workers started");
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::set<std::thread::id> workers;
    BatchCallbacks callbacks{[&](const JobFile&) {
                               std::lock_guard lock(mutex);
                               workers.insert(std::this_thread::get_id());
                             },
                             {}};
    const auto results = run_batch_with(files, options_into(dir, R"({"concurrency":4})"), cancel,
                                        callbacks, {}, testing::threads_refused_after(started));
    // With no worker at all the batch fails with "处理失败" and no start callback ran.
    if (started == 0) {
      ASSERT_FALSE(results.ok());
      EXPECT_EQ(results.error(), "处理失败");
      EXPECT_TRUE(workers.empty());
      continue;
    }
    ASSERT_TRUE(results.ok()) << results.error();
    ASSERT_EQ(results->size(), files.size());
    std::set<std::string> ids;
    for (const auto& r : *results) {
      EXPECT_EQ(r.status, ProcessStatus::Done) << r.message;
      ids.insert(r.id);
    }
    EXPECT_EQ(ids.size(), files.size());
    // At most `started` distinct threads called back; a started worker need not have taken a file.
    EXPECT_LE(workers.size(), started);
  }
}

// A callback's own failure (an event that cannot be sent, no memory to write it) costs neither
// the file's result nor the batch.
TEST(RunBatch, CallbacksThatFailLoseNothing) {
  TempDir dir;
  const auto files = make_files(dir, 6);
  // In each pass one of the two callbacks throws on every file, a `bad_alloc` at start or a
  // `runtime_error` when done.
  for (const bool start_fails : {true, false}) {
    SCOPED_TRACE(start_fails ? "start callback fails" : "done callback fails");
    std::atomic<bool> cancel{false};
    BatchCallbacks callbacks{[&](const JobFile&) {
                               if (start_fails) throw std::bad_alloc();
                             },
                             [&](const ProcessResult&) {
                               if (!start_fails) throw std::runtime_error("not sent");
                             }};
    const auto results =
        run_batch(files, options_into(dir, R"({"concurrency":2})"), cancel, callbacks);
    ASSERT_TRUE(results.ok()) << results.error();
    ASSERT_EQ(results->size(), files.size());
    for (const auto& r : *results) EXPECT_EQ(r.status, ProcessStatus::Done) << r.message;
  }
}

// With one worker the files run in order, and the done callback sets the cancel flag after the
// first file.
TEST(RunBatch, CancelMidwayKeepsFinishedFilesAndAddsTheRest) {
  TempDir dir;
  const auto files = make_files(dir, 6);
  std::atomic<bool> cancel{false};
  BatchCallbacks callbacks{{}, [&](const ProcessResult&) { cancel.store(true); }};
  const auto results =
      run_batch(files, options_into(dir, R"({"concurrency":1})"), cancel, callbacks);
  ASSERT_TRUE(results.ok());
  ASSERT_EQ(results->size(), 6u);
  EXPECT_EQ(results->at(0).status, ProcessStatus::Done);  // written before the flag was seen
  for (std::size_t i = 1; i < 6; ++i) {
    EXPECT_EQ(results->at(i).status, ProcessStatus::Cancelled);
    // The unstarted files still get Cancelled results, in input order with their own ids.
    EXPECT_EQ(results->at(i).id, files[i].id);
  }
}

}  // namespace
}  // namespace kestrova
