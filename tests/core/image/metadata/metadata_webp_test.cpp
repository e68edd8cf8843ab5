// The RIFF WebP chunk reader and writer, and the rebuild of WebP outputs around a VP8X header.
#include <gtest/gtest.h>

#include <string>

#include "core/image/metadata/metadata.h"
#include "core/image/metadata/metadata_fixtures.h"

namespace kestrova {
namespace {

using namespace std::string_view_literals;
using testing::bytes_of;
using testing::concat;

// Builds a chunk from a four-letter literal; only the four letters are copied, not the terminating
// zero.
WebpChunk chunk(const char (&code)[5], Bytes data) {
  WebpChunk c;
  std::copy(code, code + 4, c.code.begin());
  c.data = std::move(data);
  return c;
}

std::string code_of(const WebpChunk& c) {
  return std::string(c.code.begin(), c.code.end());
}

std::vector<std::string> codes(const std::vector<WebpChunk>& chunks) {
  std::vector<std::string> out;
  for (const auto& c : chunks) out.push_back(code_of(c));
  return out;
}

// Gives 4 bytes little-endian, the order of RIFF sizes and chunk lengths.
Bytes le32(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// The RIFF size counts "WEBP", each 8-byte chunk header, the data and any pad: 4 + 8 + 3 + 1 + 8 +
// 2 = 26. The 3-byte chunk gets one zero pad and the 2-byte one none; the parser returns the data
// without the pad.
TEST(MetadataWebpRiff, PadsOddChunksAndCountsThePad) {
  const Bytes file = write_webp_riff({chunk("ABCD", {1, 2, 3}), chunk("EFGH", {4, 5})});
  const Bytes expected = concat({bytes_of("RIFF"),
                                 le32(4 + 8 + 3 + 1 + 8 + 2),
                                 bytes_of("WEBP"),
                                 bytes_of("ABCD"),
                                 le32(3),
                                 {1, 2, 3, 0},
                                 bytes_of("EFGH"),
                                 le32(2),
                                 {4, 5}});
  EXPECT_EQ(file, expected);
  const auto parsed = parse_webp_chunks(file);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].data, (Bytes{1, 2, 3}));
  EXPECT_EQ((*parsed)[1].data, (Bytes{4, 5}));
}

TEST(MetadataWebpRiff, ReadsOnlyWhatTheHeaderAllows) {
  // ABCD with 3 bytes and its pad takes 12 bytes, and EFGH with 1 byte and no pad takes 9, so 21
  // in all.
  const Bytes body =
      concat({bytes_of("ABCD"), le32(3), {1, 2, 3, 0}, bytes_of("EFGH"), le32(1), {9}});
  const auto riff = [&](std::uint32_t size, const Bytes& rest) {
    return concat({bytes_of("RIFF"), le32(size), bytes_of("WEBP"), rest});
  };
  struct Case {
    std::string name;
    Bytes file;
    std::optional<std::vector<std::string>> expected;
  };
  // The parser reads no further than the lesser of the RIFF size and the file. A last odd chunk
  // may lack its pad, and bytes past the size are ignored. It rejects a chunk that runs past that
  // range (even one whose length is near 4 GiB), a size below 4, a partial chunk header inside the
  // size, a form type other than WEBP, and a file shorter than the RIFF header. Size 4 + 12 covers
  // only ABCD.
  const Case cases[] = {
      {"whole", riff(4 + static_cast<std::uint32_t>(body.size()), body), {{"ABCD", "EFGH"}}},
      {"last odd chunk without its pad", riff(4 + 12 + 9, concat({body})), {{"ABCD", "EFGH"}}},
      {"trailing bytes shorter than a header",
       riff(4 + 21, concat({body, {0, 0, 0}})),
       {{"ABCD", "EFGH"}}},
      {"size ends the file early", riff(4 + 12, body), {{"ABCD"}}},
      {"size beyond the file", riff(0xFFFFFFF0u, body), {{"ABCD", "EFGH"}}},
      {"chunk passes the end", riff(4 + 12, concat({bytes_of("ABCD"), le32(5), {1, 2, 3, 4}})),
       std::nullopt},
      {"chunk length near 4 GiB", riff(100, concat({bytes_of("ABCD"), le32(0xFFFFFFFFu), {1}})),
       std::nullopt},
      {"size below 4", riff(3, body), std::nullopt},
      {"no room for a chunk header", riff(4 + 7, concat({bytes_of("ABCD"), {0, 0, 0}})),
       std::nullopt},
      {"not WEBP", concat({bytes_of("RIFF"), le32(20), bytes_of("WAVE"), body}), std::nullopt},
      {"too short", bytes_of("RIFF"), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_webp_chunks(c.file);
    // The ASSERT stops at the first case whose acceptance differs, before its codes are compared.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.name;
    if (parsed) {
      EXPECT_EQ(codes(*parsed), *c.expected) << c.name;
    }
  }
}

// flags is the VP8X flags byte the rebuilt output must carry.
struct WebpOutputCase {
  std::string name;
  Bytes output;
  std::uint8_t flags;
};

// The chunk after VP8X and ICCP up to EXIF: what the encoder wrote for the picture itself.
std::vector<std::string> image_codes(const std::vector<WebpChunk>& original) {
  std::vector<std::string> out;
  for (const auto& c : original) {
    const std::string code = code_of(c);
    // Keeps every chunk except the VP8X header and the three metadata chunks, in the encoder's
    // order.
    if (code != "VP8X" && code != "ICCP" && code != "EXIF" && code != "XMP ") out.push_back(code);
  }
  return out;
}

TEST(MetadataWebpRebuild, JpegWithOrientationAndProfileBecomesAnOrderedWebp) {
  // Odd lengths on purpose: both chunks need a pad byte.
  const Bytes exif = concat({testing::exif_with_orientation(false, 6), {0}});
  const Bytes profile = testing::make_profile(2999);
  const Bytes source = testing::make_jpeg(24, 16, {testing::exif_app1(exif)}, profile);
  Bytes expected_exif = exif;
  // The carried EXIF is expected with orientation 6 already reset to 1, so the expected bytes pass
  // through the same reset. It must succeed, because the block has a valid orientation entry.
  ASSERT_TRUE(reset_exif_orientation(expected_exif));

  // 0x28 is ICC profile (0x20) plus EXIF (0x08); transparency adds the alpha flag 0x10, giving
  // 0x38.
  const WebpOutputCase cases[] = {
      {"lossy, opaque", testing::webp_lossy(24, 16, false), 0x28},
      {"lossy, transparent", testing::webp_lossy(24, 16, true), 0x38},
      {"lossless, opaque", testing::webp_lossless(24, 16, false), 0x28},
      {"lossless, transparent", testing::webp_lossless(24, 16, true), 0x38},
  };
  for (const auto& c : cases) {
    const auto carried = carry_metadata(source, c.output);
    ASSERT_TRUE(carried) << c.name;
    const auto chunks = parse_webp_chunks(*carried);
    ASSERT_TRUE(chunks) << c.name;
    // The expected layout is VP8X, ICCP, the encoder's image chunks in their order, and EXIF last.
    std::vector<std::string> expected_codes = {"VP8X", "ICCP"};
    for (const auto& code : image_codes(*parse_webp_chunks(c.output)))
      expected_codes.push_back(code);
    expected_codes.push_back("EXIF");
    EXPECT_EQ(codes(*chunks), expected_codes) << c.name;

    const Bytes& vp8x = chunks->front().data;
    // The VP8X data holds the flags, three zero reserved bytes, then canvas width - 1 and height -
    // 1 as 24-bit little-endian: 23 and 15 for 24 by 16.
    EXPECT_EQ(vp8x, (Bytes{c.flags, 0, 0, 0, 23, 0, 0, 15, 0, 0})) << c.name;
    // Both odd-length payloads, the 2999-byte profile and the 51-byte EXIF, come back without
    // their pad bytes.
    EXPECT_EQ((*chunks)[1].data, profile) << c.name;
    EXPECT_EQ(chunks->back().data, expected_exif) << c.name;

    // An independent reader agrees on the container and still decodes the picture.
    WebPData data{carried->data(), carried->size()};
    WebPDemuxer* demux = WebPDemux(&data);
    ASSERT_NE(demux, nullptr) << c.name;
    EXPECT_EQ(WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS), c.flags) << c.name;
    WebPChunkIterator it;
    ASSERT_TRUE(WebPDemuxGetChunk(demux, "EXIF", 1, &it));
    EXPECT_EQ(Bytes(it.chunk.bytes, it.chunk.bytes + it.chunk.size), expected_exif);
    WebPDemuxReleaseChunkIterator(&it);
    WebPDemuxDelete(demux);
    int w = 0, h = 0;
    // WebPGetInfo confirms the rebuilt file still reads as a 24 by 16 picture.
    EXPECT_TRUE(WebPGetInfo(carried->data(), carried->size(), &w, &h)) << c.name;
    EXPECT_EQ(w, 24);
    EXPECT_EQ(h, 16);
  }
}

// The output already holds a stale ICCP and an XMP chunk, while the source JPEG has a profile and
// no EXIF. The source profile replaces the stale one, XMP stays last, and no EXIF is added. The
// flags are ICC 0x20 plus XMP 0x04, with no alpha or EXIF bit.
TEST(MetadataWebpRebuild, KeepsXmpLastAndDropsStaleMetadata) {
  const Bytes xmp = bytes_of("<x:xmpmeta/>");
  const Bytes stale_icc = testing::make_profile(200, 3);
  const Bytes output = testing::webp_with_chunks(testing::webp_lossy(8, 8, false),
                                                 {{"ICCP", stale_icc}, {"XMP ", xmp}});
  const Bytes profile = testing::make_profile(400);
  const Bytes source = testing::make_jpeg(8, 8, {}, profile);  // a profile and no EXIF
  const auto carried = carry_metadata(source, output);
  ASSERT_TRUE(carried);
  const auto chunks = parse_webp_chunks(*carried);
  ASSERT_TRUE(chunks);
  EXPECT_EQ(codes(*chunks), (std::vector<std::string>{"VP8X", "ICCP", "VP8 ", "XMP "}));
  EXPECT_EQ(chunks->front().data[0], 0x20 | 0x04);
  EXPECT_EQ((*chunks)[1].data, profile);
  EXPECT_EQ(chunks->back().data, xmp);
}

// This is the reverse direction, a WebP source and a JPEG output. The profile is read back through
// libjpeg's own reader, and the EXIF is expected as an APP1 marker whose block has orientation 3
// reset to 1.
TEST(MetadataWebpRebuild, WebpSourceCarriesItsChunks) {
  const Bytes exif = testing::exif_with_orientation(true, 3);
  const Bytes profile = testing::make_profile(1000);
  const Bytes source = testing::webp_with_chunks(testing::webp_lossy(8, 8, false),
                                                 {{"ICCP", profile}, {"EXIF", exif}});
  const auto carried = carry_metadata(source, testing::make_jpeg(8, 8));
  ASSERT_TRUE(carried);
  const auto back = testing::read_jpeg(*carried);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.icc, profile);
  Bytes upright = exif;
  reset_exif_orientation(upright);
  ASSERT_FALSE(back.markers.empty());
  // The EXIF is expected as the second saved APP marker, after the one at index 0.
  EXPECT_EQ(back.markers[1].data, concat({bytes_of("Exif\0\0"sv), upright}));
}

// The source carries only EXIF, so each accepted result gets the EXIF flag 0x08 and ends in an
// EXIF chunk. The canvas and the alpha bit must come from the output's own chunks.
TEST(MetadataWebpRebuild, CanvasComesFromTheFirstUsableSource) {
  const Bytes exif = testing::exif_with_orientation(false, 1);
  const Bytes source = testing::make_jpeg(8, 8, {testing::exif_app1(exif)});
  // write_webp_riff builds each output directly, so a case can hold hand-made chunks in any order.
  const auto riff = [](std::vector<WebpChunk> chunks) { return write_webp_riff(chunks); };
  // VP8 key frame header: frame tag (3 bytes), start code, 14-bit width and height with scale bits.
  const Bytes vp8 = {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x40, 0xC1, 0x20, 0x40, 0xAA};
  const Bytes vp8_inter = {0x11, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x40, 0x01, 0x20, 0x00};
  const Bytes vp8_zero = {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x00, 0xC0, 0x20, 0x00};
  // VP8L: signature 0x2F, then 14-bit width-1, 14-bit height-1, alpha bit, version.
  const std::uint32_t v = (99u) | (49u << 14) | (1u << 28);
  const Bytes vp8l = {0x2F, std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                      std::uint8_t(v >> 24)};
  struct Case {
    std::string name;
    Bytes output;
    std::optional<Bytes> vp8x;  // the new VP8X data, or no change
  };
  // A full 10-byte VP8X supplies the canvas and its alpha flag as they stand. A 3-byte VP8X is
  // passed over, and the canvas comes from the VP8 frame header: 319 and 31, stored as 63,1,0 and
  // 31,0,0. An inter frame, zero width, a wrong start code, VP8L without 0x2F, a VP8X with no
  // image chunk, and a chunk running past the end all make carry_metadata decline.
  const Case cases[] = {
      {"VP8X first", riff({chunk("VP8X", {0x10, 0, 0, 0, 9, 0, 0, 4, 0, 0}), chunk("VP8 ", vp8)}),
       Bytes{0x18, 0, 0, 0, 9, 0, 0, 4, 0, 0}},
      {"short VP8X falls to VP8", riff({chunk("VP8X", {0, 0, 0}), chunk("VP8 ", vp8)}),
       Bytes{0x08, 0, 0, 0, 63, 1, 0, 31, 0, 0}},  // 320 x 32, scale bits dropped
      {"VP8L with alpha", riff({chunk("VP8L", vp8l)}), Bytes{0x18, 0, 0, 0, 99, 0, 0, 49, 0, 0}},
      {"ALPH gives alpha", riff({chunk("ALPH", {0}), chunk("VP8 ", vp8)}),
       Bytes{0x18, 0, 0, 0, 63, 1, 0, 31, 0, 0}},
      {"inter frame", riff({chunk("VP8 ", vp8_inter)}), std::nullopt},
      {"zero width", riff({chunk("VP8 ", vp8_zero)}), std::nullopt},
      {"bad start code", riff({chunk("VP8 ", {0x10, 0, 0, 0x9D, 0x01, 0x2B, 1, 0, 1, 0})}),
       std::nullopt},
      {"VP8L without signature", riff({chunk("VP8L", {0x2E, 0, 0, 0, 0})}), std::nullopt},
      {"no image chunk", riff({chunk("VP8X", {0, 0, 0, 0, 9, 0, 0, 4, 0, 0}), chunk("ANIM", {0})}),
       std::nullopt},
      {"unreadable", concat({bytes_of("RIFF"), le32(100), bytes_of("WEBPVP8 "), le32(200)}),
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto carried = carry_metadata(source, c.output);
    // The case decides whether carry_metadata succeeds or declines, and this is checked before any
    // chunk is looked at.
    ASSERT_EQ(carried.has_value(), c.vp8x.has_value()) << c.name;
    if (!carried) continue;
    const auto chunks = parse_webp_chunks(*carried);
    ASSERT_TRUE(chunks) << c.name;
    // Every rebuilt output puts VP8X first and EXIF last.
    EXPECT_EQ(code_of(chunks->front()), "VP8X") << c.name;
    EXPECT_EQ(chunks->front().data, *c.vp8x) << c.name;
    EXPECT_EQ(code_of(chunks->back()), "EXIF") << c.name;
  }
}

}  // namespace
}  // namespace kestrova
