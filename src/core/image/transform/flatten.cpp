#include "core/image/transform/flatten.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace kestrova {

namespace {

// Every (alpha, channel) pair through the single-pixel rule, so the pass over the picture is a
// lookup that gives exactly the rule's value. 64 KiB, built once on first use.
using FlattenTable = std::array<std::array<std::uint8_t, 256>, 256>;

const FlattenTable& flatten_table() {
  static const FlattenTable table = [] {
    FlattenTable t{};
    for (int a = 0; a < 256; ++a) {
      for (int c = 0; c < 256; ++c) {
        t[a][c] = flatten_channel(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(a));
      }
    }
    return t;
  }();
  return table;
}

}  // namespace

std::uint8_t flatten_channel(std::uint8_t c, std::uint8_t alpha) {
  // Separate statements: the product and the sum must each be rounded to single precision, and
  // no compiler may fuse them into one multiply-add.
  const float a = static_cast<float>(alpha) / 255.0f;
  const float base = (1.0f - a) * 255.0f;
  const float product = a * static_cast<float>(c);
  const float sum = product + base;
  const float rounded = std::round(sum);
  return static_cast<std::uint8_t>(std::clamp(rounded, 0.0f, 255.0f));
}

void flatten_on_white(RgbaImage& image) {
  const FlattenTable& table = flatten_table();
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  std::uint8_t* p = image.pixels.data();
  for (std::size_t i = 0; i < count; ++i, p += 4) {
    const std::uint8_t a = p[3];
    if (a == 255) continue;  // opaque pixels keep their colour exactly
    const auto& row = table[a];
    p[0] = row[p[0]];
    p[1] = row[p[1]];
    p[2] = row[p[2]];
    p[3] = 255;
  }
}

}  // namespace kestrova
