// The two roads of load_image and probe_image that bypass the raster decoders: SVG documents
// rendered by librsvg, and HEIC/HEIF files converted by the system image tool.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/image/rgba_image.h"
#include "core/result.h"

namespace kestrova {

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Parses the document and gives its canvas size (rounded up); nothing is rendered.
Result<PictureSize> probe_svg(const std::filesystem::path& path);
Result<DecodedImage> load_svg(const std::filesystem::path& path);

Result<PictureSize> probe_heic(const std::filesystem::path& path);
Result<DecodedImage> load_heic(const std::filesystem::path& path);

}  // namespace kestrova
