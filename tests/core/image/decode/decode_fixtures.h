// Pictures made at test time for the decoding tests: exact PNG files written with libpng, files
// converted by the Debian tools, and a reader for the PAM files those tools give as reference
// decodings.
#pragma once

#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/image/rgba_image.h"

namespace kestrova::testing {

// A fresh folder under the system temporary directory for one test, removed with everything in it
// when the object goes. Fixtures such as DecodeHeic hold two, one for the code under test and one
// for the test's own files.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrova-decode-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer. A
    // constructor cannot use ASSERT_*, so failure aborts the whole run instead.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~ScratchDir() {
    // Errors are swallowed so the destructor never throws, even when a test has left a file it
    // cannot delete.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// Overwrites or creates the file; the parent folder must already exist.
inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Copies only the first `keep` bytes to `to`. A `keep` past the end copies the whole file, because
// substr clamps the count.
inline void cut_file(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::size_t keep) {
  write_bytes(to, read_bytes(from).substr(0, keep));
}

// Runs a command line of the test's own making; fails the test when the tool fails.
inline bool run(const std::string& command) {
  // Output is discarded, so only the exit status counts. The check is EXPECT, not ASSERT: the test
  // goes on after a failed tool and usually fails later on the missing file.
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  EXPECT_EQ(status, 0) << command;
  return status == 0;
}

inline std::string shell_arg(const std::filesystem::path& path) {
  // Single quotes keep spaces in a path as one shell word.
  return "'" + path.string() + "'";
}

// A picture whose every pixel differs from its neighbours, with alpha varying when asked.
inline RgbaImage pattern(std::uint32_t width, std::uint32_t height, bool alpha) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixels.data() + (std::size_t{y} * width + x) * 4;
      // The multipliers give neighbouring pixels different values; wraps modulo 256 by the cast.
      p[0] = static_cast<std::uint8_t>(x * 37 + y * 11);
      p[1] = static_cast<std::uint8_t>(x * 5 + y * 53);
      p[2] = static_cast<std::uint8_t>(x * y * 7 + 19);
      // (x + 3y) % 6 steps alpha through 255, 204, 153, 102, 51 and 0, so some pixels are fully
      // transparent. same_pixels ignores their colour.
      p[3] = alpha ? static_cast<std::uint8_t>(255 - ((x + y * 3) % 6) * 51) : 255;
    }
  }
  return image;
}

// Large blocks of distinct colours: survives lossy coding, and every turn or mirror changes it.
inline RgbaImage blocks(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixels.data() + (std::size_t{y} * width + x) * 4;
      // bx is 0 to 2 and by is 0 to 1, making a 3x2 grid of six blocks. For width 64, x = 21 gives
      // 63/64 = 0 and x = 22 gives 66/64 = 1.
      const unsigned bx = x * 3 / width, by = y * 2 / height;
      p[0] = static_cast<std::uint8_t>(bx * 120);
      p[1] = static_cast<std::uint8_t>(by * 230);
      // Blue alternates by block parity, so horizontally adjacent blocks never share blue.
      p[2] = static_cast<std::uint8_t>((bx + by) % 2 ? 220 : 30);
      p[3] = 255;
    }
  }
  return image;
}

// Everything write_png needs to produce one exact PNG, including bit depths and colour types that
// the RGBA path cannot express.
struct PngSpec {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int color_type = PNG_COLOR_TYPE_RGBA;
  int bit_depth = 8;
  bool interlaced = false;
  std::vector<std::uint8_t> rows;  // packed rows as PNG stores them (16-bit big-endian)
  std::vector<png_color> palette;
  std::vector<std::uint8_t> trns;  // palette alpha, or one grey/RGB key as 16-bit values
  std::vector<std::uint8_t> exif;  // eXIf chunk payload
};

// Writes the PNG chunks in order: IHDR, then PLTE, tRNS and eXIf when given, then the rows and
// IEND.
inline void write_png(const std::filesystem::path& path, const PngSpec& png_spec) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, png_spec.width, png_spec.height, png_spec.bit_depth, png_spec.color_type,
               png_spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!png_spec.palette.empty()) {
    // Only written when a palette is given; write_png does not check that the palette matches
    // color_type.
    png_set_PLTE(png, info, png_spec.palette.data(), static_cast<int>(png_spec.palette.size()));
  }
  if (!png_spec.trns.empty()) {
    // A palette image takes trns as one alpha byte per palette entry. Any other type takes it as a
    // single colour key.
    if (png_spec.color_type == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, png_spec.trns.data(), static_cast<int>(png_spec.trns.size()),
                   nullptr);
    } else {
      png_color_16 key{};
      // Each byte becomes one key sample: trns[0] is both the grey and the red key, trns[1] green,
      // and trns[2] blue. Missing samples are zero.
      key.gray = static_cast<png_uint_16>(png_spec.trns[0]);
      key.red = key.gray;
      key.green = static_cast<png_uint_16>(png_spec.trns.size() > 1 ? png_spec.trns[1] : 0);
      key.blue = static_cast<png_uint_16>(png_spec.trns.size() > 2 ? png_spec.trns[2] : 0);
      png_set_tRNS(png, info, nullptr, 0, &key);
    }
  }
  if (!png_spec.exif.empty()) {
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(png_spec.exif.size()),
                   const_cast<png_bytep>(png_spec.exif.data()));
  }
  png_write_info(png, info);
  // The row length is inferred, not computed from the bit depth. rows must hold exactly height
  // equal rows, and height must not be zero.
  const std::size_t stride = png_spec.rows.size() / png_spec.height;
  std::vector<png_bytep> rows(png_spec.height);
  for (std::uint32_t y = 0; y < png_spec.height; ++y) {
    rows[y] = const_cast<png_bytep>(png_spec.rows.data()) + y * stride;
  }
  // Given all rows at once, libpng can also write the Adam7 passes when interlaced is set.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

inline void write_png_rgba(const std::filesystem::path& path, const RgbaImage& image) {
  // Straight 8-bit RGBA with no interlace, palette, tRNS or EXIF. The pixel buffer is already
  // packed as PNG rows, width * 4 bytes each.
  PngSpec png_spec{image.width, image.height, PNG_COLOR_TYPE_RGBA, 8, false, image.pixels, {}, {},
                   {}};
  write_png(path, png_spec);
}

// Reads a PAM file (as written by ImageMagick and dwebp) into RGBA; 16-bit samples are narrowed
// with rounding.
inline RgbaImage read_pam(const std::filesystem::path& path) {
  const std::string data = read_bytes(path);
  std::istringstream header(data);
  std::string word, tuple;
  std::uint32_t width = 0, height = 0, depth = 0, maxval = 0;
  // Skips the magic line.
  std::getline(header, word);  // P7
  // Header words come in any order; unknown ones are skipped.
  while (header >> word && word != "ENDHDR") {
    if (word == "WIDTH")
      header >> width;
    else if (word == "HEIGHT")
      header >> height;
    else if (word == "DEPTH")
      header >> depth;
    else if (word == "MAXVAL")
      header >> maxval;
    else if (word == "TUPLTYPE")
      header >> tuple;
  }
  // Exactly one byte separates ENDHDR from the samples, so tellg afterwards is the first sample
  // byte.
  header.get();  // the line feed after ENDHDR
  const std::size_t start = static_cast<std::size_t>(header.tellg());
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  // Non-fatal: any other maxval is still read, as bytes.
  EXPECT_TRUE(maxval == 255u || maxval == 65535u) << path;
  const std::size_t sample_bytes = maxval > 255 ? 2 : 1;
  std::vector<std::uint8_t> narrowed(std::size_t{width} * height * depth);
  for (std::size_t i = 0; i < narrowed.size(); ++i) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data()) + start + i * sample_bytes;
    narrowed[i] = sample_bytes == 1
                      ? p[0]
                      : static_cast<std::uint8_t>(((p[0] << 8 | p[1]) * 255u + 32767u) / 65535u);
  }
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    const std::uint8_t* in = narrowed.data() + i * depth;
    std::uint8_t* out = image.pixels.data() + i * 4;
    // Depth 1 is grey and depth 2 is grey plus alpha. Depth 3 is RGB and depth 4 is RGBA. Missing
    // alpha becomes opaque.
    if (depth <= 2) {
      out[0] = out[1] = out[2] = in[0];
      out[3] = depth == 2 ? in[1] : 255;
    } else {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      out[3] = depth == 4 ? in[3] : 255;
    }
  }
  return image;
}

// Exact comparison; the colour of fully transparent pixels does not count.
inline ::testing::AssertionResult same_pixels(const RgbaImage& got, const RgbaImage& want) {
  // Sizes are compared first so the pixel loop may index both buffers alike.
  if (got.width != want.width || got.height != want.height) {
    return ::testing::AssertionFailure() << "size " << got.width << "x" << got.height << ", want "
                                         << want.width << "x" << want.height;
  }
  for (std::size_t i = 0; i < got.pixels.size(); i += 4) {
    const bool both_clear = got.pixels[i + 3] == 0 && want.pixels[i + 3] == 0;
    // When both pixels are fully transparent only alpha is compared, and it is zero on both sides,
    // so their colours never cause a failure.
    for (int c = both_clear ? 3 : 0; c < 4; ++c) {
      if (got.pixels[i + c] != want.pixels[i + c]) {
        // Reports only the first differing channel, as x,y derived from the pixel index.
        return ::testing::AssertionFailure()
               << "pixel " << (i / 4) % got.width << "," << (i / 4) / got.width << " channel " << c
               << ": " << int(got.pixels[i + c]) << ", want " << int(want.pixels[i + c]);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

inline double mean_abs_diff(const RgbaImage& a, const RgbaImage& b) {
  // 1e9 stands for "cannot compare", far above any real average, so a size mismatch or empty image
  // fails a threshold check.
  if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 1e9;
  double sum = 0;
  // Averaged over every channel including alpha. The uint8_t operands promote to int, so the
  // difference may be negative before abs.
  for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(a.pixels[i] - b.pixels[i]);
  return sum / static_cast<double>(a.pixels.size());
}

// A TIFF-structured EXIF block holding only the orientation.
inline std::vector<std::uint8_t> orientation_only_exif(int orientation, bool with_prefix) {
  std::vector<std::uint8_t> b;
  // The "Exif\0\0" prefix is the form the block takes in a JPEG APP1 segment. Without it the block
  // starts at the TIFF header.
  if (with_prefix) b = {'E', 'x', 'i', 'f', 0, 0};
  // Big-endian TIFF with one IFD entry: tag 0x0112 of type 3 with count 1. Its value sits in the
  // first two of the four value bytes, followed by a zero next-IFD offset.
  const std::vector<std::uint8_t> tiff = {'M',  'M',
                                          0,    42,
                                          0,    0,
                                          0,    8,  // header, IFD at 8
                                          0,    1,  // one entry
                                          0x01, 0x12,
                                          0,    3,
                                          0,    0,
                                          0,    1,  // orientation, SHORT, 1
                                          0,    static_cast<std::uint8_t>(orientation),
                                          0,    0,
                                          0,    0,
                                          0,    0};  // no next IFD
  b.insert(b.end(), tiff.begin(), tiff.end());
  return b;
}

}  // namespace kestrova::testing
