/*
 * Scales the logo PNG down to a square RGBA icon: libpng's simplified API decodes the whole image
 * into memory as 8-bit RGBA, then each target pixel averages the source area it covers, counting
 * partly covered source pixels by the covered fraction.
 */
#include "shell/context/window_icon.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrova {

Result<std::vector<std::uint8_t>> make_window_icon(std::string_view png_bytes, unsigned size) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png_bytes.data(), png_bytes.size())) {
    return fail("logo is not a PNG");
  }
  image.format = PNG_FORMAT_RGBA;
  const std::size_t w = image.width, h = image.height;
  // Bounds are checked before the buffer is allocated, capping it at 8192 × 8192 × 4 bytes, 256
  // MiB.
  if (w == 0 || h == 0 || w > 8192 || h > 8192 || size == 0) {
    png_image_free(&image);
    return fail("logo size out of range");
  }
  std::vector<std::uint8_t> src(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, src.data(), 0, nullptr)) {
    png_image_free(&image);
    return fail("logo cannot be decoded");
  }

  std::vector<std::uint8_t> out(std::size_t{size} * size * 4);
  for (unsigned ty = 0; ty < size; ++ty) {
    // Each target pixel covers a source span of h/size rows; scaling 48 to 32, row 0 covers [0,
    // 1.5), taking source row 0 whole and row 1 at weight 0.5.
    const double y0 = double(ty) * h / size, y1 = double(ty + 1) * h / size;
    for (unsigned tx = 0; tx < size; ++tx) {
      const double x0 = double(tx) * w / size, x1 = double(tx + 1) * w / size;
      double sum[4] = {0, 0, 0, 0}, area = 0;
      for (std::size_t sy = static_cast<std::size_t>(y0); sy < h && double(sy) < y1; ++sy) {
        const double wy = std::min(y1, double(sy + 1)) - std::max(y0, double(sy));
        for (std::size_t sx = static_cast<std::size_t>(x0); sx < w && double(sx) < x1; ++sx) {
          const double wx = std::min(x1, double(sx + 1)) - std::max(x0, double(sx));
          const std::uint8_t* p = &src[(sy * w + sx) * 4];
          const double weight = wx * wy, alpha = p[3] / 255.0;
          for (int c = 0; c < 3; ++c) sum[c] += p[c] * alpha * weight;
          sum[3] += alpha * weight;
          area += weight;
        }
      }
      std::uint8_t* q = &out[(std::size_t{ty} * size + tx) * 4];
      for (int c = 0; c < 3; ++c) {
        q[c] = sum[3] > 0 ? static_cast<std::uint8_t>(std::lround(sum[c] / sum[3])) : 0;
      }
      // Alpha is the mean over the covered area: two opaque and two transparent pixels in a 2×2
      // block give 255 × 2 / 4, rounded to 128.
      q[3] = static_cast<std::uint8_t>(std::lround(255.0 * sum[3] / area));
    }
  }
  return out;
}

}  // namespace kestrova
