// The engine's locked image buffers: their memory and margin mirroring.
#include "rawconverterlib/engine/pixel_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/parallel_loops.h"
#include "rawconverterlib/engine/image_blocks.h"

namespace halvex {

PixelBuffer::PixelBuffer(int32_t width, int32_t height) {
  std::lock_guard<std::mutex> guard(lock);
  const uint64_t bytes = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)) * 6;
  Allocate(bytes + 96, bytes);
  visibleWidth = allocatedWidth = width;
  visibleHeight = allocatedHeight = height;
  rowStride = width * 6;
}

PixelBuffer::PixelBuffer(int32_t allocatedWidth, int32_t allocatedHeight, int32_t xOffset, int32_t yOffset,
                         int32_t visibleWidth, int32_t visibleHeight) {
  std::lock_guard<std::mutex> guard(lock);
  const uint64_t bytes = uint64_t(std::max(allocatedWidth, 0)) * uint64_t(std::max(allocatedHeight, 0)) * 6;
  Allocate(bytes, bytes);
  this->allocatedWidth = allocatedWidth;
  this->allocatedHeight = allocatedHeight;
  this->xOffset = xOffset;
  this->yOffset = yOffset;
  this->visibleWidth = visibleWidth;
  this->visibleHeight = visibleHeight;
  rowStride = allocatedWidth * 6;
}

void PixelBuffer::Allocate(uint64_t bytes, uint64_t pinnedBytes) {
  data = static_cast<uint8_t*>(TakeImageBlock(bytes == 0 ? 16 : bytes));
  if (!data) throw std::bad_alloc();
  if (PinImageMemory(data, pinnedBytes)) pinned_ = pinnedBytes;
}

PixelBuffer::~PixelBuffer() {
  std::lock_guard<std::mutex> guard(lock);
  if (pinned_) UnpinImageMemory(data, pinned_);
  ReturnImageBlock(data);
  data = nullptr;
}

uint16_t* PixelBuffer::Lock() {
  lock.lock();
  inUse = true;
  return Visible();
}

void PixelBuffer::Unlock() {
  inUse = false;
  lock.unlock();
}

uint16_t* PixelBuffer::Visible() const {
  return reinterpret_cast<uint16_t*>(data + int64_t(yOffset) * rowStride + int64_t(xOffset) * 6);
}

void PixelBuffer::MirrorMargins() {
  const int32_t w = visibleWidth, h = visibleHeight;
  if (w <= 0 || h <= 0) return;
  const int32_t left = xOffset, top = yOffset;
  const int32_t right = allocatedWidth - xOffset - w;
  const int32_t bottom = allocatedHeight - yOffset - h;
  auto pixel = [&](int32_t x, int32_t y) {
    return reinterpret_cast<uint16_t*>(data + int64_t(y + yOffset) * rowStride + int64_t(x + xOffset) * 6);
  };
  // A mirror distance beyond the image (tiny images) clamps to its far edge:
  // the distances that do are the same for every row, so the clamp is taken
  // out of the per-pixel loops as loop bounds.
  const int32_t leftInside = std::min(left, w - 1), rightInside = std::min(right, w - 1);
  auto clampY = [&](int32_t y) { return std::clamp(y, 0, h - 1); };
#pragma omp parallel for schedule(static) if (ParallelWorthwhile(int64_t(h) * (left + right)))
  for (int32_t y = 0; y < h; ++y) {
    // Sample by sample: a copy call per 6-byte pixel costs more than the copy
    // wherever the call is not turned into moves (checked builds).
    uint16_t* const row = pixel(0, y);
    auto mirror = [](uint16_t* to, ptrdiff_t toStep, const uint16_t* from, ptrdiff_t fromStep, int32_t count) {
      for (int32_t i = 0; i < count; ++i, to += toStep, from += fromStep) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
      }
    };
    // Left: column -d from column d, then from the far edge.
    mirror(row - 3, -3, row + 3, 3, leftInside);
    mirror(row - 3 * (leftInside + 1), -3, row + 3 * (w - 1), 0, left - leftInside);
    // Right: column w - 1 + d from column w - 1 - d, then from column 0.
    mirror(row + 3 * w, 3, row + 3 * (w - 2), -3, rightInside);
    mirror(row + 3 * (w + rightInside), 3, row, 0, right - rightInside);
  }
  const size_t rowBytes = size_t(rowStride);
  auto row = [&](int32_t y) { return data + int64_t(y + yOffset) * rowStride; };
  for (int32_t d = 1; d <= top; ++d) std::memcpy(row(-d), row(clampY(d)), rowBytes);
  for (int32_t d = 1; d <= bottom; ++d) std::memcpy(row(h - 1 + d), row(clampY(h - 1 - d)), rowBytes);
}

std::shared_ptr<PixelBuffer> MakeFullImageBuffer(int32_t width, int32_t height, int32_t extraRows) {
  return std::make_shared<PixelBuffer>(FullImageAllocatedWidth(width), height + extraRows, 8, 8, width, height);
}

}  // namespace halvex
