// What the user is told when a file cannot be decoded: damaged and cut files, formats without a
// decoder, pictures past the size limit or the memory limit.
#include <zlib.h>

#include <gtest/gtest.h>

#include "core/image/decode/decode.h"
#include "core/image/decode/decode_fixtures.h"
#include "core/messages.h"

namespace kestrova {
namespace {

using testing::run;
using testing::ScratchDir;
using testing::shell_arg;

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
}

// A PNG that declares a size in its header but holds no picture data.
std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x06\0\0\0", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", "") +
         png_chunk("IEND", "");
}

TEST(DecodeFailure, CutFilesAreReportedAsDamaged) {
  ScratchDir dir;
  testing::write_png_rgba(dir / "full.png", testing::pattern(64, 64, true));
  testing::write_png_rgba(dir / "blocks.png", testing::blocks(64, 64));
  run("convert " + shell_arg(dir / "blocks.png") + " -quality 90 " + shell_arg(dir / "full.jpg"));
  run("convert " + shell_arg(dir / "blocks.png") + " " + shell_arg(dir / "full.gif"));
  run("cwebp -q 80 " + shell_arg(dir / "full.png") + " -o " + shell_arg(dir / "full.webp"));
  run("convert " + shell_arg(dir / "full.png") + " -compress None " + shell_arg(dir / "full.tif"));
  run("convert " + shell_arg(dir / "full.png") + " BMP3:" + shell_arg(dir / "full.bmp"));
  for (const char* ext : {"png", "jpg", "gif", "webp", "tif", "bmp"}) {
    SCOPED_TRACE(ext);
    const auto full = dir / (std::string("full.") + ext);
    const auto cut = dir / (std::string("cut.") + ext);
    ASSERT_TRUE(load_image(full).ok());
    testing::cut_file(full, cut, std::filesystem::file_size(full) * 6 / 10);
    const auto decoded = load_image(cut);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), msg::kCorrupt);
  }
  // Cut inside the header: probing fails too.
  testing::cut_file(dir / "full.png", dir / "head.png", 20);
  EXPECT_EQ(probe_image(dir / "head.png").error(), msg::kCorrupt);
  testing::write_bytes(dir / "empty.png", "");
  EXPECT_EQ(load_image(dir / "empty.png").error(), msg::kCorrupt);
}

TEST(DecodeFailure, JpegWithoutItsEndMarkerStillDecodes) {
  ScratchDir dir;
  testing::write_png_rgba(dir / "blocks.png", testing::blocks(64, 48));
  run("convert " + shell_arg(dir / "blocks.png") + " -quality 90 " + shell_arg(dir / "full.jpg"));
  testing::cut_file(dir / "full.jpg", dir / "no-end.jpg",
                    std::filesystem::file_size(dir / "full.jpg") - 2);
  const auto full = load_image(dir / "full.jpg");
  const auto no_end = load_image(dir / "no-end.jpg");
  ASSERT_TRUE(no_end.ok()) << no_end.error();
  EXPECT_TRUE(testing::same_pixels(no_end->image, full->image));
}

TEST(DecodeFailure, ProgressiveJpegWithEndlessScansIsRefused) {
  ScratchDir dir;
  testing::write_png_rgba(dir / "blocks.png", testing::blocks(64, 48));
  run("convert " + shell_arg(dir / "blocks.png") + " -interlace JPEG " +
      shell_arg(dir / "progressive.jpg"));
  const std::string bytes = testing::read_bytes(dir / "progressive.jpg");
  const std::size_t last_scan = bytes.rfind("\xff\xda");
  const std::size_t end = bytes.rfind("\xff\xd9");
  ASSERT_NE(last_scan, std::string::npos);
  ASSERT_LT(last_scan, end);
  std::string endless = bytes.substr(0, end);
  for (int i = 0; i < 600; ++i) endless += bytes.substr(last_scan, end - last_scan);
  testing::write_bytes(dir / "endless.jpg", endless + "\xff\xd9");
  ASSERT_TRUE(load_image(dir / "progressive.jpg").ok());
  EXPECT_EQ(load_image(dir / "endless.jpg").error(), msg::kCorrupt);
}

// Every input format that is not decoded here gets the application's own Chinese message, never
// a library's English text, and keeps it through the one mapping of error texts.
TEST(DecodeFailure, FormatsWithoutADecoder) {
  ScratchDir dir;
  const std::string avif_box = std::string("\0\0\0\x1c", 4) + "ftypavif" + std::string(16, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  };
  const Case cases[] = {
      {"photo.avif", avif_box, "无法读取 AVIF 格式的图片"},
      {"photo.heic", avif_box, "无法读取 AVIF 格式的图片"},
      {"picture.dat", "qoif" + std::string(20, '\1'), "无法读取 QOI 格式的图片"},
      {"picture.dat", std::string("\0\0\1\0", 4) + std::string(20, '\1'),
       "无法读取 ICO 格式的图片"},
      {"picture.dat", "nothing we know", "无法识别图片格式"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_bytes(dir / c.name, c.bytes);
    EXPECT_EQ(load_image(dir / c.name).error(), c.want);
    EXPECT_EQ(probe_image(dir / c.name).error(), c.want);
    EXPECT_EQ(friendly_error(c.want), c.want);
  }
  EXPECT_EQ(load_image(dir / "missing.png").error(), msg::kNotFound);
  EXPECT_EQ(probe_image(dir / "missing.png").error(), msg::kNotFound);
}

TEST(DecodeFailure, SizeAndMemoryLimits) {
  ScratchDir dir;
  testing::write_bytes(dir / "over.png", png_header_only(16384, 16383));
  EXPECT_EQ(probe_image(dir / "over.png").error(), msg::kTooLarge);
  EXPECT_EQ(load_image(dir / "over.png").error(), msg::kTooLarge);

  // Within the pixel limit, but its pixels would need more than the decoders' 512 MiB: refused
  // before any pixel memory is taken, as too large; the probe tells so without refusing it.
  struct Case {
    std::uint32_t width, height;  // 4 bytes per pixel as stored
    bool over;
  };
  for (const Case c :
       {Case{20000, 10000, true}, Case{16383, 8193, true}, Case{16383, 8192, false}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    testing::write_bytes(dir / "long.png", png_header_only(c.width, c.height));
    const auto probe = probe_image(dir / "long.png");
    ASSERT_TRUE(probe.ok()) << probe.error();
    EXPECT_EQ(probe->width, c.width);
    EXPECT_EQ(probe->height, c.height);
    EXPECT_EQ(probe->over_decoder_limit, c.over);
    if (c.over) {
      EXPECT_EQ(load_image(dir / "long.png").error(), msg::kTooLarge);
    }
  }

  // A GIF whose screen has no size.
  testing::write_bytes(dir / "zero.gif", std::string("GIF89a\0\0\0\0\0\0\0;", 14));
  EXPECT_EQ(probe_image(dir / "zero.gif").error(), msg::kUnreadable);
  EXPECT_EQ(load_image(dir / "zero.gif").error(), msg::kUnreadable);
}

}  // namespace
}  // namespace kestrova
