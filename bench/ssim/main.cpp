// Mean SSIM of output pictures against their references, for the benchmark's quality column.
//
//   kestrova-bench-ssim < pairs     each line "REFERENCE<TAB>OUTPUT"
//
// Prints one JSON line: the mean over all pairs, the lowest pair and how many pairs were read.
// SSIM is luma_ssim's (luma_ssim.h). Both pictures are decoded upright, so an output written
// without its orientation tag would compare badly: the references are chosen among unrotated
// sources.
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
#include "luma_ssim.h"

namespace {

// NaN when the pair cannot be read or the sizes differ.
double ssim(const std::string& reference, const std::string& output) {
  auto a = kestrova::load_image(reference);
  auto b = kestrova::load_image(output);
  if (!a || !b) return std::nan("");
  return kestrova::measure::luma_ssim(a->image, b->image);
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
