/*
 * Expands a file-name template by replacing each recognised {token} with a value from
 * TemplateValues, and supplies two of those values: a file's stem and the local date as eight
 * digits.
 */
#include "core/naming/name_template.h"

#include <array>
#include <ctime>

#include "core/text.h"

namespace kestrova {

namespace {

std::string padded_index(std::uint64_t index) {
  std::string digits = std::to_string(index);
  // At least three digits: 7 gives "007", while 1234 stays "1234".
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return digits;
}

std::string dimension(std::uint32_t value) {
  return value == 0 ? std::string() : std::to_string(value);
}

// The value of a token, or false when the text names no token.
bool token_value(std::string_view text, const TemplateValues& v, std::string& out) {
  // The token text is lowered but not trimmed, so {Name} matches and { name } does not.
  const std::string key = ascii_lower(text);
  if (key == "name") {
    out += v.name;
  } else if (key == "suffix") {
    out += v.suffix;
  } else if (key == "index") {
    out += padded_index(v.index);
  } else if (key == "date") {
    out += v.date;
  } else if (key == "width") {
    out += dimension(v.width);
  } else if (key == "height") {
    out += dimension(v.height);
  } else if (key == "format") {
    out += v.format;
  } else if (key == "ext") {
    out += v.ext;
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string expand_template(std::string_view name_template, const TemplateValues& values) {
  std::string out;
  std::size_t i = 0;
  while (i < name_template.size()) {
    const char c = name_template[i];
    // A "{" as the last character has no room for a token and is copied as it is; so is the "{" of
    // "{}", whose empty text names no value.
    if (c == '{' && i + 1 < name_template.size()) {
      const std::size_t close = name_template.find('}', i + 1);
      if (close != std::string_view::npos &&
          token_value(name_template.substr(i + 1, close - i - 1), values, out)) {
        i = close + 1;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

std::string file_stem_text(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return to_utf8_lossy(name);
  return to_utf8_lossy(std::string_view(name).substr(0, dot));
}

std::string local_date_digits() {
  return local_date_digits(std::time(nullptr));
}

std::string local_date_digits(std::time_t moment) {
  std::tm local{};
  // localtime_r fills the caller's own struct, so concurrent calls share no static buffer; on its
  // failure, or when strftime writes nothing, the result is empty.
  if (localtime_r(&moment, &local) == nullptr) return {};
  std::array<char, 16> buffer{};
  const std::size_t n = std::strftime(buffer.data(), buffer.size(), "%Y%m%d", &local);
  return std::string(buffer.data(), n);
}

}  // namespace kestrova
