// Room for a whole picture. Pictures run to hundreds of megabytes; asking the kernel for huge
// pages before first use cuts the page faults of filling them several times over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrova {

// Resizes `pixels` to `bytes` (zero-filled), with huge pages where the system offers them.
// Throws std::bad_alloc or std::length_error as vector::resize does.
void allocate_pixels(std::vector<std::uint8_t>& pixels, std::size_t bytes);

}  // namespace kestrova
