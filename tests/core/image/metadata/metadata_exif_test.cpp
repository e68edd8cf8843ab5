// The EXIF block: its "Exif" header and the orientation reset in IFD0.
#include <gtest/gtest.h>

#include <string>

#include "core/image/metadata/metadata.h"
#include "core/image/metadata/metadata_fixtures.h"

namespace kestrova {
namespace {

using namespace std::string_view_literals;
using testing::bytes_of;
using testing::concat;
using testing::make_exif;

// Each case pairs a block with what strip_exif_prefix must return: the TIFF structure with one
// "Exif\0\0" prefix removed, or nothing. The two accepted structures are the shortest possible, 8
// header bytes. One byte fewer is rejected, and so are a magic other than 42, mixed byte-order
// letters, the magic in the other byte order, a nonzero second pad byte, a doubled prefix and
// empty input.
TEST(MetadataExif, StripsTheHeaderAndAcceptsOnlyTiffStructures) {
  struct Case {
    std::string name;
    Bytes block;
    std::optional<Bytes> expected;
  };
  // The sv literals keep the embedded zero bytes; a plain character pointer would end the text at
  // the first one.
  const Bytes le = bytes_of("II\x2A\0\x08\0\0\0"sv);
  const Bytes be = bytes_of("MM\0\x2A\0\0\0\x08"sv);
  const Case cases[] = {
      {"little-endian", le, le},
      {"big-endian", be, be},
      {"with header", concat({bytes_of("Exif\0\0"sv), le}), le},
      {"header only", bytes_of("Exif\0\0"sv), std::nullopt},
      {"seven bytes", bytes_of("II\x2A\0\x08\0\0"sv), std::nullopt},
      {"wrong magic", bytes_of("II\x2B\0\x08\0\0\0"sv), std::nullopt},
      {"mixed order", bytes_of("IM\x2A\0\x08\0\0\0"sv), std::nullopt},
      {"big-endian magic in little order", bytes_of("II\0\x2A\x08\0\0\0"sv), std::nullopt},
      {"header not zero", concat({bytes_of("Exif\0\x01"sv), le}), std::nullopt},
      {"header twice", concat({bytes_of("Exif\0\0Exif\0\0"sv), le}), std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_exif_prefix(c.block), c.expected) << c.name;
}

TEST(MetadataExif, ResetsTheFirstOrientationEntryOfIfd0) {
  struct Case {
    std::string name;
    Bytes block;
    std::size_t changed_at;  // offset of the value bytes that must become 1; 0: nothing changes
  };
  const std::size_t first = 8 + 2;  // IFD0 entries start here in make_exif blocks
  // Entries are 12 bytes with the value field at offset 8, so the second entry's value starts at
  // 10 + 12 + 8 = 30. Only a SHORT (type 3) orientation (tag 274) with count 1 counts. In the last
  // case the LONG entry is skipped and the second entry is reset, while the third, a later
  // duplicate, keeps its value 3.
  const Case cases[] = {
      {"little-endian, second entry", testing::exif_with_orientation(false, 6), first + 12 + 8},
      {"big-endian, second entry", testing::exif_with_orientation(true, 8), first + 12 + 8},
      {"no orientation entry", make_exif(false, {{271, 2, 4, 0}, {282, 5, 1, 0}}), 0},
      {"orientation as LONG", make_exif(true, {{274, 4, 1, 6}}), 0},
      {"orientation with count 2", make_exif(false, {{274, 3, 2, 6}}), 0},
      {"first valid entry wins", make_exif(false, {{274, 4, 1, 6}, {274, 3, 1, 6}, {274, 3, 1, 3}}),
       first + 12 + 8},
  };
  for (const auto& c : cases) {
    Bytes block = c.block;
    EXPECT_EQ(reset_exif_orientation(block), c.changed_at != 0) << c.name;
    Bytes expected = c.block;
    if (c.changed_at != 0) {
      // The value 1 is expected in the block's byte order: bytes 0,1 for "MM" and 1,0 for "II",
      // with every other byte unchanged.
      const bool big = c.block[0] == 'M';
      expected[c.changed_at] = big ? 0 : 1;
      expected[c.changed_at + 1] = big ? 1 : 0;
    }
    EXPECT_EQ(block, expected) << c.name;
  }
}

// The loop works on a copy of each block, and a failed reset must leave every byte as it was.
TEST(MetadataExif, OrientationResetStaysInsideBrokenBlocks) {
  Bytes entry_cut = testing::exif_with_orientation(false, 6);
  entry_cut.resize(8 + 2 + 12 + 11);  // the orientation entry lacks its last byte
  Bytes count_lies = make_exif(false, {{271, 2, 4, 0}});
  count_lies[8] = 0xFF, count_lies[9] = 0xFF;  // 65535 entries claimed
  Bytes offset_far = testing::exif_with_orientation(true, 6);
  // The big-endian IFD offset 0xFFFFFFF0 lies far past the end of the 50-byte block.
  offset_far[4] = 0xFF, offset_far[5] = 0xFF, offset_far[6] = 0xFF, offset_far[7] = 0xF0;
  Bytes offset_at_end = testing::exif_with_orientation(false, 6);
  // The IFD offset names byte 49, the last of 50, leaving no room for the two-byte entry count.
  // The upper offset bytes are already zero from the offset 8 that make_exif wrote.
  offset_at_end[4] = static_cast<std::uint8_t>(offset_at_end.size() - 1);
  for (Bytes block : {entry_cut, count_lies, offset_far, offset_at_end}) {
    const Bytes before = block;
    EXPECT_FALSE(reset_exif_orientation(block));
    EXPECT_EQ(block, before);
  }
}

}  // namespace
}  // namespace kestrova
