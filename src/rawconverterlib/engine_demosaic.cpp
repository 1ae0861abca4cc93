#include "rawconverterlib/engine_demosaic.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "decoder/decoder.h"
#include "platform/fp_control.h"
#include "rawconverterlib/render_window.h"

namespace halvex {
namespace {

constexpr float kHighlightLimit = 40000.0f;
constexpr float kRatioLimit = 4.0f;
constexpr float kOutputLimit = 65535.0f;

// Output tile of the refinement: four lanes of 14 x 14 side by side.
constexpr int kTileRows = 14;
constexpr int kLaneColumns = 14;
constexpr int kTileColumns = 4 * kLaneColumns;

inline uint16_t* RowAt(uint16_t* first, ptrdiff_t stride, int row) {
  return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(first) + stride * row);
}
inline const uint16_t* RowAt(const uint16_t* first, ptrdiff_t stride, int row) {
  return reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(first) + stride * row);
}

// A neighbour's ratio T / K; 0 / 0 and x / 0 count as above the limit.
inline float Ratio(float t, float k) { return k > 0.0f ? t / k : std::numeric_limits<float>::infinity(); }

// The new value of target colour T at a site of own colour K from the
// previous T and K of the site and the four neighbour ratios.
inline uint16_t RefinedValue(float previousT, float previousK, float qN, float qS, float qE, float qW) {
  float value = previousT;
  if (previousK < kHighlightLimit) {
    const float m = (std::max(std::min(qN, qS), std::min(qE, qW)) + std::min(std::max(qN, qS), std::max(qE, qW))) * 0.5f;
    if (m <= kRatioLimit) value = previousK * m;
  }
  return uint16_t(std::min(value, kOutputLimit));
}

// Site colour of (row, column): 0 red, 1 green, 2 blue.
inline int SiteColour(int row, int column, int redRow, int redColumn) {
  const int rowOdd = (row - redRow) & 1, columnOdd = (column - redColumn) & 1;
  if (rowOdd == columnOdd) return rowOdd ? 2 : 0;
  return 1;
}

// The two colours a site of colour own refines.
inline void Targets(int own, int* first, int* second) {
  *first = own == 1 ? 0 : 1;
  *second = own == 2 ? 0 : 2;
}

// Sample access over float planes (tiled form) or the u16 estimate (plain form).
struct PlaneView {
  const float* planes[3];
  int pitch;
  float at(int channel, int y, int x) const { return planes[channel][y * pitch + x]; }
};
struct EstimateView {
  const uint16_t* first;
  ptrdiff_t stride;
  float at(int channel, int y, int x) const { return float(RowAt(first, stride, y)[x * 3 + channel]); }
};

// Refines the pixel at view position (y, x), whose image position gives its
// site colour, into out (3 samples).
template <class View>
inline void RefinePixel(const View& v, int y, int x, int own, uint16_t* out) {
  const float k = v.at(own, y, x);
  const float kN = v.at(own, y - 1, x), kS = v.at(own, y + 1, x);
  const float kW = v.at(own, y, x - 1), kE = v.at(own, y, x + 1);
  int t[2];
  Targets(own, &t[0], &t[1]);
  out[own] = uint16_t(k);
  for (int target : t) {
    out[target] = RefinedValue(v.at(target, y, x), k, Ratio(v.at(target, y - 1, x), kN),
                               Ratio(v.at(target, y + 1, x), kS), Ratio(v.at(target, y, x + 1), kE),
                               Ratio(v.at(target, y, x - 1), kW));
  }
}

// Copies the visible pixels the pass does not compute: rows outside
// [firstRow, height - 2] and, in the rows between, columns outside
// [firstColumn, width - 2].
void CopyUnrefined(uint16_t* out, ptrdiff_t outStride, const uint16_t* in, ptrdiff_t inStride, int width,
                   int height, int firstRow, int firstColumn) {
  for (int y = 0; y < height; ++y) {
    uint16_t* o = RowAt(out, outStride, y);
    const uint16_t* i = RowAt(in, inStride, y);
    if (y < firstRow || y > height - 2) {
      std::memcpy(o, i, size_t(width) * 6);
      continue;
    }
    for (int x = 0; x < std::min(firstColumn, width); ++x) std::memcpy(o + x * 3, i + x * 3, 6);
    if (width - 1 >= firstColumn) std::memcpy(o + (width - 1) * 3, i + (width - 1) * 3, 6);
  }
}

}  // namespace

bool BayerRedPosition(uint32_t cfaPattern, int* redRow, int* redColumn) {
  int row, column;
  switch (cfaPattern) {
    case 0x94949494u: case 0xB4B4B4B4u: row = 0; column = 0; break;
    case 0x61616161u: case 0xE1E1E1E1u: row = 0; column = 1; break;
    case 0x49494949u: case 0x4B4B4B4Bu: row = 1; column = 0; break;
    case 0x16161616u: row = 1; column = 1; break;
    default: return false;
  }
  *redRow = row;
  *redColumn = column;
  return true;
}

int RefinementPassCount(int demosaicMethod, uint32_t cfaPattern) {
  if (cfaPattern == 0) return 0;
  if (cfaPattern == 9) return 3;
  switch (demosaicMethod) {
    case 0: return 1;
    case 1: case 5: return 2;
    default: return 0;
  }
}

void BilinearConvolve(const uint16_t (*mosaic)[4], int width, int height, uint16_t* out, ptrdiff_t outStride) {
  if (width <= 0 || height <= 0) return;
  if (width < 3 || height < 3) {
    // Too small for the 3 x 3 kernel: the samples as they are.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) RowAt(out, outStride, y)[x * 3 + c] = mosaic[size_t(y) * width + x][c];
    return;
  }
#pragma omp parallel for schedule(static)
  for (int y = 1; y < height - 1; ++y) {
    const uint16_t(*n)[4] = mosaic + size_t(y - 1) * width;
    const uint16_t(*m)[4] = mosaic + size_t(y) * width;
    const uint16_t(*s)[4] = mosaic + size_t(y + 1) * width;
    uint16_t* o = RowAt(out, outStride, y);
    for (int x = 1; x < width - 1; ++x) {
      const int r = (4 * m[x][0] + 2 * (n[x][0] + s[x][0] + m[x + 1][0] + m[x - 1][0]) + n[x + 1][0] + n[x - 1][0] +
                     s[x + 1][0] + s[x - 1][0]) >> 2;
      const int g = (4 * m[x][1] + n[x][1] + s[x][1] + m[x + 1][1] + m[x - 1][1]) >> 2;
      const int b = (4 * m[x][2] + 2 * (n[x][2] + s[x][2] + m[x + 1][2] + m[x - 1][2]) + n[x + 1][2] + n[x - 1][2] +
                     s[x + 1][2] + s[x - 1][2]) >> 2;
      // Border pixels filled by average carry every colour: the sums can pass
      // the 16-bit range next to them.
      o[x * 3 + 0] = uint16_t(std::min(r, 65535));
      o[x * 3 + 1] = uint16_t(std::min(g, 65535));
      o[x * 3 + 2] = uint16_t(std::min(b, 65535));
    }
    std::memcpy(o, o + 3, 6);
    std::memcpy(o + (width - 1) * 3, o + (width - 2) * 3, 6);
  }
  std::memcpy(RowAt(out, outStride, 0), RowAt(out, outStride, 1), size_t(width) * 6);
  std::memcpy(RowAt(out, outStride, height - 1), RowAt(out, outStride, height - 2), size_t(width) * 6);
}

bool DemosaicBilinear(Decoder& decoder, uint16_t* out, int width, int height, ptrdiff_t outStride,
                      const std::atomic<bool>& abort) {
  // No border fill by average first: the filled colours would enter the
  // next row's and column's convolution as if they were samples. The
  // kernel reaches every interior pixel's neighbours inside the image.
  if (abort.load()) return false;
  if (!decoder.image || uint64_t(width) * uint64_t(height) > decoder.image_capacity) return false;
  BilinearConvolve(decoder.image, width, height, out, outStride);
  return true;
}

bool RefineDemosaic(uint16_t* out, ptrdiff_t outStride, const uint16_t* in, ptrdiff_t inStride, int width,
                    int height, uint32_t cfaPattern, const std::atomic<bool>& abort) {
  int redRow, redColumn;
  if (!BayerRedPosition(cfaPattern, &redRow, &redColumn)) return false;
  if (width <= 0 || height <= 0) return true;
  // The tile grid starts one pixel inside red's quad position; tiles are
  // clipped so that no pixel outside [1, size - 2] is computed (its
  // neighbours would lie outside the image).
  const int firstRow = redRow + 1, firstColumn = redColumn + 1;
  const int lastRow = height - 2, lastColumn = width - 2;
  CopyUnrefined(out, outStride, in, inStride, width, height, firstRow, firstColumn);
  if (lastRow < firstRow || lastColumn < firstColumn) return true;
  const int tileColumns = int(std::ceil(float(width - 2) * 0.017857144f));
  const int tileRows = (height + 11) / kTileRows;
  for (int tileRow = 0; tileRow < tileRows; ++tileRow) {
    if (abort.load()) return false;
    const int y0 = firstRow + kTileRows * tileRow;
    const int y1 = std::min(y0 + kTileRows - 1, lastRow);
    if (y0 > y1) break;
#pragma omp parallel for schedule(dynamic)
    for (int tile = 0; tile < tileColumns; ++tile) {
      platform::enable_denormals_are_zero();
      const int x0 = firstColumn + kTileColumns * tile;
      const int x1 = std::min(x0 + kTileColumns - 1, lastColumn);
      if (x0 > x1) continue;
      // Float planes of the tile with one pixel of frame on each side.
      constexpr int kPitch = kTileColumns + 2;
      float planes[3][(kTileRows + 2) * kPitch];
      const int rows = y1 - y0 + 3, columns = x1 - x0 + 3;
      for (int y = 0; y < rows; ++y) {
        const uint16_t* src = RowAt(in, inStride, y0 - 1 + y) + (x0 - 1) * 3;
        for (int x = 0; x < columns; ++x)
          for (int c = 0; c < 3; ++c) planes[c][y * kPitch + x] = float(src[x * 3 + c]);
      }
      const PlaneView view{{planes[0], planes[1], planes[2]}, kPitch};
      for (int y = y0; y <= y1; ++y) {
        uint16_t* o = RowAt(out, outStride, y);
        for (int x = x0; x <= x1; ++x)
          RefinePixel(view, y - y0 + 1, x - x0 + 1, SiteColour(y, x, redRow, redColumn), o + x * 3);
      }
    }
  }
  return true;
}

bool RefineDemosaicSerial(uint16_t* out, ptrdiff_t outStride, const uint16_t* in, ptrdiff_t inStride, int width,
                          int height, uint32_t cfaPattern) {
  int redRow, redColumn;
  if (!BayerRedPosition(cfaPattern, &redRow, &redColumn)) return false;
  if (width <= 0 || height <= 0) return true;
  CopyUnrefined(out, outStride, in, inStride, width, height, redRow + 1, redColumn + 1);
  const EstimateView view{in, inStride};
  for (int y = redRow + 1; y <= height - 2; ++y)
    for (int x = redColumn + 1; x <= width - 2; ++x)
      RefinePixel(view, y, x, SiteColour(y, x, redRow, redColumn), RowAt(out, outStride, y) + x * 3);
  return true;
}

void AverageEstimates(uint16_t* target, ptrdiff_t targetStride, const uint16_t* previous, ptrdiff_t previousStride,
                      int width, int height) {
#pragma omp parallel for schedule(static)
  for (int y = 0; y < height; ++y) {
    uint16_t* t = RowAt(target, targetStride, y);
    const uint16_t* p = RowAt(previous, previousStride, y);
    for (int i = 0; i < width * 3; ++i) t[i] = uint16_t((unsigned(p[i]) + t[i]) >> 1);
  }
}

void BlendDecoderResult(uint16_t* refined, ptrdiff_t refinedStride, const uint16_t* decoderResult,
                        ptrdiff_t decoderStride, int width, int height) {
#pragma omp parallel for schedule(static)
  for (int y = 0; y < height; ++y) {
    uint16_t* f = RowAt(refined, refinedStride, y);
    const uint16_t* p = RowAt(decoderResult, decoderStride, y);
    for (int x = 0; x < width; ++x) {
      uint16_t* fp = f + x * 3;
      const uint16_t* pp = p + x * 3;
      fp[0] = uint16_t((66u * pp[0] + 190u * fp[0]) >> 8);
      fp[1] = uint16_t((unsigned(pp[1]) + fp[1]) >> 1);
      fp[2] = uint16_t((66u * pp[2] + 190u * fp[2]) >> 8);
    }
  }
}

bool RunRefinementPasses(std::shared_ptr<PixelBuffer>& fullImage, int passes, uint32_t cfaPattern,
                         const std::atomic<bool>& abort) {
  int redRow, redColumn;
  if (passes <= 0 || !fullImage) return true;
  if (!BayerRedPosition(cfaPattern, &redRow, &redColumn)) return false;
  for (int pass = 0; pass < passes; ++pass) {
    PixelBuffer& previous = *fullImage;
    auto next = std::make_shared<PixelBuffer>(previous.allocatedWidth, previous.allocatedHeight, previous.xOffset,
                                              previous.yOffset, previous.visibleWidth, previous.visibleHeight);
    {
      PixelBufferLock in(previous), out(*next);
      const int w = previous.visibleWidth, h = previous.visibleHeight;
      if (!RefineDemosaic(out.pixels(), next->rowStride, in.pixels(), previous.rowStride, w, h, cfaPattern, abort))
        return false;
      if (pass > 0) AverageEstimates(out.pixels(), next->rowStride, in.pixels(), previous.rowStride, w, h);
      next->MirrorMargins();
    }
    fullImage = std::move(next);
  }
  return true;
}

void BlendDecoderResult(PixelBuffer& refined, PixelBuffer& decoderResult) {
  PixelBufferLock f(refined), p(decoderResult);
  BlendDecoderResult(f.pixels(), refined.rowStride, p.pixels(), decoderResult.rowStride,
                     std::min(refined.visibleWidth, decoderResult.visibleWidth),
                     std::min(refined.visibleHeight, decoderResult.visibleHeight));
}

}  // namespace halvex
