// Mean SSIM of output pictures against their references, for the benchmark's quality column.
//
//   kestrova-bench-ssim < pairs     each line "REFERENCE<TAB>OUTPUT"
//
// Prints one JSON line: the mean over all pairs, the lowest pair and how many pairs were read.
// SSIM is taken on luma (BT.601) over 8 x 8 windows every 4 pixels, with the usual constants for
// 8-bit samples; pixels with alpha are first put over white, as a viewer would show them. Both
// pictures are decoded upright, so an output written without its orientation tag would compare
// badly: the references are chosen among unrotated sources.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/image/decode/decode.h"

namespace {

std::vector<float> luma(const kestrova::RgbaImage& image) {
  std::vector<float> y(static_cast<std::size_t>(image.width) * image.height);
  const auto* p = image.pixels.data();
  for (std::size_t i = 0; i < y.size(); ++i, p += 4) {
    const float a = p[3] / 255.0f;
    const auto over_white = [a](std::uint8_t c) { return c * a + 255.0f * (1.0f - a); };
    y[i] = 0.299f * over_white(p[0]) + 0.587f * over_white(p[1]) + 0.114f * over_white(p[2]);
  }
  return y;
}

// NaN when the pair cannot be read or the sizes differ.
double ssim(const std::string& reference, const std::string& output) {
  auto a = kestrova::load_image(reference);
  auto b = kestrova::load_image(output);
  if (!a || !b) return std::nan("");
  if (a->image.width != b->image.width || a->image.height != b->image.height) return std::nan("");
  const auto x = luma(a->image);
  const auto y = luma(b->image);
  const std::size_t w = a->image.width;
  const std::size_t h = a->image.height;
  constexpr double c1 = (0.01 * 255) * (0.01 * 255);
  constexpr double c2 = (0.03 * 255) * (0.03 * 255);
  constexpr std::size_t kWin = 8;
  constexpr std::size_t kStep = 4;
  if (w < kWin || h < kWin) return std::nan("");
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

}  // namespace

int main() {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) pairs.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  std::vector<double> scores(pairs.size(), std::nan(""));
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < count; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < pairs.size(); i = next++) {
        scores[i] = ssim(pairs[i].first, pairs[i].second);
      }
    });
  }
  for (auto& t : threads) t.join();
  double sum = 0, lowest = 1;
  std::size_t measured = 0;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (std::isnan(scores[i])) {
      std::cerr << "ssim: cannot compare " << pairs[i].first << " with " << pairs[i].second << "\n";
      continue;
    }
    sum += scores[i];
    lowest = std::min(lowest, scores[i]);
    ++measured;
  }
  const double mean = measured ? sum / static_cast<double>(measured) : std::nan("");
  std::cout << nlohmann::json{{"pairs", pairs.size()},
                              {"measured", measured},
                              {"mean", mean},
                              {"lowest", lowest}}
                   .dump()
            << "\n";
  return measured == pairs.size() ? 0 : 1;
}
