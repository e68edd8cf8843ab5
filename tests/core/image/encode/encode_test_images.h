// Pictures for the encoder tests, made on the spot.
#pragma once

#include <cstdint>

#include "core/image/rgba_image.h"

namespace kestrova::testing {

// A smooth gradient with some texture: many colours, like a small photo. Opaque.
inline RgbaImage photo(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, {}};
  image.pixels.resize(std::size_t{width} * height * 4);
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int grain = static_cast<int>((noise >> 16) % 9) - 4;
      auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 4];
      p[0] = clamp(static_cast<int>(x * 255 / (width > 1 ? width - 1 : 1)) + grain);
      p[1] = clamp(static_cast<int>(y * 255 / (height > 1 ? height - 1 : 1)) + grain);
      p[2] = clamp(static_cast<int>((x + y) * 127 / (width + height)) + 64 + grain);
      p[3] = 255;
    }
  }
  return image;
}

namespace detail {

inline std::uint32_t lattice_hash(std::uint32_t x, std::uint32_t y, std::uint32_t salt) {
  std::uint32_t h = x * 0x9e3779b1u ^ y * 0x85ebca77u ^ salt * 0xc2b2ae3du;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  h *= 0x297a2d39u;
  return h ^ (h >> 15);
}

// Value noise of one scale: random levels in -256..256 on a lattice of `cell` pixels, blended
// bilinearly between them.
inline int value_noise(std::uint32_t x, std::uint32_t y, int cell, std::uint32_t salt) {
  const auto level = [&](std::uint32_t ix, std::uint32_t iy) {
    return static_cast<int>(lattice_hash(ix, iy, salt) % 513) - 256;
  };
  const std::uint32_t ix = x / cell, iy = y / cell;
  const int fx = static_cast<int>(x % cell), fy = static_cast<int>(y % cell);
  const int top = level(ix, iy) * (cell - fx) + level(ix + 1, iy) * fx;
  const int bottom = level(ix, iy + 1) * (cell - fx) + level(ix + 1, iy + 1) * fx;
  return (top * (cell - fy) + bottom * fy) / (cell * cell);
}

// Texture whose amplitude falls with its frequency as in nature (1/f): scales of 128 down to 2
// pixels, one to an octave, each of the same strength. About -900..900.
inline int pink_noise(std::uint32_t x, std::uint32_t y, std::uint32_t salt) {
  int sum = 0;
  for (int cell = 128; cell >= 2; cell /= 2) sum += value_noise(x, y, cell, salt + cell) / 2;
  return sum;
}

}  // namespace detail

// A picture with the statistics of a photograph, computed in integers only so that it is the same
// on every machine: smooth shading, 1/f texture of different strength in regions parted by hard
// edges (organic curves and a straight-edged block), and a fine grain. Its coefficients fall as
// those of photos do: dense low bands, sparse high ones, short zero runs beside long ones. Opaque.
inline RgbaImage natural(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  RgbaImage image{width, height, {}};
  image.pixels.resize(std::size_t{width} * height * 4);
  const auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool block = x > width / 3 && x < width * 3 / 5 && y > height / 4 && y < height * 2 / 3;
      const int field =
          detail::value_noise(x, y, 96, seed) + detail::value_noise(x, y, 24, seed + 1) / 4;
      const int region = block ? 2 : field > 0 ? 1 : 0;
      static constexpr int kBase[3][3] = {{70, 95, 60}, {185, 165, 140}, {120, 60, 50}};
      static constexpr int kTexture[3] = {10, 4, 7};  // texture strength
      const int texture = detail::pink_noise(x, y, seed + 1000 + region) * kTexture[region] / 64;
      const int shade =
          static_cast<int>((x * 40) / (width + 1)) - static_cast<int>((y * 30) / (height + 1));
      const int grain = static_cast<int>(detail::lattice_hash(x, y, seed + 7) % 7) - 3;
      std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 4];
      for (int c = 0; c < 3; ++c) {
        const int tint = detail::value_noise(x, y, 64, seed + 20 + c) / 16;
        p[c] = clamp(kBase[region][c] + shade + texture + tint + grain);
      }
      p[3] = 255;
    }
  }
  return image;
}

inline RgbaImage solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                       std::uint8_t b, std::uint8_t a) {
  RgbaImage image{width, height, {}};
  image.pixels.reserve(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    image.pixels.insert(image.pixels.end(), {r, g, b, a});
  }
  return image;
}

}  // namespace kestrova::testing
