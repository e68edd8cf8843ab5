// JPEG files for the tests of the reduced decoding road: pictures whose every wrong turn shows,
// EXIF orientations, CMYK files and lying headers, made at test time.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

// jpeglib.h needs size_t and FILE before it.
#include <jpeglib.h>

#include <gtest/gtest.h>

#include "core/image/encode/encode.h"
#include "core/image/rgba_image.h"

namespace kestrova::testing::jpeg {

// Four quadrants of different colours with smooth shading inside: any wrong turn or mirror
// moves whole quadrants, while the shading gives the filters real work.
inline RgbaImage quadrants(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 4];
      const bool right = x >= width / 2, bottom = y >= height / 2;
      const int shade = static_cast<int>(40.0 * std::sin(x * 0.02) * std::cos(y * 0.015));
      p[0] = static_cast<std::uint8_t>((right ? 200 : 40) + shade);
      p[1] = static_cast<std::uint8_t>((bottom ? 190 : 50) + shade);
      p[2] = static_cast<std::uint8_t>((right != bottom ? 180 : 60) - shade);
      p[3] = 255;
    }
  }
  return image;
}

// Ripples of several wavelengths across the whole picture: an output row or column that samples
// the picture a fraction of a pixel away from where the full road samples it shows at once.
inline RgbaImage ripples(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double wave = std::sin(x * 0.11) * std::cos(y * 0.07) + 0.6 * std::sin((x + y) * 0.045);
      const auto level = [&](double offset, double gain) {
        return static_cast<std::uint8_t>(std::clamp(128.0 + offset + gain * wave, 0.0, 255.0));
      };
      std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 4];
      p[0] = level(10, 70), p[1] = level(0, 80), p[2] = level(-10, 60), p[3] = 255;
    }
  }
  return image;
}

// An APP1 EXIF segment that holds only the orientation, in either byte order.
inline Bytes exif_segment(int orientation, bool big_endian) {
  Bytes tiff;
  const auto u16 = [&](std::uint32_t v) {
    const std::uint8_t hi = static_cast<std::uint8_t>(v >> 8), lo = static_cast<std::uint8_t>(v);
    tiff.insert(tiff.end(), big_endian ? std::initializer_list<std::uint8_t>{hi, lo}
                                       : std::initializer_list<std::uint8_t>{lo, hi});
  };
  const auto u32 = [&](std::uint32_t v) {
    if (big_endian)
      u16(v >> 16), u16(v & 0xffff);
    else
      u16(v & 0xffff), u16(v >> 16);
  };
  tiff = big_endian ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
  u16(42), u32(8);              // header, first IFD right after it
  u16(1);                       // one entry:
  u16(0x0112), u16(3), u32(1);  // orientation, SHORT, one value
  u16(static_cast<std::uint32_t>(orientation)), u16(0);
  u32(0);  // no next IFD
  Bytes segment{0xff, 0xe1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  const std::size_t length = segment.size() - 2;
  segment[2] = static_cast<std::uint8_t>(length >> 8);
  segment[3] = static_cast<std::uint8_t>(length & 0xff);
  return segment;
}

// `jpeg` with the segment put right after its start-of-image marker.
inline Bytes with_segment(const Bytes& jpeg, const Bytes& segment) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), segment.begin(), segment.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

inline Bytes encoded_jpeg(const RgbaImage& image, std::uint8_t quality = 90) {
  auto bytes = encode_image(image, "jpeg", quality, false);
  EXPECT_TRUE(bytes.ok());
  return bytes ? *bytes : Bytes{};
}

// The frame header's size fields rewritten, so that a small file announces a huge picture.
inline Bytes with_announced_size(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc1 || jpeg[i + 1] == 0xc2)) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8), jpeg[i + 6] = height & 0xff;
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8), jpeg[i + 8] = width & 0xff;
      return jpeg;
    }
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// A JPEG written by the system libjpeg: `setup` runs on the compressor after its defaults, and
// `fill` writes the samples of row y (`components` to a pixel).
template <class Setup, class Fill>
Bytes libjpeg_file(std::uint32_t width, std::uint32_t height, int components, J_COLOR_SPACE space,
                   Setup setup, Fill fill) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* data = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &data, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = components;
  c.in_color_space = space;
  jpeg_set_defaults(&c);
  setup(c);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(std::size_t{width} * static_cast<std::size_t>(components));
  while (c.next_scanline < height) {
    fill(c.next_scanline, row.data());
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(data, data + size);
  std::free(data);
  return out;
}

// A CMYK JPEG written by the system libjpeg (our encoder writes only RGB).
inline Bytes cmyk_jpeg(std::uint32_t width, std::uint32_t height) {
  return libjpeg_file(
      width, height, 4, JCS_CMYK, [](jpeg_compress_struct&) {},
      [width](std::uint32_t y, JSAMPLE* row) {
        for (std::uint32_t x = 0; x < width; ++x) {
          row[x * 4] = static_cast<JSAMPLE>(x), row[x * 4 + 1] = static_cast<JSAMPLE>(y);
          row[x * 4 + 2] = 90, row[x * 4 + 3] = 30;
        }
      });
}

// How a file written by the system libjpeg stores its picture.
enum class Scans {
  kOne,           // baseline: one scan of all components
  kProgressive,   // the library's progressive script
  kOnePerColour,  // sequential, each component in a scan of its own (as `jpegtran -scans` can)
};

// The RGB of `image` as a JPEG at quality 90, stored as `scans` says.
inline Bytes rgb_jpeg(const RgbaImage& image, Scans scans) {
  jpeg_scan_info one_per_colour[3];
  for (int i = 0; i < 3; ++i) {
    one_per_colour[i] = jpeg_scan_info{1, {i}, 0, 63, 0, 0};  // the whole spectrum at once
  }
  return libjpeg_file(
      image.width, image.height, 3, JCS_RGB,
      [&](jpeg_compress_struct& c) {
        jpeg_set_quality(&c, 90, TRUE);
        if (scans == Scans::kProgressive) jpeg_simple_progression(&c);
        if (scans == Scans::kOnePerColour) {
          c.scan_info = one_per_colour;
          c.num_scans = 3;
        }
      },
      [&](std::uint32_t y, JSAMPLE* row) {
        const std::uint8_t* rgba = &image.pixels[std::size_t{y} * image.width * 4];
        for (std::uint32_t x = 0; x < image.width; ++x) {
          for (int k = 0; k < 3; ++k) row[x * 3 + k] = rgba[x * 4 + k];
        }
      });
}

inline double mean_abs_difference(const RgbaImage& a, const RgbaImage& b) {
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(a.pixels[i] - b.pixels[i]);
  return sum / static_cast<double>(a.pixels.size());
}

}  // namespace kestrova::testing::jpeg
