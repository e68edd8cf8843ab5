#include "core/image/transform/resize.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/image/transform/lanczos.h"

namespace kestrova {

namespace {

// nearest(x), at least 1, kept within the unsigned 32-bit range (a narrow source scaled to a
// large width can ask for more rows than a pixel count can hold).
std::uint32_t pixel_count(double value) {
  const double rounded = round_half_away(value);
  if (!(rounded >= 1.0)) return 1;  // also catches NaN
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  if (rounded >= kMax) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

std::optional<ResizePlan> plan_for_mode(double w0, double h0, const ResizeOptions& o) {
  const double width = o.width;
  const double height = o.height;
  if (o.mode == "width") {
    if (o.lock_aspect) return ResizePlan{o.width, pixel_count(width / w0 * h0), false};
    return ResizePlan{o.width, static_cast<std::uint32_t>(h0), true};
  }
  if (o.mode == "height") {
    if (o.lock_aspect) return ResizePlan{pixel_count(height / h0 * w0), o.height, false};
    return ResizePlan{static_cast<std::uint32_t>(w0), o.height, true};
  }
  if (o.mode == "exact") return ResizePlan{o.width, o.height, !o.lock_aspect};
  if (o.mode == "percent") {
    return ResizePlan{pixel_count(o.percent * w0 / 100.0), pixel_count(o.percent * h0 / 100.0),
                      false};
  }
  if (o.mode == "longest") {
    const double s = static_cast<double>(o.longest) / std::max(w0, h0);
    return ResizePlan{pixel_count(s * w0), pixel_count(s * h0), false};
  }
  return std::nullopt;
}

}  // namespace

std::optional<ResizePlan> resize_target(std::uint32_t width, std::uint32_t height,
                                        const ResizeOptions& options) {
  if (!options.enabled || width == 0 || height == 0) return std::nullopt;
  std::optional<ResizePlan> plan = plan_for_mode(width, height, options);
  if (plan && options.no_upscale && !(plan->width < width || plan->height < height)) {
    return std::nullopt;
  }
  return plan;
}

PixelSize resized_size(std::uint32_t width, std::uint32_t height, const ResizePlan& plan) {
  if (plan.exact || width == 0 || height == 0) {
    return {std::max(plan.width, 1u), std::max(plan.height, 1u)};
  }
  // The picture fills the box on one side exactly and keeps its aspect ratio on the other. A
  // scale shared by both sides would round twice and could miss the side that the user named:
  // "longest 1920" on 2056 x 3088 plans the box 1278 x 1920, whose common scale gives 1919 rows.
  // Of the two fits, the one that stays inside the box is taken; when both do, one of them is the
  // box itself, and that one is taken.
  const double w0 = width;
  const double h0 = height;
  const std::uint32_t box_w = std::max(plan.width, 1u);
  const std::uint32_t box_h = std::max(plan.height, 1u);
  const PixelSize by_width{box_w, pixel_count(box_w / w0 * h0)};
  const PixelSize by_height{pixel_count(box_h / h0 * w0), box_h};
  const bool width_fits = by_width.height <= box_h;
  const bool height_fits = by_height.width <= box_w;
  if (width_fits && (by_width.height == box_h || !height_fits)) return by_width;
  return by_height;
}

Result<RgbaImage> resize_image(RgbaImage image, const ResizePlan& plan) {
  const PixelSize size = resized_size(image.width, image.height, plan);
  if (size.width == image.width && size.height == image.height) return image;
  return lanczos3_resize(image, size.width, size.height);
}

}  // namespace kestrova
