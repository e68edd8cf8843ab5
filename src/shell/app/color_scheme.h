// The window's own parts (the menu bar above the page) follow the page's display mode.
#pragma once

#include <nlohmann/json.hpp>

#include "shell/platform.h"

namespace kestrova {

// The display mode stored under "theme" as the page reads it: "dark", "system", and "light" for
// every other value (a missing or unknown one included).
ColorScheme color_scheme_of(const nlohmann::json& theme);

// For a settings document or a patch of one: when it holds "theme", the platform's parts take
// that scheme; a patch without it changes nothing.
void follow_page_theme(Platform& platform, const nlohmann::json& settings);

}  // namespace kestrova
