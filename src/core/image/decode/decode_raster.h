// The raster decoders behind load_image and probe_image: one reader per format, each able to stop
// after the headers (for probing) or to deliver the stored picture as 8-bit RGBA.
#pragma once

#include <cstdint>
#include <string>

#include "core/image/decode/decode_reader.h"
#include "core/image/rgba_image.h"
#include "core/result.h"

namespace kestrova {

struct RasterHeader {
  std::uint32_t width = 0;  // as stored, before orientation
  std::uint32_t height = 0;
  int orientation = 0;  // EXIF orientation 1..8, 0 when the file does not tell
  bool has_alpha = false;
  std::uint32_t bytes_per_pixel = 4;  // of the decoder's own pixel layout, for the memory limit
  bool whole_coefficients = false;    // see ImageProbe
};

enum class RasterStage { Header, Pixels };

struct RasterPicture {
  RasterHeader header;
  RgbaImage image;        // as stored; empty after the header stage
  bool oriented = false;  // the decoder has already applied the orientation to `image`
};

// Errors of these readers are the decoding library's texts, not yet mapped for the user
// (library_error_text); except the messages of check_dimensions, which pass the mapping unchanged.
// A library that runs out of memory says so in its own words, or in kOutOfMemoryText.
Result<RasterPicture> read_png(RasterReader& reader, RasterStage stage);
Result<RasterPicture> read_jpeg(RasterReader& reader, RasterStage stage);
Result<RasterPicture> read_gif(RasterReader& reader, RasterStage stage);
Result<RasterPicture> read_webp(RasterReader& reader, RasterStage stage);
Result<RasterPicture> read_tiff(RasterReader& reader, RasterStage stage);
Result<RasterPicture> read_bmp(RasterReader& reader, RasterStage stage);

// Before pixels are allocated: the size test of check_dimensions, then the memory limit.
Status<> admit_picture(const RasterHeader& header, std::uint64_t memory_limit);

// Texts shared by the readers.
inline constexpr const char* kTruncatedText = "unexpected end of file (truncated)";
inline constexpr const char* kMemoryLimitText = "Memory limit exceeded";
inline constexpr const char* kOutOfMemoryText = "decoder out of memory";

}  // namespace kestrova
