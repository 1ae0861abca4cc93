// The engine's locked image buffers and the full-size buffer's layout.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace halvex {

// One locked image buffer of three u16 samples per pixel, from the buffer
// pool and pinned in memory (pinning is a hint; a refusal is tolerated).
class PixelBuffer {
 public:
  // width x height pixels, no margins, 96 spare bytes after the pixels.
  PixelBuffer(int32_t width, int32_t height);
  // A buffer with margins: the visible image starts at (x offset, y offset).
  PixelBuffer(int32_t allocatedWidth, int32_t allocatedHeight, int32_t xOffset, int32_t yOffset, int32_t visibleWidth,
              int32_t visibleHeight);
  ~PixelBuffer();
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  // Enters the buffer's lock, sets in use and returns the first visible pixel.
  uint16_t* Lock();
  // Clears in use and leaves the lock.
  void Unlock();
  // The first visible pixel without taking the lock (for a holder that has it).
  uint16_t* Visible() const;

  // Fills the margins around the visible image by mirroring it about its
  // edge rows and columns (the edge itself is not repeated).
  void MirrorMargins();

  uint8_t* data = nullptr;
  std::atomic<bool> inUse{false};
  std::mutex lock;
  int32_t visibleWidth = 0, visibleHeight = 0;
  int32_t allocatedWidth = 0, allocatedHeight = 0;
  int32_t rowStride = 0;  // bytes per row = allocated width x 6
  int32_t xOffset = 0, yOffset = 0;

 private:
  void Allocate(uint64_t bytes, uint64_t pinnedBytes);
  uint64_t pinned_ = 0;
};

// Scoped PixelBuffer::Lock.
class PixelBufferLock {
 public:
  explicit PixelBufferLock(PixelBuffer& buffer) : buffer_(buffer), pixels_(buffer.Lock()) {}
  ~PixelBufferLock() { buffer_.Unlock(); }
  PixelBufferLock(const PixelBufferLock&) = delete;
  PixelBufferLock& operator=(const PixelBufferLock&) = delete;
  uint16_t* pixels() const { return pixels_; }

 private:
  PixelBuffer& buffer_;
  uint16_t* pixels_;
};

// Allocated width of a full-size buffer with 8 pixels of margin left and top.
inline int32_t FullImageAllocatedWidth(int32_t width) { return ((width + 63) & ~63) + 8; }
// A full-size estimate buffer: visible width x height, margins 8 left and top,
// extraRows rows more than the height (25 for the raw path, 40 for float images).
std::shared_ptr<PixelBuffer> MakeFullImageBuffer(int32_t width, int32_t height, int32_t extraRows = 25);

}  // namespace halvex
