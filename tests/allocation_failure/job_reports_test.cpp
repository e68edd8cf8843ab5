// A job's reports written while memory runs out, at each of their allocations in turn: the
// process lives on, and the page always sees the job closed, with every file's result when the
// closing report could be written and with "处理失败" at worst.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/address_limit.h"
#include "failing_allocator.h"
#include "shell/fake_platform.h"
#include "shell/jobs/jobs.h"

namespace kestrova {
namespace {

// The page's side has memory: what reaches it is recorded, whatever ran short before.
class PageWithMemory final : public testing::FakePlatform {
 public:
  void emit_event(std::string_view name, std::string payload_json) override {
    testing::memory_is_back();
    FakePlatform::emit_event(name, std::move(payload_json));
  }
};

std::vector<JobFile> three_files() {
  std::vector<JobFile> files;
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    files.push_back({"f" + n, "/photos/假期/IMG_000" + n + ".jpg", "/photos", 4000000, 4000, 3000});
  }
  return files;
}

std::vector<ProcessResult> results_of(const std::vector<JobFile>& files) {
  std::vector<ProcessResult> results;
  for (const JobFile& file : files) {
    ProcessResult r = ProcessResult::make_new(file);
    r.set_status(ProcessStatus::Done);
    r.output_path = file.path + ".webp";
    r.input_size = file.size;
    r.output_size = file.size / 3;
    r.width = file.width;
    r.height = file.height;
    r.format = FormatName::Webp;
    r.quality = 80;
    r.duration_ms = 900;
    results.push_back(std::move(r));
  }
  return results;
}

enum class Report { FileStart, FileDone, JobEnd };

// Runs a job whose report `report` is written with `allowed` allocations left, and tells what the
// page saw: whether memory ran short ("short" or "enough"), the events' names, and what the
// closing event carried.
std::string job_run_short_of_memory(Report report, std::size_t allowed) {
  auto platform = std::make_shared<PageWithMemory>();
  auto state = std::make_shared<AppState>("/nonexistent/settings.json", nlohmann::json::object());
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const std::vector<JobFile> files = three_files();
  const BatchRunner runner = [&](const std::vector<JobFile>& job_files, const nlohmann::json&,
                                 const std::atomic<bool>&, const BatchCallbacks& callbacks) {
    Result<std::vector<ProcessResult>> answer = results_of(job_files);
    testing::fail_allocations_after(allowed);
    if (report == Report::FileStart) callbacks.on_file_start(job_files[0]);
    if (report == Report::FileDone) callbacks.on_file_done(answer.value()[0]);
    // The job's end is written still short of memory.
    if (report != Report::JobEnd) testing::memory_is_back();
    return answer;
  };
  job_start_thread(platform, state, runner, files, nlohmann::json::object(), "J", cancel);
  testing::memory_is_back();

  std::string seen = testing::an_allocation_failed() ? "short:" : "enough:";
  for (const testing::RecordedEvent& event : platform->events()) {
    seen += " " + event.name;
    if (event.name == "job:finished" || event.name == "job:error") {
      const auto payload = nlohmann::json::parse(event.payload);
      if (payload.contains("results")) seen += " results=" + payload["results"].dump();
      if (payload.contains("message")) seen += " message=" + payload["message"].get<std::string>();
    }
  }
  return seen;
}

TEST(JobReportsShortOfMemory, EveryJobClosesAndNothingAborts) {
  std::string all_results;
  for (const ProcessResult& r : results_of(three_files())) {
    all_results += all_results.empty() ? "[" : ",";
    append_process_result(r, all_results);
  }
  all_results += "]";
  const std::string finished = " job:finished results=" + all_results;
  const std::string failed = " job:error message=处理失败";

  struct Case {
    const char* name;
    Report report;
    const char* event;  // the report's own event, sent once memory suffices
  };
  for (const Case& c : {Case{"file start", Report::FileStart, " job:file-start"},
                        Case{"file done", Report::FileDone, " job:file-done"},
                        Case{"job end", Report::JobEnd, ""}}) {
    std::size_t allowed = 0;
    for (;; ++allowed) {
      ASSERT_LT(allowed, 10000u) << c.name << ": the report never ran short";
      SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(allowed) + " allocations");
      // In a child of its own: a report that ends the process ends only the child.
      const std::string seen = testing::answer_in_child(
          [] { return true; }, [&] { return job_run_short_of_memory(c.report, allowed); });
      ASSERT_FALSE(seen.starts_with("child:")) << seen;
      if (seen.starts_with("enough:")) {
        EXPECT_EQ(seen, "enough:" + std::string(c.event) + finished);
        break;
      }
      // Short of memory the report is left out; the job's end carries every result, or, when
      // the job's end is what ran short, the page reads the failure message.
      if (c.report == Report::JobEnd) {
        EXPECT_EQ(seen, "short:" + failed);
      } else {
        EXPECT_EQ(seen, "short:" + finished);
      }
    }
    EXPECT_GT(allowed, 0u) << c.name << ": the report needs no memory to be told";
  }
}

}  // namespace
}  // namespace kestrova
