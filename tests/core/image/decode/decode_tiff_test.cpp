// TIFF layouts that libtiff's RGBA reader refuses: 32-bit floating-point samples and 16-bit CMYK,
// written here with libtiff from known samples, in strips and in tiles.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/image/decode/decode.h"
#include "core/image/decode/decode_fixtures.h"

namespace kestrova {
namespace {

using testing::ScratchDir;

struct TiffLayout {
  std::uint32_t width, height;
  std::uint16_t samples, bits, sample_format, photometric;
  bool alpha;  // the last sample is unassociated alpha
  bool tiled;  // 16 x 16 tiles, else strips of 3 rows
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t predictor = PREDICTOR_NONE;
};

// Writes `samples` (width x height x layout.samples values of 2 or 4 bytes each) as the first page.
void write_tiff(const std::filesystem::path& path, const TiffLayout& layout,
                const std::vector<std::uint8_t>& samples) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, layout.sample_format);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
  if (layout.predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, layout.predictor);
  if (layout.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
  if (layout.alpha) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  const std::size_t pixel_bytes = std::size_t{layout.samples} * layout.bits / 8;
  const std::size_t row_bytes = pixel_bytes * layout.width;
  if (layout.tiled) {
    constexpr std::uint32_t kTile = 16;
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    std::vector<std::uint8_t> tile(kTile * kTile * pixel_bytes);
    for (std::uint32_t ty = 0; ty < layout.height; ty += kTile) {
      for (std::uint32_t tx = 0; tx < layout.width; tx += kTile) {
        std::fill(tile.begin(), tile.end(), 0);
        for (std::uint32_t y = ty; y < std::min(ty + kTile, layout.height); ++y) {
          const std::uint32_t columns = std::min(kTile, layout.width - tx);
          std::memcpy(tile.data() + (y - ty) * kTile * pixel_bytes,
                      samples.data() + y * row_bytes + tx * pixel_bytes, columns * pixel_bytes);
        }
        ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0), 0);
      }
    }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3u);
    std::vector<std::uint8_t> row(row_bytes);
    for (std::uint32_t y = 0; y < layout.height; ++y) {
      std::memcpy(row.data(), samples.data() + y * row_bytes, row_bytes);
      ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
    }
  }
  TIFFClose(tif);
}

template <class T>
void append(std::vector<std::uint8_t>& bytes, T value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  bytes.insert(bytes.end(), p, p + sizeof value);
}

// Float samples: 0 to 1 narrowed by rounding, outside values clamped, NaN as 0.
std::uint8_t expect_float(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0));
}

// One ink and black over white paper.
std::uint8_t expect_ink(std::uint16_t ink, std::uint16_t black) {
  return static_cast<std::uint8_t>(
      std::lround(255.0 * (1.0 - ink / 65535.0) * (1.0 - black / 65535.0)));
}

TEST(DecodeTiff, FloatSamplesAreNarrowedAndClamped) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float values[] = {-0.5f, 0.0f, 0.25f, 0.5f, 1.0f, 1.5f, kNan, kInf, -kInf, 0.2f, 0.999f};
  constexpr std::size_t kCount = std::size(values);
  const TiffLayout layouts[] = {
      {21, 19, 3, 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_RGB, false, false},
      {21, 19, 4, 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_RGB, true, true, COMPRESSION_ADOBE_DEFLATE,
       PREDICTOR_FLOATINGPOINT},
      {21, 19, 1, 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK, false, true, COMPRESSION_LZW},
      {21, 19, 2, 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK, true, false,
       COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT},
  };
  ScratchDir dir;
  for (const auto& layout : layouts) {
    SCOPED_TRACE(std::to_string(layout.samples) + " samples" + (layout.tiled ? ", tiled" : ""));
    std::vector<std::uint8_t> bytes;
    RgbaImage want{layout.width, layout.height, {}};
    for (std::uint32_t i = 0; i < layout.width * layout.height; ++i) {
      float v[4] = {};
      for (std::uint16_t c = 0; c < layout.samples; ++c) v[c] = values[(i + 3 * c) % kCount];
      for (std::uint16_t c = 0; c < layout.samples; ++c) append(bytes, v[c]);
      const bool grey = layout.samples <= 2;
      const std::uint8_t colour[4] = {
          expect_float(v[0]), expect_float(grey ? v[0] : v[1]), expect_float(grey ? v[0] : v[2]),
          layout.alpha ? expect_float(v[layout.samples - 1]) : std::uint8_t{255}};
      want.pixels.insert(want.pixels.end(), colour, colour + 4);
    }
    const auto file = dir / "float.tif";
    write_tiff(file, layout, bytes);
    const auto decoded = load_image(file);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_TRUE(testing::same_pixels(decoded->image, want));
    EXPECT_EQ(decoded->format, FormatName::Tiff);
    EXPECT_EQ(decoded->has_alpha, layout.alpha);
    const auto probe = probe_image(file);
    ASSERT_TRUE(probe.ok()) << probe.error();
    EXPECT_EQ(probe->width, layout.width);
    EXPECT_EQ(probe->has_alpha, layout.alpha);
  }
}

TEST(DecodeTiff, SixteenBitCmykBecomesRgb) {
  const std::uint16_t values[] = {0, 65535, 1000, 30000, 12345, 50000, 257, 40000, 65000};
  constexpr std::size_t kCount = std::size(values);
  const TiffLayout layouts[] = {
      {18, 17, 4, 16, SAMPLEFORMAT_UINT, PHOTOMETRIC_SEPARATED, false, false},
      {18, 17, 5, 16, SAMPLEFORMAT_UINT, PHOTOMETRIC_SEPARATED, true, true, COMPRESSION_LZW,
       PREDICTOR_HORIZONTAL},
  };
  ScratchDir dir;
  for (const auto& layout : layouts) {
    SCOPED_TRACE(std::to_string(layout.samples) + " samples");
    std::vector<std::uint8_t> bytes;
    RgbaImage want{layout.width, layout.height, {}};
    for (std::uint32_t i = 0; i < layout.width * layout.height; ++i) {
      std::uint16_t v[5] = {};
      for (std::uint16_t c = 0; c < layout.samples; ++c) v[c] = values[(i + 2 * c) % kCount];
      for (std::uint16_t c = 0; c < layout.samples; ++c) append(bytes, v[c]);
      const std::uint8_t colour[4] = {
          expect_ink(v[0], v[3]), expect_ink(v[1], v[3]), expect_ink(v[2], v[3]),
          layout.alpha ? static_cast<std::uint8_t>(std::lround(v[4] / 257.0)) : std::uint8_t{255}};
      want.pixels.insert(want.pixels.end(), colour, colour + 4);
    }
    const auto file = dir / "cmyk.tif";
    write_tiff(file, layout, bytes);
    const auto decoded = load_image(file);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_TRUE(testing::same_pixels(decoded->image, want));
    EXPECT_EQ(decoded->has_alpha, layout.alpha);
    EXPECT_EQ(probe_image(file)->has_alpha, layout.alpha);
  }
}

// Sets the value of one tag of the first directory in a little-endian TIFF file.
void patch_tag(const std::filesystem::path& path, std::uint16_t tag, std::uint32_t value) {
  std::string bytes = testing::read_bytes(path);
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                      static_cast<std::uint8_t>(bytes[at + 1]) << 8);
  };
  std::uint32_t ifd;
  std::memcpy(&ifd, bytes.data() + 4, 4);
  for (std::uint16_t i = 0; i < u16(ifd); ++i) {
    const std::size_t entry = ifd + 2 + 12 * std::size_t{i};
    if (u16(entry) != tag) continue;
    if (u16(entry + 2) == TIFF_SHORT) {
      const std::uint16_t short_value = static_cast<std::uint16_t>(value);
      std::memcpy(bytes.data() + entry + 8, &short_value, 2);
    } else {
      std::memcpy(bytes.data() + entry + 8, &value, 4);
    }
  }
  testing::write_bytes(path, bytes);
}

TEST(DecodeTiff, ATileLargerThanTheMemoryLimitIsRefused) {
  ScratchDir dir;
  const auto file = dir / "tile.tif";
  const TiffLayout layout{16, 16, 4, 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_RGB, true, true};
  write_tiff(file, layout, std::vector<std::uint8_t>(16 * 16 * 16, 0));
  // One tile of 65520 x 65520 float RGBA samples: 64 GiB, for a picture of 16 x 16.
  patch_tag(file, TIFFTAG_TILEWIDTH, 65520);
  patch_tag(file, TIFFTAG_TILELENGTH, 65520);
  const auto decoded = load_image(file);
  ASSERT_FALSE(decoded.ok());
  EXPECT_FALSE(decoded.error().empty());
}

}  // namespace
}  // namespace kestrova
