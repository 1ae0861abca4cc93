// Bilinear and VNG interpolation for every layout that filter_color knows.
#include <climits>
#include <cstring>
#include <vector>

#include <omp.h>

#include "decoder/decoder.h"
#include "decoder/demosaic/common.h"

namespace halvex {

namespace {

// Rows of six values: y1, x1, y2, x2, shift, direction mask.
constexpr int16_t kVngTerms[64][6] = {
    {-2, -2, +0, -1, 0, 0x01}, {-2, -2, +0, +0, 1, 0x01}, {-2, -1, -1, +0, 0, 0x01}, {-2, -1, +0, -1, 0, 0x02},
    {-2, -1, +0, +0, 0, 0x03}, {-2, -1, +0, +1, 1, 0x01}, {-2, +0, +0, -1, 0, 0x06}, {-2, +0, +0, +0, 1, 0x02},
    {-2, +0, +0, +1, 0, 0x03}, {-2, +1, -1, +0, 0, 0x04}, {-2, +1, +0, -1, 1, 0x04}, {-2, +1, +0, +0, 0, 0x06},
    {-2, +1, +0, +1, 0, 0x02}, {-2, +2, +0, +0, 1, 0x04}, {-2, +2, +0, +1, 0, 0x04}, {-1, -2, -1, +0, 0, 0x80},
    {-1, -2, +0, -1, 0, 0x01}, {-1, -2, +1, -1, 0, 0x01}, {-1, -2, +1, +0, 1, 0x01}, {-1, -1, -1, +1, 0, 0x88},
    {-1, -1, +1, -2, 0, 0x40}, {-1, -1, +1, -1, 0, 0x22}, {-1, -1, +1, +0, 0, 0x33}, {-1, -1, +1, +1, 1, 0x11},
    {-1, +0, -1, +2, 0, 0x08}, {-1, +0, +0, -1, 0, 0x44}, {-1, +0, +0, +1, 0, 0x11}, {-1, +0, +1, -2, 1, 0x40},
    {-1, +0, +1, -1, 0, 0x66}, {-1, +0, +1, +0, 1, 0x22}, {-1, +0, +1, +1, 0, 0x33}, {-1, +0, +1, +2, 1, 0x10},
    {-1, +1, +1, -1, 1, 0x44}, {-1, +1, +1, +0, 0, 0x66}, {-1, +1, +1, +1, 0, 0x22}, {-1, +1, +1, +2, 0, 0x10},
    {-1, +2, +0, +1, 0, 0x04}, {-1, +2, +1, +0, 1, 0x04}, {-1, +2, +1, +1, 0, 0x04}, {+0, -2, +0, +0, 1, 0x80},
    {+0, -1, +0, +1, 1, 0x88}, {+0, -1, +1, -2, 0, 0x40}, {+0, -1, +1, +0, 0, 0x11}, {+0, -1, +2, -2, 0, 0x40},
    {+0, -1, +2, -1, 0, 0x20}, {+0, -1, +2, +0, 0, 0x30}, {+0, -1, +2, +1, 1, 0x10}, {+0, +0, +0, +2, 1, 0x08},
    {+0, +0, +2, -2, 1, 0x40}, {+0, +0, +2, -1, 0, 0x60}, {+0, +0, +2, +0, 1, 0x20}, {+0, +0, +2, +1, 0, 0x30},
    {+0, +0, +2, +2, 1, 0x10}, {+0, +1, +1, +0, 0, 0x44}, {+0, +1, +1, +2, 0, 0x10}, {+0, +1, +2, -1, 1, 0x40},
    {+0, +1, +2, +0, 0, 0x60}, {+0, +1, +2, +1, 0, 0x20}, {+0, +1, +2, +2, 0, 0x10}, {+1, -2, +1, +0, 0, 0x80},
    {+1, -1, +1, +1, 0, 0x88}, {+1, +0, +1, +2, 0, 0x08}, {+1, +0, +2, -1, 0, 0x40}, {+1, +0, +2, +1, 0, 0x10},
};

// Direction steps (row, column): up-left, up, up-right, right, down-right,
// down, down-left, left.
constexpr signed char kVngNeighbours[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}};

constexpr int kVngEnd = INT_MAX;
// A term takes at most 2 offsets, a shift, 4 directions and the end mark;
// with every term kept (a layout of one colour) a cell needs 64 x 8 + 1 + 16.
constexpr int kVngCellInts = 544;

}  // namespace

void Decoder::bilinear_interpolate() { bilinear_run(true); }
void Decoder::bilinear_interpolate_serial() { bilinear_run(false); }
void Decoder::vng_interpolate() { vng_run(true); }
void Decoder::vng_interpolate_serial() { vng_run(false); }

void Decoder::bilinear_run(bool parallel) {
  if (verbose) discard_diagnostic(stderr, "Bilinear interpolation...\n");
  // Without a colour filter every pixel is already complete.
  if (cfa_pattern == 0 || !demosaic_image_usable()) return;
  parallel = demosaic::worth_parallel(parallel, uint64_t(width) * height);
  const int size = cfa_pattern == 9 ? 6 : 16;
  const int channels = int(std::min<uint32_t>(channel_count, 4));
  const int w = width, h = height;
  fill_border_by_average(1);

  // code[row][col]: n, n x (offset, shift, colour), then (channel, multiplier)
  // pairs; at most 1 + 8 x 3 + 3 x 2 = 31 integers.
  int code[16][16][32];
  for (int row = 0; row < size; ++row) {
    for (int col = 0; col < size; ++col) {
      int* ip = code[row][col] + 1;
      const int f = filter_color(row, col);
      int weight[4] = {};
      int n = 0;
      for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
          const int color = filter_color(row + y, col + x);
          if (color == f) continue;
          const int shift = (y == 0) + (x == 0);
          *ip++ = 4 * (y * w + x) + color;
          *ip++ = shift;
          *ip++ = color;
          weight[color] += 1 << shift;
          ++n;
        }
      }
      code[row][col][0] = n;
      for (int c = 0; c < channels; ++c) {
        // A colour missing from the neighbourhood (only on odd layouts)
        // leaves that channel as it was.
        if (c == f || weight[c] == 0) continue;
        *ip++ = c;
        *ip++ = 256 / weight[c];
      }
      *ip = -1;
    }
  }

#pragma omp parallel for schedule(static) if (parallel)
  for (int row = 1; row < h - 1; ++row) {
    for (int col = 1; col < w - 1; ++col) {
      uint16_t* pix = image[size_t(row) * w + col];
      const int* ip = code[row % size][col % size];
      int sum[4] = {};
      for (int i = *ip++; i--; ip += 3) sum[ip[2]] += pix[ip[0]] << ip[1];
      for (; *ip >= 0; ip += 2) pix[ip[0]] = uint16_t((sum[ip[0]] * ip[1]) >> 8);
    }
  }
}

void Decoder::vng_run(bool parallel) {
  bilinear_run(parallel);
  if (verbose) discard_diagnostic(stderr, "VNG interpolation...\n");
  if (cfa_pattern == 0 || !demosaic_image_usable()) return;
  const int w = width, h = height;
  const int channels = int(std::min<uint32_t>(channel_count, 4));
  int prow = 8, pcol = 2;
  if (cfa_pattern == 1) prow = pcol = 16;
  if (cfa_pattern == 9) prow = pcol = 6;

  demosaic::HeapBlock code_area(size_t(prow) * pcol * kVngCellInts * sizeof(int));
  check_allocation(code_area.pointer, "vng_interpolate()");
  int* const code_base = static_cast<int*>(code_area.pointer);
  const int* cell[16][16];
  int cell_color[16][16];
  int* ip = code_base;
  for (int row = 0; row < prow; ++row) {
    for (int col = 0; col < pcol; ++col) {
      cell[row][col] = ip;
      for (const auto& term : kVngTerms) {
        const int y1 = term[0], x1 = term[1], y2 = term[2], x2 = term[3];
        const int color = filter_color(row + y1, col + x1);
        if (filter_color(row + y2, col + x2) != color) continue;
        const int diag = (filter_color(row, col + 1) == color && filter_color(row + 1, col) == color) ? 2 : 1;
        if (std::abs(y1 - y2) == diag && std::abs(x1 - x2) == diag) continue;
        *ip++ = 4 * (y1 * w + x1) + color;
        *ip++ = 4 * (y2 * w + x2) + color;
        *ip++ = term[4];
        for (int d = 0; d < 8; ++d)
          if (term[5] & (1 << d)) *ip++ = d;
        *ip++ = -1;
      }
      *ip++ = kVngEnd;
      const int c0 = filter_color(row, col);
      cell_color[row][col] = c0;
      for (const auto& step : kVngNeighbours) {
        const int y = step[0], x = step[1];
        *ip++ = 4 * (y * w + x);
        const bool other_between = filter_color(row + y, col + x) != c0;
        *ip++ = (other_between && filter_color(row + 2 * y, col + 2 * x) == c0) ? 8 * (y * w + x) + c0 : 0;
      }
    }
  }

  if (h < 5 || w < 5) return;         // no pixel lies two from every edge
  const int first = 2, last = h - 2;  // rows first .. last - 1
  const int rows = last - first;
  int blocks = 1;
  if (demosaic::worth_parallel(parallel, uint64_t(w) * h))
    blocks = std::max(1, std::min(omp_get_max_threads(), rows / 16));

  // Each block computes its rows through a ring of three rows, so that a row
  // reaches the image only after nothing of the block reads it any more.
  // The first two and last two rows of a block are read by the neighbouring
  // blocks as well, so they wait in the block's own rows until all blocks are
  // done. With one block this is the plain ring.
  const size_t row_pixels = size_t(w);
  demosaic::HeapBlock ring_area(size_t(blocks) * 5 * row_pixels * sizeof(uint16_t[4]));
  check_allocation(ring_area.pointer, "vng_interpolate()");
  auto* const ring_base = static_cast<uint16_t(*)[4]>(ring_area.pointer);
  std::vector<int> block_first(blocks + 1);
  for (int b = 0; b <= blocks; ++b) block_first[b] = first + int(int64_t(rows) * b / blocks);

  auto compute_row = [&](int row, uint16_t(*out)[4]) {
    for (int col = 2; col < w - 2; ++col) {
      uint16_t* pix = image[size_t(row) * w + col];
      const int* p = cell[row % prow][col % pcol];
      int gval[8] = {};
      while (*p != kVngEnd) {
        const int diff = std::abs(pix[p[0]] - pix[p[1]]) << p[2];
        p += 3;
        while (*p != -1) gval[*p++] += diff;
        ++p;
      }
      ++p;
      int gmin = INT_MAX, gmax = 0;
      for (int g : gval) {
        gmin = std::min(gmin, g);
        gmax = std::max(gmax, g);
      }
      // Channels the routine does not compute keep the pixel's own values.
      std::memcpy(out[col], pix, sizeof(uint16_t[4]));
      if (gmax == 0) continue;
      const int threshold = gmin + (gmax >> 1);
      const int c0 = cell_color[row % prow][col % pcol];
      int sum[4] = {};
      int num = 0;
      for (int d = 0; d < 8; ++d, p += 2) {
        if (gval[d] > threshold) continue;
        for (int c = 0; c < channels; ++c) {
          if (c == c0 && p[1]) sum[c] += (pix[c] + pix[p[1]]) >> 1;
          else sum[c] += pix[p[0] + c];
        }
        ++num;
      }
      for (int c = 0; c < channels; ++c) {
        int t = pix[c0];
        if (c != c0) t += (sum[c] - sum[c0]) / num;
        out[col][c] = uint16_t(demosaic::clip16(t));
      }
    }
  };
  auto store_row = [&](int row, const uint16_t(*from)[4]) {
    std::memcpy(image[size_t(row) * w + 2], from[2], size_t(w - 4) * sizeof(uint16_t[4]));
  };

  // Where each block's last two rows are left in its ring.
  std::vector<uint16_t(*)[4]> tail(size_t(blocks) * 2);
#pragma omp parallel for schedule(static, 1) if (blocks > 1)
  for (int b = 0; b < blocks; ++b) {
    uint16_t(*const held)[4] = ring_base + size_t(b) * 5 * row_pixels;
    uint16_t(*ring[3])[4];
    for (int i = 0; i < 3; ++i) ring[i] = held + (2 + i) * row_pixels;
    const int r0 = block_first[b], r1 = block_first[b + 1];
    for (int row = r0; row < r1; ++row) {
      compute_row(row, ring[2]);
      const int done = row - 2;
      if (done >= r0 + 2) store_row(done, ring[0]);
      else if (done >= r0) std::memcpy(held + (done - r0) * row_pixels, ring[0], row_pixels * sizeof(uint16_t[4]));
      uint16_t(*t)[4] = ring[0];
      ring[0] = ring[1];
      ring[1] = ring[2];
      ring[2] = t;
    }
    tail[size_t(b) * 2] = ring[0];
    tail[size_t(b) * 2 + 1] = ring[1];
  }
  for (int b = 0; b < blocks; ++b) {
    const uint16_t(*const held)[4] = ring_base + size_t(b) * 5 * row_pixels;
    const int r0 = block_first[b], r1 = block_first[b + 1];
    for (int row = r0; row < std::min(r0 + 2, r1 - 2); ++row) store_row(row, held + (row - r0) * row_pixels);
    if (r1 - 2 >= r0) store_row(r1 - 2, tail[size_t(b) * 2]);
    if (r1 - 1 >= r0) store_row(r1 - 1, tail[size_t(b) * 2 + 1]);
  }
}

}  // namespace halvex
