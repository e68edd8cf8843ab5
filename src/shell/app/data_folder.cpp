/*
 * Finds the per-user data folder from XDG_DATA_HOME or HOME, and appends the application's
 * identifier to it.
 */
#include "shell/app/data_folder.h"

namespace kestrova {

std::optional<std::filesystem::path> user_data_home(const EnvLookup& getenv) {
  // The XDG rules ignore a relative XDG_DATA_HOME.
  const char* data_home = getenv("XDG_DATA_HOME");
  // Only an absolute value counts; a relative or empty one falls through to HOME.
  if (data_home && *data_home == '/') return std::filesystem::path(data_home);
  const char* home = getenv("HOME");
  // An empty HOME counts as unset.
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home) / ".local" / "share";
}

Result<std::filesystem::path> app_data_folder(const EnvLookup& getenv,
                                              std::string_view identifier) {
  std::optional<std::filesystem::path> base = user_data_home(getenv);
  if (!base) return fail("no home folder: HOME is not set");
  return *base / identifier;
}

}  // namespace kestrova
