#include "rawconverterlib/engine/engine_demosaic.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/parallel_loops.h"
#include "decoder/decoder.h"
#include "platform/fp_control.h"
#include "rawconverterlib/engine/pixel_buffer.h"
#include "rawconverterlib/engine/render_window.h"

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
    const float m =
        (std::max(std::min(qN, qS), std::min(qE, qW)) + std::min(std::max(qN, qS), std::max(qE, qW))) * 0.5f;
    if (m <= kRatioLimit) value = previousK * m;
  }
  return uint16_t(std::min(value, kOutputLimit));
}

// Site colour of (row, column): 0 red, 1 green, 2 blue.
inline int SiteColor(int row, int column, int redRow, int redColumn) {
  const int rowOdd = (row - redRow) & 1, columnOdd = (column - redColumn) & 1;
  if (rowOdd == columnOdd) return rowOdd ? 2 : 0;
  return 1;
}

// The two colours a site of colour own refines.
inline void Targets(int own, int* first, int* second) {
  *first = own == 1 ? 0 : 1;
  *second = own == 2 ? 0 : 2;
}

// Sample access over the u16 estimate (plain form).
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
    out[target] =
        RefinedValue(v.at(target, y, x), k, Ratio(v.at(target, y - 1, x), kN), Ratio(v.at(target, y + 1, x), kS),
                     Ratio(v.at(target, y, x + 1), kE), Ratio(v.at(target, y, x - 1), kW));
  }
}

// Copies the visible pixels the pass does not compute: rows outside
// [firstRow, height - 2] and, in the rows between, columns outside
// [firstColumn, width - 2].
void CopyUnrefined(uint16_t* out, ptrdiff_t outStride, const uint16_t* in, ptrdiff_t inStride, int width, int height,
                   int firstRow, int firstColumn) {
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

// One tile of the pass, pixels (x0..x1, y0..y1), all at least one pixel
// inside the image. The tile and a one-pixel frame are held as float planes
// split by column parity, so that every neighbour lies at unit stride and
// the compiler can run a row's sites of one colour in vector lanes.
void RefineTile(uint16_t* out, ptrdiff_t outStride, const uint16_t* in, ptrdiff_t inStride, int x0, int y0, int x1,
                int y1, int redRow, int redColumn) {
  // Room for the frame and for a vector's overrun past the last site.
  constexpr int kPitch = kTileColumns / 2 + 8;
  constexpr int kRows = kTileRows + 2;
  alignas(64) float planes[3][2][kRows][kPitch];
  alignas(64) float result[3][kPitch];
  const int rows = y1 - y0 + 1, columns = x1 - x0 + 1;
  for (int ly = 0; ly <= rows + 1; ++ly) {
    const uint16_t* src = RowAt(in, inStride, y0 - 1 + ly) + (x0 - 1) * 3;
    for (int lx = 0; lx <= columns + 1; ++lx)
      for (int c = 0; c < 3; ++c) planes[c][lx & 1][ly][lx >> 1] = float(src[lx * 3 + c]);
    // Zero padding where the last vector of a row reads past the frame.
    for (int q = 0; q < 2; ++q)
      for (int c = 0; c < 3; ++c)
        for (int i = (columns + 1 - q) / 2 + 1; i < kPitch; ++i) planes[c][q][ly][i] = 0.0f;
  }
  const float inf = std::numeric_limits<float>::infinity();
  for (int ly = 1; ly <= rows; ++ly) {
    const int y = y0 - 1 + ly;
    uint16_t* o = RowAt(out, outStride, y) + (x0 - 1) * 3;
    for (int q = 0; q < 2; ++q) {
      // Local column lx = 2 i + q, for lx in 1..columns.
      const int first = q == 0 ? 1 : 0, last = (columns - q) / 2;
      if (last < first) continue;
      const int own = SiteColor(y, x0 - 1 + q, redRow, redColumn);
      const int west = q == 1 ? 0 : -1, east = q == 1 ? 1 : 0;
      const float* k = planes[own][q][ly];
      const float* kN = planes[own][q][ly - 1];
      const float* kS = planes[own][q][ly + 1];
      const float* kO = planes[own][1 - q][ly];
      int targets[2];
      Targets(own, &targets[0], &targets[1]);
      for (int i = first; i <= last; ++i) result[own][i] = k[i];
      for (int t : targets) {
        const float* v = planes[t][q][ly];
        const float* vN = planes[t][q][ly - 1];
        const float* vS = planes[t][q][ly + 1];
        const float* vO = planes[t][1 - q][ly];
        float* r = result[t];
        // Four sites at a time; lanes past the last site read the zeroed
        // padding and are not stored.
        const __m128 infinity = _mm_set1_ps(inf), zero = _mm_setzero_ps(), half = _mm_set1_ps(0.5f);
        const __m128 highlight = _mm_set1_ps(kHighlightLimit), ratioLimit = _mm_set1_ps(kRatioLimit);
        const __m128 outputLimit = _mm_set1_ps(kOutputLimit);
        for (int i = first; i <= last; i += 4) {
          auto ratio = [&](const float* tv, const float* kv) {
            const __m128 kk = _mm_loadu_ps(kv);
            const __m128 quotient = _mm_div_ps(_mm_loadu_ps(tv), kk);
            const __m128 positive = _mm_cmpgt_ps(kk, zero);
            return _mm_or_ps(_mm_and_ps(positive, quotient), _mm_andnot_ps(positive, infinity));
          };
          const __m128 qN = ratio(vN + i, kN + i), qS = ratio(vS + i, kS + i);
          const __m128 qW = ratio(vO + i + west, kO + i + west), qE = ratio(vO + i + east, kO + i + east);
          const __m128 m = _mm_mul_ps(_mm_add_ps(_mm_max_ps(_mm_min_ps(qN, qS), _mm_min_ps(qE, qW)),
                                                 _mm_min_ps(_mm_max_ps(qN, qS), _mm_max_ps(qE, qW))),
                                      half);
          const __m128 kk = _mm_loadu_ps(k + i);
          const __m128 take = _mm_and_ps(_mm_cmplt_ps(kk, highlight), _mm_cmple_ps(m, ratioLimit));
          const __m128 value = _mm_or_ps(_mm_and_ps(take, _mm_mul_ps(kk, m)), _mm_andnot_ps(take, _mm_loadu_ps(v + i)));
          _mm_storeu_ps(r + i, _mm_min_ps(value, outputLimit));
        }
      }
      for (int i = first; i <= last; ++i) {
        uint16_t* p = o + (2 * i + q) * 3;
        p[0] = uint16_t(result[0][i]);
        p[1] = uint16_t(result[1][i]);
        p[2] = uint16_t(result[2][i]);
      }
    }
  }
}

}  // namespace

bool BayerRedPosition(uint32_t cfaPattern, int* redRow, int* redColumn) {
  int row, column;
  switch (cfaPattern) {
    case 0x94949494u:
    case 0xB4B4B4B4u:
      row = 0;
      column = 0;
      break;
    case 0x61616161u:
    case 0xE1E1E1E1u:
      row = 0;
      column = 1;
      break;
    case 0x49494949u:
    case 0x4B4B4B4Bu:
      row = 1;
      column = 0;
      break;
    case 0x16161616u:
      row = 1;
      column = 1;
      break;
    default:
      return false;
  }
  *redRow = row;
  *redColumn = column;
  return true;
}

int RefinementPassCount(int demosaicMethod, uint32_t cfaPattern) {
  if (cfaPattern == 0) return 0;
  if (cfaPattern == 9) return 3;
  switch (demosaicMethod) {
    case 0:
      return 1;
    case 1:
    case 5:
      return 2;
    default:
      return 0;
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
#pragma omp parallel for schedule(static) if (ParallelWorthwhile(int64_t(width) * height))
  for (int y = 1; y < height - 1; ++y) {
    const uint16_t(*n)[4] = mosaic + size_t(y - 1) * width;
    const uint16_t(*m)[4] = mosaic + size_t(y) * width;
    const uint16_t(*s)[4] = mosaic + size_t(y + 1) * width;
    uint16_t* o = RowAt(out, outStride, y);
    for (int x = 1; x < width - 1; ++x) {
      const int r = (4 * m[x][0] + 2 * (n[x][0] + s[x][0] + m[x + 1][0] + m[x - 1][0]) + n[x + 1][0] + n[x - 1][0] +
                     s[x + 1][0] + s[x - 1][0]) >>
                    2;
      const int g = (4 * m[x][1] + n[x][1] + s[x][1] + m[x + 1][1] + m[x - 1][1]) >> 2;
      const int b = (4 * m[x][2] + 2 * (n[x][2] + s[x][2] + m[x + 1][2] + m[x - 1][2]) + n[x + 1][2] + n[x - 1][2] +
                     s[x + 1][2] + s[x - 1][2]) >>
                    2;
      // Pixels that carry more than their own colour (rows the scaling left
      // as loaded) can pass the 16-bit range.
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

bool RefineDemosaic(uint16_t* out, ptrdiff_t outStride, const uint16_t* in, ptrdiff_t inStride, int width, int height,
                    uint32_t cfaPattern, const std::atomic<bool>& abort) {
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
  std::atomic<bool> aborted{false};
  // Tiles are handed out in row order; each checks the abort before it starts.
#pragma omp parallel for schedule(dynamic) if (ParallelWorthwhile(int64_t(width) * height))
  for (int index = 0; index < tileRows * tileColumns; ++index) {
    if (aborted.load(std::memory_order_relaxed)) continue;
    if (abort.load()) {
      aborted = true;
      continue;
    }
    platform::enable_denormals_are_zero();
    const int y0 = firstRow + kTileRows * (index / tileColumns);
    const int x0 = firstColumn + kTileColumns * (index % tileColumns);
    const int y1 = std::min(y0 + kTileRows - 1, lastRow), x1 = std::min(x0 + kTileColumns - 1, lastColumn);
    if (y0 <= y1 && x0 <= x1) RefineTile(out, outStride, in, inStride, x0, y0, x1, y1, redRow, redColumn);
  }
  return !aborted.load();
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
      RefinePixel(view, y, x, SiteColor(y, x, redRow, redColumn), RowAt(out, outStride, y) + x * 3);
  return true;
}

void AverageEstimates(uint16_t* target, ptrdiff_t targetStride, const uint16_t* previous, ptrdiff_t previousStride,
                      int width, int height) {
#pragma omp parallel for schedule(static) if (ParallelWorthwhile(int64_t(width) * height))
  for (int y = 0; y < height; ++y) {
    uint16_t* t = RowAt(target, targetStride, y);
    const uint16_t* p = RowAt(previous, previousStride, y);
    for (int i = 0; i < width * 3; ++i) t[i] = uint16_t((unsigned(p[i]) + t[i]) >> 1);
  }
}

void BlendDecoderResult(uint16_t* refined, ptrdiff_t refinedStride, const uint16_t* decoderResult,
                        ptrdiff_t decoderStride, int width, int height) {
#pragma omp parallel for schedule(static) if (ParallelWorthwhile(int64_t(width) * height))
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
