// The recipes behind encode_image, one per format and mode, and the small rules they follow.
// Internal to the encoders; exposed here so that tests can reach each rule directly.
#pragma once

#include <webp/encode.h>

#include <cstdint>

#include "core/image/rgba_image.h"
#include "core/result.h"

namespace kestrova {

// True when the pixel buffer holds width x height RGBA pixels; encoders refuse anything else
// rather than read past the end.
//
// A recipe given an `owner` (the picture itself, handed over for good) frees its pixels as soon
// as the library works from a form of its own (YUV planes, DCT coefficients), so that the
// picture and the encoder's work do not hold memory at the same time.
bool holds_whole_picture(const RgbaImage& image);

// Palette PNG: the colour limit for a quality of 1 to 100.
unsigned palette_colors(std::uint8_t quality);
Result<Bytes> encode_png_palette(const RgbaImage& image, std::uint8_t quality);
Result<Bytes> encode_png_lossless(const RgbaImage& image);

// WebP: the configuration of the first attempt, and the fresh one of the single retry.
Result<WebPConfig> webp_config(std::uint8_t quality, bool lossless);
Result<WebPConfig> webp_retry_config(std::uint8_t quality, bool lossless);

// The YUV (and alpha) planes of the whole picture in `out` (an initialised picture), made by the
// sharp conversion band by band, `rows` at a time, each band widened by a margin of rows that is
// converted and dropped: as WebPEncode would convert the whole picture for a lossy sharp
// encoding, without whole-picture work planes beside the source.
WebPEncodingError webp_sharp_yuv_in_bands(const RgbaImage& image, std::uint32_t rows,
                                          WebPPicture& out);

// The rows of one band for a picture of this width: about four million pixels.
std::uint32_t webp_band_rows(std::uint32_t width);

// AVIF: quality 1 to 100 to the AV1 quantizer (0 = lossless, 63 = coarsest).
int avif_quantizer(std::uint8_t quality);
Result<Bytes> encode_avif(const RgbaImage& image, std::uint8_t quality, bool lossless,
                          RgbaImage* owner = nullptr);

// TIFF: the JPEG stream in our own container, and the LZW + predictor recipe.
Result<Bytes> encode_tiff_jpeg(const RgbaImage& image, std::uint8_t quality,
                               RgbaImage* owner = nullptr);
Result<Bytes> encode_tiff_lossless(const RgbaImage& image);
std::uint32_t tiff_rows_per_strip(std::uint32_t width);

}  // namespace kestrova
