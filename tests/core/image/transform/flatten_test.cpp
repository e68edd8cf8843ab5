#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/image/transform/flatten.h"

namespace kestrova {
namespace {

// The rule written out once more, independently: single precision, each operation rounded on
// its own (volatile keeps the compiler from fusing the multiply and the add).
std::uint8_t rule(int c, int alpha) {
  volatile float a = static_cast<float>(alpha) / 255.0f;
  volatile float base = (1.0f - a) * 255.0f;
  volatile float product = a * static_cast<float>(c);
  volatile float sum = product + base;
  float r = std::round(sum);
  if (r < 0.0f) r = 0.0f;
  if (r > 255.0f) r = 255.0f;
  return static_cast<std::uint8_t>(r);
}

struct FlattenCase {
  int c, alpha, expected;
};

TEST(FlattenOnWhite, GivesTheKnownValues) {
  const FlattenCase cases[] = {
      {0, 128, 127}, {0, 127, 128}, {100, 128, 177}, {0, 64, 191},
      {77, 255, 77}, {0, 0, 255},   {255, 0, 255},   {123, 0, 255},
  };
  for (const FlattenCase& f : cases) {
    RgbaImage image{1,
                    1,
                    {static_cast<std::uint8_t>(f.c), static_cast<std::uint8_t>(f.c),
                     static_cast<std::uint8_t>(f.c), static_cast<std::uint8_t>(f.alpha)}};
    flatten_on_white(image);
    const auto e = static_cast<std::uint8_t>(f.expected);
    EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{e, e, e, 255}))
        << "c " << f.c << " alpha " << f.alpha;
  }
}

TEST(FlattenOnWhite, EveryValueAndAlphaPairFollowsTheSinglePixelRule) {
  // One pixel per (value, alpha) pair, the value in red and rotated through green and blue so
  // that each channel sees every pair too.
  RgbaImage image{256, 256, std::vector<std::uint8_t>(256 * 256 * 4)};
  for (int a = 0; a < 256; ++a) {
    for (int c = 0; c < 256; ++c) {
      std::uint8_t* p = &image.pixels[(a * 256 + c) * 4];
      p[0] = static_cast<std::uint8_t>(c);
      p[1] = static_cast<std::uint8_t>((c + 85) & 0xff);
      p[2] = static_cast<std::uint8_t>((c + 170) & 0xff);
      p[3] = static_cast<std::uint8_t>(a);
    }
  }
  flatten_on_white(image);
  int wrong = 0;
  for (int a = 0; a < 256; ++a) {
    for (int c = 0; c < 256; ++c) {
      const std::uint8_t* p = &image.pixels[(a * 256 + c) * 4];
      const bool ok =
          p[0] == rule(c, a) && p[1] == rule((c + 85) & 0xff, a) &&
          p[2] == rule((c + 170) & 0xff, a) && p[3] == 255 &&
          flatten_channel(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(a)) == rule(c, a);
      if (!ok && ++wrong <= 5) ADD_FAILURE() << "c " << c << " alpha " << a;
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace kestrova
