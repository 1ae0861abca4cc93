// The engine's own demosaic: a bilinear first estimate of a scaled Bayer
// mosaic, refined by passes that correct each interpolated colour with the
// median of its neighbours' colour ratios. Images are three u16 samples a
// pixel; strides are in bytes; pointers address the first visible pixel.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace halvex {

class Decoder;
class PixelBuffer;

// Red row and column of the 2 x 2 quad for the seven Bayer words the engine
// demosaics; false for any other word (X-Trans included).
bool BayerRedPosition(uint32_t cfaPattern, int* redRow, int* redColumn);

// Refinement passes the demosaic method asks for: 1 for "Quillan", 2 for
// "Quillan X2" and "Hybrid", none for the decoder's methods; 3 for X-Trans.
int RefinementPassCount(int demosaicMethod, uint32_t cfaPattern);

// The convolution of the first estimate over a mosaic whose samples sit in
// their colour's channel (others 0). Every visible pixel is written: the
// interior by the convolution, the outermost rows and columns as copies of
// their nearest interior pixel.
void BilinearConvolve(const uint16_t (*mosaic)[4], int width, int height, uint16_t* out, ptrdiff_t outStride);

// The convolution of the decoder image into out. False when abort was
// raised (out is then untouched) or the image is not width x height.
bool DemosaicBilinear(Decoder& decoder, uint16_t* out, int width, int height, ptrdiff_t outStride,
                      const std::atomic<bool>& abort);

// One refinement pass from the estimate in to out (visible width x height;
// distinct buffers). Pixels the pass does not reach (the outermost rows and
// columns) are copied from in. False when the filter word is not a Bayer
// word of the table or abort was raised before a tile row.
bool RefineDemosaic(uint16_t* out, ptrdiff_t outStride, const uint16_t* in, ptrdiff_t inStride, int width, int height,
                    uint32_t cfaPattern, const std::atomic<bool>& abort);

// Later passes: every visible sample of target becomes (previous + target) >> 1.
void AverageEstimates(uint16_t* target, ptrdiff_t targetStride, const uint16_t* previous, ptrdiff_t previousStride,
                      int width, int height);

// "Hybrid": the refined estimate takes in the decoder's result, red and blue
// 66 : 190, green half and half.
void BlendDecoderResult(uint16_t* refined, ptrdiff_t refinedStride, const uint16_t* decoderResult,
                        ptrdiff_t decoderStride, int width, int height);

// The refinement passes over the full-size estimate (its margins filled):
// each pass writes a new estimate of the same geometry, passes after the
// first average it with the previous one, and the last one replaces
// fullImage, margins mirrored. False when aborted or the filter word is not
// a Bayer word of the table; fullImage then keeps an earlier estimate.
bool RunRefinementPasses(std::shared_ptr<PixelBuffer>& fullImage, int passes, uint32_t cfaPattern,
                         const std::atomic<bool>& abort);
// "Hybrid" over the engine's buffers, each under its lock.
void BlendDecoderResult(PixelBuffer& refined, PixelBuffer& decoderResult);

// The same pass on one thread, pixel by pixel: the reference the tiled
// parallel form must match bit for bit.
bool RefineDemosaicSerial(uint16_t* out, ptrdiff_t outStride, const uint16_t* in, ptrdiff_t inStride, int width,
                          int height, uint32_t cfaPattern);

}  // namespace halvex
