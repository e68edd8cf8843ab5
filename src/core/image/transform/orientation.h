// EXIF orientation: reading the tag from an EXIF block and turning a picture upright.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/image/rgba_image.h"

namespace kestrova {

// The orientation (1..8) in a TIFF-structured EXIF block ("MM"/"II" header first), or 0 when the
// block is damaged, has no orientation or holds a value outside 1..8. A leading "Exif\0\0" is
// skipped.
int exif_orientation(const std::uint8_t* data, std::size_t size);

// Applies one of the eight EXIF orientations (rotations and mirrorings); 0 and 1 leave it as is.
void apply_orientation(RgbaImage& image, int orientation);

// Writes `count` stored rows (RGBA, `width` pixels each, the first being stored row `first_row` of
// `height`) to their places in `out`, the picture turned by a quarter-turn orientation (5..8);
// `out` is height pixels wide and width pixels high. Lets a decoder turn the picture band by band
// instead of keeping a second full copy.
void place_stored_rows(const std::uint8_t* rows, std::uint32_t first_row, std::uint32_t count,
                       std::uint32_t width, std::uint32_t height, int orientation,
                       std::uint8_t* out);

// True for 5..8, the orientations that turn the picture by a quarter.
inline bool orientation_swaps_sides(int orientation) {
  return orientation >= 5 && orientation <= 8;
}

}  // namespace kestrova
