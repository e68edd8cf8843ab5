// The options a terminal user asks for a line of text with: --help (or -h) and --version. They
// are answered before the application starts, so that neither a window opens nor a running one is
// brought to the front, and they need no display.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The argument after which every argument is a path, whatever it begins with.
inline constexpr std::string_view kEndOfOptions = "--";

// The index in the launch arguments (the program path first) of the first kEndOfOptions, or their
// number when there is none: options are looked for before it only.
std::size_t options_end(const std::vector<std::string>& arguments);

// Whether `option` stands among the launch arguments before options_end.
bool has_option(const std::vector<std::string>& arguments, std::string_view option);

// How to call the program: the forms, the options and what other dash arguments do.
std::string usage_text();

// "kestrova <version>" and a line break.
std::string version_text();

// The text to print for the launch arguments (the program path first): the usage or the version,
// for whichever of --help, -h and --version comes first before options_end. None when the launch
// is for the window.
std::optional<std::string> terminal_answer(const std::vector<std::string>& arguments);

}  // namespace kestrova
