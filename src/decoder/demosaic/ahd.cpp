// The CIELab conversion and AHD interpolation for three-colour Bayer layouts.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <omp.h>

#include "decoder/decoder.h"
#include "decoder/demosaic/common.h"

namespace halvex {

using demosaic::bayer_code;
using demosaic::clip16;

namespace {

constexpr double kXyzFromSrgb[3][3] = {
    {0.4124564, 0.3575761, 0.1804375}, {0.2126729, 0.7151522, 0.072175}, {0.0193339, 0.119192, 0.9503041}};
constexpr float kD65WhitePoint[3] = {0.950456f, 1.0f, 1.088754f};

constexpr int kTile = 512;

// One tile's work area: two directional candidates, their CIELab values and
// their homogeneity maps, each of rows of `stride` pixels. A tile never
// reaches below or past the image, so an image lower or narrower than a tile
// needs only as many rows and columns as it has.
struct AhdWork {
  uint16_t (*rgb[2])[3];
  int16_t (*lab[2])[3];
  uint8_t* homo[2];
};
constexpr size_t kAhdPixelBytes = 26;  // of the six arrays together

std::atomic<size_t> g_ahdWorkAreaBytes{0};

inline uint16_t limit_between(int value, int a, int b) {
  return uint16_t(std::clamp(value, std::min(a, b), std::max(a, b)));
}

inline uint32_t square(int v) {
  const uint32_t u = uint32_t(std::abs(v));
  return u * u;
}

// The cube-root curve depends on nothing of the image: computed once (65,536
// powers), copied into the decoder at each set-up.
struct CubeRootTable {
  float values[65536];
  CubeRootTable() {
    for (int i = 0; i < 65536; ++i) {
      const float t = float(i * (1.0 / 65535));
      values[i] = double(t) > 0.008856 ? powf(t, 0.33333334f) : float(7.787 * double(t) + 0.13793103448275862);
    }
  }
};

}  // namespace

size_t demosaic::ahd_work_area_bytes() { return g_ahdWorkAreaBytes.load(); }

void Decoder::convert_to_cielab(const uint16_t* camera, int16_t lab[3]) {
  if (!camera) {
    static const CubeRootTable* const cube_roots = new CubeRootTable;
    static_assert(sizeof lab_cube_root_table == sizeof cube_roots->values);
    std::memcpy(lab_cube_root_table, cube_roots->values, sizeof lab_cube_root_table);
    lab_channel_count = std::min<uint32_t>(channel_count, 4);
    for (int k = 0; k < 3; ++k) {
      const double reciprocal = 1.0 / double(kD65WhitePoint[k]);
      for (uint32_t c = 0; c < lab_channel_count; ++c) {
        float sum = 0;
        for (int m = 0; m < 3; ++m)
          sum = float(double(sum) + kXyzFromSrgb[k][m] * double(rgb_from_camera[m][c]) * reciprocal);
        xyz_from_camera[k][c] = sum;
      }
    }
    return;
  }
  float xyz[3] = {0.5f, 0.5f, 0.5f};
  for (uint32_t c = 0; c < lab_channel_count; ++c) {
    const float v = float(camera[c]);
    xyz[0] += xyz_from_camera[0][c] * v;
    xyz[1] += xyz_from_camera[1][c] * v;
    xyz[2] += xyz_from_camera[2][c] * v;
  }
  float f[3];
  for (int k = 0; k < 3; ++k) {
    // Clamped as floats: a matrix from a file may give sums far outside the
    // table (or not a number).
    int index = 0;
    if (xyz[k] >= 65535.0f) index = 65535;
    else if (xyz[k] > 0.0f) index = int(xyz[k]);
    f[k] = lab_cube_root_table[index];
  }
  lab[0] = int16_t(int(f[1] * 7424.0f - 1024.0f));
  lab[1] = int16_t(int((f[0] - f[1]) * 32000.0f));
  lab[2] = int16_t(int((f[1] - f[2]) * 12800.0f));
}

void Decoder::ahd_interpolate() { ahd_run(true); }
void Decoder::ahd_interpolate_serial() { ahd_run(false); }

void Decoder::ahd_run(bool parallel) {
  if (cfa_pattern == 0 || !demosaic_image_usable()) return;
  // Candidates and their conversion assume three colours on a Bayer grid.
  if (!is_three_color_bayer()) {
    bilinear_run(parallel);
    return;
  }
  if (verbose) discard_diagnostic(stderr, "AHD interpolation...\n");
  convert_to_cielab(nullptr, nullptr);
  fill_border_by_average(5);

  const int w = width, h = height;
  const uint32_t word = cfa_pattern;
  std::vector<std::pair<int, int>> tiles;
  for (int top = 2; top < h - 5; top += kTile - 6)
    for (int left = 2; left < w - 5; left += kTile - 6) tiles.emplace_back(top, left);

  // Tiles read only own-colour samples and write only the other channels of
  // disjoint areas, so they can run side by side, each in a work area of
  // its own.
  int workers = 1;
  if (demosaic::worth_parallel(parallel, uint64_t(w) * h))
    workers = std::max(1, std::min<int>(omp_get_max_threads(), int(tiles.size())));
  const size_t rows = size_t(std::clamp(h, 1, kTile));
  const int stride = std::clamp(w, 1, kTile);
  // Rounded up so that every array starts 8-byte aligned.
  const size_t area_pixels = (rows * size_t(stride) + 7) & ~size_t{7};
  const size_t worker_bytes = area_pixels * kAhdPixelBytes;
  std::unique_ptr<demosaic::HeapBlock> area(new demosaic::HeapBlock(worker_bytes * size_t(workers)));
  if (!area->pointer && workers > 1) {
    workers = 1;
    area.reset(new demosaic::HeapBlock(worker_bytes));
  }
  check_allocation(area->pointer, "ahd_interpolate()");
  g_ahdWorkAreaBytes = size_t(workers) * worker_bytes;
  std::vector<AhdWork> work_areas(static_cast<size_t>(workers));
  uint8_t* next = static_cast<uint8_t*>(area->pointer);
  for (AhdWork& work : work_areas) {
    for (int d = 0; d < 2; ++d) {
      work.rgb[d] = reinterpret_cast<uint16_t(*)[3]>(next);
      next += area_pixels * sizeof work.rgb[d][0];
      work.lab[d] = reinterpret_cast<int16_t(*)[3]>(next);
      next += area_pixels * sizeof work.lab[d][0];
      work.homo[d] = next;
      next += area_pixels;
    }
  }
  uint16_t(*const img)[4] = image;

  auto run_tile = [&](int top, int left, AhdWork& work) {
    // Green along the row (0) and along the column (1) at the non-green sites.
    for (int row = top; row < top + kTile && row < h - 2; ++row) {
      int col = left + (bayer_code(word, row, left) & 1);
      const int c = bayer_code(word, row, col);
      for (; col < left + kTile && col < w - 2; col += 2) {
        uint16_t(*pix)[4] = img + size_t(row) * w + col;
        uint16_t* out0 = work.rgb[0][size_t(row - top) * stride + (col - left)];
        uint16_t* out1 = work.rgb[1][size_t(row - top) * stride + (col - left)];
        int v = ((pix[-1][1] + pix[0][c] + pix[1][1]) * 2 - pix[-2][c] - pix[2][c]) >> 2;
        out0[1] = limit_between(v, pix[-1][1], pix[1][1]);
        v = ((pix[-w][1] + pix[0][c] + pix[w][1]) * 2 - pix[-2 * w][c] - pix[2 * w][c]) >> 2;
        out1[1] = limit_between(v, pix[-w][1], pix[w][1]);
      }
    }
    // Red and blue of both candidates, then their CIELab values.
    for (int d = 0; d < 2; ++d) {
      for (int row = top + 1; row < top + kTile - 1 && row < h - 3; ++row) {
        for (int col = left + 1; col < left + kTile - 1 && col < w - 3; ++col) {
          uint16_t(*pix)[4] = img + size_t(row) * w + col;
          uint16_t(*rix)[3] = &work.rgb[d][size_t(row - top) * stride + (col - left)];
          const int f = bayer_code(word, row, col);
          if (f == 1) {
            const int c = bayer_code(word, row + 1, col);
            rix[0][2 - c] =
                uint16_t(clip16(pix[0][1] + ((pix[-1][2 - c] + pix[1][2 - c] - rix[-1][1] - rix[1][1]) >> 1)));
            rix[0][c] =
                uint16_t(clip16(pix[0][1] + ((pix[-w][c] + pix[w][c] - rix[-stride][1] - rix[stride][1]) >> 1)));
          } else {
            const int c = 2 - f;
            rix[0][c] = uint16_t(clip16(
                rix[0][1] + ((pix[-w - 1][c] + pix[-w + 1][c] + pix[w - 1][c] + pix[w + 1][c] - rix[-stride - 1][1] -
                              rix[-stride + 1][1] - rix[stride - 1][1] - rix[stride + 1][1] + 1) >>
                             2)));
          }
          rix[0][f] = pix[0][f];
          convert_to_cielab(rix[0], work.lab[d][size_t(row - top) * stride + (col - left)]);
        }
      }
    }
    // How many of the four neighbours of each candidate lie within the bounds.
    for (int d = 0; d < 2; ++d) std::memset(work.homo[d], 0, area_pixels);
    const int adjacent[4] = {-1, 1, -stride, stride};
    for (int row = top + 2; row < top + kTile - 2 && row < h - 4; ++row) {
      for (int col = left + 2; col < left + kTile - 2 && col < w - 4; ++col) {
        uint32_t ldiff[2][4], abdiff[2][4];
        for (int d = 0; d < 2; ++d) {
          const int16_t(*lix)[3] = &work.lab[d][size_t(row - top) * stride + (col - left)];
          for (int i = 0; i < 4; ++i) {
            const int16_t* n = lix[adjacent[i]];
            ldiff[d][i] = uint32_t(std::abs(lix[0][0] - n[0]));
            abdiff[d][i] = square(lix[0][1] - n[1]) + square(lix[0][2] - n[2]);
          }
        }
        const uint32_t leps = std::min(std::max(ldiff[0][0], ldiff[0][1]), std::max(ldiff[1][2], ldiff[1][3]));
        const uint32_t abeps = std::min(std::max(abdiff[0][0], abdiff[0][1]), std::max(abdiff[1][2], abdiff[1][3]));
        for (int d = 0; d < 2; ++d) {
          uint8_t count = 0;
          for (int i = 0; i < 4; ++i)
            if (ldiff[d][i] <= leps && abdiff[d][i] <= abeps) ++count;
          work.homo[d][size_t(row - top) * stride + (col - left)] = count;
        }
      }
    }
    // Keep the more homogeneous candidate, or the mean of both.
    for (int row = top + 3; row < top + kTile - 3 && row < h - 5; ++row) {
      for (int col = left + 3; col < left + kTile - 3 && col < w - 5; ++col) {
        const int tr = row - top, tc = col - left;
        int hm[2] = {0, 0};
        for (int d = 0; d < 2; ++d)
          for (int i = tr - 1; i <= tr + 1; ++i)
            for (int j = tc - 1; j <= tc + 1; ++j) hm[d] += work.homo[d][size_t(i) * stride + j];
        uint16_t* pix = img[size_t(row) * w + col];
        const int own = bayer_code(word, row, col);
        // The own sample equals both candidates' copy of it; leaving it alone
        // keeps the tiles from writing what another tile reads.
        const size_t at = size_t(tr) * stride + tc;
        for (int k = 0; k < 3; ++k) {
          if (k == own) continue;
          if (hm[0] != hm[1]) pix[k] = work.rgb[hm[1] > hm[0] ? 1 : 0][at][k];
          else pix[k] = uint16_t((work.rgb[0][at][k] + work.rgb[1][at][k]) >> 1);
        }
      }
    }
  };

  const int tile_count = int(tiles.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(workers) if (parallel && workers > 1)
  for (int t = 0; t < tile_count; ++t) {
    run_tile(tiles[t].first, tiles[t].second, work_areas[omp_get_thread_num()]);
  }
}

}  // namespace halvex
