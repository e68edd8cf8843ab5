#include "core/naming/open_targets.h"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "core/naming/extension.h"
#include "core/naming/path_key.h"
#include "core/text.h"

namespace kestrova {

namespace {

std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// Outside arguments may carry any bytes; white space is recognised only where they are UTF-8.
std::string_view trim_space(std::string_view text) {
  if (to_utf8_lossy(text) != text) {
    while (!text.empty() && is_unicode_space(static_cast<unsigned char>(text.front())) &&
           static_cast<unsigned char>(text.front()) < 0x80) {
      text.remove_prefix(1);
    }
    while (!text.empty() && is_unicode_space(static_cast<unsigned char>(text.back())) &&
           static_cast<unsigned char>(text.back()) < 0x80) {
      text.remove_suffix(1);
    }
    return text;
  }
  return trim_unicode_space(text);
}

bool is_wanted_entry(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) return false;
  if (std::filesystem::is_directory(status)) return true;
  return std::filesystem::is_regular_file(status) && is_supported_image(path);
}

}  // namespace

std::vector<std::string> open_targets(const std::vector<std::string>& arguments) {
  std::vector<std::string> accepted;
  std::unordered_set<std::string> seen;
  for (const std::string& argument : arguments) {
    const std::string_view text = trim_space(trim_quotes(trim_space(argument)));
    if (text.empty() || text.front() == '-') continue;
    const std::filesystem::path path{std::string(text)};
    if (!is_wanted_entry(path)) continue;
    if (!seen.insert(path_key(path)).second) continue;
    accepted.emplace_back(text);
  }
  return accepted;
}

}  // namespace kestrova
