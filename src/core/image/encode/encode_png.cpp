// PNG: a palette picture through libimagequant, or lossless RGBA; both written with libpng into
// memory.
#include <dlfcn.h>
#include <libimagequant.h>
#include <png.h>
#include <zlib.h>

#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "core/image/encode/encode.h"
#include "core/image/encode/encode_recipes.h"
#include "core/image/kept_blocks.h"
#include "core/messages.h"
#include "core/out_of_memory.h"

namespace kestrova {
namespace {

// Where libpng's output and its error text go. Plain data: it is touched from the library's
// callbacks and across its longjmp.
struct PngSink {
  Bytes* out;
  char message[256];
};

// What to write. Plain data for the same reason.
struct PngPlan {
  std::uint32_t width;
  std::uint32_t height;
  int color_type;
  const std::uint8_t* rows;
  std::size_t stride;
  const png_color* palette;
  int palette_len;
  const png_byte* alpha;  // tRNS entries, or null
  int alpha_len;
  int filters;
  int zlib_strategy;
  int zlib_mem_level;
};

void on_png_error(png_structp png, png_const_charp text) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", text ? text : "");
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  bool grown = true;
  try {
    sink->out->insert(sink->out->end(), data, data + length);
  } catch (...) {
    grown = false;
  }
  // Outside the try block: png_error leaves this frame by longjmp.
  if (!grown) png_error(png, "out of memory");
}

void on_png_flush(png_structp) {}

// Writes the whole file into sink.out; on failure sink.message holds libpng's text. No object
// with a destructor lives in this frame, so libpng's longjmp back into it is safe.
bool write_png(const PngPlan& plan, PngSink& sink) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
  if (png == nullptr) {
    std::snprintf(sink.message, sizeof sink.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(sink.message, sizeof sink.message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, on_png_write, on_png_flush);
  // libpng's default size limits guard readers of untrusted files; a side may be longer than
  // its one million pixels here (the picture limit counts pixels, not sides).
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_IHDR(png, info, plan.width, plan.height, 8, plan.color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (plan.palette != nullptr) png_set_PLTE(png, info, plan.palette, plan.palette_len);
  if (plan.alpha != nullptr) png_set_tRNS(png, info, plan.alpha, plan.alpha_len, nullptr);
  png_set_compression_level(png, 9);
  png_set_compression_strategy(png, plan.zlib_strategy);
  png_set_compression_mem_level(png, plan.zlib_mem_level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, plan.filters);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < plan.height; ++y) {
    png_write_row(png, plan.rows + static_cast<std::size_t>(y) * plan.stride);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

struct LiqDeleter {
  void operator()(liq_attr* p) const { liq_attr_destroy(p); }
  void operator()(liq_image* p) const { liq_image_destroy(p); }
  void operator()(liq_result* p) const { liq_result_destroy(p); }
};
template <class T>
using LiqPtr = std::unique_ptr<T, LiqDeleter>;

// libimagequant spreads its work over OpenMP threads, one per core, for every call. The batch
// already runs one encoding per core, so those threads only compete (and spin) for the same
// cores: measured here, a palette PNG took twice the time and five times the CPU under load.
// The setting belongs to the calling thread only and does not change the output. libgomp is
// there whenever libimagequant is, so it is looked up rather than linked.
void use_one_openmp_thread() {
  using SetThreads = void (*)(int);
  static const auto set_threads =
      reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
  if (set_threads != nullptr) set_threads(1);
}

}  // namespace

std::string png_error_text(std::string&& error) {
  std::string text = std::move(error);
  return library_error_text(text);
}

std::string quant_error_text(int code) {
  switch (code) {
    case LIQ_QUALITY_TOO_LOW:
      return library_error_text("quantization quality too low");
    case LIQ_VALUE_OUT_OF_RANGE:
      return library_error_text("quantization value out of range");
    case LIQ_OUT_OF_MEMORY:
      return library_error_text("quantization out of memory");
    case LIQ_ABORTED:
      return library_error_text("quantization aborted");
    case LIQ_BITMAP_NOT_AVAILABLE:
      return library_error_text("quantization bitmap not available");
    case LIQ_BUFFER_TOO_SMALL:
      return library_error_text("quantization buffer too small");
    case LIQ_INVALID_POINTER:
      return library_error_text("quantization invalid pointer");
    case LIQ_UNSUPPORTED:
      return library_error_text("quantization unsupported");
    default:
      return library_error_text("quantization error " + std::to_string(code));
  }
}

unsigned palette_colors(std::uint8_t quality) {
  if (quality < 30) return 32;
  if (quality < 40) return 48;
  if (quality < 50) return 72;
  if (quality < 60) return 96;
  if (quality < 70) return 128;
  if (quality < 80) return 160;
  if (quality < 88) return 192;
  if (quality < 95) return 224;
  return 256;
}

Result<Bytes> encode_png_palette(const RgbaImage& image, std::uint8_t quality) {
  if (!holds_whole_picture(image)) return fail(std::string(msg::kFailed));
  if (image.width == 0 || image.height == 0 || image.width > INT_MAX || image.height > INT_MAX) {
    return fail(quant_error_text(LIQ_VALUE_OUT_OF_RANGE));
  }
  use_one_openmp_thread();
  // The quantiser's planes (16 bytes a pixel and more) come from the blocks a batch keeps, so
  // that a batch of small pictures does not map and fault them in again for every picture.
  LiqPtr<liq_attr> attr(liq_attr_create_with_allocator(allocate_kept_block, free_kept_block));
  if (!attr) return fail(quant_error_text(LIQ_OUT_OF_MEMORY));
  liq_set_max_colors(attr.get(), static_cast<int>(palette_colors(quality)));
  liq_set_speed(attr.get(), 3);

  // The quantiser reads the caller's pixels in place (rows of width pixels); it never writes
  // them.
  LiqPtr<liq_image> source(liq_image_create_rgba(attr.get(), image.pixels.data(),
                                                 static_cast<int>(image.width),
                                                 static_cast<int>(image.height), 0));
  if (!source) return fail(quant_error_text(LIQ_VALUE_OUT_OF_RANGE));

  liq_result* raw_result = nullptr;
  liq_error error = liq_image_quantize(source.get(), attr.get(), &raw_result);
  LiqPtr<liq_result> result(raw_result);
  if (error != LIQ_OK) return fail(quant_error_text(error));
  liq_set_dithering_level(result.get(), 0.6f);

  Bytes indices(static_cast<std::size_t>(image.width) * image.height);
  error = liq_write_remapped_image(result.get(), source.get(), indices.data(), indices.size());
  if (error != LIQ_OK) return fail(quant_error_text(error));
  // Read after remapping: remapping may still refine the palette.
  const liq_palette* palette = liq_get_palette(result.get());

  png_color colors[256];
  png_byte alpha[256];
  const int count = static_cast<int>(palette->count);
  bool translucent = false;
  for (int i = 0; i < count; ++i) {
    colors[i] = {palette->entries[i].r, palette->entries[i].g, palette->entries[i].b};
    alpha[i] = palette->entries[i].a;
    translucent = translucent || alpha[i] != 255;
  }

  Bytes out;
  out.reserve(indices.size() / 2 + 1024);
  PngSink sink{&out, {}};
  // zlib's default strategy rather than the filtered one libpng picks for filtered rows: Sub
  // differences of palette indices are not the small values that strategy expects, and the
  // default makes photos about 8 % smaller here.
  const PngPlan plan{.width = image.width,
                     .height = image.height,
                     .color_type = PNG_COLOR_TYPE_PALETTE,
                     .rows = indices.data(),
                     .stride = image.width,
                     .palette = colors,
                     .palette_len = count,
                     .alpha = translucent ? alpha : nullptr,
                     .alpha_len = count,
                     .filters = PNG_FILTER_SUB,
                     .zlib_strategy = Z_DEFAULT_STRATEGY,
                     .zlib_mem_level = 8};
  if (!write_png(plan, sink)) return fail(png_error_text(std::string(sink.message)));
  return out;
}

Result<Bytes> encode_png_lossless(const RgbaImage& image) {
  if (!holds_whole_picture(image)) return fail(std::string(msg::kFailed));
  Bytes out;
  PngSink sink{&out, {}};
  const PngPlan plan{.width = image.width,
                     .height = image.height,
                     .color_type = PNG_COLOR_TYPE_RGB_ALPHA,
                     .rows = image.pixels.data(),
                     .stride = static_cast<std::size_t>(image.width) * 4,
                     .palette = nullptr,
                     .palette_len = 0,
                     .alpha = nullptr,
                     .alpha_len = 0,
                     .filters = PNG_ALL_FILTERS,
                     .zlib_strategy = Z_FILTERED,
                     .zlib_mem_level = 9};
  if (!write_png(plan, sink)) return fail(library_error_text(sink.message));
  return out;
}

}  // namespace kestrova
