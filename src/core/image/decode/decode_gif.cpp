// GIF through giflib: the first frame composed onto a transparent canvas of the screen's size, and
// the frame count of an animation.
#include <gif_lib.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "core/image/decode/decode.h"
#include "core/image/decode/decode_raster.h"

namespace kestrova {

namespace {

// Only the frame count uses this limit: a frame with more pixels than this stops the count.
constexpr std::uint64_t kFrameReaderLimit = 50000000;  // bytes of one frame's palette indices

// giflib hands back the stdio file that open_gif passed to DGifOpen as user data.
int read_from_file(GifFileType* gif, GifByteType* data, int length) {
  auto* file = static_cast<std::FILE*>(gif->UserData);
  return static_cast<int>(std::fread(data, 1, static_cast<std::size_t>(length), file));
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// Maps giflib's codes to the user's texts: a failed read means the file ended early, and unlisted
// codes use giflib's own string.
std::string gif_error_text(int code) {
  switch (code) {
    case D_GIF_ERR_READ_FAILED:
      return kTruncatedText;
    case D_GIF_ERR_NOT_GIF_FILE:
      return "invalid GIF signature";
    case D_GIF_ERR_WRONG_RECORD:
    case D_GIF_ERR_IMAGE_DEFECT:
    case D_GIF_ERR_DATA_TOO_BIG:
      return "corrupt GIF data";
    case D_GIF_ERR_NOT_ENOUGH_MEM:
      return kOutOfMemoryText;
    default: {
      const char* text = GifErrorString(code);
      return text != nullptr ? text : "GIF error";
    }
  }
}

// The error is reset so that a successful open leaves 0.
GifHandle open_gif(std::FILE* file, int& error) {
  error = 0;
  return GifHandle(DGifOpen(file, read_from_file, &error));
}

// Skips the sub-blocks of an extension, reporting the transparent index of a graphic control.
bool read_extension(GifFileType* gif, int& transparent) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
  if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
    transparent = (block[1] & 0x01) ? block[4] : -1;
  }
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  }
  return true;
}

}  // namespace

Result<RasterPicture> read_gif(RasterReader& reader, RasterStage stage) {
  int error = 0;
  GifHandle gif = open_gif(reader.file.get(), error);
  if (!gif) return fail(gif_error_text(error));

  RasterPicture picture;
  RasterHeader& h = picture.header;
  // The canvas takes the logical screen size, not the frame's size.
  h.width = static_cast<std::uint32_t>(gif->SWidth);
  h.height = static_cast<std::uint32_t>(gif->SHeight);
  h.has_alpha = true;
  h.bytes_per_pixel = 4;
  if (stage == RasterStage::Header) return picture;

  if (auto admitted = admit_picture(h, reader.memory_limit); !admitted) {
    return fail(admitted.error());
  }
  RgbaImage& image = picture.image;
  image.width = h.width;
  image.height = h.height;
  // Zero bytes make every pixel transparent black, so areas the frame does not cover stay clear.
  image.pixels.assign(std::size_t{h.width} * h.height * 4, 0);

  int transparent = -1;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return fail(gif_error_text(gif->Error));
    if (type == EXTENSION_RECORD_TYPE) {
      if (!read_extension(gif.get(), transparent)) return fail(gif_error_text(gif->Error));
      continue;
    }
    // A terminator reached before any image is a failure.
    if (type == TERMINATE_RECORD_TYPE) return fail("corrupt GIF data: no frame");
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return fail(gif_error_text(gif->Error));
    const GifImageDesc& desc = gif->Image;
    // The frame's local colour map is preferred over the global one. With neither map, or an index
    // past the map, the pixel is opaque black.
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (desc.Width <= 0 || desc.Height <= 0) return fail("corrupt GIF data: empty frame");
    std::vector<GifPixelType> row(static_cast<std::size_t>(desc.Width));
    auto put_row = [&](int frame_y) {
      // The frame is placed at its Left and Top offsets, and anything outside the canvas is
      // clipped.
      const long y = static_cast<long>(desc.Top) + frame_y;
      if (y < 0 || y >= static_cast<long>(h.height)) return;
      std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * h.width * 4;
      for (int fx = 0; fx < desc.Width; ++fx) {
        const long x = static_cast<long>(desc.Left) + fx;
        if (x < 0 || x >= static_cast<long>(h.width)) continue;
        const int index = row[static_cast<std::size_t>(fx)];
        std::uint8_t* px = out + static_cast<std::size_t>(x) * 4;
        if (index == transparent) continue;  // stays transparent
        if (map != nullptr && index < map->ColorCount) {
          px[0] = map->Colors[index].Red;
          px[1] = map->Colors[index].Green;
          px[2] = map->Colors[index].Blue;
        } else {
          px[0] = px[1] = px[2] = 0;
        }
        px[3] = 255;
      }
    };
    // Interlaced rows arrive in four passes: every 8th row from 0, every 8th from 4, every 4th
    // from 2, then every 2nd from 1. put_row receives each row's true position; for example, a
    // 5-row frame arrives as rows 0, 4, 2, 1, 3.
    if (desc.Interlace) {
      static constexpr int kStart[] = {0, 4, 2, 1};
      static constexpr int kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < desc.Height; y += kStep[pass]) {
          if (DGifGetLine(gif.get(), row.data(), desc.Width) == GIF_ERROR) {
            return fail(gif_error_text(gif->Error));
          }
          put_row(y);
        }
      }
    } else {
      for (int y = 0; y < desc.Height; ++y) {
        if (DGifGetLine(gif.get(), row.data(), desc.Width) == GIF_ERROR) {
          return fail(gif_error_text(gif->Error));
        }
        put_row(y);
      }
    }
    // Only the first frame is composed; the remaining records are never read.
    return picture;
  }
}

// Each frame's lines must be decoded to reach the next record. The first error or oversized frame
// stops the count, keeping the frames already counted. A count of 0 is reported as 1.
std::uint32_t count_gif_frames(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
  if (!file) return 1;
  std::setvbuf(file.get(), nullptr, _IOFBF, kReaderBufferSize);
  int error = 0;
  GifHandle gif = open_gif(file.get(), error);
  if (!gif) return 1;
  std::uint32_t frames = 0;
  std::vector<GifPixelType> row;
  int transparent = -1;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) break;
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      if (!read_extension(gif.get(), transparent)) break;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) break;
    const GifImageDesc& desc = gif->Image;
    // For example, an 8000 × 8000 frame is 64,000,000 pixels, which is over the limit and ends the
    // count.
    if (desc.Width <= 0 || desc.Height <= 0 ||
        std::uint64_t(desc.Width) * std::uint64_t(desc.Height) > kFrameReaderLimit) {
      break;
    }
    row.resize(static_cast<std::size_t>(desc.Width));
    bool complete = true;
    for (int y = 0; y < desc.Height && complete; ++y) {
      complete = DGifGetLine(gif.get(), row.data(), desc.Width) != GIF_ERROR;
    }
    if (!complete) break;
    ++frames;
  }
  return frames == 0 ? 1 : frames;
}

}  // namespace kestrova
