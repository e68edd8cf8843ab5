/*
 * Builds the benchmark pictures once in a cache folder and reuses them on later runs: one 6000 x
 * 4000 photo-like picture, written both as a baseline JPEG through libjpeg and as a progressive
 * JPEG through the engine's encoder, plus 2,000 mixed files written by four threads. photo_like
 * makes pixels from a seed, so the same seed always gives the same picture. make_mixed_file takes
 * the format, size and frame count from the file's index. generate_once fills a folder named for
 * the process and renames it into place, so a path under the final name only ever holds a finished
 * corpus. photo_24mp and mixed_folder keep their paths in function-local statics, so each process
 * generates at most once, on the first call.
 */
#include "engine_corpus.h"

#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

// jpeglib.h needs size_t and FILE before it.
#include <jpeglib.h>

#include "core/image/encode/encode.h"
#include "core/image/rgba_image.h"

namespace kestrova::bench {

namespace fs = std::filesystem;

namespace {

// The inspect bench checks that exactly this many files were inspected.
constexpr std::size_t kMixedCount = 2000;

// Smooth shading, a few textures of different scales and sensor-like noise: enough detail that
// the encoders and decoders work as hard as on a photograph, unlike on a flat gradient.
RgbaImage photo_like(std::uint32_t w, std::uint32_t h, std::uint32_t seed, bool alpha) {
  RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  std::minstd_rand rng(seed);
  // The seed's remainders by 7 and 5 give each file its own stripe frequencies.
  const double fx = 0.013 + (seed % 7) * 0.004, fy = 0.021 + (seed % 5) * 0.003;
  for (std::uint32_t y = 0; y < h; ++y) {
    const double ty = std::sin(y * fy);
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t{y} * w + x) * 4];
      const double texture = 40.0 * std::sin(x * fx + 3.0 * ty) * std::cos(y * 0.0031 + x * 0.0017);
      // x ^ y gives a fine cross-hatched pattern, the high-frequency detail that makes encoders
      // work.
      const double fine = 14.0 * std::sin((x ^ y) * 0.37);
      // A value in -8..8, drawn per pixel and added to all three channels.
      const int noise = static_cast<int>(rng() % 17) - 8;
      const auto channel = [&](double base) {
        return static_cast<std::uint8_t>(std::clamp(base + texture + fine + noise, 0.0, 255.0));
      };
      p[0] = channel(60.0 + 140.0 * x / w);
      p[1] = channel(50.0 + 150.0 * y / h);
      p[2] = channel(200.0 - 120.0 * (x + y) / (w + h));
      // Alpha rises with x + y, stays at 255 from 255 to 319, then starts again at 0. For example,
      // x + y = 300 gives 255 and 330 gives 10.
      p[3] = alpha ? static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (x + y) % 320)) : 255;
    }
  }
  return image;
}

bool write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool write_encoded(const fs::path& path, const RgbaImage& image, std::string_view format,
                   std::uint8_t quality) {
  // Lossy settings; the quality is each format's own.
  auto bytes = encode_image(image, format, quality, false);
  return bytes.ok() && write_bytes(path, *bytes);
}

// GIF through giflib's encoder (we have no GIF writer of our own): a fixed 3-3-2 palette, one
// frame per picture in `frames`.
bool write_gif(const fs::path& path, const std::vector<RgbaImage>& frames) {
  int error = 0;
  // With false, an existing file of the same name is overwritten and not refused.
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (gif == nullptr) return false;
  GifColorType colors[256];
  for (int i = 0; i < 256; ++i) {
    // Index bits are rrrgggbb, each field scaled to 0..255. For example, index 0xE0 gives red 255
    // and green and blue 0.
    colors[i].Red = static_cast<GifByteType>((i >> 5) * 255 / 7);
    colors[i].Green = static_cast<GifByteType>(((i >> 2) & 7) * 255 / 7);
    colors[i].Blue = static_cast<GifByteType>((i & 3) * 255 / 3);
  }
  ColorMapObject* map = GifMakeMapObject(256, colors);
  const int w = static_cast<int>(frames.front().width), h = static_cast<int>(frames.front().height);
  bool ok = EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_OK;
  // More than one frame needs the GIF89 header.
  if (frames.size() > 1) EGifSetGifVersion(gif, true);
  std::vector<GifPixelType> line(static_cast<std::size_t>(w));
  for (const RgbaImage& frame : frames) {
    ok = ok && EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < h; ++y) {
      const std::uint8_t* p = &frame.pixels[static_cast<std::size_t>(y) * w * 4];
      for (int x = 0; x < w; ++x, p += 4) {
        // Maps the pixel to its palette index using the top 3 bits of red, the top 3 of green and
        // the top 2 of blue. White (255, 255, 255) gives 0xE0 | 0x1C | 0x03 = 0xFF.
        line[x] = static_cast<GifPixelType>((p[0] & 0xe0) | ((p[1] >> 3) & 0x1c) | (p[2] >> 6));
      }
      ok = EGifPutLine(gif, line.data(), w) == GIF_OK;
    }
  }
  GifFreeMapObject(map);
  // The file is closed even after a failed write, and success needs both the writes and the close.
  return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

bool make_mixed_file(const fs::path& folder, std::size_t index) {
  // The product wraps to 32 bits, which spreads neighbouring indices over unrelated sizes.
  const auto seed = static_cast<std::uint32_t>(index * 2654435761u);
  // Both sides fall in 160..1600. The height uses the seed's bits from 11 up, so it does not
  // follow the width.
  const std::uint32_t w = 160 + seed % 1441, h = 160 + (seed >> 11) % 1441;
  char stem[32];
  std::snprintf(stem, sizeof stem, "img-%04zu", index);
  switch (index % 4) {
    case 0:
      return write_encoded(folder / (std::string(stem) + ".jpg"), photo_like(w, h, seed, false),
                           "jpeg", 85);
    case 1:
      // Only PNGs at index % 8 == 1, half of them, carry varying alpha.
      return write_encoded(folder / (std::string(stem) + ".png"),
                           photo_like(w, h, seed, index % 8 == 1), "png", 80);
    case 2:
      return write_encoded(folder / (std::string(stem) + ".webp"), photo_like(w, h, seed, false),
                           "webp", 80);
    default: {
      // GIFs stay small, as they are in real folders; frame counting reads every frame.
      const std::uint32_t gw = std::min(w, 480u), gh = std::min(h, 480u);
      std::vector<RgbaImage> frames{photo_like(gw, gh, seed, false)};
      // GIFs sit at index % 4 == 3, and index % 16 == 3 picks one in four of them to have three
      // frames.
      if (index % 16 == 3) {
        frames.push_back(photo_like(gw, gh, seed + 1, false));
        frames.push_back(photo_like(gw, gh, seed + 2, false));
      }
      return write_gif(folder / (std::string(stem) + ".gif"), frames);
    }
  }
}

// Fills `ready` through a temporary folder renamed into place when complete, so an interrupted
// run never leaves a half corpus that later runs would take for a whole one.
fs::path generate_once(const fs::path& ready, bool (*fill)(const fs::path&)) {
  if (fs::exists(ready)) return ready;
  // The process id keeps two runs that start at once from sharing a partial folder.
  const fs::path partial = ready.string() + ".partial-" + std::to_string(::getpid());
  fs::create_directories(partial);
  std::fprintf(stderr, "engine_bench: generating %s ...\n", ready.c_str());
  if (!fill(partial)) {
    std::fprintf(stderr, "engine_bench: could not generate %s\n", ready.c_str());
    // The program exits rather than returning, so no caller gets a path to an unfinished folder.
    std::exit(1);
  }
  std::error_code ec;
  fs::rename(partial, ready, ec);
  if (ec) fs::remove_all(partial, ec);  // another run finished first
  return ready;
}

// Baseline JPEG through the system libjpeg, as a camera writes it: 4:2:0, quality 92.
bool write_baseline_jpeg(const fs::path& path, const RgbaImage& image, int quality) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  jpeg_compress_struct c{};
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, file);
  c.image_width = image.width;
  c.image_height = image.height;
  c.input_components = 4;
  // Takes the 4-byte RGBA pixels as they are, with no copy to RGB first.
  c.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&c);
  // jpeg_set_defaults chooses YCbCr with 4:2:0 sampling. TRUE keeps the quantisation tables within
  // baseline limits.
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // jpeg_write_scanlines takes non-const row pointers. The row starts at next_scanline * width *
    // 4 bytes.
    auto* row = const_cast<JSAMPLE*>(&image.pixels[std::size_t{c.next_scanline} * image.width * 4]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(file) == 0;
}

bool fill_photo(const fs::path& folder) {
  // A fixed seed, so both JPEGs encode the same pixels on every machine.
  const RgbaImage image = photo_like(6000, 4000, 7, false);
  return write_baseline_jpeg(folder / "baseline-6000x4000.jpg", image, 92) &&
         write_encoded(folder / "progressive-6000x4000.jpg", image, "jpeg", 92);
}

bool fill_mixed(const fs::path& folder) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  std::vector<std::jthread> workers;
  // Each thread claims the next index from the shared counter, so every index is written exactly
  // once.
  for (unsigned t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < kMixedCount;) {
        if (!make_mixed_file(folder, i)) ok = false;
      }
    });
  }
  // Destroying the jthreads joins them, so ok is final before it is read.
  workers.clear();
  return ok;
}

}  // namespace

fs::path corpus_dir() {
  // An empty variable counts as unset.
  const char* cache = std::getenv("KESTROVA_BENCH_CACHE");
  const fs::path base =
      cache != nullptr && *cache != '\0' ? fs::path(cache) : fs::temp_directory_path();
  fs::path dir = base / "kestrova-engine-bench-v1";
  fs::create_directories(dir);
  return dir;
}

const fs::path& photo_24mp(PhotoKind kind) {
  // Function-local statics start once, on the first call, even with callers on several threads.
  static const fs::path folder = generate_once(corpus_dir() / "photo-24mp", fill_photo);
  static const fs::path baseline = folder / "baseline-6000x4000.jpg";
  static const fs::path progressive = folder / "progressive-6000x4000.jpg";
  static const fs::path given = [] {
    const char* name = std::getenv("KESTROVA_BENCH_PHOTO");
    return fs::path(name != nullptr ? name : "");
  }();
  // A given photo is returned for both kinds.
  if (!given.empty()) return given;
  return kind == PhotoKind::Baseline ? baseline : progressive;
}

const fs::path& mixed_folder() {
  static const fs::path path = generate_once(corpus_dir() / "mixed-2000", fill_mixed);
  return path;
}

}  // namespace kestrova::bench
