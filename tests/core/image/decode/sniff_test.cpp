// Deciding a file's kind: content first (brands, signatures, SVG text), then the extension; and
// the small pure helpers around it.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "core/image/decode/decode.h"
#include "core/image/decode/decode_fixtures.h"
#include "core/image/decode/sips.h"
#include "core/messages.h"

namespace kestrova {
namespace {

using testing::ScratchDir;
using testing::write_bytes;

// Builds an ftyp box as raw bytes: a 4-byte big-endian size, "ftyp", the major brand, four zero
// bytes of minor version, then each compatible brand. With declared_size 0 the size is the true
// length, so ftyp("mif1", {"avif"}) gives 8 + 12 = 20. A nonzero declared_size is written instead,
// so a header can claim less than the bytes that follow it.
std::string ftyp(std::string major, std::initializer_list<std::string> compatible,
                 std::uint32_t declared_size = 0) {
  // The length argument 4 is needed: the literal alone would stop at its first NUL and add no
  // bytes.
  std::string body = major + std::string("\0\0\0\0", 4);
  for (const auto& brand : compatible) body += brand;
  // For example, ftyp("abcd", {"xxxx", "heic"}) has a 16-byte body and a true size of 24. Its case
  // below passes 20, so the declared box ends just before "heic".
  const std::uint32_t size =
      declared_size ? declared_size : static_cast<std::uint32_t>(8 + body.size());
  std::string box;
  // Most significant byte first; each cast keeps only the low 8 bits of its shift.
  box += static_cast<char>(size >> 24);
  box += static_cast<char>(size >> 16);
  box += static_cast<char>(size >> 8);
  box += static_cast<char>(size);
  return box + "ftyp" + body;
}

// name labels failures; file_name supplies the extension for the fallback; bytes are the file's
// content.
struct SniffCase {
  const char* name;
  std::string file_name;
  std::string bytes;
  InputKind want;
};

TEST(SniffFormat, DecidesByContentThenExtension) {
  const std::string png_sig("\x89PNG\r\n\x1a\n", 8);
  // The table pins the rules. A signature beats the extension. The major brand is checked before
  // the compatibles, so mif1 with avif is Heic. Brands past the declared size are ignored, and a
  // size under 16 is read to byte 16 anyway. A 12-byte box with heic falls through to the
  // extension, but one with avif is Avif. SVG counts only when its tag opens the text, after a BOM
  // and blanks, or after an XML declaration.
  const SniffCase cases[] = {
      {"png named jpg", "a.jpg", png_sig + "rest", InputKind::Png},
      {"jpeg", "a.png", "\xff\xd8\xff\xe0", InputKind::Jpeg},
      {"gif89a", "a", "GIF89a....", InputKind::Gif},
      {"gif87a", "a", "GIF87a....", InputKind::Gif},
      {"gif other version falls to extension", "a.png", "GIF88a....", InputKind::Png},
      {"webp", "a", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), InputKind::Webp},
      {"riff without webp", "a", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), InputKind::None},
      {"tiff big-endian", "a", std::string("MM\0\x2a\0\0\0\x08", 8), InputKind::Tiff},
      {"tiff little-endian", "a", std::string("II\x2a\0\x08\0\0\0", 8), InputKind::Tiff},
      {"bmp", "a.svg", "BM\x36\0\0\0", InputKind::Bmp},
      {"major mif1 with compatible avif is heic", "a.avif", ftyp("mif1", {"avif"}),
       InputKind::Heic},
      {"major avif with compatible mif1 is avif", "a.heic", ftyp("avif", {"mif1"}),
       InputKind::Avif},
      {"major avis", "a", ftyp("avis", {}), InputKind::Avif},
      {"heic brand among compatibles", "a", ftyp("abcd", {"xxxx", "heix"}), InputKind::Heic},
      {"avif brand among compatibles", "a", ftyp("abcd", {"xxxx", "avis"}), InputKind::Avif},
      {"brands past the box size are not read", "a.png", ftyp("abcd", {"xxxx", "heic"}, 20),
       InputKind::Png},
      {"box size under 16 reads to byte 16", "a.png", ftyp("abcd", {"heic"}, 8), InputKind::Png},
      {"unknown brands fall to signatures", "a.bmp", ftyp("qt  ", {"qt  "}), InputKind::Bmp},
      {"ftyp of 12 bytes is not judged by brands", "a.gif",
       std::string("\0\0\0\x14"
                   "ftypheic",
                   12),
       InputKind::Gif},
      {"short avif signature", "a",
       std::string("\0\0\0\x1c"
                   "ftypavif",
                   12),
       InputKind::Avif},
      {"svg tag", "a", "<svg xmlns='http://www.w3.org/2000/svg'/>", InputKind::Svg},
      {"svg after bom, blanks and capitals", "a", "\xef\xbb\xbf \n\t<SVG width='1'/>",
       InputKind::Svg},
      {"xml declaration then svg", "a.png", "<?xml version='1.0'?>\n<!-- x -->\n<svg/>",
       InputKind::Svg},
      {"xml without svg falls to extension", "a.png", "<?xml version='1.0'?><html/>",
       InputKind::Png},
      {"text with svg tag later is not svg", "a", "hello <svg/>", InputKind::None},
      {"heic by extension", "a.HEIF", "nothing known", InputKind::Heic},
      {"svg by extension", "a.svg", "nothing known", InputKind::Svg},
      {"jfif by extension", "a.jfif", "", InputKind::Jpeg},
      {"tif by extension", "a.TIF", "xx", InputKind::Tiff},
      {"nothing", "a.txt", "plain text", InputKind::None},
  };
  // Several cases share a file name such as "a" or "a.png", so each file is removed before the
  // next case writes its own.
  ScratchDir dir;
  for (const auto& c : cases) {
    const auto path = dir / c.file_name;
    write_bytes(path, c.bytes);
    const auto kind = sniff_format(path);
    ASSERT_TRUE(kind.ok()) << c.name;
    EXPECT_EQ(*kind, c.want) << c.name;
    std::filesystem::remove(path);
  }
}

// The declaration is 21 bytes and the blanks are 1100, so "<svg" starts at byte 1121. That is past
// the 1024 examined, so the .png extension decides.
TEST(SniffFormat, XmlDeclarationSeesOnlyTheFirst1024Bytes) {
  ScratchDir dir;
  write_bytes(dir / "late.png", "<?xml version='1.0'?>" + std::string(1100, ' ') + "<svg/>");
  EXPECT_EQ(*sniff_format(dir / "late.png"), InputKind::Png);
}

TEST(SniffFormat, UnreadableFilesGiveTheFileSystemMessage) {
  ScratchDir dir;
  const auto missing = sniff_format(dir / "missing.png");
  ASSERT_FALSE(missing.ok());
  // A missing file gets the fixed not-found message rather than the system's text.
  EXPECT_EQ(missing.error(), msg::kNotFound);
  // A folder where a file was expected is not a missing file: the system's words say what it is.
  std::filesystem::create_directory(dir / "folder.png");
  const auto folder = sniff_format(dir / "folder.png");
  ASSERT_FALSE(folder.ok());
  // The expected text is the fixed prefix followed by the OS error string and its number.
  EXPECT_EQ(folder.error(), "处理失败：Is a directory (os error 21)");
}

TEST(SniffFormat, NamedPipeIsRefusedInsteadOfWaitedOn) {
  ScratchDir dir;
  // Opening a FIFO for reading blocks until a writer appears. sniff_format must return
  // kUnknownFormat instead, or this test would hang.
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  const auto kind = sniff_format(dir / "pipe.png");
  ASSERT_FALSE(kind.ok());
  EXPECT_EQ(kind.error(), msg::kUnknownFormat);
}

// Matching ignores case and folds jpe and jfif into Jpeg. heic and svg give None here, even though
// sniff_format maps them by extension. A bare ".png" counts as a name with no extension.
TEST(FormatFromExtension, NamesTheRasterKinds) {
  const std::pair<const char*, InputKind> cases[] = {
      {"a.jpg", InputKind::Jpeg},  {"a.JPEG", InputKind::Jpeg}, {"a.jpe", InputKind::Jpeg},
      {"a.jfif", InputKind::Jpeg}, {"a.png", InputKind::Png},   {"a.gif", InputKind::Gif},
      {"a.webp", InputKind::Webp}, {"a.tif", InputKind::Tiff},  {"a.tiff", InputKind::Tiff},
      {"a.bmp", InputKind::Bmp},   {"a.avif", InputKind::Avif}, {"a.heic", InputKind::None},
      {"a.svg", InputKind::None},  {"a", InputKind::None},      {".png", InputKind::None},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(format_from_extension(path), want) << path;
}

// A given name beats the extension, and an empty name falls back to it. An unknown name like "qoi"
// gives None, with no fallback to ".png".
TEST(FormatName, FoldsAliasesAndFallsBackToTheExtension) {
  EXPECT_EQ(format_name("png", "x.jpg"), FormatName::Png);
  EXPECT_EQ(format_name("JPG", "x"), FormatName::Jpeg);
  EXPECT_EQ(format_name("", "x.JFIF"), FormatName::Jpeg);
  EXPECT_EQ(format_name("", "x.tif"), FormatName::Tiff);
  EXPECT_EQ(format_name("heic", "x"), FormatName::Heif);
  EXPECT_EQ(format_name("", "x"), FormatName::None);
  EXPECT_EQ(format_name("qoi", "x.png"), FormatName::None);
}

// Only the product is limited. 16383 × 16383 = 268402689 passes, and so does 268402689 × 1, while
// 16384 × 16383 = 268419072 fails. 0xffffffff squared must also fail, so the product must not wrap
// in 32 bits. A zero side is unreadable, not too large.
TEST(CheckDimensions, LimitsTheProductNotASide) {
  EXPECT_TRUE(check_dimensions(16383, 16383).ok());
  EXPECT_TRUE(check_dimensions(20000, 10000).ok());
  EXPECT_TRUE(check_dimensions(268402689, 1).ok());
  EXPECT_EQ(check_dimensions(16384, 16383).error(), msg::kTooLarge);
  EXPECT_EQ(check_dimensions(0xffffffffu, 0xffffffffu).error(), msg::kTooLarge);
  EXPECT_EQ(check_dimensions(0, 5).error(), msg::kUnreadable);
  EXPECT_EQ(check_dimensions(5, 0).error(), msg::kUnreadable);
}

TEST(ParseSipsField, ReadsTheFirstLineThatNamesTheProperty) {
  // The report mixes CRLF and LF endings, and its first line holds a colon inside a path. "+3024 "
  // shows that a plus sign, no space after the colon, and a trailing blank are all accepted.
  const std::string report = "/tmp/a b: c.heic\r\n  pixelWidth: 4032\r\n  pixelHeight:+3024 \n";
  EXPECT_EQ(*parse_sips_field(report, "pixelWidth"), 4032u);
  EXPECT_EQ(*parse_sips_field(report, "pixelHeight"), 3024u);
  EXPECT_EQ(*parse_sips_field("pixelWidth:4294967295", "pixelWidth"), 4294967295u);

  // Each case must fail. The first line naming the property decides even when a later one is
  // valid. 4294967296 overflows 32 bits. A sign alone, an empty value, a missing colon, an absent
  // or differently cased name, or an inner space are all rejected.
  const char* failing[] = {
      "  pixelWidth: abc\n  pixelWidth: 12\n",  // the first naming line counts
      "  pixelWidth: 4294967296\n",
      "  pixelWidth: -1\n",
      "  pixelWidth: +\n",
      "  pixelWidth:\n",
      "  pixelWidth 12\n",
      "  pixelHeight: 12\n",
      "",
      "  pixelwidth: 12\n",
      "  pixelWidth: 1 2\n",
  };
  for (const char* text : failing) {
    const auto parsed = parse_sips_field(text, "pixelWidth");
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error(), msg::kUnknownFormat) << text;
  }
}

TEST(SipsArguments, PathsNeverReadAsOptions) {
  // A relative path starting with "-" gets "./" so the tool cannot take it for an option; an
  // absolute path is left as it is.
  EXPECT_EQ(path_argument("-s.heic"), "./-s.heic");
  EXPECT_EQ(path_argument("/tmp/-s.heic"), "/tmp/-s.heic");
  const std::string temp = heic_temp_path().filename().string();
  EXPECT_TRUE(temp.starts_with("kestrova-heic-" + std::to_string(::getpid()) + "-")) << temp;
  EXPECT_TRUE(temp.ends_with(".png")) << temp;
  // Two calls in the same process must give distinct names.
  EXPECT_NE(heic_temp_path(), heic_temp_path());
}

}  // namespace
}  // namespace kestrova
