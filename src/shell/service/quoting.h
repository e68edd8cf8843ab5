// Writing a text into the files of the file-manager entry so that it reads back as the same text:
// XML character data, one shell word, one argument of a desktop-entry Exec key.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// Ampersand, less-than, greater-than and double quote as entities; nothing else (an apostrophe is
// left as it is).
std::string xml_escape(std::string_view text);

// One shell word whatever the text holds: 'it'\''s'.
std::string shell_quote(std::string_view text);

// One argument of an Exec key as the Desktop Entry Specification reads it, written as the key
// file's string value: always in double quotes, with double quote, backquote, dollar sign and
// backslash escaped by a backslash; then a percent sign is doubled (it would start a field code),
// and every backslash is doubled once more with newline, tab and carriage return written as \n,
// \t and \r. A literal backslash thus becomes four.
std::string desktop_exec_quote(std::string_view text);

}  // namespace kestrova
