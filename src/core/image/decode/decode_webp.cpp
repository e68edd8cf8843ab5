// WebP through libwebp: still pictures decoded straight to RGBA, animations to their first frame
// composed on the canvas. The EXIF chunk of an extended file gives the orientation.
#include <webp/decode.h>

#include <webp/demux.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/image/decode/decode_raster.h"
#include "core/image/pixel_buffer.h"
#include "core/image/rgba_image.h"
#include "core/image/transform/orientation.h"

namespace kestrova {

namespace {

// The features are read from at most the first 4096 bytes. A shorter file leaves fewer bytes in
// `head`, and libwebp then reports that there is not enough data.
constexpr std::size_t kHeaderBytes = 4096;
// An EXIF chunk larger than 1 MiB is not read at all, and the picture gets no orientation.
constexpr std::uint32_t kMaxExifChunk = 1 << 20;
// This is the bit in the VP8X flags byte, at file offset 20, that says the file has an EXIF chunk.
constexpr std::uint8_t kVp8xExifFlag = 0x08;

// Reads a little-endian 32-bit value: the bytes 10 00 00 00 give 16.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// Turns a status into text for the user. Any status not listed here, bitstream errors included,
// gets the generic text.
const char* webp_error_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return kTruncatedText;
    case VP8_STATUS_OUT_OF_MEMORY:
      return kOutOfMemoryText;
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported WebP feature";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid WebP parameter";
    default:
      return "invalid WebP bitstream";
  }
}

// Walks the RIFF chunks after the VP8X chunk and reads the orientation from the EXIF chunk.
int webp_file_orientation(std::FILE* file) {
  // Offset 12 skips the RIFF header ("RIFF", the size, "WEBP"), so the first chunk read is VP8X
  // itself, which is simply skipped.
  if (std::fseek(file, 12, SEEK_SET) != 0) return 0;
  std::uint8_t chunk[8];
  while (std::fread(chunk, 1, 8, file) == 8) {
    const std::uint32_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "EXIF", 4) == 0) {
      if (size > kMaxExifChunk) return 0;
      std::vector<std::uint8_t> exif(size);
      if (std::fread(exif.data(), 1, size, file) != size) return 0;
      // The chunk's payload is handed over whole. Only the first EXIF chunk is looked at.
      return exif_orientation(exif.data(), exif.size());
    }
    // RIFF chunks are padded to an even length, so a chunk of size 7 skips 8 bytes.
    const long skip = static_cast<long>(size) + (size & 1);
    if (std::fseek(file, skip, SEEK_CUR) != 0) return 0;
  }
  // A file that ends, or fails to read, before any EXIF chunk gives 0 (no orientation).
  return 0;
}

struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

}  // namespace

Result<RasterPicture> read_webp(RasterReader& reader, RasterStage stage) {
  std::FILE* file = reader.file.get();
  std::vector<std::uint8_t> head(kHeaderBytes);
  // Shrinks `head` to the bytes fread actually delivered, so a file shorter than 4096 bytes is not
  // padded with zeros.
  head.resize(std::fread(head.data(), 1, head.size(), file));
  WebPBitstreamFeatures features;
  if (const VP8StatusCode status = WebPGetFeatures(head.data(), head.size(), &features);
      status != VP8_STATUS_OK) {
    return fail(webp_error_text(status));
  }
  RasterPicture picture;
  RasterHeader& h = picture.header;
  h.width = static_cast<std::uint32_t>(features.width);
  h.height = static_cast<std::uint32_t>(features.height);
  h.has_alpha = features.has_alpha != 0;
  h.bytes_per_pixel = h.has_alpha ? 4 : 3;
  // Byte 12 is where the first chunk's tag sits, and 21 bytes are needed so that head[20], the
  // VP8X flags byte, exists.
  const bool extended = head.size() >= 21 && std::memcmp(head.data() + 12, "VP8X", 4) == 0;
  // This walk moves the file position; the full read below rewinds before reading, so that is
  // harmless.
  if (extended && (head[20] & kVp8xExifFlag) != 0) h.orientation = webp_file_orientation(file);
  if (stage == RasterStage::Header) return picture;

  if (auto admitted = admit_picture(h, reader.memory_limit); !admitted) {
    return fail(admitted.error());
  }
  std::vector<std::uint8_t> data;
  // The whole file is loaded into memory, and its length counts against the same memory limit as
  // the decoded picture.
  if (std::fseek(file, 0, SEEK_END) != 0) return fail("I/O error while reading");
  const long length = std::ftell(file);
  if (length < 0) return fail("I/O error while reading");
  if (static_cast<std::uint64_t>(length) > reader.memory_limit) return fail(kMemoryLimitText);
  std::rewind(file);
  data.resize(static_cast<std::size_t>(length));
  // A short read shrinks `data`. The decoder then sees a cut stream and fails with a truncation
  // error instead of reading zeros.
  data.resize(std::fread(data.data(), 1, data.size(), file));

  RgbaImage& image = picture.image;
  image.width = h.width;
  image.height = h.height;
  // Four bytes per pixel (RGBA) on the size taken from the header, which admit_picture has already
  // checked.
  allocate_pixels(image.pixels, std::size_t{h.width} * h.height * 4);
  if (features.has_animation) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return fail("invalid WebP parameter");
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData webp_data{data.data(), data.size()};
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(
        WebPAnimDecoderNew(&webp_data, &options));
    if (!decoder) return fail("invalid WebP animation");
    WebPAnimInfo info;
    // The memcpy below copies image.pixels.size() bytes from the canvas. This only works if the
    // canvas has exactly the header's size, so any mismatch is refused.
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width != h.width ||
        info.canvas_height != h.height) {
      return fail("invalid WebP animation");
    }
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp)) {
      return fail("invalid WebP animation frame");
    }
    // The frame buffer belongs to the decoder and is freed with it, so it is copied out before
    // `decoder` leaves scope.
    std::memcpy(image.pixels.data(), frame, image.pixels.size());
    return picture;
  }
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return fail("invalid WebP parameter");
  config.output.colorspace = MODE_RGBA;
  // The decoder writes straight into image.pixels. Because the memory is external,
  // WebPFreeDecBuffer leaves it alone.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(h.width) * 4;
  config.output.u.RGBA.size = image.pixels.size();
  const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return fail(webp_error_text(status));
  return picture;
}

}  // namespace kestrova
