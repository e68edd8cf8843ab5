// The extension rule that every format decision shares, and the accepted input extensions.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kestrova {

// The text after the last "." of the last component, ASCII-lowered; empty for "..", the root, the
// empty path, names without a "." or whose only "." is the first character, and non-UTF-8 text.
std::string extension(const std::filesystem::path& path);

// The accepted input extensions, lower case: jpg jpeg jpe jfif png webp avif tif tiff gif bmp heic
// heif svg.
std::span<const std::string_view> accepted_image_extensions();

// The extension is one of the accepted ones.
bool is_supported_image(const std::filesystem::path& path);

}  // namespace kestrova
