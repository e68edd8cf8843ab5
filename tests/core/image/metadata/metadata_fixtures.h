// Small images with metadata, made with the system's own libjpeg, libpng and libwebp so that the
// metadata editors are checked against independent readers and writers.
#pragma once

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/image/metadata/metadata.h"

namespace kestrova::testing {

// Copies every byte of the view, zeros included, so text with NUL bytes must come as an sv literal
// or with an explicit length.
inline Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Joins the parts in order into one new buffer; an empty list gives an empty buffer.
inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// One 12-byte IFD entry as make_exif writes it: tag, type and count, then the 4-byte value field.
struct IfdEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint32_t value;  // the value field, written in the block's byte order as a SHORT or LONG
};

// A TIFF structure as EXIF stores it, with IFD0 right after the header.
inline Bytes make_exif(bool big_endian, const std::vector<IfdEntry>& entries) {
  // The block holds IFD0 only: the byte-order letters, magic 42, offset 8, the entry count, 12
  // bytes per entry and a zero next-IFD offset. So n entries give 14 + 12n bytes, and three give
  // 50.
  Bytes b;
  // Takes a 32-bit value but writes only its low 16 bits, high byte first for "MM" and low byte
  // first for "II".
  auto u16 = [&](std::uint32_t v) {
    if (big_endian) {
      b.push_back(std::uint8_t(v >> 8)), b.push_back(std::uint8_t(v));
    } else {
      b.push_back(std::uint8_t(v)), b.push_back(std::uint8_t(v >> 8));
    }
  };
  // Splits the value into two halves written in block order, so u32(8) gives 00 00 00 08
  // big-endian and 08 00 00 00 little-endian.
  auto u32 = [&](std::uint32_t v) {
    if (big_endian) {
      u16(v >> 16), u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF), u16(v >> 16);
    }
  };
  b.push_back(big_endian ? 'M' : 'I');
  b.push_back(big_endian ? 'M' : 'I');
  u16(42);
  u32(8);
  u16(static_cast<std::uint32_t>(entries.size()));
  for (const IfdEntry& e : entries) {
    u16(e.tag);
    u16(e.type);
    u32(e.count);
    // A SHORT sits left-justified in the 4-byte field: its own two bytes first, in block order,
    // then two zero bytes.
    if (e.type == 3) {
      u16(e.value), u16(0);
    } else {
      u32(e.value);
    }
  }
  // The zero next-IFD offset ends the chain after IFD0.
  u32(0);
  return b;
}

inline Bytes exif_with_orientation(bool big_endian, std::uint16_t orientation) {
  // The orientation entry (tag 274, SHORT, count 1) is the second of three, so its value field
  // starts at 8 + 2 + 12 + 8 = 30, which the EXIF tests rely on.
  return make_exif(big_endian, {{271, 2, 4, 0}, {274, 3, 1, orientation}, {282, 5, 1, 0}});
}

// An RGB display profile of `size` bytes (a multiple of 4, at least 160) whose header and tag
// table pass libpng's checks; the tag data is noise. The editors treat it as opaque bytes.
inline Bytes make_profile(std::size_t size, std::uint8_t seed = 7) {
  // Fills the profile with pseudo-random bytes from a linear congruential sequence, taking bits 16
  // to 23 of each state. The same size and seed always give the same bytes.
  Bytes p(size);
  std::uint32_t x = seed;
  for (auto& byte : p) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(x >> 16);
  }
  // Writes big-endian, the byte order of every profile field set here.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    p[at] = std::uint8_t(v >> 24), p[at + 1] = std::uint8_t(v >> 16);
    p[at + 2] = std::uint8_t(v >> 8), p[at + 3] = std::uint8_t(v);
  };
  // Clears the first 144 bytes before any field is set: the 128-byte header, the tag count and one
  // 12-byte tag entry. Only the tag data from byte 144 on stays noise, so size must be larger than
  // 144.
  std::memset(p.data(), 0, 144);
  // The size field in the header must equal the buffer's length.
  put32(0, static_cast<std::uint32_t>(size));
  put32(8, 0x02100000);
  // One copy fills the three 4-byte fields at 12, 16 and 20.
  std::memcpy(p.data() + 12, "mntrRGB XYZ ", 12);
  std::memcpy(p.data() + 36, "acsp", 4);
  put32(68, 0x0000F6D6), put32(72, 0x00010000), put32(76, 0x0000D32D);  // D50
  put32(128, 1);
  std::memcpy(p.data() + 132, "desc", 4);
  // The single "desc" tag covers every byte from 144 to the end: offset 144 and length size - 144,
  // which is 2855 for a size of 2999.
  put32(136, 144), put32(140, static_cast<std::uint32_t>(size - 144));
  return p;
}

// Builds row-major RGBA with red x*16 and green y*16, both wrapping at 256 because they are cast
// to a byte. When transparent, columns left of w/2 get alpha 0; for w = 24 those are columns 0 to
// 11.
inline std::vector<std::uint8_t> gradient_rgba(int w, int h, bool transparent) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = std::uint8_t(x * 16), p[1] = std::uint8_t(y * 16), p[2] = 128;
      p[3] = transparent && x < w / 2 ? 0 : 255;
    }
  }
  return px;
}

// ---- JPEG ----

struct JpegMarker {
  int code;  // JPEG_APP0 + n
  Bytes data;
};

// A small JPEG; `markers` are written right after the encoder's own header, `icc` through
// libjpeg's own ICC writer.
inline Bytes make_jpeg(int w, int h, const std::vector<JpegMarker>& markers = {},
                       const std::optional<Bytes>& icc = std::nullopt) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // jpeg_mem_dest allocates and grows the output buffer itself. At the end it is copied into `out`
  // and released with std::free.
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 80, TRUE);
  // Markers can only be written between jpeg_start_compress, which emits the encoder's own header,
  // and the first scanline. That fixes the order: the encoder header, then `markers` as given,
  // then the ICC profile through jpeg_write_icc_profile.
  jpeg_start_compress(&c, TRUE);
  for (const auto& m : markers) {
    jpeg_write_marker(&c, m.code, m.data.data(), static_cast<unsigned>(m.data.size()));
  }
  if (icc) jpeg_write_icc_profile(&c, icc->data(), static_cast<unsigned>(icc->size()));
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // In each row, red is x*20, green y*20 and blue 90.
      row[x * 3] = std::uint8_t(x * 20), row[x * 3 + 1] = std::uint8_t(y * 20), row[x * 3 + 2] = 90;
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// ok stays false unless the whole decode finishes; on a libjpeg error read_jpeg returns a
// default-built object.
struct JpegReadBack {
  bool ok = false;
  int width = 0;
  int height = 0;
  std::vector<JpegMarker> markers;  // APP0 to APP15 in file order
  std::optional<Bytes> icc;         // through libjpeg's own ICC reader
};

// mgr comes first, so the error-manager pointer libjpeg hands back can be cast to the whole struct
// to reach jump.
struct JpegErrorJump {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

inline JpegReadBack read_jpeg(const Bytes& file) {
  JpegReadBack result;
  jpeg_decompress_struct d{};
  JpegErrorJump err{};
  d.err = jpeg_std_error(&err.mgr);
  // Replaces libjpeg's default error exit, which ends the process, with a jump back to the setjmp
  // below.
  err.mgr.error_exit = [](j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrorJump*>(info->err)->jump, 1);
  };
  err.mgr.output_message = [](j_common_ptr) {};
  // setjmp returns nonzero when error_exit jumps here. The decompressor is then destroyed and an
  // empty result with ok false is returned.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return JpegReadBack{};
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  // APP0 to APP15 are saved, up to 0xFFFF bytes each, before the header is read. This fills
  // marker_list and lets jpeg_read_icc_profile find the saved profile markers.
  for (int m = 0; m < 16; ++m) jpeg_save_markers(&d, JPEG_APP0 + m, 0xFFFF);
  jpeg_read_header(&d, TRUE);
  for (jpeg_saved_marker_ptr m = d.marker_list; m != nullptr; m = m->next) {
    result.markers.push_back({m->marker, Bytes(m->data, m->data + m->data_length)});
  }
  JOCTET* icc = nullptr;
  unsigned int icc_len = 0;
  // jpeg_read_icc_profile joins the parts into a newly allocated buffer that the caller must free.
  if (jpeg_read_icc_profile(&d, &icc, &icc_len)) {
    result.icc = Bytes(icc, icc + icc_len);
    std::free(icc);
  }
  jpeg_start_decompress(&d);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(d.output_width) * d.output_components);
  // Every scanline is decoded, so the read covers the image data and not only the headers.
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
  }
  result.width = static_cast<int>(d.output_width);
  result.height = static_cast<int>(d.output_height);
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  result.ok = true;
  return result;
}

// Builds an APP1 marker from the 6-byte "Exif\0\0" prefix and the block; the explicit length keeps
// both zero bytes.
inline JpegMarker exif_app1(const Bytes& block) {
  return {JPEG_APP0 + 1, concat({bytes_of(std::string_view("Exif\0\0", 6)), block})};
}

// ---- PNG ----

inline Bytes png_chunk(std::string_view type, const Bytes& data) {
  // Chunk layout: the big-endian data length, the type, the data, then a CRC. Three data bytes
  // give a 15-byte chunk.
  Bytes out;
  const auto n = static_cast<std::uint32_t>(data.size());
  out.insert(out.end(),
             {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  // The CRC starts 4 bytes in, so it covers type and data but not the length.
  uLong crc = crc32(0, out.data() + 4, static_cast<uInt>(out.size() - 4));
  out.insert(out.end(), {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8),
                         std::uint8_t(crc)});
  return out;
}

inline Bytes iccp_chunk(const Bytes& profile) {
  // compressBound gives the worst-case size; compress sets size to the real length, which resize
  // keeps.
  uLongf size = compressBound(static_cast<uLong>(profile.size()));
  Bytes z(size);
  compress(z.data(), &size, profile.data(), static_cast<uLong>(profile.size()));
  z.resize(size);
  // The iCCP data is the profile name "icc", its NUL terminator, compression method 0 and then the
  // zlib stream. The length 5 keeps both zero bytes.
  return png_chunk("iCCP", concat({bytes_of(std::string_view("icc\0\0", 5)), z}));
}

// A small RGBA PNG written by libpng; `extra` chunks are put right after IHDR.
inline Bytes make_png(int w, int h, const std::vector<Bytes>& extra = {}) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng's output is appended to `out` through this callback; the flush callback is null.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> px = gradient_rgba(w, h, false);
  // Each row is w*4 bytes of the opaque gradient.
  for (int y = 0; y < h; ++y) png_write_row(png, px.data() + static_cast<std::size_t>(y) * w * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Splice the extra chunks in after IHDR (8 signature + 25 IHDR bytes).
  Bytes spliced(out.begin(), out.begin() + 33);
  for (const Bytes& chunk : extra) spliced.insert(spliced.end(), chunk.begin(), chunk.end());
  // The rest follows unchanged: the image data chunks and IEND.
  spliced.insert(spliced.end(), out.begin() + 33, out.end());
  return spliced;
}

struct PngReadBack {
  bool ok = false;
  std::optional<Bytes> icc;
  std::optional<Bytes> exif;
  // Chunk types in file order, taken from the raw bytes rather than through libpng.
  std::vector<std::string> chunk_order;
};

inline PngReadBack read_png(const Bytes& file) {
  PngReadBack result;
  // Chunk order straight from the bytes.
  for (std::size_t pos = 8; pos + 12 <= file.size();) {
    // Each chunk takes its big-endian length plus 12 bytes for length, type and CRC. The scan
    // stops once fewer than 12 bytes remain and checks no CRC.
    const std::uint32_t n = (std::uint32_t{file[pos]} << 24) | (file[pos + 1] << 16) |
                            (file[pos + 2] << 8) | file[pos + 3];
    result.chunk_order.emplace_back(reinterpret_cast<const char*>(&file[pos + 4]), 4);
    pos += 12 + std::size_t{n};
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  struct Source {
    const Bytes* bytes;
    std::size_t pos;
  } source{&file, 0};
  // Any libpng error, including the callback's "truncated" on a read past the end, jumps here and
  // gives an empty result with ok false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return PngReadBack{};
  }
  png_set_read_fn(png, &source, [](png_structp p, png_bytep data, png_size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(p));
    // A read that would pass the end of the buffer raises a libpng error instead of copying.
    if (s->pos + n > s->bytes->size()) png_error(p, "truncated");
    std::memcpy(data, s->bytes->data() + s->pos, n);
    s->pos += n;
  });
  // Reads the whole image with no transforms, after which the chunk values can be fetched from
  // info.
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profile_len = 0;
  // libpng returns the profile already decompressed, so it compares directly with the bytes given
  // to iccp_chunk.
  if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_len)) {
    result.icc = Bytes(profile, profile + profile_len);
  }
  png_bytep exif = nullptr;
  png_uint_32 exif_len = 0;
  // Both pointers point into libpng's info, so the bytes are copied before the structs are
  // destroyed.
  if (png_get_eXIf_1(png, info, &exif_len, &exif)) result.exif = Bytes(exif, exif + exif_len);
  png_destroy_read_struct(&png, &info, nullptr);
  result.ok = true;
  return result;
}

// ---- WebP ----

inline Bytes webp_lossy(int w, int h, bool transparent) {
  // The encoder returns the output length and its own buffer, which is copied and then released
  // with WebPFree.
  const auto px = gradient_rgba(w, h, transparent);
  std::uint8_t* out = nullptr;
  const std::size_t n = WebPEncodeRGBA(px.data(), w, h, w * 4, 80, &out);
  Bytes b(out, out + n);
  WebPFree(out);
  return b;
}

inline Bytes webp_lossless(int w, int h, bool transparent) {
  const auto px = gradient_rgba(w, h, transparent);
  std::uint8_t* out = nullptr;
  const std::size_t n = WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &out);
  Bytes b(out, out + n);
  WebPFree(out);
  return b;
}

// An image with extra chunks assembled by libwebpmux ("ICCP", "EXIF", "XMP ").
inline Bytes webp_with_chunks(const Bytes& image,
                              const std::vector<std::pair<std::string, Bytes>>& chunks) {
  WebPMux* mux = WebPMuxNew();
  WebPData img{image.data(), image.size()};
  WebPMuxSetImage(mux, &img, 1);
  // Copy flag 1 makes the mux keep its own copies of the chunk data.
  for (const auto& [code, data] : chunks) {
    WebPData d{data.data(), data.size()};
    WebPMuxSetChunk(mux, code.c_str(), &d, 1);
  }
  WebPData assembled{};
  // WebPMuxAssemble lays the chunks out in the container's own order under a VP8X header, whatever
  // the order given here.
  WebPMuxAssemble(mux, &assembled);
  Bytes out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return out;
}

}  // namespace kestrova::testing
