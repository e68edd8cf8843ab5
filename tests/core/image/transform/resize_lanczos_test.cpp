#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/image/transform/lanczos.h"
#include "core/image/transform/resize_reference.h"

namespace kestrova {
namespace {

enum class Alpha { Opaque, Random, Sparse };

RgbaImage random_picture(std::uint32_t w, std::uint32_t h, Alpha alpha, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::size_t p = 0; p < std::size_t{w} * h; ++p) {
    for (int c = 0; c < 3; ++c) image.pixels[p * 4 + c] = static_cast<std::uint8_t>(byte(rng));
    int a = 255;
    if (alpha == Alpha::Random) a = byte(rng);
    if (alpha == Alpha::Sparse) a = byte(rng) < 200 ? 0 : 255;  // mostly fully transparent
    image.pixels[p * 4 + 3] = static_cast<std::uint8_t>(a);
  }
  return image;
}

struct Difference {
  int max = 0;
  std::size_t at = 0;
};

Difference compare(const RgbaImage& a, const RgbaImage& b) {
  Difference d;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    const int diff = std::abs(int{a.pixels[i]} - int{b.pixels[i]});
    if (diff > d.max) d = {diff, i};
  }
  return d;
}

struct ResampleCase {
  std::uint32_t sw, sh, dw, dh;
  Alpha alpha;
};

TEST(Lanczos3, AgreesWithThePlainReferenceWithinOneLevel) {
  const ResampleCase cases[] = {
      {97, 61, 31, 23, Alpha::Opaque},    // down, odd sizes
      {61, 97, 127, 193, Alpha::Opaque},  // up
      {83, 59, 170, 20, Alpha::Random},   // wider and shorter
      {45, 77, 9, 101, Alpha::Random},    // narrower and taller
      {101, 37, 101, 12, Alpha::Random},  // width unchanged
      {33, 71, 80, 71, Alpha::Sparse},    // height unchanged
      {640, 9, 7, 3, Alpha::Random},      // a reduction by ~90: the support spans 540 columns
      {5, 413, 2, 1, Alpha::Opaque},      // everything into one pixel
      {1, 1, 13, 7, Alpha::Random},       // one pixel spread out
      {3, 2, 1, 1, Alpha::Sparse},
  };
  unsigned seed = 1;
  for (const ResampleCase& c : cases) {
    const RgbaImage source = random_picture(c.sw, c.sh, c.alpha, seed++);
    auto fast = lanczos3_resize(source, c.dw, c.dh);
    ASSERT_TRUE(fast.ok());
    ASSERT_EQ(fast->width, c.dw);
    ASSERT_EQ(fast->height, c.dh);
    ASSERT_EQ(fast->pixels.size(), std::size_t{c.dw} * c.dh * 4);
    const RgbaImage slow = reference::lanczos3(source, c.dw, c.dh);
    const Difference d = compare(*fast, slow);
    EXPECT_LE(d.max, 1) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " at byte "
                        << d.at;
    if (c.alpha == Alpha::Opaque) {
      // Within one level is not enough for alpha: an opaque picture must stay exactly opaque.
      for (std::size_t p = 0; p < std::size_t{c.dw} * c.dh; ++p) {
        ASSERT_EQ(fast->pixels[p * 4 + 3], 255) << c.sw << "x" << c.sh << " pixel " << p;
      }
    }
  }
}

TEST(Lanczos3, UnchangedAxesAreCopiedExactly) {
  const RgbaImage source = random_picture(37, 29, Alpha::Opaque, 7);
  auto same = lanczos3_resize(source, 37, 29);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->pixels, source.pixels);
}

TEST(Lanczos3, TransparentSurroundingsDoNotDarkenAnOpaqueEdge) {
  // A red opaque square on transparent black: filtering straight colour would blend the black in.
  RgbaImage source{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 0)};
  for (std::uint32_t y = 20; y < 44; ++y) {
    for (std::uint32_t x = 20; x < 44; ++x) {
      std::uint8_t* p = &source.pixels[(y * 64 + x) * 4];
      p[0] = 255;
      p[3] = 255;
    }
  }
  for (const auto& [w, h] : {std::pair{27u, 27u}, std::pair{150u, 150u}, std::pair{64u, 23u}}) {
    auto result = lanczos3_resize(source, w, h);
    ASSERT_TRUE(result.ok());
    int partly = 0;
    for (std::size_t p = 0; p < std::size_t{w} * h; ++p) {
      const std::uint8_t* px = &result->pixels[p * 4];
      if (px[3] == 0) continue;
      if (px[3] < 255) ++partly;
      EXPECT_EQ(px[0], 255) << w << "x" << h << " pixel " << p << " alpha " << int{px[3]};
      EXPECT_EQ(px[1], 0);
      EXPECT_EQ(px[2], 0);
    }
    EXPECT_GT(partly, 0) << "the edge should be soft";
  }
}

TEST(Lanczos3, AFlatColourStaysFlatAtAnyRatio) {
  RgbaImage source{300, 7, std::vector<std::uint8_t>(300 * 7 * 4)};
  for (std::size_t p = 0; p < 300 * 7; ++p) {
    source.pixels[p * 4 + 0] = 12;
    source.pixels[p * 4 + 1] = 200;
    source.pixels[p * 4 + 2] = 99;
    source.pixels[p * 4 + 3] = 255;
  }
  // The last size is large enough for the result buffer to take the huge-page path.
  for (const auto& [w, h] :
       {std::pair{1u, 1u}, std::pair{17u, 3u}, std::pair{1000u, 40u}, std::pair{1400u, 800u}}) {
    auto result = lanczos3_resize(source, w, h);
    ASSERT_TRUE(result.ok());
    for (std::size_t p = 0; p < std::size_t{w} * h; ++p) {
      ASSERT_EQ(result->pixels[p * 4 + 0], 12) << w << "x" << h;
      ASSERT_EQ(result->pixels[p * 4 + 1], 200);
      ASSERT_EQ(result->pixels[p * 4 + 2], 99);
      ASSERT_EQ(result->pixels[p * 4 + 3], 255);
    }
  }
}

TEST(Lanczos3, WideOutputsWithLargeHeightReductionsAreProcessedInStrips) {
  // 6000 output columns over a ~600-row filter window would need a ring far beyond the strip
  // budget; the strips must join without seams.
  const RgbaImage source = random_picture(3000, 400, Alpha::Random, 11);
  auto fast = lanczos3_resize(source, 6000, 2);
  ASSERT_TRUE(fast.ok());
  const Difference d = compare(*fast, reference::lanczos3(source, 6000, 2));
  EXPECT_LE(d.max, 1) << "at byte " << d.at;
}

TEST(Lanczos3, AnEmptySourceGivesATransparentPicture) {
  auto result = lanczos3_resize(RgbaImage{}, 3, 2);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->pixels, std::vector<std::uint8_t>(3 * 2 * 4, 0));
}

// A source handed over a row at a time, as a decoder gives it, must give exactly the pixels of
// the resize over the whole source, also over an area that leaves part of the last row and
// column out and where one axis grows while the other shrinks.
TEST(Lanczos3, ARowAtATimeGivesExactlyTheWholeSourcesPixels) {
  struct Case {
    std::uint32_t sw, sh;
    SourceArea area;
    std::uint32_t dw, dh;
    Alpha alpha;
  };
  const Case cases[] = {
      {400, 300, {0, 0, 400, 300}, 157, 118, Alpha::Opaque},
      {2250, 1500, {0, 0, 2250, 1500}, 1920, 1280, Alpha::Opaque},
      {401, 263, {0, 0, 400.625, 262.5}, 320, 210, Alpha::Random},
      {333, 97, {0.375, 0.5, 332.625, 96.5}, 500, 41, Alpha::Sparse},
      {96, 640, {0, 0, 96, 640}, 1, 1, Alpha::Random},
      {50, 40, {0, 0, 50, 40}, 50, 40, Alpha::Opaque},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.dw) +
                 "x" + std::to_string(c.dh));
    const RgbaImage source = random_picture(c.sw, c.sh, c.alpha, c.sw + c.dh);
    const auto whole = lanczos3_resize_area(source, c.area, c.dw, c.dh);
    ASSERT_TRUE(whole.ok());
    RgbaImage rows;
    auto resize = start_row_resize(c.sw, c.sh, c.area, c.dw, c.dh, rows);
    ASSERT_NE(resize, nullptr);
    for (std::uint32_t y = 0; y < c.sh; ++y) {
      push_source_row(*resize, source.pixels.data() + std::size_t{y} * c.sw * 4);
    }
    EXPECT_EQ(rows.width, c.dw);
    EXPECT_EQ(rows.height, c.dh);
    EXPECT_TRUE(rows.pixels == whole->pixels);
  }
}

// Where one output row spans more source rows than fit across the whole width, the resize needs
// the source whole (in strips), and the row-at-a-time form declines.
TEST(Lanczos3, ARowAtATimeDeclinesWhatNeedsTheWholeSource) {
  RgbaImage out;
  EXPECT_EQ(start_row_resize(3000, 400, {0, 0, 3000, 400}, 6000, 2, out), nullptr);
  EXPECT_EQ(start_row_resize(0, 400, {0, 0, 0, 400}, 10, 2, out), nullptr);
  EXPECT_NE(start_row_resize(3000, 400, {0, 0, 3000, 400}, 1500, 200, out), nullptr);
}

}  // namespace
}  // namespace kestrova
