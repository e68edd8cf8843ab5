// SVG documents: the canvas is the document's size rounded up, rendered at one unit per pixel, and
// the pixels come back un-premultiplied.
#include <gtest/gtest.h>

#include "core/image/decode/decode.h"
#include "core/image/decode/decode_fixtures.h"
#include "core/messages.h"

namespace kestrova {
namespace {

using testing::ScratchDir;

// Address of pixel (x, y); std::size_t{y} makes the index arithmetic run in size_t rather than in
// 32-bit unsigned.
const std::uint8_t* pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  return image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
}

TEST(DecodeSvg, FractionalSizeAndHalfTransparentFill) {
  ScratchDir dir;
  testing::write_bytes(dir / "half.svg",
                       "<svg xmlns='http://www.w3.org/2000/svg' width='10.2' height='10.7'>"
                       "<rect width='10.2' height='10.7' fill='red' fill-opacity='0.5'/></svg>");
  const auto decoded = load_image(dir / "half.svg");
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  // Width 10.2 and height 10.7 both round up to 11, so the canvas gets an eleventh column and row
  // that the rectangle covers only in part.
  EXPECT_EQ(decoded->image.width, 11u);
  EXPECT_EQ(decoded->image.height, 11u);
  EXPECT_EQ(decoded->format, FormatName::Svg);
  EXPECT_EQ(decoded->frames, 1u);
  EXPECT_TRUE(decoded->has_alpha);
  const std::uint8_t* inside = pixel(decoded->image, 3, 4);
  // Un-premultiplied, the half-opaque red keeps red at 255 and gets alpha 128 (0.5 x 255 = 127.5,
  // rounded up).
  EXPECT_EQ(std::vector<int>(inside, inside + 4), (std::vector<int>{255, 0, 0, 128}));
  // The last column is covered by a fifth only; nothing is scaled onto the rounded-up canvas.
  EXPECT_LT(pixel(decoded->image, 10, 4)[3], 64);
  // Red stays 255 where alpha is low only because the premultiplied pixel is divided back by its
  // alpha.
  EXPECT_EQ(pixel(decoded->image, 10, 4)[0], 255);

  // The probe must report the same rounded-up size, alpha and single page as the decode.
  const auto probe = probe_image(dir / "half.svg");
  ASSERT_TRUE(probe.ok()) << probe.error();
  EXPECT_EQ(probe->format, FormatName::Svg);
  EXPECT_EQ(probe->width, 11u);
  EXPECT_EQ(probe->height, 11u);
  EXPECT_EQ(probe->pages, 1u);
  EXPECT_TRUE(probe->has_alpha);
  EXPECT_EQ(probe->file_len, std::filesystem::file_size(dir / "half.svg"));
}

TEST(DecodeSvg, SizeFromUnitsViewBoxOrDefault) {
  ScratchDir dir;
  struct Case {
    const char* root;
    std::uint32_t width, height;
  };
  // One inch is 96 units, so 1in x 0.5in gives 96 x 48; with no width and height the viewBox size
  // is used, and with neither the size is 100 x 100.
  const Case cases[] = {
      {"width='1in' height='0.5in'", 96, 48},
      {"viewBox='0 0 30 20'", 30, 20},
      {"", 100, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    testing::write_bytes(dir / "doc.svg", std::string("<svg xmlns='http://www.w3.org/2000/svg' ") +
                                              c.root + "><circle cx='5' cy='5' r='4'/></svg>");
    const auto probe = probe_image(dir / "doc.svg");
    ASSERT_TRUE(probe.ok()) << probe.error();
    EXPECT_EQ(probe->width, c.width);
    EXPECT_EQ(probe->height, c.height);
  }
}

TEST(DecodeSvg, BrokenAndOversizedDocuments) {
  ScratchDir dir;
  // The document ends inside a tag, and load and probe must both refuse it with msg::kUnreadable.
  testing::write_bytes(dir / "broken.svg", "<svg xmlns='http://www.w3.org/2000/svg'><rect");
  EXPECT_EQ(load_image(dir / "broken.svg").error(), msg::kUnreadable);
  EXPECT_EQ(probe_image(dir / "broken.svg").error(), msg::kUnreadable);

  // A 20000 x 20000 document is refused as msg::kTooLarge by the probe as well as by load, so the
  // limit is checked against the declared size.
  testing::write_bytes(dir / "huge.svg",
                       "<svg xmlns='http://www.w3.org/2000/svg' width='20000' height='20000'/>");
  EXPECT_EQ(load_image(dir / "huge.svg").error(), msg::kTooLarge);
  EXPECT_EQ(probe_image(dir / "huge.svg").error(), msg::kTooLarge);

  // A PNG named .svg is decoded as PNG.
  testing::write_png_rgba(dir / "picture.svg", testing::pattern(3, 2, true));
  const auto png = load_image(dir / "picture.svg");
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_EQ(png->format, FormatName::Png);
}

}  // namespace
}  // namespace kestrova
