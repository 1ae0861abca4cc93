/*
 * Measures the brightest sample, gathers the black of every sensor site and stretches the
 * decoder's image in place from black to white onto 16 bits. BlackLevelsOf builds a block of
 * blacks that repeats over the picture, SiteScales turns it and the white point into multipliers,
 * and the two scaling functions apply them. Scaling a mosaic and masking it again share one pixel
 * walk, so both keep the same channel at the same place. The maximum and the blacks describe
 * unscaled samples, so they have to be taken before the stretch overwrites them.
 */
#include "rawconverterlib/engine/white_point.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/parallel_loops.h"
#include "decoder/decoder.h"
#include "rawconverterlib/engine/engine_demosaic.h"
#include "rawconverterlib/engine/render_window.h"

namespace halvex {

MosaicPhase MosaicPhaseOf(uint32_t cfaPattern) {
  static const int kQuad[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  for (const auto& q : kQuad) {
    // The filter word holds a two-bit colour code for each site, and code 0 is red. In 0x61616161
    // the lowest code is 1 and the next is 0, so red is at row 0, column 1.
    if (((cfaPattern >> (2 * (2 * q[0] + q[1]))) & 3) == 0) return {q[0], q[1]};
  }
  return {int((cfaPattern >> 5) & 1), 0};
}

int32_t MeasureImageMaximum(const DecoderState& d) {
  // A missing image counts as zero rows, so 0 is stored and returned.
  const int64_t rows = d.image ? d.image_height : 0;
  const int64_t cols = d.image_width;
  // Per-row maxima, so that the row workers share no variable.
  std::vector<uint16_t> rowMax(size_t(std::max<int64_t>(rows, 0)), 0);
#pragma omp parallel for schedule(static) if (ParallelWorthwhile(rows * cols))
  for (int64_t y = 0; y < rows; ++y) {
    uint16_t m = 0;
    const uint16_t(*row)[4] = d.image + y * cols;
    for (int64_t x = 0; x < cols; ++x) m = std::max({m, row[x][0], row[x][1], row[x][2]});
    rowMax[size_t(y)] = m;
  }
  int32_t result = 0;
  for (uint16_t m : rowMax) result = std::max<int32_t>(result, m);
  g_measuredWhitePoint = result;
  return result;
}

int32_t MeasureImageMaximum() { return MeasureImageMaximum(main_decoder()); }

namespace {

int64_t Gcd(int64_t a, int64_t b) {
  while (b != 0) {
    a %= b;
    std::swap(a, b);
  }
  return a;
}

// Dividing first keeps the intermediate value small. Both arguments must be at least 1, since two
// zeros would divide by zero.
int64_t Lcm(int64_t a, int64_t b) { return a / Gcd(a, b) * b; }

// Rows and columns after which the colour filter's layout repeats.
void FilterRepeat(uint32_t cfaPattern, int64_t& rows, int64_t& cols) {
  if (cfaPattern == 0) {
    rows = cols = 1;
  } else if (cfaPattern == 1) {
    rows = cols = 16;
  } else if (cfaPattern == 9) {
    rows = cols = 6;
  } else {
    // Sixteen two-bit codes fill the 32-bit word as 8 rows of 2 columns.
    rows = 8;
    cols = 2;
  }
}

// These loaders average the masked columns into channel_black[0..3] and
// leave their sample counts in [4..7], where no block size is then.
bool CountsMaskedSamples(DecoderRoutine loader) {
  return loader == &Decoder::canon_compressed_load_raw || loader == &Decoder::ljpeg_load_raw;
}

}  // namespace

BlackLevels BlackLevelsOf(const Decoder& d) {
  const uint32_t* cb = d.channel_black;
  const bool dng = d.dng_format_version != 0;
  // A DNG's black is its black-level tags' alone; per-colour values a maker
  // note inside it gave describe the camera's own file.
  int64_t perColor[4] = {};
  bool colorBlacks = false;
  for (int c = 0; c < 4 && !dng; ++c) {
    perColor[c] = cb[c];
    colorBlacks |= cb[c] != 0;
  }
  // Panasonic's and Leica's per-colour blacks lie above black_level; the
  // others' are the whole black.
  const bool onTop = std::strcmp(d.make, "Panasonic") == 0 || std::strcmp(d.make, "Leica") == 0;
  const int64_t blockRows = cb[4], blockCols = cb[5];
  const bool block =
      blockRows >= 1 && blockCols >= 1 && blockRows * blockCols <= 4096 && !CountsMaskedSamples(d.load_raw);
  // A DNG's block of blacks is raised by the mean of its row and column
  // deltas, with masked areas or without.
  const int64_t delta = dng && block ? int64_t(d.black_level_deltas) : 0;

  int64_t filterRows, filterCols;
  FilterRepeat(d.cfa_pattern, filterRows, filterCols);
  BlackLevels b;
  // The combined block must be a multiple of both repeats, or one site would stand for different
  // colours or blacks. A 3-column block with a 2-column filter needs 6 columns.
  b.rows = int32_t(block ? Lcm(blockRows, filterRows) : filterRows);
  b.cols = int32_t(block ? Lcm(blockCols, filterCols) : filterCols);
  b.sites.assign(size_t(b.rows) * size_t(b.cols), 0);
  for (int32_t i = 0; i < b.rows; ++i) {
    for (int32_t j = 0; j < b.cols; ++j) {
      int64_t black = block ? int64_t(cb[6 + (i % blockRows) * blockCols + j % blockCols]) + delta : d.black_level;
      // A single nonzero per-colour value replaces the site's black for all colours. With
      // black_level 512 and a colour black of 500 the result is 500, or 1012 where the colour
      // blacks lie on top.
      if (colorBlacks && !onTop) black = 0;
      if (d.cfa_pattern != 0) black += perColor[d.filter_color(i, j) & 3];
      b.sites[size_t(i) * size_t(b.cols) + size_t(j)] = int32_t(std::clamp<int64_t>(black, 0, 65535));
    }
  }
  // Without a filter one site carries three colours, so their blacks cannot be folded into it and
  // stay separate.
  if (d.cfa_pattern == 0) {
    for (int c = 0; c < 3; ++c) b.channel[c] = int32_t(std::min<int64_t>(perColor[c], 65535));
  }
  return b;
}

BlackLevels UniformBlack(int32_t black) {
  BlackLevels b;
  // The block keeps its default size of 1 x 1, so this one site answers for the whole picture.
  b.sites = {black};
  return b;
}

namespace {

// The channel a covered pixel keeps: (i, c) 0, (i, c + 1) 1, (i + 1, c) 1,
// (i + 1, c + 1) 2. perPixel(pixel, channel, row, column).
template <class PerPixel>
void ForEachCoveredPixel(DecoderState& d, PerPixel&& perPixel) {
  if (!d.image) return;
  const MosaicPhase phase = MosaicPhaseOf(d.cfa_pattern);
  const int64_t height = std::min<int64_t>(d.height, d.image_height);
  const int64_t width = std::min<int64_t>(d.width, d.image_width);
  // A phase column of 1 drops one pair so that c + 1 stays inside the row: width 10 gives 4 pairs,
  // columns 1 to 8. Pixels outside the pairs are not visited and keep their values.
  const int64_t pairs = width / 2 - phase.col;
  if (pairs <= 0 || height < 3) return;
  const int64_t stride = d.image_width;
  // Row pairs i = rp, rp + 2, ... while i <= height - 3.
  const int64_t rowPairs = (height - 3 - phase.row) / 2 + 1;
#pragma omp parallel for schedule(static) if (ParallelWorthwhile(rowPairs * pairs * 4))
  // Each row belongs to one pair only, so threads never meet in a pixel as long as perPixel writes
  // just the one it is given.
  for (int64_t k = 0; k < rowPairs; ++k) {
    const int64_t i = phase.row + 2 * k;
    uint16_t(*top)[4] = d.image + i * stride;
    uint16_t(*bottom)[4] = top + stride;
    for (int64_t p = 0; p < pairs; ++p) {
      const int64_t c = phase.col + 2 * p;
      perPixel(top[c], 0, i, c);
      perPixel(top[c + 1], 1, i, c + 1);
      perPixel(bottom[c], 1, i + 1, c);
      perPixel(bottom[c + 1], 2, i + 1, c + 1);
    }
  }
}

}  // namespace

namespace {

// The stretch of each site of the blacks' block, and the site of every row
// and column of the picture, so that the loops look them up.
struct SiteScales {
  SiteScales(const BlackLevels& blacks, int32_t white, int64_t height, int64_t width) : blacks(blacks) {
    for (int32_t black : blacks.sites) scales.push_back(Scale(white, black));
    for (int c = 0; c < 3; ++c)
      for (int32_t black : blacks.sites) channelScales[c].push_back(Scale(white, black + blacks.channel[c]));
    for (int64_t y = 0; y < height; ++y) rowStart.push_back(size_t(y % blacks.rows) * size_t(blacks.cols));
    for (int64_t x = 0; x < width; ++x) column.push_back(size_t(x % blacks.cols));
  }
  // (2^30 - 1) / (white - black); a white point at or below black has no
  // range: the site is black.
  static int64_t Scale(int32_t white, int64_t black) {
    // White 1151 and black 128 give a range of 1023 and a scale of 1049601; sample 1151 then
    // becomes 65535 and sample 639 becomes 32735. The numerator is one short of 2^30 so that white
    // itself does not reach 65536 after the shift by 14.
    const int64_t range = int64_t(white) - black;
    return range > 0 ? ((int64_t(1) << 30) - 1) / range : 0;
  }
  static uint16_t Stretch(uint16_t sample, int64_t black, int64_t scale) {
    // The signed difference lets samples below black go negative and clamp to 0; those above white
    // clamp to 65535.
    return uint16_t(std::clamp<int64_t>(((int64_t(sample) - black) * scale) >> 14, 0, 65535));
  }
  size_t Site(int64_t row, int64_t col) const { return rowStart[size_t(row)] + column[size_t(col)]; }

  // Held by reference, so the caller's levels must outlive this object.
  const BlackLevels& blacks;
  std::vector<int64_t> scales;
  std::vector<int64_t> channelScales[3];
  std::vector<size_t> rowStart, column;
};

}  // namespace

void ScaleBayerChannels(DecoderState& d, int32_t white, const BlackLevels& blacks) {
  if (!d.image) return;
  const SiteScales s(blacks, white, d.image_height, d.image_width);
  ForEachCoveredPixel(d, [&](uint16_t* pixel, int keep, int64_t row, int64_t col) {
    const size_t site = s.Site(row, col);
    const uint16_t v = SiteScales::Stretch(pixel[keep], blacks.sites[site], s.scales[site]);
    // The kept sample is already in v, because this line clears its channel too.
    pixel[0] = pixel[1] = pixel[2] = pixel[3] = 0;
    pixel[keep] = v;
  });
}

void ScaleColorChannels(DecoderState& d, int32_t white, const BlackLevels& blacks) {
  if (!d.image) return;
  const int64_t rows = d.image_height, cols = d.image_width;
  const SiteScales s(blacks, white, rows, cols);
#pragma omp parallel for schedule(static) if (ParallelWorthwhile(rows * cols))
  for (int64_t y = 0; y < rows; ++y) {
    uint16_t(*row)[4] = d.image + y * cols;
    for (int64_t x = 0; x < cols; ++x) {
      const size_t site = s.Site(y, x);
      for (int c = 0; c < 3; ++c) {
        // The black subtracted here must be the same sum the constructor used for channelScales,
        // or white would miss 65535.
        row[x][c] =
            SiteScales::Stretch(row[x][c], int64_t(blacks.sites[site]) + blacks.channel[c], s.channelScales[c][site]);
      }
      row[x][3] = 0;
    }
  }
}

void ReapplyBayerMask(DecoderState& d) {
  ForEachCoveredPixel(d, [](uint16_t* pixel, int keep, int64_t, int64_t) {
    const uint16_t v = pixel[keep];
    pixel[0] = pixel[1] = pixel[2] = pixel[3] = 0;
    pixel[keep] = v;
  });
}

void HalfSizeFromBayer(const DecoderState& d, uint16_t* out, int32_t width, int32_t height, int32_t outStride) {
  int rr = 0, rc = 0;
  if (!d.image || !BayerRedPosition(d.cfa_pattern, &rr, &rc)) return;
  width = std::min<int32_t>(width, d.image_width);
  height = std::min<int32_t>(height, d.image_height);
  const int64_t stride = d.image_width;
  // An odd last row has no partner and is dropped: heights 4 and 5 both give 2 rows.
  const int32_t outRows = height >= 2 ? (height - 2) / 2 + 1 : 0;
#pragma omp parallel for schedule(static) if (ParallelWorthwhile(int64_t(width) * height))
  for (int32_t k = 0; k < outRows; ++k) {
    const int64_t y = 2 * int64_t(k);
    // Red and blue sit diagonally in the quad, so blue has the other row and the other column.
    // With red at (0, 1), blue is at (1, 0) and the greens at (1, 1) and (0, 0). Both greens are
    // read from channel 1, so the mosaic must hold them there.
    const uint16_t(*redRow)[4] = d.image + (y + rr) * stride;
    const uint16_t(*blueRow)[4] = d.image + (y + 1 - rr) * stride;
    uint16_t* o = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(out) + int64_t(k) * outStride);
    for (int32_t x = 0; x < width / 2; ++x) {
      const int64_t c = 2 * int64_t(x);
      o[3 * x + 0] = redRow[c + rc][0];
      o[3 * x + 1] = uint16_t((uint32_t(blueRow[c + rc][1]) + redRow[c + 1 - rc][1]) >> 1);
      o[3 * x + 2] = blueRow[c + 1 - rc][2];
    }
  }
}

void CopyImageToRgb16(const DecoderState& d, uint16_t* out, int32_t outStride) {
  if (!d.image) return;
  const int32_t width = std::min(d.width, d.image_width);
  const int32_t height = std::min(d.height, d.image_height);
  // Source rows are image_width pixels apart even when the copied width is smaller, while output
  // rows step by outStride bytes.
  const int64_t stride = d.image_width;
#pragma omp parallel for schedule(static) if (ParallelWorthwhile(int64_t(width) * height))
  for (int32_t y = 0; y < height; ++y) {
    const uint16_t(*row)[4] = d.image + y * stride;
    uint16_t* o = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(out) + int64_t(y) * outStride);
    for (int32_t x = 0; x < width; ++x) {
      o[3 * x + 0] = row[x][0];
      o[3 * x + 1] = row[x][1];
      o[3 * x + 2] = row[x][2];
    }
  }
}

}  // namespace halvex
