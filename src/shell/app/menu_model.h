// The application's menu bar as plain data: built once at start-up and turned into the desktop's
// own menu by the platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

enum class MenuItemKind { Custom, Separator, Predefined };

// The system's standard actions; the platform performs them itself.
enum class PredefinedAction {
  None,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
};

// The primary modifier (Command on macOS, Control elsewhere), optionally with Shift, and one key
// named as the desktop's key symbols are ("o", "0", "plus", "minus", "comma"). An empty key means
// no accelerator.
struct MenuAccelerator {
  bool shift = false;
  std::string key;
};

struct MenuItem {
  MenuItemKind kind = MenuItemKind::Custom;
  std::string id;  // custom items only: what the menu-event callback receives
  std::string label;
  MenuAccelerator accelerator;
  PredefinedAction action = PredefinedAction::None;
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

using MenuBar = std::vector<Submenu>;

// The whole menu bar, its application menu titled `app_name`.
MenuBar build_menu_model(std::string_view app_name);

}  // namespace kestrova
