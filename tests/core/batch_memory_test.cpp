// A batch under the memory budget: files wait for memory and all finish, running out of memory
// fails one file and never the job, and a cancelled job never stays waiting.
#include <algorithm>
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
#include "jpeg_fixtures.h"
#include "write_fixtures.h"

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

// Spins (without any timing) until the condition holds.
template <class Condition>
void spin_until(Condition done) {
  while (!done()) std::this_thread::yield();
}

// How a file's work runs out of memory: our own allocation, or a library that says so.
enum class Shortage { ThrownInDecode, SaidByDecoder, SaidByEncoder };

// f0 runs out of memory while f1 holds its share beside it: f0 is tried again once f1 has given
// its share back, with nothing else held, and that answer is its result.
TEST(BatchMemory, AFileThatRanOutOfMemoryBesideOthersIsTriedAgainAlone) {
  for (const Shortage shortage :
       {Shortage::ThrownInDecode, Shortage::SaidByDecoder, Shortage::SaidByEncoder}) {
    SCOPED_TRACE(static_cast<int>(shortage));
    TempDir dir;
    const auto files = png_files(dir, 2);  // f0 is 30 pixels wide, f1 31
    MemoryBudget budget(1ull << 40);       // room for both at once
    std::atomic<int> attempts{0};
    std::atomic<bool> f1_holds{false}, f0_failed{false};
    std::atomic<std::uint64_t> held_at_retry{0};
    const auto first_attempt_of_f0 = [&] {
      spin_until([&] { return f1_holds.load(); });
      f0_failed = true;
    };
    FileSteps steps;
    steps.decode = [&](const std::filesystem::path& path) -> Result<DecodedImage> {
      if (path.filename() == "f1.png") {
        f1_holds = true;
        spin_until([&] { return f0_failed.load(); });
        return load_image(path);
      }
      if (++attempts == 1) {
        if (shortage == Shortage::ThrownInDecode) {
          first_attempt_of_f0();
          throw std::bad_alloc();
        }
        if (shortage == Shortage::SaidByDecoder) {
          first_attempt_of_f0();
          return fail(std::string(msg::kTooLarge));
        }
      } else {
        held_at_retry = budget.held();
      }
      return load_image(path);
    };
    steps.encode = [&](RgbaImage& image, std::string_view format, std::uint8_t quality,
                       bool lossless) -> Result<Bytes> {
      if (shortage == Shortage::SaidByEncoder && image.width == 30 && attempts == 1) {
        first_attempt_of_f0();
        return fail(std::string(msg::kTooLarge));
      }
      return encode_image(image, format, quality, lossless);
    };
    std::atomic<bool> cancel{false};
    std::vector<std::string> done_events;
    std::mutex events;
    BatchCallbacks callbacks{{}, [&](const ProcessResult& r) {
                               std::lock_guard lock(events);
                               done_events.push_back(r.id);
                             }};
    const auto results = run_batch_with(files, webp_into(dir, 2), cancel, callbacks,
                                        FileWork{.budget = &budget, .steps = &steps});
    ASSERT_TRUE(results.ok());
    ASSERT_EQ(results->size(), 2u);
    EXPECT_EQ(attempts.load(), 2);
    // The second attempt held the whole budget: f1 had given its share back.
    EXPECT_EQ(held_at_retry.load(), budget.capacity());
    for (const char* id : {"f0", "f1"}) {
      const ProcessResult& r = result_of(*results, id);
      EXPECT_EQ(r.status, ProcessStatus::Done) << id << " " << r.message;
      EXPECT_TRUE(r.message.empty()) << id;  // nothing of the first attempt stays
    }
    // One event per file: the first attempt's failure was never told.
    std::sort(done_events.begin(), done_events.end());
    EXPECT_EQ(done_events, (std::vector<std::string>{"f0", "f1"}));
    EXPECT_EQ(budget.held(), 0u);
  }
}

// Running out of memory with nothing else held is the file's own answer at once; beside another
// file, the second attempt alone gives it, or refuses to start when the room left by then is less
// than the file's estimate. Either way the user reads that it is too large.
TEST(BatchMemory, AFileOutOfMemoryAloneGetsTheSizeMessage) {
  struct Case {
    int files;
    int attempts;  // of the file that always runs out
    bool room_short_at_retry;
  };
  for (const Case c : {Case{1, 1, false}, Case{2, 2, false}, Case{2, 1, true}}) {
    SCOPED_TRACE(::testing::Message() << c.files << (c.room_short_at_retry ? " short" : ""));
    TempDir dir;
    const auto files = png_files(dir, c.files);
    std::atomic<bool> f1_holds{false}, f0_failed{false};
    // Each file needs some 32 MiB.
    MemoryBudget budget(1ull << 40, [&]() -> std::optional<std::uint64_t> {
      return c.room_short_at_retry && f0_failed ? 1ull << 20 : 1ull << 40;
    });
    std::atomic<int> attempts{0};
    FileSteps steps;
    steps.decode = [&](const std::filesystem::path& path) -> Result<DecodedImage> {
      if (path.filename() == "f1.png") {
        f1_holds = true;
        spin_until([&] { return f0_failed.load(); });  // holds its share meanwhile
        return load_image(path);
      }
      if (++attempts == 1 && c.files == 2) spin_until([&] { return f1_holds.load(); });
      f0_failed = true;
      throw std::bad_alloc();
    };
    std::atomic<bool> cancel{false};
    const auto results = run_batch_with(files, webp_into(dir, 2), cancel, {},
                                        FileWork{.budget = &budget, .steps = &steps});
    ASSERT_TRUE(results.ok());
    ASSERT_EQ(results->size(), static_cast<std::size_t>(c.files));
    const ProcessResult& r = result_of(*results, "f0");
    EXPECT_EQ(r.status, ProcessStatus::Error);
    EXPECT_EQ(r.message, msg::kTooLarge);
    EXPECT_EQ(attempts.load(), c.attempts);
    EXPECT_EQ(budget.held(), 0u);
  }
}

// Past the picture work, naming and writing allocate too: a failure there is still that file's
// result, never the batch's.
TEST(BatchMemory, RunningOutOfMemoryWhileWritingFailsOnlyThatFile) {
  TempDir dir;
  const auto files = png_files(dir, 3);
  AtomicWriteHooks hooks;
  hooks.before_move = [](const std::filesystem::path& target) {
    if (target.filename() == "f1_min.webp") throw std::bad_alloc();
  };
  const testing::ScopedWriteHooks scoped(std::move(hooks));
  MemoryBudget budget(1ull << 40);
  std::atomic<bool> cancel{false};
  const auto results =
      run_batch_with(files, webp_into(dir, 2), cancel, {}, FileWork{.budget = &budget});
  ASSERT_TRUE(results.ok());  // never "job:error"
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ(result_of(*results, "f0").status, ProcessStatus::Done);
  EXPECT_EQ(result_of(*results, "f2").status, ProcessStatus::Done);
  const ProcessResult& failed = result_of(*results, "f1");
  EXPECT_EQ(failed.status, ProcessStatus::Error);
  EXPECT_EQ(failed.message, msg::kTooLarge);
  EXPECT_EQ(budget.held(), 0u);
}

// A file that cannot be decoded gives its share back like any other: otherwise every damaged
// file would shrink the budget until later files waited for ever.
TEST(BatchMemory, ADamagedFileGivesItsShareBack) {
  TempDir dir;
  auto files = png_files(dir, 1);
  // Headers that probe well (so a share of their size is reserved), then data cut short.
  const auto cut = dir / "cut.png";
  testing::write_image(cut, testing::gradient(640, 480), "png");
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
  files.push_back({"cut", cut.string(), dir.path().string(), 0, 640, 480});
  // Not a picture at all: the probe fails and a small share is reserved all the same.
  const auto text = dir / "text.png";
  testing::write_bytes(text, Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  files.push_back({"text", text.string(), dir.path().string(), 0, 0, 0});

  MemoryBudget budget(1ull << 40);
  std::atomic<bool> cancel{false};
  const auto results =
      run_batch_with(files, webp_into(dir, 1), cancel, {}, FileWork{.budget = &budget});
  ASSERT_TRUE(results.ok());
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ(result_of(*results, "f0").status, ProcessStatus::Done);
  EXPECT_EQ(result_of(*results, "cut").message, msg::kCorrupt);
  EXPECT_EQ(result_of(*results, "text").status, ProcessStatus::Error);
  EXPECT_EQ(budget.held(), 0u);
}

// Every file is measured against the memory really left (where the system kills a process that
// goes past it) before it starts, within its share of the budget or over it: past it with
// nothing else running, the file gets the size message without being decoded, once, and the
// others go on.
TEST(BatchMemory, AFileThatNeedsMoreThanTheRoomLeftIsNotStarted) {
  constexpr std::uint64_t M = 1ull << 20;
  struct Case {
    const char* name;
    std::uint64_t capacity;
    std::optional<std::uint64_t> room;
    bool large_refused;
  };
  // The small files need some 32 MiB each, the large one over 50 MiB.
  const Case cases[] = {
      {"over their share, the large one past the room", 1, 45 * M, true},
      {"over their share, all within the room", 1, 100 * M, false},
      {"over their share, the room unknown", 1, std::nullopt, false},
      {"within their share, the large one past the room", 1ull << 40, 45 * M, true},
      {"within their share, all within the room", 1ull << 40, 100 * M, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto files = png_files(dir, 2);
    const auto large = dir / "large.png";
    testing::write_image(large, testing::gradient(1500, 1500), "png");
    files.push_back({"large", large.string(), dir.path().string(), 0, 1500, 1500});
    std::atomic<int> large_decoded{0};
    FileSteps steps;
    steps.decode = [&](const std::filesystem::path& path) {
      if (path == large) ++large_decoded;
      return load_image(path);
    };
    // Nothing counted as taken of what is reserved: each file's whole share is kept from the room.
    MemoryBudget budget(
        c.capacity, [&] { return c.room; }, [] { return std::uint64_t{0}; });
    std::atomic<bool> cancel{false};
    const auto results = run_batch_with(files, webp_into(dir, 2), cancel, {},
                                        FileWork{.budget = &budget, .steps = &steps});
    ASSERT_TRUE(results.ok());
    ASSERT_EQ(results->size(), 3u);
    for (const char* id : {"f0", "f1"}) {
      EXPECT_EQ(result_of(*results, id).status, ProcessStatus::Done) << id;
    }
    const ProcessResult& r = result_of(*results, "large");
    if (c.large_refused) {
      EXPECT_EQ(r.status, ProcessStatus::Error);
      EXPECT_EQ(r.message, msg::kTooLarge);
      EXPECT_EQ(large_decoded.load(), 0);
    } else {
      EXPECT_EQ(r.status, ProcessStatus::Done) << r.message;
      EXPECT_EQ(large_decoded.load(), 1);
    }
    EXPECT_EQ(budget.held(), 0u);
  }
}

// A picture whose pixels exceed the decoders' own limit for one picture can only fail: it gets
// the size message at once, decoded neither on the full road nor again alone, with or without a
// resize (which a JPEG would take on the reduced road).
TEST(BatchMemory, APictureBeyondTheDecodersLimitIsRefusedWithoutDecoding) {
  for (const bool resized : {false, true}) {
    SCOPED_TRACE(resized ? "resized" : "full size");
    TempDir dir;
    auto files = png_files(dir, 1);
    // 16000 x 16000 RGB: within the pixel limit, 768 MB in the decoder's layout.
    const auto huge = dir / "huge.jpg";
    testing::write_bytes(huge,
                         testing::jpeg::with_announced_size(
                             testing::jpeg::encoded_jpeg(testing::gradient(64, 64)), 16000, 16000));
    files.push_back({"huge", huge.string(), dir.path().string(), 0, 16000, 16000});
    std::atomic<int> decoded{0};
    FileSteps steps;
    steps.decode = [&](const std::filesystem::path& path) {
      if (path == huge) ++decoded;
      return load_image(path);
    };
    nlohmann::json options = webp_into(dir, 2);
    if (resized) options["resize"] = {{"enabled", true}, {"mode", "longest"}, {"longest", 800}};
    MemoryBudget budget(1ull << 40);
    std::atomic<bool> cancel{false};
    const auto results =
        run_batch_with(files, options, cancel, {}, FileWork{.budget = &budget, .steps = &steps});
    ASSERT_TRUE(results.ok());
    const ProcessResult& r = result_of(*results, "huge");
    EXPECT_EQ(r.status, ProcessStatus::Error);
    EXPECT_EQ(r.message, msg::kTooLarge);
    EXPECT_EQ(decoded.load(), 0);
    EXPECT_EQ(result_of(*results, "f0").status, ProcessStatus::Done);
  }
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
