// The large blocks a batch keeps for its next files: which request a kept block serves, the
// bound on what is kept, when it all goes back, and that the quantiser's output does not depend
// on whether its planes are fresh or kept.
#include "core/image/kept_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "core/engine/memory_budget.h"
#include "core/image/encode/encode_recipes.h"
#include "core/image/encode/encode_test_images.h"
#include "core/under_sanitizer.h"

namespace kestrova {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A block of `bytes` from the store, written whole as a picture's plane is.
void* written_block(std::size_t bytes) {
  void* block = allocate_kept_block(bytes);
  if (block != nullptr) std::memset(block, 7, bytes);
  return block;
}

TEST(KeptBlocks, AFreedBlockServesALaterRequestOfAboutItsSize) {
  struct Case {
    std::size_t request;
    bool served;
  };
  // Kept: a block of 3 MiB. It serves what it holds without wasting more than half of itself.
  const Case cases[] = {
      {3 * kMiB, true},
      {2 * kMiB, true},
      {3 * kMiB / 2 + 4096, true},
      {3 * kMiB / 2 - 4096, false},
      {4 * kMiB, false},
      {512 << 10, false},
  };
  const KeepFreedBlocks batch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    void* kept = written_block(3 * kMiB);
    ASSERT_NE(kept, nullptr);
    free_kept_block(kept);
    ASSERT_GE(kept_block_bytes(), 3 * kMiB);
    void* block = written_block(c.request);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block == kept, c.served);
    EXPECT_EQ(kept_block_bytes() == 0, c.served);
    free_kept_block(block);
    release_kept_blocks();
  }
}

TEST(KeptBlocks, WhatIsKeptStaysWithinItsBoundAndTheNewestStays) {
  const KeepFreedBlocks batch;
  std::vector<void*> blocks;
  for (int i = 0; i < 12; ++i) blocks.push_back(written_block(4 * kMiB));
  for (void* block : blocks) free_kept_block(block);
  EXPECT_LE(kept_block_bytes(), kKeptBlocksAtMost);
  EXPECT_GE(kept_block_bytes(), kKeptBlocksAtMost - 8 * kMiB);
  void* again = allocate_kept_block(4 * kMiB);
  EXPECT_TRUE(again == blocks.back() || again == blocks[blocks.size() - 2]);
  free_kept_block(again);
  // A block larger than the whole bound, and a small one, are never kept.
  const std::size_t before = kept_block_bytes();
  free_kept_block(written_block(kKeptBlocksAtMost + kMiB));
  free_kept_block(written_block(64 << 10));
  EXPECT_EQ(kept_block_bytes(), before);
  release_kept_blocks();
  EXPECT_EQ(kept_block_bytes(), 0u);
}

TEST(KeptBlocks, NothingIsKeptOutsideABatchAndTheLastBatchGivesAllBack) {
  free_kept_block(written_block(2 * kMiB));
  EXPECT_EQ(kept_block_bytes(), 0u) << "kept with no batch running";
  std::optional<KeepFreedBlocks> first(std::in_place);
  {
    const KeepFreedBlocks second;
    free_kept_block(written_block(2 * kMiB));
  }
  EXPECT_GE(kept_block_bytes(), 2 * kMiB) << "given back while a batch still runs";
  first.reset();
  EXPECT_EQ(kept_block_bytes(), 0u) << "kept after the last batch";
}

// Short of memory, the kept blocks are the first to go: the C library's refusal gives them back
// before the request is refused, and a memory budget short of room gives them back before it
// makes a request wait.
TEST(KeptBlocks, ShortOfMemoryTheKeptBlocksGoBackFirst) {
  const KeepFreedBlocks batch;
  // The sanitizer's allocator ends the program on a request it cannot serve.
  if (!testing::kUnderSanitizer) {
    free_kept_block(written_block(2 * kMiB));
    ASSERT_GT(kept_block_bytes(), 0u);
    EXPECT_EQ(allocate_kept_block(std::size_t{1} << 62), nullptr);
    EXPECT_EQ(kept_block_bytes(), 0u);
  }

  free_kept_block(written_block(2 * kMiB));
  ASSERT_GT(kept_block_bytes(), 0u);
  // The room grows by what the kept blocks gave back.
  MemoryBudget budget(
      100 * kMiB,
      [] { return std::optional<std::uint64_t>(kept_block_bytes() == 0 ? 8 * kMiB : 5 * kMiB); },
      [] { return std::optional<std::uint64_t>(0); });
  EXPECT_TRUE(budget.take_now(6 * kMiB).has_value());
  EXPECT_EQ(kept_block_bytes(), 0u);
}

// The quantiser takes its planes from the kept blocks: written by an earlier picture, they must
// change nothing in what the next picture is encoded to.
TEST(KeptBlocks, TheQuantisersPlanesAreKeptAndChangeNothing) {
  const RgbaImage later = testing::natural(420, 380, 11);
  const Result<Bytes> fresh = encode_png_palette(later, 80);
  ASSERT_TRUE(fresh.ok());
  const KeepFreedBlocks batch;
  const Result<Bytes> earlier = encode_png_palette(testing::natural(440, 400, 5), 80);
  ASSERT_TRUE(earlier.ok());
  EXPECT_GE(kept_block_bytes(), kKeptBlockFrom) << "the quantiser's planes were not kept";
  const Result<Bytes> reused = encode_png_palette(later, 80);
  ASSERT_TRUE(reused.ok());
  EXPECT_EQ(*reused, *fresh);
  release_kept_blocks();
}

}  // namespace
}  // namespace kestrova
