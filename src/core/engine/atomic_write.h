// Writing output files so that a reader never sees half a file under the real name: the bytes go
// to a temporary file in the target folder, which is then renamed into place.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <system_error>

#include "core/image/rgba_image.h"

namespace kestrova {

enum class ReplaceMode {
  Replace,         // an existing file under the name is replaced
  KeepExisting,    // a file that appeared under the name meanwhile is never replaced
};

// Creates the missing parent folders, then writes `bytes` under `target`. The temporary file is
// removed on every failure.
std::error_code write_file_atomically(const std::filesystem::path& target,
                                      std::span<const std::uint8_t> bytes, ReplaceMode mode);

// The same for a copy of another file's contents.
std::error_code copy_file_atomically(const std::filesystem::path& source,
                                     const std::filesystem::path& target, ReplaceMode mode);

}  // namespace kestrova
