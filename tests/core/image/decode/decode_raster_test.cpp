// JPEG, GIF, WebP, TIFF and BMP decoding against reference decodings made by the Debian tools
// (ImageMagick, dwebp), exact for the lossless formats; EXIF orientation on JPEG, WebP and TIFF.
#include <gtest/gtest.h>

#include "core/image/decode/decode.h"
#include "core/image/decode/decode_fixtures.h"
#include "core/jpeg_fixtures.h"
#include "core/messages.h"

namespace kestrova {
namespace {

using testing::run;
using testing::ScratchDir;
using testing::shell_arg;

// ImageMagick's decoding of a file as the reference, in RGB at 16 bits so that the narrowing to 8
// bits is the test's own.
RgbaImage reference(const std::filesystem::path& file, const std::string& options = "") {
  // The reference is written beside the file with ".ref.pam" appended, so repeated calls for the
  // same file reuse one path.
  const auto pam = file.string() + ".ref.pam";
  // `options` comes after the input file, so operations such as -auto-orient or -rotate 90 act on
  // the picture before it is written as 16-bit sRGB.
  run("convert " + shell_arg(file) + " " + options +
      " -colorspace sRGB -depth 16 PAM:" + shell_arg(pam));
  return testing::read_pam(pam);
}

TEST(DecodeJpeg, EveryOrientationComesOutUpright) {
  ScratchDir dir;
  testing::write_png_rgba(dir / "stored.png", testing::blocks(48, 32));
  // Orientations 1 to 8 each get their own JPEG, encoded from the same PNG and then tagged by
  // exiftool, where -n writes the tag as a number.
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const auto jpeg = dir / ("o" + std::to_string(orientation) + ".jpg");
    run("convert " + shell_arg(dir / "stored.png") + " -quality 95 " + shell_arg(jpeg));
    run("exiftool -n -overwrite_original -Orientation=" + std::to_string(orientation) + " " +
        shell_arg(jpeg));
    // ImageMagick applies the tag with -auto-orient; for orientations 5 to 8 this swaps width and
    // height, and the decoder and probe must swap them as well.
    const RgbaImage want = reference(jpeg, "-auto-orient");
    const auto decoded = load_image(jpeg);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->image.width, want.width);
    EXPECT_EQ(decoded->image.height, want.height);
    // Both sides decode the same JPEG file, so a mean difference under 2 levels only allows for
    // the two decoders rounding differently.
    EXPECT_LT(testing::mean_abs_diff(decoded->image, want), 2.0);
    EXPECT_EQ(decoded->format, FormatName::Jpeg);
    EXPECT_FALSE(decoded->has_alpha);

    const auto probe = probe_image(jpeg);
    ASSERT_TRUE(probe.ok()) << probe.error();
    EXPECT_EQ(probe->width, want.width);
    EXPECT_EQ(probe->height, want.height);
    EXPECT_EQ(probe->format, FormatName::Jpeg);
  }
}

// What the memory estimate costs a JPEG by: a file in one scan is decoded a few rows at a time,
// one stored in several scans, progressive or sequential, holds the coefficients of the whole
// picture until its last scan.
TEST(DecodeJpeg, TheProbeTellsWhetherTheFileIsStoredInSeveralScans) {
  ScratchDir dir;
  const RgbaImage picture = testing::blocks(40, 24);
  testing::write_png_rgba(dir / "src.png", picture);
  // ImageMagick's "-interlace none" gives a single sequential scan and "-interlace JPEG" a
  // progressive file of several scans; only the second must set whole_coefficients.
  for (const auto& [interlace, several] : {std::pair{"none", false}, std::pair{"JPEG", true}}) {
    SCOPED_TRACE(interlace);
    const auto jpeg = dir / (std::string(interlace) + ".jpg");
    run("convert " + shell_arg(dir / "src.png") + " -interlace " + interlace + " -quality 90 " +
        shell_arg(jpeg));
    const auto probe = probe_image_size(jpeg);
    ASSERT_TRUE(probe.ok()) << probe.error();
    EXPECT_EQ(probe->whole_coefficients, several);
  }
  // Sequential, each colour in a scan of its own: the same coefficients as in one scan.
  RgbaImage in_one_scan;
  for (const auto scans : {testing::jpeg::Scans::kOne, testing::jpeg::Scans::kOnePerColour}) {
    const bool several = scans == testing::jpeg::Scans::kOnePerColour;
    SCOPED_TRACE(several ? "a scan for each colour" : "one scan");
    // rgb_jpeg writes the same picture either in one scan or sequentially with one scan per
    // colour.
    const Bytes bytes = testing::jpeg::rgb_jpeg(picture, scans);
    testing::write_bytes(dir / "scans.jpg", std::string(bytes.begin(), bytes.end()));
    const auto probe = probe_image_size(dir / "scans.jpg");
    ASSERT_TRUE(probe.ok()) << probe.error();
    EXPECT_EQ(probe->whole_coefficients, several);
    auto decoded = load_image(dir / "scans.jpg");
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    // Sequential scans hold the same coefficients as one scan, so the pixels must match the
    // one-scan decoding exactly, not just closely.
    if (several) {
      EXPECT_TRUE(testing::same_pixels(decoded->image, in_one_scan));
    } else {
      in_one_scan = std::move(decoded->image);
    }
  }
}

TEST(DecodeJpeg, GreyAndCmykBecomeRgba) {
  ScratchDir dir;
  testing::write_png_rgba(dir / "src.png", testing::blocks(40, 24));
  // Grey and CMYK files are each compared with ImageMagick's decoding of the same file, within a
  // mean of 3 levels.
  for (const char* space : {"Gray", "CMYK"}) {
    SCOPED_TRACE(space);
    const auto jpeg = dir / (std::string(space) + ".jpg");
    run("convert " + shell_arg(dir / "src.png") + " -colorspace " + space + " -quality 95 " +
        shell_arg(jpeg));
    const auto decoded = load_image(jpeg);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_LT(testing::mean_abs_diff(decoded->image, reference(jpeg)), 3.0);
  }
}

TEST(DecodeGif, FirstFrameOnTheScreenAndTheFrameCount) {
  ScratchDir dir;
  const auto anim = dir / "anim.gif";
  // Five solid 12 x 8 frames; only the first is decoded, but the frame count, the probe's pages
  // and count_gif_frames must all report five.
  run("convert -size 12x8 xc:red xc:lime xc:blue xc:yellow xc:white " + shell_arg(anim));
  const auto decoded = load_image(anim);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->frames, 5u);
  // Alpha is expected even though every frame here is opaque, and the still GIF below is held to
  // the same rule.
  EXPECT_TRUE(decoded->has_alpha);
  EXPECT_EQ(decoded->format, FormatName::Gif);
  // The "[0]" suffix makes ImageMagick read frame 0 only, so the reference is the first frame
  // alone.
  EXPECT_TRUE(testing::same_pixels(decoded->image, reference(dir / "anim.gif[0]")));
  EXPECT_EQ(probe_image(anim)->pages, 5u);
  EXPECT_EQ(count_gif_frames(anim), 5u);

  // A still, interlaced picture of many colours.
  testing::write_png_rgba(dir / "pattern.png", testing::pattern(16, 10, false));
  const auto still = dir / "still.gif";
  // An interlaced GIF stores its rows out of order; an exact match with the source pattern shows
  // the decoder puts them back in order.
  run("convert " + shell_arg(dir / "pattern.png") + " -interlace GIF " + shell_arg(still));
  const auto decoded_still = load_image(still);
  ASSERT_TRUE(decoded_still.ok()) << decoded_still.error();
  EXPECT_EQ(decoded_still->frames, 1u);
  EXPECT_TRUE(testing::same_pixels(decoded_still->image, testing::pattern(16, 10, false)));
  const auto probe = probe_image(still);
  EXPECT_EQ(probe->pages, 1u);
  EXPECT_TRUE(probe->has_alpha);

  // A first frame smaller than the screen, with a transparent colour: the rest stays clear.
  const auto framed = dir / "framed.gif";
  // A 6 x 4 red frame with one transparent pixel sits at offset (2, 3) on a 10 x 8 screen; the
  // decoded image is the whole screen, and flattening onto "none" gives a reference whose
  // uncovered area is fully transparent.
  run("convert -size 6x4 xc:red -fill none -draw 'point 0,0' -set page 10x8+2+3 " +
      shell_arg(framed));
  const auto decoded_framed = load_image(framed);
  ASSERT_TRUE(decoded_framed.ok()) << decoded_framed.error();
  EXPECT_TRUE(testing::same_pixels(decoded_framed->image,
                                   reference(framed, "-background none -layers flatten")));
}

TEST(DecodeWebp, LosslessLossyAndAnimated) {
  ScratchDir dir;
  const RgbaImage picture = testing::pattern(19, 11, true);
  testing::write_png_rgba(dir / "src.png", picture);

  // -exact keeps the colour under transparent pixels, so the lossless decoding can be compared
  // with the source byte for byte.
  run("cwebp -lossless -exact " + shell_arg(dir / "src.png") + " -o " +
      shell_arg(dir / "lossless.webp"));
  const auto lossless = load_image(dir / "lossless.webp");
  ASSERT_TRUE(lossless.ok()) << lossless.error();
  EXPECT_TRUE(testing::same_pixels(lossless->image, picture));
  EXPECT_TRUE(lossless->has_alpha);
  EXPECT_EQ(lossless->format, FormatName::Webp);

  run("cwebp -q 70 -alpha_q 100 " + shell_arg(dir / "src.png") + " -o " +
      shell_arg(dir / "lossy.webp"));
  // The lossy file has no exact source to compare with, so dwebp's decoding of that same file is
  // the reference, and the two must agree exactly.
  run("dwebp " + shell_arg(dir / "lossy.webp") + " -pam -o " + shell_arg(dir / "lossy.pam"));
  const auto lossy = load_image(dir / "lossy.webp");
  ASSERT_TRUE(lossy.ok()) << lossy.error();
  EXPECT_TRUE(testing::same_pixels(lossy->image, testing::read_pam(dir / "lossy.pam")));
  EXPECT_TRUE(lossy->has_alpha);

  testing::write_png_rgba(dir / "second.png", testing::pattern(19, 11, false));
  // Two frames with the source first; the decoded image must be that first frame, and the frame
  // count reported is 1.
  run("img2webp -lossless " + shell_arg(dir / "src.png") + " " + shell_arg(dir / "second.png") +
      " -o " + shell_arg(dir / "anim.webp"));
  const auto anim = load_image(dir / "anim.webp");
  ASSERT_TRUE(anim.ok()) << anim.error();
  EXPECT_TRUE(testing::same_pixels(anim->image, picture));
  EXPECT_EQ(anim->frames, 1u);

  const auto opaque = dir / "opaque.webp";
  // The second pattern has no alpha, so neither load nor probe may report alpha for its lossy
  // encoding.
  run("cwebp -q 80 " + shell_arg(dir / "second.png") + " -o " + shell_arg(opaque));
  EXPECT_FALSE(load_image(opaque)->has_alpha);
  EXPECT_FALSE(probe_image(opaque)->has_alpha);
}

TEST(DecodeWebp, ExifChunkTurnsThePicture) {
  ScratchDir dir;
  testing::write_png_rgba(dir / "src.png", testing::pattern(9, 4, false));
  run("cwebp -lossless " + shell_arg(dir / "src.png") + " -o " + shell_arg(dir / "plain.webp"));
  // Orientation 6 gives the 9 x 4 picture a quarter turn clockwise, which matches ImageMagick's
  // -rotate 90 and a probed size of 4 x 9.
  const auto exif = testing::orientation_only_exif(6, false);
  testing::write_bytes(dir / "exif.bin", std::string(exif.begin(), exif.end()));
  run("webpmux -set exif " + shell_arg(dir / "exif.bin") + " " + shell_arg(dir / "plain.webp") +
      " -o " + shell_arg(dir / "turned.webp"));
  const auto decoded = load_image(dir / "turned.webp");
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_TRUE(testing::same_pixels(decoded->image, reference(dir / "src.png", "-rotate 90")));
  const auto probe = probe_image(dir / "turned.webp");
  EXPECT_EQ(probe->width, 4u);
  EXPECT_EQ(probe->height, 9u);
}

TEST(DecodeTiff, FirstPageOfManyLayouts) {
  ScratchDir dir;
  testing::write_png_rgba(dir / "first.png", testing::pattern(13, 7, true));
  testing::write_png_rgba(dir / "second.png", testing::blocks(13, 7));
  const auto multi = dir / "multi.tif";
  // Two pages in one file; only the first is decoded, and both the frame count and the probe's
  // pages stay at 1.
  run("convert " + shell_arg(dir / "first.png") + " " + shell_arg(dir / "second.png") + " " +
      shell_arg(multi));
  const auto decoded = load_image(multi);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_TRUE(testing::same_pixels(decoded->image, testing::pattern(13, 7, true)));
  EXPECT_TRUE(decoded->has_alpha);
  EXPECT_EQ(decoded->format, FormatName::Tiff);
  EXPECT_EQ(decoded->frames, 1u);
  EXPECT_EQ(probe_image(multi)->pages, 1u);

  struct Layout {
    const char* name;
    std::string options;
    bool has_alpha;
  };
  // Each layout is compared with ImageMagick's decoding of the same file, so what is tested is the
  // reading of the layout; layouts with -alpha off drop the source's alpha and expect has_alpha
  // false.
  const Layout layouts[] = {
      {"16-bit grey with alpha", "-colorspace Gray -depth 16", true},
      {"16-bit rgb", "-alpha off -depth 16", false},
      {"palette", "-alpha off -type Palette", false},
      {"tiled", "-define tiff:tile-geometry=16x16", true},
      {"separate planes", "-interlace Plane", true},
      {"deflate", "-compress Zip", true},
      {"bilevel", "-alpha off -type Bilevel", false},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const auto file = dir / "layout.tif";
    // Every layout is written to the same layout.tif, and its reference to the same
    // layout.tif.ref.pam.
    run("convert " + shell_arg(dir / "first.png") + " " + layout.options + " " + shell_arg(file));
    const auto got = load_image(file);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_TRUE(testing::same_pixels(got->image, reference(file)));
    EXPECT_EQ(got->has_alpha, layout.has_alpha);
    EXPECT_EQ(probe_image(file)->has_alpha, layout.has_alpha);
  }
}

TEST(DecodeTiff, OrientationTagTurnsThePicture) {
  ScratchDir dir;
  testing::write_png_rgba(dir / "src.png", testing::pattern(10, 3, false));
  // Computed once: all three layouts below must decode to the same quarter-turned 3 x 10 picture.
  const RgbaImage want = reference(dir / "src.png", "-rotate 90");
  // Stored rows, and libtiff's own RGBA reader (palette, tiles), which must not turn it as well.
  for (const char* layout : {"", "-alpha off -type Palette", "-define tiff:tile-geometry=16x16"}) {
    SCOPED_TRACE(layout);
    const auto file = dir / "turned.tif";
    // RightTop is the orientation that calls for the quarter turn clockwise that -rotate 90 gives
    // in the reference.
    run("convert " + shell_arg(dir / "src.png") + " " + layout + " -orient RightTop " +
        shell_arg(file));
    const auto decoded = load_image(file);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_TRUE(testing::same_pixels(decoded->image, want));
    const auto probe = probe_image(file);
    EXPECT_EQ(probe->width, 3u);
    EXPECT_EQ(probe->height, 10u);
  }
}

TEST(DecodeBmp, SeveralDepths) {
  ScratchDir dir;
  testing::write_png_rgba(dir / "opaque.png", testing::pattern(11, 6, false));
  testing::write_png_rgba(dir / "alpha.png", testing::pattern(11, 6, true));
  struct Variant {
    const char* name;
    const char* source;
    std::string options;
    bool has_alpha;
  };
  const Variant variants[] = {
      {"24-bit", "opaque.png", "BMP3:", false},
      {"8-bit palette", "opaque.png", "-type Palette -compress None BMP3:", false},
      {"8-bit run-length", "opaque.png", "-type Palette -compress RLE BMP3:", false},
      {"4-bit palette", "opaque.png", "-colors 16 -type Palette -compress None BMP3:", false},
      {"1-bit", "opaque.png", "-type Bilevel BMP3:", false},
      {"16-bit 565", "opaque.png", "-alpha off -define bmp:subtype=RGB565 BMP:", false},
      {"32-bit with alpha", "alpha.png", "BMP:", true},
      {"top-down rows", "opaque.png", "-flip -define bmp:top-down=true BMP3:", false},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    const auto file = dir / "variant.bmp";
    const std::string options = v.options;
    // Splits the options at the last space: "-type Palette -compress None BMP3:" gives flags
    // "-type Palette -compress None" and coder "BMP3:"; a string with no space, such as "BMP:", is
    // all coder.
    const auto prefix_at = options.rfind(' ');
    const std::string flags = prefix_at == std::string::npos ? "" : options.substr(0, prefix_at);
    const std::string coder =
        prefix_at == std::string::npos ? options : options.substr(prefix_at + 1);
    // The coder is joined to the output path with no space, so ImageMagick takes it as the format
    // to write the file in.
    run("convert " + shell_arg(dir / v.source) + " " + flags + " " + coder + shell_arg(file));
    const auto got = load_image(file);
    ASSERT_TRUE(got.ok()) << got.error();
    // The top-down variant flips the source first, so the reference is what the written file
    // holds, not the unflipped pattern.
    EXPECT_TRUE(testing::same_pixels(got->image, reference(file)));
    EXPECT_EQ(got->has_alpha, v.has_alpha);
    EXPECT_EQ(got->format, FormatName::Bmp);
  }
}

// A run-length BMP of three palette colours (black, red, green), written by hand because the
// Debian tools write no 4-bit runs, no skips and no literal groups.
std::string rle_bmp(std::uint32_t width, std::uint32_t height, int bits, const std::string& runs) {
  // Writes v as `bytes` little-endian bytes, the order BMP headers use.
  auto le = [](std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
  };
  const std::string palette =
      std::string("\0\0\0\0", 4) + std::string("\0\0\xff\0", 4) + std::string("\0\xff\0\0", 4);
  // The pixel data starts after the 14-byte file header, the 40-byte info header and the 12
  // palette bytes: 14 + 40 + 12 = 66.
  const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(palette.size());
  // Info header fields in order: header size, width, height (positive, so rows run bottom-up), one
  // plane, bits per pixel, compression 1 for 8-bit or 2 for 4-bit run-length, data size, two
  // resolutions, 3 colours used, 0 important.
  std::string info = le(40, 4) + le(width, 4) + le(height, 4) + le(1, 2) + le(bits, 2) +
                     le(bits == 8 ? 1 : 2, 4) + le(static_cast<std::uint32_t>(runs.size()), 4) +
                     le(2835, 4) + le(2835, 4) + le(3, 4) + le(0, 4);
  // "BM", the total file size, a zero reserved field and the data offset make up the 14-byte file
  // header.
  return "BM" + le(offset + static_cast<std::uint32_t>(runs.size()), 4) + le(0, 4) + le(offset, 4) +
         info + palette + runs;
}

// Builds the expected image from one digit per pixel, top row first; each digit must be '0' to
// '2', because it indexes the three-colour table directly.
RgbaImage from_indices(std::uint32_t width, std::uint32_t height, const std::string& indices) {
  static const std::uint8_t kColours[3][4] = {{0, 0, 0, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}};
  RgbaImage image{width, height, {}};
  for (const char c : indices) {
    const auto* colour = kColours[c - '0'];
    image.pixels.insert(image.pixels.end(), colour, colour + 4);
  }
  return image;
}

TEST(DecodeBmp, RunLengthCodingByHand) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string file;
    RgbaImage want;
  };
  // The expected images list the top row first, while the run-length data describes the bottom row
  // first, as a positive height in the header requires.
  const Case cases[] = {
      // Bottom row: a run of three, a run of one, end of line. Top row: skip one pixel, three
      // literal pixels padded to an even count, end of picture.
      {"8-bit runs, skip and literals",
       rle_bmp(4, 2, 8,
               std::string("\x03\x01\x01\x02\x00\x00"
                           "\x00\x02\x01\x00"
                           "\x00\x03\x02\x01\x02\x00"
                           "\x00\x01",
                           18)),
       from_indices(4, 2,
                    "0212"
                    "1112")},
      // A run of five alternating nibbles, then three literal nibbles.
      {"4-bit runs and literals",
       rle_bmp(8, 1, 4, std::string("\x05\x12\x00\x03\x21\x20\x00\x01", 8)),
       from_indices(8, 1, "12121212")},
  };
  // Each case is written to the same rle.bmp, and the probe must also report the size given in the
  // header.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_bytes(dir / "rle.bmp", c.file);
    const auto decoded = load_image(dir / "rle.bmp");
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_TRUE(testing::same_pixels(decoded->image, c.want));
    EXPECT_FALSE(decoded->has_alpha);
    const auto probe = probe_image(dir / "rle.bmp");
    EXPECT_EQ(probe->width, c.want.width);
    EXPECT_EQ(probe->height, c.want.height);
  }
  // Runs that stop before the end-of-picture mark: cut short.
  testing::write_bytes(dir / "cut.bmp", rle_bmp(4, 2, 8, std::string("\x03\x01", 2)));
  EXPECT_EQ(load_image(dir / "cut.bmp").error(), msg::kCorrupt);
}

}  // namespace
}  // namespace kestrova
