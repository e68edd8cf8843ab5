// The reduced JPEG road of load_jpeg_shrunk, through the system libjpeg-turbo as the full decoder.
// libjpeg reports errors by longjmp, so the steps that call into it live in functions without C++
// objects that own memory. Every failure here only means "take the full road".
#include <csetjmp>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

// jpeglib.h needs size_t and FILE before it.
#include <jerror.h>
#include <jpeglib.h>

#include "core/image/decode/decode.h"
#include "core/image/decode/decode_raster.h"
#include "core/image/decode/decode_scaled.h"
#include "core/image/decode/jpeg_session.h"
#include "core/image/pixel_buffer.h"
#include "core/image/transform/orientation.h"

namespace kestrova {

namespace {

// libjpeg-turbo decodes at scale_num / scale_denom with an M x M inverse transform per 8 x 8
// block; a side comes out as ceil(side x M / 8).
bool scale_step(JpegSession* s, unsigned eighths, JDIMENSION* width, JDIMENSION* height) {
  if (setjmp(s->jump)) return false;
  s->cinfo.out_color_space = JCS_EXT_RGBA;
  s->cinfo.scale_num = eighths;
  s->cinfo.scale_denom = 8;
  jpeg_calc_output_dimensions(&s->cinfo);
  *width = s->cinfo.output_width;
  *height = s->cinfo.output_height;
  return true;
}

// Decodes every row into `pixels`, row y at y x `stride` bytes; with a `resize`, every row goes
// into the same place (stride 0) and on to the resize as it comes. The resize allocates nothing,
// so a longjmp out of the decoder never passes over it.
bool pixels_step(JpegSession* s, JSAMPLE* pixels, std::size_t stride, RowResize* resize = nullptr) {
  if (setjmp(s->jump)) return false;
  jpeg_start_decompress(&s->cinfo);
  while (s->cinfo.output_scanline < s->cinfo.output_height) {
    JSAMPROW row = pixels + std::size_t{s->cinfo.output_scanline} * stride;
    if (jpeg_read_scanlines(&s->cinfo, &row, 1) != 1) break;
    if (resize != nullptr) push_source_row(*resize, row);
  }
  return !jpeg_data_cut_short(*s) && s->cinfo.output_scanline == s->cinfo.output_height;
}

// The whole picture within its reduced, upright decoding of decoded_width x decoded_height pixels
// as stored (see ShrunkPicture::area). As stored, the rounded-up part lies after the last column
// and row; the orientations that mirror an upright side bring it before the first.
SourceArea covered_area(std::uint32_t stored_width, std::uint32_t stored_height,
                        std::uint32_t decoded_width, std::uint32_t decoded_height,
                        std::uint32_t eighths, int orientation) {
  const double width = static_cast<double>(stored_width) * eighths / 8.0;
  const double height = static_cast<double>(stored_height) * eighths / 8.0;
  const double spare_x = std::max(0.0, decoded_width - width);
  const double spare_y = std::max(0.0, decoded_height - height);
  // Upright x runs along stored x for 1..4 and along stored y for 5..8; upright y the other way.
  const bool swaps = orientation_swaps_sides(orientation);
  const bool mirrors_x =
      orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
  const bool mirrors_y =
      orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8;
  SourceArea area;
  area.width = swaps ? height : width;
  area.height = swaps ? width : height;
  area.left = mirrors_x ? (swaps ? spare_y : spare_x) : 0.0;
  area.top = mirrors_y ? (swaps ? spare_x : spare_y) : 0.0;
  return area;
}

}  // namespace

std::uint32_t jpeg_scale_eighths(std::uint32_t stored_width, std::uint32_t stored_height,
                                 std::uint32_t wanted_width, std::uint32_t wanted_height) {
  // side x eighths / 8 >= wanted x 23 / 20, in integers.
  const auto covers = [](std::uint32_t stored, std::uint32_t wanted, std::uint32_t eighths) {
    return std::uint64_t{stored} * eighths * 20 >= std::uint64_t{wanted} * 8 * 23;
  };
  for (std::uint32_t eighths = 1; eighths < 8; ++eighths) {
    if (eighths == 4) continue;
    if (covers(stored_width, wanted_width, eighths) &&
        covers(stored_height, wanted_height, eighths)) {
      return eighths;
    }
  }
  return 8;
}

std::optional<ShrunkPicture> load_jpeg_shrunk(const std::filesystem::path& path,
                                              const WantedSize& wanted, bool resize) {
  auto kind = sniff_format(path);
  if (!kind || *kind != InputKind::Jpeg) return std::nullopt;
  auto reader = open_reader(path, InputKind::Jpeg);
  if (!reader) return std::nullopt;

  auto session = std::make_unique<JpegSession>();
  JpegSession& s = *session;
  init_jpeg_session(s);
  JpegSessionGuard guard{s};

  JpegHeaderPod pod;
  if (!jpeg_header_step(&s, reader->file.get(), &pod)) return std::nullopt;
  if (pod.color_space == JCS_CMYK || pod.color_space == JCS_YCCK) return std::nullopt;
  // The full decoder's admission, on the full size: a file refused there is refused here too.
  RasterHeader header;
  header.width = pod.width;
  header.height = pod.height;
  header.bytes_per_pixel = pod.components == 1 ? 1 : (pod.components == 4 ? 4 : 3);
  if (!admit_picture(header, reader->memory_limit)) return std::nullopt;

  const bool swaps = orientation_swaps_sides(pod.orientation);
  ShrunkPicture out;
  out.full_width = swaps ? pod.height : pod.width;
  out.full_height = swaps ? pod.width : pod.height;
  const PixelSize want = wanted(out.full_width, out.full_height);
  out.eighths = swaps ? jpeg_scale_eighths(pod.width, pod.height, want.height, want.width)
                      : jpeg_scale_eighths(pod.width, pod.height, want.width, want.height);
  if (out.eighths == 8) return std::nullopt;

  JDIMENSION width = 0, height = 0;
  if (!scale_step(&s, out.eighths, &width, &height) || width == 0 || height == 0) {
    return std::nullopt;
  }
  out.area = covered_area(pod.width, pod.height, width, height, out.eighths, pod.orientation);
  // An upright picture can be resized row by row as the decoder gives its rows out.
  if (resize && pod.orientation <= 1) {
    RgbaImage resized;
    if (auto rows = start_row_resize(width, height, out.area, want.width, want.height, resized)) {
      std::vector<JSAMPLE> row(std::size_t{width} * 4);
      if (!pixels_step(&s, row.data(), 0, rows.get())) return std::nullopt;
      out.image = std::move(resized);
      out.resized = true;
      return out;
    }
  }
  out.image.width = width;
  out.image.height = height;
  allocate_pixels(out.image.pixels, std::size_t{width} * height * 4);
  if (!pixels_step(&s, out.image.pixels.data(), std::size_t{width} * 4)) return std::nullopt;
  apply_orientation(out.image, pod.orientation);
  return out;
}

}  // namespace kestrova
