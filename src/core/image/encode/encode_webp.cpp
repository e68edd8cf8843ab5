// WebP through libwebp: one attempt with our settings, and one retry with a fresh default
// configuration when that attempt cannot be set up or fails.
#include <webp/encode.h>

#include <string>

#include "core/image/encode/encode.h"
#include "core/image/encode/encode_recipes.h"
#include "core/messages.h"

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

// One encoding with the given configuration; VP8_ENC_OK and the file in `out`, or the error.
WebPEncodingError encode_once(const RgbaImage& image, const WebPConfig& config, Bytes& out) {
  WebPPicture picture;
  if (!WebPPictureInitInternal(&picture, WEBP_ENCODER_ABI_VERSION)) {
    return VP8_ENC_ERROR_INVALID_CONFIGURATION;
  }
  picture.use_argb = 1;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  if (!WebPPictureImportRGBA(&picture, image.pixels.data(), static_cast<int>(image.width) * 4)) {
    const WebPEncodingError error = picture.error_code;
    WebPPictureFree(&picture);
    return error == VP8_ENC_OK ? VP8_ENC_ERROR_OUT_OF_MEMORY : error;
  }
  if (!WebPValidateConfig(&config)) {
    WebPPictureFree(&picture);
    return VP8_ENC_ERROR_INVALID_CONFIGURATION;
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const int encoded = WebPEncode(&config, &picture);
  const WebPEncodingError error = encoded ? VP8_ENC_OK : picture.error_code;
  WebPPictureFree(&picture);
  if (error == VP8_ENC_OK) out.assign(writer.mem, writer.mem + writer.size);
  WebPFree(writer.mem);
  return error;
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
  if (!holds_whole_picture(image)) return fail(std::string(msg::kFailed));
  // libwebp refuses such pictures in both attempts; answer at once, before any row stride
  // could overflow.
  if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) {
    return fail(friendly_error(msg::kTooLarge));
  }
  Bytes out;
  WebPEncodingError error = VP8_ENC_ERROR_INVALID_CONFIGURATION;
  if (auto config = webp_config(quality, lossless)) error = encode_once(image, *config, out);
  if (error == VP8_ENC_OK) return out;
  if (auto config = webp_retry_config(quality, lossless)) error = encode_once(image, *config, out);
  if (error == VP8_ENC_OK) return out;
  return fail(friendly_error(webp_error_name(error)));
}

}  // namespace kestrova
