#include "shell/app/window_geometry.h"

#include <algorithm>

#include "shell/app/closing.h"
#include "shell/state/settings.h"

namespace kestrova {

namespace {

// One side of a window: no longer than the room, but not below the minimum.
double fitted_length(double length, double minimum, double room) {
  return std::max(minimum, std::min(length, room));
}

// Where a side of `length` starts so that it lies within the room, or starts with it when it is
// the longer of the two.
double fitted_start(double start, double length, double room_start, double room) {
  if (length >= room) return room_start;
  return std::clamp(start, room_start, room_start + room - length);
}

bool has_size(const LogicalRect& area) {
  return area.width > 0 && area.height > 0;
}

double overlap(const LogicalRect& a, const LogicalRect& b) {
  const double width = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double height = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return width > 0 && height > 0 ? width * height : 0;
}

// The size the window has before anything is applied (its default, fitted when it was created),
// in logical units; the minimum when it cannot be read.
LogicalSize current_size(Platform& platform) {
  const Result<double> scale = platform.scale_factor();
  const Result<PhysicalSize> size = platform.inner_size();
  if (!scale || !size || !(scale.value() > 0)) return {kMinRestoredWidth, kMinRestoredHeight};
  return {size->width / scale.value(), size->height / scale.value()};
}

}  // namespace

LogicalSize fit_first_window(LogicalSize wanted, LogicalSize minimum,
                             std::optional<LogicalSize> work_area) {
  if (!work_area || !(work_area->width > 0) || !(work_area->height > 0)) return wanted;
  return {fitted_length(wanted.width, minimum.width, work_area->width),
          fitted_length(wanted.height, minimum.height, work_area->height)};
}

std::optional<LogicalRect> work_area_for(const LogicalRect& window,
                                         const std::vector<LogicalRect>& areas) {
  std::optional<LogicalRect> chosen;
  double most = 0;
  for (const LogicalRect& area : areas) {
    if (!has_size(area)) continue;
    if (!chosen) chosen = area;
    const double shared = overlap(window, area);
    if (shared > most) {
      most = shared;
      chosen = area;
    }
  }
  return chosen;
}

LogicalRect fit_into_work_area(const LogicalRect& window, LogicalSize minimum,
                               const LogicalRect& area) {
  LogicalRect fitted;
  fitted.width = fitted_length(window.width, minimum.width, area.width);
  fitted.height = fitted_length(window.height, minimum.height, area.height);
  fitted.x = fitted_start(window.x, fitted.width, area.x, area.width);
  fitted.y = fitted_start(window.y, fitted.height, area.y, area.height);
  return fitted;
}

void restore_window_geometry(Platform& platform, const nlohmann::json& settings) {
  if (!settings.is_object()) return;
  const auto stored = settings.find("window");
  if (stored == settings.end() || !stored->is_object()) return;
  const auto number = [&](const char* key) -> std::optional<double> {
    const auto value = stored->find(key);
    if (value == stored->end() || !value->is_number()) return std::nullopt;
    return value->get<double>();
  };
  const auto width = number("width");
  const auto height = number("height");
  const auto x = number("x");
  const auto y = number("y");
  // A smaller stored size is not applied at all; the window keeps its default size.
  const bool sized =
      width && height && *width >= kMinRestoredWidth && *height >= kMinRestoredHeight;
  const bool placed = x && y;
  if (!sized && !placed) return;

  // The window as it would open. The frame around the inner size is not known before the window
  // is shown; the position fitted to the inner size keeps the title bar in the area all the same.
  const LogicalSize size = sized ? LogicalSize{*width, *height} : current_size(platform);
  LogicalRect window{x.value_or(0), y.value_or(0), size.width, size.height};
  const std::vector<LogicalRect> areas = platform.work_areas();
  // Without a position the system places the window; the primary monitor stands for where (a
  // rectangle without size overlaps no area).
  const std::optional<LogicalRect> area = work_area_for(placed ? window : LogicalRect{}, areas);
  if (area) window = fit_into_work_area(window, {kMinRestoredWidth, kMinRestoredHeight}, *area);

  if (sized) (void)platform.set_inner_size(window.width, window.height);
  if (placed) (void)platform.set_outer_position(window.x, window.y);
}

void save_window_geometry(ShellApp& app) {
  Platform& platform = app.platform();
  if (!platform.has_main_window()) return;
  const auto state = app.state();
  if (!state) return;
  // A hidden window keeps the geometry saved when it was closed.
  const Result<bool> visible = platform.is_window_visible();
  if (visible.ok() && !visible.value()) return;
  const Result<bool> minimized = platform.is_minimized();
  if (minimized.ok() && minimized.value()) return;
  const Result<double> scale = platform.scale_factor();
  const Result<PhysicalPosition> position = platform.outer_position();
  const Result<PhysicalSize> size = platform.inner_size();
  if (!scale || !position || !size) return;
  const double factor = scale.value();
  store_window_geometry(*state, {position->x / factor, position->y / factor, size->width / factor,
                                 size->height / factor});
}

bool geometry_save_due(std::optional<std::chrono::steady_clock::time_point> last,
                       std::chrono::steady_clock::time_point now) {
  if (!last) return true;
  // A clock that reads earlier than the stored time counts as too soon.
  if (now < *last) return false;
  return now - *last >= kGeometrySaveInterval;
}

bool handle_window_event(ShellApp& app, WindowEvent event) {
  switch (event) {
    case WindowEvent::Resized:
    case WindowEvent::Moved: {
      const auto state = app.state();
      if (!state) return false;
      {
        auto bounds = state->bounds.lock();
        const auto now = app.now();
        if (!geometry_save_due(*bounds, now)) return false;
        *bounds = now;
      }
      save_window_geometry(app);
      return false;
    }
    case WindowEvent::CloseRequested:
      close_main_window(app);
      return true;
    case WindowEvent::Other:
      return false;
  }
  return false;
}

void watch_window_events(ShellApp& app) {
  app.platform().watch_window_events(
      [&app](WindowEvent event) { return handle_window_event(app, event); });
}

}  // namespace kestrova
