// SVG documents through librsvg and cairo: the canvas is the document's size rounded up, one user
// unit per pixel, and cairo's premultiplied pixels are turned back into plain RGBA.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "core/file_read.h"
#include "core/image/decode/decode.h"
#include "core/image/decode/decode_roads.h"
#include "core/messages.h"
#include "core/out_of_memory.h"

namespace kestrova {

namespace {

constexpr double kDefaultSide = 100.0;  // a document that gives no size at all
constexpr double kDpi = 96.0;

// librsvg reports through GLib's log; the user sees our messages, never its warnings.
void silence_librsvg() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_log_set_handler(
        "librsvg",
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO |
                                    G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_CRITICAL),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  });
}

// The answer for a document, canvas or drawing that librsvg or cairo could not make: memory they
// could not have is a picture too large to handle, anything else an unreadable document.
std::string svg_failure(bool out_of_memory) {
  return std::string(out_of_memory ? msg::kTooLarge : msg::kUnreadable);
}

// Takes librsvg's error, if any, and tells whether it was a shortage of memory.
bool take_out_of_memory(GError*& error) {
  if (error == nullptr) return false;
  const bool shortage = error->message != nullptr && is_out_of_memory_text(error->message);
  g_error_free(error);
  error = nullptr;
  return shortage;
}

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
using Handle = std::unique_ptr<RsvgHandle, GObjectUnref>;

struct Document {
  Handle handle;
  double width = 0;  // the document's own size, in pixels
  double height = 0;
  PictureSize canvas;
};

std::uint32_t canvas_side(double side) {
  const double up = std::max(1.0, std::ceil(side));
  if (up >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(up);
}

Result<Document> parse_document(const std::filesystem::path& path) {
  auto data = read_file_bytes(path);
  if (!data) return fail(io_error_text(data.error()));
  silence_librsvg();
  GError* error = nullptr;
  // From memory, without a base file: the document cannot pull in other files.
  Document doc;
  doc.handle.reset(rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(data->data()),
                                             data->size(), &error));
  const bool shortage = take_out_of_memory(error);
  if (!doc.handle) return fail(svg_failure(shortage));
  rsvg_handle_set_dpi(doc.handle.get(), kDpi);

  double width = 0, height = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(doc.handle.get(), &width, &height)) {
    gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
    RsvgLength w, h;
    RsvgRectangle viewbox;
    rsvg_handle_get_intrinsic_dimensions(doc.handle.get(), &has_width, &w, &has_height, &h,
                                         &has_viewbox, &viewbox);
    width = has_viewbox ? viewbox.width : kDefaultSide;
    height = has_viewbox ? viewbox.height : kDefaultSide;
  }
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) {
    return fail(std::string(msg::kUnreadable));
  }
  doc.width = width;
  doc.height = height;
  doc.canvas = {canvas_side(width), canvas_side(height)};
  if (auto fits = check_dimensions(doc.canvas.width, doc.canvas.height); !fits) {
    return fail(fits.error());
  }
  return doc;
}

struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

// Cairo's premultiplied, native-endian ARGB words into plain RGBA bytes.
void unpremultiply_row(const std::uint32_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t x = 0; x < count; ++x, out += 4) {
    const std::uint32_t argb = in[x];
    const unsigned a = argb >> 24;
    unsigned r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
    if (a == 0) {
      r = g = b = 0;
    } else if (a != 255) {
      r = std::min(r * 255 / a, 255u);
      g = std::min(g * 255 / a, 255u);
      b = std::min(b * 255 / a, 255u);
    }
    out[0] = static_cast<std::uint8_t>(r);
    out[1] = static_cast<std::uint8_t>(g);
    out[2] = static_cast<std::uint8_t>(b);
    out[3] = static_cast<std::uint8_t>(a);
  }
}

}  // namespace

Result<PictureSize> probe_svg(const std::filesystem::path& path) {
  auto doc = parse_document(path);
  if (!doc) return fail(doc.take_error());
  return doc->canvas;
}

Result<DecodedImage> load_svg(const std::filesystem::path& path) {
  auto doc = parse_document(path);
  if (!doc) return fail(doc.take_error());
  const PictureSize canvas = doc->canvas;
  if (canvas.width > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
      canvas.height > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    return fail(std::string(msg::kUnreadable));
  }
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(canvas.width), static_cast<int>(canvas.height)));
  if (const auto status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS) {
    return fail(svg_failure(status == CAIRO_STATUS_NO_MEMORY));
  }
  {
    std::unique_ptr<cairo_t, ContextDestroy> cr(cairo_create(surface.get()));
    if (const auto status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS) {
      return fail(svg_failure(status == CAIRO_STATUS_NO_MEMORY));
    }
    const RsvgRectangle viewport{0, 0, doc->width, doc->height};
    GError* error = nullptr;
    const gboolean rendered =
        rsvg_handle_render_document(doc->handle.get(), cr.get(), &viewport, &error);
    const bool shortage =
        take_out_of_memory(error) || cairo_status(cr.get()) == CAIRO_STATUS_NO_MEMORY;
    if (!rendered) return fail(svg_failure(shortage));
  }
  cairo_surface_flush(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  if (data == nullptr) return fail(std::string(msg::kUnreadable));

  DecodedImage decoded;
  decoded.image.width = canvas.width;
  decoded.image.height = canvas.height;
  decoded.image.pixels.resize(std::size_t{canvas.width} * canvas.height * 4);
  for (std::size_t y = 0; y < canvas.height; ++y) {
    unpremultiply_row(
        reinterpret_cast<const std::uint32_t*>(data + y * static_cast<std::size_t>(stride)),
        decoded.image.pixels.data() + y * std::size_t{canvas.width} * 4, canvas.width);
  }
  decoded.format = FormatName::Svg;
  decoded.frames = 1;
  decoded.has_alpha = true;
  return decoded;
}

}  // namespace kestrova
