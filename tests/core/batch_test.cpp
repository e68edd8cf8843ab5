#include "core/engine/batch.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/engine/background_priority.h"
#include "engine_fixtures.h"

namespace kestrova {
namespace {

using testing::TempDir;

TEST(BatchWorkerCount, FollowsOptionProcessorsAndFiles) {
  struct Case {
    std::uint32_t concurrency;
    long processors;
    std::size_t files;
    std::size_t expected;
  };
  const Case cases[] = {
      {0, 1, 5, 2},  {0, 12, 20, 8}, {0, 6, 20, 6}, {0, -1, 20, 4}, {0, 0, 20, 4},
      {3, 12, 2, 2}, {16, 2, 40, 16}, {0, 8, 0, 1},  {5, 8, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(batch_worker_count(c.concurrency, c.processors, c.files), c.expected)
        << c.concurrency << " " << c.processors << " " << c.files;
  }
}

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

nlohmann::json options_into(const TempDir& dir, const std::string& extra = "{}") {
  nlohmann::json o = nlohmann::json::parse(extra);
  o["outputFormat"] = "webp";
  o["output"]["dir"] = (dir / "out").string();
  return o;
}

TEST(RunBatch, EmptyListGivesEmptyResultsAndNoCallbacks) {
  std::atomic<bool> cancel{false};
  int calls = 0;
  BatchCallbacks callbacks{[&](const JobFile&) { ++calls; }, [&](const ProcessResult&) { ++calls; }};
  const auto results = run_batch({}, nlohmann::json::object(), cancel, callbacks);
  ASSERT_TRUE(results.ok());
  EXPECT_TRUE(results->empty());
  EXPECT_EQ(calls, 0);
}

TEST(RunBatch, CancelledBeforeStartGivesSyntheticResultsInInputOrder) {
  TempDir dir;
  auto files = make_files(dir, 4);
  files[2].id = files[1].id;  // duplicate ids get one synthetic result only
  files[3].size = 777;
  std::atomic<bool> cancel{true};
  int calls = 0;
  BatchCallbacks callbacks{[&](const JobFile&) { ++calls; }, [&](const ProcessResult&) { ++calls; }};
  const auto results = run_batch(files, options_into(dir), cancel, callbacks);
  ASSERT_TRUE(results.ok());
  EXPECT_EQ(calls, 0);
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
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST(RunBatch, ManyWorkersProcessEveryFileExactlyOnce) {
  TempDir dir;
  const auto files = make_files(dir, 200);
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::multiset<std::string> started, done;
  BatchCallbacks callbacks{
      [&](const JobFile& f) { std::lock_guard lock(mutex); started.insert(f.id); },
      [&](const ProcessResult& r) { std::lock_guard lock(mutex); done.insert(r.id); }};
  const auto results = run_batch(files, options_into(dir, R"({"concurrency":8})"), cancel, callbacks);
  ASSERT_TRUE(results.ok());
  ASSERT_EQ(results->size(), 200u);
  std::set<std::string> outputs;
  for (const auto& r : *results) {
    EXPECT_EQ(r.status, ProcessStatus::Done) << r.message;
    outputs.insert(r.output_path);
  }
  EXPECT_EQ(outputs.size(), 200u);
  EXPECT_EQ(started.size(), 200u);
  EXPECT_EQ(std::set<std::string>(started.begin(), started.end()).size(), 200u);
  EXPECT_EQ(done, started);
}

TEST(BackgroundNice, AFewStepsBelowTheCallerNeverPastTheLowest) {
  struct Case {
    int caller;
    int expected;
  };
  const Case cases[] = {
      {0, kBackgroundNiceStep},       {5, 5 + kBackgroundNiceStep},
      {-5, -5 + kBackgroundNiceStep}, {kLowestNice - kBackgroundNiceStep, kLowestNice},
      {kLowestNice - 1, kLowestNice}, {kLowestNice, kLowestNice}};
  for (const auto& c : cases) EXPECT_EQ(background_nice_for(c.caller), c.expected) << c.caller;
}

// The workers run a few steps below the thread that started the batch, whatever the nice value
// the tests run at, under the batch policy, and only they: that thread keeps its own.
TEST(RunBatch, WorkersRunBelowTheThreadThatStartedThem) {
  TempDir dir;
  const auto files = make_files(dir, 6);
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::vector<int> seen;
  std::vector<bool> as_batch;
  BatchCallbacks callbacks{[&](const JobFile&) {
                             const int nice = nice_of_this_thread();
                             const bool batch = this_thread_runs_as_batch();
                             std::lock_guard lock(mutex);
                             seen.push_back(nice);
                             as_batch.push_back(batch);
                           },
                           {}};
  int caller = 0;
  int caller_after = 0;
  bool caller_as_batch = false;
  bool caller_as_batch_after = true;
  bool ran = false;
  // A thread of its own, moved where the whole step fits below it when the tests run lower than
  // that (allowed to a privileged runner, as CI's); nice values are per thread on Linux.
  std::thread starter([&] {
    caller = nice_of_this_thread();
    caller_as_batch = this_thread_runs_as_batch();
    const int room = kLowestNice - kBackgroundNiceStep;
    if (caller > room) {
      setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), room);
      caller = nice_of_this_thread();
    }
    ran = run_batch(files, options_into(dir, R"({"concurrency":3})"), cancel, callbacks).ok();
    caller_after = nice_of_this_thread();
    caller_as_batch_after = this_thread_runs_as_batch();
  });
  starter.join();
  ASSERT_TRUE(ran);
  ASSERT_EQ(seen.size(), 6u);
  if (caller > kLowestNice - kBackgroundNiceStep) {
    std::cout << "[ NOTE     ] the tests run at nice " << caller
              << " without the right to go higher: the workers can only be checked against "
              << kLowestNice << "\n";
  }
  const int expected = std::min(caller + kBackgroundNiceStep, kLowestNice);
  for (const int nice : seen) EXPECT_EQ(nice, expected) << "caller " << caller;
  EXPECT_EQ(caller_after, caller);
#if defined(__linux__)
  EXPECT_EQ(std::count(as_batch.begin(), as_batch.end(), true), 6);
  EXPECT_EQ(caller_as_batch_after, caller_as_batch);
#endif
}

TEST(RunBatch, SameOutputNameIsNeverGivenTwice) {
  TempDir dir;
  std::vector<JobFile> files;
  // Eight files in eight folders all want out/a_min.webp.
  for (int i = 0; i < 8; ++i) {
    const auto path = dir / ("s" + std::to_string(i)) / "a.png";
    testing::write_image(path, testing::gradient(20, 20), "png");
    files.push_back({std::to_string(i), path.string(), path.parent_path().string(), 0, 0, 0});
  }
  std::atomic<bool> cancel{false};
  const auto results = run_batch(files, options_into(dir, R"({"concurrency":8})"), cancel, {});
  ASSERT_TRUE(results.ok());
  std::set<std::string> names;
  for (const auto& r : *results) names.insert(std::filesystem::path(r.output_path).filename());
  EXPECT_EQ(names.size(), 8u);
  EXPECT_TRUE(names.contains("a_min.webp"));
  EXPECT_TRUE(names.contains("a_min (7).webp"));
}

TEST(RunBatch, CancelMidwayKeepsFinishedFilesAndAddsTheRest) {
  TempDir dir;
  const auto files = make_files(dir, 6);
  std::atomic<bool> cancel{false};
  BatchCallbacks callbacks{{}, [&](const ProcessResult&) { cancel.store(true); }};
  const auto results = run_batch(files, options_into(dir, R"({"concurrency":1})"), cancel, callbacks);
  ASSERT_TRUE(results.ok());
  ASSERT_EQ(results->size(), 6u);
  EXPECT_EQ(results->at(0).status, ProcessStatus::Done);  // written before the flag was seen
  for (std::size_t i = 1; i < 6; ++i) {
    EXPECT_EQ(results->at(i).status, ProcessStatus::Cancelled);
    EXPECT_EQ(results->at(i).id, files[i].id);
  }
}

}  // namespace
}  // namespace kestrova
