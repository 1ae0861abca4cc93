// The steps of the load pipeline between the raw loader and the demosaic,
// over the main decoder instance's image (four u16 channels a pixel): the
// white point, the stretch of every sensor sample from black to white onto
// 0..65535, the return of an interpolated image to a mosaic, the half-size
// preview from the mosaic and the copy of a finished image into three u16
// samples a pixel. Row loops run in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvex {

class Decoder;
struct DecoderState;

// Row and column of the first red site of a filter word's 2 x 2 quad; the
// phase of the scaling. Without a red code, the row is bit 5 of the word.
struct MosaicPhase {
  int row = 0;
  int col = 0;
};
MosaicPhase MosaicPhaseOf(uint32_t cfaPattern);

// The largest sample of channels 0, 1, 2 over the whole image (0 for an
// empty one), also stored in g_measuredWhitePoint. Any image height.
int32_t MeasureImageMaximum(const DecoderState& decoder);
int32_t MeasureImageMaximum();

// The blacks the scaling subtracts: one value for each site of a block that
// repeats over the picture from its top left. With a colour filter the
// block spans the filter's repeat too, and each site holds the black of the
// colour the sensor reads there; without one, channel[c] is added to the
// site's black for colour c.
struct BlackLevels {
  int32_t rows = 1;
  int32_t cols = 1;
  std::vector<int32_t> sites = {0};  // rows x cols, row by row
  int32_t channel[3] = {};
  int32_t At(int64_t row, int64_t col) const { return sites[size_t(row % rows) * size_t(cols) + size_t(col % cols)]; }
};
// The decoder's blacks, read before pre_interpolate folds the second green
// into the first: the scalar black_level, the per-colour blacks some loaders
// and maker notes fill (channel_black[0..3]; added to black_level for
// Panasonic and Leica, otherwise in its place) and the repeated per-site
// block of the black-level tags (channel_black[4] rows x [5] columns from
// [6] on, which holds the picture's whole black; a DNG's averaged row and
// column deltas come on top).
BlackLevels BlackLevelsOf(const Decoder& decoder);
// One black for every sample.
BlackLevels UniformBlack(int32_t black);

// Stretches the sample each mosaic pixel keeps from its site's black..white
// onto 0..65535 and clears its other channels. A white point at or below a
// site's black gives black there.
void ScaleBayerChannels(DecoderState& decoder, int32_t white, const BlackLevels& blacks);
// The same for a picture without a colour filter: every pixel's three colours.
void ScaleColorChannels(DecoderState& decoder, int32_t white, const BlackLevels& blacks);
// Keeps only the channel of each mosaic pixel's filter colour.
void ReapplyBayerMask(DecoderState& decoder);
// Preview pixel (x, y) from the Bayer quad at (2x, 2y); out rows are
// outStride bytes apart. The word must be one of
// BayerRedPosition's (engine_demosaic.h).
void HalfSizeFromBayer(const DecoderState& decoder, uint16_t* out, int32_t width, int32_t height, int32_t outStride);
// Channels 0, 1, 2 of each of the width x height pixels into out.
void CopyImageToRgb16(const DecoderState& decoder, uint16_t* out, int32_t outStride);

}  // namespace halvex
