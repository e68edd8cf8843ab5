/*
 * Drives the job commands through a test harness and checks the events that the fake platform
 * records. `GatedBatch` takes the place of the batch runner so each test decides when a batch may
 * finish, fail or throw, and it observes the job's cancel flag. Tests call `job_start` and
 * `job_cancel`, wait on `wait_started` or on recorded events, then inspect the state's job slot
 * and job counter. One test uses the real runner instead, and another closes the window during a
 * job to check when the application quits.
 */
#include "shell/jobs/jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "bridge_harness.h"
#include "shell/app/window_geometry.h"
#include "shell/paths/open_paths.h"

namespace kestrova {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::RecordedEvent;

// The default path sits under /nonexistent, so only a substituted runner can report such a file
// done; the real runner test passes its own paths.
json job_file(const std::string& id, const std::string& path = "/nonexistent/a.png") {
  return {{"id", id}, {"path", path}, {"rootDir", "/nonexistent"}, {"size", 10u}};
}

// The jobId key is added only for a non-null id, so an empty string is still sent while null
// leaves the choice to the job counter.
json start_args(std::vector<json> files, json job_id = nullptr) {
  json args = {{"files", files}, {"options", nullptr}};
  if (!job_id.is_null()) args["jobId"] = job_id;
  return args;
}

// A batch that reports each file's start, then holds until the test releases it or the job is
// cancelled, then reports the files done (status "done", or "cancelled" once the flag is set).
class GatedBatch {
 public:
  // The lambda captures this, so the GatedBatch must outlive every job started with its runner.
  BatchRunner runner() {
    return [this](const std::vector<JobFile>& files, const json&, const std::atomic<bool>& cancel,
                  const BatchCallbacks& callbacks) -> Result<std::vector<ProcessResult>> {
      {
        std::lock_guard lock(mutex_);
        // Counting under the mutex before `notify_all` lets `wait_started(n)` return as soon as n
        // batches have entered, even before their start callbacks run.
        ++started_;
      }
      changed_.notify_all();
      for (const auto& file : files) callbacks.on_file_start(file);
      {
        std::unique_lock lock(mutex_);
        while (!released_ && !cancel.load()) changed_.wait_for(lock, std::chrono::milliseconds(5));
        // Both outcomes skip every `on_file_done`, which is why a failed batch shows only
        // file-start events before job:error.
        if (fail_) return fail("处理失败");
        if (throw_) throw std::runtime_error("worker stopped");
      }
      std::vector<ProcessResult> results;
      for (const auto& file : files) {
        auto result = ProcessResult::make_new(file);
        // The flag is read per file after the gate opens, so a job cancelled while waiting reports
        // each file as cancelled.
        result.set_status(cancel.load() ? ProcessStatus::Cancelled : ProcessStatus::Done);
        callbacks.on_file_done(result);
        results.push_back(result);
      }
      return results;
    };
  }
  // If both flags are set, `fail` wins because the runner checks it first.
  void release(bool fail = false, bool throw_instead = false) {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
      fail_ = fail;
      throw_ = throw_instead;
    }
    changed_.notify_all();
  }
  void wait_started(int count) {
    std::unique_lock lock(mutex_);
    // A fatal assertion inside this void helper leaves only the helper; the calling test
    // continues, marked failed, after the 20 s wait.
    ASSERT_TRUE(
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return started_ >= count; }));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  bool released_ = false;
  bool fail_ = false;
  bool throw_ = false;
};

std::vector<std::string> names_of(const std::vector<RecordedEvent>& events) {
  std::vector<std::string> names;
  for (const auto& event : events) names.push_back(event.name);
  return names;
}

// Linux: closing the window while a job runs only hides it; the job goes on, and when it ends
// with the window still hidden the application quits. A launch that shows the window meanwhile
// keeps the application.
TEST(Jobs, ClosingWhileAJobRunsQuitsWhenItEnds) {
  // Each pass builds a fresh harness, so the quit count checked at the end belongs to that pass
  // alone.
  for (const bool shown_again : {false, true}) {
    Harness h;
    GatedBatch batch;
    h.app.set_batch_runner(batch.runner());
    watch_window_events(h.app);
    ASSERT_TRUE(h.call("job_start", start_args({job_file("f1")}, "J")).reply.ok);
    batch.wait_started(1);

    h.platform->clear_calls();
    // The only platform call on close is "hide", so the window goes but the job and the process
    // stay.
    EXPECT_TRUE(h.platform->window_handler(WindowEvent::CloseRequested));
    EXPECT_EQ(h.platform->calls(), std::vector<std::string>{"hide"}) << "the job goes on";
    h.platform->drain_main_thread();
    if (shown_again) handle_second_instance(h.app, {"kestrova"}, "/");

    batch.release();
    h.platform->wait_for_event("job:finished");
    // Waits up to 2000 × 5 ms = 10 s for the job thread to clear its slot.
    for (int i = 0; i < 2000 && h.state->job.lock()->has_value(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The job thread hands its check to the main thread after clearing its registration.
    for (int i = 0; i < 200; ++i) {
      h.platform->drain_main_thread();
      const auto calls = h.platform->calls();
      if (std::find(calls.begin(), calls.end(), "quit") != calls.end()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto calls = h.platform->calls();
    // A launch that showed the window again must leave no quit; a window still hidden must give
    // exactly one.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "quit"), shown_again ? 0 : 1)
        << (shown_again ? "shown again by a launch" : "still hidden");
  }
}

TEST(Jobs, EventsInOrderWithSortedPayloads) {
  Harness h;
  GatedBatch batch;
  h.app.set_batch_runner(batch.runner());
  auto reply = h.call("job_start", start_args({job_file("f1"), job_file("f2")}, "J"));
  // Keys come out sorted, so jobId precedes ok.
  EXPECT_EQ(reply.reply.body, R"({"jobId":"J","ok":true})");
  batch.wait_started(1);
  batch.release();
  auto finished = h.platform->wait_for_event("job:finished");
  ASSERT_TRUE(finished);

  const auto events = h.platform->events();
  // Both starts come before either done because GatedBatch reports every start before it waits.
  EXPECT_EQ(names_of(events),
            (std::vector<std::string>{"job:file-start", "job:file-start", "job:file-done",
                                      "job:file-done", "job:finished"}));
  EXPECT_EQ(events[0].payload, R"({"id":"f1","jobId":"J"})");
  // inputSize is matched loosely, while all other fields of a file done by the gated runner keep
  // their zero or empty defaults.
  EXPECT_TRUE(std::regex_match(
      events[2].payload,
      std::regex(R"(\{"jobId":"J","result":\{"durationMs":0,"format":"","height":0,"id":"f1",)"
                 R"("inputSize":\d+,"message":"","ok":true,"outputPath":"","outputSize":0,)"
                 R"("path":"/nonexistent/a.png","quality":0,"sourceHeight":0,"sourceWidth":0,)"
                 R"("status":"done","width":0\}\})")))
      << events[2].payload;
  EXPECT_TRUE(std::regex_match(finished->payload,
                               std::regex(R"(\{"durationMs":\d+,"jobId":"J","results":\[)"
                                          R"(\{"durationMs":0,.*"id":"f1".*\},)"
                                          R"(\{"durationMs":0,.*"id":"f2".*"width":0\}\]\})")))
      << finished->payload;

  // The thread clears its own registration at the end.
  for (int i = 0; i < 2000 && h.state->job.lock()->has_value(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(h.state->job.lock()->has_value());
}

TEST(Jobs, IdsComeFromThePageOrTheCounter) {
  Harness h;
  GatedBatch batch;
  // Releasing before any job starts lets every batch run straight through without a gate.
  batch.release();
  h.app.set_batch_runner(batch.runner());
  const std::vector<std::pair<json, std::string>> cases = {
      {nullptr, "job-1"}, {"mine", "mine"}, {"", "job-2"}, {nullptr, "job-3"}, {"job-1", "job-1"}};
  std::size_t finished = 0;
  for (const auto& [given, expected] : cases) {
    json args = start_args({job_file("f")});
    if (!given.is_null()) args["jobId"] = given;
    EXPECT_EQ(h.call("job_start", args).value()["jobId"], expected);
    // The second argument waits for the nth job:finished event, so each case waits for its own
    // job.
    ASSERT_TRUE(h.platform->wait_for_event("job:finished", ++finished));
  }
  EXPECT_EQ(h.state->job_counter.load(), 3u);
}

TEST(Jobs, EmptyListChangesNothing) {
  Harness h;
  GatedBatch batch;
  h.app.set_batch_runner(batch.runner());
  h.call("job_start", start_args({job_file("f")}));
  batch.wait_started(1);

  // An empty list is refused before it touches the running job: the slot keeps job-1, its flag
  // stays clear and the counter stays at 1.
  auto reply = h.call("job_start", start_args({}));
  EXPECT_EQ(reply.reply.body, R"({"message":"没有可处理的图片","ok":false})");
  {
    auto slot = h.state->job.lock();
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ((*slot)->id, "job-1");
    EXPECT_FALSE((*slot)->cancel->load());
  }
  EXPECT_EQ(h.state->job_counter.load(), 1u);
  batch.release();
  EXPECT_TRUE(h.platform->wait_for_event("job:finished"));
}

TEST(Jobs, ANewJobCancelsTheRunningOneWhichEndsUnderItsOwnId) {
  Harness h;
  GatedBatch batch;
  h.app.set_batch_runner(batch.runner());
  h.call("job_start", start_args({job_file("a")}, "old"));
  batch.wait_started(1);
  // Starting "new" sets the old job's cancel flag, which opens the old batch's gate.
  h.call("job_start", start_args({job_file("b")}, "new"));

  auto cancelled = h.platform->wait_for_event("job:cancelled");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(json::parse(cancelled->payload)["jobId"], "old");
  EXPECT_EQ(json::parse(cancelled->payload)["results"][0]["status"], "cancelled");
  // The second batch entering shows the new job started after the old one was cancelled.
  batch.wait_started(2);
  // The old thread found another id in the slot and left it.
  {
    auto slot = h.state->job.lock();
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ((*slot)->id, "new");
  }
  // The new job can still be cancelled.
  EXPECT_EQ(h.call("job_cancel").reply.body, "true");
  auto second = h.platform->wait_for_event("job:cancelled", 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(json::parse(second->payload)["jobId"], "new");
  // Both jobs ended cancelled, so no job:finished may appear within 50 ms.
  EXPECT_FALSE(h.platform->wait_for_event("job:finished", 1, std::chrono::milliseconds(50)));
}

TEST(Jobs, CancelWithoutAJobAnswersTrue) {
  Harness h;
  EXPECT_EQ(h.call("job_cancel").reply.body, "true");
  EXPECT_EQ(h.call("job_cancel").reply.body, "true");
  EXPECT_FALSE(h.state->job.lock()->has_value());
  EXPECT_TRUE(h.platform->events().empty());
}

TEST(Jobs, ABatchThatFailsAsAWholeEndsWithJobError) {
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "throws" : "reports");
    Harness h;
    GatedBatch batch;
    h.app.set_batch_runner(batch.runner());
    h.call("job_start", start_args({job_file("a")}, "J"));
    batch.wait_started(1);
    batch.release(/*fail=*/!throws, /*throw_instead=*/throws);
    auto error = h.platform->wait_for_event("job:error");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->payload, R"({"jobId":"J","message":"处理失败"})");
    EXPECT_EQ(names_of(h.platform->events()),
              (std::vector<std::string>{"job:file-start", "job:error"}));
  }
}

TEST(Jobs, TheBatchRunnerEndsEveryJobWithAllResults) {
  // The real runner: files that cannot be read fail one by one, and the job still finishes.
  Harness h;
  h.dir.write("bad.png", "not an image");
  const std::string bad = (h.dir / "bad.png").string();
  json files = {job_file("1", bad), job_file("2", (h.dir / "missing.jpg").string())};
  // Files that cannot be read are reported per file with status "error", yet the whole job still
  // ends with job:finished.
  json args = {{"files", files}, {"options", {{"output", {{"mode", "same"}}}}}};
  EXPECT_EQ(h.call("job_start", args).value()["ok"], true);
  auto finished = h.platform->wait_for_event("job:finished");
  ASSERT_TRUE(finished);
  auto results = json::parse(finished->payload)["results"];
  ASSERT_EQ(results.size(), 2u);
  for (const auto& result : results) {
    EXPECT_EQ(result["status"], "error");
    EXPECT_EQ(result["ok"], false);
  }
  // Two starts, two dones and one finish: no file is lost even though each one failed.
  EXPECT_EQ(h.platform->events().size(), 5u);  // two starts, two dones, the end
}

TEST(Jobs, CancelOnExitStyleFlagSetBeforeTheEndTurnsItIntoCancelled) {
  Harness h;
  GatedBatch batch;
  h.app.set_batch_runner(batch.runner());
  h.call("job_start", start_args({job_file("a")}, "J"));
  batch.wait_started(1);
  // Calling `job_cancel` directly on the state, as an exit path would, still turns the end into
  // job:cancelled under the job's own id.
  job_cancel(*h.state);
  auto cancelled = h.platform->wait_for_event("job:cancelled");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(json::parse(cancelled->payload)["jobId"], "J");
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

TEST(Jobs, AnAbandonedJobLockStopsOnlyTheThreadThatFindsIt) {
  Harness h;
  GatedBatch batch;
  h.app.set_batch_runner(batch.runner());
  h.call("job_start", start_args({job_file("a")}, "J"));
  batch.wait_started(1);
  try {
    // Leaving this scope by an exception while the slot guard is held is what this test counts as
    // abandoning the job lock.
    auto slot = h.state->job.lock();
    throw std::runtime_error("failed while holding the job lock");
  } catch (const std::runtime_error&) {
  }
  batch.release();
  ASSERT_TRUE(h.platform->wait_for_event("job:finished"));
  // The job thread met the abandoned lock at its end and stopped quietly; commands that need the
  // lock are refused with its name instead of ending the process.
  auto cancel = h.call("job_cancel");
  // After that, `job_cancel` is refused with a body that names the job lock instead of ending the
  // process.
  EXPECT_FALSE(cancel.reply.ok);
  EXPECT_NE(cancel.reply.body.find("job"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace kestrova
