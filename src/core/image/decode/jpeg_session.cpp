/*
 * Wires libjpeg's error, message and progress callbacks to a JpegSession, and reads the header
 * under a setjmp. init_jpeg_session must run first: it points cinfo.err at the session's own err
 * member, which session_of relies on to recover the session from the cinfo the library hands back.
 * Errors format their text into s->error and longjmp back into jpeg_header_step. Warnings only set
 * the two flags that jpeg_data_cut_short combines.
 */
#include "core/image/decode/jpeg_session.h"

#include <cstddef>
#include <cstring>

#include <jerror.h>

#include "core/image/decode/decode_raster.h"
#include "core/image/transform/orientation.h"

namespace kestrova {

namespace {

// Works backwards from the err pointer to the session that contains it. This is valid only while
// cinfo.err points at s.err, as set by init_jpeg_session.
JpegSession* session_of(j_common_ptr cinfo) {
  return reinterpret_cast<JpegSession*>(reinterpret_cast<char*>(cinfo->err) -
                                        offsetof(JpegSession, err));
}

void on_jpeg_error(j_common_ptr cinfo) {
  JpegSession* s = session_of(cinfo);
  // A stream cut inside the picture data gets a fixed text in place of the library's own.
  if (jpeg_data_cut_short(*s)) {
    std::snprintf(s->error, sizeof s->error, "%s", "premature end of JPEG file");
  } else {
    (*cinfo->err->format_message)(cinfo, s->error);
  }
  std::longjmp(s->jump, 1);
}

// Warnings are not printed; a stream cut short inside the picture data is remembered.
void on_jpeg_message(j_common_ptr cinfo, int level) {
  // Negative levels are warnings; levels of 0 and above are trace messages and are ignored.
  if (level >= 0) return;
  JpegSession* s = session_of(cinfo);
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) s->hit_end_of_file = true;
  if (cinfo->err->msg_code == JWRN_HIT_MARKER) s->missed_data = true;
}

void on_jpeg_output(j_common_ptr) {}

void on_jpeg_progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxJpegScans) {
    JpegSession* s = session_of(cinfo);
    std::snprintf(s->error, sizeof s->error, "%s", "corrupt JPEG data: too many scans");
    std::longjmp(s->jump, 1);
  }
}

}  // namespace

void init_jpeg_session(JpegSession& s) {
  s.cinfo.err = jpeg_std_error(&s.err);
  s.err.error_exit = on_jpeg_error;
  s.err.emit_message = on_jpeg_message;
  s.err.output_message = on_jpeg_output;
}

bool jpeg_header_step(JpegSession* s, std::FILE* file, JpegHeaderPod* out) {
  // A nonzero return means a callback jumped here after an error. `created` then tells the guard
  // whether there is an object to destroy.
  if (setjmp(s->jump)) return false;
  jpeg_create_decompress(&s->cinfo);
  s->created = true;
  s->cinfo.mem->max_memory_to_use = static_cast<long>(kDecodeMemoryLimit);
  s->progress.progress_monitor = on_jpeg_progress;
  s->cinfo.progress = &s->progress;
  jpeg_stdio_src(&s->cinfo, file);
  // Keeps each APP1 marker whole (0xffff is the most a marker can hold), so the EXIF block can be
  // searched after the header is read.
  jpeg_save_markers(&s->cinfo, JPEG_APP0 + 1, 0xffff);
  jpeg_read_header(&s->cinfo, TRUE);
  out->width = s->cinfo.image_width;
  out->height = s->cinfo.image_height;
  out->components = s->cinfo.num_components;
  out->color_space = s->cinfo.jpeg_color_space;
  out->adobe = s->cinfo.saw_Adobe_marker != 0;
  // The header read stops at the first scan's header (SOS), after the frame's (SOF).
  out->multi_scan =
      s->cinfo.progressive_mode != 0 || s->cinfo.comps_in_scan < s->cinfo.num_components;
  for (jpeg_saved_marker_ptr m = s->cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 &&
        std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      out->orientation = exif_orientation(m->data, m->data_length);
      break;
    }
  }
  return true;
}

}  // namespace kestrova
