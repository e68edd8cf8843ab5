// Small images and folders made at test time for the engine's tests.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "core/image/encode/encode.h"
#include "core/image/rgba_image.h"
#include "core/sync/scoped_threads.h"
#include "naming_temp_dir.h"
#include "threads_refused.h"

namespace kestrova::testing {

// A smooth gradient with optional transparency, so encoders have something real to compress.
inline RgbaImage gradient(std::uint32_t width, std::uint32_t height, bool alpha = false) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1u, width - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1u, height - 1));
      p[2] = static_cast<std::uint8_t>((x + y) * 3);
      p[3] = alpha ? static_cast<std::uint8_t>(x < width / 2 ? 0 : 255) : 255;
    }
  }
  return image;
}

inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Writes `image` encoded as `format` ("png" is lossless here).
inline void write_image(const std::filesystem::path& path, const RgbaImage& image,
                        const std::string& format, std::uint8_t quality = 90) {
  auto bytes = encode_image(image, format, quality, format == "png");
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  write_bytes(path, *bytes);
}

// Runs ImageMagick's convert with the given arguments (fixtures our encoders do not write).
inline bool run_convert(const std::string& args) {
  return std::system(("convert " + args + " 2>/dev/null").c_str()) == 0;
}

}  // namespace kestrova::testing
