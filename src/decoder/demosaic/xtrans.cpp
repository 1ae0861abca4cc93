// X-Trans interpolation: directional estimates in 512 x 512 tiles, chosen by
// their smoothness in CIELab.
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <omp.h>

#include "decoder/decoder.h"
#include "decoder/demosaic/common.h"

namespace halvex {

using demosaic::clip16;

namespace {

constexpr int kTile = 512;
constexpr int kDirections = 4;  // one pass

constexpr int16_t kRotations[12] = {1, 0, 0, 1, -1, 0, 0, -1, 1, 0, 0, 1};
constexpr int16_t kHexagonPatterns[2][16] = {{0, 1, 0, -1, 2, 0, -1, 0, 1, 1, 1, -1, 0, 0, 0, 0},
                                             {0, 1, 0, -2, 1, 0, -2, 0, 1, 1, -2, -2, 1, -1, -1, 1}};
constexpr int kDerivativeSteps[4] = {1, kTile, kTile + 1, kTile - 1};

struct XtransWork {
  uint16_t rgb[kDirections][kTile][kTile][3];
  int16_t lab[kTile][kTile][3];
  float drv[kDirections][kTile][kTile];
  uint8_t homo[kDirections][kTile][kTile];
};
static_assert(sizeof(XtransWork) == 13107200);

inline int64_t square(int64_t v) { return v * v; }

}  // namespace

void Decoder::xtrans_interpolate(int passes) { xtrans_run(passes, true); }
void Decoder::xtrans_interpolate_serial(int passes) { xtrans_run(passes, false); }

void Decoder::xtrans_run(int passes, bool parallel) {
  if (cfa_pattern == 0 || !demosaic_image_usable()) return;
  const int w = width, h = height;
  int sr = 0, sc = 0;
  // The estimates assume the X-Trans arrangement of greens (which also keeps
  // every neighbour they reach inside the image and the tile). Other layouts,
  // and pictures too small for a tile, get the method that handles all.
  if (cfa_pattern != 9 || channel_count != 3 || !find_xtrans_solitary_green(&sr, &sc) || w < 23 || h < 23) {
    bilinear_run(parallel);
    return;
  }
  if (verbose) discard_diagnostic(stderr, "%d-pass X-Trans interpolation...\n", passes);
  convert_to_cielab(nullptr, nullptr);
  std::vector<int> tile_tops, tile_lefts;
  for (int top = 3; top < h - 19; top += kTile - 16) tile_tops.push_back(top);
  for (int left = 3; left < w - 19; left += kTile - 16) tile_lefts.push_back(left);
  // One work area per tile that can run at once (see the waves below).
  int workers = 1;
  if (demosaic::worth_parallel(parallel, uint64_t(w) * h)) {
    const int widest_wave = std::min(int(tile_tops.size()), (int(tile_lefts.size()) + 1) / 2);
    workers = std::max(1, std::min(omp_get_max_threads(), widest_wave));
  }
  std::unique_ptr<demosaic::HeapBlock> buffer(new demosaic::HeapBlock(sizeof(XtransWork) * size_t(workers)));
  if (!buffer->pointer && workers > 1) {
    workers = 1;
    buffer.reset(new demosaic::HeapBlock(sizeof(XtransWork)));
  }
  check_allocation(buffer->pointer, "xtrans_interpolate()");
  XtransWork* const work_areas = static_cast<XtransWork*>(buffer->pointer);
  uint16_t(*const img)[4] = image;
  auto color = [this](int row, int col) { return int(xtrans_pattern[(row + 6) % 6][(col + 6) % 6]); };

  // Neighbour offsets of each position of a 3 x 3 block, in image pixels
  // (set 0) and in tile pixels (set 1). 32-bit, so that wide images fit.
  int32_t hexagons[3][3][2][8] = {};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const int g = color(r, c) == 1;
      int ng = 0;
      for (int d = 0; d < 10; d += 2) {
        if (color(r + kRotations[d], c + kRotations[d + 2]) == 1) ng = 0;
        else ++ng;
        if (ng == g + 1) {
          for (int i = 0; i < 8; ++i) {
            const int p = kHexagonPatterns[g][i * 2], q = kHexagonPatterns[g][i * 2 + 1];
            const int v = kRotations[d] * p + kRotations[d + 1] * q;
            const int hh = kRotations[d + 2] * p + kRotations[d + 3] * q;
            const int j = i ^ (g * 2 & d);
            hexagons[r][c][0][j] = hh + v * w;
            hexagons[r][c][1][j] = hh + v * kTile;
          }
        }
      }
    }
  }

  // Bounds of the greens around each non-green pixel: channel 1 the lower,
  // channel 3 the upper.
  for (int row = 2; row < h - 2; ++row) {
    const int start_row = row;
    int lo = 65535, hi = 0;
    for (int col = 2; col < w - 2; ++col) {
      if (color(row, col) == 1) {
        lo = 65535;
        hi = 0;
        continue;
      }
      uint16_t(*pix)[4] = img + size_t(row) * w + col;
      const int32_t* hex = hexagons[row % 3][col % 3][0];
      if (hi == 0) {
        for (int c = 0; c < 6; ++c) {
          const int v = pix[hex[c]][1];
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      }
      pix[0][1] = uint16_t(lo);
      pix[0][3] = uint16_t(hi);
      const int k = (row - sr) % 3;
      if (k == 1 && row < h - 3) {
        ++row;
        --col;
      } else if (k == 2) {
        lo = 65535;
        hi = 0;
        col += 2;
        if (col < w - 3 && row > 2) --row;
      }
    }
    // The walk may end a row above where it began; never go back, so that
    // the rows always advance.
    if (row < start_row) row = start_row;
  }

  auto run_tile = [&](int top, int left, XtransWork& work) {
    const int mrow = std::min(top + kTile, h - 3), mcol = std::min(left + kTile, w - 3);
    int mr = mrow - top, mc = mcol - left;

    for (int row = top; row < mrow; ++row)
      for (int col = left; col < mcol; ++col)
        std::memcpy(work.rgb[0][row - top][col - left], img[size_t(row) * w + col], sizeof(uint16_t[3]));
    for (int d = 1; d < kDirections; ++d) std::memcpy(work.rgb[d], work.rgb[0], sizeof work.rgb[0]);

    // Green estimates at the non-green pixels, limited by the bounds.
    for (int row = top; row < mrow; ++row) {
      const int s = (row - sr) % 3 == 0;
      for (int col = left; col < mcol; ++col) {
        const int f = color(row, col);
        if (f == 1) continue;
        uint16_t(*pix)[4] = img + size_t(row) * w + col;
        const int32_t* hex = hexagons[row % 3][col % 3][0];
        int e[4];
        e[0] = 174 * (pix[hex[1]][1] + pix[hex[0]][1]) - 46 * (pix[2 * hex[1]][1] + pix[2 * hex[0]][1]);
        e[1] = 223 * pix[hex[3]][1] + pix[hex[2]][1] * 33 + 92 * (pix[0][f] - pix[-hex[2]][f]);
        for (int c = 0; c < 2; ++c)
          e[2 + c] = 164 * pix[hex[4 + c]][1] + 92 * pix[-2 * hex[4 + c]][1] +
                     33 * (2 * pix[0][f] - pix[3 * hex[4 + c]][f] - pix[-3 * hex[4 + c]][f]);
        const int lo = pix[0][1], hi = pix[0][3];
        for (int c = 0; c < 4; ++c)
          work.rgb[c ^ s][row - top][col - left][1] = uint16_t(std::max(lo, std::min(e[c] >> 8, hi)));
      }
    }

    // Red and blue at the solitary greens, in six directions kept as four.
    for (int row = (top - sr + 4) / 3 * 3 + sr; row < mrow - 2; row += 3) {
      for (int col = (left - sc + 4) / 3 * 3 + sc; col < mcol - 2; col += 3) {
        uint16_t(*rix)[3] = &work.rgb[0][row - top][col - left];
        int hc = color(row, col + 1);
        float diff[6] = {};
        int est[3][6] = {};
        for (int i = 1, d = 0; d < 6; ++d, i ^= kTile ^ 1, hc ^= 2) {
          for (int c = 0; c < 2; ++c, hc ^= 2) {
            const int n = i << c;
            const int gd = 2 * rix[0][1] - rix[n][1] - rix[-n][1];
            est[hc][d] = gd + rix[n][hc] + rix[-n][hc];
            if (d > 1) diff[d] += float(square(rix[n][1] - rix[-n][1] - rix[n][hc] + rix[-n][hc]) + square(gd));
          }
          if (d > 1 && (d & 1) && diff[d - 1] < diff[d]) {
            est[0][d] = est[0][d - 1];
            est[2][d] = est[2][d - 1];
          }
          if (d < 2 || (d & 1)) {
            rix[0][0] = uint16_t(clip16(est[0][d] / 2));
            rix[0][2] = uint16_t(clip16(est[2][d] / 2));
            rix += kTile * kTile;
          }
        }
      }
    }

    // Red at the blue pixels and blue at the red pixels.
    for (int row = top + 3; row < mrow - 3; ++row) {
      const int n = (row - sr) % 3 ? kTile : 1;
      const int across = 3 * (n ^ kTile ^ 1);
      for (int col = left + 3; col < mcol - 3; ++col) {
        const int f = 2 - color(row, col);
        if (f == 1) continue;
        uint16_t(*rix)[3] = &work.rgb[0][row - top][col - left];
        for (int d = 0; d < kDirections; ++d, rix += kTile * kTile) {
          const int g0 = rix[0][1];
          const bool along = d > 1 || ((d ^ n) & 1) ||
                             std::abs(g0 - rix[n][1]) + std::abs(g0 - rix[-n][1]) <
                                 2 * (std::abs(g0 - rix[across][1]) + std::abs(g0 - rix[-across][1]));
          const int i = along ? n : across;
          rix[0][f] = uint16_t(clip16((rix[i][f] + rix[-i][f] + 2 * g0 - rix[i][1] - rix[-i][1]) / 2));
        }
      }
    }

    // Red and blue at the 2 x 2 green blocks, in directions 0 and 1.
    for (int row = top + 2; row < mrow - 2; ++row) {
      if ((row - sr) % 3 == 0) continue;
      for (int col = left + 2; col < mcol - 2; ++col) {
        if ((col - sc) % 3 == 0) continue;
        uint16_t(*rix)[3] = &work.rgb[0][row - top][col - left];
        const int32_t* hex = hexagons[row % 3][col % 3][1];
        for (int d = 0; d < kDirections; d += 2, rix += kTile * kTile) {
          if (hex[d] + hex[d + 1]) {
            const int g = 3 * rix[0][1] - 2 * rix[hex[d]][1] - rix[hex[d + 1]][1];
            for (int c = 0; c < 4; c += 2)
              rix[0][c] = uint16_t(clip16((g + 2 * rix[hex[d]][c] + rix[hex[d + 1]][c]) / 3));
          } else {
            const int g = 2 * rix[0][1] - rix[hex[d]][1] - rix[hex[d + 1]][1];
            for (int c = 0; c < 4; c += 2) rix[0][c] = uint16_t(clip16((g + rix[hex[d]][c] + rix[hex[d + 1]][c]) / 2));
          }
        }
      }
    }

    // CIELab of each direction and its second derivative along it.
    for (int d = 0; d < kDirections; ++d) {
      for (int row = 2; row < mr - 2; ++row)
        for (int col = 2; col < mc - 2; ++col) convert_to_cielab(work.rgb[d][row][col], work.lab[row][col]);
      const int f = kDerivativeSteps[d & 3];
      for (int row = 3; row < mr - 3; ++row) {
        for (int col = 3; col < mc - 3; ++col) {
          const int16_t(*lix)[3] = &work.lab[row][col];
          const int g = 2 * lix[0][0] - lix[f][0] - lix[-f][0];
          work.drv[d][row][col] = float(square(g) + square(2 * lix[0][1] - lix[f][1] - lix[-f][1] + g * 500 / 232) +
                                        square(2 * lix[0][2] - lix[f][2] - lix[-f][2] - g * 500 / 580));
        }
      }
    }

    // Homogeneity: neighbours whose derivative stays within eight times
    // the pixel's smallest.
    std::memset(work.homo, 0, sizeof work.homo);
    for (int row = 4; row < mr - 4; ++row) {
      for (int col = 4; col < mc - 4; ++col) {
        float t = FLT_MAX;
        for (int d = 0; d < kDirections; ++d) t = std::min(t, work.drv[d][row][col]);
        t *= 8;
        for (int d = 0; d < kDirections; ++d) {
          uint8_t count = 0;
          for (int v = -1; v <= 1; ++v)
            for (int u = -1; u <= 1; ++u)
              if (work.drv[d][row + v][col + u] <= t) ++count;
          work.homo[d][row][col] = count;
        }
      }
    }

    // Average the most homogeneous directions into the image.
    if (h - top < kTile + 4) mr = h - top + 2;
    if (w - left < kTile + 4) mc = w - left + 2;
    for (int row = std::min(top, 8); row < mr - 8; ++row) {
      for (int col = std::min(left, 8); col < mc - 8; ++col) {
        int hm[kDirections] = {};
        for (int d = 0; d < kDirections; ++d)
          for (int v = -2; v <= 2; ++v)
            for (int u = -2; u <= 2; ++u) hm[d] += work.homo[d][row + v][col + u];
        int most = hm[0];
        for (int d = 1; d < kDirections; ++d) most = std::max(most, hm[d]);
        most -= most >> 3;
        int sum[3] = {}, count = 0;
        for (int d = 0; d < kDirections; ++d) {
          if (hm[d] < most) continue;
          for (int c = 0; c < 3; ++c) sum[c] += work.rgb[d][row][col][c];
          ++count;
        }
        uint16_t* pix = img[size_t(row + top) * w + (col + left)];
        for (int c = 0; c < 3; ++c) pix[c] = uint16_t(sum[c] / count);
      }
    }
  };

  // Tiles overlap, and a tile reads what the tiles before it wrote in the
  // overlap. Tile (i, j) touches only tiles (i +- 1, j +- 1), so running the
  // tiles in waves of equal 2i + j keeps every such pair in its serial order
  // while the tiles of one wave run side by side.
  const int tile_rows = int(tile_tops.size()), tile_cols = int(tile_lefts.size());
  if (workers == 1) {
    for (int top : tile_tops)
      for (int left : tile_lefts) run_tile(top, left, work_areas[0]);
  } else {
    for (int wave = 0; wave <= 2 * (tile_rows - 1) + tile_cols - 1; ++wave) {
      const int first_row = std::max(0, (wave - tile_cols + 2) / 2);
      const int last_row = std::min(tile_rows - 1, wave / 2);
#pragma omp parallel for schedule(dynamic, 1) num_threads(workers)
      for (int i = first_row; i <= last_row; ++i) {
        run_tile(tile_tops[i], tile_lefts[wave - 2 * i], work_areas[omp_get_thread_num()]);
      }
    }
  }
  buffer.reset();
  fill_border_by_average(8);
}

}  // namespace halvex
