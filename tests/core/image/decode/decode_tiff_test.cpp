// TIFF layouts that the decoder reads as stored rather than through libtiff's RGBA reader:
// floating-point samples of 16, 32 and 64 bits on their own ranges, and 16-bit CMYK; written here
// with libtiff from known samples, in strips and in tiles, contiguous and in separate planes.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/image/decode/decode.h"
#include "core/image/decode/decode_fixtures.h"

namespace kestrova {
namespace {

using testing::ScratchDir;

struct SampleRange {
  double low, high;
};

struct TiffLayout {
  std::uint32_t width, height;
  std::uint16_t samples, bits, sample_format, photometric;
  bool alpha;                                            // the last sample is unassociated alpha
  bool tiled;                                            // 16 x 16 tiles, else strips of 3 rows
  std::uint16_t compression = COMPRESSION_NONE;          // 0 as well
  std::uint16_t predictor = PREDICTOR_NONE;              // 0 as well
  bool separate = false;                                 // each sample in a plane of its own
  bool big_endian = false;                               // the file's byte order
  std::optional<SampleRange> range_tags = std::nullopt;  // SMinSampleValue, SMaxSampleValue
};

std::string describe(const TiffLayout& l) {
  std::string text = std::to_string(l.samples) + " x " + std::to_string(l.bits) + " bits";
  if (l.tiled) text += ", tiled";
  if (l.separate) text += ", planes";
  if (l.big_endian) text += ", big-endian";
  if (l.compression > COMPRESSION_NONE) text += ", compressed";
  if (l.range_tags) {
    text +=
        ", range " + std::to_string(l.range_tags->low) + ".." + std::to_string(l.range_tags->high);
  }
  return text;
}

// Writes `samples` (width x height x layout.samples values of layout.bits each, interleaved, in
// the machine's byte order) as the first page; libtiff puts them in the file's order and planes.
void write_tiff(const std::filesystem::path& path, const TiffLayout& layout,
                const std::vector<std::uint8_t>& samples) {
  TIFF* tif = TIFFOpen(path.c_str(), layout.big_endian ? "wb" : "wl");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, layout.sample_format);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
               layout.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  if (layout.compression > COMPRESSION_NONE) {
    TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
  }
  if (layout.predictor > PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, layout.predictor);
  if (layout.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
  if (layout.alpha) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (layout.range_tags) {  // the same range for every sample
    TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, layout.range_tags->low);
    TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, layout.range_tags->high);
  }
  const std::size_t sample_bytes = layout.bits / 8;
  const std::size_t pixel_bytes = layout.samples * sample_bytes;
  const std::size_t row_bytes = pixel_bytes * layout.width;
  const std::size_t planes = layout.separate ? layout.samples : 1;
  const std::size_t plane_pixel_bytes = layout.separate ? sample_bytes : pixel_bytes;
  // Pixels [x, x + count) of row y, of one plane (all samples when contiguous).
  const auto copy_pixels = [&](std::uint8_t* to, std::uint32_t x, std::uint32_t y,
                               std::uint32_t count, std::size_t plane) {
    const std::uint8_t* from = samples.data() + y * row_bytes + x * pixel_bytes;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::memcpy(to + i * plane_pixel_bytes, from + i * pixel_bytes + plane * sample_bytes,
                  plane_pixel_bytes);
    }
  };
  if (layout.tiled) {
    constexpr std::uint32_t kTile = 16;
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    std::vector<std::uint8_t> tile(kTile * kTile * plane_pixel_bytes);
    for (std::size_t plane = 0; plane < planes; ++plane) {
      for (std::uint32_t ty = 0; ty < layout.height; ty += kTile) {
        for (std::uint32_t tx = 0; tx < layout.width; tx += kTile) {
          std::fill(tile.begin(), tile.end(), 0);
          for (std::uint32_t y = ty; y < std::min(ty + kTile, layout.height); ++y) {
            copy_pixels(tile.data() + (y - ty) * kTile * plane_pixel_bytes, tx, y,
                        std::min(kTile, layout.width - tx), plane);
          }
          ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, static_cast<tsample_t>(plane)), 0);
        }
      }
    }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3u);
    std::vector<std::uint8_t> row(plane_pixel_bytes * layout.width);
    for (std::size_t plane = 0; plane < planes; ++plane) {
      for (std::uint32_t y = 0; y < layout.height; ++y) {
        copy_pixels(row.data(), 0, y, layout.width, plane);
        ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, static_cast<tsample_t>(plane)), 0);
      }
    }
  }
  TIFFClose(tif);
}

template <class T>
void append(std::vector<std::uint8_t>& bytes, T value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  bytes.insert(bytes.end(), p, p + sizeof value);
}

// An IEEE half of a value that one represents exactly (or an infinity or NaN).
std::uint16_t to_half(double v) {
  if (std::isnan(v)) return 0x7e00;
  const std::uint16_t sign = std::signbit(v) ? 0x8000 : 0;
  if (std::isinf(v)) return sign | 0x7c00;
  if (v == 0.0) return sign;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(v), &exponent);  // 0.5 <= fraction < 1
  const double mantissa = (fraction * 2.0 - 1.0) * 1024.0;
  EXPECT_EQ(mantissa, std::floor(mantissa)) << v << " is not a half";
  EXPECT_TRUE(exponent + 14 >= 1 && exponent + 14 <= 30) << v << " is not a normal half";
  return static_cast<std::uint16_t>(sign | (exponent + 14) << 10 | static_cast<int>(mantissa));
}

// Appends `v` as a float sample of `bits`, and gives the value the file then holds.
double append_float(std::vector<std::uint8_t>& bytes, double v, std::uint16_t bits) {
  if (bits == 16) {
    append(bytes, to_half(v));
    return v;
  }
  if (bits == 32) {
    append(bytes, static_cast<float>(v));
    return static_cast<float>(v);
  }
  append(bytes, v);
  return v;
}

// A float sample of `range` brought to a byte: low is 0 and high 255, outside values clamped,
// NaN as 0.
std::uint8_t expect_float(double v, SampleRange range) {
  if (std::isnan(v)) return 0;
  const double unit = std::clamp((v - range.low) / (range.high - range.low), 0.0, 1.0);
  return static_cast<std::uint8_t>(std::lround(unit * 255.0));
}

// One ink and black over white paper.
std::uint8_t expect_ink(std::uint16_t ink, std::uint16_t black) {
  return static_cast<std::uint8_t>(
      std::lround(255.0 * (1.0 - ink / 65535.0) * (1.0 - black / 65535.0)));
}

// The probe reads only the headers; what it reports must be what decoding gives.
void expect_probe_agrees(const std::filesystem::path& file, const DecodedImage& decoded) {
  const auto probe = probe_image(file);
  ASSERT_TRUE(probe.ok()) << probe.error();
  EXPECT_EQ(probe->format, decoded.format);
  EXPECT_EQ(probe->width, decoded.image.width);
  EXPECT_EQ(probe->height, decoded.image.height);
  EXPECT_EQ(probe->has_alpha, decoded.has_alpha);
}

constexpr SampleRange kUnit{0, 1}, kBytes{0, 255};
constexpr auto kFloat = SAMPLEFORMAT_IEEEFP;
constexpr auto kRgb = PHOTOMETRIC_RGB;
constexpr auto kGrey = PHOTOMETRIC_MINISBLACK;

// A float picture whose samples take `values` in turn, and the range it must be read on.
struct FloatCase {
  TiffLayout layout;
  const std::vector<double>& values;
  SampleRange read_as;
};

void expect_float_picture(const ScratchDir& dir, const TiffLayout& layout,
                          const std::vector<double>& values, SampleRange read_as) {
  SCOPED_TRACE(describe(layout));
  std::vector<std::uint8_t> stored;
  RgbaImage want{layout.width, layout.height, {}};
  for (std::uint32_t i = 0; i < layout.width * layout.height; ++i) {
    double v[4] = {};
    for (std::uint16_t s = 0; s < layout.samples; ++s) {
      v[s] = append_float(stored, values[(i + 3 * s) % values.size()], layout.bits);
    }
    const bool grey = layout.samples <= 2;
    const std::uint8_t colour[4] = {
        expect_float(v[0], read_as), expect_float(grey ? v[0] : v[1], read_as),
        expect_float(grey ? v[0] : v[2], read_as),
        layout.alpha ? expect_float(v[layout.samples - 1], read_as) : std::uint8_t{255}};
    want.pixels.insert(want.pixels.end(), colour, colour + 4);
  }
  const auto file = dir / "float.tif";
  write_tiff(file, layout, stored);
  const auto decoded = load_image(file);
  EXPECT_TRUE(decoded.ok()) << decoded.error();
  if (!decoded) return;
  EXPECT_TRUE(testing::same_pixels(decoded->image, want));
  EXPECT_EQ(decoded->format, FormatName::Tiff);
  EXPECT_EQ(decoded->has_alpha, layout.alpha);
  expect_probe_agrees(file, *decoded);
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(DecodeTiff, FloatSamplesAreReadOnTheirRange) {
  // On the unit scale. Infinities do not make a picture's range: they are clamped like any value
  // outside it.
  const std::vector<double> unit = {-0.5, 0.0, 0.25, 0.5, 1.0, kNan, kInf, -kInf, 0.125, 0.75};
  // On the scale of 8-bit samples, as libvips writes them; every value is exact in a half too.
  const std::vector<double> bytes = {0.0, 12.5, 128.0, 255.0, 300.0, -3.0, 64.25, kNan, 1.0, 200.0};
  const std::vector<double> signed_unit = {-1.0, -0.5, 0.0, 0.5, 1.0, 0.25, -0.75};
  const std::vector<double> past_one = {0.0, 0.5, 1.0, 1.5, 7.0, 0.25};  // highlights above 1
  constexpr SampleRange kSigned{-1, 1};
  constexpr auto kDeflate = COMPRESSION_ADOBE_DEFLATE;
  constexpr auto kFloatPredictor = PREDICTOR_FLOATINGPOINT;
  const FloatCase cases[] = {
      // 32 bits: without range tags the picture's own samples choose 0..1 or 0..255.
      {{21, 19, 3, 32, kFloat, kRgb, false, false}, unit, kUnit},
      {{21, 19, 4, 32, kFloat, kRgb, true, true, kDeflate, kFloatPredictor}, bytes, kBytes},
      {{21, 19, 3, 32, kFloat, kRgb, false, false, COMPRESSION_LZW, {}, false, false, kBytes},
       bytes,
       kBytes},
      // Range tags hold over the samples: a dark picture on the 0..255 scale stays dark, and
      // highlights above a range of 0..1 are clipped.
      {{21, 19, 1, 32, kFloat, kGrey, false, true, COMPRESSION_LZW, {}, false, false, kBytes},
       unit,
       kBytes},
      {{21, 19, 2, 32, kFloat, kGrey, true, false, kDeflate, kFloatPredictor, false, false, kUnit},
       past_one,
       kUnit},
      {{21, 19, 2, 32, kFloat, kGrey, true, true, {}, {}, false, false, kSigned},
       signed_unit,
       kSigned},
      // 16 bits (half) and 64 bits, in either byte order.
      {{21, 19, 3, 16, kFloat, kRgb, false, false}, unit, kUnit},
      {{21, 19, 2, 16, kFloat, kGrey, true, true, kDeflate, kFloatPredictor}, bytes, kBytes},
      {{21, 19, 3, 16, kFloat, kRgb, false, false, {}, {}, false, true, kBytes}, bytes, kBytes},
      {{21, 19, 3, 64, kFloat, kRgb, false, false}, unit, kUnit},
      {{21, 19, 4, 64, kFloat, kRgb, true, true, kDeflate, {}, false, true}, bytes, kBytes},
      {{21, 19, 1, 64, kFloat, kGrey, false, false, {}, {}, false, false, kBytes}, unit, kBytes},
      // Separate planes, in strips and in tiles.
      {{21, 19, 3, 32, kFloat, kRgb, false, false, {}, {}, true}, bytes, kBytes},
      {{21, 19, 4, 32, kFloat, kRgb, true, true, kDeflate, kFloatPredictor, true}, unit, kUnit},
      {{21, 19, 2, 16, kFloat, kGrey, true, false, COMPRESSION_LZW, {}, true}, unit, kUnit},
      {{21, 19, 3, 64, kFloat, kRgb, false, false, kDeflate, {}, true, true, kSigned},
       signed_unit,
       kSigned},
  };
  ScratchDir dir;
  for (const FloatCase& c : cases) expect_float_picture(dir, c.layout, c.values, c.read_as);
}

TEST(DecodeTiff, UntaggedFloatPicturesAreReadOnTheScaleTheirSamplesShow) {
  // Within 1.5 x a scale's top the picture is on that scale, its overshoot clamped; further up it
  // is on the next one.
  const std::vector<double> unit = {0.0, 0.25, 0.5, 1.0, 0.75, 0.125};
  const std::vector<double> unit_overshoot = {0.0, 0.5, 0.25, 1.001953125, 0.75, -0.015625};
  const std::vector<double> unit_ringing = {0.0, 0.5, 1.25, 0.75, 1.5, 0.125};
  const std::vector<double> bytes = {0.0, 1.75, 128.0, 255.0, 64.25, 12.5};
  const std::vector<double> bytes_overshoot = {0.0, 2.0, 128.0, 255.0, 382.5, 64.0};
  const std::vector<double> words = {0.0, 200.0, 1000.0, 32768.0, 65535.0, 12345.0};
  const std::vector<double> past_words = {0.0, 2.0, 300.0, 40000.0, 1.0e6, 65535.0};
  const std::vector<double> half_words = {0.0, 2.0, 300.0, 1024.0, 32768.0, 65504.0};
  // Every row of the pictures above holds all of its list's values. Here the samples past 0..255
  // lie in the last of 11 rows only (from sample 140 of the list on, as the pixels of 13 x 11 take
  // it): a reader that settles the scale before the last row reads it on too small a one.
  std::vector<double> late_words(13 * 11 + 6);
  for (std::size_t k = 0; k < late_words.size(); ++k) {
    late_words[k] = k < 140 ? static_cast<double>(k % 50) * 5.0 : 40000.0 + static_cast<double>(k);
  }
  constexpr SampleRange kWords{0, 65535};
  const FloatCase cases[] = {
      {{13, 11, 3, 32, kFloat, kRgb, false, false}, unit, kUnit},
      {{13, 11, 3, 32, kFloat, kRgb, false, false}, unit_overshoot, kUnit},
      {{13, 11, 4, 16, kFloat, kRgb, true, true}, unit_overshoot, kUnit},
      {{13, 11, 1, 64, kFloat, kGrey, false, false}, unit_ringing, kUnit},
      {{13, 11, 3, 32, kFloat, kRgb, false, true}, bytes, kBytes},
      {{13, 11, 3, 32, kFloat, kRgb, false, false, {}, {}, true}, bytes_overshoot, kBytes},
      {{13, 11, 3, 32, kFloat, kRgb, false, false}, words, kWords},
      {{13, 11, 2, 64, kFloat, kGrey, true, true, {}, {}, true}, words, kWords},
      {{13, 11, 3, 32, kFloat, kRgb, false, false}, past_words, kWords},
      {{13, 11, 3, 16, kFloat, kRgb, false, false}, half_words, kWords},
      {{13, 11, 3, 32, kFloat, kRgb, false, false}, late_words, kWords},
      {{13, 11, 2, 64, kFloat, kGrey, true, false, {}, {}, true}, late_words, kWords},
  };
  ScratchDir dir;
  for (const FloatCase& c : cases) expect_float_picture(dir, c.layout, c.values, c.read_as);
}

TEST(DecodeTiff, SixteenBitCmykBecomesRgb) {
  const std::uint16_t values[] = {0, 65535, 1000, 30000, 12345, 50000, 257, 40000, 65000};
  constexpr std::size_t kCount = std::size(values);
  constexpr auto kCmyk = PHOTOMETRIC_SEPARATED;
  const TiffLayout layouts[] = {
      {18, 17, 4, 16, SAMPLEFORMAT_UINT, kCmyk, false, false},
      {18, 17, 5, 16, SAMPLEFORMAT_UINT, kCmyk, true, true, COMPRESSION_LZW, PREDICTOR_HORIZONTAL},
      // Separate planes.
      {18, 17, 4, 16, SAMPLEFORMAT_UINT, kCmyk, false, false, COMPRESSION_LZW, {}, true},
      {18, 17, 5, 16, SAMPLEFORMAT_UINT, kCmyk, true, true, COMPRESSION_ADOBE_DEFLATE,
       PREDICTOR_HORIZONTAL, true},
      {18, 17, 5, 16, SAMPLEFORMAT_UINT, kCmyk, true, false, {}, {}, true, true},
  };
  ScratchDir dir;
  for (const auto& layout : layouts) {
    SCOPED_TRACE(describe(layout));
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
    EXPECT_TRUE(decoded.ok()) << decoded.error();
    if (!decoded) continue;
    EXPECT_TRUE(testing::same_pixels(decoded->image, want));
    EXPECT_EQ(decoded->has_alpha, layout.alpha);
    expect_probe_agrees(file, *decoded);
  }
}

TEST(DecodeTiff, EightBitCmykInPlanesDecodesAsWhenContiguous) {
  ScratchDir dir;
  std::vector<std::uint8_t> inks;
  for (std::uint32_t i = 0; i < 18 * 17 * 4; ++i) inks.push_back(static_cast<std::uint8_t>(i * 37));
  TiffLayout layout{18, 17, 4, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_SEPARATED, false, false};
  write_tiff(dir / "contiguous.tif", layout, inks);
  layout.separate = true;
  write_tiff(dir / "planes.tif", layout, inks);
  const auto contiguous = load_image(dir / "contiguous.tif");
  ASSERT_TRUE(contiguous.ok()) << contiguous.error();
  const auto planes = load_image(dir / "planes.tif");
  ASSERT_TRUE(planes.ok()) << planes.error();
  EXPECT_TRUE(testing::same_pixels(planes->image, contiguous->image));
  expect_probe_agrees(dir / "planes.tif", *planes);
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
