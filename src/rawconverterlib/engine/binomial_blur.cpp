/*
 * Smooths interleaved three-channel rows in one pass, with the same row routine behind the
 * parallel and the serial entry point. Each output row depends only on three source rows and is
 * written by one iteration, so the order of rows does not affect the result.
 */
#include "rawconverterlib/engine/binomial_blur.h"

namespace halvex {

namespace {

// Strides count bytes, so the offset is applied to a byte pointer before casting back.
inline const uint16_t* Row(const uint16_t* first, ptrdiff_t stride, int32_t y) {
  return reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(first) + stride * y);
}

inline uint16_t* Row(uint16_t* first, ptrdiff_t stride, int32_t y) {
  return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(first) + stride * y);
}

void BlurRow(const uint16_t* source, ptrdiff_t sourceStride, uint16_t* destination, ptrdiff_t destinationStride,
             int32_t width, int32_t y) {
  const uint16_t* n = Row(source, sourceStride, y - 1);
  const uint16_t* c = Row(source, sourceStride, y);
  const uint16_t* s = Row(source, sourceStride, y + 1);
  uint16_t* out = Row(destination, destinationStride, y);
  // Skipping the first and last column keeps the reads at i - 3 and i + 3, the same channel of the
  // side neighbours, inside the row.
  for (int32_t x = 1; x < width - 1; ++x) {
    for (int k = 0; k < 3; ++k) {
      const int32_t i = 3 * x + k;
      // The weights add up to 16, so the shift by 4 normalises, rounding down. A lone 1000 amid
      // zeros gives 4000 >> 4 = 250. The largest sum, 16 x 65535 = 1048560, fits 32 bits and
      // shifts back to 65535.
      const uint32_t sum =
          4u * c[i] + 2u * (n[i] + s[i] + c[i - 3] + c[i + 3]) + n[i - 3] + n[i + 3] + s[i - 3] + s[i + 3];
      out[i] = static_cast<uint16_t>(sum >> 4);
    }
  }
}

}  // namespace

void BlurBinomial3x3(const uint16_t* source, ptrdiff_t sourceStride, uint16_t* destination, ptrdiff_t destinationStride,
                     int32_t width, int32_t height) {
  // Under three pixels either way there is no interior pixel to compute.
  if (height < 3 || width < 3) return;
#pragma omp parallel for schedule(dynamic, 2)
  for (int32_t y = height - 2; y >= 1; --y) {
    BlurRow(source, sourceStride, destination, destinationStride, width, y);
  }
}

void BlurBinomial3x3Serial(const uint16_t* source, ptrdiff_t sourceStride, uint16_t* destination,
                           ptrdiff_t destinationStride, int32_t width, int32_t height) {
  if (height < 3 || width < 3) return;
  for (int32_t y = height - 2; y >= 1; --y) {
    BlurRow(source, sourceStride, destination, destinationStride, width, y);
  }
}

}  // namespace halvex
