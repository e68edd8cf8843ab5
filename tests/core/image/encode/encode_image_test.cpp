// What holds for every recipe of encode_image.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/image/encode/encode.h"
#include "core/image/encode/encode_test_images.h"

namespace kestrova {
namespace {

struct Recipe {
  const char* format;
  bool lossless;
};
// Every test loops over all nine; JPEG appears only as lossy.
constexpr Recipe kRecipes[] = {{"png", false},  {"png", true},   {"jpeg", false},
                               {"webp", false}, {"webp", true},  {"avif", false},
                               {"avif", true},  {"tiff", false}, {"tiff", true}};

std::string name_of(const Recipe& r) {
  return std::string(r.format) + (r.lossless ? " lossless" : " lossy");
}

// Alpha is varied before encoding, and the caller's pixels must be unchanged after every recipe,
// so no encoder may convert or premultiply in place.
TEST(EncodeImage, EveryRecipeLeavesThePixelsAlone) {
  RgbaImage image = testing::photo(33, 17);
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = i % 256;
  const Bytes before = image.pixels;
  for (const Recipe& r : kRecipes) {
    SCOPED_TRACE(name_of(r));
    auto bytes = encode_image(image, r.format, 60, r.lossless);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_FALSE(bytes->empty());
    EXPECT_EQ(image.pixels, before);
  }
}

// encode_image_releasing must give the very bytes encode_image gives. A capacity of 0 shows the
// buffer was freed, not just cleared.
TEST(EncodeImage, ReleasingGivesTheSameBytesAndFreesThePicture) {
  RgbaImage image = testing::photo(70, 41);
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = i % 256;
  for (const Recipe& r : kRecipes) {
    SCOPED_TRACE(name_of(r));
    auto kept = encode_image(image, r.format, 70, r.lossless);
    ASSERT_TRUE(kept.ok()) << kept.error();
    RgbaImage handed = image;
    auto released = encode_image_releasing(handed, r.format, 70, r.lossless);
    ASSERT_TRUE(released.ok()) << released.error();
    EXPECT_EQ(*released, *kept);
    EXPECT_TRUE(handed.pixels.empty());
    EXPECT_EQ(handed.pixels.capacity(), 0u);
  }
}

// A buffer one byte short of width × height × 4 must be refused with the fixed message before any
// encoder reads it.
TEST(EncodeImage, ShortPixelBuffersAreRefusedNotRead) {
  RgbaImage image = testing::photo(20, 10);
  image.pixels.resize(image.pixels.size() - 1);
  for (const Recipe& r : kRecipes) {
    SCOPED_TRACE(name_of(r));
    auto bytes = encode_image(image, r.format, 60, r.lossless);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), "处理失败");
  }
}

// Any zero side must fail with some message; its wording is not fixed.
TEST(EncodeImage, EmptyPicturesFailWithAMessage) {
  for (const RgbaImage& image : {RgbaImage{0, 0, {}}, RgbaImage{0, 5, {}}, RgbaImage{5, 0, {}}}) {
    for (const Recipe& r : kRecipes) {
      SCOPED_TRACE(name_of(r) + " " + std::to_string(image.width) + "x" +
                   std::to_string(image.height));
      auto bytes = encode_image(image, r.format, 60, r.lossless);
      ASSERT_FALSE(bytes.ok());
      EXPECT_FALSE(bytes.error().empty());
    }
  }
}

// Six threads run every recipe on one shared const image and must match the serial results, which
// exposes any state shared across calls.
TEST(EncodeImage, ConcurrentCallsGiveTheSameBytesAsOneAtATime) {
  const RgbaImage image = testing::photo(48, 40);
  std::vector<Bytes> expected;
  for (const Recipe& r : kRecipes)
    expected.push_back(encode_image(image, r.format, 70, r.lossless).value());
  constexpr int kThreads = 6;
  std::vector<std::vector<Bytes>> got(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (const Recipe& r : kRecipes) {
          auto bytes = encode_image(image, r.format, 70, r.lossless);
          // A failed encode is stored as empty bytes, so it shows as a mismatch rather than an
          // exception inside the thread.
          got[t].push_back(bytes.ok() ? *bytes : Bytes{});
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], expected) << t;
}

}  // namespace
}  // namespace kestrova
