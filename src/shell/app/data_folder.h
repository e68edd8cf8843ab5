// Where the application keeps its settings on this desktop.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "shell/app/app_name.h"

namespace kestrova {

// The per-user data folder ($XDG_DATA_HOME, or ~/.local/share when that is unset, empty or not
// absolute) joined with `identifier`. An error when neither XDG_DATA_HOME nor HOME gives a folder.
Result<std::filesystem::path> app_data_folder(const EnvLookup& getenv, std::string_view identifier);

}  // namespace kestrova
