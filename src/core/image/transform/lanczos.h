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

// The part of a source picture that a resize spreads over the whole result, in source pixels
// (pixel i spans [i, i + 1)). A picture decoded at a reduced scale has a last row or column that
// stands for less than a whole reduced pixel of the original; this area leaves that part out.
struct SourceArea {
  double left = 0.0;
  double top = 0.0;
  double width = 0.0;
  double height = 0.0;
};

// As lanczos3_resize, but the result covers `area` of the source rather than all of it. Pixels
// beyond the area still feed the filter near its edges, as the pixels of a whole picture do.
Result<RgbaImage> lanczos3_resize_area(const RgbaImage& source, const SourceArea& area,
                                       std::uint32_t width, std::uint32_t height);

}  // namespace kestrova
