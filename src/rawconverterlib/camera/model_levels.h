// Per-model corrections of the decoder's white and black levels, and the
// model decisions that go with them. They work on the main decoder instance
// after it has loaded an image's raw data; the overloads taking a state are
// for callers that hold one of their own.
#pragma once

#include <cstdint>
#include <string_view>

#include "decoder/decoder_state.h"

namespace halvex {

// Overwrites white_level and black_level for listed models, some by ISO
// speed. True: the white level in force can be used; false: measure one.
// extension: the image file's extension without the dot, any capitals.
bool ApplyModelWhiteLevel(std::string_view extension);
bool ApplyModelWhiteLevel(DecoderState& state, std::string_view extension);

// The full-scale value of the bit depth of white_level (4095 for 3830,
// 16383 for 15400). A white level whose low 16 bits are all zero gives 65535.
uint32_t WhiteLevelBitMask();
uint32_t WhiteLevelBitMask(const DecoderState& state);

// Whether the colour matrix is scaled row by row by the as-shot white balance.
bool ScalesMatrixByWhiteBalance();
bool ScalesMatrixByWhiteBalance(const DecoderState& state);

}  // namespace halvex
