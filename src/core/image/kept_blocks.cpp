#include "core/image/kept_blocks.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace kestrova {

namespace {

struct Kept {
  void* block;
  std::size_t size;  // what it can hold
};

// A few dozen blocks at most (the bound over the smallest kept size), looked through in a line.
constexpr std::size_t kSlots = kKeptBlocksAtMost / kKeptBlockFrom;

struct Store {
  std::mutex mutex;
  Kept kept[kSlots] = {};
  std::size_t count = 0;   // oldest first
  std::size_t bytes = 0;   // their sizes together
  std::size_t scopes = 0;  // batches running
};

// Built before any code runs and never torn down (a mutex's end does nothing here), so that a
// block freed as the process ends still finds it.
constinit Store store;

// Takes the block at `i` out of the store and gives it.
void* remove_at(Store& s, std::size_t i) {
  void* block = s.kept[i].block;
  s.bytes -= s.kept[i].size;
  std::copy(s.kept + i + 1, s.kept + s.count, s.kept + i);
  --s.count;
  return block;
}

std::size_t usable_size(void* block) {
#if defined(__GLIBC__)
  return malloc_usable_size(block);
#else
  (void)block;
  return 0;  // not known: nothing is kept
#endif
}

// Takes the smallest kept block that holds `bytes` without wasting more than it, the newest of
// equals (its pages are likelier still in the caches); null if none.
void* take(Store& s, std::size_t bytes) {
  std::size_t best = s.count;
  for (std::size_t i = 0; i < s.count; ++i) {
    const std::size_t size = s.kept[i].size;
    if (size >= bytes && size / 2 <= bytes && (best == s.count || size <= s.kept[best].size)) {
      best = i;
    }
  }
  return best == s.count ? nullptr : remove_at(s, best);
}

// Moves every kept block into `out` (at most kSlots), to be freed outside the lock.
std::size_t take_all(Store& s, void* (&out)[kSlots]) {
  const std::size_t n = s.count;
  for (std::size_t i = 0; i < n; ++i) out[i] = s.kept[i].block;
  s.count = 0;
  s.bytes = 0;
  return n;
}

}  // namespace

void* allocate_kept_block(std::size_t bytes) noexcept {
  if (bytes >= kKeptBlockFrom) {
    Store& s = store;
    std::lock_guard lock(s.mutex);
    if (void* block = take(s, bytes)) return block;
  }
  if (void* block = std::malloc(bytes)) return block;
  if (kept_block_bytes() == 0) return nullptr;
  release_kept_blocks();
  return std::malloc(bytes);
}

void free_kept_block(void* block) noexcept {
  if (block == nullptr) return;
  const std::size_t size = usable_size(block);
  if (size >= kKeptBlockFrom && size <= kKeptBlocksAtMost) {
    void* evicted[kSlots];
    std::size_t n = 0;
    {
      Store& s = store;
      std::lock_guard lock(s.mutex);
      if (s.scopes > 0) {
        // The oldest make room for the newest: the next file is most like the last one.
        while (s.bytes + size > kKeptBlocksAtMost || s.count == kSlots) {
          evicted[n++] = remove_at(s, 0);
        }
        s.kept[s.count++] = {block, size};
        s.bytes += size;
        block = nullptr;
      }
    }
    for (std::size_t i = 0; i < n; ++i) std::free(evicted[i]);
  }
  std::free(block);
}

void release_kept_blocks() noexcept {
  void* out[kSlots];
  std::size_t n = 0;
  {
    Store& s = store;
    std::lock_guard lock(s.mutex);
    n = take_all(s, out);
  }
  for (std::size_t i = 0; i < n; ++i) std::free(out[i]);
}

std::size_t kept_block_bytes() noexcept {
  Store& s = store;
  std::lock_guard lock(s.mutex);
  return s.bytes;
}

KeepFreedBlocks::KeepFreedBlocks() noexcept {
  Store& s = store;
  std::lock_guard lock(s.mutex);
  ++s.scopes;
}

KeepFreedBlocks::~KeepFreedBlocks() {
  bool last = false;
  {
    Store& s = store;
    std::lock_guard lock(s.mutex);
    last = --s.scopes == 0;
  }
  if (last) release_kept_blocks();
}

}  // namespace kestrova
