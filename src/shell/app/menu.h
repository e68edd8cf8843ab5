// The menu bar's behaviour: built once at start-up, each custom item's action, and the page's
// zoom factor.
#pragma once

#include <string>
#include <string_view>

#include "shell/shell_app.h"

namespace kestrova {

// The maker's page that "赞助作者" opens in the browser.
inline constexpr std::string_view kSponsorUrl = "https://velmaro.cn/sponsor";

// The product name for the user's locale, as the platform reports it.
std::string localized_app_name(Platform& platform);

// Builds the menu bar, sets it and registers handle_menu_event.
Status<> build_menu(ShellApp& app);

// Runs on the main thread for the id of the chosen custom item; unknown ids do nothing.
void handle_menu_event(ShellApp& app, const std::string& id);

// Stores the factor and applies it to the page.
void apply_zoom(ShellApp& app, double factor);

}  // namespace kestrova
