/*
 * Derives a lower-case extension from a path's last component and checks it against a fixed list
 * of accepted image extensions.
 */
#include "core/naming/extension.h"

#include <array>
#include <string_view>

#include "core/text.h"

namespace kestrova {

std::string extension(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  const std::string& text = name.native();
  if (text.empty() || text == "." || text == "..") return {};
  const auto dot = text.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".png" gives "", "a.tar.GZ" gives "gz",
  // and "a." gives "" too.
  if (dot == std::string::npos || dot == 0) return {};
  const std::string_view ext = std::string_view(text).substr(dot + 1);
  // to_utf8_lossy changes any invalid UTF-8, so a mismatch means the bytes are not UTF-8.
  if (to_utf8_lossy(ext) != ext) return {};
  return ascii_lower(ext);
}

std::span<const std::string_view> accepted_image_extensions() {
  static constexpr std::array<std::string_view, 14> kAccepted{"jpg",  "jpeg", "jpe",  "jfif", "png",
                                                              "webp", "avif", "tif",  "tiff", "gif",
                                                              "bmp",  "heic", "heif", "svg"};
  return kAccepted;
}

bool is_supported_image(const std::filesystem::path& path) {
  const std::string ext = extension(path);
  for (const auto a : accepted_image_extensions()) {
    if (ext == a) return true;
  }
  return false;
}

}  // namespace kestrova
