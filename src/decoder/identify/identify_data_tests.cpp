// Tests on the data of headerless files: fixed byte patterns that tell apart
// cameras sharing one file size, a model looked up from two bits, the byte
// order that makes the samples smoothest, and which diagonal holds the greens.
#include <cmath>
#include <cstring>

#include "decoder/decoder.h"

namespace halvex {

namespace {

struct HeaderModel {
  int32_t key;
  char make[12];
  char model[16];
};

constexpr HeaderModel kHeaderModels[] = {
    {0x00, "Pentax", "Optio 33WR"},
    {0x03, "Nikon", "E3200"},
    {0x32, "Nikon", "E3700"},
    {0x33, "Olympus", "C740UZ"},
};

// The row buffers hold the widest row the callers measure.
constexpr int kGreenRowCapacity = 2064;

}  // namespace

int Decoder::tail_pattern_test() {
  uint8_t tail[2000] = {};
  int counts[256] = {};
  input.seek(-2000, SEEK_END);
  const size_t n = input.read(tail, 1, sizeof tail);
  for (size_t i = 0; i < n; ++i) ++counts[tail[i]];
  return counts[0x00] >= 200 && counts[0x55] >= 200 && counts[0xAA] >= 200 && counts[0xFF] >= 200;
}

int Decoder::packed12_pattern_test() {
  input.seek(0, SEEK_SET);
  for (int group = 0; group < 1024; ++group) {
    uint8_t b[12] = {};
    input.read(b, 1, sizeof b);
    if ((((b[2] & b[4] & b[7] & b[9]) >> 4) & b[1] & b[6] & b[8] & b[11] & 3) != 3) return 0;
  }
  return 1;
}

void Decoder::model_from_header_table() {
  uint8_t d[24] = {};
  input.seek(3072, SEEK_SET);
  input.read(d, 1, sizeof d);
  const int32_t key = ((d[8] & 3) << 4) | (d[20] & 3);
  for (const HeaderModel& row : kHeaderModels) {
    if (row.key != key) continue;
    std::strcpy(make, row.make);
    std::strcpy(model, row.model);
  }
}

int Decoder::tail_nonzero_test() {
  uint8_t tail[424] = {};
  input.seek(-424, SEEK_END);
  const size_t n = input.read(tail, 1, sizeof tail);
  int nonzero = 0;
  for (size_t i = 0; i < n; ++i) nonzero += tail[i] != 0;
  return nonzero > 20;
}

int Decoder::powershot_s2_is_test() {
  for (int row = 0; row < 100; ++row) {
    input.seek(3284 + row * 3340, SEEK_SET);
    if (input.getc() > 15) return 1;
  }
  return 0;
}

uint16_t Decoder::guess_sample_byte_order(int count) {
  uint8_t slots[4][2] = {};
  input.read(slots, 2, 2);
  double sum_little = 0, sum_big = 0;
  int t = 2;
  for (int i = 2; i < count; ++i) {
    input.read(slots[t], 2, 1);
    const int p = t ^ 2;
    const double little = double(slots[p][0] | slots[p][1] << 8) - double(slots[t][0] | slots[t][1] << 8);
    const double big = double(slots[p][0] << 8 | slots[p][1]) - double(slots[t][0] << 8 | slots[t][1]);
    sum_little += little * little;
    sum_big += big * big;
    t = (t + 1) & 3;
  }
  return sum_little > sum_big ? 0x4D4D : 0x4949;
}

float Decoder::green_channel_difference(int bits, int refill_bits, int32_t offset0, int32_t offset1) {
  if (bits < 1 || bits > 16 || refill_bits < 8 || refill_bits > 32 || refill_bits % 8 != 0) return 0;
  const int columns = width < kGreenRowCapacity ? int(width) : kGreenRowCapacity;
  uint16_t rows[2][kGreenRowCapacity] = {};
  uint64_t bit_buffer = 0;
  for (int k = 0; k < 2; ++k) {
    input.seek(k ? offset1 : offset0, SEEK_SET);
    int valid = 0;
    for (int c = 0; c < columns; ++c) {
      valid -= bits;
      while (valid < 0) {
        uint8_t bytes[4] = {};
        input.read(bytes, 1, size_t(refill_bits / 8));
        uint64_t word = 0;
        for (int i = 0; i < refill_bits / 8; ++i) word |= uint64_t(bytes[i]) << (8 * i);
        bit_buffer = (bit_buffer << refill_bits) | word;
        valid += refill_bits;
      }
      rows[k][c] = uint16_t(bit_buffer << (64 - bits - valid) >> (64 - bits));
    }
  }
  double sums[2] = {};
  for (int c = 0; c + 1 < columns; ++c) {
    sums[c & 1] += std::abs(int(rows[0][c]) - int(rows[1][c + 1]));
    sums[~c & 1] += std::abs(int(rows[1][c]) - int(rows[0][c + 1]));
  }
  return float(100 * std::log(sums[0] / sums[1]));
}

}  // namespace halvex
