#include "shell/system/clipboard.h"

#include <filesystem>
#include <system_error>

// TEMPORARY until the decoders land on this branch: without them no file can be decoded.
#if __has_include("core/image/decode.h")
#include "core/image/decode.h"
#define KESTROVA_HAVE_DECODERS 1
#endif

namespace kestrova {

bool clipboard_copy_image(Platform& platform, const std::string& path) {
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) return false;
#ifdef KESTROVA_HAVE_DECODERS
  auto decoded = load_image(path);
  if (!decoded) return false;
  return platform.copy_image_to_clipboard(decoded->image);
#else
  (void)platform;
  return false;
#endif
}

}  // namespace kestrova
