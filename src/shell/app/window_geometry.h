// The window "main" remembered across launches: its geometry restored at start-up, saved when it
// moves or changes size (at most once per 400 ms), when it is closed and when the user quits.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/platform.h"
#include "shell/shell_app.h"

namespace kestrova {

inline constexpr double kMinRestoredWidth = 1040;
inline constexpr double kMinRestoredHeight = 660;
inline constexpr std::chrono::nanoseconds kGeometrySaveInterval = std::chrono::milliseconds(400);

// A size in logical units.
struct LogicalSize {
  double width = 0;
  double height = 0;
};

// The first window's size: the default, narrowed to the monitor's work area where that is
// smaller (a 1280×800 screen cannot hold 1320×860, and without a window manager nothing shrinks
// it), but never below the minimum. Without a known work area, the default.
LogicalSize fit_first_window(LogicalSize wanted, LogicalSize minimum,
                             std::optional<LogicalSize> work_area);

// The work area a window at `window` opens in: the one it overlaps most, else the first (the
// primary monitor's). None when no area with a size is known.
std::optional<LogicalRect> work_area_for(const LogicalRect& window,
                                         const std::vector<LogicalRect>& areas);

// `window` (outer position, inner size) fitted into `area`: each side shortened to the area's,
// but not below `minimum`, which the window cannot go under; then moved in where it lies outside.
// A window larger than the area even so keeps its top-left corner, and with it the title bar, at
// the area's. A window that fits is returned unchanged.
LogicalRect fit_into_work_area(const LogicalRect& window, LogicalSize minimum,
                               const LogicalRect& area);

// Applies the "window" object of a settings snapshot: the size only when both values are numbers
// of at least 1040 by 660, the position whenever both values are numbers, each fitted into the
// work area of the monitor the window opens on (a geometry stored on a larger screen would leave
// the window's far corner, or its title bar, out of reach). Errors are dropped.
void restore_window_geometry(Platform& platform, const nlohmann::json& settings);

// Stores the window's outer position and inner size in logical units; nothing when the window is
// missing or minimised, or any of its geometry cannot be read.
void save_window_geometry(ShellApp& app);

// Whether a move or resize at `now` may save, given the time of the last such save.
bool geometry_save_due(std::optional<std::chrono::steady_clock::time_point> last,
                       std::chrono::steady_clock::time_point now);

// Moves and resizes save (throttled); a close request saves and is refused: the window hides, or
// the application quits (close_main_window). Answers whether the window must stay open.
bool handle_window_event(ShellApp& app, WindowEvent event);

void watch_window_events(ShellApp& app);

}  // namespace kestrova
