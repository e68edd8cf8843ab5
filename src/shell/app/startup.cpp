#include "shell/app/startup.h"

#include <filesystem>
#include <system_error>

#include "shell/app/color_scheme.h"
#include "shell/app/menu.h"
#include "shell/app/opened_paths.h"
#include "shell/app/window_geometry.h"
#include "shell/paths/open_paths.h"
#include "shell/service/finder_service.h"
#include "shell/state/settings.h"

namespace kestrova {

Status<> setup_app(ShellApp& app) {
  Platform& platform = app.platform();
  Result<std::filesystem::path> folder = platform.app_data_dir();
  if (!folder) return fail("no application data folder: " + folder.error());
  std::error_code error;
  std::filesystem::create_directories(folder.value(), error);
  if (error || !std::filesystem::is_directory(folder.value())) {
    return fail("cannot create " + folder->string() + ": " +
                (error ? error.message() : "it is not a folder"));
  }

  std::shared_ptr<AppState> state = load_app_state(folder.value() / "settings.json");
  // Start-up works from this snapshot, taken before anything else can change the document.
  const nlohmann::json snapshot = settings_get(*state);
  app.register_state(state);

  sync_service_with_settings(platform, snapshot);

  Status<> menu = build_menu(app);
  if (!menu) return fail("cannot build the menu: " + menu.error());

  // The page starts in its stored display mode ("light" when none is stored); so does the menu bar.
  platform.set_color_scheme(color_scheme_of(snapshot.value("theme", nlohmann::json())));

  if (platform.has_main_window()) {
    (void)platform.set_window_title(localized_app_name(platform));
    restore_window_geometry(platform, snapshot);
    watch_window_events(app);
    Status<> shown = platform.show_window();
    if (!shown) return fail("cannot show the window: " + shown.error());
  }

  // Relative launch paths name files in this process's own working folder; the page gets them
  // in the same absolute, normalised form as every other path.
  std::error_code no_folder;
  const std::filesystem::path cwd = std::filesystem::current_path(no_folder);
  handle_open_paths(app, launch_paths(platform.launch_arguments(), cwd));
  // Paths that reached the early list while start-up ran are handed over now.
  handle_open_paths(app, {});
  return Ok{};
}

void handle_run_event(ShellApp& app, const RunEvent& event) {
  Platform& platform = app.platform();
  switch (event.kind) {
    case RunEvent::Kind::Reopen:
      if (platform.has_main_window()) {
        (void)platform.show_window();
        (void)platform.focus_window();
      }
      break;
    case RunEvent::Kind::Opened:
      handle_open_paths(app, collect_opened_paths(event.urls));
      break;
    case RunEvent::Kind::ExitRequested:
      cancel_job_on_exit(app);
      save_window_geometry(app);
      // Out of sight at once, and nothing in the background keeps the process once the loop
      // has ended: no check waits for its server, no queued inspection or preview starts.
      if (platform.has_main_window()) (void)platform.hide_window();
      app.stop_background_work();
      break;
    case RunEvent::Kind::Ready:
    case RunEvent::Kind::Exit:
    case RunEvent::Kind::Other:
      break;
  }
}

void cancel_job_on_exit(ShellApp& app) {
  const auto state = app.state();
  if (!state) return;
  auto job = state->job.lock();
  if (*job && (*job)->cancel) (*job)->cancel->store(true);
}

}  // namespace kestrova
