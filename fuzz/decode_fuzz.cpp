// Sniffing, probing and decoding of arbitrary bytes. The first byte picks the file's extension (the
// extension takes part in deciding the kind); the rest is the file's content.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/image/decode/decode.h"
#include "core/image/decode/decode_scaled.h"

namespace {

constexpr std::uint64_t kMaxFuzzPixels = 1u << 22;

constexpr const char* kExtensions[] = {"png", "jpg", "gif",  "webp", "tif",
                                       "bmp", "svg", "heic", "avif", "dat"};

std::filesystem::path scratch(const char* extension) {
  static const std::filesystem::path folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrova-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder / (std::string("input.") + extension);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The HEIC road runs an outside program; fuzzing stays in this process.
  ::setenv("KESTROVA_SIPS", "/nonexistent/sips", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char* extension = kExtensions[data[0] % std::size(kExtensions)];
  const std::filesystem::path path = scratch(extension);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  (void)kestrova::sniff_format(path);
  const auto probe = kestrova::probe_image(path);
  // Pictures that announce many pixels are allowed up to the memory limit, which is slow to fill
  // and would run the fuzzer out of memory; the limits themselves are covered by the unit tests.
  if (probe.ok() && std::uint64_t{probe->width} * probe->height > kMaxFuzzPixels) {
    std::filesystem::remove(path);
    return 0;
  }
  const auto decoded = kestrova::load_image(path);
  if (decoded.ok()) {
    const auto& image = decoded->image;
    if (image.pixels.size() != std::size_t{image.width} * image.height * 4) std::abort();
  }
  if (probe.ok() && decoded.ok() && probe->format != kestrova::FormatName::Svg &&
      (probe->width != decoded->image.width || probe->height != decoded->image.height)) {
    std::abort();  // the probe promises the decoded size
  }
  // The reduced road of the previews reads the same bytes with its own decoder settings.
  const auto shrunk = kestrova::load_jpeg_shrunk(path, [](std::uint32_t w, std::uint32_t h) {
    return kestrova::PixelSize{std::max(1u, w / 16), std::max(1u, h / 16)};
  });
  if (shrunk &&
      shrunk->image.pixels.size() != std::size_t{shrunk->image.width} * shrunk->image.height * 4) {
    std::abort();
  }
  std::filesystem::remove(path);
  return 0;
}
