// Metadata transfer: the source's EXIF block and ICC profile carried into a freshly encoded JPEG,
// PNG or WebP output, with the EXIF orientation set to upright (the pixels were turned upright
// when they were decoded).
//
// Everything here works on untrusted bytes: every read is bounds-checked, and the only answers are
// new bytes or "no change" (nullopt). Nothing throws.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/image/rgba_image.h"

namespace kestrova {

using ByteView = std::span<const std::uint8_t>;

// One chunk of a RIFF WebP file: its four-character code and its data (without the pad byte).
struct WebpChunk {
  std::array<std::uint8_t, 4> code{};
  Bytes data;

  bool is(const char (&fourcc)[5]) const {
    return code[0] == std::uint8_t(fourcc[0]) && code[1] == std::uint8_t(fourcc[1]) &&
           code[2] == std::uint8_t(fourcc[2]) && code[3] == std::uint8_t(fourcc[3]);
  }
};

// The output with the source's EXIF (orientation reset to 1) and ICC profile put in, or nullopt
// when the output stays as it is: the source has neither, the output is not JPEG, PNG or WebP, or a
// container cannot be read or written. `source` is the whole source file, `output` the encoding.
std::optional<Bytes> carry_metadata(ByteView source, ByteView output);

// The chunks of a RIFF WebP file, or nullopt when it is not a readable one.
std::optional<std::vector<WebpChunk>> parse_webp_chunks(ByteView file);

// "RIFF", size, "WEBP", then every chunk with its length and a zero pad byte after odd lengths.
Bytes write_webp_riff(const std::vector<WebpChunk>& chunks);

// An EXIF block without a leading "Exif\0\0" header, or nullopt when the rest is not a TIFF
// structure ("II" 2A 00 or "MM" 00 2A, longer than 7 bytes).
std::optional<Bytes> strip_exif_prefix(ByteView block);

// Sets the first IFD0 orientation entry (tag 274, SHORT, count 1) to 1 in either byte order; no
// other byte changes. True when an entry was reset.
bool reset_exif_orientation(Bytes& exif);

}  // namespace kestrova
