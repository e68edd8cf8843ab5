// The reduced JPEG road of the previews: it must give the same preview size as the full road for
// every EXIF orientation, nearly the same pixels, and never a message of its own.
#include <webp/decode.h>

#include <gtest/gtest.h>

#include "core/engine/preview.h"
#include "core/image/decode/decode.h"
#include "core/image/decode/decode_scaled.h"
#include "core/image/transform/resize.h"
#include "engine_fixtures.h"
#include "jpeg_fixtures.h"
#include "ssim/luma_ssim.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using namespace testing::jpeg;

PixelSize preview_box(std::uint32_t width, std::uint32_t height, std::uint32_t max_size) {
  const auto [w, h] = preview_size(width, height, max_size);
  return {w, h};
}

// The preview's pixels on the full road: the whole picture decoded, then Lanczos3 into the box.
RgbaImage full_road(const fs::path& path, std::uint32_t max_size) {
  auto decoded = load_image(path);
  EXPECT_TRUE(decoded.ok()) << decoded.error();
  if (!decoded) return {};
  const PixelSize size = preview_box(decoded->image.width, decoded->image.height, max_size);
  auto resized = resize_image(std::move(decoded->image), ResizePlan{size.width, size.height, true});
  return resized ? std::move(resized).value() : RgbaImage{};
}

Bytes url_bytes(const std::string& url) {
  const std::string text = url.substr(url.find(',') + 1);
  Bytes bytes;
  std::uint32_t buffer = 0;
  int bits = 0;
  const std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (char c : text) {
    if (c == '=') break;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) bits -= 8, bytes.push_back(static_cast<std::uint8_t>(buffer >> bits));
  }
  return bytes;
}

PixelSize webp_size(const std::string& url) {
  const Bytes bytes = url_bytes(url);
  int w = 0, h = 0;
  if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) return {};
  return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

// The preview's pixels, as the page would show them.
RgbaImage webp_pixels(const std::string& url) {
  const Bytes bytes = url_bytes(url);
  int w = 0, h = 0;
  std::uint8_t* rgba = WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h);
  if (rgba == nullptr) return {};
  RgbaImage image{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                  std::vector<std::uint8_t>(rgba, rgba + std::size_t(w) * h * 4)};
  WebPFree(rgba);
  return image;
}

TEST(JpegScale, SmallestWhosePictureStillCoversTheWantedSize) {
  struct Case {
    std::uint32_t sw, sh, ww, wh, eighths;
  };
  const Case cases[] = {
      {6000, 4000, 128, 85, 1},     // 750 x 500
      {6000, 4000, 1920, 1280, 3},  // 2250 x 1500, 1.17 times the box; 2/8 gives 1500 x 1000
      {2300, 2300, 250, 250, 1},    // 287.5: exactly 1.15 times
      {2300, 2300, 251, 251, 2},
      {2561, 3837, 1281, 1920, 5},  // 1600.625 x 2398.125
      {4000, 3000, 1600, 1200, 5},  // 4/8 would do (2000 x 1500); never taken
      {4000, 400, 500, 100, 3},     // the short side decides
      {1600, 1200, 1200, 900, 7},
      {1600, 1200, 1300, 975, 8},  // 7/8 is too close: decoded whole
      {100, 100, 100, 100, 8},     // nothing to shrink
      {100, 100, 200, 200, 8},     // an enlargement
      {1, 1, 1, 1, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jpeg_scale_eighths(c.sw, c.sh, c.ww, c.wh), c.eighths)
        << c.sw << "x" << c.sh << " -> " << c.ww << "x" << c.wh;
  }
}

TEST(PreviewScaled, EveryOrientationMatchesTheFullRoad) {
  TempDir dir;
  const Bytes plain = encoded_jpeg(quadrants(1600, 1200));
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    const fs::path path = dir / ("o" + std::to_string(orientation) + ".jpg");
    testing::write_bytes(path,
                         with_segment(plain, exif_segment(orientation, orientation % 2 == 0)));
    const RgbaImage reference = full_road(path, 128);
    const bool swaps = orientation >= 5;
    ASSERT_EQ(reference.width, swaps ? 96u : 128u);
    ASSERT_EQ(reference.height, swaps ? 128u : 96u);

    auto shrunk = load_jpeg_shrunk(
        path, [](std::uint32_t w, std::uint32_t h) { return preview_box(w, h, 128); });
    ASSERT_TRUE(shrunk.has_value());
    EXPECT_EQ(shrunk->eighths, 1u);  // 200 x 150 still covers 128 x 96 with room
    EXPECT_EQ(shrunk->full_width, swaps ? 1200u : 1600u);
    EXPECT_EQ(shrunk->full_height, swaps ? 1600u : 1200u);
    EXPECT_EQ(shrunk->image.width, swaps ? 150u : 200u);
    EXPECT_EQ(shrunk->image.height, swaps ? 200u : 150u);
    auto preview =
        resize_image(std::move(shrunk->image), ResizePlan{reference.width, reference.height, true});
    ASSERT_TRUE(preview.ok());
    // A wrong turn moves whole quadrants (differences near 100); the two roads differ only in
    // how the detail was averaged.
    EXPECT_LT(mean_abs_difference(*preview, reference), 1.0);

    auto url = build_preview(path.string(), 128);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(webp_size(*url), (PixelSize{reference.width, reference.height}));
  }
}

TEST(PreviewScaled, StaysWithTheFullRoadWhereTheReductionDoesNotDivideTheSides) {
  TempDir dir;
  // 1601 x 1201 at 1/8 (boxes 100 and 128) leaves a last reduced row and column that stand for an
  // eighth of a pixel; a turn or mirror puts them first. Mapped over the
  // pixel count instead of the picture, these previews score 0.90 to 0.98; the WebP's own loss
  // keeps the right ones near 0.996.
  const Bytes picture = encoded_jpeg(ripples(1601, 1201), 95);
  for (int orientation : {1, 3, 6}) {
    const fs::path path = dir / ("o" + std::to_string(orientation) + ".jpg");
    testing::write_bytes(path, with_segment(picture, exif_segment(orientation, false)));
    for (std::uint32_t box : {100u, 128u}) {
      SCOPED_TRACE("orientation " + std::to_string(orientation) + ", box " + std::to_string(box));
      auto url = build_preview(path.string(), box);
      ASSERT_TRUE(url.ok()) << url.error();
      EXPECT_GE(measure::luma_ssim(webp_pixels(*url), full_road(path, box)), 0.99);
    }
  }
}

TEST(PreviewScaled, LargeBoxUsesAMilderScaleOrNone) {
  TempDir dir;
  const fs::path path = dir / "wide.jpg";
  testing::write_bytes(path, encoded_jpeg(quadrants(1600, 1200)));
  const auto box = [](std::uint32_t max_size) {
    return [max_size](std::uint32_t w, std::uint32_t h) { return preview_box(w, h, max_size); };
  };
  auto milder = load_jpeg_shrunk(path, box(400));  // 2/8 gives the box itself: 3/8, 600 x 450
  ASSERT_TRUE(milder.has_value());
  EXPECT_EQ(milder->eighths, 3u);
  EXPECT_LT(mean_abs_difference(*resize_image(std::move(milder->image), ResizePlan{400, 300, true}),
                                full_road(path, 400)),
            1.0);
  auto most = load_jpeg_shrunk(path, box(1200));  // 1400 x 1050 at 7/8
  ASSERT_TRUE(most.has_value());
  EXPECT_EQ(most->eighths, 7u);
  EXPECT_FALSE(load_jpeg_shrunk(path, box(1300)).has_value());  // too close for 7/8
  EXPECT_FALSE(load_jpeg_shrunk(path, box(1700)).has_value());  // fits the box: no resize at all
}

TEST(PreviewScaled, OtherFilesTakeTheFullRoad) {
  TempDir dir;
  const auto thumb = [](std::uint32_t w, std::uint32_t h) { return preview_box(w, h, 128); };
  struct Case {
    const char* name;
    Bytes bytes;
  };
  auto png = encode_image(quadrants(1600, 1200), "png", 90, true);
  ASSERT_TRUE(png.ok());
  const Case cases[] = {
      {"png.png", *png},
      {"png-named.jpg", *png},                           // the content decides, not the name
      {"small.jpg", encoded_jpeg(quadrants(160, 120))},  // too close to the box for any scale
      {"cmyk.jpg", cmyk_jpeg(1600, 1200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_bytes(dir / c.name, c.bytes);
    EXPECT_FALSE(load_jpeg_shrunk(dir / c.name, thumb).has_value());
    auto url = build_preview((dir / c.name).string(), 128);
    ASSERT_TRUE(url.ok()) << url.error();
    auto decoded = load_image(dir / c.name);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(webp_size(*url), preview_box(decoded->image.width, decoded->image.height, 128));
  }
  // A JPEG under another extension is still reduced.
  testing::write_bytes(dir / "jpeg-named.png", encoded_jpeg(quadrants(1600, 1200)));
  EXPECT_TRUE(load_jpeg_shrunk(dir / "jpeg-named.png", thumb).has_value());
}

TEST(PreviewScaled, FailuresGiveTheFullRoadsMessage) {
  TempDir dir;
  const Bytes whole = encoded_jpeg(quadrants(1600, 1200));
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"truncated.jpg", Bytes(whole.begin(), whole.begin() + whole.size() / 2)},
      {"header-only.jpg", Bytes(whole.begin(), whole.begin() + 400)},
      {"too-many-pixels.jpg", with_announced_size(whole, 17000, 17000)},
      {"over-memory-limit.jpg", with_announced_size(whole, 15000, 15000)},  // 675 MB of RGB
      {"missing.jpg", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    if (!c.bytes.empty()) testing::write_bytes(path, c.bytes);
    const auto thumb = [](std::uint32_t w, std::uint32_t h) { return preview_box(w, h, 128); };
    EXPECT_FALSE(load_jpeg_shrunk(path, thumb).has_value());
    auto full = load_image(path);
    ASSERT_FALSE(full.ok());
    auto url = build_preview(path.string(), 128);
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.error(), full.error());
    EXPECT_FALSE(url.error().empty());
  }
}

}  // namespace
}  // namespace kestrova
