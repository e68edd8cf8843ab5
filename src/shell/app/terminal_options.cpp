/*
 * Decides from the launch arguments alone whether a launch is answered on the terminal instead of
 * opening the window, and prints that answer. options_end bounds every search at the first "--",
 * and is_option and has_option look only before it. terminal_answer takes the first option there
 * other than the automation flag: the help or version text with status 0, or an unknown-option
 * message for standard error with the usage status. print_terminal_answer then writes the answer
 * and chooses the exit status.
 */
#include "shell/app/terminal_options.h"

#include <cstdio>

#include "shell/context/app_identity.h"

namespace kestrova {

std::string usage_text() {
  return "Usage: kestrova [--automation] [--] [FILE|FOLDER]...\n"
         "       kestrova --help | -h\n"
         "       kestrova --version\n"
         "\n"
         "Opens the Kestrova (云舟) window, which compresses and converts images in batches on\n"
         "this machine, and adds each named image, and the images of each named folder, to its\n"
         "list. When the window is open already, the names go to it and it comes to the front.\n"
         "\n"
         "Options:\n"
         "  -h, --help      print this help and exit\n"
         "  --version       print the version and exit\n"
         "  --automation    let a WebDriver client drive the window; such a launch runs apart\n"
         "                  from the user's own window\n"
         "  --              end the options: every argument after it is a file or folder,\n"
         "                  even one that begins with a dash\n"
         "\n"
         "Any other argument that begins with a dash is an unknown option: the program says so\n"
         "and exits with status 2, opening no window and handing nothing to an open one. A lone\n"
         "- names a file or folder called -. A file whose name begins with a dash is named\n"
         "after --, or with its folder, as in ./-photo.jpg.\n";
}

std::string version_text() {
  return std::string(kPackageName) + " " + std::string(kAppVersion) + "\n";
}

// Starts at 1 because index 0 is the program path; with {prog, "-x", "--", "-y"} this returns 2,
// so "-y" is taken as a path and not as an option.
std::size_t options_end(const std::vector<std::string>& arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == kEndOfOptions) return i;
  }
  return arguments.size();
}

bool is_option(std::string_view argument) {
  // A lone "-" stays a path; "--" itself would count as an option here, but callers look only
  // before options_end, where no "--" can stand.
  return argument.starts_with('-') && argument != "-";
}

bool has_option(const std::vector<std::string>& arguments, std::string_view option) {
  const std::size_t end = options_end(arguments);
  for (std::size_t i = 1; i < end; ++i) {
    if (arguments[i] == option) return true;
  }
  return false;
}

std::optional<TerminalAnswer> terminal_answer(const std::vector<std::string>& arguments) {
  const std::size_t end = options_end(arguments);
  for (std::size_t i = 1; i < end; ++i) {
    const std::string& argument = arguments[i];
    // Paths and the automation flag are passed over, so {prog, "--automation", "--version"} still
    // answers the version; the first other option decides, so "--help --bogus" prints the usage
    // while "--bogus --help" prints the error.
    if (!is_option(argument) || argument == kAutomationFlag) continue;
    if (argument == "--help" || argument == "-h") return TerminalAnswer{usage_text()};
    if (argument == "--version") return TerminalAnswer{version_text()};
    const std::string name(kPackageName);
    // Aggregate order is text, to_stderr, exit_status: unknown options go to standard error with
    // kUsageExitCode.
    return TerminalAnswer{name + ": unknown option '" + argument + "'\nTry '" + name +
                              " --help' for more information.\n",
                          true, kUsageExitCode};
  }
  return std::nullopt;
}

int print_terminal_answer(const TerminalAnswer& answer) {
  std::FILE* stream = answer.to_stderr ? stderr : stdout;
  // fputs gives a negative value on failure; fflush is checked as well because the text may sit in
  // the stream buffer until then.
  const bool written = std::fputs(answer.text.c_str(), stream) >= 0;
  const bool flushed = std::fflush(stream) == 0;
  // A failed write keeps a nonzero status as it is but turns 0 into 1, so a help text that could
  // not be printed, e.g. to a closed pipe, does not report success.
  return written && flushed ? answer.exit_status
                            : (answer.exit_status != 0 ? answer.exit_status : 1);
}

}  // namespace kestrova
