// How much memory one file's work needs at its peak, told before the file is decoded from what a
// probe reads in its headers: the picture's size and format, the resize that the job's options
// plan for it and the encoder that will write it. What the memory budget reserves.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/image/rgba_image.h"
#include "core/image/transform/resize.h"
#include "core/models.h"

namespace kestrova {

struct PictureWork {
  FormatName input = FormatName::None;
  std::uint32_t width = 0;  // the whole picture, upright
  std::uint32_t height = 0;
  std::uint64_t file_bytes = 0;
  std::uint32_t eighths = 8;         // a JPEG decoded at eighths / 8 of each side
  bool whole_coefficients = false;   // as ImageProbe tells
  std::optional<PixelSize> resized;  // the size it is resampled to, when it is
  // "jpeg", "png", "webp", "avif" or "tiff"; empty when the picture is only decoded.
  std::string_view encoder;
  bool lossless = false;
  std::uint8_t quality = 0;
  bool has_alpha = false;
  // Whole copies of the final picture that the caller makes after decoding (the clipboard's).
  std::uint32_t copies = 0;
};

// The work on the picture that `probe` describes, with nothing planned yet: its format, size,
// file length and how its decoder holds it.
PictureWork picture_work(const ImageProbe& probe);

// The bytes of an RGBA picture of width x height decoded at eighths / 8 of each side (sides
// rounded up, as the decoder rounds them).
std::uint64_t rgba_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t eighths = 8);

// The peak: the largest of decoding, resampling and encoding (each with the pictures it holds),
// plus the file itself and what the libraries keep whatever the size.
std::uint64_t estimate_peak_bytes(const PictureWork& work);

}  // namespace kestrova
