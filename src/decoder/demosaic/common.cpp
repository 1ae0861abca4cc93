// Pre-interpolation, the border fill and the layout checks that route each
// demosaic method to the pictures it is made for.
#include <omp.h>

#include "decoder/decoder.h"
#include "decoder/demosaic/common.h"

namespace halvex {

using demosaic::bayer_code;

bool Decoder::demosaic_image_usable() const { return image != nullptr && uint64_t(width) * height <= image_capacity; }

bool Decoder::is_three_color_bayer() const {
  if (cfa_pattern == 0 || cfa_pattern == 1 || cfa_pattern == 9 || channel_count != 3) return false;
  const int green_phase = bayer_code(cfa_pattern, 0, 0) == 1 ? 0 : 1;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 2; ++c) {
      const int code = bayer_code(cfa_pattern, r, c);
      if (code > 2) return false;
      if ((code == 1) != (((r + c) & 1) == green_phase)) return false;
    }
    // The non-green of this row and of the next must be opposite colours, so
    // that every 3 x 3 window holds red, green and blue.
    const int here = bayer_code(cfa_pattern, r, (r + green_phase + 1) & 1);
    const int next = bayer_code(cfa_pattern, r + 1, (r + 1 + green_phase + 1) & 1);
    if (here + next != 2 || here == 1) return false;
  }
  return true;
}

bool Decoder::find_xtrans_solitary_green(int* solitary_row, int* solitary_col) const {
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c)
      if (xtrans_pattern[r][c] > 2) return false;
  for (int sr = 0; sr < 3; ++sr) {
    for (int sc = 0; sc < 3; ++sc) {
      bool matches = true;
      for (int r = 0; r < 6 && matches; ++r)
        for (int c = 0; c < 6 && matches; ++c) {
          const bool green_expected = ((r % 3) == sr) == ((c % 3) == sc);
          matches = (xtrans_pattern[r][c] == 1) == green_expected;
        }
      if (matches) {
        *solitary_row = sr;
        *solitary_col = sc;
        return true;
      }
    }
  }
  return false;
}

void Decoder::pre_interpolate() {
  if (cfa_pattern <= 1000 || channel_count != 3) return;
  if (!demosaic_image_usable()) return;
  const uint32_t word = cfa_pattern;
  const int h = height, w = width;
  // Each pixel coded 3 holds the second green in channel 3. For the words
  // identification makes these are exactly the rows and columns picked by
  // the word's bits 5 and 4r+2; taking the codes themselves keeps a word
  // from elsewhere from overwriting real greens.
  const bool parallel = demosaic::worth_parallel(true, uint64_t(w) * h);
#pragma omp parallel for schedule(static) if (parallel)
  for (int r = 0; r < h; ++r) {
    for (int parity = 0; parity < 2; ++parity) {
      if (bayer_code(word, r, parity) != 3) continue;
      uint16_t(*pixel)[4] = image + size_t(r) * w;
      for (int c = parity; c < w; c += 2) pixel[c][1] = pixel[c][3];
    }
  }
  cfa_pattern = word & ~((word & 0x55555555u) << 1);
}

void Decoder::fill_border_by_average(uint32_t band_width) {
  if (!demosaic_image_usable() || band_width == 0) return;
  const int h = height, w = width;
  const int band = int(std::min<uint32_t>(band_width, 65536));
  const int channels = int(std::min<uint32_t>(channel_count, 4));
  for (int row = 0; row < h; ++row) {
    const bool whole_row = row < band || row >= h - band;
    for (int col = 0; col < w; ++col) {
      // Middle rows: only the two side bands, jumping over the interior.
      if (!whole_row && col == band && w - band > band) col = w - band;
      if (!whole_row && col >= band && col < w - band) continue;
      uint32_t sum[4] = {}, count[4] = {};
      for (int y = row - 1; y <= row + 1; ++y) {
        if (y < 0 || y >= h) continue;
        for (int x = col - 1; x <= col + 1; ++x) {
          if (x < 0 || x >= w) continue;
          const int f = filter_color(y, x);
          sum[f] += image[size_t(y) * w + x][f];
          ++count[f];
        }
      }
      const int f = filter_color(row, col);
      uint16_t* pixel = image[size_t(row) * w + col];
      for (int c = 0; c < channels; ++c)
        if (c != f && count[c]) pixel[c] = uint16_t(sum[c] / count[c]);
    }
  }
}

void Decoder::layered_sensor_interpolate() {}

}  // namespace halvex
