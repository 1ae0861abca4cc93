#include "rawconverterlib/engine/noise_reduction.h"

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "core/parallel_loops.h"
#include "decoder/decoder.h"
#include "platform/file_names.h"
#include "platform/fp_control.h"
#include "rawconverterlib/colour/colorprocessor.h"
#include "rawconverterlib/engine/image_blocks.h"
#include "rawconverterlib/engine/load_pipeline.h"
#include "rawconverterlib/engine/pixel_buffer.h"
#include "rawconverterlib/engine/render_window.h"

namespace halvex {

std::atomic<bool> g_bNoiseFilterPauseRequest{false};
std::atomic<bool> g_bNoiseFilterPaused{false};
std::atomic<int64_t> g_timeNoiseFilter{0};

namespace {

// Serialises the changes of the two pause flags, so that a pause withdrawn
// while the filter is about to park cannot leave it parked for good. Never
// held while waiting.
std::mutex g_pauseFlagsLock;

std::atomic<size_t> g_workBytes{0};
std::atomic<int> g_tilesDone{0};
std::atomic<int64_t> g_workPixelsFiltered{0};
std::atomic<int> g_yields{0};

constexpr int kTileSize = 512;  // work pixels on each side of a tile
constexpr int kRandomCount = 7919;
constexpr float kWeightLimit = 0.001f;

// One work pixel: Y, U and V of the same position in the four quadrants,
// one quadrant a lane.
struct WorkPixel {
  __m128 y, u, v;
};

// w(i) = (1 - (i / 256)^2)^8; entries after the first one below 0.001 are 0.
// One zero entry stands before index 0 and one after index 255.
struct WeightTable {
  float entries[258] = {};
  WeightTable() {
    bool belowLimit = false;
    for (int i = 0; i < 256; ++i) {
      double w = 0.0;
      if (!belowLimit) {
        const double q = double(i) / 256.0;
        w = std::pow(1.0 - q * q, 8.0);
        belowLimit = w < kWeightLimit;
      }
      entries[i + 1] = float(w);
    }
  }
  const float* weights() const { return entries + 1; }
};
const WeightTable& Weights() {
  static const WeightTable table;
  return table;
}

// Offsets of the search block: a 15-bit generator of our own (the range the
// offset formula is made for), filled once with a fixed seed, so that every
// run draws the same offsets.
struct RandomTable {
  uint16_t values[kRandomCount];
  RandomTable() {
    uint32_t state = 1;
    for (uint16_t& v : values) {
      state = state * 214013u + 2531011u;
      v = uint16_t((state >> 16) & 0x7fff);
    }
  }
};
const RandomTable& Randoms() {
  static const RandomTable table;
  return table;
}

inline int RandomOffset(uint16_t r) { return (int(r) * 2 * 2) / 32767 - 2; }

// The two work buffers (12 MiB each for full tiles), held only while the
// filter works. Those of small areas come from the engine's kept image
// blocks, so that filtering one small picture after another reuses them.
class WorkBuffers {
 public:
  // Room for tiles of up to `columns` x `rows` work pixels, `columns` apart
  // from row to row: a full tile, or a whole small area's quadrant.
  WorkBuffers(int columns, int rows) : stride_(columns), bytes_(size_t(columns) * size_t(rows) * sizeof(WorkPixel)) {}
  ~WorkBuffers() { release(); }
  bool allocate() {
    release();
    for (WorkPixel*& b : buffers_) {
      b = static_cast<WorkPixel*>(kept() ? TakeImageBlock(bytes_) : std::aligned_alloc(64, bytes_));
      if (!b) {
        release();
        return false;
      }
      g_workBytes += bytes_;
    }
    return true;
  }
  void release() {
    for (WorkPixel*& b : buffers_) {
      if (b) {
        if (kept()) ReturnImageBlock(b);
        else std::free(b);
        g_workBytes -= bytes_;
      }
      b = nullptr;
    }
  }
  WorkPixel* in() const { return buffers_[0]; }
  WorkPixel* out() const { return buffers_[1]; }
  int stride() const { return stride_; }

 private:
  bool kept() const { return bytes_ <= kKeptImageBlockBytes; }

  int stride_;
  size_t bytes_;  // a multiple of 64, as aligned_alloc asks
  WorkPixel* buffers_[2] = {nullptr, nullptr};
};

// Acts on a pause request at a tile boundary. False when the run must end
// (aborted while parked, or no work memory afterwards).
bool ParkIfRequested(WorkBuffers& buffers, const std::atomic<bool>& abort) {
  if (!g_bNoiseFilterPauseRequest.load()) return true;
  // The memory is given back before the pause shows.
  buffers.release();
  {
    std::lock_guard<std::mutex> lock(g_pauseFlagsLock);
    if (g_bNoiseFilterPauseRequest.load()) {
      g_bNoiseFilterPaused = true;
      g_bNoiseFilterPauseRequest = false;
    }
  }
  while (g_bNoiseFilterPaused.load()) {
    if (abort.load()) {
      std::lock_guard<std::mutex> lock(g_pauseFlagsLock);
      g_bNoiseFilterPaused = false;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return buffers.allocate();
}

bool Invert3x3(const double m[9], double inverse[9]) {
  double a[3][6];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 6; ++c) a[r][c] = c < 3 ? m[r * 3 + c] : (c - 3 == r ? 1.0 : 0.0);
  for (int c = 0; c < 3; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 3; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    if (std::fabs(a[pivot][c]) < 1e-12) return false;
    if (pivot != c)
      for (int k = 0; k < 6; ++k) std::swap(a[c][k], a[pivot][k]);
    const double d = a[c][c];
    for (int k = 0; k < 6; ++k) a[c][k] /= d;
    for (int r = 0; r < 3; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      for (int k = 0; k < 6; ++k) a[r][k] -= f * a[c][k];
    }
  }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) inverse[r * 3 + c] = a[r][c + 3];
  return true;
}

inline const uint16_t* PixelAt(const uint16_t* base, ptrdiff_t stride, int x, int y) {
  return reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(base) + stride * y) + x * 3;
}
inline uint16_t* PixelAt(uint16_t* base, ptrdiff_t stride, int x, int y) {
  return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(base) + stride * y) + x * 3;
}

struct FilterGeometry {
  int width, height;         // the area
  int border;                // b: work pixels at a tile edge that are not written back
  int laneX, laneY;          // offsets of the right and lower quadrants
  int quadrantW, quadrantH;  // Qw, Qh
  int step;                  // tile step
  int tilesX, tilesY;
  int halfW, halfH;           // first column and row the right and lower quadrants own
  int patchLow, patchHigh;    // block offsets around a pixel
  int filterLow, filterTrim;  // filtered work pixels: [filterLow, size - filterTrim]
};

int TileCount(int quadrant, int border, int step) {
  const int span = quadrant + border;
  if (span <= kTileSize) return 1;
  return (span - kTileSize + step - 1) / step + 1;
}

// One tile: convert in, filter, convert back.
struct TileRun {
  const FilterGeometry& g;
  const float (&t)[9];
  const float (&inverse)[9];
  const float (&black)[3];
  const uint16_t* source;
  ptrdiff_t sourceStride;
  uint16_t* destination;
  ptrdiff_t destinationStride;
  int x0, y0;
  WorkPixel* in;
  WorkPixel* out;
  ptrdiff_t stride;  // work pixels from one row of a tile to the next
  bool plain;        // per-lane scalar arithmetic instead of vectors
  bool yield;        // a render thread shares the cores

  void ConvertIn(int ox, int oy, int tw, int th) const {
#pragma omp parallel for schedule(static) if (ParallelWorthwhile(int64_t(tw) * th * 4))
    for (int j = 0; j < th; ++j) {
      platform::enable_denormals_are_zero();
      WorkPixel* row = in + size_t(j) * stride;
      for (int i = 0; i < tw; ++i) {
        alignas(16) float y[4], u[4], v[4];
        for (int lane = 0; lane < 4; ++lane) {
          const int sx = ox + i + (lane & 1 ? g.laneX : 0);
          const int sy = oy + j + (lane & 2 ? g.laneY : 0);
          const uint16_t* p = PixelAt(source, sourceStride, x0 + sx, y0 + sy);
          const float r = float(p[0]) - black[0], gr = float(p[1]) - black[1], b = float(p[2]) - black[2];
          y[lane] = t[0] * r + t[1] * gr + t[2] * b;
          u[lane] = t[3] * r + t[4] * gr + t[5] * b;
          v[lane] = t[6] * r + t[7] * gr + t[8] * b;
        }
        row[i] = WorkPixel{_mm_load_ps(y), _mm_load_ps(u), _mm_load_ps(v)};
      }
    }
  }

  // The weighted mean of one work pixel over its shifted search block.
  void FilterPixel(int i, int j, int randomIndex, const float* weights) const {
    const uint16_t* randoms = Randoms().values;
    const int dx = RandomOffset(randoms[randomIndex]);
    const int dy = RandomOffset(randoms[(randomIndex + 1) % kRandomCount]);
    const WorkPixel* p = in + size_t(j) * stride + i;
    const __m128 pY00 = p[0].y, pY01 = p[1].y, pY10 = p[stride].y, pY11 = p[stride + 1].y;
    const __m128 pU00 = p[0].u, pU01 = p[1].u, pU10 = p[stride].u, pU11 = p[stride + 1].u;
    const __m128 pV11 = p[stride + 1].v;
    const __m128 quarter = _mm_set1_ps(0.25f), limit = _mm_set1_ps(255.0f);
    __m128 sum = _mm_setzero_ps(), accY = sum, accU = sum, accV = sum;
    alignas(16) int index[4];
    auto sq = [](__m128 a, __m128 b) {
      const __m128 d = _mm_sub_ps(a, b);
      return _mm_mul_ps(d, d);
    };
    for (int by = g.patchLow; by <= g.patchHigh; ++by) {
      const WorkPixel* c = in + size_t(j + dy + by) * stride + (i + dx + g.patchLow);
      // A candidate's 2 x 2 block shares its left column with the right
      // column of the candidate before: only the right column is read.
      __m128 y00 = c[0].y, u00 = c[0].u, v00 = c[0].v, y10 = c[stride].y, u10 = c[stride].u;
      for (int bx = g.patchLow; bx <= g.patchHigh; ++bx, ++c) {
        const __m128 y01 = c[1].y, u01 = c[1].u, v01 = c[1].v;
        const __m128 y11 = c[stride + 1].y, u11 = c[stride + 1].u, v11 = c[stride + 1].v;
        __m128 d = sq(y00, pY00);
        d = _mm_add_ps(d, sq(y01, pY01));
        d = _mm_add_ps(d, sq(y10, pY10));
        d = _mm_add_ps(d, sq(y11, pY11));
        d = _mm_add_ps(d, sq(u00, pU00));
        d = _mm_add_ps(d, sq(u01, pU01));
        d = _mm_add_ps(d, sq(u10, pU10));
        d = _mm_add_ps(d, sq(u11, pU11));
        d = _mm_add_ps(d, sq(v11, pV11));
        d = _mm_min_ps(_mm_mul_ps(d, quarter), limit);
        _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_cvtps_epi32(d));
        const __m128 w = _mm_set_ps(weights[index[3]], weights[index[2]], weights[index[1]], weights[index[0]]);
        sum = _mm_add_ps(sum, w);
        accY = _mm_add_ps(accY, _mm_mul_ps(w, y00));
        accU = _mm_add_ps(accU, _mm_mul_ps(w, u00));
        accV = _mm_add_ps(accV, _mm_mul_ps(w, v00));
        y00 = y01, u00 = u01, v00 = v01, y10 = y11, u10 = u11;
      }
    }
    const __m128 scale = _mm_div_ps(_mm_set1_ps(1.0f), _mm_add_ps(sum, _mm_set1_ps(0.00001f)));
    WorkPixel& o = out[size_t(j) * stride + i];
    o.y = _mm_mul_ps(accY, scale);
    o.u = _mm_mul_ps(accU, scale);
    o.v = _mm_mul_ps(accV, scale);
  }

  // The same mean lane by lane in plain floats, operation for operation.
  void FilterPixelPlain(int i, int j, int randomIndex, const float* weights) const {
    const uint16_t* randoms = Randoms().values;
    const int dx = RandomOffset(randoms[randomIndex]);
    const int dy = RandomOffset(randoms[(randomIndex + 1) % kRandomCount]);
    auto lane = [](const __m128& v, int l) {
      alignas(16) float f[4];
      _mm_store_ps(f, v);
      return f[l];
    };
    const WorkPixel* p = in + size_t(j) * stride + i;
    alignas(16) float outY[4], outU[4], outV[4];
    for (int l = 0; l < 4; ++l) {
      float sum = 0.0f, accY = 0.0f, accU = 0.0f, accV = 0.0f;
      for (int by = g.patchLow; by <= g.patchHigh; ++by)
        for (int bx = g.patchLow; bx <= g.patchHigh; ++bx) {
          const WorkPixel* c = in + size_t(j + dy + by) * stride + (i + dx + bx);
          auto sq = [&](const __m128& a, const __m128& b) {
            const float d = lane(a, l) - lane(b, l);
            return d * d;
          };
          float d = sq(c[0].y, p[0].y);
          d += sq(c[1].y, p[1].y);
          d += sq(c[stride].y, p[stride].y);
          d += sq(c[stride + 1].y, p[stride + 1].y);
          d += sq(c[0].u, p[0].u);
          d += sq(c[1].u, p[1].u);
          d += sq(c[stride].u, p[stride].u);
          d += sq(c[stride + 1].u, p[stride + 1].u);
          d += sq(c[stride + 1].v, p[stride + 1].v);
          const float w = weights[int(std::nearbyint(std::min(d * 0.25f, 255.0f)))];
          sum += w;
          accY += w * lane(c[0].y, l);
          accU += w * lane(c[0].u, l);
          accV += w * lane(c[0].v, l);
        }
      const float scale = 1.0f / (sum + 0.00001f);
      outY[l] = accY * scale;
      outU[l] = accU * scale;
      outV[l] = accV * scale;
    }
    WorkPixel& o = out[size_t(j) * stride + i];
    o = WorkPixel{_mm_load_ps(outY), _mm_load_ps(outU), _mm_load_ps(outV)};
  }

  bool filter(int tileIndex, int tw, int th, const std::atomic<bool>& abort) const {
    // Only the work pixels inside the tile's border are converted back: a
    // pixel between the first one the block offsets allow and the border
    // would be filtered for nothing.
    const int first = std::max(g.filterLow, g.border), lastRow = th - g.filterTrim, lastColumn = tw - g.filterTrim;
    if (lastRow < first || lastColumn < first) return true;
    const float* weights = Weights().weights();
    // The offsets of a pixel depend on its tile and place only, never on the
    // worker that filters it.
    const int tileSeed = int((uint32_t(tileIndex) * 1031u) % kRandomCount);
    const int rows = lastRow - first + 1;
    for (int band = 0; band < 4; ++band) {
      if (abort.load()) return false;
      const int bandFirst = first + rows * band / 4, bandEnd = first + rows * (band + 1) / 4;
#pragma omp parallel for schedule( \
    dynamic, 6) if (ParallelWorthwhile(int64_t(bandEnd - bandFirst) * (lastColumn - first + 1) * 4))
      for (int j = bandFirst; j < bandEnd; ++j) {
        platform::enable_denormals_are_zero();
        int randomIndex = int((uint32_t(tileSeed) + 2u * uint32_t(j * kTileSize + first)) % kRandomCount);
        for (int i = first; i <= lastColumn; ++i) {
          if (plain) FilterPixelPlain(i, j, randomIndex, weights);
          else FilterPixel(i, j, randomIndex, weights);
          randomIndex += 2;
          if (randomIndex >= kRandomCount) randomIndex -= kRandomCount;
        }
        g_workPixelsFiltered += lastColumn - first + 1;
        // Leave the cores to the render thread now and then.
        if (yield && j % 12 == 0) {
          ++g_yields;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    }
    return true;
  }

  void ConvertBack(int ox, int oy, int tw, int th) const {
#pragma omp parallel for schedule(static) if (ParallelWorthwhile(int64_t(tw) * th * 4))
    for (int j = g.border; j < th - g.border; ++j) {
      platform::enable_denormals_are_zero();
      const WorkPixel* row = out + size_t(j) * stride;
      for (int i = g.border; i < tw - g.border; ++i) {
        alignas(16) float ys[4], us[4], vs[4];
        _mm_store_ps(ys, row[i].y);
        _mm_store_ps(us, row[i].u);
        _mm_store_ps(vs, row[i].v);
        for (int lane = 0; lane < 4; ++lane) {
          const int sx = ox + i + (lane & 1 ? g.laneX : 0);
          const int sy = oy + j + (lane & 2 ? g.laneY : 0);
          // Each area pixel has one owning quadrant, so that overlapping
          // quadrants never write the same pixel.
          if ((sx >= g.halfW) != bool(lane & 1) || (sy >= g.halfH) != bool(lane & 2)) continue;
          const float y = ys[lane], u = us[lane], v = vs[lane];
          uint16_t* d = PixelAt(destination, destinationStride, x0 + sx, y0 + sy);
          for (int c = 0; c < 3; ++c) {
            const float value = inverse[c * 3] * y + inverse[c * 3 + 1] * u + inverse[c * 3 + 2] * v + black[c];
            // Not a number (an overflow on the way) stores as 0.
            d[c] = value > 0.0f ? uint16_t(std::min(value, 65535.0f)) : 0;
          }
        }
      }
    }
  }
};

void CopyArea(const uint16_t* source, ptrdiff_t sourceStride, uint16_t* destination, ptrdiff_t destinationStride,
              int x0, int y0, int xFrom, int xTo, int yFrom, int yTo) {
  for (int y = yFrom; y < yTo; ++y)
    if (xTo > xFrom)
      std::memcpy(PixelAt(destination, destinationStride, x0 + xFrom, y0 + y),
                  PixelAt(source, sourceStride, x0 + xFrom, y0 + y), size_t(xTo - xFrom) * 6);
}

}  // namespace

void RequestNoiseFilterPause() {
  std::lock_guard<std::mutex> lock(g_pauseFlagsLock);
  g_bNoiseFilterPauseRequest = true;
}

void ResumeNoiseFilter() {
  std::lock_guard<std::mutex> lock(g_pauseFlagsLock);
  g_bNoiseFilterPauseRequest = false;
  g_bNoiseFilterPaused = false;
}

double NoiseFilterStrength(float estimatedNoiseLevel) { return double(estimatedNoiseLevel) * 0.0025 + 87.5; }

size_t NoiseFilterWorkBytes() { return g_workBytes.load(); }
int NoiseFilterTilesDone() { return g_tilesDone.load(); }
int64_t NoiseFilterWorkPixels() { return g_workPixelsFiltered.load(); }
int NoiseFilterYields() { return g_yields.load(); }

float NoiseFilterWeight(int index) { return Weights().weights()[std::clamp(index, -1, 256)]; }

namespace {

bool RunFilter(const uint16_t* source, ptrdiff_t sourceStride, uint16_t* destination, ptrdiff_t destinationStride,
               int x0, int y0, int width, int height, int patchSize, double strength, float blackR, float blackG,
               float blackB, const float colorMatrix[9], int borderExtra, const std::atomic<bool>& abort, bool plain,
               bool yieldToRenderThread) {
  g_tilesDone = 0;
  g_workPixelsFiltered = 0;
  g_yields = 0;
  if (width <= 0 || height <= 0) return true;
  if (patchSize < 2 || patchSize > 16 || borderExtra < 0 || borderExtra > 64 || !(strength > 0.0)) return false;

  // T = k x (Y, U, V rows) x colour matrix; the product goes to a third matrix.
  static const double kYuv[9] = {0.299, 0.587, 0.114, -0.0588, -0.1156, 0.1744, 0.246, -0.206, -0.04};
  const double k = (680.0 / strength) * 0.00390625;
  double product[9], inverseProduct[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0;
      for (int i = 0; i < 3; ++i) s += kYuv[r * 3 + i] * double(colorMatrix[i * 3 + c]);
      product[r * 3 + c] = k * s;
    }
  if (!Invert3x3(product, inverseProduct)) return false;
  float t[9], inverse[9];
  for (int i = 0; i < 9; ++i) {
    t[i] = float(product[i]);
    inverse[i] = float(inverseProduct[i]);
  }
  const float black[3] = {blackR * 65535.0f, blackG * 65535.0f, blackB * 65535.0f};
  // A file's colour data can make the matrix infinite: no filtering without
  // a conversion there and back.
  const auto finite = [](const float* v, int n) {
    return std::all_of(v, v + n, [](float x) { return std::isfinite(x); });
  };
  if (!finite(t, 9) || !finite(inverse, 9) || !finite(black, 3)) return false;

  FilterGeometry g{};
  g.width = width;
  g.height = height;
  g.patchLow = -(patchSize / 2);
  g.patchHigh = patchSize - patchSize / 2 - 1;
  // A pixel reads its block shifted by up to 2, and each candidate's 2 x 2 block.
  g.filterLow = -g.patchLow + 2;
  g.filterTrim = g.patchHigh + 2 + 1 + 2;
  g.border = std::max({(patchSize - 1) / 2 + 2 + borderExtra, g.filterLow, g.filterTrim - 1});
  g.step = 2 * (kTileSize / 2 - g.border);
  g.quadrantW = (width + 1) / 2;
  g.quadrantH = (height + 1) / 2;
  g.laneX = width / 2 - g.border;
  g.laneY = height / 2 - g.border;
  g.halfW = width / 2;
  g.halfH = height / 2;
  if (g.laneX < 0 || g.laneY < 0 || g.quadrantW <= g.border || g.quadrantH <= g.border || g.step <= 0) {
    // Too small for a tile: nothing to filter.
    CopyArea(source, sourceStride, destination, destinationStride, x0, y0, 0, width, 0, height);
    return true;
  }
  g.tilesX = TileCount(g.quadrantW, g.border, g.step);
  g.tilesY = TileCount(g.quadrantH, g.border, g.step);

  // The first tile is the largest: an area smaller than a tile needs less
  // (whole rows of four work pixels keep the size a multiple of 64 bytes).
  WorkBuffers buffers(std::min(kTileSize, (g.quadrantW + g.border + 3) / 4 * 4),
                      std::min(kTileSize, g.quadrantH + g.border));
  if (!buffers.allocate()) return false;
  for (int ty = 0; ty < g.tilesY; ++ty) {
    for (int tx = 0; tx < g.tilesX; ++tx) {
      if (!ParkIfRequested(buffers, abort)) return false;
      const int ox = g.step * tx, oy = g.step * ty;
      const int tw = std::min(kTileSize, g.quadrantW + g.border - ox);
      const int th = std::min(kTileSize, g.quadrantH + g.border - oy);
      const TileRun run{
          g,  t,  inverse,      black,         source,           sourceStride, destination,        destinationStride,
          x0, y0, buffers.in(), buffers.out(), buffers.stride(), plain,        yieldToRenderThread};
      run.ConvertIn(ox, oy, tw, th);
      if (!run.filter(ty * g.tilesX + tx, tw, th, abort)) return false;
      if (abort.load()) return false;
      const auto start = std::chrono::steady_clock::now();
      run.ConvertBack(ox, oy, tw, th);
      g_timeNoiseFilter = (std::chrono::steady_clock::now() - start).count();
      ++g_tilesDone;
    }
  }
  buffers.release();
  // The outermost border rows and columns are no tile's to write: copied.
  const int b = g.border;
  CopyArea(source, sourceStride, destination, destinationStride, x0, y0, 0, width, 0, b);
  CopyArea(source, sourceStride, destination, destinationStride, x0, y0, 0, width, height - b, height);
  CopyArea(source, sourceStride, destination, destinationStride, x0, y0, 0, b, b, height - b);
  CopyArea(source, sourceStride, destination, destinationStride, x0, y0, width - b, width, b, height - b);
  return true;
}

}  // namespace

bool NonLocalMeansFilter(const uint16_t* source, ptrdiff_t sourceStride, uint16_t* destination,
                         ptrdiff_t destinationStride, int x0, int y0, int width, int height, int patchSize,
                         double strength, float blackR, float blackG, float blackB, const float colorMatrix[9],
                         int borderExtra, const std::atomic<bool>& abort, bool yieldToRenderThread) {
  return RunFilter(source, sourceStride, destination, destinationStride, x0, y0, width, height, patchSize, strength,
                   blackR, blackG, blackB, colorMatrix, borderExtra, abort, false, yieldToRenderThread);
}

bool NonLocalMeansFilterPlain(const uint16_t* source, ptrdiff_t sourceStride, uint16_t* destination,
                              ptrdiff_t destinationStride, int x0, int y0, int width, int height, int patchSize,
                              double strength, float blackR, float blackG, float blackB, const float colorMatrix[9],
                              int borderExtra) {
  static const std::atomic<bool> kNoAbort{false};
  return RunFilter(source, sourceStride, destination, destinationStride, x0, y0, width, height, patchSize, strength,
                   blackR, blackG, blackB, colorMatrix, borderExtra, kNoAbort, true, false);
}

namespace {

// Image-library files share the engine's raw flag until the pipeline clears
// it, and a failed library load keeps the previous image's buffers.
bool IsLibraryImage(const RenderWindow& engine) {
  const std::string extension = platform::LowerExtension(engine.m_imageFile);
  return extension == "jpg" || extension == "jpeg" || extension == "png" || extension == "exr" || extension == "hdr";
}

}  // namespace

void RunNoiseReduction(RenderWindow& engine) {
  try {
    const Decoder& decoder = main_decoder();
    if (!engine.m_isRawImage || decoder.cfa_pattern == 0 || IsLibraryImage(engine)) return;
    // Only the full-size image of this load, finished: never a failed load's
    // missing or previous buffer.
    if (g_bAbortProcessing || !engine.m_fullVersionFinished) return;
    const std::shared_ptr<PixelBuffer> full = engine.m_fullImage;
    const int32_t width = engine.m_width, height = engine.m_height;
    if (!full || !full->data || width <= 0 || height <= 0 || full->visibleWidth != width ||
        full->visibleHeight != height || full->xOffset != 8 || full->yOffset != 8 || full->allocatedWidth < width + 8 ||
        full->allocatedHeight < height + 8 || !engine.m_colorProcessor)
      return;

    delete engine.m_denoisedImage;
    engine.m_denoisedImage = nullptr;
    auto* denoised = new PixelBuffer(width + 17, height + 17, 8, 8, width, height);
    engine.m_denoisedImage = denoised;

    const ColorProcessor& processor = *engine.m_colorProcessor;
    float matrix[9];
    processor.GetColorMatrix(matrix);
    const double strength = NoiseFilterStrength(EstimateNoiseLevel());
    // Both buffers from their allocated start, so that positions match.
    const bool complete =
        NonLocalMeansFilter(reinterpret_cast<const uint16_t*>(full->data), full->rowStride,
                            reinterpret_cast<uint16_t*>(denoised->data), denoised->rowStride, 0, 0, width + 8,
                            height + 8, 6, strength, processor.m_inputOffset[0], processor.m_inputOffset[1],
                            processor.m_inputOffset[2], matrix, 2, g_bAbortProcessing, engine.m_bYieldToDisplay.load());
    if (!complete || g_bAbortProcessing) return;
    denoised->MirrorMargins();
    g_bNoiseFilterReady = true;
    engine.m_noiseFiltered = true;
  } catch (const std::bad_alloc& e) {
    ReportEngineMessage(e.what(), kNoiseFilterMemoryCaption);
  } catch (...) {
    ReportEngineMessage(kNoiseFilterFailedMessage, kEngineErrorCaption);
  }
}

}  // namespace halvex
