// Previews for the page: a small lossy WebP as a data URL.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/engine/memory_budget.h"
#include "core/result.h"

namespace kestrova {

// "data:image/webp;base64,..." of the picture shrunk into a box of max_size, or the user message.
// Its pictures are held under the process-wide memory budget (or the one given), ahead of the
// batch files waiting there; running out of memory gives the message for pictures too large to
// handle, and so does a preview that needs more than the memory really left, without being
// started.
Result<std::string> build_preview(const std::string& path, std::uint32_t max_size);
Result<std::string> build_preview(const std::string& path, std::uint32_t max_size,
                                  MemoryBudget& budget);

// The preview's size: shrunk into the box (1 when max_size is below 2), never enlarged.
std::pair<std::uint32_t, std::uint32_t> preview_size(std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t max_size);

}  // namespace kestrova
