// Mean SSIM of two pictures of the same size, on luma (BT.601) over 8 x 8 windows every 4 pixels,
// with the usual constants for 8-bit samples; pixels with alpha are first put over white, as a
// viewer would show them. Shared by the benchmark's quality check and the tests that hold one
// road of the engine to another.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "core/image/rgba_image.h"

namespace kestrova::measure {

inline std::vector<float> luma(const RgbaImage& image) {
  std::vector<float> y(static_cast<std::size_t>(image.width) * image.height);
  const auto* p = image.pixels.data();
  for (std::size_t i = 0; i < y.size(); ++i, p += 4) {
    const float a = p[3] / 255.0f;
    const auto over_white = [a](std::uint8_t c) { return c * a + 255.0f * (1.0f - a); };
    y[i] = 0.299f * over_white(p[0]) + 0.587f * over_white(p[1]) + 0.114f * over_white(p[2]);
  }
  return y;
}

// NaN when the sizes differ or a side is shorter than a window.
inline double luma_ssim(const RgbaImage& a, const RgbaImage& b) {
  if (a.width != b.width || a.height != b.height) return std::nan("");
  const std::size_t w = a.width;
  const std::size_t h = a.height;
  constexpr std::size_t kWin = 8;
  constexpr std::size_t kStep = 4;
  if (w < kWin || h < kWin) return std::nan("");
  const auto x = luma(a);
  const auto y = luma(b);
  constexpr double c1 = (0.01 * 255) * (0.01 * 255);
  constexpr double c2 = (0.03 * 255) * (0.03 * 255);
  double sum = 0;
  std::size_t windows = 0;
  for (std::size_t top = 0; top + kWin <= h; top += kStep) {
    for (std::size_t left = 0; left + kWin <= w; left += kStep) {
      double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
      for (std::size_t r = top; r < top + kWin; ++r) {
        const float* px = &x[r * w + left];
        const float* py = &y[r * w + left];
        for (std::size_t c = 0; c < kWin; ++c) {
          sx += px[c];
          sy += py[c];
          sxx += px[c] * px[c];
          syy += py[c] * py[c];
          sxy += px[c] * py[c];
        }
      }
      constexpr double n = kWin * kWin;
      const double mx = sx / n, my = sy / n;
      const double vx = sxx / n - mx * mx, vy = syy / n - my * my, cov = sxy / n - mx * my;
      sum += ((2 * mx * my + c1) * (2 * cov + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2));
      ++windows;
    }
  }
  return sum / static_cast<double>(windows);
}

}  // namespace kestrova::measure
