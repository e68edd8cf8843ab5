// The filter that turns launch and open-file arguments into paths to add.
#pragma once

#include <string>
#include <vector>

namespace kestrova {

// Each argument trimmed of white space, then of surrounding quotation marks, then of white space
// again; kept when it names a folder or a regular file with an accepted extension (links followed)
// and its path_key was not kept before. Empty and option-like ("-...") arguments are dropped.
// The kept texts, in the order given.
std::vector<std::string> open_targets(const std::vector<std::string>& arguments);

}  // namespace kestrova
