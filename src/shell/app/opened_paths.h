// Files that the desktop hands to the application arrive as URLs; only local file URLs become
// paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The local path that a file URL names (RFC 8089): scheme "file", no host or "localhost", an
// absolute path, percent-decoded, "." and ".." segments resolved, query and fragment ignored.
// Raw bytes: the decoded path need not be UTF-8. Nothing for any other URL.
std::optional<std::string> file_url_to_path(std::string_view url);

// The paths of the file URLs among `urls`, in their order, as UTF-8 text (invalid sequences
// become U+FFFD); every other URL is dropped.
std::vector<std::string> collect_opened_paths(const std::vector<std::string>& urls);

}  // namespace kestrova
