// Expansion of the output file-name template: {name} {suffix} {index} {date} {width} {height}
// {format} {ext}.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova {

struct TemplateValues {
  std::string name;    // the input's stem, or "image"
  std::string suffix;  // the normalised suffix option
  std::uint64_t index = 1;
  std::string date;          // "%Y%m%d"
  std::uint32_t width = 0;   // 0: the token is empty
  std::uint32_t height = 0;  // 0: the token is empty
  std::string format;        // the output extension
  std::string ext;           // the input's own extension
};

// Character by character: a "{" with a later "}" opens a token whose text (ASCII case ignored,
// blanks significant) names one of the eight values; an unknown token or a "{" without a later
// "}" is kept as written, and the text after it is read again, so {a{name}} gives "{a" + name +
// "}".
std::string expand_template(std::string_view name_template, const TemplateValues& values);

// The file name up to its last "."; a name without a "." or whose only "." leads is its own stem.
// Empty when the path's last component is not a normal name. Invalid UTF-8 becomes U+FFFD.
std::string file_stem_text(const std::filesystem::path& path);

// Today's local date as eight digits (year, month, day).
std::string local_date_digits();
// The local date at `moment` in the same form; empty when the moment has no local date.
std::string local_date_digits(std::time_t moment);

}  // namespace kestrova
