#include "shell/system/clipboard.h"

#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "core/engine/memory_budget.h"
#include "core/engine/memory_estimate.h"
#include "core/image/decode/decode.h"

namespace kestrova {

namespace {

// Decoding, and the copy that the clipboard makes of the picture.
std::uint64_t clipboard_peak(const std::string& path) {
  PictureWork work;
  if (const auto probe = probe_image_size(path)) {
    work.input = probe->format;
    work.width = probe->width;
    work.height = probe->height;
    work.file_bytes = probe->file_len;
  }
  work.copies = 1;
  return estimate_peak_bytes(work);
}

}  // namespace

bool clipboard_copy_image(Platform& platform, const std::string& path) {
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) return false;
  // Its picture counts against the same budget as a running batch's, but the command runs on the
  // main thread: it takes its share at once rather than freezing the window behind the batch.
  const auto reservation = shared_memory_budget().take_now(clipboard_peak(path));
  try {
    auto decoded = load_image(path);
    if (!decoded) return false;
    return platform.copy_image_to_clipboard(decoded->image);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return false;  // a picture too large to hold twice is not copied
}

}  // namespace kestrova
