// Stand-ins for operations of other areas that are still being written; each
// is replaced by the real one when its area arrives.
#include "decoder/decoder.h"

namespace halvex {

// The word bit reader, written from its description so that the Phase One
// and Hasselblad loaders run now.
int Decoder::phase_one_read_bits(int n, const uint16_t* table) {
  if (n == -1) {
    word_bit_buffer = 0;
    word_bit_count = 0;
    return 0;
  }
  // Wider fields than one refill can serve come only from corrupt tables.
  if (n <= 0 || n > 32) return 0;
  if (word_bit_count < n) {
    word_bit_buffer = word_bit_buffer << 32 | read_u32();
    word_bit_count += 32;
  }
  const uint64_t mask = (uint64_t(1) << n) - 1;
  const unsigned v = unsigned((word_bit_buffer >> (word_bit_count - n)) & mask);
  if (!table) {
    word_bit_count -= n;
    return int(v);
  }
  const uint16_t e = table[v];
  word_bit_count -= e >> 8;
  return e & 0xFF;
}

// Lossless-JPEG header reader: not here yet, so no stream is recognised.
int Decoder::ljpeg_start(LjpegDecoder*, int) { return 0; }
void Decoder::ljpeg_free(LjpegDecoder*) {}

}  // namespace halvex
