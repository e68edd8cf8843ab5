#include "core/out_of_memory.h"

#include "core/messages.h"
#include "core/text.h"

namespace kestrova {

namespace {

// Lower case. libjpeg, libpng, libavif, cairo and stb say "insufficient memory" or "out of
// memory"; libtiff also "no space for ...", "cannot allocate ..." and "failed to allocate ...";
// libpng once "memory allocation failed"; the AV1 encoder and libheif "memory allocation error";
// librsvg quotes cairo's status as "NoMemory" or "No Memory". A size or memory limit that a file
// exceeds ("Memory limit exceeded", "... beyond the ... byte limit") is the file's own, not a
// shortage, and is not among them: trying the file again alone cannot help.
constexpr std::string_view kShortageWords[] = {
    "out of memory",
    "insufficient memory",
    "memory allocation failed",
    "memory allocation error",
    "cannot allocate",
    "failed to allocate",
    "no space for",
    "nomemory",
    "no memory",
};

}  // namespace

bool is_out_of_memory_text(std::string_view text) {
  const std::string lower = ascii_lower(text);
  for (const auto word : kShortageWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string library_error_text(std::string_view text) {
  if (is_out_of_memory_text(text)) return std::string(msg::kTooLarge);
  return friendly_error(text);
}

}  // namespace kestrova
