// A deliberately plain Lanczos3 resampler to check the fast one against: double precision,
// weights recomputed for every pixel, a whole intermediate picture, no shared code.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/image/rgba_image.h"

namespace kestrova::reference {

// The kernel is sinc(x) * sinc(x / 3) on |x| < 3. x == 0 is answered directly to avoid evaluating
// 0 / 0.
inline double lanczos3_kernel(double x) {
  if (x == 0.0) return 1.0;
  if (std::fabs(x) >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px * (std::sin(px / 3.0) / (px / 3.0));
}

// Weight of source index s for output index i, normalised over the source indices in reach.
struct Taps {
  // The first source index covered, where w[k] is the weight of source index lo + k.
  std::int64_t lo = 0;
  std::vector<double> w;
};

// Equal sizes give the single weight 1 at the same index, so an axis that keeps its size is
// copied. Otherwise, when shrinking, stretch widens the kernel by the scale. The reach is padded
// by 2 and clamped to [0, in). For example, with in 4, out 2 and i 0: center = 1.0, lo = 0 and hi
// = 4.
inline Taps taps_for(std::uint32_t in, std::uint32_t out, std::uint32_t i) {
  Taps t;
  if (in == out) {
    t.lo = i;
    t.w = {1.0};
    return t;
  }
  const double scale = static_cast<double>(in) / out;
  const double stretch = scale > 1.0 ? scale : 1.0;
  const double center = (i + 0.5) * scale;
  const auto lo = std::max<std::int64_t>(0, static_cast<std::int64_t>(center - 3.0 * stretch) - 2);
  const auto hi = std::min<std::int64_t>(in, static_cast<std::int64_t>(center + 3.0 * stretch) + 2);
  double sum = 0.0;
  t.lo = lo;
  for (std::int64_t s = lo; s < hi; ++s) {
    const double d = (s + 0.5 - center) / stretch;
    const double w = std::fabs(d) < 3.0 ? lanczos3_kernel(d) : 0.0;
    t.w.push_back(w);
    sum += w;
  }
  // Dividing by the sum makes the weights add up to 1, so flat areas keep their level, including
  // near the edges where taps are cut off.
  for (double& w : t.w) w /= sum;
  return t;
}

inline std::uint8_t to_byte(double v) {
  // Clamping first, then adding 0.5 before the truncating cast, rounds to the nearest byte.
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5);
}

// Resamples horizontally into mid, which is width x source height, then vertically into the
// output. Premultiplying keeps the colour of transparent pixels from bleeding into their
// neighbours.
inline RgbaImage lanczos3(const RgbaImage& src, std::uint32_t width, std::uint32_t height) {
  const std::size_t sw = src.width;
  const std::size_t sh = src.height;
  // Premultiplied: colour times alpha, alpha.
  std::vector<double> pre(sw * sh * 4);
  for (std::size_t p = 0; p < sw * sh; ++p) {
    const double a = src.pixels[p * 4 + 3];
    for (int c = 0; c < 3; ++c) pre[p * 4 + c] = src.pixels[p * 4 + c] * a;
    pre[p * 4 + 3] = a;
  }
  std::vector<double> mid(static_cast<std::size_t>(width) * sh * 4, 0.0);
  for (std::size_t y = 0; y < sh; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Taps t = taps_for(src.width, width, x);
      for (std::size_t k = 0; k < t.w.size(); ++k) {
        for (int c = 0; c < 4; ++c) {
          mid[(y * width + x) * 4 + c] += t.w[k] * pre[(y * sw + t.lo + k) * 4 + c];
        }
      }
    }
  }
  RgbaImage out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const Taps t = taps_for(src.height, height, y);
    for (std::uint32_t x = 0; x < width; ++x) {
      double v[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.w.size(); ++k) {
        for (int c = 0; c < 4; ++c) {
          v[c] += t.w[k] * mid[((t.lo + k) * width + x) * 4 + c];
        }
      }
      std::uint8_t* d = &out.pixels[(std::size_t{y} * width + x) * 4];
      // Alpha below 0.5 would round to 0, so the pixel is written fully transparent. This also
      // avoids dividing colour by a near-zero alpha.
      if (v[3] < 0.5) {
        d[0] = d[1] = d[2] = d[3] = 0;
        continue;
      }
      // Dividing by alpha undoes the premultiplication before rounding.
      for (int c = 0; c < 3; ++c) d[c] = to_byte(v[c] / v[3]);
      d[3] = to_byte(v[3]);
    }
  }
  return out;
}

}  // namespace kestrova::reference
