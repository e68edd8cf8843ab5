// JPEG through the isolated mozjpeg, read back with the system libjpeg linked into the same
// program: if mozjpeg's symbols leaked, the two libraries would collide here.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/image/encode/encode.h"
#include "core/image/encode/encode_test_images.h"
#include "core/image/encode/mozjpeg_entry.h"

namespace kestrova {
namespace {

struct JpegInfo {
  bool ok = false;
  unsigned width = 0;
  unsigned height = 0;
  int components = 0;
  bool progressive = false;
  int samp[3][2] = {};
  std::vector<std::uint8_t> rgb;
  long warnings = 0;  // what the decoder found amiss in data it could still read
};

struct SystemJpegError {
  jpeg_error_mgr base;
  jmp_buf escape;
};

// Decodes with the system libjpeg (not mozjpeg).
JpegInfo decode_with_system_libjpeg(const Bytes& bytes) {
  JpegInfo info;
  jpeg_decompress_struct cinfo;
  SystemJpegError err;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = [](j_common_ptr c) {
    longjmp(reinterpret_cast<SystemJpegError*>(c->err)->escape, 1);
  };
  err.base.output_message = [](j_common_ptr) {};
  if (setjmp(err.escape)) {
    jpeg_destroy_decompress(&cinfo);
    info.ok = false;
    return info;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  info.progressive = jpeg_has_multiple_scans(&cinfo);
  info.components = cinfo.num_components;
  for (int c = 0; c < cinfo.num_components && c < 3; ++c) {
    info.samp[c][0] = cinfo.comp_info[c].h_samp_factor;
    info.samp[c][1] = cinfo.comp_info[c].v_samp_factor;
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  info.width = cinfo.output_width;
  info.height = cinfo.output_height;
  info.rgb.resize(std::size_t{info.width} * info.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &info.rgb[std::size_t{cinfo.output_scanline} * info.width * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  info.warnings = err.base.num_warnings;
  jpeg_destroy_decompress(&cinfo);
  info.ok = true;
  return info;
}

bool has_marker(const Bytes& bytes, std::uint8_t marker) {
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == marker) return true;
  }
  return false;
}

TEST(EncodeJpeg, MozjpegOutputDecodesWithTheSystemLibjpeg) {
  const RgbaImage image = testing::photo(123, 77);
  KmjOutput out;
  ASSERT_EQ(kestrova_mozjpeg_encode(image.pixels.data(), image.width, image.height, 80, nullptr,
                                    nullptr, &out),
            KMJ_OK);
  const Bytes bytes(out.data, out.data + out.size);
  std::free(out.data);

  const JpegInfo info = decode_with_system_libjpeg(bytes);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.width, 123u);
  EXPECT_EQ(info.height, 77u);
  EXPECT_EQ(info.components, 3);
  EXPECT_TRUE(info.progressive);
  EXPECT_TRUE(has_marker(bytes, 0xC2));   // SOF2: progressive DCT
  EXPECT_FALSE(has_marker(bytes, 0xC0));  // no baseline frame
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
}

TEST(EncodeJpeg, ChromaSamplingSwitchesAtQuality90) {
  const RgbaImage image = testing::photo(64, 48);
  struct Case {
    std::uint8_t quality;
    int luma;
  };
  for (const Case c : {Case{1, 2}, Case{89, 2}, Case{90, 1}, Case{100, 1}}) {
    SCOPED_TRACE(int{c.quality});
    auto bytes = encode_jpeg(image, c.quality);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    const JpegInfo info = decode_with_system_libjpeg(*bytes);
    ASSERT_TRUE(info.ok);
    EXPECT_TRUE(info.progressive);
    EXPECT_EQ(info.samp[0][0], c.luma);
    EXPECT_EQ(info.samp[0][1], c.luma);
    for (int chroma : {1, 2}) {
      EXPECT_EQ(info.samp[chroma][0], 1);
      EXPECT_EQ(info.samp[chroma][1], 1);
    }
  }
}

TEST(EncodeJpeg, AlphaIsDroppedNotBlended) {
  // Fully transparent dark blue keeps its stored colour; blending over white would lighten it.
  const RgbaImage image = testing::solid(16, 16, 20, 40, 200, 0);
  auto bytes = encode_jpeg(image, 95);
  ASSERT_TRUE(bytes.ok());
  const JpegInfo info = decode_with_system_libjpeg(*bytes);
  ASSERT_TRUE(info.ok);
  EXPECT_NEAR(info.rgb[0], 20, 3);
  EXPECT_NEAR(info.rgb[1], 40, 3);
  EXPECT_NEAR(info.rgb[2], 200, 3);
}

TEST(EncodeJpeg, OtherFormatNamesQualityEdgesAndLosslessFlagAllGiveTheSameJpeg) {
  const RgbaImage image = testing::photo(40, 30);
  const Bytes q1 = encode_jpeg(image, 1).value();
  const Bytes q75 = encode_jpeg(image, 75).value();
  const Bytes q100 = encode_jpeg(image, 100).value();
  struct Case {
    std::string_view format;
    std::uint8_t quality;
    bool lossless;
    const Bytes* expected;
  };
  for (const Case c :
       {Case{"jpeg", 75, false, &q75}, Case{"jpeg", 75, true, &q75}, Case{"gif", 75, false, &q75},
        Case{"bmp", 75, true, &q75}, Case{"", 75, false, &q75}, Case{"JPEG", 75, false, &q75},
        Case{"jpeg", 0, false, &q1}, Case{"jpeg", 255, false, &q100}}) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.quality));
    auto bytes = encode_image(image, c.format, c.quality, c.lossless);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes, *c.expected);
  }
  EXPECT_NE(q1, q75);
}

TEST(EncodeJpeg, LibraryFatalErrorsAbortCleanlyWithTheFixedMessage) {
  // An empty picture and one wider than JPEG allows both stop the library inside its calls.
  for (const RgbaImage& image : {RgbaImage{0, 0, {}}, testing::solid(70000, 1, 1, 2, 3, 255)}) {
    SCOPED_TRACE(image.width);
    auto bytes = encode_jpeg(image, 80);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), "处理失败");
  }
}

TEST(EncodeJpeg, LargeOutputsGrowTheBufferIntact) {
  // Noise at quality 100 outgrows the first output block several times.
  RgbaImage image = testing::photo(512, 384);
  std::uint32_t seed = 7;
  for (auto& byte : image.pixels) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  auto bytes = encode_jpeg(image, 100);
  ASSERT_TRUE(bytes.ok());
  EXPECT_GT(bytes->size(), 256u * 1024);
  const JpegInfo info = decode_with_system_libjpeg(*bytes);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.width, 512u);
  EXPECT_EQ(bytes->at(bytes->size() - 2), 0xFF);
  EXPECT_EQ(bytes->back(), 0xD9);
}

TEST(EncodeJpeg, LargePicturesEncodeTheSameEveryTime) {
  // The whole picture's coefficients of 2000 x 1500 take megabytes: blocks that the encoder's
  // memory manager maps on their own, in huge pages. A small picture between the large ones mixes
  // them with blocks from malloc. Every encoding must read back as the picture and be the same
  // file as the first: a block too short, overlapping or freed early shows up here.
  const RgbaImage large = testing::photo(2000, 1500);
  const RgbaImage small = testing::photo(64, 48);
  Bytes first;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto bytes = encode_jpeg(large, 90);
    ASSERT_TRUE(bytes.ok());
    ASSERT_TRUE(encode_jpeg(small, 90).ok());
    if (round == 0) {
      first = *bytes;
      const JpegInfo info = decode_with_system_libjpeg(first);
      ASSERT_TRUE(info.ok);
      ASSERT_EQ(info.width, 2000u);
      ASSERT_EQ(info.height, 1500u);
      double difference = 0;
      for (std::size_t i = 0; i < std::size_t{2000} * 1500; ++i) {
        for (int c = 0; c < 3; ++c) {
          difference += std::abs(int{info.rgb[i * 3 + c]} - int{large.pixels[i * 4 + c]});
        }
      }
      EXPECT_LT(difference / (2000.0 * 1500 * 3), 2.0);
    } else {
      EXPECT_TRUE(*bytes == first);
    }
  }
}

// Noise of every strength in patches, over hard edges: coefficients in every band, long zero runs
// and large values side by side, so that every kind of scan the encoder tries has work to do.
RgbaImage busy_picture(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, {}};
  image.pixels.resize(std::size_t{width} * height * 4);
  std::uint32_t noise = 2463534242u;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      const int strength = static_cast<int>(((x / 24) * 7 + (y / 24) * 3) % 6) * 12;
      const int edge = ((x / 37 + y / 29) % 2 == 0) ? 40 : 190;
      std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 4];
      for (int c = 0; c < 3; ++c) {
        const int grain = strength == 0 ? 0 : static_cast<int>((noise >> (c * 8)) % (strength + 1));
        const int v = edge + (c - 1) * 30 + grain - strength / 2;
        p[c] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
      p[3] = 255;
    }
  }
  return image;
}

std::uint64_t fnv1a(const Bytes& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

// Our build of the library codes the same choices faster than the library as released; these are
// the released library's files for these pictures, and not one byte may differ. Photo-like
// pictures give the progressive coder's refinement scans what photos give them (4:4:4 at 92 and
// 100, 4:2:0 at 78); noise gives every band large values; the flat picture of 33,280 blocks a
// component makes its end-of-band runs reach their longest, 0x7FFF blocks, and be written out
// early. Each file must also read back without a word from the decoder: a coding slip that the
// digest would catch shows there as corrupt data.
TEST(EncodeJpeg, FilesKeepTheBytesTheLibraryAsReleasedWrites) {
  struct Case {
    const char* name;
    const RgbaImage* image;
    std::uint8_t quality;
    std::uint64_t digest;
  };
  const RgbaImage photo = testing::photo(333, 251);
  const RgbaImage natural = testing::natural(800, 533, 1);
  const RgbaImage natural_small = testing::natural(128, 128, 2);
  const RgbaImage natural_odd = testing::natural(301, 199, 3);
  const RgbaImage busy = busy_picture(640, 480);
  const RgbaImage busy_small = busy_picture(257, 129);
  const RgbaImage busy_tall = busy_picture(90, 1100);
  const RgbaImage busy_wide = busy_picture(1200, 9);
  const RgbaImage flat = testing::solid(2048, 1040, 90, 140, 200, 255);
  const Case cases[] = {
      {"photo 333x251 q78", &photo, 78, 0xe01f15e1f9af43e0},
      {"natural 800x533 q92", &natural, 92, 0x74f2a79aab7298ed},
      {"natural 800x533 q100", &natural, 100, 0x4e5b9b00f5fb8e3c},
      {"natural 800x533 q78", &natural, 78, 0x8982568eed61b51a},
      {"natural 128x128 q100", &natural_small, 100, 0x77af4290186c6ae4},
      {"natural 301x199 q92", &natural_odd, 92, 0xc416aed698109981},
      {"busy 640x480 q78", &busy, 78, 0x8b3406535ebf27fd},
      {"busy 640x480 q35", &busy, 35, 0x7042806ed3d2806b},
      {"busy 257x129 q92", &busy_small, 92, 0xb0ee7860b3998657},
      {"busy 90x1100 q60", &busy_tall, 60, 0x2c2163794cf34c7a},
      {"busy 1200x9 q100", &busy_wide, 100, 0xed9b85a2bea7bc7d},
      {"flat 2048x1040 q92", &flat, 92, 0x260db56a3cf65662},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = encode_jpeg(*c.image, c.quality);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(fnv1a(*bytes), c.digest)
        << std::hex << "0x" << fnv1a(*bytes) << std::dec << " " << bytes->size() << " bytes";
    const JpegInfo info = decode_with_system_libjpeg(*bytes);
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.warnings, 0);
    EXPECT_EQ(info.width, c.image->width);
  }
}

}  // namespace
}  // namespace kestrova
