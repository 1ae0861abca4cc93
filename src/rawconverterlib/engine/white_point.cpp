#include "rawconverterlib/engine/white_point.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "decoder/decoder.h"
#include "rawconverterlib/engine/engine_demosaic.h"
#include "rawconverterlib/engine/parallel_loops.h"
#include "rawconverterlib/engine/render_window.h"

namespace halvex {

MosaicPhase MosaicPhaseOf(uint32_t cfaPattern) {
  static const int kQuad[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  for (const auto& q : kQuad) {
    if (((cfaPattern >> (2 * (2 * q[0] + q[1]))) & 3) == 0) return {q[0], q[1]};
  }
  return {int((cfaPattern >> 5) & 1), 0};
}

int32_t MeasureImageMaximum(const DecoderState& d) {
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

int32_t BlackForScaling(const DecoderState& d) {
  if (std::strcmp(d.make, "Panasonic") == 0 || std::strcmp(d.make, "Leica") == 0)
    return int32_t(d.channel_black[0] + d.black_level);
  return int32_t(d.channel_black[0] != 0 ? d.channel_black[0] : d.black_level);
}

namespace {

// The channel a covered pixel keeps: (i, c) 0, (i, c + 1) 1, (i + 1, c) 1,
// (i + 1, c + 1) 2.
template <class PerPixel>
void ForEachCoveredPixel(DecoderState& d, PerPixel&& perPixel) {
  if (!d.image) return;
  const MosaicPhase phase = MosaicPhaseOf(d.cfa_pattern);
  const int64_t height = std::min<int64_t>(d.height, d.image_height);
  const int64_t width = std::min<int64_t>(d.width, d.image_width);
  const int64_t pairs = width / 2 - phase.col;
  if (pairs <= 0 || height < 3) return;
  const int64_t stride = d.image_width;
  // Row pairs i = rp, rp + 2, ... while i <= height - 3.
  const int64_t rowPairs = (height - 3 - phase.row) / 2 + 1;
#pragma omp parallel for schedule(static) if (ParallelWorthwhile(rowPairs * pairs * 4))
  for (int64_t k = 0; k < rowPairs; ++k) {
    const int64_t i = phase.row + 2 * k;
    uint16_t(*top)[4] = d.image + i * stride;
    uint16_t(*bottom)[4] = top + stride;
    for (int64_t p = 0; p < pairs; ++p) {
      const int64_t c = phase.col + 2 * p;
      perPixel(top[c], 0);
      perPixel(top[c + 1], 1);
      perPixel(bottom[c], 1);
      perPixel(bottom[c + 1], 2);
    }
  }
}

}  // namespace

void ScaleBayerChannels(DecoderState& d, int32_t white, int32_t black) {
  // A white point at or below black has no range: the image is black.
  const int64_t range = int64_t(white) - black;
  const int64_t scale = range > 0 ? ((int64_t(1) << 30) - 1) / range : 0;
  ForEachCoveredPixel(d, [&](uint16_t* pixel, int keep) {
    int64_t s = ((int64_t(pixel[keep]) - black) * scale) >> 14;
    s = std::clamp<int64_t>(s, 0, 65535);
    pixel[0] = pixel[1] = pixel[2] = pixel[3] = 0;
    pixel[keep] = uint16_t(s);
  });
}

void ReapplyBayerMask(DecoderState& d) {
  ForEachCoveredPixel(d, [](uint16_t* pixel, int keep) {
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
  const int32_t outRows = height >= 2 ? (height - 2) / 2 + 1 : 0;
#pragma omp parallel for schedule(static) if (ParallelWorthwhile(int64_t(width) * height))
  for (int32_t k = 0; k < outRows; ++k) {
    const int64_t y = 2 * int64_t(k);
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
