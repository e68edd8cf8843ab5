// PNG decoding: every colour type and depth comes out as exact 8-bit RGBA.
#include <gtest/gtest.h>

#include "core/image/decode/decode.h"
#include "core/image/decode/decode_fixtures.h"

namespace kestrova {
namespace {

using testing::PngSpec;
using testing::ScratchDir;

// Fills only the header fields of a PngSpec; each case then adds its own rows, palette and tRNS,
// and these must match the colour type and bit depth given here.
PngSpec spec_of(std::uint32_t w, std::uint32_t h, int color_type, int bit_depth,
                bool interlaced = false) {
  PngSpec png_spec;
  png_spec.width = w;
  png_spec.height = h;
  png_spec.color_type = color_type;
  png_spec.bit_depth = bit_depth;
  png_spec.interlaced = interlaced;
  return png_spec;
}

// One fixture: the PNG to write, the exact RGBA the decoder must return, and whether both load and
// probe must report alpha.
struct PngCase {
  const char* name;
  PngSpec png_spec;
  RgbaImage want;
  bool has_alpha;
};

std::vector<PngCase> png_cases() {
  std::vector<PngCase> cases;
  const std::uint32_t w = 5, h = 3;
  // Each case starts from a zeroed 5 x 3 RGBA buffer (60 bytes) and sets every byte it expects,
  // alpha included.
  auto blank = [&] { return RgbaImage{w, h, std::vector<std::uint8_t>(w * h * 4)}; };

  {  // 16-bit RGB: narrowed with rounding
    PngCase c{"16-bit rgb", spec_of(w, h, PNG_COLOR_TYPE_RGB, 16), blank(), false};
    for (std::uint32_t i = 0; i < w * h; ++i) {
      for (int ch = 0; ch < 3; ++ch) {
        // The cast wraps the sum modulo 65536, so the samples spread over the whole 16-bit range;
        // PNG stores each sample high byte first, hence the two pushes below.
        const std::uint16_t v = static_cast<std::uint16_t>(i * 4099 + ch * 20011 + 127);
        c.png_spec.rows.push_back(static_cast<std::uint8_t>(v >> 8));
        c.png_spec.rows.push_back(static_cast<std::uint8_t>(v));
        // The narrowing rounds to nearest: pixel 1, channel 0 has v = 4226, and (4226 * 255 +
        // 32767) / 65535 = 16.
        c.want.pixels[i * 4 + ch] = static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
      }
      c.want.pixels[i * 4 + 3] = 255;
    }
    cases.push_back(c);
  }
  {  // 16-bit RGBA, interlaced
    PngCase c{"16-bit rgba interlaced", spec_of(w, h, PNG_COLOR_TYPE_RGBA, 16, true), blank(),
              true};
    for (std::uint32_t i = 0; i < w * h; ++i) {
      for (int ch = 0; ch < 4; ++ch) {
        // Adding 40000 wraps as well, so alpha takes both high and low values across the 15
        // pixels, not only opaque ones.
        const std::uint16_t v = static_cast<std::uint16_t>(i * 3001 + ch * 15013 + 40000);
        c.png_spec.rows.push_back(static_cast<std::uint8_t>(v >> 8));
        c.png_spec.rows.push_back(static_cast<std::uint8_t>(v));
        c.want.pixels[i * 4 + ch] = static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
      }
    }
    cases.push_back(c);
  }
  {  // 4-bit palette with a shorter tRNS: entries past it are opaque
    PngCase c{"palette with trns", spec_of(w, h, PNG_COLOR_TYPE_PALETTE, 4), blank(), true};
    for (int i = 0; i < 6; ++i) {
      c.png_spec.palette.push_back({static_cast<png_byte>(i * 40),
                                    static_cast<png_byte>(200 - i * 30),
                                    static_cast<png_byte>(i * 7)});
    }
    // Only palette entries 0 to 2 get an alpha here; entries 3 to 5 have none in tRNS and must
    // come out with alpha 255.
    c.png_spec.trns = {0, 128, 255};
    for (std::uint32_t y = 0; y < h; ++y) {
      std::uint8_t packed[3] = {};
      for (std::uint32_t x = 0; x < w; ++x) {
        // The index steps by 2 per row, so every row mixes entries with and without tRNS; for
        // example x = 1, y = 0 gives index 1 and alpha 128.
        const std::uint8_t index = static_cast<std::uint8_t>((x + y * 2) % 6);
        // Even x goes to the high nibble and odd x to the low one; five 4-bit pixels fill three
        // bytes, and the last low nibble stays zero as padding.
        packed[x / 2] |= static_cast<std::uint8_t>(x % 2 ? index : index << 4);
        std::uint8_t* p = c.want.pixels.data() + (y * w + x) * 4;
        p[0] = c.png_spec.palette[index].red;
        p[1] = c.png_spec.palette[index].green;
        p[2] = c.png_spec.palette[index].blue;
        p[3] = index < 3 ? c.png_spec.trns[index] : 255;
      }
      c.png_spec.rows.insert(c.png_spec.rows.end(), packed, packed + 3);
    }
    cases.push_back(c);
  }
  {  // grey + alpha
    PngCase c{"grey alpha", spec_of(w, h, PNG_COLOR_TYPE_GRAY_ALPHA, 8), blank(), true};
    for (std::uint32_t i = 0; i < w * h; ++i) {
      // Over the 15 pixels g runs from 0 to 238 and a from 255 down to 129, so neither wraps.
      const auto g = static_cast<std::uint8_t>(i * 17), a = static_cast<std::uint8_t>(255 - i * 9);
      c.png_spec.rows.push_back(g);
      c.png_spec.rows.push_back(a);
      c.want.pixels[i * 4] = c.want.pixels[i * 4 + 1] = c.want.pixels[i * 4 + 2] = g;
      c.want.pixels[i * 4 + 3] = a;
    }
    cases.push_back(c);
  }
  {  // 1-bit grey: 0 and 255
    PngCase c{"1-bit grey", spec_of(w, h, PNG_COLOR_TYPE_GRAY, 1), blank(), false};
    for (std::uint32_t y = 0; y < h; ++y) {
      std::uint8_t packed = 0;
      for (std::uint32_t x = 0; x < w; ++x) {
        const bool on = (x + y) % 2 == 0;
        // The leftmost pixel is the top bit; row 0 sets x = 0, 2 and 4, giving 0xA8 in the single
        // byte that a 5-pixel 1-bit row needs.
        if (on) packed |= static_cast<std::uint8_t>(0x80 >> x);
        std::uint8_t* p = c.want.pixels.data() + (y * w + x) * 4;
        p[0] = p[1] = p[2] = on ? 255 : 0;
        p[3] = 255;
      }
      c.png_spec.rows.push_back(packed);
    }
    cases.push_back(c);
  }
  {  // grey with a transparent key colour
    PngCase c{"grey with key", spec_of(w, h, PNG_COLOR_TYPE_GRAY, 8), blank(), true};
    c.png_spec.trns = {60};
    for (std::uint32_t i = 0; i < w * h; ++i) {
      // Odd pixels hit the key value 60, and so does even pixel 6 (6 x 10); the expected alpha
      // below makes that pixel transparent too.
      const auto g = static_cast<std::uint8_t>(i % 2 ? 60 : i * 10);
      c.png_spec.rows.push_back(g);
      c.want.pixels[i * 4] = c.want.pixels[i * 4 + 1] = c.want.pixels[i * 4 + 2] = g;
      c.want.pixels[i * 4 + 3] = g == 60 ? 0 : 255;
    }
    cases.push_back(c);
  }
  return cases;
}

TEST(DecodePng, EveryLayoutBecomesExactRgba) {
  ScratchDir dir;
  for (const auto& c : png_cases()) {
    // Every case reuses one file name, and the probe's file_len must equal the size of the file as
    // it was just written.
    const auto path = dir / "case.png";
    testing::write_png(path, c.png_spec);
    const auto decoded = load_image(path);
    ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error();
    EXPECT_TRUE(testing::same_pixels(decoded->image, c.want)) << c.name;
    EXPECT_EQ(decoded->format, FormatName::Png) << c.name;
    EXPECT_EQ(decoded->frames, 1u) << c.name;
    EXPECT_EQ(decoded->has_alpha, c.has_alpha) << c.name;

    // The probe is checked against the same case, so header-only probing must agree with full
    // decoding on size and alpha.
    const auto probe = probe_image(path);
    ASSERT_TRUE(probe.ok()) << c.name << ": " << probe.error();
    EXPECT_EQ(probe->width, c.want.width) << c.name;
    EXPECT_EQ(probe->height, c.want.height) << c.name;
    EXPECT_EQ(probe->has_alpha, c.has_alpha) << c.name;
    EXPECT_EQ(probe->file_len, std::filesystem::file_size(path)) << c.name;
  }
}

TEST(DecodePng, NamedJpgIsDecodedAndReportedAsPng) {
  ScratchDir dir;
  // PNG content under a .jpg name: load and probe must both report Png, so the format comes from
  // the content, not the extension.
  const RgbaImage picture = testing::pattern(7, 4, true);
  testing::write_png_rgba(dir / "photo.jpg", picture);
  const auto decoded = load_image(dir / "photo.jpg");
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->format, FormatName::Png);
  EXPECT_TRUE(testing::same_pixels(decoded->image, picture));
  EXPECT_EQ(probe_image(dir / "photo.jpg")->format, FormatName::Png);
}

TEST(DecodePng, ExifChunkTurnsThePicture) {
  ScratchDir dir;
  RgbaImage picture = testing::pattern(6, 2, false);
  PngSpec png_spec = spec_of(6, 2, PNG_COLOR_TYPE_RGBA, 8);
  // 8-bit RGBA PNG rows have the same byte layout as RgbaImage pixels, so the pattern is written
  // unchanged.
  png_spec.rows = picture.pixels;
  png_spec.exif = testing::orientation_only_exif(8, false);
  testing::write_png(dir / "turned.png", png_spec);
  const auto decoded = load_image(dir / "turned.png");
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  // ASSERT rather than EXPECT: the memcmp below reads the first pixel and relies on the turned 2 x
  // 6 size.
  ASSERT_EQ(decoded->image.width, 2u);
  ASSERT_EQ(decoded->image.height, 6u);
  // Orientation 8: the stored top-right pixel ends at the top-left.
  EXPECT_EQ(0, std::memcmp(decoded->image.pixels.data(), picture.pixels.data() + 5 * 4, 4));
  const auto probe = probe_image(dir / "turned.png");
  EXPECT_EQ(probe->width, 2u);
  EXPECT_EQ(probe->height, 6u);
}

}  // namespace
}  // namespace kestrova
