// A batch under the memory budget: files wait for memory and all finish, running out of memory
// fails one file and never the job, and a cancelled job never stays waiting.
#include <atomic>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/engine/batch.h"
#include "core/image/decode/decode.h"
#include "core/image/encode/encode.h"
#include "core/messages.h"
#include "engine_fixtures.h"

namespace kestrova {
namespace {

using testing::TempDir;

std::vector<JobFile> png_files(const TempDir& dir, int count) {
  std::vector<JobFile> files;
  for (int i = 0; i < count; ++i) {
    const auto path = dir / ("f" + std::to_string(i) + ".png");
    testing::write_image(path, testing::gradient(30 + i, 20), "png");
    files.push_back({"f" + std::to_string(i), path.string(), dir.path().string(),
                     std::filesystem::file_size(path), 7, 8});
  }
  return files;
}

nlohmann::json webp_into(const TempDir& dir, int concurrency, const char* mode = "quality") {
  return {{"outputFormat", "webp"},
          {"qualityMode", mode},
          {"concurrency", concurrency},
          {"output", {{"dir", (dir / "out").string()}}}};
}

const ProcessResult& result_of(const std::vector<ProcessResult>& results, const std::string& id) {
  for (const auto& r : results) {
    if (r.id == id) return r;
  }
  throw std::logic_error("no result for " + id);
}

TEST(BatchMemory, RunningOutOfMemoryInDecodeOrEncodeFailsOnlyThatFile) {
  struct Case {
    const char* mode;
    bool length_error;  // what vector growth throws past its limit
  };
  for (const Case& c : {Case{"quality", false}, Case{"target", false}, Case{"quality", true}}) {
    SCOPED_TRACE(std::string(c.mode) + (c.length_error ? " length_error" : " bad_alloc"));
    TempDir dir;
    const auto files = png_files(dir, 4);
    const auto out_of_memory = [&] {
      if (c.length_error) throw std::length_error("vector::reserve");
      throw std::bad_alloc();
    };
    FileSteps steps;
    steps.decode = [&](const std::filesystem::path& path) {
      if (path.filename() == "f1.png") out_of_memory();
      return load_image(path);
    };
    steps.encode = [&](RgbaImage& image, std::string_view format, std::uint8_t quality,
                       bool lossless) {
      if (image.width == 32) out_of_memory();  // f2's picture
      return encode_image(image, format, quality, lossless);
    };
    MemoryBudget budget(1 << 20);
    std::atomic<bool> cancel{false};
    int done_events = 0;
    BatchCallbacks callbacks{{}, [&](const ProcessResult&) { ++done_events; }};
    const auto results = run_batch_with(files, webp_into(dir, 2, c.mode), cancel, callbacks,
                                        FileWork{.budget = &budget, .steps = &steps});
    ASSERT_TRUE(results.ok()) << results.error();  // never "job:error"
    ASSERT_EQ(results->size(), 4u);
    EXPECT_EQ(done_events, 4);
    for (const char* id : {"f0", "f3"}) {
      EXPECT_EQ(result_of(*results, id).status, ProcessStatus::Done) << id;
    }
    const ProcessResult& decode_failed = result_of(*results, "f1");
    EXPECT_EQ(decode_failed.status, ProcessStatus::Error);
    EXPECT_EQ(decode_failed.message, msg::kTooLarge);
    EXPECT_EQ(decode_failed.format, FormatName::None);  // as any decoding failure
    EXPECT_EQ(decode_failed.source_width, 7u);
    const ProcessResult& encode_failed = result_of(*results, "f2");
    EXPECT_EQ(encode_failed.status, ProcessStatus::Error);
    EXPECT_EQ(encode_failed.message, msg::kTooLarge);
    EXPECT_EQ(encode_failed.format, FormatName::Webp);  // as any encoding failure
    EXPECT_EQ(encode_failed.source_width, 32u);
    EXPECT_TRUE(encode_failed.output_path.empty());
    EXPECT_EQ(budget.held(), 0u);  // the failed files gave their memory back
  }
}

TEST(BatchMemory, FilesWaitForMemoryAndAllFinish) {
  TempDir dir;
  const auto files = png_files(dir, 6);
  // Smaller than any file's estimate: each runs alone, whatever the number of workers.
  MemoryBudget budget(1);
  std::atomic<int> holding{0};
  std::atomic<int> most{0};
  std::atomic<bool> first_seen{false};
  FileSteps steps;
  steps.decode = [&](const std::filesystem::path& path) {
    const int now = ++holding;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // The first file decoded goes on once another worker waits for memory, or, were the budget
    // not heeded, once another is decoding beside it.
    if (!first_seen.exchange(true)) {
      while (budget.waiting() == 0 && holding < 2) std::this_thread::yield();
    }
    return load_image(path);
  };
  steps.encode = [&](RgbaImage& image, std::string_view format, std::uint8_t quality,
                     bool lossless) {
    auto bytes = encode_image_releasing(image, format, quality, lossless);
    --holding;
    return bytes;
  };
  std::atomic<bool> cancel{false};
  const auto results = run_batch_with(files, webp_into(dir, 4), cancel, {},
                                      FileWork{.budget = &budget, .steps = &steps});
  ASSERT_TRUE(results.ok());
  ASSERT_EQ(results->size(), 6u);
  for (const auto& r : *results) EXPECT_EQ(r.status, ProcessStatus::Done) << r.message;
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(budget.held(), 0u);
}

// A fault in the cancel check shows as a test that never ends; ctest's time limit then fails it.
TEST(BatchMemory, ACancelledJobStopsWaitingForMemory) {
  TempDir dir;
  const auto files = png_files(dir, 5);
  MemoryBudget budget(1 << 30);
  auto elsewhere = budget.reserve(1 << 30);  // a preview, say, holds all of it
  ASSERT_TRUE(elsewhere);
  std::atomic<bool> cancel{false};
  std::atomic<int> started{0};
  BatchCallbacks callbacks{[&](const JobFile&) { ++started; }, {}};
  std::optional<Result<std::vector<ProcessResult>>> results;
  std::jthread job([&] {
    results =
        run_batch_with(files, webp_into(dir, 2), cancel, callbacks, FileWork{.budget = &budget});
  });
  while (budget.waiting() < 2) std::this_thread::yield();  // both workers wait for memory
  cancel = true;
  job.join();
  ASSERT_TRUE(results && results->ok());
  ASSERT_EQ((*results)->size(), 5u);
  for (const auto& r : **results) {
    EXPECT_EQ(r.status, ProcessStatus::Cancelled) << r.id;
    EXPECT_EQ(r.message, msg::kCancelled);
    EXPECT_TRUE(r.output_path.empty());
  }
  EXPECT_EQ(started.load(), 2);
  EXPECT_EQ(budget.held(), 1u << 30);  // only what the test still holds
  EXPECT_EQ(budget.waiting(), 0u);
}

}  // namespace
}  // namespace kestrova
