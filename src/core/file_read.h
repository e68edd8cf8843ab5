// Reading a whole file into memory, once, straight into a buffer sized from the file's length.
#pragma once

#include <filesystem>
#include <system_error>

#include "core/image/rgba_image.h"
#include "core/result.h"

namespace kestrova {

// The file's bytes (a file that grows meanwhile is still read to its end), or the system error.
Result<Bytes, std::error_code> read_file_bytes(const std::filesystem::path& path);

}  // namespace kestrova
