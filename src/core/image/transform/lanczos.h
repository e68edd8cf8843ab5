// Lanczos3 resampling of RGBA pictures: separable, with weights precomputed per output row and
// column, filtering premultiplied colour so that transparent neighbours do not darken an edge.
#pragma once

#include <cstdint>
#include <memory>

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

// The same resize for a source that arrives a row at a time, top to bottom, as a decoder hands
// its rows out: it holds only the filtered rows that one output row spans, never the source, and
// gives exactly the pixels lanczos3_resize_area gives for the whole source.
struct RowResize;
struct RowResizeEnd {
  void operator()(RowResize* resize) const;
};

// Sizes `out` to width x height and starts its resize from a source_width x source_height
// picture. Nothing when a side is 0, or when an output row spans more source rows than fit
// across the whole width in the filter's working memory (a far larger reduction of the height
// than of the width): that resize needs the whole source. Throws std::bad_alloc when memory runs
// out. `out` must outlive the resize.
std::unique_ptr<RowResize, RowResizeEnd> start_row_resize(std::uint32_t source_width,
                                                          std::uint32_t source_height,
                                                          const SourceArea& area,
                                                          std::uint32_t width, std::uint32_t height,
                                                          RgbaImage& out);

// The next source row: source_width RGBA pixels. Once every row has come, `out` is complete.
// Allocates nothing.
void push_source_row(RowResize& resize, const std::uint8_t* row);

}  // namespace kestrova
