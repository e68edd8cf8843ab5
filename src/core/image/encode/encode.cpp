/*
 * Sends an RGBA picture to one format recipe by name, after clamping quality to 1 to 100. The
 * releasing variant routes the same way, but it hands the picture over as owner wherever a recipe
 * can free the pixels early. It then empties the pixels whatever the outcome.
 */
#include "core/image/encode/encode.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "core/image/encode/encode_recipes.h"

namespace kestrova {

bool holds_whole_picture(const RgbaImage& image) {
  // The product is taken in 64 bits so width times height cannot wrap. The check below also keeps
  // the later times-4 within size_t, which matters where size_t is 32 bits.
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  if (pixels > std::numeric_limits<std::size_t>::max() / 4) return false;
  return image.pixels.size() >= static_cast<std::size_t>(pixels) * 4;
}

Result<Bytes> encode_image(const RgbaImage& image, std::string_view format, std::uint8_t quality,
                           bool lossless) {
  quality = std::clamp<std::uint8_t>(quality, 1, 100);
  if (format == "png") {
    return lossless ? encode_png_lossless(image) : encode_png_palette(image, quality);
  }
  if (format == "webp") return encode_webp(image, quality, lossless);
  if (format == "avif") return encode_avif(image, quality, lossless);
  if (format == "tiff") {
    return lossless ? encode_tiff_lossless(image) : encode_tiff_jpeg(image, quality);
  }
  // Any name not matched above, the empty name included, falls through to JPEG.
  return encode_jpeg(image, quality);
}

Result<Bytes> encode_image_releasing(RgbaImage& image, std::string_view format,
                                     std::uint8_t quality, bool lossless) {
  quality = std::clamp<std::uint8_t>(quality, 1, 100);
  auto bytes = [&]() -> Result<Bytes> {
    if (format == "webp") return encode_webp_releasing(image, quality, lossless);
    if (format == "avif") return encode_avif(image, quality, lossless, &image);
    if (format == "tiff" && !lossless) return encode_tiff_jpeg(image, quality, &image);
    // Both PNG recipes and lossless TIFF read the picture up to their last row.
    if (format == "png" || format == "tiff") return encode_image(image, format, quality, lossless);
    return encode_jpeg(image, quality, &image);
  }();
  // This runs after every branch, on success and on failure, so the pixels are empty on return
  // even for the PNG and lossless TIFF recipes. Those recipes never free them. Swapping with a
  // fresh vector gives back the capacity, which clear would keep.
  std::vector<std::uint8_t>().swap(image.pixels);
  return bytes;
}

}  // namespace kestrova
