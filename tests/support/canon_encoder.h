// The Canon compressed (CRW) raw data written as a camera codes it, and a
// small CRW file around them, for the loader's and identification's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/byte_sequence.h"
#include "support/ljpeg_encoder.h"
#include "support/pentax_nikon_encoder.h"

namespace halvex::test_support {

// The format's code lists as hexadecimal text: 16 counts, then the symbols.
inline const char* const kFirstLists[3] = {
    "00 01 04 02 03 01 02 00 00 00 00 00 00 00 00 00 04 03 05 06 02 07 01 08 09 00 0A 0B FF",
    "00 02 02 03 01 01 01 01 02 00 00 00 00 00 00 00 03 02 04 01 05 00 06 07 09 08 0A 0B FF",
    "00 00 06 03 01 01 02 00 00 00 00 00 00 00 00 00 06 05 07 04 08 03 09 02 00 0A 01 0B FF",
};
inline const char* const kLaterLists[3] = {
    "00 02 02 02 01 04 02 01 02 05 01 01 00 00 00 8B 03 04 02 05 01 06 07 08 12 13 11 14 09 15 22 00 21 16 0A F0 23 "
    "17 24 31 32 18 19 33 25 41 34 42 35 51 36 37 38 29 79 26 1A 39 56 57 28 27 52 55 58 43 76 59 77 54 61 F9 71 78 "
    "75 96 97 49 B7 53 D7 74 B6 98 47 48 95 69 99 91 FA B8 68 B5 B9 D6 F7 D8 67 46 45 94 89 F8 81 D5 F6 B4 88 B1 2A "
    "44 72 D9 87 66 D4 F5 3A A7 73 A9 A8 86 62 C7 65 C8 C9 A1 F4 D1 E9 5A 92 85 A6 E7 93 E8 C1 C6 7A 64 E1 4A 6A E6 "
    "B3 F1 D3 A5 8A B2 9A BA 84 A4 63 E5 C5 F3 D2 C4 82 AA DA E4 F2 CA 83 A3 A2 C3 EA C2 E2 E3",
    "00 02 02 01 04 01 04 01 03 03 01 00 00 00 00 8C 02 03 01 04 05 12 11 06 13 07 08 14 22 09 21 00 23 15 31 32 0A "
    "16 F0 24 33 41 42 19 17 25 18 51 34 43 52 29 35 61 39 71 62 36 53 26 38 1A 37 81 27 91 79 55 45 28 72 59 A1 B1 "
    "44 69 54 58 D1 FA 57 E1 F1 B9 49 47 63 6A F9 56 46 A8 2A 4A 78 99 3A 75 74 86 65 C1 76 B6 96 D6 89 85 C9 F5 95 "
    "B4 C7 F7 8A 97 B8 73 B7 D8 D9 87 A7 7A 48 82 84 EA F4 A6 C5 5A 94 A4 C6 92 C3 68 B5 C8 E4 E5 E6 E9 A2 A3 E3 C2 "
    "66 67 93 AA D4 D5 E7 F8 88 9A D7 77 C4 64 E2 98 A5 CA DA E8 F3 F6 A9 B2 B3 F2 D2 83 BA D3",
    "00 00 06 02 01 03 03 02 05 01 02 02 08 0A 00 75 04 05 03 06 02 07 01 08 09 12 13 14 11 15 0A 16 17 F0 00 22 21 "
    "18 23 19 24 32 31 25 33 38 37 34 35 36 39 79 57 58 59 28 56 78 27 41 29 77 26 42 76 99 1A 55 98 97 F9 48 54 96 "
    "89 47 B7 49 FA 75 68 B6 67 69 B9 B8 D8 52 D7 88 B5 74 51 46 D9 F8 3A D6 87 45 7A 95 D5 F6 86 B4 A9 94 53 2A A8 "
    "43 F5 F7 D4 66 A7 5A 44 8A C9 E8 C8 E7 9A 6A 73 4A 61 C7 F4 C6 65 E9 72 E6 71 91 93 A6 DA 92 85 62 F3 C5 B2 A4 "
    "84 BA 64 A5 B3 D2 81 E5 D3 AA C4 CA F2 B1 E4 D1 83 63 EA C3 E2 82 F1 A3 C2 A1 C1 E3 A2 E1",
};

// A CRW raw area: high 10 bits of every sample coded as blocks of 64
// differences, and optionally the low two bits in their own area at 26.
struct CanonFile {
  std::vector<uint8_t> bytes;
  int empty_first_symbols = 0;  // blocks whose first difference is coded as 0xFF
  int skips_of_16 = 0;          // 0xF0 symbols
};

inline CanonFile encode_canon(const std::vector<std::vector<int>>& high, const std::vector<uint8_t>* low_area,
                              int table) {
  const int rh = int(high.size());
  const int rw = int(high[0].size());
  const auto first = test::canonical_codes(kFirstLists[table]);
  const auto later = test::canonical_codes(kLaterLists[table]);
  CanonFile f;
  const size_t low_size = low_area ? low_area->size() : 0;
  f.bytes.assign(540 + low_size, 0);
  if (low_area) std::copy(low_area->begin(), low_area->end(), f.bytes.begin() + 26);
  // No end marker: a marker within the first 16 KiB would make a small file
  // look as if it had a low-bit area.
  detail::BitWriter w(f.bytes);
  const auto emit = [&](const std::array<test::Code, 256>& codes, int symbol) {
    EXPECT_NE(codes[symbol].length, 0) << "no code for symbol " << symbol;
    w.put(codes[symbol].bits, codes[symbol].length);
  };
  int carry = 0;
  uint64_t count = 0;
  int base[2] = {512, 512};
  for (int row = 0; row < rh; row += 8) {
    const int rows = std::min(8, rh - row);
    const int blocks = rows * rw / 64;
    for (int n = 0; n < blocks; ++n) {
      int d[64];
      for (int i = 0; i < 64; ++i) {
        if (count % uint64_t(rw) == 0) base[0] = base[1] = 512;
        ++count;
        const int p = 64 * n + i;
        const int v = high[row + p / rw][p % rw];
        d[i] = v - base[i & 1];
        base[i & 1] = v;
      }
      const int coded = d[0] - carry;
      carry = d[0];
      if (coded == 0) {
        emit(first, 0xFF);  // no difference at all
        ++f.empty_first_symbols;
      } else {
        const int len = test::bit_length(coded);
        emit(first, len);
        w.put(test::difference_bits(coded, len), len);
      }
      int last = 0;
      for (int i = 1; i < 64; ++i) {
        if (d[i] == 0) continue;
        int run = i - last - 1;
        for (; run > 15; run -= 16, ++f.skips_of_16) emit(later, 0xF0);
        const int len = test::bit_length(d[i]);
        EXPECT_LE(len, 10);
        emit(later, run << 4 | len);
        w.put(test::difference_bits(d[i], len), len);
        last = i;
      }
      if (last < 63) emit(later, 0);
    }
  }
  w.flush();
  return f;
}

// Samples below `limit` (10 bits) in rows of `rw`.
inline std::vector<std::vector<int>> test_picture(int rw, int rh, uint32_t seed, int limit = 1024) {
  std::mt19937 rng(seed);
  std::vector<std::vector<int>> v(static_cast<size_t>(rh), std::vector<int>(static_cast<size_t>(rw)));
  for (int r = 0; r < rh; ++r) {
    for (int c = 0; c < rw; ++c) {
      // Flat areas give long runs of zero differences; the rest is noise.
      v[r][c] = (c / 32 + r / 4) % 3 == 0 ? 300 + (c & 1) * 40 : int(rng() % unsigned(limit));
    }
  }
  return v;
}

// A small CRW as a camera lays it out: the header, then the heap with the
// raw data record (0x2005: `area` from its byte 26 on, where the loader
// reads it) first, then the camera's name, the sensor's and the image's
// size and the number of the code table.
inline std::vector<uint8_t> CameraLaidCrw(const std::vector<uint8_t>& area, const std::string& model, int width,
                                          int height, int table) {
  testing::Bytes name(true), sensor(true), image(true), compression(true);
  name.text("Canon").u8(0).text(model).u8(0).zeros(32 - std::min<size_t>(32, model.size() + 7));
  sensor.u16(34).u16(uint32_t(width)).u16(uint32_t(height));
  image.u32(uint32_t(width)).u32(uint32_t(height)).f32(1.0f).u32(0);
  compression.u32(uint32_t(table));
  const std::vector<std::pair<uint16_t, std::vector<uint8_t>>> records = {
      {0x2005, std::vector<uint8_t>(area.begin() + 26, area.end())},
      {0x080a, name.data},
      {0x1031, sensor.data},
      {0x1810, image.data},
      {0x1835, compression.data}};
  testing::Bytes file(true);
  file.text("II").u32(26).text("HEAPCCDR").zeros(26 - 14);
  const size_t heap = file.size();
  std::vector<uint32_t> offsets;
  for (const auto& [type, data] : records) {
    offsets.push_back(uint32_t(file.size() - heap));
    file.raw(data);
  }
  const uint32_t table_at = uint32_t(file.size() - heap);
  file.u16(uint32_t(records.size()));
  for (size_t i = 0; i < records.size(); ++i)
    file.u16(records[i].first).u32(uint32_t(records[i].second.size())).u32(offsets[i]);
  file.u32(table_at);
  return file.data;
}

}  // namespace halvex::test_support
