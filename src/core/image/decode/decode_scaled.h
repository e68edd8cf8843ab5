// JPEG decoding at a reduced size, for pictures resized or shown smaller than they are stored (the
// batch resizes and the previews of the file list). libjpeg's DCT scaling gives the picture at
// M/8 of its size, for any M from 1 to 7, for a fraction of the cost of a full decode, since most
// of the inverse transform, the colour conversion and the memory traffic are skipped.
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

// The smallest decoding scale, in eighths of the stored size (1 to 8; 8 is the whole picture), at
// which the picture still covers 1.15 times the wanted size on both sides (stored side x M / 8,
// the picture itself and not the pixel count the decoder rounds it up to), so that Lanczos3 still
// shrinks by a little and the result keeps the full road's look. The DCT scaling filters otherwise
// than Lanczos3: closer to the box than that, on the bench's photos, the outputs' luma SSIM
// against the source fell by up to 0.004 below the full decode's. 4/8 is never taken: libjpeg-
// turbo decodes it with its older 4 x 4 transform, which lost as much at 1.56 times the box as
// 3/8 at 1.17 and 5/8 nearly nothing at 1.3.
std::uint32_t jpeg_scale_eighths(std::uint32_t stored_width, std::uint32_t stored_height,
                                 std::uint32_t wanted_width, std::uint32_t wanted_height);

struct ShrunkPicture {
  RgbaImage image;               // upright, reduced
  std::uint32_t full_width = 0;  // upright size of the whole picture, as load_image gives it
  std::uint32_t full_height = 0;
  std::uint32_t eighths = 8;  // the decoding scale, in eighths of the full size
  // The whole picture within `image`: full_width x eighths / 8 by full_height x eighths / 8
  // pixels. The decoder rounds a reduced side up, so where the scale does not divide a side, the
  // last pixel of it (the first, when the orientation mirrors that side) stands for a part of a
  // reduced pixel; a resize to the full road's size must spread this area, not the pixel count,
  // over its result, or the picture drifts by up to that part towards the far edge.
  SourceArea area;
  // `image` is already the resize of `area` to the wanted size (see load_jpeg_shrunk's `resize`).
  bool resized = false;
};

// A file whose content is JPEG, decoded at jpeg_scale_eighths for the size `wanted` gives for
// its upright full size, and turned upright by its EXIF orientation exactly as load_image does.
// Nothing when no reduction applies, for CMYK files, for files load_image would refuse (size or
// memory limit) and on any failure: the caller then takes load_image, which gives the full picture
// or the user's message, so no message ever depends on this road.
// With `resize`, an upright picture whose filter fits its working memory is resized to the wanted
// size while it is decoded (lanczos3_resize_area's pixels, without ever holding the reduced
// picture whole): `resized` then says so. Any other comes back reduced, for the caller to resize.
std::optional<ShrunkPicture> load_jpeg_shrunk(const std::filesystem::path& path,
                                              const WantedSize& wanted, bool resize = false);

}  // namespace kestrova
