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
