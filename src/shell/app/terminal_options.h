// The launch arguments that are options, and the ones a terminal user is answered on the terminal
// for: --help (or -h), --version, and an option the program does not know. They are answered
// before the application starts, so that neither a window opens nor a running one is brought to
// the front or handed anything, and they need no display.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The argument after which every argument is a path, whatever it begins with.
inline constexpr std::string_view kEndOfOptions = "--";

// The launch flag that lets WebDriver drive the window; nothing else enters automation mode.
inline constexpr std::string_view kAutomationFlag = "--automation";

// The exit status of a launch with an option the program does not know, as GNU tools give for a
// wrong use (1 is kept for a failure of the program).
inline constexpr int kUsageExitCode = 2;

// The index in the launch arguments (the program path first) of the first kEndOfOptions, or their
// number when there is none: options are looked for before it only.
std::size_t options_end(const std::vector<std::string>& arguments);

// Whether an argument before options_end is an option: one that begins with a dash, except a lone
// "-", which, as for other programs, is the name of a file or folder (this program reads no
// standard input).
bool is_option(std::string_view argument);

// Whether `option` stands among the launch arguments before options_end.
bool has_option(const std::vector<std::string>& arguments, std::string_view option);

// How to call the program: the forms, the options and what other dash arguments do.
std::string usage_text();

// "kestrova <version>" and a line break.
std::string version_text();

// What a launch that opens no window prints, where, and the status it exits with.
struct TerminalAnswer {
  std::string text;
  bool to_stderr = false;
  int exit_status = 0;
};

// The answer for the launch arguments (the program path first), for the first option before
// options_end that is not --automation: the usage (--help, -h) or the version (--version) on
// standard output with status 0; for any other option, the option named and a hint at --help on
// standard error with kUsageExitCode. None when the launch is for the window.
std::optional<TerminalAnswer> terminal_answer(const std::vector<std::string>& arguments);

// Prints the answer and gives the status to exit with: its own, or 1 when a successful answer
// could not be written whole.
int print_terminal_answer(const TerminalAnswer& answer);

}  // namespace kestrova
