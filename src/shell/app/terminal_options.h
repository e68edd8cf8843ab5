// The options a terminal user asks for a line of text with: --help (or -h) and --version. They
// are answered before the application starts, so that neither a window opens nor a running one is
// brought to the front, and they need no display.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// How to call the program: the forms, the options and what other dash arguments do.
std::string usage_text();

// "kestrova <version>" and a line break.
std::string version_text();

// The text to print for the launch arguments (the program path first): the usage or the version,
// for whichever of --help, -h and --version comes first. None when the launch is for the window.
std::optional<std::string> terminal_answer(const std::vector<std::string>& arguments);

}  // namespace kestrova
