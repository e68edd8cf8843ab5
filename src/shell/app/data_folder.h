// Where the application keeps its settings on this desktop.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "shell/app/app_name.h"

namespace kestrova {

// The per-user data folder of the freedesktop conventions: $XDG_DATA_HOME, or ~/.local/share when
// that is unset, empty or not absolute. Nothing when neither XDG_DATA_HOME nor HOME gives a folder.
std::optional<std::filesystem::path> user_data_home(const EnvLookup& getenv);

// user_data_home joined with `identifier`; an error when there is none.
Result<std::filesystem::path> app_data_folder(const EnvLookup& getenv, std::string_view identifier);

}  // namespace kestrova
