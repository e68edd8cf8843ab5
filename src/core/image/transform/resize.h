// Resize planning and execution: turns the resize options and a picture's size into the size to
// resample to, and carries that out with the Lanczos3 resampler.
#pragma once

#include <cstdint>
#include <optional>

#include "core/image/rgba_image.h"
#include "core/options.h"
#include "core/result.h"

namespace kestrova {

// The target of a resize: exactly width x height when `exact`, otherwise a box that the picture
// is fitted into with its aspect ratio kept. Both sides are at least 1.
struct ResizePlan {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  bool exact = false;

  friend bool operator==(const ResizePlan&, const ResizePlan&) = default;
};

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The plan for a source of width x height (after orientation), or none when the picture keeps
// its size: resizing disabled, an empty source, an unknown mode, or a plan that noUpscale
// refuses because it would shrink neither side.
std::optional<ResizePlan> resize_target(std::uint32_t width, std::uint32_t height,
                                        const ResizeOptions& options);

// The size that resize_image gives a picture of width x height under the plan. A box is filled
// exactly on one side, so the side that a "longest", "width" or "height" plan names comes out at
// the asked value.
PixelSize resized_size(std::uint32_t width, std::uint32_t height, const ResizePlan& plan);

// Brings the picture to resized_size. When that equals its size the same picture comes back
// without a copy; otherwise it is resampled with Lanczos3 and the source buffer is released.
// Fails only when the resized picture cannot be held in memory.
Result<RgbaImage> resize_image(RgbaImage image, const ResizePlan& plan);

}  // namespace kestrova
