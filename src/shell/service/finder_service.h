// The Finder service: a workflow bundle in the user's Services folder whose launcher hands the
// selected images and folders to this program. Only the bundle on disk is state; nothing is kept
// in memory, so every status reports what is on disk right now.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kestrova {

inline constexpr std::string_view kServiceTitle = "用云舟压缩图片";
inline constexpr std::string_view kServiceLocation =
    "在访达中右键图片或文件夹，打开「服务」，选择「用云舟压缩图片」。程序已经打开时，图片会追加到列"
    "表"
    "底部。若菜单没有马上出现，重新打开访达后再试。";
inline constexpr std::string_view kRefreshTool = "/System/Library/CoreServices/pbs";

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
// home/Library/Services/用云舟压缩图片.workflow
std::filesystem::path service_workflow_path(const std::filesystem::path& home);
// The bundle path names an existing folder (links followed).
bool service_installed();

std::string xml_escape(std::string_view text);
// One shell word whatever the text holds: 'it'\''s'.
std::string shell_quote(std::string_view text);

// Creates the parent folders as needed, then writes (or truncates) the file.
Status<> write_file_with_dirs(const std::filesystem::path& path, std::string_view contents);

// The two bundle files. `executable` is the program path as text; the launcher takes its
// six-line form when it lies in an application bundle (X.app/Contents/MacOS/exe).
std::string service_launcher_script(const std::filesystem::path& executable);
std::string service_info_plist();
std::string service_document_wflow(std::string_view launcher_script);

// Writes both files for the running executable; the first error ends it.
Status<> install_service();
// Same, for a given executable path (already resolved).
Status<> install_service_for(const std::filesystem::path& executable);
Status<> remove_service();
// Runs the system's services refresh tool if there is one; its outcome is ignored.
void refresh_services();

// Start-up: brings the bundle in line with settings.preferences.contextMenu when that is a
// boolean. Errors are dropped.
void sync_service_with_settings(const nlohmann::json& settings);

ContextMenuStatus make_context_menu_status(bool installed, std::string message);
// Installs or removes the bundle; on success calls `store_preference` with the new state.
ContextMenuStatus context_menu_set(bool enabled, const std::function<void(bool)>& store_preference);
ContextMenuStatus context_menu_status();

}  // namespace kestrova
