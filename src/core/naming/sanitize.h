// Cleaning of output file names.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// A safe file name, never empty: control characters and " * / : < > ? \ | dropped, white space
// folded to single blanks and trimmed, trailing dots and blanks removed, "image" when nothing is
// left, reserved device names (con, prn, aux, nul, com1-9, lpt1-9) prefixed with "_", and cut to
// 180 Unicode scalar values. Invalid UTF-8 in the text is replaced by U+FFFD first.
std::string sanitize_name(std::string_view text);

}  // namespace kestrova
