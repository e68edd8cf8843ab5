// TIFF: a JPEG stream inside a little container of our own (lossy), or RGBA with LZW and the
// horizontal predictor through libtiff (lossless). Both are built in memory.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "core/image/encode/encode.h"
#include "core/image/encode/encode_recipes.h"
#include "core/messages.h"
#include "core/out_of_memory.h"

namespace kestrova {
namespace {

// Writes the low byte first, matching the 'II' little-endian order that the container declares.
void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(Bytes& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Patches four bytes already written at `at`, little-endian. The caller must already have pushed
// at least at+4 bytes.
void set_u32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// TIFF field types. A SHORT is 2 bytes, a LONG 4 and a RATIONAL two LONGs (8 bytes). A value wider
// than the 4-byte slot of an entry is stored elsewhere, and the slot holds its offset.
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
constexpr std::uint16_t kRational = 5;

// A file that libtiff writes into memory.
struct MemoryFile {
  Bytes data;
  // The position may be set past the end by a seek; the next write then fills the gap with zeros
  // through resize.
  std::uint64_t pos = 0;
  // Only the first error text is kept, so the message names the first failure.
  std::string error;
};

// Returns 0, read as end of file, for a negative size or a position at or past the end; otherwise
// it copies up to size bytes.
tmsize_t memory_read(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size < 0 || file->pos >= file->data.size()) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(size, file->data.size() - file->pos);
  std::memcpy(buffer, file->data.data() + file->pos, n);
  file->pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t memory_write(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size < 0) return -1;
  const std::uint64_t end = file->pos + static_cast<std::uint64_t>(size);
  try {
    // The file only grows: rewriting earlier bytes leaves its size unchanged.
    if (end > file->data.size()) file->data.resize(end);
  } catch (...) {
    // libtiff reports only that the write failed; the user must read why.
    if (file->error.empty()) file->error = "TIFF encoder out of memory";
    return -1;
  }
  std::memcpy(file->data.data() + file->pos, buffer, static_cast<std::size_t>(size));
  file->pos = end;
  return size;
}

// Any whence other than SEEK_CUR or SEEK_END counts from 0. The position is not checked against
// the size.
toff_t memory_seek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = file->pos;
  if (whence == SEEK_END) base = file->data.size();
  file->pos = base + offset;
  return file->pos;
}

int memory_close(thandle_t) {
  return 0;
}
toff_t memory_size(thandle_t handle) {
  return static_cast<MemoryFile*>(handle)->data.size();
}
// Returning 0 means no mapping, so libtiff goes through memory_read instead.
int memory_map(thandle_t, void**, toff_t*) {
  return 0;
}
void memory_unmap(thandle_t, void*, toff_t) {}

// The va_list is used once, and the text is cut to 511 characters.
int keep_error(TIFF*, void* user_data, const char*, const char* format, va_list args) {
  auto* file = static_cast<MemoryFile*>(user_data);
  if (file->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    file->error = text;
  }
  return 1;  // handled: nothing reaches the process-wide handlers or stderr
}

int drop_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* p) const { TIFFClose(p); }
  void operator()(TIFFOpenOptions* p) const { TIFFOpenOptionsFree(p); }
};

}  // namespace

// value holds the data itself when it fits in four bytes; a SHORT sits in the low two bytes.
// Otherwise it holds the offset of the data.
void write_ifd_entry(Bytes& out, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                     std::uint32_t value) {
  put_u16(out, tag);
  put_u16(out, type);
  put_u32(out, count);
  put_u32(out, value);
}

Result<Bytes> encode_tiff_jpeg(const RgbaImage& image, std::uint8_t quality, RgbaImage* owner) {
  auto jpeg = encode_jpeg(image, quality, owner);
  if (!jpeg) return fail(jpeg.take_error());
  const Bytes& stream = *jpeg;
  // Every offset in the container is 32 bits.
  if (stream.size() > std::numeric_limits<std::uint32_t>::max() - 512) {
    return fail(friendly_error("TIFF file too big"));
  }
  const auto j = static_cast<std::uint32_t>(stream.size());

  Bytes out;
  out.reserve(stream.size() + 256);
  out.push_back('I');
  out.push_back('I');
  put_u16(out, 42);
  put_u32(out, 0);  // directory offset, filled in below
  out.insert(out.end(), stream.begin(), stream.end());
  // The directory must start at an even offset. For example, a 1001-byte stream ends at 1009, so
  // one zero makes p = 1010.
  if (out.size() % 2 != 0) out.push_back(0);
  const auto p = static_cast<std::uint32_t>(out.size());
  set_u32(out, 4, p);

  // 14 entries in ascending tag order. The directory takes 2 + 14*12 + 4 = 174 bytes, so the data
  // named by offset starts at p+174.
  put_u16(out, 14);
  write_ifd_entry(out, 256, kLong, 1, image.width);
  write_ifd_entry(out, 257, kLong, 1, image.height);
  // Three SHORTs are 6 bytes and do not fit the slot, so the slot holds the offset of the three 8s
  // written after the directory.
  write_ifd_entry(out, 258, kShort, 3, p + 174);
  write_ifd_entry(out, 259, kShort, 1, 7);  // JPEG
  write_ifd_entry(out, 262, kShort, 1, 6);  // YCbCr
  // The one strip is the JPEG stream, which starts right after the 8-byte header. Tags 513 and 514
  // name the same bytes.
  write_ifd_entry(out, 273, kLong, 1, 8);
  write_ifd_entry(out, 277, kShort, 1, 3);
  write_ifd_entry(out, 278, kLong, 1, image.height);
  write_ifd_entry(out, 279, kLong, 1, j);
  write_ifd_entry(out, 282, kRational, 1, p + 182);
  write_ifd_entry(out, 283, kRational, 1, p + 190);
  write_ifd_entry(out, 296, kShort, 1, 2);  // inch
  write_ifd_entry(out, 513, kLong, 1, 8);
  write_ifd_entry(out, 514, kLong, 1, j);
  put_u32(out, 0);  // no next directory
  // The three 8s fill p+174 to p+179, and the zero pads to p+182, where the two rationals (72/1
  // each) follow at the offsets their entries give.
  put_u16(out, 8);
  put_u16(out, 8);
  put_u16(out, 8);
  put_u16(out, 0);
  put_u32(out, 72);
  put_u32(out, 1);
  put_u32(out, 72);
  put_u32(out, 1);
  return out;
}

// Rows for a strip of about 1,000,000 bytes, rounded up. Width 1000 gives 4000-byte rows and 250
// rows; width 300000 gives 1,200,000-byte rows and 1 row. Width 0 returns 1 and never divides.
std::uint32_t tiff_rows_per_strip(std::uint32_t width) {
  if (width == 0) return 1;
  const std::uint64_t row_bytes = std::uint64_t{width} * 4;
  return static_cast<std::uint32_t>(
      std::max<std::uint64_t>(1, (1000000 + row_bytes - 1) / row_bytes));
}

Result<Bytes> encode_tiff_lossless(const RgbaImage& image) {
  if (!holds_whole_picture(image)) return fail(std::string(msg::kFailed));
  // libtiff would write an empty image without complaint.
  if (image.width == 0 || image.height == 0) {
    return fail(friendly_error("TIFF image has zero width or height"));
  }
  MemoryFile file;
  std::unique_ptr<TIFFOpenOptions, TiffCloser> options(TIFFOpenOptionsAlloc());
  if (!options) return fail(library_error_text("TIFF encoder out of memory"));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_error, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), drop_warning, nullptr);

  // Captures file by reference, so it reports whatever text keep_error has stored by the time of
  // the failure.
  const auto failure = [&file]() { return fail(library_error_text(file.error)); };
  {
    // The inner scope closes the TIFF, which finishes the file, before file.data is read or moved.
    std::unique_ptr<TIFF, TiffCloser> tiff(
        TIFFClientOpenExt("memory", "wl", &file, memory_read, memory_write, memory_seek,
                          memory_close, memory_size, memory_map, memory_unmap, options.get()));
    if (!tiff) return failure();
    TIFF* t = tiff.get();
    const std::uint32_t rows_per_strip = tiff_rows_per_strip(image.width);
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    if (!TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width) ||
        !TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height) ||
        !TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) ||
        !TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4) ||
        !TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra) ||
        !TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) ||
        !TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) ||
        !TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW) ||
        !TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) ||
        !TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip)) {
      return failure();
    }
    // libtiff's predictor rewrites the buffer it is given, so each strip goes through a copy:
    // the caller's pixels are never changed.
    const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
    // Sized for the first strip, the largest; the min covers a picture shorter than one strip.
    Bytes strip(row_bytes * std::min(rows_per_strip, image.height));
    std::uint32_t index = 0;
    for (std::uint32_t y = 0; y < image.height; y += rows_per_strip, ++index) {
      // The last strip may be shorter: height 600 with 250 rows a strip gives strips 0, 1 and 2 of
      // 250, 250 and 100 rows.
      const std::uint32_t rows = std::min(rows_per_strip, image.height - y);
      const std::size_t bytes = row_bytes * rows;
      if (bytes != 0) std::memcpy(strip.data(), image.pixels.data() + row_bytes * y, bytes);
      if (TIFFWriteEncodedStrip(t, index, strip.data(), static_cast<tmsize_t>(bytes)) < 0) {
        return failure();
      }
    }
    if (!TIFFFlush(t)) return failure();
  }
  // Closing at the end of the scope returns nothing to check, but any error text it raises is
  // caught here.
  if (!file.error.empty()) return failure();
  return std::move(file.data);
}

}  // namespace kestrova
