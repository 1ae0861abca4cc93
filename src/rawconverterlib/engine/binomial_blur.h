// The 3x3 binomial smoothing filter (weights 1 2 1 / 2 4 2 / 1 2 1) over
// 3 x 16-bit RGB images; the sharpen step blurs its copy with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvex {

// Writes the interior pixels of the destination; its first and last rows and
// columns are left as they are, and an image under 3 rows is not touched.
// Strides are in bytes; source and destination must be different buffers.
// Rows run in parallel.
void BlurBinomial3x3(const uint16_t* source, ptrdiff_t sourceStride, uint16_t* destination, ptrdiff_t destinationStride,
                     int32_t width, int32_t height);
// The same on the calling thread alone.
void BlurBinomial3x3Serial(const uint16_t* source, ptrdiff_t sourceStride, uint16_t* destination,
                           ptrdiff_t destinationStride, int32_t width, int32_t height);

}  // namespace halvex
