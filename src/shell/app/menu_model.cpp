#include "shell/app/menu_model.h"

namespace kestrova {
namespace {

MenuItem custom(std::string id, std::string label, MenuAccelerator accelerator = {}) {
  return {MenuItemKind::Custom, std::move(id), std::move(label), std::move(accelerator),
          PredefinedAction::None};
}

MenuItem predefined(PredefinedAction action, std::string label) {
  return {MenuItemKind::Predefined, "", std::move(label), {}, action};
}

MenuItem separator() {
  return {MenuItemKind::Separator, "", "", {}, PredefinedAction::None};
}

}  // namespace

MenuBar build_menu_model(std::string_view app_name) {
  const std::string name(app_name);
  const std::string about = "关于 " + name;
  return {
      {name,
       {
           custom("sponsor", "赞助作者"),
           custom("about", about),
           custom("check-update", "检查更新…"),
           separator(),
           predefined(PredefinedAction::Hide, "隐藏 " + name),
           predefined(PredefinedAction::HideOthers, "隐藏其他"),
           predefined(PredefinedAction::ShowAll, "显示全部"),
           separator(),
           predefined(PredefinedAction::Quit, "退出"),
       }},
      {"文件",
       {
           custom("add-files", "添加图片…", {false, "o"}),
           custom("add-folder", "添加文件夹…", {true, "o"}),
       }},
      {"编辑",
       {
           predefined(PredefinedAction::Undo, "撤销"),
           predefined(PredefinedAction::Redo, "重做"),
           separator(),
           predefined(PredefinedAction::Cut, "剪切"),
           predefined(PredefinedAction::Copy, "复制"),
           predefined(PredefinedAction::Paste, "粘贴"),
           predefined(PredefinedAction::SelectAll, "全选"),
       }},
      {"视图",
       {
           custom("reload", "重新载入", {false, "r"}),
           custom("devtools", "开发者工具", {true, "i"}),
           separator(),
           custom("zoom-reset", "实际大小", {false, "0"}),
           custom("zoom-in", "放大", {false, "plus"}),
           custom("zoom-out", "缩小", {false, "minus"}),
           separator(),
           custom("fullscreen", "全屏"),
       }},
      {"设置", {custom("settings", "设置…", {false, "comma"})}},
      {"帮助",
       {
           custom("check-update", "检查更新…"),
           custom("sponsor", "赞助作者"),
           custom("about", about),
       }},
  };
}

}  // namespace kestrova
