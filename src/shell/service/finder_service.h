// The file-manager entry "用云舟压缩图片": files in the user's folders that make the desktop's file
// manager offer the selected images and folders to this program. The platform supplies the form
// (a Services workflow bundle on macOS; a Nautilus script, a Nemo action and a Dolphin service
// menu on Linux); this module writes, detects and removes it with one logic. Only the files on
// disk are state; nothing is kept in memory, so every status reports what is on disk right now.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "shell/app/app_name.h"
#include "shell/platform.h"

namespace kestrova {

inline constexpr std::string_view kServiceTitle = "用云舟压缩图片";
inline constexpr std::string_view kServiceLocation =
    "在访达中右键图片或文件夹，打开「服务」，选择「用云舟压缩图片」。程序已经打开时，图片会追加到列"
    "表"
    "底部。若菜单没有马上出现，重新打开访达后再试。";

// The reply of `context_menu_set` and `context_menu_status`; written in field order.
struct ContextMenuStatus {
  bool ok = true;
  bool supported = true;
  bool installed = false;
  std::string label;
  std::string location;
  std::string message;
};

nlohmann::ordered_json context_menu_status_to_json(const ContextMenuStatus& status);
// Compact JSON text, keys in field order.
std::string serialize_context_menu_status(const ContextMenuStatus& status);

// HOME decides alone when it is set (empty: no home); otherwise USERPROFILE the same way.
Result<std::filesystem::path> home_folder();

// The form of the system this program is built for: the workflow bundle under home_folder() on
// macOS, else the Linux entries under the user's data folder ($XDG_DATA_HOME when it is an
// absolute path, else ~/.local/share). `command` is the program, then fixed leading arguments.
ServiceForm native_service_form(const EnvLookup& getenv, const std::vector<std::string>& command);

// Creates the parent folders as needed, then writes (or truncates) the file. `executable` then
// grants execution wherever the file's mode grants reading.
Status<> write_file_with_dirs(const std::filesystem::path& path, std::string_view contents,
                              bool executable = false);

// The running program's canonical path (as reported when it cannot be resolved).
Result<std::filesystem::path> running_executable();

// Every place of the form is present (links followed); false when the form is unavailable.
bool service_installed(Platform& platform);
// Writes the form's files for the running executable; the first error ends it.
Status<> install_service(Platform& platform);
// Writes the files of a form in order, then refreshes; the first error ends it.
Status<> install_service_form(const ServiceForm& form);
// Removes every present place (a link itself, never its target); the first error is the result
// and then nothing is refreshed.
Status<> remove_service(Platform& platform);
// Runs the form's refresh command if it has one; its outcome is ignored.
void refresh_services(const ServiceForm& form);

// Start-up: brings the entry in line with settings.preferences.contextMenu when that is a
// boolean. Errors are dropped.
void sync_service_with_settings(Platform& platform, const nlohmann::json& settings);

ContextMenuStatus make_context_menu_status(bool installed, std::string message);
// Installs or removes the entry; on success calls `store_preference` with the new state.
ContextMenuStatus context_menu_set(Platform& platform, bool enabled,
                                   const std::function<void(bool)>& store_preference);
ContextMenuStatus context_menu_status(Platform& platform);

}  // namespace kestrova
