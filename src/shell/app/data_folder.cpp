#include "shell/app/data_folder.h"

namespace kestrova {

Result<std::filesystem::path> app_data_folder(const EnvLookup& getenv,
                                              std::string_view identifier) {
  // The XDG rules ignore a relative XDG_DATA_HOME.
  const char* data_home = getenv("XDG_DATA_HOME");
  if (data_home && *data_home == '/') return std::filesystem::path(data_home) / identifier;
  const char* home = getenv("HOME");
  if (!home || !*home) return fail("no home folder: HOME is not set");
  return std::filesystem::path(home) / ".local" / "share" / identifier;
}

}  // namespace kestrova
