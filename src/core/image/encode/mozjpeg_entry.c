// Compiled against mozjpeg's own headers and linked with its static library into one object;
// see mozjpeg_entry.h.
#include "mozjpeg_entry.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "jerror.h"
#include "jpeglib.h"

typedef struct {
  struct jpeg_error_mgr base;
  jmp_buf escape;
  KmjOutput* out;  // the library's text goes straight to the caller's record
} ErrorManager;

// Our own memory destination. The library's jpeg_mem_dest frees and replaces its buffer as it
// grows without telling the caller until the very end, so after an abort the caller cannot know
// which block to free. Here the current block is always in out->data: memory outside the frame
// that calls setjmp, so its value is still reliable after the library's longjmp.
typedef struct {
  struct jpeg_destination_mgr base;
  KmjOutput* out;
  size_t capacity;
} GrowingDestination;

enum { kFirstBlock = 64 * 1024 };

static void on_fatal_error(j_common_ptr cinfo) {
  ErrorManager* err = (ErrorManager*)cinfo->err;
  char text[JMSG_LENGTH_MAX];
  err->base.format_message(cinfo, text);
  snprintf(err->out->message, sizeof err->out->message, "%s", text);
  err->out->out_of_memory = err->base.msg_code == JERR_OUT_OF_MEMORY;
  longjmp(err->escape, 1);
}

static void on_message(j_common_ptr cinfo) {
  (void)cinfo;
}

static void start_destination(j_compress_ptr cinfo) {
  GrowingDestination* dest = (GrowingDestination*)cinfo->dest;
  if (dest->out->data == NULL) {
    dest->out->data = (unsigned char*)malloc(kFirstBlock);
    if (dest->out->data == NULL) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    dest->capacity = kFirstBlock;
  }
  dest->base.next_output_byte = dest->out->data;
  dest->base.free_in_buffer = dest->capacity;
}

static boolean grow_destination(j_compress_ptr cinfo) {
  GrowingDestination* dest = (GrowingDestination*)cinfo->dest;
  // Called only when the block is full.
  size_t used = dest->capacity;
  size_t capacity = dest->capacity * 2;
  unsigned char* data = (unsigned char*)realloc(dest->out->data, capacity);
  if (data == NULL) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 11);
  dest->out->data = data;
  dest->capacity = capacity;
  dest->base.next_output_byte = data + used;
  dest->base.free_in_buffer = capacity - used;
  return TRUE;
}

static void finish_destination(j_compress_ptr cinfo) {
  (void)cinfo;
}

int kestrova_mozjpeg_encode(const unsigned char* rgba, unsigned width, unsigned height, int quality,
                            void (*rows_read)(void* context), void* context, KmjOutput* out) {
  struct jpeg_compress_struct cinfo;
  ErrorManager err;
  GrowingDestination dest;

  memset(out, 0, sizeof *out);
  memset(&cinfo, 0, sizeof cinfo);
  memset(&dest, 0, sizeof dest);
  dest.out = out;
  dest.base.init_destination = start_destination;
  dest.base.empty_output_buffer = grow_destination;
  dest.base.term_destination = finish_destination;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = on_fatal_error;
  err.base.output_message = on_message;
  err.out = out;

  if (setjmp(err.escape)) {
    jpeg_destroy_compress(&cinfo);
    free(out->data);
    out->data = NULL;
    out->size = 0;
    return out->out_of_memory ? KMJ_OUT_OF_MEMORY : KMJ_ABORTED;
  }

  jpeg_create_compress(&cinfo);
  cinfo.dest = &dest.base;

  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  cinfo.image_width = width;
  cinfo.image_height = height;
  jpeg_set_quality(&cinfo, quality, FALSE);
  jpeg_simple_progression(&cinfo);
  jpeg_c_set_bool_param(&cinfo, JBOOLEAN_OPTIMIZE_SCANS, TRUE);
  cinfo.optimize_coding = TRUE;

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
  // One RGB row from the library's pool, released with the compression object.
  JSAMPARRAY row =
      (*cinfo.mem->alloc_sarray)((j_common_ptr)&cinfo, JPOOL_IMAGE, (JDIMENSION)width * 3, 1);
  const size_t stride = (size_t)width * 4;
  while (cinfo.next_scanline < cinfo.image_height) {
    const unsigned char* src = rgba + (size_t)cinfo.next_scanline * stride;
    unsigned char* dst = row[0];
    for (unsigned x = 0; x < width; ++x) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      dst += 3;
      src += 4;
    }
    jpeg_write_scanlines(&cinfo, row, 1);
  }
  // Progressive scans are written from the whole picture's coefficients, kept by the library.
  if (rows_read != NULL) rows_read(context);
  jpeg_finish_compress(&cinfo);
  out->size = (unsigned long)(cinfo.dest->next_output_byte - out->data);
  jpeg_destroy_compress(&cinfo);
  return KMJ_OK;
}
