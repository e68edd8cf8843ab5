// Encoders: an 8-bit RGBA picture in, the bytes of one whole output file out, or the user's
// message. Every call owns its buffers and library objects, so any number of calls may run at
// once; a call keeps no state between calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/image/rgba_image.h"
#include "core/result.h"

namespace kestrova {

// Chooses the recipe by format name ("png", "jpeg", "webp", "avif", "tiff"; any other name, or
// none, gives JPEG). Quality 0 is used as 1 and anything above 100 as 100. The lossless flag is
// honoured by PNG, WebP, AVIF and TIFF; JPEG ignores it.
Result<Bytes> encode_image(const RgbaImage& image, std::string_view format, std::uint8_t quality,
                           bool lossless);

// encode_image for a picture that nothing reads afterwards: its pixels are freed (left empty) as
// soon as the encoder holds its own form of them (WebP, AVIF: the YUV planes; JPEG and lossy
// TIFF: the coefficients), so that the picture and the encoder's work are not held at once. The
// bytes are the same as encode_image's.
Result<Bytes> encode_image_releasing(RgbaImage& image, std::string_view format,
                                     std::uint8_t quality, bool lossless);

// Progressive JPEG through mozjpeg; the alpha channel is dropped, not blended. Quality 1 to 100.
// With `owner` (the picture itself), its pixels are freed once the encoder has read them.
Result<Bytes> encode_jpeg(const RgbaImage& image, std::uint8_t quality, RgbaImage* owner = nullptr);

// WebP through libwebp, lossy or lossless.
Result<Bytes> encode_webp(const RgbaImage& image, std::uint8_t quality, bool lossless);

// encode_webp for a picture handed over for good: a lossy one is freed once it is YUV; a lossless
// one is turned into libwebp's ARGB in place instead of copied, and freed at the end.
Result<Bytes> encode_webp_releasing(RgbaImage& image, std::uint8_t quality, bool lossless);

// Appends one 12-byte TIFF directory entry, little-endian: tag, type, count, value.
void write_ifd_entry(Bytes& out, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                     std::uint32_t value);

// The user message for an error text of the PNG writer.
std::string png_error_text(std::string&& error);

// The user message for an error code (liq_error) of the palette quantiser.
std::string quant_error_text(int code);

}  // namespace kestrova
