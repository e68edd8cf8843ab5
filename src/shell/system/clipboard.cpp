#include "shell/system/clipboard.h"

#include <filesystem>
#include <system_error>

#include "core/engine/memory_budget.h"
#include "core/engine/memory_estimate.h"
#include "core/image/decode/decode.h"
#include "core/out_of_memory.h"

namespace kestrova {

namespace {

// Decoding, and the copy that the clipboard makes of the picture.
std::uint64_t clipboard_peak(const std::string& path) {
  const auto probe = probe_image_size(path);
  PictureWork work = probe ? picture_work(*probe) : PictureWork{};
  work.copies = 1;
  return estimate_peak_bytes(work);
}

}  // namespace

bool clipboard_copy_image(Platform& platform, const std::string& path) {
  return clipboard_copy_image(platform, path, shared_memory_budget());
}

bool clipboard_copy_image(Platform& platform, const std::string& path, MemoryBudget& budget) {
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) return false;
  // Its picture counts against the same budget as a running batch's, but the command runs on the
  // main thread: it takes its share at once rather than freezing the window behind the batch, and
  // only within the memory really left now, as a batch file must fit it.
  const auto reservation = budget.take_now(clipboard_peak(path));
  if (!reservation) return false;
  return unless_out_of_memory(
      [&] {
        auto decoded = load_image(path);
        return decoded && platform.copy_image_to_clipboard(decoded->image);
      },
      [] { return false; });  // a picture too large to hold twice is not copied
}

}  // namespace kestrova
