// Lanczos3 resampling of RGBA pictures: separable, with weights precomputed per output row and
// column, filtering premultiplied colour so that transparent neighbours do not darken an edge.
#pragma once

#include <cstdint>

#include "core/image/rgba_image.h"
#include "core/result.h"

namespace kestrova {

// Resamples `source` (whose buffer holds at least width x height x 4 bytes, as every RgbaImage of
// the core does) to exactly width x height (each at least 1). The filter's support widens
// with the reduction ratio, so large reductions average every source pixel they cover.
// Fails only when the memory for the result or the working buffers cannot be had.
Result<RgbaImage> lanczos3_resize(const RgbaImage& source, std::uint32_t width,
                                  std::uint32_t height);

}  // namespace kestrova
