/*
 * Reads and rewrites the header segments of a JPEG file. parse_layout splits the file into the
 * segments before the first SOS or EOI marker plus a tail of everything from that marker on, all
 * as views into the file. read_jpeg_metadata takes the first Exif APP1 segment and joins the ICC
 * APP2 parts in sequence order. jpeg_with_metadata drops only the segments it replaces, then
 * writes SOI, the kept segments with the new ones inserted at fixed places, and the tail
 * unchanged. Parsing skips stray bytes when reading a source and refuses them when rewriting an
 * output.
 */
#include "core/image/metadata/jpeg_segments.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/image/metadata/byte_io.h"

namespace kestrova {

namespace {

using namespace std::string_view_literals;

constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kApp0 = 0xE0;
constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kApp2 = 0xE2;

constexpr std::string_view kExifHeader = "Exif\0\0"sv;
constexpr std::string_view kIccHeader = "ICC_PROFILE\0"sv;
// A segment's length field counts itself: at most 65533 bytes of data.
constexpr std::size_t kMaxSegmentData = 0xFFFF - 2;
// 65533 data bytes, minus the 12-byte header, minus the sequence and count bytes, leaves 65519.
constexpr std::size_t kMaxIccPart = kMaxSegmentData - kIccHeader.size() - 2;  // 65519
// The count field is a single byte, so a profile spans at most 255 segments.
constexpr std::size_t kMaxIccParts = 255;

struct Segment {
  std::uint8_t marker = 0;
  ByteView data;  // after the length field; empty for markers without one
  // This is false for the standalone markers TEM (0x01) and RST0 to RST7. They have no length
  // field and are written back as FF and the marker only.
  bool has_length = true;
};

// The header segments up to the first scan, and everything from the SOS marker on (scan data,
// further scans, EOI and whatever follows), kept byte for byte.
struct JpegLayout {
  std::vector<Segment> segments;
  ByteView tail;
};

// Stray bytes between segments are skipped, as decoders do, only when `lenient`: that is for
// reading a source. An output that is edited must parse cleanly, or bytes would be lost.
std::optional<JpegLayout> parse_layout(ByteView file, bool lenient) {
  if (!looks_like_jpeg(file)) return std::nullopt;
  JpegLayout layout;
  // Parsing starts after FF D8, which looks_like_jpeg has checked.
  std::size_t pos = 2;
  while (true) {
    if (lenient) {
      while (pos < file.size() && file[pos] != 0xFF) ++pos;
    }
    // In strict mode, any byte other than 0xFF where a marker must start rejects the file.
    if (pos >= file.size() || file[pos] != 0xFF) return std::nullopt;
    while (pos < file.size() && file[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= file.size()) return std::nullopt;
    const std::uint8_t marker = file[pos++];
    // FF 00 is a stuffed byte, not a marker. Lenient parsing skips it.
    if (marker == 0x00 && lenient) continue;
    // A stuffed byte in strict mode, or a second SOI before the scan, means the header cannot be
    // read.
    if (marker == 0x00 || marker == kSoi) return std::nullopt;
    if (marker == kEoi || marker == kSos) {
      // Both SOS and EOI end the header. Nothing after them is parsed, so later scans and trailing
      // bytes pass through untouched.
      layout.tail = file.subspan(pos - 2);  // from the 0xFF right before the marker
      return layout;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      layout.segments.push_back({marker, {}, false});
      continue;
    }
    // The two length bytes must exist before they are read.
    if (!byte_io::fits(pos, 2, file.size())) return std::nullopt;
    const std::size_t length = byte_io::u16be(file, pos);
    // The length counts its own two bytes. For example, length 16 gives 14 data bytes at pos + 2,
    // and the next marker is looked for at pos + 16.
    if (length < 2 || !byte_io::fits(pos, length, file.size())) return std::nullopt;
    layout.segments.push_back({marker, file.subspan(pos + 2, length - 2), true});
    pos += length;
  }
}

bool is_exif_segment(const Segment& s) {
  return s.marker == kApp1 && byte_io::has_text(s.data, 0, kExifHeader);
}

bool is_icc_segment(const Segment& s) {
  // The two bytes after the header are the sequence number and the part count, and
  // read_jpeg_metadata reads the sequence byte. This check makes sure both bytes exist.
  return s.marker == kApp2 && byte_io::has_text(s.data, 0, kIccHeader) &&
         s.data.size() >= kIccHeader.size() + 2;
}

void put_segment(Bytes& out, std::uint8_t marker, ByteView data) {
  out.push_back(0xFF);
  out.push_back(marker);
  // The length field is data + 2. Callers keep data at 65533 bytes or less: 6 + 65527 for Exif,
  // and 14 + 65519 for an ICC part.
  byte_io::put_u16be(out, static_cast<std::uint32_t>(data.size() + 2));
  out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

bool looks_like_jpeg(ByteView file) {
  // The third byte must be 0xFF so that a marker follows SOI.
  return file.size() >= 3 && file[0] == 0xFF && file[1] == kSoi && file[2] == 0xFF;
}

std::optional<JpegMetadata> read_jpeg_metadata(ByteView file) {
  const std::optional<JpegLayout> layout = parse_layout(file, /*lenient=*/true);
  if (!layout) return std::nullopt;
  JpegMetadata metadata;
  struct IccPart {
    std::uint8_t sequence;
    ByteView data;
  };
  std::vector<IccPart> parts;
  for (const Segment& s : layout->segments) {
    // Only the first Exif segment is taken; later ones are ignored.
    if (!metadata.exif && is_exif_segment(s)) {
      const ByteView block = s.data.subspan(kExifHeader.size());
      metadata.exif = Bytes(block.begin(), block.end());
    } else if (is_icc_segment(s)) {
      // Only the sequence byte is used. The count byte after it is not compared with the number of
      // parts found.
      parts.push_back({s.data[kIccHeader.size()], s.data.subspan(kIccHeader.size() + 2)});
    }
  }
  if (!parts.empty()) {
    // Parts are joined in sequence order, wherever they sit in the file. The stable sort keeps
    // file order among parts with equal numbers.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const IccPart& a, const IccPart& b) { return a.sequence < b.sequence; });
    Bytes icc;
    for (const IccPart& part : parts) icc.insert(icc.end(), part.data.begin(), part.data.end());
    // If every part is empty, icc stays unset rather than holding an empty profile.
    if (!icc.empty()) metadata.icc = std::move(icc);
  }
  return metadata;
}

std::optional<Bytes> jpeg_with_metadata(ByteView file, const std::optional<Bytes>& exif,
                                        const std::optional<Bytes>& icc) {
  // 65533 minus the 6-byte header gives 65527 bytes at most.
  if (exif && exif->size() > kMaxSegmentData - kExifHeader.size()) return std::nullopt;
  // The limit is 65519 × 255 = 16,707,345 bytes. An empty profile is refused because it would
  // produce zero segments.
  if (icc && (icc->empty() || icc->size() > kMaxIccPart * kMaxIccParts)) return std::nullopt;
  const std::optional<JpegLayout> layout = parse_layout(file, /*lenient=*/false);
  if (!layout) return std::nullopt;

  std::vector<Segment> kept;
  for (const Segment& s : layout->segments) {
    // An existing segment is removed only when a replacement for it is given.
    if (exif && is_exif_segment(s)) continue;
    if (icc && is_icc_segment(s)) continue;
    kept.push_back(s);
  }
  // New EXIF goes after the JFIF/JFXX APP0 segments, which must lead; new ICC segments after
  // the APP0 and APP1 segments, where readers expect them.
  std::size_t exif_at = 0;
  while (exif_at < kept.size() && kept[exif_at].marker == kApp0) ++exif_at;

  Bytes out;
  out.reserve(file.size() + (exif ? exif->size() : 0) + (icc ? icc->size() + icc->size() / 64 : 0) +
              64);
  out.push_back(0xFF);
  out.push_back(kSoi);
  const auto put_kept = [&](const Segment& s) {
    if (s.has_length) {
      put_segment(out, s.marker, s.data);
    } else {
      out.push_back(0xFF);
      out.push_back(s.marker);
    }
  };
  std::size_t i = 0;
  for (; i < exif_at; ++i) put_kept(kept[i]);
  if (exif) {
    Bytes data(kExifHeader.begin(), kExifHeader.end());
    data.insert(data.end(), exif->begin(), exif->end());
    put_segment(out, kApp1, data);
  }
  // Only the APP1 segments that directly follow the APP0 run come before the ICC segments.
  // Segments after the first non-APP1 segment keep their place after the ICC segments.
  for (; i < kept.size() && kept[i].marker == kApp1; ++i) put_kept(kept[i]);
  if (icc) {
    // This rounds up. For example, 100000 bytes need 2 segments, of 65519 and 34481 bytes.
    const std::size_t count = (icc->size() + kMaxIccPart - 1) / kMaxIccPart;
    for (std::size_t n = 0; n < count; ++n) {
      const std::size_t begin = n * kMaxIccPart;
      const std::size_t size = std::min(kMaxIccPart, icc->size() - begin);
      Bytes data(kIccHeader.begin(), kIccHeader.end());
      // Sequence numbers start at 1.
      data.push_back(static_cast<std::uint8_t>(n + 1));
      data.push_back(static_cast<std::uint8_t>(count));
      data.insert(data.end(), icc->begin() + begin, icc->begin() + begin + size);
      put_segment(out, kApp2, data);
    }
  }
  for (; i < kept.size(); ++i) put_kept(kept[i]);
  // The tail starts at the 0xFF before SOS or EOI and is copied byte for byte.
  out.insert(out.end(), layout->tail.begin(), layout->tail.end());
  return out;
}

}  // namespace kestrova
