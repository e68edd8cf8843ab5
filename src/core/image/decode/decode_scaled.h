// JPEG decoding at a reduced size, for pictures shown far smaller than they are stored (the
// previews of the file list). libjpeg's DCT scaling gives the picture at 1/2, 1/4 or 1/8 of its
// size for a fraction of the cost of a full decode, since most of the inverse transform, the
// colour conversion and the memory traffic are skipped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/image/rgba_image.h"
#include "core/image/transform/lanczos.h"
#include "core/image/transform/resize.h"

namespace kestrova {

// The size a picture will be shown at, given its upright full size.
using WantedSize = std::function<PixelSize(std::uint32_t width, std::uint32_t height)>;

// The strongest reduction (8, 4, 2, else 1) after which both stored sides are still at least twice
// the wanted ones, so that the resampler that follows still has real pixels to filter. Stored
// sides are rounded up as libjpeg does.
std::uint32_t jpeg_reduction(std::uint32_t stored_width, std::uint32_t stored_height,
                             std::uint32_t wanted_width, std::uint32_t wanted_height);

struct ShrunkPicture {
  RgbaImage image;               // upright, reduced
  std::uint32_t full_width = 0;  // upright size of the whole picture, as load_image gives it
  std::uint32_t full_height = 0;
  std::uint32_t reduction = 1;
  // The whole picture within `image`: full_width / reduction by full_height / reduction pixels.
  // The decoder rounds a reduced side up, so where the reduction does not divide a side, the last
  // pixel of it (the first, when the orientation mirrors that side) stands for a part of a
  // reduced pixel; a resize to the full road's size must spread this area, not the pixel count,
  // over its result, or the picture drifts by up to that part towards the far edge.
  SourceArea area;
};

// A file whose content is JPEG, decoded reduced by jpeg_reduction for the size `wanted` gives for
// its upright full size, and turned upright by its EXIF orientation exactly as load_image does.
// Nothing when no reduction applies, for CMYK files, for files load_image would refuse (size or
// memory limit) and on any failure: the caller then takes load_image, which gives the full picture
// or the user's message, so no message ever depends on this road.
std::optional<ShrunkPicture> load_jpeg_shrunk(const std::filesystem::path& path,
                                              const WantedSize& wanted);

}  // namespace kestrova
