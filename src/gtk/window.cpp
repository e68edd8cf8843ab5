// The window "main": created hidden with the page in it (no larger than the screen's work area),
// kept when closed (the shell hides it or quits), and its geometry read and set in the units the
// shell asks for.
#include <cmath>
#include <optional>
#include <vector>

#include "gtk/glue.h"
#include "shell/app/window_geometry.h"

namespace kestrova {
namespace {

// The shell's window handler decides each close request: when it answers true, returning TRUE
// stops GTK's default handling, so the window is neither closed nor destroyed; with no handler or
// a false answer, the close goes ahead.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& glue = *static_cast<GtkPlatform::Glue*>(data);
  if (glue.window_handler && glue.window_handler(WindowEvent::CloseRequested)) return TRUE;
  return FALSE;
}

// Each configure event is compared with the geometry seen last, and the first one (geometry_known
// still false) counts as both a resize and a move. For example, last 100,100 at 800×600 and now
// 100,100 at 900×600 reports Resized only.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto& glue = *static_cast<GtkPlatform::Glue*>(data);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  const bool known = glue.geometry_known;
  const bool moved = !known || x != glue.last_x || y != glue.last_y;
  const bool resized = !known || width != glue.last_width || height != glue.last_height;
  glue.last_x = x;
  glue.last_y = y;
  glue.last_width = width;
  glue.last_height = height;
  glue.geometry_known = true;
  // The stored geometry is updated before the handler runs, so a handler that reads it sees the
  // new values. Resized is always reported before Moved.
  if (glue.window_handler) {
    if (resized) glue.window_handler(WindowEvent::Resized);
    if (moved) glue.window_handler(WindowEvent::Moved);
  }
  // FALSE lets GTK's own configure handling run as well.
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& glue = *static_cast<GtkPlatform::Glue*>(data);
  // Both flags are taken from the new state on every change, so they follow what the window system
  // reports.
  glue.minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  glue.fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  return FALSE;
}

GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image) {
  // Rejects empty images, any size whose stride or total byte count would not fit in an int, and
  // any buffer that does not hold exactly width × height × 4 bytes. For example, a 2×3 image needs
  // 24 bytes; 23 or 25 gives nullptr.
  if (image.width == 0 || image.height == 0 || image.width > G_MAXINT / 4 ||
      image.height > G_MAXINT / (image.width * 4) ||
      image.pixels.size() != std::size_t(image.width) * image.height * 4) {
    return nullptr;
  }
  // g_bytes_new copies the pixels, so the pixbuf does not depend on the caller's image after
  // return. The pixbuf holds its own reference to the bytes, which is why the local one is dropped
  // here.
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

int to_int(double value) {
  if (!std::isfinite(value)) return 0;
  if (value > G_MAXINT) return G_MAXINT;
  if (value < G_MININT) return G_MININT;
  return static_cast<int>(std::lround(value));
}

// The work areas (each screen less its panels and docks) of the display's monitors, in GTK's
// logical units: the primary monitor first, or the display's order when none is primary.
std::vector<LogicalRect> monitor_work_areas() {
  std::vector<LogicalRect> areas;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return areas;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const auto add = [&areas](GdkMonitor* monitor) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    areas.push_back({static_cast<double>(area.x), static_cast<double>(area.y),
                     static_cast<double>(area.width), static_cast<double>(area.height)});
  };
  // The primary monitor is added first and skipped in the loop, so it appears exactly once.
  if (primary) add(primary);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor && monitor != primary) add(monitor);
  }
  return areas;
}

// The work area of the monitor a first window opens on: the primary one, or the first.
std::optional<LogicalSize> first_work_area() {
  const std::vector<LogicalRect> areas = monitor_work_areas();
  if (areas.empty()) return std::nullopt;
  return LogicalSize{areas.front().width, areas.front().height};
}

}  // namespace

void create_main_window(GtkPlatform::Glue& glue) {
  const GtkAppConfig& config = *glue.config;
  GtkWidget* widget = gtk_application_window_new(glue.app);
  glue.window = GTK_WINDOW(widget);
  gtk_window_set_title(glue.window, config.title.c_str());
  // The default size comes from fit_first_window, given the configured size, the minimum and the
  // first work area. The work area is nullopt when there is no display or monitor.
  const LogicalSize size = fit_first_window(
      {config.width, config.height}, {config.min_width, config.min_height}, first_work_area());
  gtk_window_set_default_size(glue.window, to_int(size.width), to_int(size.height));
  // Only the minimum is set. The GDK_HINT_MIN_SIZE mask makes GTK ignore the other zeroed fields.
  GdkGeometry hints{};
  hints.min_width = to_int(config.min_width);
  hints.min_height = to_int(config.min_height);
  gtk_window_set_geometry_hints(glue.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // An icon that fails the checks in pixbuf_from_rgba is skipped, and the window opens without
  // one.
  if (GdkPixbuf* icon = pixbuf_from_rgba(config.icon)) {
    gtk_window_set_icon(glue.window, icon);
    g_object_unref(icon);
  }
  // The window keeps existing for the life of the process: a close is refused by the shell.
  g_object_ref_sink(widget);

  // create_web_view fills in glue.draws_in_software and the inspector signals, and the view must
  // exist before the automation "close" handler below connects to it.
  glue.view = create_web_view(glue);
  gtk_container_add(GTK_CONTAINER(glue.window), GTK_WIDGET(glue.view));
  gtk_widget_show(GTK_WIDGET(glue.view));
  gtk_widget_grab_focus(GTK_WIDGET(glue.view));

  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), &glue);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), &glue);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), &glue);
  install_drag_drop(glue);
  if (glue.config->automation) {
    // The driver ends its session by closing the view: the application ends with it.
    g_signal_connect(glue.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       request_quit(*static_cast<GtkPlatform::Glue*>(data));
                     }),
                     &glue);
  }
  // This is set last, so every platform method that checks window_exists finds the window and the
  // view already built.
  glue.window_exists = true;
}

// ---- Platform: the window -----------------------------------------------------------------------

bool GtkPlatform::has_main_window() {
  return glue_->window_exists;
}

Status<> GtkPlatform::show_window() {
  if (!glue_->window_exists) return fail("no window");
  // The existence check runs on the caller's thread, and only the show itself goes through
  // on_main.
  on_main([this] { gtk_widget_show(GTK_WIDGET(glue_->window)); });
  return Ok{};
}

Status<> GtkPlatform::hide_window() {
  if (!glue_->window_exists) return fail("no window");
  on_main([this] { gtk_widget_hide(GTK_WIDGET(glue_->window)); });
  return Ok{};
}

Status<> GtkPlatform::unminimize_window() {
  if (!glue_->window_exists) return fail("no window");
  on_main([this] { gtk_window_deiconify(glue_->window); });
  return Ok{};
}

Status<> GtkPlatform::focus_window() {
  if (!glue_->window_exists) return fail("no window");
  on_main([this] { gtk_window_present(glue_->window); });
  return Ok{};
}

Status<> GtkPlatform::set_window_title(const std::string& title) {
  if (!glue_->window_exists) return fail("no window");
  on_main([this, title] { gtk_window_set_title(glue_->window, title.c_str()); });
  return Ok{};
}

Result<bool> GtkPlatform::is_window_visible() {
  if (!glue_->window_exists) return fail("no window");
  // Visibility is read from GTK each time rather than from a cached flag.
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(glue_->window)));
}

Result<bool> GtkPlatform::is_minimized() {
  if (!glue_->window_exists) return fail("no window");
  return glue_->minimized;
}

Result<bool> GtkPlatform::is_fullscreen() {
  if (!glue_->window_exists) return fail("no window");
  return glue_->fullscreen;
}

Status<> GtkPlatform::set_fullscreen(bool fullscreen) {
  if (!glue_->window_exists) return fail("no window");
  if (fullscreen) {
    gtk_window_fullscreen(glue_->window);
  } else {
    gtk_window_unfullscreen(glue_->window);
  }
  // The window system confirms later; until then the request is the state.
  glue_->fullscreen = fullscreen;
  return Ok{};
}

// GTK 3 works in logical units and an integer scale; physical pixels are logical × scale.
Result<double> GtkPlatform::scale_factor() {
  if (!glue_->window_exists) return fail("no window");
  // The scale is an integer in GTK 3, so the value returned is always a whole number.
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(glue_->window)));
}

Result<PhysicalPosition> GtkPlatform::outer_position() {
  if (!glue_->window_exists) return fail("no window");
  int x = 0, y = 0;
  gtk_window_get_position(glue_->window, &x, &y);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(glue_->window));
  // Logical coordinates are multiplied by the scale. For example, position 100,50 at scale 2 is
  // reported as 200,100.
  return PhysicalPosition{x * scale, y * scale};
}

Result<PhysicalSize> GtkPlatform::inner_size() {
  if (!glue_->window_exists) return fail("no window");
  int width = 0, height = 0;
  gtk_window_get_size(glue_->window, &width, &height);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(glue_->window));
  // A negative size is clamped to 0 before scaling, so the unsigned cast never wraps.
  return PhysicalSize{static_cast<std::uint32_t>(std::max(width, 0) * scale),
                      static_cast<std::uint32_t>(std::max(height, 0) * scale)};
}

Status<> GtkPlatform::set_inner_size(double width, double height) {
  if (!glue_->window_exists) return fail("no window");
  // The negated comparison also rejects NaN, because NaN >= 1 is false. An infinite size passes
  // this check and is clamped to G_MAXINT by to_int.
  if (!(width >= 1 && height >= 1)) return fail("invalid size");
  gtk_window_resize(glue_->window, to_int(width), to_int(height));
  return Ok{};
}

Status<> GtkPlatform::set_outer_position(double x, double y) {
  if (!glue_->window_exists) return fail("no window");
  // Any finite position is accepted, including negative ones; to_int clamps values beyond the int
  // range.
  if (!std::isfinite(x) || !std::isfinite(y)) return fail("invalid position");
  gtk_window_move(glue_->window, to_int(x), to_int(y));
  return Ok{};
}

std::vector<LogicalRect> GtkPlatform::work_areas() {
  return monitor_work_areas();
}

void GtkPlatform::watch_window_events(WindowEventHandler handler) {
  // The handler is stored through on_main, the same path that the window's signal callbacks read
  // it from.
  on_main([this, handler = std::move(handler)]() mutable {
    glue_->window_handler = std::move(handler);
  });
}

bool GtkPlatform::copy_image_to_clipboard(const RgbaImage& image) {
  GdkPixbuf* pixbuf = pixbuf_from_rgba(image);
  // A malformed image is refused before the clipboard is touched, and false tells the caller
  // nothing was copied.
  if (!pixbuf) return false;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) {
    g_object_unref(pixbuf);
    return false;
  }
  // The clipboard keeps the image it needs, so the local pixbuf reference is released afterwards
  // on this path and on the failure path above.
  gtk_clipboard_set_image(clipboard, pixbuf);
  // Offered to a clipboard manager, if one runs, so the image outlives the application.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  g_object_unref(pixbuf);
  return true;
}

}  // namespace kestrova
