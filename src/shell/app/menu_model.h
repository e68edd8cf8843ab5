// The application's menu bar as plain data: built once at start-up and turned into the desktop's
// own menu by the platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/platform.h"

namespace kestrova {

// The whole menu bar, its application menu titled `app_name`.
std::vector<Submenu> build_menu_model(std::string_view app_name);

// An accelerator such as "CmdOrCtrl+Shift+O" taken apart: the primary modifier (Command on macOS,
// Control elsewhere), Shift, Alt, and the key as the desktop's key symbols name it ("o", "0",
// "plus", "minus", "comma").
struct AcceleratorKeys {
  bool primary = false;
  bool shift = false;
  bool alt = false;
  std::string key;
};

// Nothing for an empty text, an unknown modifier or a missing key.
std::optional<AcceleratorKeys> parse_accelerator(std::string_view accelerator);

}  // namespace kestrova
