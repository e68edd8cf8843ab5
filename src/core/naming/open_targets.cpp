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

}  // namespace

std::string_view trim_argument(std::string_view text) {
  return trim_space(trim_quotes(trim_space(text)));
}

namespace {

enum class EntryKind { Missing, Wanted, OtherFile, Other };

EntryKind entry_kind(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) return EntryKind::Missing;
  if (std::filesystem::is_directory(status)) return EntryKind::Wanted;
  if (!std::filesystem::is_regular_file(status)) return EntryKind::Other;
  return is_supported_image(path) ? EntryKind::Wanted : EntryKind::OtherFile;
}

}  // namespace

std::vector<OpenTarget> sort_open_targets(const std::vector<std::string>& arguments) {
  std::vector<OpenTarget> sorted;
  std::unordered_set<std::string> seen;
  for (const std::string& argument : arguments) {
    // A name that begins or ends with a blank or a quotation mark is a name like any other: the
    // argument is trimmed only when it names nothing as it stands.
    std::string_view text = argument;
    EntryKind kind = EntryKind::Missing;
    if (!text.empty() && text.front() != '-') kind = entry_kind(std::filesystem::path(argument));
    if (kind == EntryKind::Missing) {
      text = trim_argument(argument);
      if (text.empty() || text.front() == '-') continue;
      kind = entry_kind(std::filesystem::path(std::string(text)));
    }
    // A path that names nothing (a typo, a file moved since it was listed) is handed on like a
    // file that is not an image, so that the user is told it was left out; what is neither a
    // file nor a folder (a pipe, a device) is not read at all.
    if (kind == EntryKind::Other) continue;
    const std::filesystem::path path{std::string(text)};
    if (!seen.insert(input_path_key(path)).second) continue;
    sorted.push_back({std::string(text), kind == EntryKind::Wanted});
  }
  return sorted;
}

std::vector<std::string> open_targets(const std::vector<std::string>& arguments) {
  std::vector<std::string> accepted;
  for (OpenTarget& target : sort_open_targets(arguments)) {
    if (target.accepted) accepted.push_back(std::move(target.path));
  }
  return accepted;
}

}  // namespace kestrova
