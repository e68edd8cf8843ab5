/*
 * Sizes a pixel vector, on Linux asking for huge pages over its storage before resize zero-fills
 * and touches it.
 */
#include "core/image/pixel_buffer.h"

#include <sys/mman.h>

namespace kestrova {

void allocate_pixels(std::vector<std::uint8_t>& pixels, std::size_t bytes) {
  pixels.reserve(bytes);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (bytes >= 2 * kHuge) {
    const auto begin = reinterpret_cast<std::uintptr_t>(pixels.data());
    // For example, begin 0x1001000 and 5 MiB give first 0x1200000 and last 0x1400000, so one 2 MiB
    // page is advised.
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#endif
  pixels.resize(bytes);
}

}  // namespace kestrova
