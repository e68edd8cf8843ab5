// process_file on a 24-megapixel JPEG: the job most users run (resize into a 1920 box, JPEG at
// quality 78), the same without resizing, and the steps it is made of, so a change to one of them
// can be told from noise in the whole.
#include <filesystem>

#include <benchmark/benchmark.h>

#include "core/engine/pipeline.h"
#include "core/image/decode/decode.h"
#include "core/image/encode/encode.h"
#include "core/image/transform/resize.h"
#include "core/naming/output_path.h"
#include "core/options.h"
#include "engine_corpus.h"

namespace kestrova::bench {
namespace {

namespace fs = std::filesystem;

PhotoKind kind_of(std::int64_t arg) {
  return arg != 0 ? PhotoKind::Progressive : PhotoKind::Baseline;
}

const char* kind_label(std::int64_t arg) {
  return arg != 0 ? "progressive" : "baseline";
}

// Args: resize into the 1920 box (1) or keep the size (0); keep metadata; progressive source.
void BM_ProcessFile24MpJpeg(benchmark::State& state) {
  const fs::path& input = photo_24mp(kind_of(state.range(2)));
  const fs::path out = corpus_dir() / "process-out";
  CompressOptions options = default_options();
  options.output_format = "jpeg";
  options.quality = 78;
  options.resize.enabled = state.range(0) != 0;
  options.resize.mode = "longest";
  options.resize.longest = 1920;
  options.keep_metadata = state.range(1) != 0;
  options.only_if_smaller = false;
  options.output.dir = out.string();
  options.output.conflict = "overwrite";
  const JobFile file{"1-0", input.string(), input.parent_path().string(), 0, 0, 0};
  for (auto _ : state) {
    SharedReservedPaths reserved{std::string(kReservedPathsLock)};
    ProcessResult result = process_file(file, options, 1, reserved);
    if (result.status != ProcessStatus::Done) {
      state.SkipWithError(result.message.c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel(std::string(kind_label(state.range(2))) +
                 (options.resize.enabled ? ", resize 1920" : ", full size") +
                 (options.keep_metadata ? ", metadata" : ""));
}
BENCHMARK(BM_ProcessFile24MpJpeg)
    ->ArgNames({"resize", "metadata", "progressive"})
    ->Args({1, 0, 0})
    ->Args({0, 0, 0})
    ->Args({1, 1, 0})
    ->Args({1, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The steps of the resized job one by one.
void BM_Step_LoadImage24Mp(benchmark::State& state) {
  const fs::path& input = photo_24mp(kind_of(state.range(0)));
  for (auto _ : state) {
    auto decoded = load_image(input);
    if (!decoded) {
      state.SkipWithError(decoded.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(decoded);
  }
  state.SetLabel(kind_label(state.range(0)));
}
BENCHMARK(BM_Step_LoadImage24Mp)
    ->ArgName("progressive")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

const RgbaImage& decoded_photo() {
  static const RgbaImage image = [] {
    auto decoded = load_image(photo_24mp(PhotoKind::Baseline));
    return decoded ? std::move(decoded->image) : RgbaImage{};
  }();
  return image;
}

void BM_Step_Resize24MpTo1920(benchmark::State& state) {
  const RgbaImage& source = decoded_photo();
  for (auto _ : state) {
    state.PauseTiming();
    RgbaImage copy = source;
    state.ResumeTiming();
    auto resized = resize_image(std::move(copy), ResizePlan{1920, 1920, false});
    benchmark::DoNotOptimize(resized);
  }
}
BENCHMARK(BM_Step_Resize24MpTo1920)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg: 1 encodes the 1920 px result, 0 the full 24 MP picture.
void BM_Step_EncodeJpegQ78(benchmark::State& state) {
  static const RgbaImage small = [] {
    auto r = resize_image(decoded_photo(), ResizePlan{1920, 1920, false});
    return r ? std::move(r).value() : RgbaImage{};
  }();
  const RgbaImage& image = state.range(0) ? small : decoded_photo();
  for (auto _ : state) {
    auto bytes = encode_jpeg(image, 78);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(std::to_string(image.width) + " x " + std::to_string(image.height));
}
BENCHMARK(BM_Step_EncodeJpegQ78)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestrova::bench
