// Metadata carried between JPEG and PNG containers, sources and outputs that bring no change, and
// damaged containers.
#include <gtest/gtest.h>

#include <string>

#include "core/image/metadata/jpeg_segments.h"
#include "core/image/metadata/metadata.h"
#include "core/image/metadata/metadata_fixtures.h"
#include "core/image/metadata/png_chunks.h"
#include "core/image/metadata/webp_riff.h"

namespace kestrova {
namespace {

using namespace std::string_view_literals;
using testing::bytes_of;
using testing::concat;
using testing::JpegMarker;

Bytes upright(Bytes exif) {
  reset_exif_orientation(exif);
  return exif;
}

std::vector<const JpegMarker*> markers_of(const testing::JpegReadBack& back, int code,
                                          std::string_view prefix) {
  std::vector<const JpegMarker*> found;
  for (const auto& m : back.markers) {
    if (m.code == code && m.data.size() >= prefix.size() &&
        std::equal(prefix.begin(), prefix.end(), m.data.begin())) {
      found.push_back(&m);
    }
  }
  return found;
}

TEST(MetadataCarry, PngProfileBecomesJpegIccSegments) {
  struct Case {
    std::size_t profile_size;
    std::size_t segments;
  };
  // 65519 bytes fit one segment exactly; one more needs a second.
  const Case cases[] = {{400, 1}, {65516, 1}, {65520, 2}, {200000, 4}};
  for (const auto& c : cases) {
    const Bytes profile = testing::make_profile(c.profile_size);
    const Bytes source = testing::make_png(4, 4, {testing::iccp_chunk(profile)});
    const auto carried = carry_metadata(source, testing::make_jpeg(16, 8));
    ASSERT_TRUE(carried) << c.profile_size;
    const auto back = testing::read_jpeg(*carried);
    ASSERT_TRUE(back.ok) << c.profile_size;
    EXPECT_EQ(back.width, 16);
    EXPECT_EQ(back.icc, profile) << c.profile_size;
    const auto parts = markers_of(back, JPEG_APP0 + 2, "ICC_PROFILE\0"sv);
    ASSERT_EQ(parts.size(), c.segments) << c.profile_size;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i]->data[12], i + 1);
      EXPECT_EQ(parts[i]->data[13], c.segments);
      EXPECT_LE(parts[i]->data.size() - 14, 65519u);
    }
    EXPECT_TRUE(markers_of(back, JPEG_APP0 + 1, "Exif\0\0"sv).empty()) << "no EXIF was there";
    EXPECT_EQ(back.markers.front().code, JPEG_APP0) << "JFIF stays first";
  }
}

TEST(MetadataCarry, JpegToJpegReplacesWhatTheSourceHasAndKeepsTheRest) {
  const Bytes exif = testing::exif_with_orientation(true, 6);  // big-endian
  const Bytes profile = testing::make_profile(5000);
  const Bytes xmp = bytes_of("http://ns.adobe.com/xap/1.0/\0<x/>"sv);
  const Bytes source = testing::make_jpeg(8, 8, {testing::exif_app1(exif)}, profile);

  // The output already has its own EXIF, XMP and profile: the EXIF and profile are replaced, not
  // doubled; the XMP stays.
  const Bytes old_exif = testing::exif_with_orientation(false, 3);
  const Bytes output = testing::make_jpeg(
      8, 8, {testing::exif_app1(old_exif), {JPEG_APP0 + 1, xmp}}, testing::make_profile(700, 9));
  const auto carried = carry_metadata(source, output);
  ASSERT_TRUE(carried);
  const auto back = testing::read_jpeg(*carried);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.icc, profile);
  const auto exifs = markers_of(back, JPEG_APP0 + 1, "Exif\0\0"sv);
  ASSERT_EQ(exifs.size(), 1u);
  const Bytes carried_block(exifs[0]->data.begin() + 6, exifs[0]->data.end());
  EXPECT_EQ(carried_block, upright(exif));
  // Big-endian: the value field now reads 00 01; every other byte is the source's.
  const std::size_t value_at = 8 + 2 + 12 + 8;
  EXPECT_EQ(carried_block[value_at], 0);
  EXPECT_EQ(carried_block[value_at + 1], 1);
  Bytes only_value_changed = exif;
  only_value_changed[value_at + 1] = 1;
  EXPECT_EQ(carried_block, only_value_changed);
  EXPECT_EQ(markers_of(back, JPEG_APP0 + 1, "http://ns.adobe.com/xap/1.0/"sv).size(), 1u);
  EXPECT_EQ(markers_of(back, JPEG_APP0 + 2, "ICC_PROFILE\0"sv).size(), 1u);

  // A source with only EXIF leaves the output's own profile in place.
  const Bytes only_exif = testing::make_jpeg(8, 8, {testing::exif_app1(exif)});
  const auto kept = carry_metadata(only_exif, output);
  ASSERT_TRUE(kept);
  EXPECT_EQ(testing::read_jpeg(*kept).icc, testing::make_profile(700, 9));
}

TEST(MetadataCarry, JoinsIccSegmentsBySequenceNumber) {
  const Bytes profile = testing::make_profile(3000);
  const auto part = [&](int seq, std::size_t begin, std::size_t end) {
    Bytes data = bytes_of("ICC_PROFILE\0"sv);
    data.push_back(static_cast<std::uint8_t>(seq));
    data.push_back(2);
    data.insert(data.end(), profile.begin() + begin, profile.begin() + end);
    return JpegMarker{JPEG_APP0 + 2, data};
  };
  const Bytes source = testing::make_jpeg(8, 8, {part(2, 1000, 3000), part(1, 0, 1000)});
  const auto carried = carry_metadata(source, testing::make_png(4, 4));
  ASSERT_TRUE(carried);
  EXPECT_EQ(testing::read_png(*carried).icc, profile);
}

TEST(MetadataCarry, StrayBytesBetweenSegmentsAreToleratedOnlyInTheSource) {
  const Bytes exif = testing::exif_with_orientation(false, 6);
  Bytes stray = testing::make_jpeg(8, 8, {testing::exif_app1(exif)});
  ASSERT_EQ(stray[20], 0xFF) << "APP1 follows the 16-byte JFIF segment";
  stray.insert(stray.begin() + 20, {0x00, 0x12, 0xFF, 0x00});  // garbage, and a stuffed zero
  const auto carried = carry_metadata(stray, testing::make_png(4, 4));
  ASSERT_TRUE(carried);
  EXPECT_EQ(testing::read_png(*carried).exif, upright(exif));
  // As an output the same file is not edited: dropping bytes could damage it.
  EXPECT_FALSE(carry_metadata(testing::make_jpeg(8, 8, {testing::exif_app1(exif)}), stray));
}

TEST(MetadataCarry, JpegMetadataBecomesPngChunks) {
  const Bytes exif = testing::exif_with_orientation(false, 6);
  const Bytes profile = testing::make_profile(4000);
  const Bytes source = testing::make_jpeg(8, 8, {testing::exif_app1(exif)}, profile);
  const Bytes srgb = testing::png_chunk("sRGB", {0});
  const Bytes old_exif = testing::png_chunk("eXIf", testing::exif_with_orientation(true, 2));
  const auto carried = carry_metadata(source, testing::make_png(4, 4, {srgb, old_exif}));
  ASSERT_TRUE(carried);
  const auto back = testing::read_png(*carried);
  ASSERT_TRUE(back.ok) << "libpng reads the result, CRCs and zlib stream included";
  EXPECT_EQ(back.icc, profile);
  EXPECT_EQ(back.exif, upright(exif));
  EXPECT_EQ(back.chunk_order[0], "IHDR");
  EXPECT_EQ(back.chunk_order[1], "iCCP");
  EXPECT_EQ(back.chunk_order[2], "eXIf");
  EXPECT_EQ(std::count(back.chunk_order.begin(), back.chunk_order.end(), "eXIf"), 1);
  EXPECT_EQ(std::count(back.chunk_order.begin(), back.chunk_order.end(), "sRGB"), 0)
      << "sRGB may not stand beside iCCP";
  EXPECT_EQ(back.chunk_order.back(), "IEND");
}

TEST(MetadataCarry, PngSourceExifTravelsToWebp) {
  const Bytes exif = testing::exif_with_orientation(true, 8);
  const Bytes source = testing::make_png(4, 4, {testing::png_chunk("eXIf", exif)});
  const auto carried = carry_metadata(source, testing::webp_lossless(4, 4, false));
  ASSERT_TRUE(carried);
  const auto chunks = parse_webp_chunks(*carried);
  ASSERT_TRUE(chunks);
  EXPECT_EQ(chunks->front().data[0], 0x08);
  EXPECT_EQ(chunks->back().data, upright(exif));
}

TEST(MetadataCarry, NothingToCarryOrNowhereToPutItGivesNoChange) {
  const Bytes exif = testing::exif_with_orientation(false, 6);
  const Bytes with_metadata =
      testing::make_jpeg(8, 8, {testing::exif_app1(exif)}, testing::make_profile(300));
  const Bytes jpeg = testing::make_jpeg(8, 8);
  struct Case {
    std::string name;
    Bytes source;
    Bytes output;
  };
  const Case cases[] = {
      {"plain JPEG source", jpeg, testing::make_png(4, 4)},
      {"plain PNG source", testing::make_png(4, 4), jpeg},
      {"plain WebP source", testing::webp_lossy(4, 4, false), jpeg},
      {"GIF source", bytes_of("GIF89a\x01\0\x01\0\0\0\0;"sv), jpeg},
      {"TIFF source", concat({bytes_of("II\x2A\0\x08\0\0\0"sv), exif}), jpeg},
      {"BMP source", bytes_of("BM\x3A\0\0\0\0\0\0\0\x36\0\0\0"sv), jpeg},
      {"empty source", {}, jpeg},
      {"EXIF that is not a TIFF structure",
       testing::make_jpeg(8, 8, {{JPEG_APP0 + 1, bytes_of("Exif\0\0XX\x2A\0\x08\0\0\0\0\0"sv)}}),
       jpeg},
      {"empty ICC segment",
       testing::make_jpeg(8, 8, {{JPEG_APP0 + 2, bytes_of("ICC_PROFILE\0\x01\x01"sv)}}), jpeg},
      {"AVIF output", with_metadata,
       bytes_of("\0\0\0\x1C"
                "ftypavif\0\0\0\0avifmif1miaf"sv)},
      {"TIFF output", with_metadata, bytes_of("II\x2A\0\x08\0\0\0\0\0\0\0\0\0"sv)},
      {"empty output", with_metadata, {}},
  };
  for (const auto& c : cases) EXPECT_FALSE(carry_metadata(c.source, c.output)) << c.name;
}

TEST(MetadataCarry, DamagedContainersGiveNoChange) {
  const Bytes exif = testing::exif_with_orientation(false, 6);
  const Bytes source = testing::make_jpeg(8, 8, {testing::exif_app1(exif)});
  const Bytes jpeg = testing::make_jpeg(8, 8);
  const Bytes png = testing::make_png(4, 4);
  Bytes jpeg_bad_length = jpeg;
  jpeg_bad_length[4] = 0xFF, jpeg_bad_length[5] = 0xFF;  // APP0 claims 65535 bytes
  Bytes jpeg_no_marker = jpeg;
  jpeg_no_marker[2 + 2 + 16] = 0x00;  // where the next marker should start
  Bytes png_bad_length = png;
  png_bad_length[8] = 0x7F;  // IHDR claims 2 GiB
  Bytes png_no_ihdr = png;
  png_no_ihdr[12] = 'X';
  struct Case {
    std::string name;
    Bytes source;
    Bytes output;
  };
  const Case cases[] = {
      {"JPEG output cut in its header", source, Bytes(jpeg.begin(), jpeg.begin() + 30)},
      {"JPEG output with a segment past the end", source, jpeg_bad_length},
      {"JPEG output without a marker", source, jpeg_no_marker},
      {"JPEG output SOI only", source, Bytes{0xFF, 0xD8, 0xFF}},
      {"PNG output cut inside a chunk", source, Bytes(png.begin(), png.begin() + 40)},
      {"PNG output with a chunk past the end", source, png_bad_length},
      {"PNG output without IHDR", source, png_no_ihdr},
      {"JPEG source with a segment past the end", jpeg_bad_length, png},
      {"PNG source with a broken iCCP stream",
       testing::make_png(4, 4, {testing::png_chunk("iCCP", bytes_of("icc\0\0\x78\x9C\x01\x02"sv))}),
       jpeg},
      {"PNG source with an iCCP of unknown compression",
       testing::make_png(4, 4, {testing::png_chunk("iCCP", bytes_of("icc\0\x01\x78\x9C"sv))}),
       jpeg},
  };
  for (const auto& c : cases) EXPECT_FALSE(carry_metadata(c.source, c.output)) << c.name;
}

// Whether the first n bytes of `file` end where a whole structure of its container ends: a chunk
// (PNG; RIFF, where the pad byte and less than a chunk header after a chunk count as its end, as
// readers pass over them), or for JPEG any point from the first scan on, whose bytes editors keep
// as they are. A cut anywhere else damages a structure the metadata readers and editors must read.
bool ends_on_whole_structure(const Bytes& file, std::size_t n) {
  const auto u32 = [&](std::size_t at, bool big) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{file[at + i]} << (big ? 24 - 8 * i : 8 * i);
    return v;
  };
  if (file.size() >= 12 && std::equal(file.begin(), file.begin() + 4, "RIFF")) {
    for (std::size_t pos = 12; pos + 8 <= file.size();) {
      const std::uint32_t length = u32(pos + 4, false);
      const std::size_t data_end = pos + 8 + std::size_t{length};
      if (n >= data_end && n < data_end + 8 + (length & 1)) return true;
      pos = data_end + (length & 1);
    }
    return false;
  }
  if (file.size() >= 8 && file[0] == 0x89 && file[1] == 'P') {
    for (std::size_t pos = 8; pos + 12 <= file.size();) {
      pos += 12 + std::size_t{u32(pos, true)};
      if (pos == n) return true;
    }
    return false;
  }
  std::size_t pos = 2;  // JPEG: segments after SOI up to the scan's SOS marker
  while (pos + 4 <= file.size() && file[pos] == 0xFF && file[pos + 1] != 0xDA) {
    pos += 2 + ((std::size_t{file[pos + 2]} << 8) | file[pos + 3]);
  }
  return n >= pos + 2;
}

// The EXIF block and ICC profile of a container, read back by the readers that take them from
// sources; nullopt when the container cannot be read.
std::optional<std::pair<std::optional<Bytes>, std::optional<Bytes>>> read_back(const Bytes& file) {
  if (looks_like_webp(file)) {
    const auto chunks = parse_webp_chunks(file);
    if (!chunks) return std::nullopt;
    const WebpChunk* exif = find_webp_chunk(*chunks, "EXIF");
    const WebpChunk* icc = find_webp_chunk(*chunks, "ICCP");
    return std::pair{exif ? std::optional(exif->data) : std::nullopt,
                     icc ? std::optional(icc->data) : std::nullopt};
  }
  if (looks_like_jpeg(file)) {
    auto found = read_jpeg_metadata(file);
    if (!found) return std::nullopt;
    return std::pair{std::move(found->exif), std::move(found->icc)};
  }
  if (looks_like_png(file)) {
    auto found = read_png_metadata(file);
    if (!found) return std::nullopt;
    return std::pair{std::move(found->exif), std::move(found->icc)};
  }
  return std::nullopt;
}

// Every prefix of every container, as the source and as the output: a container cut inside one of
// its structures gives no change, and a result, whatever the cut, reads back with whole blocks
// exactly as carried, never with a piece of one. (Sanitizer builds also bound-check every reader
// on every prefix.)
TEST(MetadataCarry, EveryTruncationIsHandled) {
  const Bytes exif = testing::exif_with_orientation(true, 6);
  const Bytes profile = testing::make_profile(600);
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"JPEG", testing::make_jpeg(8, 8, {testing::exif_app1(exif)}, profile)},
      {"PNG",
       testing::make_png(4, 4, {testing::iccp_chunk(profile), testing::png_chunk("eXIf", exif)})},
      {"WebP", testing::webp_with_chunks(testing::webp_lossless(4, 4, true),
                                         {{"ICCP", profile}, {"EXIF", exif}})},
  };
  const Bytes carried_exif = upright(exif);
  for (const auto& [kind, full] : files) {
    std::size_t edited_cuts = 0;  // cut outputs that were edited, cut sources that gave metadata
    std::size_t read_cuts = 0;
    for (std::size_t n = 0; n <= full.size(); ++n) {
      const Bytes cut(full.begin(), full.begin() + n);
      const bool whole = ends_on_whole_structure(full, n);
      for (const auto& [other_kind, other] : files) {
        const std::string where = kind + " cut at " + std::to_string(n) + ", other " + other_kind;
        // The cut file as the output, the whole other as the source of both blocks.
        if (const auto edited = carry_metadata(other, cut)) {
          ++edited_cuts;
          EXPECT_TRUE(whole) << where << ": a damaged output was edited";
          const auto back = read_back(*edited);
          ASSERT_TRUE(back) << where << ": the result does not read back";
          EXPECT_EQ(back->first, carried_exif) << where;
          EXPECT_EQ(back->second, profile) << where;
        }
        // The cut file as the source: each block it still holds whole is carried, or the output's
        // own stays (a WebP output is rebuilt without it); never a piece of one.
        if (const auto edited = carry_metadata(cut, other)) {
          ++read_cuts;
          EXPECT_TRUE(whole) << where << ": a damaged source gave metadata";
          const auto back = read_back(*edited);
          ASSERT_TRUE(back) << where << ": the result does not read back";
          EXPECT_TRUE(!back->first || back->first == carried_exif || back->first == exif) << where;
          EXPECT_TRUE(!back->second || back->second == profile) << where;
          EXPECT_TRUE(back->first == carried_exif || back->second == profile) << where;
        }
      }
    }
    // Prefixes that end on whole structures do get edited: the rule above is not vacuous.
    EXPECT_GT(edited_cuts, 0u) << kind;
    EXPECT_GT(read_cuts, 0u) << kind;
  }
}

}  // namespace
}  // namespace kestrova
