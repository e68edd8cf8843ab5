/*
 * Tests the resize planning and resampling functions. resize_target turns a source size and
 * ResizeOptions into an optional ResizePlan, resized_size fits the source size to that plan, and
 * resize_image resamples an RgbaImage to the result. Small builders assemble the options for each
 * mode, and table-driven cases pin down rounding order, the no-upscale rule, the handling of empty
 * sources and clamping at the 32-bit pixel limit. A sweep over many source sizes checks that the
 * side the user named always comes out exact, while the other side stays within half a pixel of
 * the true aspect ratio.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/image/transform/resize.h"

namespace kestrova {
namespace {

// Sets enabled to true, so a case gets no plan only through its mode, its sizes, no_upscale, or by
// switching enabled off itself. The mode string is passed through unchecked, so an unknown name
// such as "diagonal" reaches resize_target unchanged.
ResizeOptions options(std::string mode, bool lock_aspect = true, bool no_upscale = false) {
  ResizeOptions o;
  o.enabled = true;
  o.mode = std::move(mode);
  o.lock_aspect = lock_aspect;
  o.no_upscale = no_upscale;
  return o;
}

// Always locks the aspect ratio. Only the longest field is set, and the other size fields keep
// their ResizeOptions defaults.
ResizeOptions longest(std::uint32_t side, bool no_upscale = false) {
  ResizeOptions o = options("longest", true, no_upscale);
  o.longest = side;
  return o;
}

ResizeOptions percent(double p, bool no_upscale = false) {
  ResizeOptions o = options("percent", true, no_upscale);
  o.percent = p;
  return o;
}

ResizeOptions width(std::uint32_t w, bool lock_aspect, bool no_upscale = false) {
  ResizeOptions o = options("width", lock_aspect, no_upscale);
  o.width = w;
  return o;
}

ResizeOptions height(std::uint32_t h, bool lock_aspect, bool no_upscale = false) {
  ResizeOptions o = options("height", lock_aspect, no_upscale);
  o.height = h;
  return o;
}

ResizeOptions exact(std::uint32_t w, std::uint32_t h, bool lock_aspect, bool no_upscale = false) {
  ResizeOptions o = options("exact", lock_aspect, no_upscale);
  o.width = w;
  o.height = h;
  return o;
}

// A plan of nullopt marks a case where resize_target must refuse. The name is streamed into the
// failure message to identify the row.
struct PlanCase {
  const char* name;
  std::uint32_t w0, h0;
  ResizeOptions options;
  std::optional<ResizePlan> plan;
};

TEST(ResizeTarget, PlansEveryModeWithItsRounding) {
  // In these rows the third plan field is true only for the unlocked width, height and exact
  // cases. Locked and box plans have it false. Worked example: 4000x3000 by longest 1920 gives a
  // scale of 0.48, and 3000 * 0.48 = 1440.
  const PlanCase cases[] = {
      {"longest landscape", 4000, 3000, longest(1920), ResizePlan{1920, 1440, false}},
      {"longest portrait", 3000, 4000, longest(1920), ResizePlan{1440, 1920, false}},
      {"longest half away", 32, 2, longest(40), ResizePlan{40, 3, false}},  // 1.25 * 2 = 2.5
      {"longest tiny side stays 1", 20000, 1, longest(16), ResizePlan{16, 1, false}},
      {"percent 50", 4000, 3000, percent(50), ResizePlan{2000, 1500, false}},
      // 3 * 50 / 100 = 1.5 exactly: halves go away from zero.
      {"percent half", 3, 5, percent(50), ResizePlan{2, 3, false}},
      {"percent at least 1", 10, 10, percent(1), ResizePlan{1, 1, false}},
      // The product first: 1.4 * 250 / 100 is 3.5 (-> 4), while 1.4 / 100 * 250 falls below 3.5.
      {"percent product first", 250, 250, percent(1.4), ResizePlan{4, 4, false}},
      {"percent 100 without noUpscale", 640, 480, percent(100), ResizePlan{640, 480, false}},
      {"width locked", 3000, 2000, width(1000, true), ResizePlan{1000, 667, false}},
      {"width free", 3000, 2000, width(1000, false), ResizePlan{1000, 2000, true}},
      // The quotient first: 17 / 14 * 21 falls below 25.5 (-> 25), while 17 * 21 / 14 is 25.5.
      {"width quotient first", 14, 21, width(17, true), ResizePlan{17, 25, false}},
      {"height quotient first", 21, 14, height(17, true), ResizePlan{25, 17, false}},
      {"width locked at least 1", 20000, 1, width(16, true), ResizePlan{16, 1, false}},
      {"height locked", 3000, 2000, height(500, true), ResizePlan{750, 500, false}},
      {"height free", 3000, 2000, height(500, false), ResizePlan{3000, 500, true}},
      {"exact free", 2000, 1000, exact(3000, 100, false), ResizePlan{3000, 100, true}},
      {"exact locked is a box", 4000, 3000, exact(1000, 1000, true), ResizePlan{1000, 1000, false}},
      {"unknown mode", 4000, 3000, options("diagonal"), std::nullopt},
      {"empty width", 0, 3000, longest(1920), std::nullopt},
      {"empty height", 4000, 0, percent(50), std::nullopt},
  };
  // EXPECT rather than ASSERT, so every row is checked and reported even after one fails.
  for (const PlanCase& c : cases) {
    EXPECT_EQ(resize_target(c.w0, c.h0, c.options), c.plan) << c.name;
  }
}

TEST(ResizeTarget, NoPlanWhenDisabledOrEmptyWhateverTheMode) {
  ResizeOptions off = longest(16);
  off.enabled = false;
  EXPECT_EQ(resize_target(4000, 3000, off), std::nullopt);
  // The options built here set no size field, yet a zero side gives no plan in every mode, whether
  // the aspect ratio is locked or free.
  for (const char* mode : {"longest", "width", "height", "exact", "percent"}) {
    EXPECT_EQ(resize_target(0, 0, options(mode, false)), std::nullopt) << mode;
    EXPECT_EQ(resize_target(0, 10, options(mode, true)), std::nullopt) << mode;
  }
}

// Under no_upscale, a plan is kept if either side shrinks, and dropped when neither does. For
// example, 2000x1000 to an exact 3000x100 is kept because the height falls from 1000 to 100, even
// though the width grows.
TEST(ResizeTarget, NoUpscaleKeepsAPlanThatShrinksEitherSide) {
  const PlanCase cases[] = {
      {"height shrinks, width grows", 2000, 1000, exact(3000, 100, false, true),
       ResizePlan{3000, 100, true}},
      {"width shrinks only", 2000, 1000, width(1000, false, true), ResizePlan{1000, 1000, true}},
      {"same size", 4000, 3000, percent(100, true), std::nullopt},
      {"larger", 1000, 800, longest(1920, true), std::nullopt},
      {"fits already", 1920, 1080, longest(1920, true), std::nullopt},
      {"width free, same width", 1920, 1080, width(1920, false, true), std::nullopt},
      {"smaller", 4000, 3000, longest(1920, true), ResizePlan{1920, 1440, false}},
  };
  for (const PlanCase& c : cases) {
    EXPECT_EQ(resize_target(c.w0, c.h0, c.options), c.plan) << c.name;
  }
}

TEST(ResizeTarget, StaysWithinPixelCountsForExtremeAspectRatios) {
  // 20000 / 1 * 4000000000 does not fit 32 bits: the side is held at the largest count.
  const auto plan = resize_target(1, 4000000000u, width(20000, true));
  // ASSERT stops the test here, so plan-> is never dereferenced on an empty result.
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->width, 20000u);
  EXPECT_EQ(plan->height, 4294967295u);
}

struct SizeCase {
  std::uint32_t w0, h0;
  ResizePlan plan;
  PixelSize size;
};

// Box cases fit with s = min(bw / w0, bh / h0). For 3000x10 in a 1000x1000 box, s = 1/3 and 10 / 3
// = 3.33 rounds to 3. For 3x2 in 1000x667, s = 333.33, so the height is 666.67, which rounds to
// 667.
TEST(ResizedSize, FitsBoxesAndKeepsExactPlans) {
  const SizeCase cases[] = {
      {3000, 10, {1000, 1000, false}, {1000, 3}},  // s = 1/3
      {10, 3000, {1, 1, false}, {1, 1}},           // both sides at least 1
      {4000, 3000, {1000, 1000, false}, {1000, 750}},
      {4000, 3000, {1920, 1440, false}, {1920, 1440}},
      {3, 2, {1000, 667, false}, {1000, 667}},  // s = min(333.3, 333.5)
      {4000, 3000, {100, 5000, true}, {100, 5000}},
      {0, 3000, {100, 50, false}, {100, 50}},  // a zero side: taken as exact
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(resized_size(c.w0, c.h0, c.plan), c.size)
        << c.w0 << "x" << c.h0 << " -> " << c.plan.width << "x" << c.plan.height;
  }
}

// The size a picture gets under the options, as the pipeline computes it.
std::optional<PixelSize> resized(std::uint32_t w0, std::uint32_t h0, const ResizeOptions& o) {
  // Chains the two stages the way the pipeline does. When no plan comes back there is no size
  // either, so no_upscale refusals show up here as nullopt.
  const auto plan = resize_target(w0, h0, o);
  if (!plan) return std::nullopt;
  return resized_size(w0, h0, *plan);
}

TEST(ResizedSize, TheSideTheUserNamedComesOutExactly) {
  struct Case {
    const char* name;
    std::uint32_t w0, h0;
    ResizeOptions options;
    std::optional<PixelSize> size;
  };
  const Case cases[] = {
      // A common scale min(1278 / 2056, 1920 / 3088) would give 1278 x 1919.
      {"longest portrait photo", 2056, 3088, longest(1920), PixelSize{1278, 1920}},
      {"longest landscape photo", 3088, 2056, longest(1920), PixelSize{1920, 1278}},
      {"longest square", 3000, 3000, longest(1920), PixelSize{1920, 1920}},
      {"longest upscaled", 1000, 700, longest(1920), PixelSize{1920, 1344}},
      {"longest, noUpscale keeps a smaller picture", 1000, 700, longest(1920, true), std::nullopt},
      {"width", 2056, 3088, width(1000, true), PixelSize{1000, 1502}},
      {"height", 3088, 2056, height(1000, true), PixelSize{1502, 1000}},
      {"width, noUpscale keeps a narrower picture", 800, 3088, width(1000, true, true),
       std::nullopt},
      {"exact box: the tighter side fills it", 4000, 3000, exact(1000, 1000, true),
       PixelSize{1000, 750}},
  };
  for (const Case& c : cases) EXPECT_EQ(resized(c.w0, c.h0, c.options), c.size) << c.name;

  // Every source size in a range, against a few asked sides: the named side is exact, the other
  // keeps the aspect ratio within half a pixel.
  for (std::uint32_t w0 = 900; w0 <= 3200; w0 += 7) {
    // The odd steps of 7 and 13 vary the ratio w0 : h0 widely across the grid. Each ratio is
    // checked against the side lengths 16, 1080, 1920 and 2000.
    for (std::uint32_t h0 = 900; h0 <= 3200; h0 += 13) {
      for (const std::uint32_t side : {16u, 1080u, 1920u, 2000u}) {
        const auto by_longest = resized(w0, h0, longest(side));
        const auto by_width = resized(w0, h0, width(side, true));
        const auto by_height = resized(w0, h0, height(side, true));
        ASSERT_TRUE(by_longest && by_width && by_height);
        // A square source counts as landscape here, so its width is the side that must match
        // exactly.
        const bool landscape = w0 >= h0;
        ASSERT_EQ(landscape ? by_longest->width : by_longest->height, side) << w0 << "x" << h0;
        const double other = landscape ? by_longest->height : by_longest->width;
        // Rounding to the nearest pixel moves the other side by at most 0.5. The 1e-9 absorbs
        // floating error in the expected value.
        ASSERT_NEAR(other, static_cast<double>(side) / std::max(w0, h0) * std::min(w0, h0),
                    0.5 + 1e-9);
        ASSERT_EQ(by_width->width, side) << w0 << "x" << h0;
        ASSERT_NEAR(by_width->height, static_cast<double>(side) / w0 * h0, 0.5 + 1e-9);
        ASSERT_EQ(by_height->height, side) << w0 << "x" << h0;
        ASSERT_NEAR(by_height->width, static_cast<double>(side) / h0 * w0, 0.5 + 1e-9);
      }
    }
  }
}

// Each byte is (i * 7) & 0xff, so neighbouring channels and the alpha bytes all differ. Building
// the size with std::size_t{w} keeps w * h * 4 from being computed in 32 bits.
RgbaImage gradient(std::uint32_t w, std::uint32_t h) {
  RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = (i * 7) & 0xff;
  return image;
}

// Identical pointers before and after show that resize_image moved the buffer through without
// copying it. The byte comparison shows the content is unchanged.
TEST(ResizeImage, ReturnsTheSamePictureWithoutCopyingWhenTheSizeHolds) {
  RgbaImage image = gradient(64, 48);
  const std::vector<std::uint8_t> before = image.pixels;
  const std::uint8_t* buffer = image.pixels.data();
  // A 100 % box, and a box whose fit rounds back to the source size.
  for (const ResizePlan plan : {ResizePlan{64, 48, false}, ResizePlan{64, 1000, false}}) {
    auto result = resize_image(std::move(image), plan);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->pixels.data(), buffer);
    EXPECT_EQ(result->pixels, before);
    // Moving the result back into image lets the next iteration pass the same buffer in, so the
    // pointer check stays meaningful.
    image = std::move(result).value();
  }
}

TEST(ResizeImage, ResamplesToTheComputedSize) {
  // 4000x30 in a 1000x1000 box gives s = min(0.25, 33.3) = 0.25, so the width is 1000 and the
  // height is 30 * 0.25 = 7.5.
  auto boxed = resize_image(gradient(4000, 30), ResizePlan{1000, 1000, false});
  ASSERT_TRUE(boxed.ok());
  EXPECT_EQ(boxed->width, 1000u);
  EXPECT_EQ(boxed->height, 8u);  // 7.5 -> 8
  EXPECT_EQ(boxed->pixels.size(), 1000u * 8 * 4);

  // The true flag keeps 7x90 exactly, even though 40x30 has a different aspect ratio.
  auto stretched = resize_image(gradient(40, 30), ResizePlan{7, 90, true});
  ASSERT_TRUE(stretched.ok());
  EXPECT_EQ(stretched->width, 7u);
  EXPECT_EQ(stretched->height, 90u);
  EXPECT_EQ(stretched->pixels.size(), 7u * 90 * 4);
}

TEST(ResizeImage, ReportsAPictureTooLargeToHoldInsteadOfFailingTheProcess) {
  // A 4294967295 x 4294967295 RGBA buffer cannot be held. The call must return an error result
  // carrying the user-facing message, which is compared verbatim, rather than ending the process.
  auto result = resize_image(gradient(2, 2), ResizePlan{4294967295u, 4294967295u, true});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "图片尺寸过大，超过处理上限");
}

}  // namespace
}  // namespace kestrova
