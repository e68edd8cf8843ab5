// Large blocks a batch's files free, kept for the files after them.
//
// The engine maps every block of 1 MiB or more on its own so that what a file frees leaves the
// process (memory_budget.cpp). A batch of small pictures pays for that on every file: the
// quantiser's planes of a few MiB are mapped, faulted in and zeroed by the kernel again for each
// picture. While a batch runs, such blocks are kept here, a bounded amount for the whole
// process, and handed to the next file that asks for one of about their size; they leave when
// the last batch ends or the memory budget runs short.
#pragma once

#include <cstddef>

namespace kestrova {

// Blocks from this size on are kept when freed; smaller ones stay with the C library.
inline constexpr std::size_t kKeptBlockFrom = std::size_t{1} << 20;
// What is kept at most, all threads together; a block beyond it leaves at once.
inline constexpr std::size_t kKeptBlocksAtMost = std::size_t{32} << 20;

// malloc and free for a library that takes them (the quantiser): a request of kKeptBlockFrom or
// more is served from a kept block of at least its size and at most twice it when there is one.
// When the C library has no room, what is kept goes back and the request is tried once more.
void* allocate_kept_block(std::size_t bytes) noexcept;
void free_kept_block(void* block) noexcept;

// Gives every kept block back to the system (the memory budget, short of room).
void release_kept_blocks() noexcept;

// What is kept now, in bytes.
std::size_t kept_block_bytes() noexcept;

// Blocks are kept only while at least one of these lives (one per running batch); as the last
// one ends, everything kept goes back.
class KeepFreedBlocks {
 public:
  KeepFreedBlocks() noexcept;
  ~KeepFreedBlocks();
  KeepFreedBlocks(const KeepFreedBlocks&) = delete;
  KeepFreedBlocks& operator=(const KeepFreedBlocks&) = delete;
};

}  // namespace kestrova
