// Closing the window "main". On macOS a closed window only hides: the application lives on in the
// Dock and the menu bar, and the Dock brings the window back. Linux desktops show no sign of an
// application without a window, so there closing quits, unless a job runs: then the window hides,
// the job goes on, and the application quits when the job ends with the window still hidden (a
// launch meanwhile shows the window again, which keeps the application).
#pragma once

#include "shell/platform.h"
#include "shell/shell_app.h"
#include "shell/state/app_state.h"

namespace kestrova {

#if defined(__APPLE__)
inline constexpr bool kClosingQuitsWhenIdle = false;
#else
inline constexpr bool kClosingQuitsWhenIdle = true;
#endif

// A close request (main thread): saves the geometry, then quits or hides as above.
void close_main_window(ShellApp& app);

// At the end of a job (any thread): once no job is registered and the window is hidden after a
// close, the application quits. The check runs on the main thread, where closes are handled, so a
// close and a job's end cannot both miss each other.
void quit_if_closed_after_job(const std::shared_ptr<Platform>& platform,
                              const std::shared_ptr<AppState>& state);

}  // namespace kestrova
