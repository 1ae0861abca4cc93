// The engine's kept image blocks: which released blocks serve the next
// requests, how many are kept, and that a block lent again is the same memory.
#include "rawconverterlib/engine/image_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define HALVEX_BLOCKS_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALVEX_BLOCKS_TEST_ASAN 1
#endif
#endif
#ifdef HALVEX_BLOCKS_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace halvex {
namespace {

constexpr uint64_t kKiB = 1024;

// Takes a block of `first` bytes, gives it back, then asks for `second`.
TEST(ImageBlocks, AReleasedBlockServesTheNextRequestItHolds) {
  struct Case {
    uint64_t first, second;
    bool kept, reused;
  };
  const uint64_t beyond = kKeptImageBlockBytes + 64;
  const Case cases[] = {
      {100 * kKiB, 100 * kKiB, true, true},                      // the same size again
      {100 * kKiB, 64, true, true},                              // a small block serves any request
      {100 * kKiB, 100 * kKiB + 64, true, false},                // larger
      {2048 * kKiB, 600 * kKiB, true, true},                     // a large one: within a quarter
      {2048 * kKiB, 512 * kKiB, true, true},                     // exactly a quarter
      {2048 * kKiB, 500 * kKiB, true, false},                    // less would waste the block
      {kKeptImageBlockBytes, kKeptImageBlockBytes, true, true},  // the largest kept size
      {beyond, 100 * kKiB, false, false},                        // the buffer pool's, not kept here
  };
  for (const Case& c : cases) {
    TrimImageBlocks();
    void* a = TakeImageBlock(c.first);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    static_cast<uint8_t*>(a)[c.first - 1] = 1;  // the whole size is there
    ReturnImageBlock(a);
    EXPECT_EQ(KeptImageBlocks(), c.kept ? 1u : 0u) << c.first;
    const uint64_t before = ImageBlocksObtained();
    void* b = TakeImageBlock(c.second);
    ASSERT_NE(b, nullptr);
    static_cast<uint8_t*>(b)[c.second - 1] = 2;
    if (c.kept) {
      EXPECT_EQ(b == a, c.reused) << c.first << " then " << c.second;
    }
    EXPECT_EQ(ImageBlocksObtained() - before, c.reused ? 0u : 1u) << c.first << " then " << c.second;
    ReturnImageBlock(b);
  }
  TrimImageBlocks();
}

TEST(ImageBlocks, TheSmallestFittingBlockIsLent) {
  TrimImageBlocks();
  void* large = TakeImageBlock(400 * kKiB);
  void* medium = TakeImageBlock(200 * kKiB);
  void* small = TakeImageBlock(100 * kKiB);
  for (void* b : {large, small, medium}) ReturnImageBlock(b);
  EXPECT_EQ(KeptImageBlocks(), 3u);
  // Each request takes the least of the blocks that hold it.
  void* first = TakeImageBlock(150 * kKiB);
  void* second = TakeImageBlock(150 * kKiB);
  void* third = TakeImageBlock(90 * kKiB);
  EXPECT_EQ(first, medium);
  EXPECT_EQ(second, large);
  EXPECT_EQ(third, small);
  for (void* b : {first, second, third}) ReturnImageBlock(b);
  TrimImageBlocks();
  EXPECT_EQ(KeptImageBlocks(), 0u);
  EXPECT_EQ(KeptImageBlockBytes(), 0u);
}

TEST(ImageBlocks, KeepsAtMostItsCountAndBytesDroppingTheSmallestFirst) {
  struct Case {
    uint64_t size;
    size_t count;
  };
  const Case cases[] = {
      {64 * kKiB, kKeptImageBlocks + 3},                                           // by count
      {kKeptImageBlockBytes, size_t(kKeptImageBytes / kKeptImageBlockBytes) + 2},  // by bytes
  };
  for (const Case& c : cases) {
    TrimImageBlocks();
    std::vector<void*> blocks;
    // Growing sizes: the first (smallest) ones are those dropped.
    for (size_t i = 0; i < c.count; ++i) blocks.push_back(TakeImageBlock(c.size - 64 * (c.count - 1 - i)));
    for (void* b : blocks) ReturnImageBlock(b);
    EXPECT_LE(KeptImageBlocks(), kKeptImageBlocks) << c.size;
    EXPECT_LE(KeptImageBlockBytes(), kKeptImageBytes) << c.size;
    const size_t kept = KeptImageBlocks();
    EXPECT_GT(kept, 0u);
    // The largest request of the run is served by a kept block.
    const uint64_t before = ImageBlocksObtained();
    void* again = TakeImageBlock(c.size);
    EXPECT_EQ(again, blocks.back()) << c.size;
    EXPECT_EQ(ImageBlocksObtained(), before) << c.size;
    ReturnImageBlock(again);
  }
  TrimImageBlocks();
}

TEST(ImageBlocks, KeptBlocksAndTheRestOfALentOneAreOutOfBoundsForTheAddressSanitizer) {
#ifndef HALVEX_BLOCKS_TEST_ASAN
  GTEST_SKIP() << "not built with the address sanitizer";
#else
  TrimImageBlocks();
  uint8_t* block = static_cast<uint8_t*>(TakeImageBlock(128 * kKiB));
  ReturnImageBlock(block);
  EXPECT_TRUE(__asan_address_is_poisoned(block));
  EXPECT_TRUE(__asan_address_is_poisoned(block + 64 * kKiB));
  uint8_t* again = static_cast<uint8_t*>(TakeImageBlock(64 * kKiB));
  ASSERT_EQ(again, block);
  EXPECT_FALSE(__asan_address_is_poisoned(again));
  EXPECT_FALSE(__asan_address_is_poisoned(again + 64 * kKiB - 1));
  EXPECT_TRUE(__asan_address_is_poisoned(again + 64 * kKiB));
  ReturnImageBlock(again);
  TrimImageBlocks();
#endif
}

}  // namespace
}  // namespace halvex
