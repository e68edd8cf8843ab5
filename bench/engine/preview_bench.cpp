// build_preview of a 24-megapixel JPEG: 128 px is the file list's thumbnail (what the page waits
// on when a large folder is dropped), 1400 px the compare view's default box.
#include <benchmark/benchmark.h>

#include "core/engine/preview.h"
#include "engine_corpus.h"

namespace kestrova::bench {
namespace {

// Args: the box; a progressive source (1) or a baseline one (0).
void BM_BuildPreview24MpJpeg(benchmark::State& state) {
  const auto kind = state.range(1) != 0 ? PhotoKind::Progressive : PhotoKind::Baseline;
  const std::string path = photo_24mp(kind).string();
  const auto box = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    auto url = build_preview(path, box);
    if (!url) {
      state.SkipWithError(url.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(url);
  }
  state.SetLabel(kind == PhotoKind::Progressive ? "progressive" : "baseline");
}
BENCHMARK(BM_BuildPreview24MpJpeg)
    ->ArgNames({"box", "progressive"})
    ->ArgsProduct({{128, 1400}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Three previews of the baseline photo in flight at once, as the page asks for them.
void BM_BuildPreview24MpJpeg_ThreeAtOnce(benchmark::State& state) {
  const std::string path = photo_24mp(PhotoKind::Baseline).string();
  for (auto _ : state) {
    auto url = build_preview(path, 128);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_BuildPreview24MpJpeg_ThreeAtOnce)
    ->Threads(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace kestrova::bench
