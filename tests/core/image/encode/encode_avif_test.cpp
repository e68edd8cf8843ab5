// AVIF, read back with libavif's decoder.
#include <avif/avif.h>
#include <gtest/gtest.h>

#include <memory>

#include "core/image/encode/encode.h"
#include "core/image/encode/encode_recipes.h"
#include "core/image/encode/encode_test_images.h"

namespace kestrova {
namespace {

// ok stays false when either the decode or the RGB conversion fails.
struct Decoded {
  bool ok = false;
  std::uint32_t width = 0, height = 0;
  avifPixelFormat yuv = AVIF_PIXEL_FORMAT_NONE;
  avifMatrixCoefficients matrix = AVIF_MATRIX_COEFFICIENTS_UNSPECIFIED;
  bool has_alpha = false;
  Bytes rgba;
};

// Reads the whole buffer with libavif and records the image's chroma format, matrix and whether it
// has an alpha plane. It then converts to 8-bit RGBA with rows packed at width × 4 bytes, so rgba
// can be compared byte for byte with RgbaImage::pixels. The unique_ptrs free the decoder and image
// on both returns.
Decoded decode_avif(const Bytes& bytes) {
  Decoded d;
  std::unique_ptr<avifDecoder, decltype(&avifDecoderDestroy)> decoder(avifDecoderCreate(),
                                                                      &avifDecoderDestroy);
  std::unique_ptr<avifImage, decltype(&avifImageDestroy)> image(avifImageCreateEmpty(),
                                                                &avifImageDestroy);
  if (avifDecoderReadMemory(decoder.get(), image.get(), bytes.data(), bytes.size()) !=
      AVIF_RESULT_OK) {
    return d;
  }
  d.width = image->width;
  d.height = image->height;
  d.yuv = image->yuvFormat;
  d.matrix = image->matrixCoefficients;
  d.has_alpha = image->alphaPlane != nullptr;
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image.get());
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 8;
  // Widening to size_t before multiplying keeps width × height × 4 from wrapping in 32 bits.
  d.rgba.resize(std::size_t{d.width} * d.height * 4);
  rgb.pixels = d.rgba.data();
  rgb.rowBytes = d.width * 4;
  d.ok = avifImageYUVToRGB(image.get(), &rgb) == AVIF_RESULT_OK;
  return d;
}

// Every case fits ((100 − q) × 63 + 50) / 100. For q = 75 that is (1575 + 50) / 100 = 16, and for
// q = 99 it is 113 / 100 = 1.
TEST(EncodeAvif, QualityMapsToTheQuantizerAsLaterLibavifDoes) {
  struct Case {
    std::uint8_t quality;
    int quantizer;
  };
  for (const Case c : {Case{100, 0}, Case{99, 1}, Case{90, 6}, Case{75, 16}, Case{50, 32},
                       Case{1, 62}, Case{0, 63}}) {
    EXPECT_EQ(avif_quantizer(c.quality), c.quantizer) << int{c.quality};
  }
}

TEST(EncodeAvif, LosslessRoundTripsExactly) {
  RgbaImage image = testing::photo(24, 18);
  // Varying alpha makes the alpha plane carry real values that must survive exactly.
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = (i * 7) % 256;
  auto bytes = encode_image(image, "avif", 30, true);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  const Decoded d = decode_avif(*bytes);
  ASSERT_TRUE(d.ok);
  // Exact equality, even at quality 30, needs full-resolution 4:4:4 chroma and the identity
  // matrix, which stores RGB unconverted.
  EXPECT_EQ(d.yuv, AVIF_PIXEL_FORMAT_YUV444);
  EXPECT_EQ(d.matrix, AVIF_MATRIX_COEFFICIENTS_IDENTITY);
  EXPECT_TRUE(d.has_alpha);
  EXPECT_EQ(d.rgba, image.pixels);
}

TEST(EncodeAvif, LossyFollowsTheQuality) {
  const RgbaImage image = testing::photo(64, 48);
  auto low = encode_image(image, "avif", 20, false);
  auto high = encode_image(image, "avif", 90, false);
  ASSERT_TRUE(low.ok() && high.ok());
  EXPECT_LT(low->size(), high->size());
  const Decoded d = decode_avif(*high);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, 64u);
  EXPECT_EQ(d.height, 48u);
  // A lossy encode must use a real YUV matrix, not the lossless path.
  EXPECT_NE(d.matrix, AVIF_MATRIX_COEFFICIENTS_IDENTITY);
  int worst = 0;
  for (std::size_t i = 0; i < d.rgba.size(); ++i) {
    worst = std::max(worst, std::abs(int{d.rgba[i]} - int{image.pixels[i]}));
  }
  // The bound covers every byte of RGBA, alpha included.
  EXPECT_LT(worst, 48);
}

}  // namespace
}  // namespace kestrova
