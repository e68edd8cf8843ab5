/*
 * Cleans text into an output file name in steps. One pass over its scalar values drops forbidden
 * ones and folds white space. Then trailing dots and blanks go, an empty result becomes "image", a
 * reserved device name gets a "_" prefix, and the name is cut by scalar count. The device check
 * runs on the trimmed name, so "con. " is caught as "con".
 */
#include "core/naming/sanitize.h"

#include <array>

#include "core/text.h"

namespace kestrova {

namespace {

constexpr std::size_t kMaxScalars = 180;

bool is_dropped(char32_t c) {
  if (c < 0x20) return true;
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

// Device names that some file systems refuse or treat specially, whatever the extension.
bool is_reserved_device(std::string_view name) {
  const std::string lower = ascii_lower(name);
  static constexpr std::array<std::string_view, 4> kPlain{"con", "prn", "aux", "nul"};
  for (const auto plain : kPlain) {
    if (lower == plain) return true;
  }
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) &&
         lower[3] >= '1' && lower[3] <= '9';
}

}  // namespace

std::string sanitize_name(std::string_view text) {
  const std::string valid = to_utf8_lossy(text);

  // Drop the forbidden characters and fold every run of white space into one blank.
  std::string name;
  name.reserve(valid.size());
  bool pending_blank = false;
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const std::size_t start = pos;
    const char32_t c = next_scalar(valid, pos);
    // A dropped character leaves a pending blank as it is: "a * b" becomes "a b".
    if (is_dropped(c)) continue;
    if (is_unicode_space(c)) {
      // Leading white space sets no blank, and trailing white space leaves one pending that is
      // never written.
      pending_blank = !name.empty();
      continue;
    }
    if (pending_blank) name += ' ';
    pending_blank = false;
    name.append(valid, start, pos - start);
  }

  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.empty()) return "image";
  if (is_reserved_device(name)) name.insert(0, "_");
  if (count_scalars(name) > kMaxScalars) name = std::string(cut_scalars(name, kMaxScalars));
  return name;
}

}  // namespace kestrova
