// Writers of Pentax and Nikon compressed raw data, for tests and benchmarks:
// the maker data the loaders read at meta_start and the Huffman-coded sample
// stream at data_offset. Written from the format description, independently
// of the decoder.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvex::test {

// Most significant bit first, no byte stuffing.
class MsbBitWriter {
 public:
  // length 0 to 25.
  void put(uint32_t bits, int length) {
    if (length == 0) return;
    acc_ = acc_ << length | (bits & ((1u << length) - 1));
    filled_ += length;
    while (filled_ >= 8) {
      filled_ -= 8;
      out_.push_back(uint8_t(acc_ >> filled_));
    }
  }
  // Pads the last byte with zero bits.
  std::vector<uint8_t> finish() {
    if (filled_) put(0, 8 - filled_);
    return std::move(out_);
  }

 private:
  std::vector<uint8_t> out_;
  uint64_t acc_ = 0;
  int filled_ = 0;
};

inline int bit_length(int v) {
  int n = 0;
  for (unsigned a = unsigned(std::abs(v)); a; a >>= 1) ++n;
  return n;
}

// The stored bits of a lossless difference of a given length.
inline uint32_t difference_bits(int d, int len) { return d >= 0 ? uint32_t(d) : uint32_t(d + (1 << len) - 1); }

// The difference between two 16-bit predictor values as a signed number.
inline int wrapped_difference(uint16_t to, uint16_t from) { return int(int16_t(uint16_t(to - from))); }

inline void put_u16(std::vector<uint8_t>& out, uint16_t v, bool little_endian) {
  out.push_back(uint8_t(little_endian ? v : v >> 8));
  out.push_back(uint8_t(little_endian ? v >> 8 : v));
}

// ---------------------------------------------------------------- Pentax ---

// A Pentax code table: symbol c (the bit length of a difference) has the
// code of lengths[c] bits whose value, left-aligned in 12 bits, is codes[c].
struct PentaxCodes {
  std::vector<uint16_t> codes;
  std::vector<uint8_t> lengths;
};

// Canonical prefix codes for the given code lengths (one per symbol).
inline PentaxCodes pentax_canonical_codes(const std::vector<int>& lengths) {
  std::vector<int> order(lengths.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return lengths[size_t(a)] < lengths[size_t(b)]; });
  PentaxCodes t;
  t.codes.assign(lengths.size(), 0);
  t.lengths.assign(lengths.size(), 0);
  uint32_t code = 0;
  int length = lengths[size_t(order[0])];
  for (int symbol : order) {
    const int len = lengths[size_t(symbol)];
    code <<= (len - length);
    length = len;
    if (len > 12 || code >= (1u << len)) throw std::invalid_argument("lengths do not form a 12-bit prefix code");
    t.codes[size_t(symbol)] = uint16_t(code << (12 - len));
    t.lengths[size_t(symbol)] = uint8_t(len);
    ++code;
  }
  return t;
}

// The maker data: a value whose low four bits give the number of codes, 12
// bytes not read, the left-aligned codes, then their lengths. high_bits are
// ORed into the first value to show that only its low bits count.
inline std::vector<uint8_t> pentax_maker_data(const PentaxCodes& t, bool little_endian, uint16_t high_bits = 0) {
  const size_t n = t.codes.size();
  if (n > 15) throw std::invalid_argument("at most 15 codes");
  std::vector<uint8_t> out;
  put_u16(out, uint16_t(high_bits & 0xFFF0) | uint16_t((n + 4) & 15), little_endian);
  out.insert(out.end(), 12, 0xA5);
  for (uint16_t c : t.codes) put_u16(out, c, little_endian);
  out.insert(out.end(), t.lengths.begin(), t.lengths.end());
  return out;
}

// Samples of a raw_width x raw_height frame, row-major. Each row predicts its
// first two samples from those of the row two above (0 at the top) and every
// other sample from the one two columns left. An odd-width row codes one more
// difference (0) for the missing last sample.
inline std::vector<uint8_t> pentax_encode(const std::vector<uint16_t>& samples, int raw_width, int raw_height,
                                          const PentaxCodes& t) {
  MsbBitWriter w;
  const auto emit = [&](int d) {
    const int len = bit_length(d);
    if (size_t(len) >= t.codes.size())
      throw std::invalid_argument("no code for difference length " + std::to_string(len));
    w.put(uint32_t(t.codes[size_t(len)]) >> (12 - t.lengths[size_t(len)]), t.lengths[size_t(len)]);
    w.put(difference_bits(d, len), len);
  };
  uint16_t p[2][2] = {};
  for (int row = 0; row < raw_height; ++row) {
    const uint16_t* s = &samples[size_t(row) * size_t(raw_width)];
    uint16_t h[2];
    for (int col = 0; col < 2; ++col) {
      const uint16_t v = col < raw_width ? s[col] : p[row & 1][col];
      emit(wrapped_difference(v, p[row & 1][col]));
      p[row & 1][col] = h[col] = v;
    }
    for (int col = 2; col < raw_width; col += 2) {
      for (int k = 0; k < 2; ++k) {
        const uint16_t v = col + k < raw_width ? s[col + k] : h[k];
        emit(wrapped_difference(v, h[k]));
        h[k] = v;
      }
    }
  }
  return w.finish();
}

// ----------------------------------------------------------------- Nikon ---

// The six code lists as the format defines them.
inline const char* const kNikonListsHex[6] = {
    "00 01 05 01 01 01 01 01 01 02 00 00 00 00 00 00 05 04 03 06 02 07 01 00 08 09 0B 0A 0C 00",
    "00 01 05 01 01 01 01 01 01 02 00 00 00 00 00 00 39 5A 38 27 16 05 04 03 02 01 00 0B 0C 0C",
    "00 01 04 02 03 01 02 00 00 00 00 00 00 00 00 00 05 04 06 03 07 02 08 01 09 00 0A 0B 0C",
    "00 01 04 03 01 01 01 01 01 02 00 00 00 00 00 00 05 06 04 07 08 03 09 02 01 00 0A 0B 0C 0D 0E",
    "00 01 05 01 01 01 01 01 01 01 02 00 00 00 00 00 08 5C 4B 3A 29 07 06 05 04 03 02 01 00 0D 0E",
    "00 01 04 02 02 03 01 02 00 00 00 00 00 00 00 00 07 06 08 05 09 04 0A 03 0B 0C 02 00 01 0D 0E",
};

struct Code {
  uint32_t bits = 0;
  int length = 0;
};

// The canonical JPEG codes of a code list; a symbol listed twice keeps its
// shorter code.
inline std::array<Code, 256> canonical_codes(const char* hex) {
  std::istringstream in(hex);
  std::vector<int> bytes;
  for (std::string t; in >> t;) bytes.push_back(std::stoi(t, nullptr, 16));
  std::array<Code, 256> codes{};
  uint32_t code = 0;
  size_t symbol = 16;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < bytes[size_t(len - 1)]; ++i, ++symbol, ++code) {
      if (codes[size_t(bytes[symbol])].length == 0) codes[size_t(bytes[symbol])] = {code, len};
    }
    code <<= 1;
  }
  if (symbol != bytes.size()) throw std::invalid_argument("code list length");
  return codes;
}

// What a symbol (length in the low nibble, dropped low bits in the high
// nibble) and its stored bits r stand for.
inline int nikon_difference(int symbol, uint32_t r) {
  const int len = symbol & 15, shl = symbol >> 4;
  if (len == 0) return 0;
  int d = int(((r * 2 + 1) << shl) >> 1);
  if (((d >> (len - 1)) & 1) == 0) d -= (1 << len) - (shl == 0 ? 1 : 0);
  return d;
}

struct NikonHeader {
  uint8_t version = 0x44;            // V
  uint8_t subversion = 0x10;         // W
  uint16_t predictors[4] = {};       // p[0][0], p[0][1], p[1][0], p[1][1]
  std::vector<uint16_t> curve;       // whole curve, or sparse points for V 0x44 W 0x20
  uint16_t split_row = 0;            // stored at offset 562 for V 0x44 W 0x20
  uint16_t curve_size_override = 0;  // nonzero: the size field says this instead
};

inline std::vector<uint8_t> nikon_maker_data(const NikonHeader& h, bool little_endian) {
  std::vector<uint8_t> out;
  out.reserve(2 + 2110 + 12 + 2 * h.curve.size() + 564);
  out.push_back(h.version);
  out.push_back(h.subversion);
  if (h.version == 0x49 || h.subversion == 0x58) out.insert(out.end(), 2110, 0x5A);
  for (uint16_t p : h.predictors) put_u16(out, p, little_endian);
  put_u16(out, h.curve_size_override ? h.curve_size_override : uint16_t(h.curve.size()), little_endian);
  for (uint16_t v : h.curve) put_u16(out, v, little_endian);
  if (h.version == 0x44 && h.subversion == 0x20) {
    if (out.size() > 562) throw std::invalid_argument("curve runs into the split row");
    out.resize(562, 0);
    put_u16(out, h.split_row, little_endian);
  }
  return out;
}

struct NikonEncoded {
  std::vector<uint8_t> data;
  // The predicted values the decoder will see (row-major, rows x raw_width);
  // the same as the targets except where a list drops low bits.
  std::vector<int> values;
};

// Codes rows x raw_width target values with `list` above split_row and
// `list_after` from it on (split_row 0: no split). Where the list has no
// exact code for a difference, the nearest value it can give is used and the
// prediction continues from there, as the camera does.
inline NikonEncoded nikon_encode(const std::vector<int>& targets, int raw_width, int rows, const NikonHeader& header,
                                 int list, int list_after = -1, int split_row = 0) {
  const auto first_codes = canonical_codes(kNikonListsHex[list]);
  const auto later_codes = list_after >= 0 ? canonical_codes(kNikonListsHex[list_after]) : first_codes;
  // For each difference length, the symbol that drops the fewest low bits.
  const auto symbols_by_length = [](const std::array<Code, 256>& codes) {
    std::array<int, 17> best;
    best.fill(-1);
    for (int s = 255; s >= 0; --s)
      if (codes[size_t(s)].length) best[size_t(s & 15)] = s;
    return best;
  };
  const auto first_symbols = symbols_by_length(first_codes);
  const auto later_symbols = symbols_by_length(later_codes);
  MsbBitWriter w;
  NikonEncoded e;
  e.values.resize(targets.size());
  uint16_t p[2][2] = {{header.predictors[0], header.predictors[1]}, {header.predictors[2], header.predictors[3]}};
  for (int row = 0; row < rows; ++row) {
    const bool later = split_row != 0 && row >= split_row;
    const auto& codes = later ? later_codes : first_codes;
    const auto& symbols = later ? later_symbols : first_symbols;
    uint16_t h[2] = {};
    for (int col = 0; col < raw_width; ++col) {
      uint16_t& prev = col < 2 ? p[row & 1][col] : h[col & 1];
      const size_t at = size_t(row) * size_t(raw_width) + size_t(col);
      const int want = wrapped_difference(uint16_t(targets[at]), prev);
      const int len = bit_length(want);
      const int symbol = len <= 16 ? symbols[size_t(len)] : -1;
      if (symbol < 0) throw std::invalid_argument("no code for difference length " + std::to_string(len));
      const int shl = symbol >> 4;
      uint32_t r = 0;
      if (len > 0) {
        const int stored = len - shl;
        const int t = want > 0 ? want : want + (1 << len) - (shl == 0 ? 1 : 0);
        r = uint32_t(t >> shl);
        // Keep the sign bit of the stored value what the sign of want needs.
        const uint32_t top = 1u << (stored - 1);
        if (want > 0) r |= top;
        else r = std::min(r, top - 1);
      }
      const int d = nikon_difference(symbol, r);
      w.put(codes[size_t(symbol)].bits, codes[size_t(symbol)].length);
      w.put(r, len - shl);
      prev = uint16_t(prev + d);
      if (col < 2) h[col] = prev;
      e.values[at] = int(int16_t(h[col & 1]));
    }
  }
  e.data = w.finish();
  return e;
}

}  // namespace halvex::test
