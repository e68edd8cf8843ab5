/*
 * Answers the page's questions about files and the machine. metadata_readable, a status call used
 * only for whether it reports an error, is the existence test behind file_exists, shell_open_path
 * and shell_show_item; shell_open_path falls back once to the folder above through one_level_up.
 * app_info gathers version, system, processor type, folders and processor count, which
 * app_info_to_json writes in a fixed order.
 */
#include "shell/system/system_commands.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/json_text.h"
#include "core/text.h"

namespace kestrova {
namespace {

bool metadata_readable(const std::filesystem::path& path) {
  // A path that does not resolve, a dangling link included, sets the error, so it counts as
  // unreadable just like a permission failure.
  std::error_code error;
  (void)std::filesystem::status(path, error);
  return !error;
}

// The path without its last component, when that component is a name, "." or "..". A path that
// is only a root (or has no parent part) has none.
std::optional<std::filesystem::path> one_level_up(const std::filesystem::path& path) {
  // Worked through: "a/b/" trims to "a/b" and yields "a"; "/" and "" yield nothing; "b" yields the
  // empty path, which the caller's readability check then rejects.
  std::filesystem::path trimmed = path;
  // "a/b/" names b: drop the empty last component first.
  while (trimmed.has_relative_path() && trimmed.filename().empty()) trimmed = trimmed.parent_path();
  if (!trimmed.has_relative_path()) return std::nullopt;  // a root, or empty
  // A single relative name has the empty path as parent, which names nothing.
  return trimmed.parent_path();
}

const char* platform_name() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

const char* arch_name() {
#if defined(__aarch64__)
  return "arm64";
#elif defined(__x86_64__)
  return "x64";
#else
  return "unknown";
#endif
}

}  // namespace

bool file_exists(const std::string& path) {
  if (path.empty()) return false;
  return metadata_readable(path);
}

bool shell_open_path(Platform& platform, const std::string& path) {
  if (path.empty()) return false;
  std::filesystem::path target = path;
  // A deleted "/p/img.png" opens "/p" instead, but only when "/p" itself can be read.
  if (!metadata_readable(target)) {
    auto parent = one_level_up(target);
    if (!parent || !metadata_readable(*parent)) return false;
    target = *parent;
  }
  return platform.open_path(path_to_utf8(target));
}

bool shell_show_item(Platform& platform, const std::string& path) {
  if (path.empty() || !metadata_readable(path)) return false;
  return platform.reveal_item(path);
}

std::string home_folder_text() {
  if (const char* home = std::getenv("HOME")) return to_utf8_lossy(home);
  if (const char* profile = std::getenv("USERPROFILE")) return to_utf8_lossy(profile);
  return ".";
}

std::uint32_t online_cpus() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 when it cannot tell; that and zero both fall back to 4.
  if (count <= 0) return 4;
  return static_cast<std::uint32_t>(count);
}

AppInfo app_info(Platform& platform) {
  const std::filesystem::path home = home_folder_text();
  AppInfo info;
  info.version = platform.app_version();
  info.platform = platform_name();
  info.arch = arch_name();
  // With no platform folder this is HOME's "Pictures"; with neither HOME nor USERPROFILE set it is
  // the relative "./Pictures".
  info.pictures = path_to_utf8(platform.pictures_dir().value_or(home / "Pictures"));
  info.documents = path_to_utf8(platform.documents_dir().value_or(home / "Documents"));
  info.cpus = online_cpus();
  return info;
}

void write_cpus_field(std::string& out, std::uint32_t cpus) {
  out += "\"cpus\":";
  out += std::to_string(cpus);
}

std::string app_info_to_json(const AppInfo& info) {
  // Strings are escaped by the JSON library rather than pasted between quotes.
  auto text = [](const std::string& value) {
    return compact_json(nlohmann::json(value));
  };
  std::string out = "{\"version\":" + text(info.version) + ",\"platform\":" + text(info.platform) +
                    ",\"arch\":" + text(info.arch) + ",\"pictures\":" + text(info.pictures) +
                    ",\"documents\":" + text(info.documents) + ",";
  write_cpus_field(out, info.cpus);
  out += "}";
  return out;
}

}  // namespace kestrova
