// Previews for the page: a small lossy WebP as a data URL.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/result.h"

namespace kestrova {

// "data:image/webp;base64,..." of the picture shrunk into a box of max_size, or the user message.
Result<std::string> build_preview(const std::string& path, std::uint32_t max_size);

// The preview's size: shrunk into the box (1 when max_size is below 2), never enlarged.
std::pair<std::uint32_t, std::uint32_t> preview_size(std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t max_size);

}  // namespace kestrova
