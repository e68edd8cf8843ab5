// AVIF through libavif with libaom. libavif 0.11 has no quality setting, so the quality is turned
// into the AV1 quantizer the way later libavif releases do it.
#include <avif/avif.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/image/encode/encode_recipes.h"
#include "core/messages.h"
#include "core/out_of_memory.h"

namespace kestrova {
namespace {

struct AvifDeleter {
  void operator()(avifImage* p) const { avifImageDestroy(p); }
  void operator()(avifEncoder* p) const { avifEncoderDestroy(p); }
};

std::string avif_out_of_memory_text() {
  return library_error_text(avifResultToString(AVIF_RESULT_OUT_OF_MEMORY));
}

// libavif names a failure of the AV1 encoder by the step that failed ("Encoding of color planes
// failed"); the encoder's own cause, a shortage of memory among them, is in its diagnostics. The
// encoder also fails without naming a cause ("Unspecified internal error") when memory runs out
// while it works: with a whole picture and settings that are always the same, running out is
// what makes it fail, so such a failure reads as a shortage too.
std::string avif_error_text(avifResult result, const avifDiagnostics* diag) {
  if (diag != nullptr && is_out_of_memory_text(diag->error)) return library_error_text(diag->error);
  if (result == AVIF_RESULT_ENCODE_COLOR_FAILED || result == AVIF_RESULT_ENCODE_ALPHA_FAILED) {
    return avif_out_of_memory_text();
  }
  return library_error_text(avifResultToString(result));
}

bool is_opaque(const RgbaImage& image) {
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
    if (image.pixels[i] != 255) return false;
  }
  return true;
}

// The planes that libavif converts the picture into, allocated here: libavif's own allocation
// ends the whole process when memory is refused, while planes that are already there it fills
// as they are. A refused allocation here is the picture's failure alone.
struct AvifPlanes {
  std::unique_ptr<std::uint8_t[]> yuv;    // Y, U and V, each a whole 4:4:4 plane
  std::unique_ptr<std::uint8_t[]> alpha;  // none for an opaque picture
};

std::optional<AvifPlanes> give_planes(avifImage& picture, bool with_alpha) {
  const std::size_t row = picture.width;
  const std::size_t plane = row * picture.height;
  AvifPlanes planes;
  planes.yuv.reset(new (std::nothrow) std::uint8_t[plane * 3]);
  if (!planes.yuv) return std::nullopt;
  if (with_alpha) {
    planes.alpha.reset(new (std::nothrow) std::uint8_t[plane]);
    if (!planes.alpha) return std::nullopt;
  }
  for (int channel = 0; channel < 3; ++channel) {
    picture.yuvPlanes[channel] = planes.yuv.get() + plane * channel;
    picture.yuvRowBytes[channel] = static_cast<std::uint32_t>(row);
  }
  picture.alphaPlane = planes.alpha.get();
  picture.alphaRowBytes = with_alpha ? static_cast<std::uint32_t>(row) : 0;
  return planes;
}

// The planes stay ours whatever libavif noted while filling them: it must not free them.
void keep_planes(avifImage& picture) {
  picture.imageOwnsYUVPlanes = AVIF_FALSE;
  picture.imageOwnsAlphaPlane = AVIF_FALSE;
}

}  // namespace

int avif_quantizer(std::uint8_t quality) {
  const int q = quality > 100 ? 100 : quality;
  return ((100 - q) * 63 + 50) / 100;
}

Result<Bytes> encode_avif(const RgbaImage& image, std::uint8_t quality, bool lossless,
                          RgbaImage* owner) {
  if (!holds_whole_picture(image)) return fail(std::string(msg::kFailed));
  // 4:4:4 in both modes; lossless also needs the identity matrix so that RGB survives the
  // conversion to the encoder's planes untouched (full range is libavif's default).
  // Declared before the picture, so that they outlive it.
  std::optional<AvifPlanes> planes;
  std::unique_ptr<avifImage, AvifDeleter> picture(
      avifImageCreate(image.width, image.height, 8, AVIF_PIXEL_FORMAT_YUV444));
  if (!picture) return fail(avif_out_of_memory_text());
  if (lossless) picture->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_IDENTITY;

  // An opaque picture needs no alpha plane: libavif would write none for it anyway.
  const bool with_alpha = !is_opaque(image);
  planes = give_planes(*picture, with_alpha);
  if (!planes) return fail(avif_out_of_memory_text());
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, picture.get());
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 8;
  rgb.ignoreAlpha = with_alpha ? AVIF_FALSE : AVIF_TRUE;
  // libavif only reads the pixels while converting them.
  rgb.pixels = const_cast<std::uint8_t*>(image.pixels.data());
  rgb.rowBytes = image.width * 4;
  avifResult result = avifImageRGBToYUV(picture.get(), &rgb);
  keep_planes(*picture);
  if (owner != nullptr) std::vector<std::uint8_t>().swap(owner->pixels);  // the planes are enough
  if (result != AVIF_RESULT_OK) return fail(avif_error_text(result, nullptr));

  std::unique_ptr<avifEncoder, AvifDeleter> encoder(avifEncoderCreate());
  if (!encoder) return fail(avif_out_of_memory_text());
  // maxThreads stays at libavif's default of 1: the batch already runs one encoding per core.
  encoder->speed = lossless ? 4 : 6;
  const int quantizer = avif_quantizer(lossless ? 100 : quality);
  encoder->minQuantizer = quantizer;
  encoder->maxQuantizer = quantizer;
  encoder->minQuantizerAlpha = quantizer;
  encoder->maxQuantizerAlpha = quantizer;

  avifRWData output = AVIF_DATA_EMPTY;
  result = avifEncoderWrite(encoder.get(), picture.get(), &output);
  if (result != AVIF_RESULT_OK) {
    avifRWDataFree(&output);
    return fail(avif_error_text(result, &encoder->diag));
  }
  Bytes bytes(output.data, output.data + output.size);
  avifRWDataFree(&output);
  return bytes;
}

}  // namespace kestrova
