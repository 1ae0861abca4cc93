// The bit reader of data stored as 32-bit words (Phase One, Hasselblad,
// Samsung): each word is appended below the bits not yet read.
#include "decoder/decoder.h"

namespace halvex {

int Decoder::phase_one_read_bits(int n, const uint16_t* entries) {
  if (n == -1) {
    word_bit_buffer = 0;
    word_bit_count = 0;
    return 0;
  }
  // Up to 32 unread bits plus one word always fit the 64-bit buffer.
  if (n <= 0 || n > 32) return 0;
  if (word_bit_count < n) {
    uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    if (input.read(bytes, 1, 4) < 4) {
      // Past the data the word reads as ones, as read_u32 gives it.
      report_data_error();
      word_bit_past_end = 1;
    }
    word_bit_buffer = word_bit_buffer << 32 | u32_from_bytes(bytes);
    word_bit_count += 32;
  }
  const uint64_t mask = (uint64_t(1) << n) - 1;
  const unsigned v = unsigned((word_bit_buffer >> (word_bit_count - n)) & mask);
  if (!entries) {
    word_bit_count -= n;
    return int(v);
  }
  const uint16_t e = entries[v];
  word_bit_count -= e >> 8;
  // A code longer than the look-up comes only from a damaged table.
  if (word_bit_count < 0) {
    report_data_error();
    word_bit_count = 0;
  }
  return e & 0xFF;
}

}  // namespace halvex
