// Writers of the Sony (SRF, ARW1), Samsung (v1, v2) and Olympus compressed
// raw data and the bit writers they share, for tests and benchmarks. Written
// from the format descriptions, independently of the decoder. Each encoder
// returns the file and the samples it decodes to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

namespace halvex {
namespace testing_support {

// What a loader leaves in a cell it does not write (the harness's fill).
constexpr uint16_t kUntouched = 0xEEEE;

// A most-significant-first bit stream, handed to the writer in units of
// Writer::kUnitBits as they fill.
template <class Writer>
class MsbFirstBits {
 public:
  // The low `length` bits of `bits`, 0 to 64 of them.
  void put(uint64_t bits, int length) {
    if (length > 32) {
      put(bits >> 32, length - 32);
      length = 32;
    }
    if (length <= 0) return;
    acc_ = acc_ << length | (bits & ((uint64_t(1) << length) - 1));
    filled_ += length;
    while (filled_ >= Writer::kUnitBits) {
      filled_ -= Writer::kUnitBits;
      static_cast<Writer*>(this)->emit(acc_ >> filled_);
    }
  }
  std::vector<uint8_t> out;

 protected:
  uint64_t acc_ = 0;
  int filled_ = 0;
};

// Most significant bit first, packed into bytes.
class MsbBitWriter : public MsbFirstBits<MsbBitWriter> {
 public:
  static constexpr int kUnitBits = 8;
  // Pads the last byte with zeros; `extra` zero bytes follow for readers
  // that look ahead.
  std::vector<uint8_t> finish(int extra = 4) {
    if (filled_) put(0, 8 - filled_);
    for (int i = 0; i < extra; ++i) out.push_back(0);
    return out;
  }

 private:
  friend class MsbFirstBits<MsbBitWriter>;
  void emit(uint64_t unit) { out.push_back(uint8_t(unit)); }
};

// A most-significant-first bit stream cut into 32-bit words, each stored
// least significant byte first (the word reader of little-endian files).
class WordBitWriter : public MsbFirstBits<WordBitWriter> {
 public:
  static constexpr int kUnitBits = 32;
  // Ends the current word as a reader reset discards its unread bits.
  void align() {
    if (filled_) put(0, 32 - filled_);
  }

 private:
  friend class MsbFirstBits<WordBitWriter>;
  void emit(uint64_t unit) {
    const uint32_t word = uint32_t(unit);
    for (int j = 0; j < 4; ++j) out.push_back(uint8_t(word >> (8 * j)));
  }
};

// Bits of the smallest two's-complement field holding v (0 for 0).
inline int signed_bits(int64_t v) {
  if (v == 0) return 0;
  int n = 1;
  while (v < -(int64_t(1) << (n - 1)) || v > (int64_t(1) << (n - 1)) - 1) ++n;
  return n;
}

// Bit length of |v| and the bits a lossless-JPEG difference stores.
inline int difference_length(int v) {
  int len = 0;
  for (int a = v < 0 ? -v : v; a; a >>= 1) ++len;
  return len;
}
inline uint32_t difference_bits(int v, int len) { return uint32_t(v < 0 ? v + (1 << len) - 1 : v) & ((1u << len) - 1); }

// Codes of a table listed as (length, symbol) pairs in code order: the code
// of the n-th pair is the running count shifted to its length.
struct Code {
  uint32_t bits = 0;
  int length = 0;
};
inline std::vector<Code> codes_from_pairs(const std::vector<std::pair<int, int>>& pairs, int width) {
  std::vector<Code> codes(256);
  uint32_t at = 0;
  for (auto [len, symbol] : pairs) {
    codes[size_t(symbol)] = {at >> (width - len), len};
    at += 1u << (width - len);
  }
  return codes;
}

// A written file: the samples it decodes to (row-major, the frame's width a
// row; kUntouched where the loader writes nothing) and where its loader
// starts reading.
struct EncodedFrame {
  std::vector<uint8_t> file;
  std::vector<uint32_t> samples;
  int32_t data_offset = 0;
  int32_t strip_start = 0;
  int length_resets = 0;  // Samsung v1: samples written with length -1
};

// The Sony keystream, to encrypt SRF files.
class SonyKeystream {
 public:
  explicit SonyKeystream(uint32_t key) {
    for (int p = 0; p < 4; ++p) pad_[p] = key = key * 48828125u + 1u;
    pad_[3] = pad_[3] << 1 | (pad_[0] ^ pad_[2]) >> 31;
    for (int p = 4; p < 127; ++p) pad_[p] = (pad_[p - 4] ^ pad_[p - 2]) << 1 | (pad_[p - 3] ^ pad_[p - 1]) >> 31;
  }
  uint32_t next() {
    ++position_;
    const uint32_t w = pad_[position_ % 128] ^ pad_[(position_ + 64) % 128];
    pad_[(position_ + 127) % 128] = w;
    return w;
  }
  // XORs whole words of bytes, the keystream word most significant byte first.
  void apply(uint8_t* bytes, size_t words) {
    for (size_t i = 0; i < words; ++i) {
      const uint32_t w = next();
      for (int j = 0; j < 4; ++j) bytes[4 * i + size_t(j)] ^= uint8_t(w >> (24 - 8 * j));
    }
  }

 private:
  uint32_t pad_[128] = {};
  uint32_t position_ = 127;
};

inline void put_bytes(std::vector<uint8_t>& file, size_t offset, const std::vector<uint8_t>& bytes) {
  if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size());
  std::copy(bytes.begin(), bytes.end(), file.begin() + std::ptrdiff_t(offset));
}

// An SRF file: the key table, the encrypted header holding the data key and
// the encrypted rows of big-endian 14-bit samples (w even).
inline EncodedFrame encode_sony_srf(std::mt19937& random, int w, int h) {
  EncodedFrame f;
  f.data_offset = 210000;
  f.file.assign(size_t(f.data_offset), 0);
  const int b = 37;
  const uint32_t key1 = 0x0BADC0DE, key2 = 0x5EED1234;
  f.file[200896] = uint8_t(b);
  put_bytes(f.file, 200896 + 4 * b, {0x0B, 0xAD, 0xC0, 0xDE});
  std::vector<uint8_t> header(40);
  for (size_t i = 0; i < 40; ++i) header[i] = uint8_t(i * 7);
  for (int j = 0; j < 4; ++j) header[22 + size_t(j)] = uint8_t(key2 >> (8 * j));
  SonyKeystream(key1).apply(header.data(), 10);
  put_bytes(f.file, 164600, header);
  f.samples.resize(size_t(w) * h);
  f.file.reserve(f.file.size() + size_t(w) * h * 2);
  SonyKeystream rows(key2);
  std::vector<uint8_t> row(size_t(w) * 2);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const uint32_t v = random() % 0x4000;
      f.samples[size_t(r) * w + size_t(c)] = v;
      row[2 * size_t(c)] = uint8_t(v >> 8);
      row[2 * size_t(c) + 1] = uint8_t(v);
    }
    rows.apply(row.data(), size_t(w) / 2);
    f.file.insert(f.file.end(), row.begin(), row.end());
  }
  return f;
}

// ARW1: columns from the right, each as its even rows then its odd rows, one
// running sum of Huffman-coded differences over the whole frame. With an odd
// row count the odd rows are not stored.
inline EncodedFrame encode_sony_arw1(std::mt19937& random, int w, int h) {
  static const std::vector<std::pair<int, int>> pairs = {
      {15, 17}, {15, 16}, {14, 15}, {13, 14}, {12, 13}, {11, 12}, {10, 11}, {9, 10}, {8, 9},
      {7, 8},   {6, 7},   {5, 6},   {4, 5},   {3, 4},   {3, 3},   {3, 0},   {2, 2},  {2, 1},
  };
  const std::vector<Code> codes = codes_from_pairs(pairs, 15);
  EncodedFrame f;
  f.samples.assign(size_t(w) * h, kUntouched);
  MsbBitWriter bits;
  int sum = 0;
  for (int col = w - 1; col >= 0; --col) {
    for (int row = 0; row < h + 1; row += 2) {
      if (row == h) row = 1;
      const int v = int(random() % 4096);
      f.samples[size_t(row) * w + size_t(col)] = uint32_t(v);
      const int diff = v - sum;
      const int len = difference_length(diff);
      bits.put(codes[size_t(len)].bits, codes[size_t(len)].length);
      bits.put(difference_bits(diff, len), len);
      sum = v;
    }
  }
  f.file = bits.finish();
  return f;
}

// Samsung v1: per-row offsets at strip_start, each row a stream of 32-bit
// words of 16-sample blocks (w a multiple of 16). With `flat` the picture is
// one level, so that the lengths run down to 0 and -1.
inline EncodedFrame encode_samsung_v1(std::mt19937& random, int w, int h, bool flat) {
  EncodedFrame f;
  f.samples.resize(size_t(w) * h);
  for (size_t i = 0; i < f.samples.size(); ++i)
    f.samples[i] = flat ? 2000 : i % 7 == 0 ? random() % 16384 : 2000 + random() % 300;  // lengths up to 15
  // The decoder exchanges samples between row pairs after decoding.
  std::vector<int64_t> s(f.samples.begin(), f.samples.end());
  for (int r = 0; r + 1 < h; r += 2)
    for (int k = 0; k + 1 < w; k += 2) std::swap(s[size_t(r) * w + size_t(k) + 1], s[size_t(r + 1) * w + size_t(k)]);
  f.strip_start = 8;
  f.data_offset = 8 + 4 * h + 4;
  f.file.assign(size_t(f.data_offset), 0);
  const auto S = [&](int r, int c) { return s[size_t(r) * w + size_t(c)]; };
  for (int r = 0; r < h; ++r) {
    const uint32_t offset = uint32_t(f.file.size()) - uint32_t(f.data_offset);
    for (int j = 0; j < 4; ++j) f.file[size_t(f.strip_start + 4 * r + j)] = uint8_t(offset >> (8 * j));
    WordBitWriter bits;
    int len[4];
    for (int& l : len) l = r < 2 ? 7 : 4;
    for (int col = 0; col < w; col += 16) {
      const int dir = r >= 2 ? int(random() % 2) : 0;
      int64_t diff[16];
      int needed[4] = {};
      for (int c = 0; c < 16; ++c) {
        int64_t prediction;
        if (dir) prediction = S(r - ((c & 1) ? 2 : 1), col + c);
        else if (col == 0) prediction = 128;
        else prediction = S(r, col - ((c & 1) ? 1 : 2));
        int64_t dv = (S(r, col + c) - prediction) & 0xFFFF;
        if (dv >= 0x8000) dv -= 0x10000;
        diff[c] = dv;
        int& n = needed[2 * (c & 1) + (c >> 3)];
        n = std::max(n, signed_bits(dv));
      }
      bits.put(uint32_t(dir), 1);
      int op[4];
      for (int g = 0; g < 4; ++g) {
        if (flat && needed[g] == 0 && len[g] == 0) op[g] = 2, len[g] = -1;
        else if (needed[g] == 0 && len[g] == 1 && flat) op[g] = 2, len[g] = 0;
        else if (needed[g] == len[g]) op[g] = 0;
        else if (needed[g] == len[g] + 1) op[g] = 1, ++len[g];
        else if (needed[g] == len[g] - 1) op[g] = 2, --len[g];
        else op[g] = 3, len[g] = needed[g];
        bits.put(uint32_t(op[g]), 2);
      }
      for (int g = 0; g < 4; ++g)
        if (op[g] == 3) bits.put(uint32_t(len[g]), 4);
      for (int k = 0; k < 16; ++k) {
        const int c = k < 8 ? 2 * k : 2 * (k - 8) + 1;
        const int l = len[2 * (c & 1) + (c >> 3)];
        if (l == -1) bits.align(), ++f.length_resets;
        else bits.put(uint64_t(diff[c]) & ((uint64_t(1) << l) - 1), l);
      }
    }
    bits.align();
    f.file.insert(f.file.end(), bits.out.begin(), bits.out.end());
  }
  return f;
}

// Samsung v2: Huffman-coded differences of 12-bit samples; columns 0 and 1
// follow the same column two rows up, later columns the previous sample of
// their parity.
inline EncodedFrame encode_samsung_v2(std::mt19937& random, int w, int h) {
  static const std::vector<std::pair<int, int>> pairs = {
      {3, 4},  {3, 7},  {2, 6},   {2, 5},   {4, 3}, {6, 0}, {7, 9},
      {8, 10}, {9, 11}, {10, 12}, {10, 13}, {5, 1}, {4, 8}, {4, 2},
  };
  const std::vector<Code> codes = codes_from_pairs(pairs, 10);
  EncodedFrame f;
  f.samples.resize(size_t(w) * h);
  MsbBitWriter bits;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const uint32_t v = random() % 4096;
      f.samples[size_t(r) * w + size_t(c)] = v;
      const int prediction = c < 2 ? (r >= 2 ? int(f.samples[size_t(r - 2) * w + size_t(c)]) : 0)
                                   : int(f.samples[size_t(r) * w + size_t(c) - 2]);
      const int diff = int(v) - prediction;
      const int len = difference_length(diff);
      bits.put(codes[size_t(len)].bits, codes[size_t(len)].length);
      bits.put(difference_bits(diff, len), len);
    }
  f.file = bits.finish();
  return f;
}

// Olympus: seven bytes of header, then per sample its sign and low bits, a
// unary high part and b low bits, against the decoder's adaptive state and
// prediction. Columns from `width` to w are coded but carry no picture.
inline EncodedFrame encode_olympus(std::mt19937& random, int w, int h, int width) {
  EncodedFrame f;
  MsbBitWriter bits;
  f.samples.assign(size_t(w) * h, kUntouched);
  std::vector<int> frame(size_t(w) * h, 0);
  const auto S = [&](int r, int c) { return frame[size_t(r) * w + size_t(c)]; };
  for (int row = 0; row < h; ++row) {
    int64_t carry[2][3] = {};
    for (int col = 0; col < w; ++col) {
      int64_t* cs = carry[col & 1];
      const int i = cs[2] < 3 ? 2 : 0;
      int nbits = 2 + i;
      while ((uint16_t(cs[0]) >> (nbits + i)) != 0) ++nbits;
      int pred = 0;
      if (col < width) {
        if (row < 2 && col < 2) pred = 0;
        else if (row < 2) pred = S(row, col - 2);
        else if (col < 2) pred = S(row - 2, col);
        else {
          const int wv = S(row, col - 2), nv = S(row - 2, col), nw = S(row - 2, col - 2);
          if ((wv < nw && nw < nv) || (nv < nw && nw < wv))
            pred = std::abs(wv - nw) > 32 || std::abs(nv - nw) > 32 ? wv + nv - nw : (wv + nv) >> 1;
          else pred = std::abs(wv - nw) > std::abs(nv - nw) ? wv : nv;
        }
      }
      // Noise in every fourth patch, else a ramp with little noise.
      const int target =
          (row / 3 + col / 5) % 4 == 0 ? int(random() % 4096) : 1500 + 10 * (col % 256) + int(random() % 8);
      const int residual = col < width ? target - pred : int(random() % 200) - 100;
      const int low = residual & 3;
      const int64_t dv = residual >> 2;  // residual = 4 * dv + low
      int64_t m;
      int sign;
      if (dv - cs[1] >= 0) m = dv - cs[1], sign = 0;
      else m = cs[1] - dv - 1, sign = 4;
      const int64_t high = m >> nbits;
      bits.put(uint32_t(sign | low), 3);
      if (high < 12) {
        bits.put(1, int(high) + 1);  // high zeros, then a one
      } else {
        bits.put(0, 12);
        bits.put(uint64_t(high) << 1, 16 - nbits);
      }
      bits.put(uint64_t(m) & ((uint64_t(1) << nbits) - 1), nbits);
      cs[0] = m;
      const int64_t diff = (m ^ (sign ? -1 : 0)) + cs[1];
      cs[1] = (diff * 3 + cs[1]) >> 5;
      cs[2] = m > 16 ? 0 : cs[2] + 1;
      if (col < width) {
        frame[size_t(row) * w + size_t(col)] = target;
        f.samples[size_t(row) * w + size_t(col)] = uint32_t(target);
      }
    }
  }
  f.file.assign(7, 0x77);
  const std::vector<uint8_t> stream = bits.finish();
  f.file.insert(f.file.end(), stream.begin(), stream.end());
  return f;
}

}  // namespace testing_support
}  // namespace halvex
