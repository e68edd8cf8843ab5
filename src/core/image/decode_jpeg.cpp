// JPEG through the system libjpeg-turbo, decoded straight to RGBA. libjpeg reports errors by
// longjmp, so the steps that call into it live in functions without C++ objects that own memory.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// jpeglib.h needs size_t and FILE before it.
#include <jerror.h>
#include <jpeglib.h>

#include "core/image/decode_raster.h"
#include "core/image/orientation.h"
#include "core/image/pixel_buffer.h"

namespace kestrova {

namespace {

// A progressive file may hold any number of scans, and each one walks the whole picture again:
// a few kilobytes could keep a worker busy for minutes. Real encoders write at most a few dozen.
constexpr int kMaxScans = 500;

struct JpegState {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  bool created = false;
  bool hit_end_of_file = false;  // the stream ended before its end marker
  bool missed_data = false;      // the entropy decoder ran out of data and padded with zeros
  char error[JMSG_LENGTH_MAX] = {};
};

JpegState* state_of(j_common_ptr cinfo) {
  return reinterpret_cast<JpegState*>(reinterpret_cast<char*>(cinfo->err) -
                                      offsetof(JpegState, err));
}

void on_jpeg_error(j_common_ptr cinfo) {
  JpegState* s = state_of(cinfo);
  if (s->hit_end_of_file && s->missed_data) {
    std::snprintf(s->error, sizeof s->error, "%s", "premature end of JPEG file");
  } else {
    (*cinfo->err->format_message)(cinfo, s->error);
  }
  std::longjmp(s->jump, 1);
}

// Warnings are not printed. A stream cut short inside the picture data is remembered (a file that
// only lacks its end marker decodes whole and is accepted).
void on_jpeg_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  JpegState* s = state_of(cinfo);
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) s->hit_end_of_file = true;
  if (cinfo->err->msg_code == JWRN_HIT_MARKER) s->missed_data = true;
}

void on_jpeg_output(j_common_ptr) {}

void on_jpeg_progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    JpegState* s = state_of(cinfo);
    std::snprintf(s->error, sizeof s->error, "%s", "corrupt JPEG data: too many scans");
    std::longjmp(s->jump, 1);
  }
}

struct JpegHeaderPod {
  JDIMENSION width = 0;
  JDIMENSION height = 0;
  int components = 0;
  J_COLOR_SPACE color_space = JCS_UNKNOWN;
  bool adobe = false;
  int orientation = 0;
};

bool jpeg_header_step(JpegState* s, std::FILE* file, JpegHeaderPod* out) {
  if (setjmp(s->jump)) return false;
  jpeg_create_decompress(&s->cinfo);
  s->created = true;
  s->cinfo.mem->max_memory_to_use = static_cast<long>(kDecodeMemoryLimit);
  s->progress.progress_monitor = on_jpeg_progress;
  s->cinfo.progress = &s->progress;
  jpeg_stdio_src(&s->cinfo, file);
  jpeg_save_markers(&s->cinfo, JPEG_APP0 + 1, 0xffff);
  jpeg_read_header(&s->cinfo, TRUE);
  out->width = s->cinfo.image_width;
  out->height = s->cinfo.image_height;
  out->components = s->cinfo.num_components;
  out->color_space = s->cinfo.jpeg_color_space;
  out->adobe = s->cinfo.saw_Adobe_marker != 0;
  for (jpeg_saved_marker_ptr m = s->cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 &&
        std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      out->orientation = exif_orientation(m->data, m->data_length);
      break;
    }
  }
  return true;
}

// CMYK as the library hands it out: Adobe files store it inverted.
void cmyk_to_rgba(std::uint8_t* p, std::size_t count, bool inverted) {
  for (std::size_t i = 0; i < count; ++i, p += 4) {
    unsigned c = p[0], m = p[1], y = p[2], k = p[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    p[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
    p[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    p[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
    p[3] = 255;
  }
}

// Several rows per call let the library hand over whole groups of upsampled rows at once.
constexpr JDIMENSION kRowsPerCall = 16;

struct JpegOutput {
  std::uint8_t* pixels;  // the whole picture, stored or turned
  std::uint8_t* band;    // kRowsPerCall stored rows, when the picture is turned by a quarter
  int orientation;       // 5..8 when band is set
  bool cmyk;
  bool adobe;
};

bool jpeg_pixels_step(JpegState* s, const JpegOutput* o) {
  if (setjmp(s->jump)) return false;
  s->cinfo.out_color_space = o->cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&s->cinfo);
  const JDIMENSION width = s->cinfo.output_width;
  const JDIMENSION height = s->cinfo.output_height;
  const std::size_t stride = std::size_t{width} * 4;
  JSAMPROW rows[kRowsPerCall];
  while (s->cinfo.output_scanline < height) {
    const JDIMENSION first = s->cinfo.output_scanline;
    const JDIMENSION count = std::min(kRowsPerCall, height - first);
    std::uint8_t* target = o->band != nullptr ? o->band : o->pixels + first * stride;
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = target + i * stride;
    const JDIMENSION got = jpeg_read_scanlines(&s->cinfo, rows, count);
    if (got == 0) break;
    if (o->cmyk) cmyk_to_rgba(target, std::size_t{got} * width, o->adobe);
    if (o->band != nullptr) {
      place_stored_rows(o->band, first, got, width, height, o->orientation, o->pixels);
    }
  }
  if ((s->hit_end_of_file && s->missed_data) || s->cinfo.output_scanline < height) {
    std::snprintf(s->error, sizeof s->error, "%s", "premature end of JPEG file");
    return false;
  }
  return true;
}

struct JpegStateGuard {
  JpegState& s;
  ~JpegStateGuard() {
    if (s.created) jpeg_destroy_decompress(&s.cinfo);
  }
};

}  // namespace

Result<RasterPicture> read_jpeg(RasterReader& reader, RasterStage stage) {
  auto state = std::make_unique<JpegState>();
  JpegState& s = *state;
  s.cinfo.err = jpeg_std_error(&s.err);
  s.err.error_exit = on_jpeg_error;
  s.err.emit_message = on_jpeg_message;
  s.err.output_message = on_jpeg_output;
  JpegStateGuard guard{s};

  JpegHeaderPod pod;
  if (!jpeg_header_step(&s, reader.file.get(), &pod)) return fail(s.error);

  RasterPicture picture;
  RasterHeader& h = picture.header;
  h.width = pod.width;
  h.height = pod.height;
  h.orientation = pod.orientation;
  h.has_alpha = false;
  h.bytes_per_pixel = pod.components == 1 ? 1 : (pod.components == 4 ? 4 : 3);
  if (stage == RasterStage::Header) return picture;

  if (auto admitted = admit_picture(h, reader.memory_limit); !admitted) {
    return fail(admitted.error());
  }
  const bool cmyk = pod.color_space == JCS_CMYK || pod.color_space == JCS_YCCK;
  // A quarter turn is applied band by band while decoding, so that no second full-size copy of
  // the picture is needed (most phone photos are stored this way).
  const bool turn = orientation_swaps_sides(pod.orientation);
  picture.oriented = turn;
  picture.image.width = turn ? h.height : h.width;
  picture.image.height = turn ? h.width : h.height;
  allocate_pixels(picture.image.pixels, std::size_t{h.width} * h.height * 4);
  std::vector<std::uint8_t> band(turn ? std::size_t{kRowsPerCall} * h.width * 4 : 0);
  const JpegOutput output{picture.image.pixels.data(), turn ? band.data() : nullptr,
                          pod.orientation, cmyk, pod.adobe};
  if (!jpeg_pixels_step(&s, &output)) return fail(s.error);
  return picture;
}

}  // namespace kestrova
