// The pictures that flow through the core: 8-bit RGBA, 4 bytes per pixel, rows top to bottom,
// not premultiplied.
#pragma once

#include <cstdint>
#include <vector>

#include "core/models.h"

namespace kestrova {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

// What load_image gives: the picture upright after its EXIF orientation.
struct DecodedImage {
  RgbaImage image;
  FormatName format = FormatName::None;
  std::uint32_t frames = 1;  // GIF frames, else 1
  bool has_alpha = false;
};

// What probe_image gives, read from the headers without decoding pixels.
struct ImageProbe {
  FormatName format = FormatName::None;
  std::uint64_t file_len = 0;
  std::uint32_t width = 0;  // after orientation
  std::uint32_t height = 0;
  std::uint32_t pages = 1;
  bool has_alpha = false;
  // Its pixels, in the decoder's own layout, exceed the decoders' memory limit for one picture:
  // decoding it can only fail.
  bool over_decoder_limit = false;
  // Decoding holds every DCT coefficient of the whole stored picture until the end (a JPEG stored
  // in several scans, progressive ones among them).
  bool whole_coefficients = false;
};

using Bytes = std::vector<std::uint8_t>;

}  // namespace kestrova
