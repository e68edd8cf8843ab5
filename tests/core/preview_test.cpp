/*
 * Checks how a picture becomes a preview: preview_size fits a width and height into a square box
 * with one shared scale, and build_preview decodes a file into a base64 WebP data URL.
 * decode_data_url reverses that encoding by hand so libwebp can read the header. The budget tests
 * give MemoryBudget a callback that reports the memory left, and check that every reservation is
 * handed back.
 */
#include "core/engine/preview.h"

#include <webp/decode.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/messages.h"
#include "engine_fixtures.h"

namespace kestrova {
namespace {

using testing::TempDir;

TEST(PreviewSize, ShrinksIntoTheBoxOnly) {
  struct Case {
    std::uint32_t w, h, max, ew, eh;
  };
  // Each case is width, height, box side and expected size. 2000x1000 in 1400 halves to 1400x700,
  // and 1000x1400 already fits, so it is kept. 3000x10 scales by 1400/3000, so its height of 4.67
  // rounds to 5. A box of 0 or 1 still gives 1x1.
  const Case cases[] = {{2000, 1000, 1400, 1400, 700}, {1000, 1400, 1400, 1000, 1400},
                        {3000, 10, 1400, 1400, 5},     {50, 40, 0, 1, 1},
                        {50, 40, 1, 1, 1},             {1, 1, 0, 1, 1}};
  for (const auto& c : cases) {
    const auto [w, h] = preview_size(c.w, c.h, c.max);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h << " in " << c.max;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h << " in " << c.max;
  }
}

// The preview's box follows its own rule: one scale, min(m / w, m / h), for both sides.
TEST(PreviewSize, FollowsTheCommonScaleForEverySize) {
  const auto nearest_at_least_1 = [](double v) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::floor(v + 0.5)));
  };
  for (const std::uint32_t m : {64u, 320u, 1400u}) {
    for (std::uint32_t w = 1; w <= 3100; w += 17) {
      for (std::uint32_t h = 1; h <= 3100; h += 23) {
        // Sizes already inside the box are kept as they are, as the first test shows, so only
        // larger ones are checked against the formula.
        if (w <= m && h <= m) continue;
        const double ratio = std::min(static_cast<double>(m) / w, static_cast<double>(m) / h);
        const auto [pw, ph] = preview_size(w, h, m);
        ASSERT_EQ(pw, nearest_at_least_1(w * ratio)) << w << "x" << h << " in " << m;
        ASSERT_EQ(ph, nearest_at_least_1(h * ratio)) << w << "x" << h << " in " << m;
      }
    }
  }
}

std::vector<std::uint8_t> decode_data_url(const std::string& url) {
  const std::string prefix = "data:image/webp;base64,";
  EXPECT_TRUE(url.starts_with(prefix));
  const std::string text = url.substr(prefix.size());
  EXPECT_EQ(text.size() % 4, 0u);
  std::vector<std::uint8_t> out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    // Padding ends the data. Each other character adds six bits, and a byte is emitted once eight
    // are held. For Zg==, Z (25) and g (32) give 12 bits, and dropping the low four leaves 102,
    // the byte f.
    if (c == '=') break;
    const auto pos = std::string_view(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/").find(c);
    buffer = (buffer << 6) | static_cast<std::uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
    }
  }
  return out;
}

TEST(BuildPreview, GivesAWebpDataUrlOfTheBoxSizeWithAlphaKept) {
  TempDir dir;
  testing::write_image(dir / "t.png", testing::gradient(300, 100, true), "png");
  const auto url = build_preview((dir / "t.png").string(), 128);
  ASSERT_TRUE(url.ok()) << url.error();
  const auto webp = decode_data_url(*url);
  WebPBitstreamFeatures features;
  ASSERT_EQ(WebPGetFeatures(webp.data(), webp.size(), &features), VP8_STATUS_OK);
  // 300x100 in a box of 128 scales by 128/300, giving a height of 42.67, which rounds to 43.
  EXPECT_EQ(features.width, 128);
  EXPECT_EQ(features.height, 43);
  EXPECT_TRUE(features.has_alpha);
}

TEST(BuildPreview, NonImageGivesTheDecodersMessage) {
  TempDir dir;
  // No image decoder accepts these four bytes; the test requires only a non-empty error, not a
  // given text.
  testing::write_bytes(dir / "x.png", {'n', 'o', 'p', 'e'});
  const auto url = build_preview((dir / "x.png").string(), 1400);
  ASSERT_FALSE(url.ok());
  EXPECT_FALSE(url.error().empty());
}

TEST(Base64, PaddingTable) {
  // Lengths 0 to 4 cover every remainder modulo 3, so two, one and no padding characters; the last
  // input has bytes above 0x7f.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"\xff\xfe", "//4="}};
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(base64_encode({reinterpret_cast<const std::uint8_t*>(in.data()), in.size()}), out);
  }
}

// Like a batch file, a preview is measured against the memory really left before it starts,
// within the budget or over it.
TEST(Preview, ALargePreviewPastTheRoomLeftIsNotStarted) {
  TempDir dir;
  const auto path = dir / "picture.png";
  testing::write_image(path, testing::gradient(600, 400), "png");
  struct Case {
    const char* name;
    std::uint64_t capacity;
    std::optional<std::uint64_t> room;
    bool built;
  };
  // A capacity of 1 puts the preview over the budget, while a room of 1 MiB is too small for this
  // picture and 1 TiB is enough. Whatever the budget, only a known room that is too small refuses
  // the build, with kTooLarge.
  const Case cases[] = {
      {"over the budget, past the room", 1, 1 << 20, false},
      {"over the budget, room unknown", 1, std::nullopt, true},
      {"over the budget, within the room", 1, 1ull << 40, true},
      {"within the budget, past the room", 1ull << 40, 1 << 20, false},
      {"within the budget, within the room", 1ull << 40, 1ull << 40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryBudget budget(c.capacity, [&] { return c.room; });
    const auto preview = build_preview(path.string(), 320, budget);
    if (c.built) {
      EXPECT_TRUE(preview.ok()) << preview.error();
    } else {
      ASSERT_FALSE(preview.ok());
      EXPECT_EQ(preview.error(), msg::kTooLarge);
    }
    // Whether refused or built, the preview must give back everything it reserved.
    EXPECT_EQ(budget.held(), 0u);
  }
}

// The list's thumbnails do not wait for the batch: a preview is built while a batch holds the
// whole budget and another batch file waits there for memory.
TEST(Preview, IsBuiltWhileBatchFilesWaitForTheBudget) {
  TempDir dir;
  const auto path = dir / "picture.png";
  testing::write_image(path, testing::gradient(600, 400), "png");
  MemoryBudget budget(1ull << 30, [] { return std::optional<std::uint64_t>(1ull << 40); });
  auto running = budget.reserve(budget.capacity());
  std::atomic<bool> stop{false}, preview_done{false};
  // This reservation blocks until stop is set or memory comes free, so waiting() counts 1.
  std::jthread waiting([&] { (void)budget.reserve(1, &stop); });
  std::optional<Result<std::string>> preview;
  std::jthread building;
  // It is declared after both threads, so it is destroyed first. Setting stop and releasing the
  // held memory lets the waiter and any blocked preview return before the jthreads join.
  struct Ending {  // a preview found waiting still ends, and so does the test
    std::atomic<bool>& stop;
    std::optional<MemoryReservation>& running;
    ~Ending() { stop = true, running.reset(); }
  } ending{stop, running};
  while (budget.waiting() == 0) std::this_thread::yield();
  building = std::jthread([&] {
    preview = build_preview(path.string(), 128, budget);
    preview_done = true;
  });
  while (budget.waiting() == 1 && !preview_done) std::this_thread::yield();
  ASSERT_TRUE(preview_done) << "the preview waits behind the batch";
  building.join();
  EXPECT_TRUE(preview->ok()) << preview->error();
  // The batch file is still queued, so the preview went past it without taking its place.
  EXPECT_EQ(budget.waiting(), 1u);
}

}  // namespace
}  // namespace kestrova
