// The macOS form of the file-manager entry: a Services workflow bundle in the user's Services
// folder whose launcher hands the items selected in the Finder to this program.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/platform.h"

namespace kestrova {

inline constexpr std::string_view kRefreshTool = "/System/Library/CoreServices/pbs";

// home/Library/Services/用云舟压缩图片.workflow
std::filesystem::path service_workflow_path(const std::filesystem::path& home);

// The two bundle files. `executable` is the program path as text; the launcher takes its
// six-line form when it lies in an application bundle (X.app/Contents/MacOS/exe).
std::string service_launcher_script(const std::filesystem::path& executable);
std::string service_info_plist();
std::string service_document_wflow(std::string_view launcher_script);

// The bundle as one folder holding Contents/Info.plist and Contents/document.wflow, refreshed
// with the system's services tool; unavailable with the home folder's error.
ServiceForm finder_service_form(const Result<std::filesystem::path>& home,
                                const std::filesystem::path& executable);

}  // namespace kestrova
