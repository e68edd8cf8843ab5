#include "shell/app/window_geometry.h"

#include <algorithm>

#include "shell/app/closing.h"
#include "shell/state/settings.h"

namespace kestrova {

LogicalSize fit_first_window(LogicalSize wanted, LogicalSize minimum,
                             std::optional<LogicalSize> work_area) {
  if (!work_area || !(work_area->width > 0) || !(work_area->height > 0)) return wanted;
  return {std::max(minimum.width, std::min(wanted.width, work_area->width)),
          std::max(minimum.height, std::min(wanted.height, work_area->height))};
}

void restore_window_geometry(Platform& platform, const nlohmann::json& settings) {
  if (!settings.is_object()) return;
  const auto window = settings.find("window");
  if (window == settings.end() || !window->is_object()) return;
  const auto number = [&](const char* key) -> std::optional<double> {
    const auto value = window->find(key);
    if (value == window->end() || !value->is_number()) return std::nullopt;
    return value->get<double>();
  };
  const auto width = number("width");
  const auto height = number("height");
  // A smaller stored size is not applied at all; the window keeps its default size.
  if (width && height && *width >= kMinRestoredWidth && *height >= kMinRestoredHeight) {
    (void)platform.set_inner_size(*width, *height);
  }
  const auto x = number("x");
  const auto y = number("y");
  if (x && y) (void)platform.set_outer_position(*x, *y);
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
