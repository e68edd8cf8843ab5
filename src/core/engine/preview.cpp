#include "core/engine/preview.h"

#include <algorithm>

#include "core/base64.h"
#include "core/image/decode.h"
#include "core/image/encode.h"
#include "core/image/resize.h"
#include "core/options.h"

namespace kestrova {

std::pair<std::uint32_t, std::uint32_t> preview_size(std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t max_size) {
  const std::uint32_t m = max_size < 2 ? 1 : max_size;
  if (width <= m && height <= m) return {width, height};
  const double ratio = std::min(static_cast<double>(m) / width, static_cast<double>(m) / height);
  const auto side = [&](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::max(1.0, round_half_away(v * ratio)));
  };
  return {side(width), side(height)};
}

Result<std::string> build_preview(const std::string& path, std::uint32_t max_size) {
  auto decoded = load_image(path);
  if (!decoded) return fail(decoded.error());
  RgbaImage picture = std::move(decoded->image);
  const auto [w, h] = preview_size(picture.width, picture.height, max_size);
  if (w != picture.width || h != picture.height) {
    auto resized = resize_image(std::move(picture), ResizePlan{w, h, true});
    if (!resized) return fail(resized.error());
    picture = std::move(resized).value();
  }
  auto webp = encode_webp(picture, 82, false);
  if (!webp) return fail(webp.error());
  return "data:image/webp;base64," + base64_encode(*webp);
}

}  // namespace kestrova
