// WebP, read back with libwebp's decoder.
#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstring>
#include <string>

#include "core/image/encode/encode.h"
#include "core/image/encode/encode_recipes.h"
#include "core/image/encode/encode_test_images.h"

namespace kestrova {
namespace {

// Fills a libwebp config from the default preset at quality 75. It is the baseline that the
// encoder's configurations are compared against. It uses EXPECT rather than ASSERT because gtest's
// ASSERT cannot be used in a function that returns a value.
WebPConfig preset_default() {
  WebPConfig config;
  EXPECT_TRUE(WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75.0f));
  return config;
}

// For lossless output, quality is forced to 100 whatever was asked, as the cases with 1 and 82
// show. Sharp YUV is used only for lossy output, and method is always 5.
TEST(EncodeWebp, FirstAttemptConfiguration) {
  const WebPConfig preset = preset_default();
  struct Case {
    std::uint8_t quality;
    bool lossless;
    float expected_quality;
  };
  for (const Case c : {Case{82, false, 82.0f}, Case{1, false, 1.0f}, Case{100, false, 100.0f},
                       Case{82, true, 100.0f}, Case{1, true, 100.0f}}) {
    SCOPED_TRACE(std::to_string(c.quality) + (c.lossless ? " lossless" : " lossy"));
    auto config = webp_config(c.quality, c.lossless);
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->lossless, c.lossless ? 1 : 0);
    EXPECT_EQ(config->quality, c.expected_quality);
    EXPECT_EQ(config->method, 5);
    EXPECT_EQ(config->use_sharp_yuv, c.lossless ? 0 : 1);
    EXPECT_TRUE(WebPValidateConfig(&*config));
    // Everything else as the default preset leaves it.
    WebPConfig rest = *config;
    // Overwrites the four fields checked above with the preset's values, so the memcmp compares
    // every other field byte for byte against the preset.
    rest.lossless = preset.lossless;
    rest.quality = preset.quality;
    rest.method = preset.method;
    rest.use_sharp_yuv = preset.use_sharp_yuv;
    EXPECT_EQ(std::memcmp(&rest, &preset, sizeof rest), 0);
  }
}

// A retry starts from the preset's method and sharp-YUV setting. Lossless keeps the preset's
// quality of 75 and ignores the 40 passed in. Lossy takes 40 and sets alpha compression.
TEST(EncodeWebp, RetryConfigurationIsAFreshDefault) {
  const WebPConfig preset = preset_default();
  auto lossless = webp_retry_config(40, true);
  ASSERT_TRUE(lossless.ok());
  EXPECT_EQ(lossless->lossless, 1);
  EXPECT_EQ(lossless->quality, 75.0f);
  EXPECT_EQ(lossless->method, preset.method);

  auto lossy = webp_retry_config(40, false);
  ASSERT_TRUE(lossy.ok());
  EXPECT_EQ(lossy->lossless, 0);
  EXPECT_EQ(lossy->quality, 40.0f);
  EXPECT_EQ(lossy->alpha_compression, 1);
  EXPECT_EQ(lossy->method, preset.method);
  EXPECT_EQ(lossy->use_sharp_yuv, preset.use_sharp_yuv);
}

// A WebP file starts with a 12-byte RIFF header ("RIFF", a size, "WEBP"), so bytes 12 to 15 name
// the first chunk. Input shorter than 16 bytes gives an empty string, so the comparison fails
// instead of reading past the end.
std::string first_chunk(const Bytes& bytes) {
  if (bytes.size() < 16) return {};
  return std::string(bytes.begin() + 12, bytes.begin() + 16);
}

TEST(EncodeWebp, LossyAndLosslessDecodeToThePicture) {
  RgbaImage translucent = testing::photo(61, 33);
  // Alpha becomes the pixel index mod 256, so every alpha value appears, including 0. For example,
  // pixel 256 gets alpha 0.
  for (std::size_t i = 3; i < translucent.pixels.size(); i += 4)
    translucent.pixels[i] = (i / 4) % 256;
  const RgbaImage opaque = testing::photo(61, 33);
  struct Case {
    const RgbaImage* image;
    bool lossless;
    std::string chunk;
  };
  // An opaque lossy picture is written as a simple "VP8 " file. A lossy picture with alpha needs
  // the extended "VP8X" header. Lossless output starts with "VP8L" in both cases.
  for (const Case& c : {Case{&opaque, false, "VP8 "}, Case{&translucent, false, "VP8X"},
                        Case{&opaque, true, "VP8L"}, Case{&translucent, true, "VP8L"}}) {
    SCOPED_TRACE(c.chunk + (c.lossless ? " lossless" : " lossy"));
    auto bytes = encode_image(*c.image, "webp", 82, c.lossless);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "RIFF");
    EXPECT_EQ(first_chunk(*bytes), c.chunk);
    int width = 0, height = 0;
    std::uint8_t* rgba = WebPDecodeRGBA(bytes->data(), bytes->size(), &width, &height);
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(width, 61);
    EXPECT_EQ(height, 33);
    // Copies 61 * 33 * 4 = 8052 bytes before the libwebp buffer is freed.
    const Bytes decoded(rgba, rgba + std::size_t{61} * 33 * 4);
    WebPFree(rgba);
    if (c.lossless) {
      // Exact, except the colour under fully transparent pixels, which libwebp's default
      // (not "exact") mode may change.
      Bytes expected = c.image->pixels;
      for (std::size_t i = 0; i < expected.size(); i += 4) {
        // Takes the decoded colour for fully transparent pixels, so only the alpha of those pixels
        // must match.
        if (expected[i + 3] == 0) std::memcpy(&expected[i], &decoded[i], 3);
      }
      EXPECT_EQ(decoded, expected);
    } else {
      // Finds the largest absolute difference over every channel. Lossy output must stay under 64
      // everywhere.
      int worst = 0;
      for (std::size_t i = 0; i < decoded.size(); ++i) {
        worst = std::max(worst, std::abs(int{decoded[i]} - int{c.image->pixels[i]}));
      }
      EXPECT_LT(worst, 64);
    }
  }
}

// The planes of one sharp conversion of the whole picture, as WebPEncode makes them.
struct Planes {
  Bytes y, u, v, a;
};

// Copies each plane row by row, dropping stride padding. A null plane, such as alpha when there is
// none, stays empty.
Planes planes_of(const WebPPicture& picture) {
  Planes p;
  const auto take = [](const std::uint8_t* data, int stride, int width, int height, Bytes& out) {
    if (data == nullptr) return;
    for (int row = 0; row < height; ++row) {
      const std::uint8_t* first = data + std::size_t(row) * stride;
      out.insert(out.end(), first, first + width);
    }
  };
  // Chroma planes are half size, rounded up: a 61-pixel width gives 31.
  const int uv_width = (picture.width + 1) / 2, uv_height = (picture.height + 1) / 2;
  take(picture.y, picture.y_stride, picture.width, picture.height, p.y);
  take(picture.u, picture.uv_stride, uv_width, uv_height, p.u);
  take(picture.v, picture.uv_stride, uv_width, uv_height, p.v);
  take(picture.a, picture.a_stride, picture.width, picture.height, p.a);
  return p;
}

// Imports the RGBA pixels as ARGB and runs libwebp's sharp conversion once over the whole picture.
// The result is the reference for the banded conversion.
Planes whole_picture_planes(const RgbaImage& image) {
  WebPPicture picture;
  EXPECT_TRUE(WebPPictureInit(&picture));
  picture.use_argb = 1;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  EXPECT_TRUE(WebPPictureImportRGBA(&picture, image.pixels.data(), picture.width * 4));
  EXPECT_TRUE(WebPPictureSharpARGBToYUVA(&picture));
  Planes p = planes_of(picture);
  WebPPictureFree(&picture);
  return p;
}

TEST(EncodeWebp, SharpConversionInBandsGivesTheWholePicturesPlanes) {
  RgbaImage translucent = testing::photo(203, 301);
  for (std::size_t i = 3; i < translucent.pixels.size(); i += 4) {
    // Rows 0 to 149 (203 * 150 pixels) are opaque and later rows have varying alpha, so some bands
    // have alpha and some do not.
    translucent.pixels[i] = i / 4 < 203 * 150 ? 255 : static_cast<std::uint8_t>(i % 256);
  }
  const RgbaImage opaque = testing::photo(160, 97);
  for (const RgbaImage* image : std::initializer_list<const RgbaImage*>{&translucent, &opaque}) {
    const Planes expected = whole_picture_planes(*image);
    // Two rows is the smallest band. 150 falls on the alpha boundary. With 300 the last band is a
    // single row, and 302 exceeds the 301-row height, so one band covers everything.
    for (std::uint32_t rows : {2u, 64u, 150u, 300u, 302u}) {
      SCOPED_TRACE("bands of " + std::to_string(rows) + " rows");
      WebPPicture banded;
      ASSERT_TRUE(WebPPictureInit(&banded));
      ASSERT_EQ(webp_sharp_yuv_in_bands(*image, rows, banded), VP8_ENC_OK);
      const Planes got = planes_of(banded);
      WebPPictureFree(&banded);
      EXPECT_EQ(got.y, expected.y);
      EXPECT_EQ(got.u, expected.u);
      EXPECT_EQ(got.v, expected.v);
      EXPECT_EQ(got.a, expected.a);
    }
  }
}

TEST(EncodeWebp, QualityChangesTheLossyOutput) {
  const RgbaImage image = testing::photo(80, 60);
  auto low = encode_webp(image, 10, false);
  auto high = encode_webp(image, 95, false);
  ASSERT_TRUE(low.ok() && high.ok());
  EXPECT_LT(low->size(), high->size());
}

// 16384 pixels in either dimension is rejected with the size message. The 16383-pixel edge case
// must still encode.
TEST(EncodeWebp, PicturesBeyondTheFormatLimitGetTheSizeMessage) {
  for (const RgbaImage& image :
       {testing::solid(16384, 1, 1, 2, 3, 255), testing::solid(1, 16384, 1, 2, 3, 255)}) {
    auto bytes = encode_webp(image, 80, false);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), "图片尺寸过大，超过处理上限");
  }
  auto edge = encode_webp(testing::solid(16383, 1, 1, 2, 3, 255), 80, true);
  EXPECT_TRUE(edge.ok());
}

}  // namespace
}  // namespace kestrova
