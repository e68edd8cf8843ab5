/*
 * Builds the platform menu bar from the menu model, titled with the locale's product name, and
 * routes each chosen item's id to its action. Page-level items become "menu:<id>" events for the
 * page, while reload, inspector, full screen and zoom act on the window directly. Zoom steps read
 * and write the factor kept in the app state, so each step starts from the stored value.
 */
#include "shell/app/menu.h"

#include "shell/app/app_name.h"
#include "shell/app/menu_model.h"
#include "shell/app/zoom_step.h"

namespace kestrova {
namespace {

void step_zoom(ShellApp& app, double (*step)(double)) {
  const auto state = app.state();
  if (!state) return;
  double factor;
  {
    // The lock is held across the read and the write, so two steps cannot both start from the same
    // old factor. It is released before apply_zoom, which takes the same lock.
    auto zoom = state->zoom.lock();
    factor = step(*zoom);
    *zoom = factor;
  }
  apply_zoom(app, factor);
}

}  // namespace

std::string localized_app_name(Platform& platform) {
  return localized_app_name(platform.locale_name());
}

Status<> build_menu(ShellApp& app) {
  const std::string name = localized_app_name(app.platform());
  Status<> set = app.platform().set_menu(build_menu_model(name));
  if (!set) return set;
  // The handler captures app by reference, so app must outlive the platform's menu callbacks.
  app.platform().set_menu_handler([&app](const std::string& id) { handle_menu_event(app, id); });
  return Ok{};
}

void handle_menu_event(ShellApp& app, const std::string& id) {
  Platform& platform = app.platform();
  if (id == "add-files" || id == "add-folder" || id == "about" || id == "check-update" ||
      id == "settings") {
    platform.emit_event("menu:" + id, "null");
  } else if (id == "reload") {
    if (platform.has_main_window()) (void)platform.evaluate_script("location.reload()");
  } else if (id == "devtools") {
    if (!platform.has_main_window()) return;
    const Result<bool> open = platform.is_inspector_open();
    if (open.ok() && open.value()) {
      (void)platform.close_inspector();
    } else {
      (void)platform.open_inspector();
    }
  } else if (id == "zoom-in") {
    step_zoom(app, zoom_in_from);
  } else if (id == "zoom-out") {
    step_zoom(app, zoom_out_from);
  } else if (id == "zoom-reset") {
    apply_zoom(app, 1.0);
  } else if (id == "fullscreen") {
    if (!platform.has_main_window()) return;
    const Result<bool> full = platform.is_fullscreen();
    (void)platform.set_fullscreen(full.ok() ? !full.value() : true);
  } else if (id == "sponsor") {
    (void)platform.open_url(std::string(kSponsorUrl));
  }
}

void apply_zoom(ShellApp& app, double factor) {
  if (const auto state = app.state()) *state->zoom.lock() = factor;
  if (app.platform().has_main_window()) (void)app.platform().set_zoom(factor);
}

}  // namespace kestrova
