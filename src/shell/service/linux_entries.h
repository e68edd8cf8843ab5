// The Linux form of the file-manager entry: the per-user files that GNOME Files (Nautilus), Nemo
// and Dolphin read to offer "用云舟压缩图片" for the selected images and folders. Each runs the
// program with the selected items as arguments; a running window receives them as a second launch.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/platform.h"

namespace kestrova {

// The entries are offered only for images the application can decode, and for folders. AVIF files
// are accepted inputs (added or found in a folder, they are listed and their rows say why they
// cannot be read), but a file manager offering to compress one would promise what fails at once.
inline constexpr std::array<std::string_view, 1> kUndecodedExtensions = {"avif"};

// The MIME types of the decodable inputs, then that of folders.
inline constexpr std::array<std::string_view, 10> kEntryMimeTypes = {
    "image/jpeg", "image/png",  "image/gif",  "image/webp",    "image/tiff",
    "image/bmp",  "image/heic", "image/heif", "image/svg+xml", "inode/directory"};

// `command` is the program followed by any fixed leading arguments; the selected items follow it.
// A POSIX shell script; Nautilus runs it in the shown folder with the selected names as arguments.
std::string nautilus_script(const std::vector<std::string>& command);
// A Nemo action (key file) for one or more selected images or folders.
std::string nemo_action(const std::vector<std::string>& command);
// A KIO service menu (desktop entry) with one action for the accepted images and folders.
std::string dolphin_service_menu(const std::vector<std::string>& command);

// The three files below `data_home` (none: unavailable, "找不到用户目录"):
// nautilus/scripts/用云舟压缩图片, nemo/actions/cn.velmaro.kestrova.nemo_action and
// kio/servicemenus/cn.velmaro.kestrova.desktop; the script and the service menu are executable.
// Nothing to refresh: the file managers watch their folders.
ServiceForm linux_service_form(const std::optional<std::filesystem::path>& data_home,
                               const std::vector<std::string>& command);

}  // namespace kestrova
