/*
 * Turns the "theme" value of a settings document or patch into a ColorScheme and hands it to the
 * platform.
 */
#include "shell/app/color_scheme.h"

namespace kestrova {

ColorScheme color_scheme_of(const nlohmann::json& theme) {
  if (theme == "dark") return ColorScheme::Dark;
  if (theme == "system") return ColorScheme::System;
  return ColorScheme::Light;
}

void follow_page_theme(Platform& platform, const nlohmann::json& settings) {
  // Input that is not an object changes nothing.
  if (!settings.is_object()) return;
  const auto theme = settings.find("theme");
  if (theme == settings.end()) return;
  platform.set_color_scheme(color_scheme_of(*theme));
}

}  // namespace kestrova
