#include "shell/system/clipboard.h"

#include <filesystem>
#include <system_error>

#include "core/image/decode/decode.h"

namespace kestrova {

bool clipboard_copy_image(Platform& platform, const std::string& path) {
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) return false;
  auto decoded = load_image(path);
  if (!decoded) return false;
  return platform.copy_image_to_clipboard(decoded->image);
}

}  // namespace kestrova
