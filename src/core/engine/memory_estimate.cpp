#include "core/engine/memory_estimate.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

namespace {

// The factors below are peaks measured with bench/memory (bash bench/run.sh memory-factors) on
// the bench corpus, each stage alone, as multiples of the RGBA picture it works on, and rounded
// up: a 6000x4000 photo (JPEG and converted to PNG, progressive JPEG, WebP, TIFF, BMP, GIF), a
// 3840x2160 PNG with alpha, a 4032x3024 HEIC and the SVG drawings.

// Decoding, the decoded picture included. A JPEG decoder holds only a few rows of its own, but a
// file stored in several scans (progressive) keeps every DCT coefficient of the whole stored
// picture until its last scan (1.76 measured, at full size, even when the output is reduced);
// the probe tells the two kinds apart from the file's headers. The other decoders deliver the
// stored picture and turn it upright into a second one (2.0 for a quarter turn; BMP always 2.0),
// and the HEIC road's image tool, another process, peaks at 2.5 while it converts.
constexpr double kJpegCoefficients = 0.76;  // of the full-size RGBA picture
double decode_factor(FormatName input) {
  switch (input) {
    case FormatName::Jpeg:
      return 1.02;
    case FormatName::Heif:
      return 2.5;
    case FormatName::Svg:
      return 2.7;
    default:
      return 2.02;
  }
}

// Encoding, the picture included, as the pipeline hands the picture over
// (encode_image_releasing). Measured: JPEG 2.50 at quality 78 and 4.01 at 95 (4:4:4 from 90,
// twice the chroma coefficients); lossy TIFF the same; WebP lossy 1.90 at 78 and 2.18 at 95 on
// the photo, 5.73 on the graphic with alpha (libwebp codes the alpha plane losslessly, with its
// own whole-picture buffers); WebP lossless 9.48; AVIF 7.21, lossless 8.01; palette PNG 1.57 on
// the photo, 3.02 on the graphic; lossless PNG 1.70; lossless TIFF 1.61.
double encode_factor(std::string_view encoder, bool lossless, bool alpha, std::uint8_t quality) {
  if (encoder == "webp") {
    if (lossless) return 9.5;
    return alpha ? 5.8 : 2.2;
  }
  if (encoder == "png") return lossless ? 1.7 : 3.1;
  if (encoder == "avif") return lossless ? 8.1 : 7.3;
  if (encoder == "tiff" && lossless) return 1.7;
  if (encoder == "jpeg" || encoder == "tiff") return quality >= 90 ? 4.1 : 2.6;
  return 1.0;
}

// Resampling holds its input and its output; its own buffers are bounded.
constexpr std::uint64_t kResampleWorkBytes = std::uint64_t{8} << 20;

// What the libraries take whatever the picture's size (the WebP encoder converts bands of up to
// four million pixels at a time, so a small picture costs it more than its factor tells). The
// JPEG encoder's own is small: over photos of 1.2 to 12 MP its peak was 2.5 times the picture
// plus 4 MB at quality 78, and 4.0 times plus 10 to 11 MB at 92.
constexpr std::uint64_t kFixedBytes = std::uint64_t{32} << 20;
constexpr std::uint64_t kJpegFixedBytes = std::uint64_t{12} << 20;

std::uint64_t times(std::uint64_t bytes, double factor) {
  return static_cast<std::uint64_t>(std::ceil(static_cast<double>(bytes) * factor));
}

}  // namespace

PictureWork picture_work(const ImageProbe& probe) {
  PictureWork work;
  work.input = probe.format;
  work.width = probe.width;
  work.height = probe.height;
  work.file_bytes = probe.file_len;
  work.whole_coefficients = probe.whole_coefficients;
  return work;
}

std::uint64_t rgba_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t eighths) {
  const std::uint64_t m = std::clamp(eighths, 1u, 8u);
  return ((width * m + 7) / 8) * ((height * m + 7) / 8) * 4;
}

std::uint64_t estimate_peak_bytes(const PictureWork& work) {
  const std::uint64_t decoded = rgba_bytes(work.width, work.height, work.eighths);
  std::uint64_t peak = times(decoded, decode_factor(work.input));
  if (work.whole_coefficients) {
    peak += times(rgba_bytes(work.width, work.height), kJpegCoefficients);
  }
  std::uint64_t final_picture = decoded;
  if (work.resized) {
    final_picture = rgba_bytes(work.resized->width, work.resized->height);
    peak = std::max(peak, decoded + final_picture + kResampleWorkBytes);
  }
  if (!work.encoder.empty()) {
    peak = std::max(peak, times(final_picture, encode_factor(work.encoder, work.lossless,
                                                             work.has_alpha, work.quality)));
  }
  if (work.copies > 0) peak = std::max(peak, final_picture * (1 + work.copies));
  return peak + work.file_bytes + (work.encoder == "jpeg" ? kJpegFixedBytes : kFixedBytes);
}

}  // namespace kestrova
