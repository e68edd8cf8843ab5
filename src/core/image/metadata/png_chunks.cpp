/*
 * Reads and rewrites the chunks of a PNG file. parse_layout walks the chunks after the signature
 * as views into the file until IEND, and keeps whatever follows IEND as a tail. read_png_metadata
 * takes the first eXIf chunk and the first iCCP chunk, inflating the profile up to a size cap.
 * png_with_metadata copies every chunk byte for byte except the ones it replaces, puts the new
 * iCCP and eXIf chunks right after IHDR with freshly computed CRCs, and appends the tail. zlib
 * does the inflating, compressing and CRC work.
 */
#include "core/image/metadata/png_chunks.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "core/image/metadata/byte_io.h"

namespace kestrova {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// A PNG chunk length may not exceed 2^31 − 1.
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;
// No colour profile comes near this; the cap keeps a hostile iCCP stream from inflating without
// bound.
constexpr std::size_t kMaxProfile = 32u << 20;
constexpr std::string_view kProfileName = "ICC Profile";

struct Chunk {
  std::array<std::uint8_t, 4> type{};
  ByteView data;
  ByteView whole;  // length, type, data and CRC as found

  bool is(std::string_view code) const {
    return std::equal(type.begin(), type.end(), code.begin(), code.end());
  }
};

// The chunks up to and including IEND (or up to the end of the bytes when the file ends at a
// chunk boundary without one), and whatever follows IEND.
struct PngLayout {
  std::vector<Chunk> chunks;
  ByteView tail;
};

std::optional<PngLayout> parse_layout(ByteView file) {
  if (!looks_like_png(file)) return std::nullopt;
  PngLayout layout;
  std::size_t pos = kSignature.size();
  // If the file ends at a chunk boundary without IEND, the loop stops there and the tail is empty.
  while (pos < file.size()) {
    // These 8 bytes are the chunk's length and type.
    if (!byte_io::fits(pos, 8, file.size())) return std::nullopt;
    const std::uint32_t length = byte_io::u32be(file, pos);
    // The data is followed by a 4-byte CRC. The sum is taken in 64 bits so it cannot wrap. Stored
    // CRCs are not checked.
    if (length > kMaxChunkLength ||
        !byte_io::fits(pos + 8, std::uint64_t{length} + 4, file.size())) {
      return std::nullopt;
    }
    Chunk chunk;
    std::copy_n(file.begin() + pos + 4, 4, chunk.type.begin());
    chunk.data = file.subspan(pos + 8, length);
    // The whole chunk is 4 length bytes, 4 type bytes, the data and a 4-byte CRC: length + 12.
    chunk.whole = file.subspan(pos, std::size_t{length} + 12);
    pos += std::size_t{length} + 12;
    // IHDR must be the first chunk.
    if (layout.chunks.empty() && !chunk.is("IHDR")) return std::nullopt;
    layout.chunks.push_back(chunk);
    if (chunk.is("IEND")) break;
  }
  // This happens when the file holds nothing after the signature.
  if (layout.chunks.empty()) return std::nullopt;
  layout.tail = file.subspan(pos);
  return layout;
}

std::optional<Bytes> inflate_profile(ByteView stream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  Bytes out;
  std::array<std::uint8_t, 16384> buffer{};
  z.next_in = const_cast<Bytef*>(stream.data());
  // avail_in is a 32-bit count, so the input length is capped to fit it.
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(stream.size(), 0xFFFFFFFFu));
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    rc = inflate(&z, Z_NO_FLUSH);
    // Any zlib error leaves rc other than Z_STREAM_END, so the function returns nullopt.
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const std::size_t produced = buffer.size() - z.avail_out;
    // The cap is checked before appending, so out never grows past 32 MiB.
    if (out.size() + produced > kMaxProfile) {
      rc = Z_MEM_ERROR;
      break;
    }
    out.insert(out.end(), buffer.begin(), buffer.begin() + produced);
    if (rc == Z_OK && produced == 0 && z.avail_in == 0) rc = Z_BUF_ERROR;  // truncated stream
  }
  // inflateEnd runs on every path once inflateInit has succeeded.
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// iCCP: a name of 1 to 79 bytes, a zero byte, compression method 0, the zlib stream.
std::optional<Bytes> read_iccp(ByteView data) {
  // A name of at most 79 bytes plus its terminator must end within the first 80 bytes. For
  // example, an 11-byte name puts the zero at index 11, the method at 12 and the stream from 13.
  const std::size_t limit = std::min<std::size_t>(data.size(), 80);
  const auto zero = std::find(data.begin(), data.begin() + limit, std::uint8_t{0});
  // A zero at index 0 means an empty name. No zero within the limit means the name is too long or
  // not terminated.
  if (zero == data.begin() || zero == data.begin() + limit) return std::nullopt;
  const std::size_t method = static_cast<std::size_t>(zero - data.begin()) + 1;
  // The method byte must exist and be 0.
  if (method >= data.size() || data[method] != 0) return std::nullopt;
  std::optional<Bytes> profile = inflate_profile(data.subspan(method + 1));
  if (!profile || profile->empty()) return std::nullopt;
  return profile;
}

bool put_chunk(Bytes& out, std::string_view type, ByteView data) {
  // Data above kMaxChunkLength cannot be given a valid length field.
  if (data.size() > kMaxChunkLength) return false;
  byte_io::put_u32be(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  byte_io::put_text(out, type);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, Z_NULL, 0);
  // The CRC covers the type and data just appended, but not the length field.
  crc = crc32_z(crc, out.data() + type_at, out.size() - type_at);
  byte_io::put_u32be(out, static_cast<std::uint32_t>(crc));
  return true;
}

std::optional<Bytes> iccp_data(const Bytes& profile) {
  Bytes data;
  byte_io::put_text(data, kProfileName);
  data.push_back(0);  // end of the name
  data.push_back(0);  // compression method: zlib
  // compressBound is the largest size compress2 can produce. The buffer is cut down to the real
  // size afterwards.
  uLongf size = compressBound(static_cast<uLong>(profile.size()));
  const std::size_t at = data.size();
  data.resize(at + size);
  if (compress2(data.data() + at, &size, profile.data(), static_cast<uLong>(profile.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    return std::nullopt;
  }
  data.resize(at + size);
  return data;
}

}  // namespace

bool looks_like_png(ByteView file) {
  return file.size() >= kSignature.size() &&
         std::equal(kSignature.begin(), kSignature.end(), file.begin());
}

std::optional<PngMetadata> read_png_metadata(ByteView file) {
  const std::optional<PngLayout> layout = parse_layout(file);
  if (!layout) return std::nullopt;
  PngMetadata metadata;
  // Only the first iCCP chunk is tried. If it cannot be inflated, icc stays unset and later iCCP
  // chunks are ignored.
  bool seen_iccp = false;
  for (const Chunk& chunk : layout->chunks) {
    if (!metadata.exif && chunk.is("eXIf")) {
      metadata.exif = Bytes(chunk.data.begin(), chunk.data.end());
    } else if (!seen_iccp && chunk.is("iCCP")) {
      seen_iccp = true;
      metadata.icc = read_iccp(chunk.data);
    }
  }
  return metadata;
}

std::optional<Bytes> png_with_metadata(ByteView file, const std::optional<Bytes>& exif,
                                       const std::optional<Bytes>& icc) {
  const std::optional<PngLayout> layout = parse_layout(file);
  if (!layout) return std::nullopt;
  std::optional<Bytes> iccp;
  if (icc) {
    // The profile is compressed before anything is copied, so a failure here returns before any
    // output is built.
    iccp = iccp_data(*icc);
    if (!iccp) return std::nullopt;
  }

  Bytes out(kSignature.begin(), kSignature.end());
  out.reserve(file.size() + (exif ? exif->size() + 12 : 0) + (iccp ? iccp->size() + 12 : 0));
  for (const Chunk& chunk : layout->chunks) {
    if (exif && chunk.is("eXIf")) continue;
    // When a new profile is written, any existing sRGB chunk is dropped along with the old iCCP,
    // so only the new profile describes the colours.
    if (icc && (chunk.is("iCCP") || chunk.is("sRGB"))) continue;
    // Kept chunks are copied whole, with their original CRCs.
    out.insert(out.end(), chunk.whole.begin(), chunk.whole.end());
    if (chunk.is("IHDR")) {
      // The profile must come before PLTE and IDAT; EXIF goes there too, where every reader
      // looks for it.
      if (iccp && !put_chunk(out, "iCCP", *iccp)) return std::nullopt;
      // eXIf comes after iCCP, and both come directly after IHDR.
      if (exif && !put_chunk(out, "eXIf", *exif)) return std::nullopt;
    }
  }
  // Any bytes after IEND are kept as they were.
  out.insert(out.end(), layout->tail.begin(), layout->tail.end());
  return out;
}

}  // namespace kestrova
