#include "core/engine/preview.h"

#include <optional>

#include "core/base64.h"
#include "core/engine/memory_budget.h"
#include "core/engine/memory_estimate.h"
#include "core/image/decode/decode.h"
#include "core/image/decode/decode_scaled.h"
#include "core/image/encode/encode.h"
#include "core/image/transform/lanczos.h"
#include "core/image/transform/resize.h"
#include "core/messages.h"
#include "core/out_of_memory.h"

namespace kestrova {

namespace {

// The picture at exactly (width, height) through Lanczos3, or unchanged when it has that size.
Result<RgbaImage> fit_picture(RgbaImage picture, std::uint32_t width, std::uint32_t height) {
  if (width == picture.width && height == picture.height) return picture;
  return resize_image(std::move(picture), ResizePlan{width, height, true});
}

// The preview's pixels. A JPEG much larger than the box is decoded reduced by the decoder itself
// (a 24 MP photo in a thumbnail box costs a fraction of a full decode); its size still follows
// from the full upright size, and the resize spreads the same whole picture over it, so the
// preview is the same on either road. Everything else,
// and every failure of the reduced road, goes through load_image and its messages.
Result<RgbaImage> preview_pixels(const std::string& path, std::uint32_t max_size) {
  const auto box = [max_size](std::uint32_t width, std::uint32_t height) {
    const auto [w, h] = preview_size(width, height, max_size);
    return PixelSize{w, h};
  };
  if (auto shrunk = load_jpeg_shrunk(path, box, true)) {
    if (shrunk->resized) return std::move(shrunk->image);
    const PixelSize size = box(shrunk->full_width, shrunk->full_height);
    return lanczos3_resize_area(shrunk->image, shrunk->area, size.width, size.height);
  }
  auto decoded = load_image(path);
  if (!decoded) return fail(decoded.error());
  const PixelSize size = box(decoded->image.width, decoded->image.height);
  return fit_picture(std::move(decoded->image), size.width, size.height);
}

// The preview's peak memory, from the file's probe: decoding (reduced for a large JPEG), the
// shrink into the box and the small WebP.
std::uint64_t preview_peak(const std::string& path, std::uint32_t max_size) {
  const auto probe = probe_image_size(path);
  if (!probe) return estimate_peak_bytes(PictureWork{});
  PictureWork work = picture_work(*probe);
  const auto [width, height] = preview_size(probe->width, probe->height, max_size);
  work.resized = PixelSize{width, height};
  if (probe->format == FormatName::Jpeg) {
    work.eighths = jpeg_scale_eighths(probe->width, probe->height, width, height);
  }
  work.encoder = "webp";
  work.quality = 82;
  work.has_alpha = probe->has_alpha;
  return estimate_peak_bytes(work);
}

Result<std::string> build_preview_under(const std::string& path, std::uint32_t max_size) {
  auto picture = preview_pixels(path, max_size);
  if (!picture) return fail(picture.error());
  auto webp = encode_webp_releasing(*picture, 82, false);
  if (!webp) return fail(webp.error());
  return "data:image/webp;base64," + base64_encode(*webp);
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> preview_size(std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t max_size) {
  const std::uint32_t m = max_size < 2 ? 1 : max_size;
  if (width <= m && height <= m) return {width, height};  // never enlarged
  const PixelSize size = resized_size(width, height, ResizePlan{m, m, false});
  return {size.width, size.height};
}

Result<std::string> build_preview(const std::string& path, std::uint32_t max_size,
                                  MemoryBudget& budget) {
  // Someone waits to see it: it goes ahead of the batch files that wait for memory, and like them
  // it does not start past the memory really left.
  const auto reservation = budget.reserve_interactive(preview_peak(path, max_size));
  if (!reservation) return fail(std::string(msg::kTooLarge));
  return unless_out_of_memory(
      [&] { return build_preview_under(path, max_size); },
      [] { return Result<std::string>(fail(std::string(msg::kTooLarge))); });
}

Result<std::string> build_preview(const std::string& path, std::uint32_t max_size) {
  return build_preview(path, max_size, shared_memory_budget());
}

}  // namespace kestrova
