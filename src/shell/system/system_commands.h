// The commands that connect the page with the rest of the user's system: opening and revealing
// files, the facts about the application and the machine, and the existence test. All run on the
// main thread and answer every failure in-band (false).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/platform.h"

namespace kestrova {

struct AppInfo {
  std::string version;
  std::string platform;
  std::string arch;
  std::string pictures;
  std::string documents;
  std::uint32_t cpus = 4;
};

// Empty path: false; otherwise whether the item's metadata can be read, links followed.
bool file_exists(const std::string& path);

// Opens the item, or its parent folder (one level only) when the item is gone.
bool shell_open_path(Platform& platform, const std::string& path);
// Reveals an existing item in a file manager window; no fallback.
bool shell_show_item(Platform& platform, const std::string& path);

AppInfo app_info(Platform& platform);
// Compact JSON in field order: version, platform, arch, pictures, documents, cpus.
std::string app_info_to_json(const AppInfo& info);
// Appends the last member, `"cpus":N`, as a plain decimal integer.
void write_cpus_field(std::string& out, std::uint32_t cpus);

// HOME when set (even empty), else USERPROFILE, else ".".
std::string home_folder_text();
// Processors online; 4 when the number is 0 or cannot be read.
std::uint32_t online_cpus();

}  // namespace kestrova
