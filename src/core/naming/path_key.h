// The comparison key of paths: the core never tests two paths for identity as raw strings.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrova {

// Lexical normalisation without consulting the file system: "." dropped, ".." removes the last
// component (never above the start or the root), "/" separated, invalid UTF-8 replaced by U+FFFD,
// ASCII letters lowered. /Users/A/./b/../C.JPG and /users/a/c.jpg share one key.
std::string path_key(const std::filesystem::path& path);

// The components of a path as written: "/" first for an absolute path, then every non-empty piece
// between separators except ".". Repeated and trailing separators count for nothing.
std::vector<std::string> path_components(const std::string& path);

}  // namespace kestrova
