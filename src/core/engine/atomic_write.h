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
// removed on every failure. Under KeepExisting, an entry that exists under `target` gives
// std::errc::file_exists, and nothing else does.
std::error_code write_file_atomically(const std::filesystem::path& target,
                                      std::span<const std::uint8_t> bytes, ReplaceMode mode);

// The same for a copy of another file's contents.
std::error_code copy_file_atomically(const std::filesystem::path& source,
                                     const std::filesystem::path& target, ReplaceMode mode);

// The system calls of a write that a test may make fail.
enum class WriteStep {
  Open,    // creating the temporary file
  Close,   // closing it, where a network share or a quota reports a failed write late
  Move,    // rename, or renameat2 refusing to replace under KeepExisting
  Link,    // the hard link that stands in for renameat2 where a file system cannot refuse
  Unlink,  // removing the temporary: after its link, or after a failure
};

// A seam for tests: fail the write of the temporary file part-way, fail one of its system calls,
// or act between the complete temporary and its move into place, as another program that takes
// the name meanwhile would. Set only while no write runs; an empty member keeps the normal
// behaviour.
struct AtomicWriteHooks {
  // Writes `bytes` to the temporary file `fd` in place of the normal write.
  std::function<std::error_code(int fd, std::span<const std::uint8_t> bytes)> write;
  // Called with the target just before the temporary file is moved under its name.
  std::function<void(const std::filesystem::path& target)> before_move;
  // Called before each system call of `step`; an error fails the call with it as the system
  // would, and the call is not made. A failing close still releases the file, as close does.
  std::function<std::error_code(WriteStep step)> fail;
};
void set_atomic_write_hooks(AtomicWriteHooks hooks);

}  // namespace kestrova
