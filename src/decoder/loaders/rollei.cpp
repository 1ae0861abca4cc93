// Rollei raw data.
#include "decoder/decoder.h"

namespace halvex {

void Decoder::rollei_10bit_load_raw() {
  // Groups of 10 bytes carry eight 10-bit samples: five in the byte pairs,
  // three from the high bits of the pairs' first bytes. The pair samples
  // fill the first five eighths of the frame, the collected ones the rest.
  const int64_t total = int64_t(raw_width) * raw_height;
  int64_t first = 0;
  int64_t second = total * 5 / 8;
  auto store = [&](int64_t k, unsigned value) {
    if (k < total) place_raw_sample(int(k / raw_width), int(k % raw_width), value);
  };
  uint8_t group[10];
  while (input.read(group, 1, 10) == 10) {
    uint32_t collector = 0;
    for (int i = 0; i < 10; i += 2) {
      store(first++, (unsigned(group[i]) << 8 | group[i + 1]) & 0x3FF);
      collector = collector << 6 | group[i] >> 2;
    }
    for (int shift = 20; shift >= 0; shift -= 10) store(second++, (collector >> shift) & 0x3FF);
  }
  white_level = 1023;
}

}  // namespace halvex
