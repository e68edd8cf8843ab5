// inspect_paths over a folder of 2,000 mixed images (JPEG, PNG, WebP, GIF): what the file list
// waits on after a folder is dropped. Headers only, but one open per file and whole GIFs read to
// count their frames. The first run of a process reads from disk; later iterations mostly from
// the page cache.
#include <benchmark/benchmark.h>

#include "core/engine/inspect.h"
#include "engine_corpus.h"

namespace kestrova::bench {
namespace {

void BM_InspectPaths2000Mixed(benchmark::State& state) {
  const std::vector<std::string> paths{mixed_folder().string()};
  std::size_t supported = 0;
  for (auto _ : state) {
    auto files = inspect_paths(paths, false);
    supported = 0;
    for (const auto& f : files) supported += f.supported ? 1 : 0;
    benchmark::DoNotOptimize(files);
  }
  if (supported != 2000) state.SkipWithError("not every generated file was inspected");
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_InspectPaths2000Mixed)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestrova::bench
