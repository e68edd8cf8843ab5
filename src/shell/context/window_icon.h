// The default window icon: the page's logo scaled down when the program is built.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kestrova {

inline constexpr unsigned kWindowIconSize = 32;

// Decodes a PNG and scales it to size x size 8-bit RGBA (not premultiplied) by averaging the
// area each target pixel covers, weighted by alpha so transparent edges do not darken.
Result<std::vector<std::uint8_t>> make_window_icon(std::string_view png, unsigned size);

}  // namespace kestrova
