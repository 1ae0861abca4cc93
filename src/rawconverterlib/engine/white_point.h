// The steps of the load pipeline between the raw loader and the demosaic,
// over the main decoder instance's image (four u16 channels a pixel): the
// white point, the stretch of every sensor sample from black to white onto
// 0..65535, the return of an interpolated image to a mosaic, the half-size
// preview from the mosaic and the copy of a finished image into three u16
// samples a pixel. Row loops run in parallel.
#pragma once

#include <cstdint>

namespace halvex {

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

// The black value the scaling subtracts.
int32_t BlackForScaling(const DecoderState& decoder);

// Stretches the sample each mosaic pixel keeps from black..white onto
// 0..65535 and clears its other channels. A white point at or below the
// black value gives a black image.
void ScaleBayerChannels(DecoderState& decoder, int32_t white, int32_t black);
// Keeps only the channel of each mosaic pixel's filter colour.
void ReapplyBayerMask(DecoderState& decoder);
// Preview pixel (x, y) from the Bayer quad at (2x, 2y); out rows are
// outStride bytes apart. The word must be one of
// BayerRedPosition's (engine_demosaic.h).
void HalfSizeFromBayer(const DecoderState& decoder, uint16_t* out, int32_t width, int32_t height, int32_t outStride);
// Channels 0, 1, 2 of each of the width x height pixels into out.
void CopyImageToRgb16(const DecoderState& decoder, uint16_t* out, int32_t outStride);

}  // namespace halvex
