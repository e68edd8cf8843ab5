// WebP through libwebp: one attempt with our settings, and one retry with a fresh default
// configuration when that attempt cannot be set up or fails. Lossy pictures are turned into YUV
// before the encoder sees them, in bands, so that the conversion never holds whole-picture work
// planes; a picture handed over for good is released as soon as it is YUV.
#include <webp/encode.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/image/encode/encode.h"
#include "core/image/encode/encode_recipes.h"
#include "core/messages.h"
#include "core/out_of_memory.h"

namespace kestrova {
namespace {

const char* webp_error_name(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "WebP encoder out of memory";
    case VP8_ENC_ERROR_NULL_PARAMETER:
      return "WebP encoder missing parameter";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION:
      return "WebP encoder configuration rejected";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "WebP encoder bad picture dimensions";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
      return "WebP encoder partition overflow";
    case VP8_ENC_ERROR_BAD_WRITE:
      return "WebP encoder write failed";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "WebP encoder file too big";
    case VP8_ENC_ERROR_USER_ABORT:
      return "WebP encoder aborted";
    default:
      return "WebP encoder failed";
  }
}

// Lossy pictures are turned into YUV by the sharp conversion in bands of about this many pixels.
// The conversion keeps several whole-picture work planes (about 7 bytes per pixel in this libwebp)
// besides the source and its YUV planes; done for the whole picture at once, that peaks at over
// three times the RGBA picture. In bands, its work planes stay small.
constexpr std::uint64_t kBandPixels = std::uint64_t{1} << 22;

// Rows converted above and below each band and then dropped. The conversion filters across rows
// and refines its result in a few passes, each reaching one chroma row further; with this margin
// the bands join into the same planes as one conversion of the whole picture (the bench corpus'
// photos encode to byte-identical files either way).
constexpr std::uint32_t kBandMargin = 16;

// libwebp's ARGB: one native 32-bit word per pixel, alpha in the high byte. `argb` may be the
// RGBA buffer itself: each pixel is read before its word is stored over it.
void pack_argb(const std::uint8_t* rgba, std::size_t count, void* argb) {
  auto* out = static_cast<std::uint8_t*>(argb);
  for (std::size_t i = 0; i < count; ++i, rgba += 4, out += 4) {
    const std::uint32_t word = (std::uint32_t{rgba[3]} << 24) | (std::uint32_t{rgba[0]} << 16) |
                               (std::uint32_t{rgba[1]} << 8) | rgba[2];
    std::memcpy(out, &word, 4);
  }
}

bool has_transparency(const RgbaImage& image) {
  const std::size_t bytes = std::size_t{image.width} * image.height * 4;
  for (std::size_t i = 3; i < bytes; i += 4) {
    if (image.pixels[i] != 255) return true;
  }
  return false;
}

void copy_plane_rows(const std::uint8_t* from, int from_stride, std::uint8_t* to, int to_stride,
                     std::size_t rows, std::size_t width) {
  for (std::size_t r = 0; r < rows; ++r) {
    std::memcpy(to + r * static_cast<std::size_t>(to_stride),
                from + r * static_cast<std::size_t>(from_stride), width);
  }
}

// Frees the picture's own buffers (a view's borrowed pixels are left alone) on every road out.
struct PictureGuard {
  WebPPicture& picture;
  ~PictureGuard() { WebPPictureFree(&picture); }
};

}  // namespace

std::uint32_t webp_band_rows(std::uint32_t width) {
  const std::uint64_t rows = std::max<std::uint64_t>(kBandPixels / std::max(width, 1u), 32);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, 1u << 30)) & ~1u;
}

WebPEncodingError webp_sharp_yuv_in_bands(const RgbaImage& image, std::uint32_t rows,
                                          WebPPicture& out) {
  const std::uint32_t width = image.width;
  const std::uint32_t height = image.height;
  rows = std::max(rows & ~1u, 2u);
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.use_argb = 0;
  out.colorspace = has_transparency(image) ? WEBP_YUV420A : WEBP_YUV420;
  if (!WebPPictureAlloc(&out)) return VP8_ENC_ERROR_OUT_OF_MEMORY;
  const std::size_t uv_width = (std::size_t{width} + 1) / 2;
  std::vector<std::uint32_t> argb;
  for (std::uint32_t y0 = 0; y0 < height; y0 += rows) {
    const std::uint32_t y1 = std::min(height, y0 + rows);
    const std::uint32_t top = y0 > kBandMargin ? y0 - kBandMargin : 0;  // even, as y0 is
    const std::uint32_t bottom = std::min(height, y1 + kBandMargin);
    argb.resize(std::size_t{width} * (bottom - top));
    pack_argb(image.pixels.data() + std::size_t{top} * width * 4, argb.size(), argb.data());

    WebPPicture band;
    if (!WebPPictureInitInternal(&band, WEBP_ENCODER_ABI_VERSION)) {
      return VP8_ENC_ERROR_INVALID_CONFIGURATION;
    }
    PictureGuard band_guard{band};
    band.use_argb = 1;
    band.width = static_cast<int>(width);
    band.height = static_cast<int>(bottom - top);
    band.argb = argb.data();
    band.argb_stride = static_cast<int>(width);
    if (!WebPPictureSharpARGBToYUVA(&band)) {
      return band.error_code == VP8_ENC_OK ? VP8_ENC_ERROR_OUT_OF_MEMORY : band.error_code;
    }
    copy_plane_rows(band.y + std::size_t{y0 - top} * band.y_stride, band.y_stride,
                    out.y + std::size_t{y0} * out.y_stride, out.y_stride, y1 - y0, width);
    const std::size_t uv_first = y0 / 2, uv_end = (std::size_t{y1} + 1) / 2;
    const std::size_t band_uv_first = uv_first - top / 2;
    copy_plane_rows(band.u + band_uv_first * band.uv_stride, band.uv_stride,
                    out.u + uv_first * out.uv_stride, out.uv_stride, uv_end - uv_first, uv_width);
    copy_plane_rows(band.v + band_uv_first * band.uv_stride, band.uv_stride,
                    out.v + uv_first * out.uv_stride, out.uv_stride, uv_end - uv_first, uv_width);
    if (out.a != nullptr) {
      for (std::uint32_t y = y0; y < y1; ++y) {
        std::uint8_t* row = out.a + std::size_t{y} * out.a_stride;
        if (band.a != nullptr) {
          std::memcpy(row, band.a + std::size_t{y - top} * band.a_stride, width);
        } else {
          std::memset(row, 0xff, width);  // an opaque band of a picture with alpha elsewhere
        }
      }
    }
  }
  return VP8_ENC_OK;
}

namespace {

// The picture in the form the encoder reads: YUV planes for a lossy sharp encoding, else ARGB
// (borrowed from `owner`'s own buffer when the picture is being released anyway, copied
// otherwise). For any other lossy configuration the encoder converts the ARGB itself.
WebPEncodingError prepare_picture(const RgbaImage& image, RgbaImage* owner,
                                  const WebPConfig& config, WebPPicture& picture) {
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  if (!config.lossless && config.use_sharp_yuv) {
    return webp_sharp_yuv_in_bands(image, webp_band_rows(image.width), picture);
  }
  picture.use_argb = 1;
  if (owner != nullptr) {
    // Repacked in place; vector storage is aligned for 32-bit words.
    pack_argb(owner->pixels.data(), std::size_t{image.width} * image.height, owner->pixels.data());
    picture.argb = reinterpret_cast<std::uint32_t*>(owner->pixels.data());
    picture.argb_stride = static_cast<int>(image.width);
    return VP8_ENC_OK;
  }
  if (!WebPPictureImportRGBA(&picture, image.pixels.data(), static_cast<int>(image.width) * 4)) {
    return picture.error_code == VP8_ENC_OK ? VP8_ENC_ERROR_OUT_OF_MEMORY : picture.error_code;
  }
  return VP8_ENC_OK;
}

// One encoding of a prepared picture; VP8_ENC_OK and the file in `out`, or the error.
WebPEncodingError encode_prepared(WebPPicture& picture, const WebPConfig& config, Bytes& out) {
  if (!WebPValidateConfig(&config)) return VP8_ENC_ERROR_INVALID_CONFIGURATION;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  picture.error_code = VP8_ENC_OK;
  const int encoded = WebPEncode(&config, &picture);
  const WebPEncodingError error = encoded ? VP8_ENC_OK : picture.error_code;
  if (error == VP8_ENC_OK) out.assign(writer.mem, writer.mem + writer.size);
  WebPFree(writer.mem);
  return error;
}

// Releases the caller's pixels once nothing reads them any more: a lossy picture as soon as it is
// YUV (the encoder's own work then has the memory), a lossless one after the last attempt.
void release_pixels(RgbaImage* owner) {
  if (owner != nullptr) std::vector<std::uint8_t>().swap(owner->pixels);
}

Result<Bytes> encode_webp_from(const RgbaImage& image, RgbaImage* owner, std::uint8_t quality,
                               bool lossless) {
  if (!holds_whole_picture(image)) return fail(std::string(msg::kFailed));
  // libwebp refuses such pictures in both attempts; answer at once, before any row stride
  // could overflow.
  if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) {
    return fail(friendly_error(msg::kTooLarge));
  }
  WebPPicture picture;
  if (!WebPPictureInitInternal(&picture, WEBP_ENCODER_ABI_VERSION)) {
    return fail(friendly_error(webp_error_name(VP8_ENC_ERROR_INVALID_CONFIGURATION)));
  }
  PictureGuard guard{picture};
  Bytes out;
  bool prepared = false;
  WebPEncodingError error = VP8_ENC_ERROR_INVALID_CONFIGURATION;
  if (auto config = webp_config(quality, lossless)) {
    error = prepare_picture(image, owner, *config, picture);
    prepared = error == VP8_ENC_OK;
    if (prepared && !picture.use_argb) release_pixels(owner);
    if (prepared) error = encode_prepared(picture, *config, out);
  }
  // The retry encodes the picture as the first attempt left it prepared (the YUV planes of a lossy
  // picture are not converted again), or prepares it afresh when the first attempt could not.
  if (error != VP8_ENC_OK) {
    if (auto config = webp_retry_config(quality, lossless)) {
      if (!prepared) {
        WebPPictureFree(&picture);
        if (WebPPictureInitInternal(&picture, WEBP_ENCODER_ABI_VERSION)) {
          error = prepare_picture(image, owner, *config, picture);
          prepared = error == VP8_ENC_OK;
        }
      }
      if (prepared) error = encode_prepared(picture, *config, out);
    }
  }
  release_pixels(owner);
  if (error == VP8_ENC_OK) return out;
  return fail(library_error_text(webp_error_name(error)));
}

}  // namespace

Result<WebPConfig> webp_config(std::uint8_t quality, bool lossless) {
  WebPConfig config;
  if (!WebPConfigInitInternal(&config, WEBP_PRESET_DEFAULT, 75.0f, WEBP_ENCODER_ABI_VERSION)) {
    return fail(std::string(webp_error_name(VP8_ENC_ERROR_INVALID_CONFIGURATION)));
  }
  config.lossless = lossless ? 1 : 0;
  config.quality = lossless ? 100.0f : static_cast<float>(quality);
  config.method = 5;
  config.use_sharp_yuv = lossless ? 0 : 1;
  return config;
}

Result<WebPConfig> webp_retry_config(std::uint8_t quality, bool lossless) {
  WebPConfig config;
  if (!WebPConfigInitInternal(&config, WEBP_PRESET_DEFAULT, 75.0f, WEBP_ENCODER_ABI_VERSION)) {
    return fail(std::string(webp_error_name(VP8_ENC_ERROR_INVALID_CONFIGURATION)));
  }
  if (lossless) {
    config.lossless = 1;
    config.quality = 75.0f;
  } else {
    config.lossless = 0;
    config.quality = static_cast<float>(quality);
    config.alpha_compression = 1;
  }
  return config;
}

Result<Bytes> encode_webp(const RgbaImage& image, std::uint8_t quality, bool lossless) {
  return encode_webp_from(image, nullptr, quality, lossless);
}

Result<Bytes> encode_webp_releasing(RgbaImage& image, std::uint8_t quality, bool lossless) {
  return encode_webp_from(image, &image, quality, lossless);
}

}  // namespace kestrova
