// Putting an image file's pixels on the clipboard.
#pragma once

#include <string>

#include "shell/platform.h"

namespace kestrova {

// Decodes a regular file (every accepted format, upright after its orientation) and hands the
// RGBA pixels to the clipboard. False for a folder, a missing or undecodable file, or a clipboard
// that refuses the image.
bool clipboard_copy_image(Platform& platform, const std::string& path);

}  // namespace kestrova
