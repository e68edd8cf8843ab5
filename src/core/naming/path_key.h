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

// The same lexical normalisation with every letter as written: two paths that differ in letter
// case stay two.
std::string normal_path_text(const std::filesystem::path& path);

// Whether two input paths name one file. On macOS, whose disks ignore letter case, path_key; on
// Linux, where Photo.jpg and photo.jpg are two files side by side, normal_path_text. Output names
// keep path_key: an output must never replace an input on a case-blind card (vfat, exFAT).
std::string input_path_key(const std::filesystem::path& path);

// The components of a path as written: "/" first for an absolute path, then every non-empty piece
// between separators except ".". Repeated and trailing separators count for nothing.
std::vector<std::string> path_components(const std::string& path);

}  // namespace kestrova
