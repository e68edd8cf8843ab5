// resize_image on a 24-megapixel RGBA photo-sized picture down to 1920 px on the long side, the
// typical job; plus the plain double-precision reference for scale, and the other kernels of the
// resize step (flattening) for their share of a job.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/image/transform/flatten.h"
#include "core/image/transform/lanczos.h"
#include "core/image/transform/resize.h"
#include "core/image/transform/resize_reference.h"

namespace kestrova {
namespace {

// Smooth content with noise, like a photo; alpha either opaque or varying.
RgbaImage picture(std::uint32_t w, std::uint32_t h, bool alpha) {
  RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  std::minstd_rand rng(42);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t{y} * w + x) * 4];
      const unsigned noise = rng() & 15;
      p[0] = static_cast<std::uint8_t>((x * 255 / w + noise) & 0xff);
      p[1] = static_cast<std::uint8_t>((y * 255 / h + noise) & 0xff);
      p[2] = static_cast<std::uint8_t>(((x + y) * 127 / (w + h) + noise) & 0xff);
      p[3] = alpha ? static_cast<std::uint8_t>((x ^ y) & 0xff) : 255;
    }
  }
  return image;
}

const RgbaImage& photo(bool alpha) {
  static const RgbaImage opaque = picture(6000, 4000, false);
  static const RgbaImage translucent = picture(6000, 4000, true);
  return alpha ? translucent : opaque;
}

// 24 MP (6000 x 4000) -> box 1920 x 1920 -> 1920 x 1280. The copy of the source is outside the
// timing; resize_image takes its picture by value.
void BM_ResizeImage24MpTo1920(benchmark::State& state) {
  const RgbaImage& source = photo(state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    RgbaImage copy = source;
    state.ResumeTiming();
    auto out = resize_image(std::move(copy), ResizePlan{1920, 1920, false});
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * 6000 * 4000);
  state.SetLabel(state.range(0) ? "alpha" : "opaque");
}
BENCHMARK(BM_ResizeImage24MpTo1920)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The resampler alone on the same job, without the copy that resize_image's by-value picture
// needs between iterations.
void BM_Lanczos3_24MpTo1920(benchmark::State& state) {
  const RgbaImage& source = photo(state.range(0) != 0);
  for (auto _ : state) {
    auto out = lanczos3_resize(source, 1920, 1280);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * 6000 * 4000);
  state.SetLabel(state.range(0) ? "alpha" : "opaque");
}
BENCHMARK(BM_Lanczos3_24MpTo1920)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Enlarging: 1000 x 667 -> 4000 x 2668 (percent 400).
void BM_Lanczos3Upscale4x(benchmark::State& state) {
  const RgbaImage source = picture(1000, 667, false);
  for (auto _ : state) {
    auto out = lanczos3_resize(source, 4000, 2668);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * 4000 * 2668);
}
BENCHMARK(BM_Lanczos3Upscale4x)->Unit(benchmark::kMillisecond);

// A large reduction: 24 MP -> 160 x 107, a filter window of ~225 pixels per side.
void BM_Lanczos3Thumbnail(benchmark::State& state) {
  const RgbaImage& source = photo(false);
  for (auto _ : state) {
    auto out = lanczos3_resize(source, 160, 107);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * 6000 * 4000);
}
BENCHMARK(BM_Lanczos3Thumbnail)->Unit(benchmark::kMillisecond);

// The straightforward double-precision reference on the same 24 MP job, for scale.
void BM_ReferenceLanczos3_24MpTo1920(benchmark::State& state) {
  const RgbaImage& source = photo(false);
  for (auto _ : state) {
    RgbaImage out = reference::lanczos3(source, 1920, 1280);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * 6000 * 4000);
}
BENCHMARK(BM_ReferenceLanczos3_24MpTo1920)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FlattenOnWhite24Mp(benchmark::State& state) {
  const RgbaImage& source = photo(true);
  RgbaImage copy;
  for (auto _ : state) {
    state.PauseTiming();
    copy = source;
    state.ResumeTiming();
    flatten_on_white(copy);
    benchmark::DoNotOptimize(copy.pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * 6000 * 4000);
}
BENCHMARK(BM_FlattenOnWhite24Mp)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova

BENCHMARK_MAIN();
