// The state of one lossless JPEG decoding: what the stream's headers say,
// and the tables and rows a full decoding needs.
#pragma once

#include <cstdint>

namespace halvex {

struct LjpegDecoder {
  int32_t frame_type = 0;          // low byte of the start-of-frame marker
  int32_t precision = 0;           // sample bits less the scan's point transform
  int32_t frame_height = 0;
  int32_t frame_width = 0;         // positions per row
  int32_t components = 0;          // samples per position
  int32_t chroma_subsampling = 0;  // 1: two luma samples per chroma pair, 3: four
  int32_t predictor = 0;
  int32_t restart_interval = 0;
  int32_t column_predictors[6] = {};
  uint16_t quant_table[64] = {};
  uint16_t idct_block[64] = {};
  uint16_t* huffman_tables[20] = {};
  uint16_t* owned_tables[20] = {};
  uint16_t* row_buffer = nullptr;
};

}  // namespace halvex
