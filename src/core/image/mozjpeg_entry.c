// Compiled against mozjpeg's own headers and linked with its static library into one object;
// see mozjpeg_entry.h.
#include "mozjpeg_entry.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "jpeglib.h"

// base must stay the first member, because on_fatal_error casts cinfo->err back to ErrorManager.
typedef struct {
  struct jpeg_error_mgr base;
  jmp_buf escape;
  char message[JMSG_LENGTH_MAX];
} ErrorManager;

// Saves the library's text before jumping, because the frame that owns the library state is
// unwound by the jump.
static void on_fatal_error(j_common_ptr cinfo) {
  ErrorManager* err = (ErrorManager*)cinfo->err;
  err->base.format_message(cinfo, err->message);
  longjmp(err->escape, 1);
}

// Warnings and trace messages are discarded instead of being printed.
static void on_message(j_common_ptr cinfo) { (void)cinfo; }

int kestrova_mozjpeg_encode(const unsigned char* rgb, unsigned width, unsigned height, int quality,
                            KmjOutput* out) {
  struct jpeg_compress_struct cinfo;
  ErrorManager err;
  /* volatile: these live across the longjmp back into this frame */
  unsigned char* volatile buffer = NULL;
  unsigned long volatile size = 0;

  memset(out, 0, sizeof *out);
  memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = on_fatal_error;
  err.base.output_message = on_message;
  err.message[0] = '\0';

  // Any fatal error inside the library lands here. The output buffer grown so far is freed, and
  // only the text is handed back.
  if (setjmp(err.escape)) {
    jpeg_destroy_compress(&cinfo);
    free(buffer);
    snprintf(out->message, sizeof out->message, "%s", err.message);
    return KMJ_ABORTED;
  }

  jpeg_create_compress(&cinfo);
  // The library mallocs and grows the buffer itself, writing its address and length through these
  // pointers.
  jpeg_mem_dest(&cinfo, (unsigned char**)&buffer, (unsigned long*)&size);

  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // FALSE allows quantisation tables outside the baseline range.
  jpeg_set_quality(&cinfo, quality, FALSE);
  jpeg_simple_progression(&cinfo);
  jpeg_c_set_bool_param(&cinfo, JBOOLEAN_OPTIMIZE_SCANS, TRUE);
  cinfo.optimize_coding = TRUE;

  // Quality 89 gives luma factors 2×2 against chroma 1×1 (4:2:0); 90 and above give 1×1 everywhere
  // (4:4:4).
  if (cinfo.num_components >= 3) {
    int luma = quality < 90 ? 2 : 1;
    cinfo.comp_info[0].h_samp_factor = luma;
    cinfo.comp_info[0].v_samp_factor = luma;
    for (int c = 1; c < cinfo.num_components; ++c) {
      cinfo.comp_info[c].h_samp_factor = 1;
      cinfo.comp_info[c].v_samp_factor = 1;
    }
  }

  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = (size_t)width * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    // Rows are read in place from the caller's packed buffer, one scanline per call.
    JSAMPROW row = (JSAMPROW)(rgb + (size_t)cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // Destroying the compressor leaves the output buffer alive; from here on it belongs to the
  // caller.
  jpeg_destroy_compress(&cinfo);

  out->data = buffer;
  out->size = size;
  return KMJ_OK;
}
