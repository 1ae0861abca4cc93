// Minimal working versions of the bit reader, the Huffman table builder and
// the sample store, so that the lossless-JPEG and DNG loaders can be built and
// tested before the bit-reader and placement area arrives; that area's own
// versions replace this file.
#include <cstdlib>

#include "decoder/decoder.h"

namespace halvex {

// With entries null it returns n plain bits; otherwise n bits index the table, whose entries hold
// code length in the high byte and symbol in the low. The limit of 25 keeps a refill, 24 bits plus
// 8, within 32. A negative n resets the reader.
unsigned Decoder::read_bits_huffman(int n, const uint16_t* entries) {
  if (n > 25) return 0;
  if (n < 0) {
    bit_buffer = 0;
    bit_count = 0;
    bit_marker_seen = 0;
    return 0;
  }
  if (n == 0 || bit_count < 0) return 0;
  while (!bit_marker_seen && bit_count < n) {
    int c = input.getc();
    if (c == -1) break;
    // A stuffed FF 00 yields a single FF; FF before anything else stops refilling until a reset.
    if (jpeg_byte_stuffing && c == 0xFF) {
      const int d = input.getc();
      if (d != 0) {
        bit_marker_seen = 1;
        break;
      }
    }
    bit_buffer = (bit_buffer << 8) + uint32_t(c);
    bit_count += 8;
  }
  const int k = bit_count;
  // Left-aligning drops used bits and pads a short read with zeros: k = 12, n = 8 shifts left 20,
  // then right 24.
  const uint32_t v = k == 0 ? 0 : uint32_t((uint64_t(bit_buffer) << (32 - k)) & 0xFFFFFFFFu) >> (32 - n);
  unsigned result;
  if (entries) {
    const uint16_t e = entries[v];
    bit_count -= e >> 8;
    result = e & 0xFF;
  } else {
    bit_count -= n;
    result = v;
  }
  if (bit_count < 0) report_data_error();
  return result;
}

uint16_t* Decoder::make_decoder(const uint8_t** source) {
  const uint8_t* counts = *source;
  const uint8_t* symbols = counts + 16;
  int max_length = 0;
  for (int k = 1; k <= 16; ++k)
    if (counts[k - 1]) max_length = k;
  const size_t entries = (size_t(1) << max_length) + 1;
  auto* table = static_cast<uint16_t*>(std::calloc(entries, sizeof(uint16_t)));
  check_allocation(table, "make_decoder()");
  // Slot 0 holds the index width, so lookups start at slot 1.
  table[0] = uint16_t(max_length);
  size_t h = 1;
  for (int len = 1; len <= max_length; ++len) {
    for (int i = 0; i < counts[len - 1]; ++i) {
      const uint8_t s = *symbols++;
      // Shorter codes fill every index they prefix: length 2 with a maximum of 3 takes two slots.
      for (size_t r = 0; r < (size_t(1) << (max_length - len)); ++r) {
        if (h < entries) table[h++] = uint16_t((len << 8) | s);
      }
    }
  }
  *source = symbols;
  return table;
}

uint16_t* Decoder::make_decoder(const uint8_t* source) { return make_decoder(&source); }

int Decoder::ljpeg_read_difference(const uint16_t* table) {
  const int len = int(read_bits_huffman(table[0], table + 1));
  // Length 16 has no extra bits here, except in DNG versions before 1.1.
  if (len == 16 && (dng_format_version == 0 || dng_format_version >= 0x01010000)) return -32768;
  int v = int(read_bits_huffman(len, nullptr));
  // A clear top bit means negative: len 3 with bits 010 gives 2 - 7 = -5.
  if (len > 0 && (v & (1 << (len - 1))) == 0) v -= (1 << len) - 1;
  return v;
}

// Samples in the margins are dropped. With a shift of 1, each 2 by 2 cell shares one pixel, split
// by colour.
void Decoder::place_raw_sample(int row, int col, unsigned value) {
  const int r = row - top_margin;
  const int c = col - left_margin;
  if (r < 0 || r >= height || c < 0 || c >= width) return;
  image_pixel(r >> half_size_shift, c >> half_size_shift)[filter_color(r, c)] = uint16_t(value);
}

}  // namespace halvex
