// JPEG through the system libjpeg-turbo, decoded straight to RGBA (the session, its errors and
// the header read are shared with the reduced reader: jpeg_session.h).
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

#include "core/image/decode/decode_raster.h"
#include "core/image/decode/jpeg_session.h"
#include "core/image/pixel_buffer.h"
#include "core/image/transform/orientation.h"

namespace kestrova {

namespace {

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

bool jpeg_pixels_step(JpegSession* s, const JpegOutput* o) {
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
  if (jpeg_data_cut_short(*s) || s->cinfo.output_scanline < height) {
    std::snprintf(s->error, sizeof s->error, "%s", "premature end of JPEG file");
    return false;
  }
  return true;
}

}  // namespace

Result<RasterPicture> read_jpeg(RasterReader& reader, RasterStage stage) {
  auto session = std::make_unique<JpegSession>();
  JpegSession& s = *session;
  init_jpeg_session(s);
  JpegSessionGuard guard{s};

  JpegHeaderPod pod;
  if (!jpeg_header_step(&s, reader.file.get(), &pod)) return fail(s.error);

  RasterPicture picture;
  RasterHeader& h = picture.header;
  h.width = pod.width;
  h.height = pod.height;
  h.orientation = pod.orientation;
  h.has_alpha = false;
  h.bytes_per_pixel = pod.components == 1 ? 1 : (pod.components == 4 ? 4 : 3);
  h.whole_coefficients = pod.multi_scan;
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
