#include "shell/app/terminal_options.h"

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
         "Any other argument that begins with a dash is left out. A file whose name begins\n"
         "with a dash is named after --, or with its folder, as in ./-photo.jpg.\n";
}

std::string version_text() {
  return std::string(kPackageName) + " " + std::string(kAppVersion) + "\n";
}

std::size_t options_end(const std::vector<std::string>& arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == kEndOfOptions) return i;
  }
  return arguments.size();
}

bool has_option(const std::vector<std::string>& arguments, std::string_view option) {
  const std::size_t end = options_end(arguments);
  for (std::size_t i = 1; i < end; ++i) {
    if (arguments[i] == option) return true;
  }
  return false;
}

std::optional<std::string> terminal_answer(const std::vector<std::string>& arguments) {
  const std::size_t end = options_end(arguments);
  for (std::size_t i = 1; i < end; ++i) {
    if (arguments[i] == "--help" || arguments[i] == "-h") return usage_text();
    if (arguments[i] == "--version") return version_text();
  }
  return std::nullopt;
}

}  // namespace kestrova
