// The filter that turns launch and open-file arguments into paths to add.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// One argument that names something the user handed over.
struct OpenTarget {
  std::string path;
  // A folder, or a regular file with an accepted extension: a path to add. Otherwise a regular
  // file that is not an accepted image, or a path that names nothing, which the user is told
  // was left out.
  bool accepted = true;
};

// An argument trimmed of white space, then of surrounding quotation marks, then of white space
// again. White space beyond ASCII is recognised only where the argument is valid UTF-8.
std::string_view trim_argument(std::string_view text);

// Each argument as given when that names an existing entry (links followed); otherwise trimmed of
// white space, then of surrounding quotation marks, then of white space again. Empty and
// option-like ("-...") arguments are dropped, and so is an entry that is neither a folder nor a
// regular file, and a path whose input_path_key came before; a path that names nothing is kept,
// not accepted. In the order given.
std::vector<OpenTarget> sort_open_targets(const std::vector<std::string>& arguments);

// The accepted paths of sort_open_targets: folders and regular files with an accepted extension.
std::vector<std::string> open_targets(const std::vector<std::string>& arguments);

}  // namespace kestrova
