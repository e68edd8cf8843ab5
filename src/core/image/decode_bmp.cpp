// BMP through stb_image, compiled here with only its BMP reader and with every function private
// to this file.
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/image/decode_raster.h"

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

// Returns the count of bytes actually read, which is 0 at end of file or on an error.
int stb_read(void* user, char* data, int size) {
  return static_cast<int>(
      std::fread(data, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(user)));
}

// Relative seek for stb's skip; a failed seek is not reported, and the next read or the end test
// shows its effect.
void stb_skip(void* user, int n) {
  std::fseek(static_cast<std::FILE*>(user), n, SEEK_CUR);
}

// A stream error also counts as the end, so stb stops asking for more bytes.
int stb_eof(void* user) {
  auto* file = static_cast<std::FILE*>(user);
  return std::feof(file) || std::ferror(file);
}

constexpr stbi_io_callbacks kCallbacks{stb_read, stb_skip, stb_eof};

// stb's own reason is preferred; the fallback covers a null or empty reason.
std::string stb_error(const char* fallback) {
  const char* reason = stbi_failure_reason();
  return reason != nullptr && reason[0] != '\0' ? std::string(reason) : std::string(fallback);
}

// Little-endian value of `bytes` bytes, built from the highest byte down: 36 00 00 00 gives 54.
std::uint32_t le(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// stb pads a short file with zeros; a file shorter than its header promises is refused instead.
bool is_truncated(std::FILE* file, std::uint64_t file_size) {
  // 34 bytes span the 14-byte file header and an info header up to the end of its compression
  // field at 30..33.
  std::uint8_t head[34] = {};
  std::rewind(file);
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  // Fewer than 26 bytes cannot hold even the 12-byte core header, so such a file is reported as
  // truncated.
  if (got < 26) return true;
  const std::uint64_t offset = le(head + 10, 4);
  const std::uint32_t header_size = le(head + 14, 4);
  std::uint64_t width = 0, height = 0, bits = 0, compression = 0;
  // A 12-byte header stores width, height and bit count as 16-bit fields; larger headers store
  // signed 32-bit sides, where a negative height marks a top-down picture.
  if (header_size == 12) {
    width = le(head + 18, 2);
    height = le(head + 20, 2);
    bits = le(head + 24, 2);
  } else {
    if (got < 34) return true;
    const auto w = static_cast<std::int32_t>(le(head + 18, 4));
    const auto h = static_cast<std::int32_t>(le(head + 22, 4));
    // The sides are negated in 64 bits, so the lowest 32-bit value cannot overflow.
    width = static_cast<std::uint64_t>(w < 0 ? -static_cast<std::int64_t>(w) : w);
    height = static_cast<std::uint64_t>(h < 0 ? -static_cast<std::int64_t>(h) : h);
    bits = le(head + 28, 2);
    compression = le(head + 30, 4);
  }
  // Compressed pixel data has no length the header can predict, so it is not checked here.
  if (compression == 1 || compression == 2 || compression == 4 || compression == 5) return false;
  // Rows are padded to 4 bytes: 3 pixels at 24 bits give (72 + 31) / 32 * 4 = 12 bytes.
  const std::uint64_t stride = (width * bits + 31) / 32 * 4;
  // For example, offset 54 with a 3 x 2 picture at 24 bits needs 54 + 24 = 78 bytes, so a 70-byte
  // file is refused.
  return offset + stride * height > file_size;
}

struct StbFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

}  // namespace

Result<RasterPicture> read_bmp(RasterReader& reader, RasterStage stage) {
  std::FILE* file = reader.file.get();
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_callbacks(&kCallbacks, file, &width, &height, &channels)) {
    return fail(stb_error("invalid BMP file"));
  }
  RasterPicture picture;
  RasterHeader& h = picture.header;
  h.width = static_cast<std::uint32_t>(width);
  h.height = static_cast<std::uint32_t>(height);
  // Only four channels count as alpha; all other pictures are held as three bytes a pixel.
  h.has_alpha = channels == 4;
  h.bytes_per_pixel = channels == 4 ? 4 : 3;
  if (stage == RasterStage::Header) return picture;

  // Admission against the memory limit comes before the file is measured or decoded.
  if (auto admitted = admit_picture(h, reader.memory_limit); !admitted) {
    return fail(admitted.error());
  }
  if (std::fseek(file, 0, SEEK_END) != 0) return fail("I/O error while reading");
  const long file_size = std::ftell(file);
  // ftell gives -1 on failure, which is reported as truncated.
  if (file_size < 0 || is_truncated(file, static_cast<std::uint64_t>(file_size))) {
    return fail(kTruncatedText);
  }
  // is_truncated leaves the position after the header, and stb must start reading again from byte
  // 0.
  std::rewind(file);
  int got_width = 0, got_height = 0, got_channels = 0;
  std::unique_ptr<stbi_uc, StbFree> pixels(
      stbi_load_from_callbacks(&kCallbacks, file, &got_width, &got_height, &got_channels, 4));
  if (!pixels) return fail(stb_error("corrupt BMP data"));
  // The decode must agree with the sides read at the header stage, or the copy below would not
  // match stb's buffer.
  if (got_width != width || got_height != height) return fail("corrupt BMP data");
  picture.image.width = h.width;
  picture.image.height = h.height;
  const std::size_t bytes = std::size_t{h.width} * h.height * 4;
  // The pixels are copied out of stb's buffer, which StbFree releases when the function returns.
  picture.image.pixels.assign(pixels.get(), pixels.get() + bytes);
  return picture;
}

}  // namespace kestrova
