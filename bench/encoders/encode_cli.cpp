// A small driver for the encoder comparison (compare.sh).
//   encode_cli photo KIND WIDTH HEIGHT OUT.ppm OUT.png   makes a photo-like test picture
//   encode_cli encode FORMAT QUALITY LOSSLESS IN.ppm OUT  encodes a binary PPM with encode_image
// KIND is "landscape" (sky, hills, fine detail), "portrait" (soft shapes, little detail) or
// "texture" (detail everywhere).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "core/image/encode/encode.h"

namespace {

using kestrova::Bytes;
using kestrova::RgbaImage;

// Mixes the coordinates and seed with wrapping 32-bit multiplies and shifts, then keeps 16 bits.
// The result lies in 0..1 and is the same for the same (x, y, seed) on every call.
double hash_noise(int x, int y, int seed) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u +
                    static_cast<std::uint32_t>(y) * 668265263u +
                    static_cast<std::uint32_t>(seed) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return ((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}

// Value noise: hashes the four lattice corners around (x, y) and blends them with smoothstep
// weights, which gives a continuous surface. For example, x = 2.5 gives x0 = 2, fx = 0.5 and sx =
// 0.25 * 2 = 0.5, so the result lies halfway between the corners. floor keeps negatives right: x =
// -0.5 gives x0 = -1 and fx = 0.5.
double smooth_noise(double x, double y, int seed) {
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double a = hash_noise(x0, y0, seed), b = hash_noise(x0 + 1, y0, seed);
  const double c = hash_noise(x0, y0 + 1, seed), d = hash_noise(x0 + 1, y0 + 1, seed);
  return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
}

// Fractal noise in 0..1: octaves of smooth noise, each half as strong and twice as fine.
double fbm(double x, double y, int octaves, double persistence, int seed) {
  // norm adds up the amplitudes, so the weighted sum divided by it stays in 0..1. With persistence
  // 0.5 and three octaves the weights are 1, 0.5 and 0.25, and norm is 1.75.
  double sum = 0, amplitude = 1, norm = 0;
  for (int o = 0; o < octaves; ++o) {
    // Each octave's seed is offset by 31, so the finer layers are not the coarse one scaled down.
    sum += amplitude * smooth_noise(x, y, seed + o * 31);
    norm += amplitude;
    amplitude *= persistence;
    x *= 2;
    y *= 2;
  }
  return sum / norm;
}

std::uint8_t clamp8(double v) {
  // Clamps before rounding so that out-of-range values cannot wrap: 300 gives 255, -4 gives 0 and
  // 127.6 gives 128.
  return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v));
}

RgbaImage make_photo(const std::string& kind, std::uint32_t w, std::uint32_t h) {
  // The size is taken in size_t before multiplying, so large pictures do not overflow 32 bits.
  RgbaImage image{w, h, Bytes(std::size_t{w} * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // u and v run over 0..1, so a pattern keeps its shape at any picture size.
      const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
      double r, g, b;
      // Grain lies in -3..3, and the same value goes to all three channels.
      const double grain = (hash_noise(x, y, 99) - 0.5) * 6;  // sensor noise
      if (kind == "landscape") {
        // The horizon depends on u only. (fbm - 0.5) * 2 lies in -1..1, so the ridge sits between
        // 0.30 and 0.60 of the height.
        const double ridge = 0.45 + 0.15 * (fbm(u * 4, 0.5, 5, 0.5, 1) - 0.5) * 2;
        if (v < ridge) {  // sky with clouds
          // Squaring thins the clouds: 0.5 becomes 0.25 while 1 stays 1.
          const double cloud = std::pow(fbm(u * 6, v * 10, 6, 0.55, 2), 2.0);
          r = 90 + 120 * v + 140 * cloud;
          g = 140 + 80 * v + 110 * cloud;
          b = 210 + 30 * v + 40 * cloud;
        } else {  // hills with grass and rocks
          // Detail at 40 cycles across the picture over shading at 5 cycles: fine grass on broad
          // light.
          const double detail = fbm(u * 40, v * 40, 6, 0.6, 3);
          const double shade = fbm(u * 5, v * 5, 4, 0.5, 4);
          r = 40 + 90 * detail + 60 * shade;
          g = 70 + 110 * detail + 50 * shade;
          b = 30 + 50 * detail;
        }
      } else if (kind == "portrait") {
        const double dx = u - 0.5, dy = v - 0.45;
        // A Gaussian blob centred at (0.5, 0.45) that equals 1 at its centre and narrows faster
        // across than down.
        const double face = std::exp(-(dx * dx / 0.03 + dy * dy / 0.05));
        const double soft = fbm(u * 3, v * 3, 3, 0.5, 5);
        r = 70 + 170 * face + 40 * soft;
        g = 60 + 120 * face + 30 * soft;
        b = 80 + 90 * face + 60 * (1 - v);
      } else {  // texture
        const double a = fbm(u * 30, v * 30, 7, 0.65, 6);
        const double c = fbm(u * 12 + 7, v * 12, 6, 0.6, 7);
        r = 255 * a;
        g = 200 * c + 40 * a;
        b = 160 * (1 - a) + 60 * c;
      }
      // Row-major RGBA, 4 bytes per pixel.
      std::uint8_t* p = &image.pixels[(std::size_t{y} * w + x) * 4];
      p[0] = clamp8(r + grain);
      p[1] = clamp8(g + grain);
      p[2] = clamp8(b + grain);
      p[3] = 255;
    }
  }
  return image;
}

bool write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A file that failed to open leaves the stream failed, so this returns false.
  return static_cast<bool>(out);
}

bool write_ppm(const std::string& path, const RgbaImage& image) {
  std::string header =
      "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  Bytes bytes(header.begin(), header.end());
  // Copies 3 of every 4 bytes, dropping alpha.
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    bytes.insert(bytes.end(), image.pixels.begin() + i, image.pixels.begin() + i + 3);
  }
  return write_file(path, bytes);
}

// Binary PPM with maxval 255 and single blanks between header fields (as write_ppm makes).
bool read_ppm(const std::string& path, RgbaImage& image) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  unsigned maxval = 0;
  in >> magic >> image.width >> image.height >> maxval;
  // Consumes the single blank after maxval. A second blank would shift the pixel data by a byte.
  in.get();
  // One check covers a failed open, a failed parse and a header that is not P6 with maxval 255.
  if (!in || magic != "P6" || maxval != 255) return false;
  const std::size_t count = std::size_t{image.width} * image.height;
  Bytes rgb(count * 3);
  in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  // A file shorter than width * height * 3 bytes fails here.
  if (!in) return false;
  image.pixels.resize(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    image.pixels[i * 4] = rgb[i * 3];
    image.pixels[i * 4 + 1] = rgb[i * 3 + 1];
    image.pixels[i * 4 + 2] = rgb[i * 3 + 2];
    // PPM carries no alpha, so every pixel is opaque.
    image.pixels[i * 4 + 3] = 255;
  }
  return true;
}

int usage() {
  std::cerr << "usage: encode_cli photo KIND WIDTH HEIGHT OUT.ppm OUT.png\n"
               "       encode_cli encode FORMAT QUALITY LOSSLESS IN.ppm OUT\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Both commands take exactly six arguments.
  if (argc != 7) return usage();
  const std::string command = argv[1];
  if (command == "photo") {
    const RgbaImage image = make_photo(argv[2], std::stoul(argv[3]), std::stoul(argv[4]));
    // The PNG is encoded before anything is written, so a failed encode leaves no files behind.
    auto png = kestrova::encode_image(image, "png", 100, true);
    // The PPM and the PNG hold the same pixels: the PPM is the encoders' input and the lossless
    // PNG is the reference.
    if (!png || !write_ppm(argv[5], image) || !write_file(argv[6], *png)) return 1;
    return 0;
  }
  if (command == "encode") {
    RgbaImage image;
    if (!read_ppm(argv[5], image)) {
      std::cerr << "cannot read " << argv[5] << "\n";
      return 1;
    }
    auto bytes =
        kestrova::encode_image(image, argv[2], static_cast<std::uint8_t>(std::stoul(argv[3])),
                               std::string(argv[4]) == "1");
    if (!bytes) {
      std::cerr << bytes.error() << "\n";
      return 1;
    }
    return write_file(argv[6], *bytes) ? 0 : 1;
  }
  return usage();
}
