// The reduced JPEG road of load_jpeg_shrunk, through the system libjpeg-turbo as the full decoder.
// libjpeg reports errors by longjmp, so the steps that call into it live in functions without C++
// objects that own memory. Every failure here only means "take the full road".
#include <csetjmp>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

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

bool scale_step(JpegSession* s, unsigned reduction, JDIMENSION* width, JDIMENSION* height) {
  if (setjmp(s->jump)) return false;
  s->cinfo.out_color_space = JCS_EXT_RGBA;
  s->cinfo.scale_num = 1;
  s->cinfo.scale_denom = reduction;
  jpeg_calc_output_dimensions(&s->cinfo);
  *width = s->cinfo.output_width;
  *height = s->cinfo.output_height;
  return true;
}

bool pixels_step(JpegSession* s, JSAMPLE* pixels, std::size_t stride) {
  if (setjmp(s->jump)) return false;
  jpeg_start_decompress(&s->cinfo);
  while (s->cinfo.output_scanline < s->cinfo.output_height) {
    JSAMPROW row = pixels + std::size_t{s->cinfo.output_scanline} * stride;
    if (jpeg_read_scanlines(&s->cinfo, &row, 1) != 1) break;
  }
  return !jpeg_data_cut_short(*s) && s->cinfo.output_scanline == s->cinfo.output_height;
}

std::uint32_t reduced_side(std::uint32_t side, std::uint32_t reduction) {
  return static_cast<std::uint32_t>((std::uint64_t{side} + reduction - 1) / reduction);
}

}  // namespace

std::uint32_t jpeg_reduction(std::uint32_t stored_width, std::uint32_t stored_height,
                             std::uint32_t wanted_width, std::uint32_t wanted_height) {
  for (std::uint32_t reduction : {8u, 4u, 2u}) {
    if (reduced_side(stored_width, reduction) >= std::uint64_t{wanted_width} * 2 &&
        reduced_side(stored_height, reduction) >= std::uint64_t{wanted_height} * 2) {
      return reduction;
    }
  }
  return 1;
}

std::optional<ShrunkPicture> load_jpeg_shrunk(const std::filesystem::path& path,
                                              const WantedSize& wanted) {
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
  out.reduction = swaps ? jpeg_reduction(pod.width, pod.height, want.height, want.width)
                        : jpeg_reduction(pod.width, pod.height, want.width, want.height);
  if (out.reduction == 1) return std::nullopt;

  JDIMENSION width = 0, height = 0;
  if (!scale_step(&s, out.reduction, &width, &height) || width == 0 || height == 0) {
    return std::nullopt;
  }
  out.image.width = width;
  out.image.height = height;
  allocate_pixels(out.image.pixels, std::size_t{width} * height * 4);
  if (!pixels_step(&s, out.image.pixels.data(), std::size_t{width} * 4)) return std::nullopt;
  apply_orientation(out.image, pod.orientation);
  return out;
}

}  // namespace kestrova
