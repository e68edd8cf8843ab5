// Removes transparency before JPEG encoding by compositing every pixel over white.
#pragma once

#include <cstdint>

#include "core/image/rgba_image.h"

namespace kestrova {

// One colour channel c under alpha A, composited over white in single precision:
// nearest(A/255 * c + (1 - A/255) * 255), each operation rounded on its own, clamped to 0..255.
std::uint8_t flatten_channel(std::uint8_t c, std::uint8_t alpha);

// Applies flatten_channel to R, G and B of every pixel and makes every pixel opaque, in place.
void flatten_on_white(RgbaImage& image);

}  // namespace kestrova
