// PNG through libpng, delivered as 8-bit RGBA. libpng reports errors by longjmp, so the two steps
// that call into it live in functions that hold no C++ object with a destructor.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/image/decode/decode_raster.h"
#include "core/image/pixel_buffer.h"
#include "core/image/transform/orientation.h"

namespace kestrova {

namespace {

struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE* file = nullptr;
  char error[200] = {};
};

struct PngHeaderPod {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int color_type = 0;
  bool has_trns = false;
  int orientation = 0;
};

void on_png_error(png_structp png, png_const_charp text) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->error, sizeof state->error, "%s", text ? text : "PNG error");
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_read(png_structp png, png_bytep data, size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, state->file) != length) {
    png_error(png, std::ferror(state->file) ? "I/O error while reading" : kTruncatedText);
  }
}

// Reads the chunks up to the image data and sets the transformations to 8-bit RGBA.
bool png_read_header_step(PngState* s, PngHeaderPod* out, bool transform) {
  // setjmp sits in this function, so the on_png_error longjmp returns here as false. Only PngState
  // and PngHeaderPod, which have no destructors, live across it.
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_read_fn(s->png, s, on_png_read);
  // Lifts libpng's own width and height limits, leaving the size check to admit_picture in
  // read_png.
  png_set_user_limits(s->png, 0x7fffffff, 0x7fffffff);
  png_read_info(s->png, s->info);
  out->width = png_get_image_width(s->png, s->info);
  out->height = png_get_image_height(s->png, s->info);
  out->bit_depth = png_get_bit_depth(s->png, s->info);
  out->color_type = png_get_color_type(s->png, s->info);
  out->has_trns = png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;
  png_uint_32 exif_size = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(s->png, s->info, &exif_size, &exif) != 0) {
    out->orientation = exif_orientation(exif, exif_size);
  }
  // The header stage stops before any transformation, so the fields above describe the file as
  // stored.
  if (!transform) return true;
  png_set_expand(s->png);
  png_set_scale_16(s->png);
  png_set_gray_to_rgb(s->png);
  png_set_add_alpha(s->png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  // The row pointers in read_png assume 4 bytes per pixel. For example, width 100 must give 400
  // row bytes, and any other layout is refused before rows are written.
  if (png_get_rowbytes(s->png, s->info) != std::size_t{out->width} * 4) {
    png_error(s->png, "unexpected PNG row layout");
  }
  return true;
}

bool png_read_rows_step(PngState* s, png_bytepp rows) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_read_image(s->png, rows);
  return true;
}

// The guard frees both libpng structs on every return after creation. The info pointer is passed
// as null while png_create_info_struct has not yet succeeded.
struct PngStateGuard {
  PngState& s;
  ~PngStateGuard() { png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr); }
};

}  // namespace

Result<RasterPicture> read_png(RasterReader& reader, RasterStage stage) {
  PngState s;
  s.file = reader.file.get();
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, on_png_error, on_png_warning);
  if (s.png == nullptr) return fail("out of memory");
  PngStateGuard guard{s};
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) return fail("out of memory");

  PngHeaderPod pod;
  // On failure, s.error holds the text that on_png_error copied before it jumped.
  if (!png_read_header_step(&s, &pod, stage == RasterStage::Pixels)) return fail(s.error);

  RasterPicture picture;
  RasterHeader& h = picture.header;
  h.width = pod.width;
  h.height = pod.height;
  h.orientation = pod.orientation;
  const bool alpha_channel = (pod.color_type & PNG_COLOR_MASK_ALPHA) != 0;
  h.has_alpha = alpha_channel || pod.has_trns;
  // The stored channel count is used only for the memory limit. A palette with tRNS counts as 4.
  // Grey with alpha counts as 2, and at 16 bits that gives 4 bytes per pixel.
  const int channels = pod.color_type == PNG_COLOR_TYPE_PALETTE
                           ? (pod.has_trns ? 4 : 3)
                           : ((pod.color_type & PNG_COLOR_MASK_COLOR) ? 3 : 1) +
                                 ((alpha_channel || pod.has_trns) ? 1 : 0);
  h.bytes_per_pixel = static_cast<std::uint32_t>(channels * (pod.bit_depth == 16 ? 2 : 1));
  // A probe returns here with an empty image and never reads the image data.
  if (stage == RasterStage::Header) return picture;

  if (auto admitted = admit_picture(h, reader.memory_limit); !admitted) {
    return fail(admitted.error());
  }
  picture.image.width = h.width;
  picture.image.height = h.height;
  allocate_pixels(picture.image.pixels, std::size_t{h.width} * h.height * 4);
  std::vector<png_bytep> rows(h.height);
  for (std::size_t y = 0; y < h.height; ++y) {
    // Row y starts y × width × 4 bytes in. For width 10, row 2 begins at byte 80 of the single
    // RGBA buffer.
    rows[y] = picture.image.pixels.data() + y * std::size_t{h.width} * 4;
  }
  // Interlaced files are merged into these same rows by png_set_interlace_handling.
  if (!png_read_rows_step(&s, rows.data())) return fail(s.error);
  return picture;
}

}  // namespace kestrova
