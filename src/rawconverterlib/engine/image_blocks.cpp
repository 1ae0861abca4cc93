#include "rawconverterlib/engine/image_blocks.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/address_poison.h"
#include "decoder/input/buffer_pool.h"
#include "platform/memory_lock.h"

namespace halvex {

namespace {

// Under the address sanitizer a kept block is poisoned while it is kept, and
// beyond the bytes asked for while it is lent, so that a store past a buffer
// or into a released one is still caught.
struct Block {
  void* address;
  uint64_t size;
};

struct Blocks {
  std::mutex lock;
  std::vector<Block> kept;                   // smallest first
  std::unordered_map<void*, uint64_t> lent;  // blocks out and their sizes
  uint64_t keptBytes = 0;
  uint64_t obtained = 0;
};

Blocks& TheBlocks() {
  static Blocks& blocks = *new Blocks;  // used by buffers released at exit
  return blocks;
}

void FreeKept(Blocks& b, size_t index) {
  const Block block = b.kept[index];
  b.kept.erase(b.kept.begin() + ptrdiff_t(index));
  b.keptBytes -= block.size;
  unpoison_region(block.address, block.size);
  std::free(block.address);
}

}  // namespace

void* TakeImageBlock(uint64_t bytes) {
  if (bytes > UINT64_MAX - 63) return nullptr;
  const uint64_t rounded = std::max<uint64_t>((bytes + 63) & ~uint64_t{63}, 64);
  if (rounded > kKeptImageBlockBytes) return pool_alloc(bytes);
  Blocks& b = TheBlocks();
  std::lock_guard<std::mutex> guard(b.lock);
  for (size_t i = 0; i < b.kept.size(); ++i) {
    const Block block = b.kept[i];
    if (block.size < rounded) continue;
    // The smallest that holds it would waste too much.
    if (block.size > kAnyRequestImageBlockBytes && block.size / 4 > rounded) break;
    b.kept.erase(b.kept.begin() + ptrdiff_t(i));
    b.keptBytes -= block.size;
    b.lent[block.address] = block.size;
    unpoison_region(block.address, bytes);
    return block.address;
  }
  void* address = std::aligned_alloc(64, size_t(rounded));
  if (!address) return nullptr;
  ++b.obtained;
  b.lent[address] = rounded;
  poison_region(static_cast<uint8_t*>(address) + bytes, rounded - bytes);
  return address;
}

void* TakeFreshImageBlock(uint64_t bytes) {
  if (bytes > UINT64_MAX - 63) return nullptr;
  const uint64_t rounded = std::max<uint64_t>((bytes + 63) & ~uint64_t{63}, 64);
  return rounded > kKeptImageBlockBytes ? pool_alloc_fresh(bytes) : TakeImageBlock(bytes);
}

void ReturnImageBlock(void* address) {
  if (!address) return;
  Blocks& b = TheBlocks();
  std::unique_lock<std::mutex> guard(b.lock);
  const auto it = b.lent.find(address);
  if (it == b.lent.end()) {
    guard.unlock();
    pool_free(address);
    return;
  }
  const uint64_t size = it->second;
  b.lent.erase(it);
  poison_region(address, size);
  const auto at =
      std::lower_bound(b.kept.begin(), b.kept.end(), size, [](const Block& k, uint64_t s) { return k.size < s; });
  b.kept.insert(at, Block{address, size});
  b.keptBytes += size;
  // Over the limits the smallest kept blocks go first.
  while (b.kept.size() > kKeptImageBlocks || b.keptBytes > kKeptImageBytes) FreeKept(b, 0);
}

uint64_t ImageBlocksObtained() {
  Blocks& b = TheBlocks();
  std::lock_guard<std::mutex> guard(b.lock);
  return b.obtained;
}

size_t KeptImageBlocks() {
  Blocks& b = TheBlocks();
  std::lock_guard<std::mutex> guard(b.lock);
  return b.kept.size();
}

uint64_t KeptImageBlockBytes() {
  Blocks& b = TheBlocks();
  std::lock_guard<std::mutex> guard(b.lock);
  return b.keptBytes;
}

void TrimImageBlocks() {
  Blocks& b = TheBlocks();
  std::lock_guard<std::mutex> guard(b.lock);
  while (!b.kept.empty()) FreeKept(b, 0);
}

bool PinImageMemory(const void* address, uint64_t bytes) {
  if (address == nullptr || bytes == 0) return false;
  // Chunks of whole huge pages; buffers below a few chunks are pinned as they are.
  constexpr uint64_t kChunk = uint64_t{4} << 20;
  const int64_t chunks = int64_t((bytes + kChunk - 1) / kChunk);
  if (chunks >= 4) {
    const auto* base = static_cast<const uint8_t*>(address);
#pragma omp parallel for schedule(dynamic)
    for (int64_t i = 0; i < chunks; ++i) {
      const uint64_t at = uint64_t(i) * kChunk;
      platform::prefault_memory(base + at, size_t(std::min(kChunk, bytes - at)));
    }
  }
  return platform::lock_memory(address, size_t(bytes));
}

void UnpinImageMemory(const void* address, uint64_t bytes) { platform::unlock_memory(address, size_t(bytes)); }

}  // namespace halvex
