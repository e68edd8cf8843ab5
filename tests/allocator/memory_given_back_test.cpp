// A program of its own: the other suites fix the allocator's thresholds for their address-space
// limits, which would hide what the engine sets.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/memory_budget.h"
#include "core/under_sanitizer.h"

namespace kestrova {
namespace {

// What a worker frees goes back to the system, so that under a memory limit it no longer counts
// against the process. The C library's own rule keeps it: once a block of some size has been
// freed, later blocks up to that size come from the thread's heap, and what is freed below a
// block still in use stays there. So a picture's buffers, freed while the file's smaller data
// lives on, would stay with each worker for the rest of the batch.
TEST(MemoryGivenBack, BlocksFreedOnAWorkerLeaveTheProcess) {
  if (testing::kUnderSanitizer) GTEST_SKIP() << "the sanitizer's allocator keeps what is freed";
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr) GTEST_SKIP() << "a threshold set by hand";
  // Called through pointers the compiler cannot see through, so that no allocation is left out.
  void* (*volatile allocate)(std::size_t) = std::malloc;
  void (*volatile release)(void*) = std::free;
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // One file's blocks: the coder's planes of a few MiB, a small record that outlives them, then
  // whole pictures of 20 MiB and more. What the process keeps of them once they are freed.
  const auto one_file = [&] {
    const std::optional<std::uint64_t> before = read_resident_bytes();
    std::vector<void*> blocks;
    const auto take = [&](std::size_t bytes) {
      blocks.push_back(allocate(bytes));
      std::memset(blocks.back(), 1, bytes);  // used, as a picture's rows are
    };
    for (std::size_t i = 0; i < 8; ++i) take((3 + i % 5) * kMiB);
    void* record = allocate(64);
    for (std::size_t i = 0; i < 4; ++i) take((20 + i) * kMiB);
    for (void* block : blocks) release(block);
    const std::optional<std::uint64_t> after = read_resident_bytes();
    release(record);
    return before && after && *after > *before ? *after - *before : 0;
  };
  std::uint64_t kept = 0;
  std::thread([&] {
    // Two files: the first one's freed pictures set the library's rule for the second, unless
    // the process has freed such blocks before.
    for (int file = 0; file < 2; ++file) kept = std::max(kept, one_file());
  }).join();
  EXPECT_LT(kept, 8 * kMiB) << "kept " << kept / kMiB << " MiB";
}

// What a file frees in smaller blocks stays at the top of its thread's arena for the next file:
// given back as the file ends, every page of it would be faulted in again, zeroed, by the next one,
// and a batch of small pictures pays that on every file.
TEST(MemoryGivenBack, SmallBlocksAFileFreesServeTheNextFile) {
  if (testing::kUnderSanitizer) GTEST_SKIP() << "the sanitizer has an allocator of its own";
  if (std::getenv("MALLOC_TRIM_THRESHOLD_") != nullptr) GTEST_SKIP() << "a threshold set by hand";
  void* (*volatile allocate)(std::size_t) = std::malloc;
  void (*volatile release)(void*) = std::free;
  // Below the library's lowest mapping threshold (128 KiB), so from the arena whatever it is.
  constexpr std::size_t kBlock = std::size_t{96} << 10;
  constexpr std::size_t kBlocks = 24;  // 2.25 MiB
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // The page faults of one file's blocks, each written whole, then all freed.
  const auto one_file = [&] {
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    std::vector<void*> blocks;
    blocks.reserve(kBlocks);
    for (std::size_t i = 0; i < kBlocks; ++i) {
      blocks.push_back(allocate(kBlock));
      std::memset(blocks.back(), 1, kBlock);
    }
    for (void* block : blocks) release(block);
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    return after.ru_minflt - before.ru_minflt;
  };
  long first = 0;
  long second = 0;
  std::thread([&] {
    first = one_file();
    second = one_file();
  }).join();
  const long pages = static_cast<long>(kBlocks * kBlock / page);
  EXPECT_LT(second, pages / 4) << "the first file faulted " << first << " pages, the second "
                               << second << ", of " << pages << " written";
}

}  // namespace
}  // namespace kestrova
