/*
 * Describes the menu bar as plain data and reads accelerator strings into key flags.
 * build_menu_model lays out the application menu, titled with the given name, followed by five
 * submenus. Custom items carry the ids that handle_menu_event dispatches on, and predefined items
 * are left to the platform. parse_accelerator splits an accelerator at '+' into modifiers and a
 * final key, and normalises the key to the names AcceleratorKeys uses.
 */
#include "shell/app/menu_model.h"

#include "core/text.h"

namespace kestrova {

std::vector<Submenu> build_menu_model(std::string_view app_name) {
  const std::string name(app_name);
  // Built once and shared by the application and help menus, which both carry the about, update
  // and sponsor items.
  const std::string about = "关于 " + name;
  using Action = PredefinedAction;
  std::vector<MenuItem> app_menu = {
      MenuItem::custom("sponsor", "赞助作者"),
      MenuItem::custom("about", about),
      MenuItem::custom("check-update", "检查更新…"),
      MenuItem::separator(),
      MenuItem::predefined(Action::Hide, "隐藏 " + name),
  };
#if defined(__APPLE__)
  // Hiding the other applications and showing them all again are macOS's own; Linux desktops
  // offer nothing like them, so the items are not shown there.
  app_menu.push_back(MenuItem::predefined(Action::HideOthers, "隐藏其他"));
  app_menu.push_back(MenuItem::predefined(Action::ShowAll, "显示全部"));
#endif
  // Quit ends the application menu after a separator on every platform.
  app_menu.push_back(MenuItem::separator());
  app_menu.push_back(MenuItem::predefined(Action::Quit, "退出"));
  return {
      {name, std::move(app_menu)},
      {"文件",
       {
           MenuItem::custom("add-files", "添加图片…", "CmdOrCtrl+O"),
           MenuItem::custom("add-folder", "添加文件夹…", "CmdOrCtrl+Shift+O"),
       }},
      {"编辑",
       {
           MenuItem::predefined(Action::Undo, "撤销"),
           MenuItem::predefined(Action::Redo, "重做"),
           MenuItem::separator(),
           MenuItem::predefined(Action::Cut, "剪切"),
           MenuItem::predefined(Action::Copy, "复制"),
           MenuItem::predefined(Action::Paste, "粘贴"),
           MenuItem::predefined(Action::SelectAll, "全选"),
       }},
      {"视图",
       {
           MenuItem::custom("reload", "重新载入", "CmdOrCtrl+R"),
           MenuItem::custom("devtools", "开发者工具", "CmdOrCtrl+Shift+I"),
           MenuItem::separator(),
           MenuItem::custom("zoom-reset", "实际大小", "CmdOrCtrl+0"),
           MenuItem::custom("zoom-in", "放大", "CmdOrCtrl+Plus"),
           MenuItem::custom("zoom-out", "缩小", "CmdOrCtrl+-"),
           MenuItem::separator(),
           MenuItem::custom("fullscreen", "全屏"),
       }},
      {"设置", {MenuItem::custom("settings", "设置…", "CmdOrCtrl+Comma")}},
      {"帮助",
       {
           MenuItem::custom("check-update", "检查更新…"),
           MenuItem::custom("sponsor", "赞助作者"),
           MenuItem::custom("about", about),
       }},
  };
}

std::optional<AcceleratorKeys> parse_accelerator(std::string_view accelerator) {
  if (accelerator.empty()) return std::nullopt;
  AcceleratorKeys keys;
  // The last part is the key; a key that is itself "+" or "-" is written as "Plus" or "-".
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = accelerator.find('+', start);
    // A '+' in the last position is the key itself, not a separator. In "Ctrl++" the first '+'
    // (index 4) ends "ctrl", and the search from index 5 finds the last character, so the key is
    // "+".
    if (plus == std::string_view::npos || plus == accelerator.size() - 1) break;
    // Modifiers match case-insensitively; Command and Control both set primary.
    const std::string modifier = ascii_lower(accelerator.substr(start, plus - start));
    if (modifier == "cmdorctrl" || modifier == "commandorcontrol" || modifier == "ctrl" ||
        modifier == "control" || modifier == "cmd" || modifier == "command") {
      keys.primary = true;
    } else if (modifier == "shift") {
      keys.shift = true;
    } else if (modifier == "alt" || modifier == "option") {
      keys.alt = true;
    } else {
      // Any other modifier rejects the whole text, including an empty one. "Ctrl++O" yields an
      // empty modifier between index 5 and 5, and a leading '+' yields one too.
      return std::nullopt;
    }
    start = plus + 1;
  }
  const std::string key = ascii_lower(accelerator.substr(start));
  if (key.empty()) return std::nullopt;
  if (key == "plus" || key == "+") {
    keys.key = "plus";
  } else if (key == "-" || key == "minus") {
    keys.key = "minus";
  } else if (key == "comma" || key == ",") {
    keys.key = "comma";
  } else if (key.size() == 1 &&
             ((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= '0' && key[0] <= '9'))) {
    keys.key = key;
  } else {
    // Multi-character names such as "F5" or arrow names are rejected, as is "shift+" left over
    // from "Shift+".
    return std::nullopt;
  }
  return keys;
}

}  // namespace kestrova
