// Measures the peak memory of each stage of one file's work as the pipeline does it, for the
// factors of src/core/engine/memory_estimate.cpp:
//
//   kestrova-bench-memory FILE ENCODER LOSSLESS LONGEST [QUALITY]
//
// ENCODER is jpeg, png, webp, avif, tiff or none; LOSSLESS 0 or 1; LONGEST the longest side to
// resize to, or 0 for none (a JPEG is then decoded reduced as the pipeline does); QUALITY 78
// unless given. Prints one
// tab-separated line: file, size, the decoded picture in MB, then each stage's peak as a multiple
// of its picture: decoding (the picture included) over the decoded picture, resampling (input
// and output included) over the decoded picture, encoding (the picture included) over the
// encoded picture, with the picture released as the pipeline releases it.
//
// The peaks are the kernel's high-water mark of resident memory (VmHWM), reset before each stage
// through /proc/self/clear_refs, less what was resident before the stage. Linux only.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/engine/memory_estimate.h"
#include "core/image/decode/decode.h"
#include "core/image/decode/decode_scaled.h"
#include "core/image/encode/encode.h"
#include "core/image/transform/resize.h"

namespace {

double status_mb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string name;
  double kb = 0;
  while (in >> name) {
    if (name == key) {
      in >> kb;
      return kb / 1024.0;
    }
    std::getline(in, name);
  }
  return -1;
}

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double megabytes(const kestrova::RgbaImage& image) {
  return static_cast<double>(kestrova::rgba_bytes(image.width, image.height)) / 1048576.0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrova;
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: kestrova-bench-memory FILE ENCODER LOSSLESS LONGEST [QUALITY]\n");
    return 2;
  }
  const auto quality = static_cast<std::uint8_t>(argc == 6 ? std::stoul(argv[5]) : 78);
  const std::string path = argv[1];
  const std::string encoder = argv[2];
  const bool lossless = std::string(argv[3]) == "1";
  const std::uint32_t longest = static_cast<std::uint32_t>(std::stoul(argv[4]));
  ResizeOptions resize;
  resize.enabled = longest > 0;
  resize.mode = "longest";
  resize.longest = longest;

  double before = status_mb("VmRSS:");
  reset_peak();
  std::optional<ResizePlan> plan;
  RgbaImage picture;
  std::uint32_t eighths = 8;
  if (resize.enabled) {
    if (auto shrunk = load_jpeg_shrunk(path, [&](std::uint32_t w, std::uint32_t h) {
          plan = resize_target(w, h, resize);
          return plan ? resized_size(w, h, *plan) : PixelSize{w, h};
        })) {
      picture = std::move(shrunk->image);
      eighths = shrunk->eighths;
      plan = ResizePlan{resized_size(shrunk->full_width, shrunk->full_height, *plan).width,
                        resized_size(shrunk->full_width, shrunk->full_height, *plan).height, true};
    }
  }
  if (picture.pixels.empty()) {
    auto decoded = load_image(path);
    if (!decoded) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), decoded.error().c_str());
      return 1;
    }
    picture = std::move(decoded->image);
    plan = resize_target(picture.width, picture.height, resize);
  }
  const double decoded_mb = megabytes(picture);
  const double decode_peak = status_mb("VmHWM:") - before;

  double resize_peak = 0;
  if (plan) {
    before = status_mb("VmRSS:") - decoded_mb;
    reset_peak();
    auto resized = resize_image(std::move(picture), *plan);
    if (!resized) return 1;
    picture = std::move(resized).value();
    resize_peak = status_mb("VmHWM:") - before;
  }

  double encode_peak = 0;
  const double encoded_mb = megabytes(picture);
  if (encoder != "none") {
    before = status_mb("VmRSS:") - encoded_mb;
    reset_peak();
    auto bytes = encode_image_releasing(picture, encoder, quality, lossless);
    if (!bytes) return 1;
    encode_peak = status_mb("VmHWM:") - before;
  }
  std::printf("%s\t%s%s q%u\t%u/8\t%.0f\t%.2f\t%.2f\t%.2f\n", path.c_str(), encoder.c_str(),
              lossless ? "-lossless" : "", quality, eighths, decoded_mb, decode_peak / decoded_mb,
              plan ? resize_peak / decoded_mb : 0.0,
              encoder != "none" ? encode_peak / encoded_mb : 0.0);
  return 0;
}
