/*
 * Rebuilds a WebP file around new metadata. parse_webp_chunks splits the RIFF container into a
 * list of chunks, and rebuild_webp takes the canvas size and alpha from the image chunks and
 * writes a fresh VP8X header whose flags describe what follows. It then orders the chunks as VP8X,
 * ICCP, the image and other chunks, EXIF, then XMP, and write_webp_riff serialises them with
 * padding and a recomputed RIFF size. Any VP8X, ICCP or EXIF chunk already in the file is dropped,
 * so only the blocks passed in are kept.
 */
#include "core/image/metadata/webp_riff.h"

#include <algorithm>
#include <utility>

#include "core/image/metadata/byte_io.h"

namespace kestrova {

namespace {

// Bits of the first byte of a VP8X payload.
constexpr std::uint8_t kFlagIcc = 0x20;
constexpr std::uint8_t kFlagAlpha = 0x10;
constexpr std::uint8_t kFlagExif = 0x08;
constexpr std::uint8_t kFlagXmp = 0x04;
constexpr std::uint8_t kFlagAnimation = 0x02;
// First byte of every VP8L bitstream.
constexpr std::uint8_t kVp8lSignature = 0x2F;

struct Canvas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// VP8X is tried first, then a lossy key frame, then a lossless header. VP8X stores width−1 and
// height−1 as 24-bit little-endian values at offsets 4 and 7, so the bytes FF 00 00 give a width
// of 256.
std::optional<Canvas> canvas_size(const std::vector<WebpChunk>& chunks) {
  if (const WebpChunk* vp8x = find_webp_chunk(chunks, "VP8X"); vp8x && vp8x->data.size() >= 10) {
    const ByteView d(vp8x->data);
    return Canvas{1 + byte_io::u24le(d, 4), 1 + byte_io::u24le(d, 7)};
  }
  if (const WebpChunk* vp8 = find_webp_chunk(chunks, "VP8 "); vp8 && vp8->data.size() >= 10) {
    const ByteView d(vp8->data);
    const bool key_frame = (d[0] & 1) == 0;
    // A key frame has bit 0 of byte 0 clear and the start code 9D 01 2A at offset 3; the mask
    // keeps the low 14 bits of each 16-bit size field.
    if (key_frame && d[3] == 0x9D && d[4] == 0x01 && d[5] == 0x2A) {
      const Canvas c{byte_io::u16le(d, 6) & 0x3FFFu, byte_io::u16le(d, 8) & 0x3FFFu};
      if (c.width != 0 && c.height != 0) return c;
    }
  }
  if (const WebpChunk* vp8l = find_webp_chunk(chunks, "VP8L");
      vp8l && vp8l->data.size() >= 5 && vp8l->data[0] == kVp8lSignature) {
    // After the signature, width−1 sits in bits 0–13 and height−1 in bits 14–27. For example v =
    // 0xC0FF gives width 255+1 = 256 and height 3+1 = 4.
    const std::uint32_t v = byte_io::u32le(ByteView(vp8l->data), 1);
    return Canvas{(v & 0x3FFF) + 1, ((v >> 14) & 0x3FFF) + 1};
  }
  return std::nullopt;
}

bool has_alpha(const std::vector<WebpChunk>& chunks) {
  if (find_webp_chunk(chunks, "ALPH")) return true;
  if (const WebpChunk* vp8x = find_webp_chunk(chunks, "VP8X"); vp8x && !vp8x->data.empty()) {
    if (vp8x->data[0] & kFlagAlpha) return true;
  }
  if (const WebpChunk* vp8l = find_webp_chunk(chunks, "VP8L");
      vp8l && vp8l->data.size() >= 5 && vp8l->data[0] == kVp8lSignature) {
    // Bit 28 of the same word is the lossless header's alpha bit.
    return (byte_io::u32le(ByteView(vp8l->data), 1) >> 28) & 1;
  }
  return false;
}

// Only the four characters are copied, not the terminating null.
WebpChunk make_chunk(const char (&code)[5], Bytes data) {
  WebpChunk chunk;
  std::copy(code, code + 4, chunk.code.begin());
  chunk.data = std::move(data);
  return chunk;
}

}  // namespace

bool looks_like_webp(ByteView file) {
  return file.size() >= 12 && byte_io::has_text(file, 0, "RIFF") &&
         byte_io::has_text(file, 8, "WEBP");
}

const WebpChunk* find_webp_chunk(const std::vector<WebpChunk>& chunks, const char (&code)[5]) {
  for (const WebpChunk& chunk : chunks) {
    if (chunk.is(code)) return &chunk;
  }
  return nullptr;
}

std::optional<std::vector<WebpChunk>> parse_webp_chunks(ByteView file) {
  if (!looks_like_webp(file)) return std::nullopt;
  // The RIFF size counts from byte 8. The end is clamped to the file's length, so bytes after the
  // container are ignored. 20 is the 12-byte header plus one 8-byte chunk header.
  const std::uint64_t riff_size = byte_io::u32le(file, 4);
  if (riff_size < 4) return std::nullopt;
  const std::uint64_t end = std::min<std::uint64_t>(riff_size + 8, file.size());
  if (end < 20) return std::nullopt;

  std::vector<WebpChunk> chunks;
  std::uint64_t pos = 12;
  while (byte_io::fits(pos, 8, end)) {
    const std::uint64_t length = byte_io::u32le(file, pos + 4);
    const std::uint64_t data = pos + 8;
    // A chunk that claims to run past the end fails the whole parse instead of being cut short.
    if (!byte_io::fits(data, length, end)) return std::nullopt;
    WebpChunk chunk;
    std::copy_n(file.begin() + pos, 4, chunk.code.begin());
    chunk.data.assign(file.begin() + data, file.begin() + data + length);
    chunks.push_back(std::move(chunk));
    pos = data + length;
    // Odd-length data is followed by one pad byte, which is skipped only while inside the
    // container.
    if ((length & 1) != 0 && pos < end) ++pos;
  }
  return chunks;
}

Bytes write_webp_riff(const std::vector<WebpChunk>& chunks) {
  // The 4 counts the "WEBP" tag. Each chunk adds its 8-byte header, its data and a pad byte when
  // the data is odd, so 5 bytes of data cost 14.
  std::uint64_t body = 4;
  for (const WebpChunk& chunk : chunks) body += 8 + chunk.data.size() + (chunk.data.size() & 1);
  Bytes out;
  out.reserve(8 + body);
  byte_io::put_text(out, "RIFF");
  byte_io::put_u32le(out, static_cast<std::uint32_t>(body));
  byte_io::put_text(out, "WEBP");
  for (const WebpChunk& chunk : chunks) {
    out.insert(out.end(), chunk.code.begin(), chunk.code.end());
    byte_io::put_u32le(out, static_cast<std::uint32_t>(chunk.data.size()));
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    if (chunk.data.size() & 1) out.push_back(0);
  }
  return out;
}

std::optional<Bytes> rebuild_webp(ByteView output, const std::optional<Bytes>& exif,
                                  const std::optional<Bytes>& icc) {
  std::optional<std::vector<WebpChunk>> chunks = parse_webp_chunks(output);
  if (!chunks) return std::nullopt;
  // The image must be a top-level VP8 or VP8L chunk.
  if (!find_webp_chunk(*chunks, "VP8 ") && !find_webp_chunk(*chunks, "VP8L")) return std::nullopt;
  const std::optional<Canvas> canvas = canvas_size(*chunks);
  if (!canvas) return std::nullopt;

  std::uint8_t flags = 0;
  if (icc) flags |= kFlagIcc;
  // Alpha counts as present if any of the three signs is found: an ALPH chunk, the old VP8X flag,
  // or the lossless header bit.
  if (has_alpha(*chunks)) flags |= kFlagAlpha;
  if (exif) flags |= kFlagExif;
  if (find_webp_chunk(*chunks, "XMP ")) flags |= kFlagXmp;
  if (find_webp_chunk(*chunks, "ANIM") || find_webp_chunk(*chunks, "ANMF")) flags |= kFlagAnimation;

  // A RIFF chunk length is 32 bits; a block that cannot be stated cannot be carried.
  constexpr std::uint64_t kMaxChunk = 0xFFFFFFFFull - 16;
  if ((exif && exif->size() > kMaxChunk) || (icc && icc->size() > kMaxChunk)) return std::nullopt;

  // Ten bytes: the flags, three reserved zeros, then width−1 and height−1. A 256×4 canvas becomes
  // FF 00 00 03 00 00.
  Bytes header{flags, 0, 0, 0};
  byte_io::put_u24le(header, canvas->width - 1);
  byte_io::put_u24le(header, canvas->height - 1);

  std::vector<WebpChunk> rebuilt;
  rebuilt.reserve(chunks->size() + 3);
  rebuilt.push_back(make_chunk("VP8X", std::move(header)));
  if (icc) rebuilt.push_back(make_chunk("ICCP", *icc));
  std::vector<WebpChunk> xmp;
  for (WebpChunk& chunk : *chunks) {
    // The old header, profile and EXIF are dropped even when no replacement is given; XMP is held
    // back so that it follows EXIF.
    if (chunk.is("VP8X") || chunk.is("ICCP") || chunk.is("EXIF")) continue;
    (chunk.is("XMP ") ? xmp : rebuilt).push_back(std::move(chunk));
  }
  if (exif) rebuilt.push_back(make_chunk("EXIF", *exif));
  for (WebpChunk& chunk : xmp) rebuilt.push_back(std::move(chunk));

  Bytes file = write_webp_riff(rebuilt);
  // The RIFF size field is 32 bits as well.
  if (file.size() - 8 > 0xFFFFFFFFull) return std::nullopt;
  return file;
}

}  // namespace kestrova
