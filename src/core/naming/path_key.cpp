/*
 * Splits a path into its written components and replays them into one lexically normalised text:
 * the splitter skips ".", and ".." is handled while rebuilding. path_key lowers the ASCII letters
 * of that text, and input_path_key chooses between the lowered and the case-kept form at compile
 * time by platform.
 */
#include "core/naming/path_key.h"

#include "core/text.h"

namespace kestrova {

std::vector<std::string> path_components(const std::string& path) {
  std::vector<std::string> parts;
  if (!path.empty() && path.front() == '/') parts.emplace_back("/");
  std::size_t pos = 0;
  while (pos < path.size()) {
    const std::size_t slash = path.find('/', pos);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > pos) {
      std::string piece = path.substr(pos, end - pos);
      if (piece != ".") parts.push_back(std::move(piece));
    }
    pos = end + 1;
  }
  return parts;
}

std::string normal_path_text(const std::filesystem::path& path) {
  std::string built;
  for (const std::string& part : path_components(path.native())) {
    if (part == "/") {
      built = "/";
    } else if (part == "..") {
      // A ".." with nothing to remove is dropped: "../a" gives "a", and "/../a" gives "/a".
      if (built.empty() || built == "/") continue;
      const std::size_t slash = built.rfind('/');
      if (slash == std::string::npos) {
        built.clear();
      } else {
        // Removing the only component under the root keeps the root: "/a" followed by ".." gives
        // "/" rather than an empty text.
        built.resize(slash == 0 ? 1 : slash);
      }
    } else {
      if (!built.empty() && built.back() != '/') built += '/';
      built += part;
    }
  }
  return to_utf8_lossy(built);
}

std::string path_key(const std::filesystem::path& path) {
  return ascii_lower(normal_path_text(path));
}

std::string input_path_key(const std::filesystem::path& path) {
#if defined(__APPLE__)
  return path_key(path);
#else
  return normal_path_text(path);
#endif
}

}  // namespace kestrova
