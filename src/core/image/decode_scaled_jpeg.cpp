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

#include "core/image/decode.h"
#include "core/image/decode_raster.h"
#include "core/image/decode_scaled.h"
#include "core/image/orientation.h"
#include "core/image/pixel_buffer.h"

namespace kestrova {

namespace {

// As the full decoder: a progressive file may hold any number of scans and each one walks the
// whole picture again, so a few kilobytes could keep a preview thread busy for minutes.
constexpr int kMaxScans = 500;

struct ShrinkState {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  bool created = false;
  bool hit_end_of_file = false;  // the stream ended before its end marker
  bool missed_data = false;      // the entropy decoder ran out of data and padded with zeros
};

ShrinkState* state_of(j_common_ptr cinfo) {
  return reinterpret_cast<ShrinkState*>(reinterpret_cast<char*>(cinfo->err) -
                                        offsetof(ShrinkState, err));
}

void on_error(j_common_ptr cinfo) {
  std::longjmp(state_of(cinfo)->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  ShrinkState* s = state_of(cinfo);
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) s->hit_end_of_file = true;
  if (cinfo->err->msg_code == JWRN_HIT_MARKER) s->missed_data = true;
}

void on_output(j_common_ptr) {}

void on_progress(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    std::longjmp(state_of(cinfo)->jump, 1);
  }
}

struct HeaderPod {
  JDIMENSION width = 0;
  JDIMENSION height = 0;
  int components = 0;
  J_COLOR_SPACE color_space = JCS_UNKNOWN;
  int orientation = 0;
};

bool header_step(ShrinkState* s, std::FILE* file, HeaderPod* out) {
  if (setjmp(s->jump)) return false;
  jpeg_create_decompress(&s->cinfo);
  s->created = true;
  s->cinfo.mem->max_memory_to_use = static_cast<long>(kDecodeMemoryLimit);
  s->progress.progress_monitor = on_progress;
  s->cinfo.progress = &s->progress;
  jpeg_stdio_src(&s->cinfo, file);
  jpeg_save_markers(&s->cinfo, JPEG_APP0 + 1, 0xffff);
  jpeg_read_header(&s->cinfo, TRUE);
  out->width = s->cinfo.image_width;
  out->height = s->cinfo.image_height;
  out->components = s->cinfo.num_components;
  out->color_space = s->cinfo.jpeg_color_space;
  // The same marker and the same reader as the full decoder, so both roads agree on the turn.
  for (jpeg_saved_marker_ptr m = s->cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 &&
        std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      out->orientation = exif_orientation(m->data, m->data_length);
      break;
    }
  }
  return true;
}

bool scale_step(ShrinkState* s, unsigned reduction, JDIMENSION* width, JDIMENSION* height) {
  if (setjmp(s->jump)) return false;
  s->cinfo.out_color_space = JCS_EXT_RGBA;
  s->cinfo.scale_num = 1;
  s->cinfo.scale_denom = reduction;
  jpeg_calc_output_dimensions(&s->cinfo);
  *width = s->cinfo.output_width;
  *height = s->cinfo.output_height;
  return true;
}

bool pixels_step(ShrinkState* s, JSAMPLE* pixels, std::size_t stride) {
  if (setjmp(s->jump)) return false;
  jpeg_start_decompress(&s->cinfo);
  while (s->cinfo.output_scanline < s->cinfo.output_height) {
    JSAMPROW row = pixels + std::size_t{s->cinfo.output_scanline} * stride;
    if (jpeg_read_scanlines(&s->cinfo, &row, 1) != 1) break;
  }
  return !(s->hit_end_of_file && s->missed_data) &&
         s->cinfo.output_scanline == s->cinfo.output_height;
}

struct ShrinkStateGuard {
  ShrinkState& s;
  ~ShrinkStateGuard() {
    if (s.created) jpeg_destroy_decompress(&s.cinfo);
  }
};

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

  auto state = std::make_unique<ShrinkState>();
  ShrinkState& s = *state;
  s.cinfo.err = jpeg_std_error(&s.err);
  s.err.error_exit = on_error;
  s.err.emit_message = on_message;
  s.err.output_message = on_output;
  ShrinkStateGuard guard{s};

  HeaderPod pod;
  if (!header_step(&s, reader->file.get(), &pod)) return std::nullopt;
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
