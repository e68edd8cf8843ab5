// Putting an image file's pixels on the clipboard.
#pragma once

#include <string>

#include "core/engine/memory_budget.h"
#include "shell/platform.h"

namespace kestrova {

// Decodes a regular file (every accepted format, upright after its orientation) and hands the
// RGBA pixels to the clipboard. False for a folder, a missing or undecodable file, or a clipboard
// that refuses the image, and for a picture that needs more than the whole memory budget and more
// than the memory really left (the process would be killed rather than refused memory).
bool clipboard_copy_image(Platform& platform, const std::string& path);
// The same under the given budget (the process-wide one above).
bool clipboard_copy_image(Platform& platform, const std::string& path, MemoryBudget& budget);

}  // namespace kestrova
