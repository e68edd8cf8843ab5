// The EXIF block as a TIFF structure: its "Exif" header and the orientation entry of IFD0.
#include <string_view>

#include "core/image/metadata/byte_io.h"
#include "core/image/metadata/metadata.h"

namespace kestrova {

namespace {

constexpr std::uint16_t kOrientationTag = 274;
constexpr std::uint16_t kShortType = 3;

}  // namespace

std::optional<Bytes> strip_exif_prefix(ByteView block) {
  using namespace std::string_view_literals;
  // "Exif\0\0" is 6 bytes, so a block of 6 or more may carry it. When the header is there it is
  // dropped; a block without it is checked as it stands.
  if (block.size() > 5 && byte_io::has_text(block, 0, "Exif\0\0"sv)) block = block.subspan(6);
  // At least 8 bytes are needed: the 4-byte byte-order mark and the 4-byte IFD0 offset.
  if (block.size() <= 7) return std::nullopt;
  const bool little = byte_io::has_text(block, 0, "II\x2A\0"sv);
  const bool big = byte_io::has_text(block, 0, "MM\0\x2A"sv);
  if (!little && !big) return std::nullopt;
  return Bytes(block.begin(), block.end());
}

bool reset_exif_orientation(Bytes& exif) {
  const ByteView b(exif);
  if (b.size() < 8) return false;
  // strip_exif_prefix has already checked the mark, so anything other than 'I' is read as
  // big-endian.
  const bool little = b[0] == 'I';
  const auto u16 = [&](std::uint64_t p) {
    return little ? byte_io::u16le(b, p) : byte_io::u16be(b, p);
  };
  const auto u32 = [&](std::uint64_t p) {
    return little ? byte_io::u32le(b, p) : byte_io::u32be(b, p);
  };
  const std::uint64_t ifd0 = u32(4);
  if (!byte_io::fits(ifd0, 2, b.size())) return false;
  const std::uint32_t count = u16(ifd0);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Entries are 12 bytes each and follow the 2-byte count. For example, with ifd0 at 8, entry 2
    // starts at 8 + 2 + 24 = 34.
    const std::uint64_t entry = ifd0 + 2 + 12ull * i;
    // If the count runs past the end of the block, the scan stops at the last whole entry.
    if (!byte_io::fits(entry, 12, b.size())) break;
    if (u16(entry) == kOrientationTag && u16(entry + 2) == kShortType && u32(entry + 4) == 1) {
      // The value field starts at entry + 8. A SHORT value of 1 is written as 01 00 in
      // little-endian order and 00 01 in big-endian order.
      exif[entry + 8] = little ? 1 : 0;
      exif[entry + 9] = little ? 0 : 1;
      return true;
    }
  }
  return false;
}

}  // namespace kestrova
