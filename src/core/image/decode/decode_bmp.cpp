// BMP through stb_image, compiled here with only its BMP reader and with every function private
// to this file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/image/decode/decode_raster.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_FAILURE_USERMSG
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace kestrova {

namespace {

// Adapts fread to stb's read callback. It returns the number of bytes actually read, which is
// short at the end of the file.
int stb_read(void* user, char* data, int size) {
  return static_cast<int>(
      std::fread(data, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(user)));
}

void stb_skip(void* user, int n) {
  std::fseek(static_cast<std::FILE*>(user), n, SEEK_CUR);
}

// An error on the stream counts as end of file, so stb stops reading instead of looping.
int stb_eof(void* user) {
  auto* file = static_cast<std::FILE*>(user);
  return std::feof(file) || std::ferror(file);
}

constexpr stbi_io_callbacks kCallbacks{stb_read, stb_skip, stb_eof};

// With STBI_FAILURE_USERMSG set, stb's reason is a short message for the user. The fallback is
// used when no reason was recorded.
std::string stb_error(const char* fallback) {
  const char* reason = stbi_failure_reason();
  return reason != nullptr && reason[0] != '\0' ? std::string(reason) : std::string(fallback);
}

// Assembles a little-endian value from its last byte down to its first. For example, the bytes 36
// 00 00 00 (hex) give 54.
std::uint32_t le(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Holds the header fields as read_layout finds them. Sides are 64-bit magnitudes so that later
// products such as width × bits and offset + stride × height cannot overflow.
struct BmpLayout {
  std::uint64_t data_offset = 0;
  std::uint32_t header_size = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool top_down = false;
  std::uint32_t bits = 0;
  std::uint32_t compression = 0;
  std::uint32_t colors_used = 0;
};

constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;

// Reads up to 50 bytes from the start: the 14-byte file header, then the info header. A 12-byte
// info header has 16-bit sides and no compression field, so 26 bytes are enough for it. Any other
// header size is read with signed 32-bit sides and needs 50 bytes to reach colors_used at offset
// 46. A false result only means the run-length path is not taken.
bool read_layout(std::FILE* file, BmpLayout& l) {
  std::uint8_t head[50] = {};
  std::rewind(file);
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  if (got < 26) return false;
  l.data_offset = le(head + 10, 4);
  l.header_size = le(head + 14, 4);
  if (l.header_size == 12) {
    l.width = le(head + 18, 2);
    l.height = le(head + 20, 2);
    l.bits = le(head + 24, 2);
    return true;
  }
  if (got < 50) return false;
  const auto w = static_cast<std::int32_t>(le(head + 18, 4));
  const auto h = static_cast<std::int32_t>(le(head + 22, 4));
  // The negation is done in 64 bits, so a height of INT32_MIN becomes 2147483648 instead of
  // overflowing. A negative height marks rows stored top first.
  l.width = static_cast<std::uint64_t>(w < 0 ? -static_cast<std::int64_t>(w) : w);
  l.height = static_cast<std::uint64_t>(h < 0 ? -static_cast<std::int64_t>(h) : h);
  l.top_down = h < 0;
  l.bits = le(head + 28, 2);
  l.compression = le(head + 30, 4);
  l.colors_used = le(head + 46, 4);
  return true;
}

// stb pads a short file with zeros; a file shorter than its header promises is refused instead.
bool is_truncated(const BmpLayout& l, std::uint64_t file_size) {
  // Each stored row is padded to a multiple of 4 bytes. For example, width 3 at 24 bits gives (72
  // + 31) / 32 × 4 = 12 bytes. The pixel data is taken to need stride × height bytes from
  // data_offset.
  const std::uint64_t stride = (l.width * l.bits + 31) / 32 * 4;
  return l.data_offset + stride * l.height > file_size;
}

// Run-length coding is taken only with its matching depth: RLE8 with 8 bits and RLE4 with 4 bits.
// Every other combination goes to stb.
bool is_rle(const BmpLayout& l) {
  return (l.compression == kRle8 && l.bits == 8) || (l.compression == kRle4 && l.bits == 4);
}

// Run-length coded palette pictures (stb does not read them). Pixels that the runs skip keep the
// first palette colour.
Result<RgbaImage> read_rle(std::FILE* file, const BmpLayout& l, std::uint64_t file_size) {
  // The palette follows the 14-byte file header and the info header, at 4 bytes per entry in blue,
  // green, red, reserved order. colors_used is used when it is nonzero and no more than 2^bits,
  // else the full 2^bits. For example, 8 bits with colors_used 0 gives 256 entries, or 1024 bytes.
  const std::uint64_t palette_at = 14 + std::uint64_t{l.header_size};
  const std::uint32_t palette_size =
      l.colors_used != 0 && l.colors_used <= (1u << l.bits) ? l.colors_used : (1u << l.bits);
  // Both spans are checked against the file size before seeking, so a short file fails with the
  // truncation text.
  if (palette_at + palette_size * 4ull > file_size || l.data_offset > file_size) {
    return fail(kTruncatedText);
  }
  std::vector<std::uint8_t> palette(palette_size * 4);
  if (std::fseek(file, static_cast<long>(palette_at), SEEK_SET) != 0 ||
      std::fread(palette.data(), 1, palette.size(), file) != palette.size()) {
    return fail(kTruncatedText);
  }
  // Everything from data_offset to the end of the file is loaded at once, and the runs are decoded
  // from this buffer.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(file_size - l.data_offset));
  if (std::fseek(file, static_cast<long>(l.data_offset), SEEK_SET) != 0 ||
      std::fread(data.data(), 1, data.size(), file) != data.size()) {
    return fail(kTruncatedText);
  }

  RgbaImage image;
  image.width = static_cast<std::uint32_t>(l.width);
  image.height = static_cast<std::uint32_t>(l.height);
  image.pixels.resize(std::size_t{image.width} * image.height * 4);
  // An index past the palette falls back to entry 0. Blue and red are swapped into RGBA order, and
  // every pixel is opaque.
  auto colour = [&](unsigned index, std::uint8_t* out) {
    if (index >= palette_size) index = 0;
    out[0] = palette[index * 4 + 2];
    out[1] = palette[index * 4 + 1];
    out[2] = palette[index * 4];
    out[3] = 255;
  };
  for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i) {
    colour(0, image.pixels.data() + i * 4);
  }
  // A bottom-up file stores its last line first, so row r lands at y = height − 1 − r. For
  // example, with height 10, row 0 lands at y 9.
  std::uint64_t x = 0, row = 0;  // row counts from the first stored row
  auto put = [&](unsigned index) {
    // A pixel beyond the width or height is dropped, but x still advances, so the rest of an
    // overlong run is discarded too.
    if (x < l.width && row < l.height) {
      const std::uint64_t y = l.top_down ? row : l.height - 1 - row;
      colour(index, image.pixels.data() + (y * l.width + x) * 4);
    }
    ++x;
  };
  const bool four = l.bits == 4;
  std::size_t at = 0;
  while (true) {
    if (at + 2 > data.size()) return fail(kTruncatedText);
    // A nonzero count repeats value count times. At 4 bits, value holds two indices used
    // alternately, high nibble first. For example, count 5 with value 12 (hex) gives 1, 2, 1, 2,
    // 1.
    const unsigned count = data[at], value = data[at + 1];
    at += 2;
    if (count > 0) {
      for (unsigned i = 0; i < count; ++i) put(four ? (i % 2 ? value & 0x0f : value >> 4) : value);
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++row;
    } else if (value == 1) {  // end of picture
      break;
    } else if (value == 2) {  // move right and up
      if (at + 2 > data.size()) return fail(kTruncatedText);
      x += data[at];
      row += data[at + 1];
      at += 2;
    } else {  // literal pixels, padded to an even number of bytes
      // At 4 bits, two pixels share a byte. The literal is then padded to an even length: for
      // example, 5 pixels take 3 bytes plus 1 pad byte, so 4 bytes are consumed.
      const std::size_t bytes = four ? (value + 1) / 2 : value;
      if (at + bytes > data.size()) return fail(kTruncatedText);
      for (unsigned i = 0; i < value; ++i) {
        put(four ? (i % 2 ? data[at + i / 2] & 0x0f : data[at + i / 2] >> 4) : data[at + i]);
      }
      at += bytes + (bytes & 1);
    }
    // Decoding ends once every row has been passed, even without an end-of-picture mark.
    if (row >= l.height) break;
  }
  return image;
}

// Returns stb's buffer to stb's own allocator when the unique_ptr goes away, on every return path.
struct StbFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

}  // namespace

Result<RasterPicture> read_bmp(RasterReader& reader, RasterStage stage) {
  std::FILE* file = reader.file.get();
  BmpLayout layout;
  if (read_layout(file, layout) && is_rle(layout)) {
    RasterPicture picture;
    RasterHeader& h = picture.header;
    // Sides are clamped to 32 bits; admit_picture then refuses sides past the pixel limit.
    h.width = static_cast<std::uint32_t>(std::min<std::uint64_t>(layout.width, UINT32_MAX));
    h.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(layout.height, UINT32_MAX));
    h.bytes_per_pixel = 3;
    if (stage == RasterStage::Header) return picture;
    if (auto admitted = admit_picture(h, reader.memory_limit); !admitted) {
      return fail(admitted.error());
    }
    // The size comes from seeking to the end, and ftell gives a negative value on failure.
    if (std::fseek(file, 0, SEEK_END) != 0) return fail("I/O error while reading");
    const long file_size = std::ftell(file);
    if (file_size < 0) return fail("I/O error while reading");
    auto image = read_rle(file, layout, static_cast<std::uint64_t>(file_size));
    if (!image) return fail(image.take_error());
    picture.image = std::move(*image);
    return picture;
  }
  std::rewind(file);
  int width = 0, height = 0, channels = 0;
  // The file is read twice, once for the header and once for the pixels, so it is rewound before
  // each pass. Four channels mark alpha.
  if (!stbi_info_from_callbacks(&kCallbacks, file, &width, &height, &channels)) {
    return fail(stb_error("invalid BMP file"));
  }
  RasterPicture picture;
  RasterHeader& h = picture.header;
  h.width = static_cast<std::uint32_t>(width);
  h.height = static_cast<std::uint32_t>(height);
  h.has_alpha = channels == 4;
  h.bytes_per_pixel = channels == 4 ? 4 : 3;
  if (stage == RasterStage::Header) return picture;

  if (auto admitted = admit_picture(h, reader.memory_limit); !admitted) {
    return fail(admitted.error());
  }
  if (std::fseek(file, 0, SEEK_END) != 0) return fail("I/O error while reading");
  const long file_size = std::ftell(file);
  // When read_layout failed, the layout is all zeros and this check passes, leaving stb to judge
  // the file.
  if (file_size < 0 || is_truncated(layout, static_cast<std::uint64_t>(file_size))) {
    return fail(kTruncatedText);
  }
  std::rewind(file);
  int got_width = 0, got_height = 0, got_channels = 0;
  // Asking stb for 4 channels expands any stored layout to RGBA.
  std::unique_ptr<stbi_uc, StbFree> pixels(
      stbi_load_from_callbacks(&kCallbacks, file, &got_width, &got_height, &got_channels, 4));
  if (!pixels) return fail(stb_error("corrupt BMP data"));
  // The second pass must agree with the size that was admitted, or the copy below would not match
  // the buffer stb returned.
  if (got_width != width || got_height != height) return fail("corrupt BMP data");
  picture.image.width = h.width;
  picture.image.height = h.height;
  const std::size_t bytes = std::size_t{h.width} * h.height * 4;
  picture.image.pixels.assign(pixels.get(), pixels.get() + bytes);
  return picture;
}

}  // namespace kestrova
