// PPG interpolation for three-colour Bayer layouts.
#include <cstdlib>

#include "decoder/decoder.h"
#include "decoder/demosaic/common.h"

namespace halvex {

using demosaic::bayer_code;
using demosaic::clip16;

void Decoder::ppg_interpolate() { ppg_run(true); }
void Decoder::ppg_interpolate_serial() { ppg_run(false); }

// Three passes run in a fixed order: green is completed first, because both later passes add
// colour differences measured against it. Within a pass no pixel reads a value that the same pass
// writes, so rows can be shared among threads.
void Decoder::ppg_run(bool parallel) {
  if (cfa_pattern == 0 || !demosaic_image_usable()) return;
  // Made for red, green and blue on a Bayer grid; other layouts get the
  // method that handles every layout.
  if (!is_three_color_bayer()) {
    bilinear_run(parallel);
    return;
  }
  parallel = demosaic::worth_parallel(parallel, uint64_t(width) * height);
  // The green pass reaches three pixels each way and skips a band that wide. The later passes
  // start one pixel in, so they need the greens filled here.
  fill_border_by_average(3);
  if (verbose) discard_diagnostic(stderr, "PPG interpolation...\n");
  const int w = width, h = height;
  const uint32_t word = cfa_pattern;
  const int dir[5] = {1, w, -1, -w, 1};
  uint16_t(*const img)[4] = image;

  // Green at the red and blue sites.
#pragma omp parallel for schedule(static) if (parallel)
  for (int row = 3; row < h - 3; ++row) {
    // Column 3 has the parity of column 1, and green is the only odd code, so a green there moves
    // the start to column 4.
    const int first = 3 + (bayer_code(word, row, 1) & 1);
    const int c = bayer_code(word, row, first);
    for (int col = first; col < w - 3; col += 2) {
      uint16_t(*pix)[4] = img + size_t(row) * w + col;
      int diff[2], guess[2];
      for (int i = 0; i < 2; ++i) {
        const int d = dir[i];
        // Four times the estimate: greens 100 and 110 around a red 60, with reds 50 two steps
        // away, give 440, hence 110 after the shift.
        guess[i] = (pix[-d][1] + pix[0][c] + pix[d][1]) * 2 - pix[-2 * d][c] - pix[2 * d][c];
        diff[i] = (std::abs(pix[-2 * d][c] - pix[0][c]) + std::abs(pix[2 * d][c] - pix[0][c]) +
                   std::abs(pix[-d][1] - pix[d][1])) *
                      3 +
                  (std::abs(pix[3 * d][1] - pix[d][1]) + std::abs(pix[-3 * d][1] - pix[-d][1])) * 2;
      }
      const int i = diff[0] > diff[1] ? 1 : 0;
      const int d = dir[i];
      const int lo = std::min(pix[-d][1], pix[d][1]), hi = std::max(pix[-d][1], pix[d][1]);
      // The clamp to the two greens along the chosen direction also stops overshoot and negative
      // guesses.
      pix[0][1] = uint16_t(std::clamp(guess[i] >> 2, lo, hi));
    }
  }

  // Red and blue at the green sites.
#pragma omp parallel for schedule(static) if (parallel)
  for (int row = 1; row < h - 1; ++row) {
    const int first = 1 + (bayer_code(word, row, 0) & 1);
    const int row_color = bayer_code(word, row, first + 1);
    for (int col = first; col < w - 1; col += 2) {
      uint16_t(*pix)[4] = img + size_t(row) * w + col;
      int c = row_color;
      // The vertical neighbours of a green hold the opposite colour to the horizontal ones, so c
      // flips between 0 and 2.
      for (int i = 0; i < 2; ++i, c = 2 - c) {
        const int d = dir[i];
        pix[0][c] = uint16_t(clip16((pix[-d][c] + pix[d][c] + 2 * pix[0][1] - pix[-d][1] - pix[d][1]) >> 1));
      }
    }
  }

  // Blue at the red sites and red at the blue sites.
#pragma omp parallel for schedule(static) if (parallel)
  for (int row = 1; row < h - 1; ++row) {
    const int first = 1 + (bayer_code(word, row, 1) & 1);
    const int c = 2 - bayer_code(word, row, first);
    for (int col = first; col < w - 1; col += 2) {
      uint16_t(*pix)[4] = img + size_t(row) * w + col;
      int diff[2], guess[2];
      for (int i = 0; i < 2; ++i) {
        // The sums are the diagonals w + 1 and w - 1, where the sensor sampled colour c.
        const int d = dir[i] + dir[i + 1];
        diff[i] = std::abs(pix[-d][c] - pix[d][c]) + std::abs(pix[-d][1] - pix[0][1]) + std::abs(pix[d][1] - pix[0][1]);
        guess[i] = pix[-d][c] + pix[d][c] + 2 * pix[0][1] - pix[-d][1] - pix[d][1];
      }
      int v;
      if (diff[0] != diff[1]) v = guess[diff[0] < diff[1] ? 1 : 0] >> 1;  // the larger difference's guess
      else v = (guess[0] + guess[1]) >> 2;
      pix[0][c] = uint16_t(clip16(v));
    }
  }
}

}  // namespace halvex
