// A lossless-JPEG encoder for tests: writes streams of the lossless process
// (start-of-frame 0xFFC3) with predictors 1 to 7, any number of samples per
// position, the YCbCr forms with shared luma prediction, restart markers and
// one or two Huffman tables built from the data (ITU-T T.81 Annex K.2). The
// predictions mirror the decoder's rule: the first position of a row is
// predicted from the first position of the row above (2^(P-1) after a
// restart), and every row after the first uses the selected predictor.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace halvex::test_support {

struct LjpegFrame {
  int width = 0;       // positions per row
  int height = 0;      // rows
  int components = 1;  // samples per position (luma and chroma together for YCbCr)
  int precision = 12;
  int predictor = 1;
  int restart_interval = 0;    // positions between restart markers; 0 for none
  int chroma_subsampling = 0;  // 0, 1 (two luma samples per chroma pair) or 3 (four)
  bool two_tables = false;     // components after the first (or the chroma) use table 1
  int header_width = 0;        // width written in the frame header when not `width`
  // One stray byte after a frame header of one component, as cameras write
  // it; readers of non-DNG files skip it.
  bool stray_byte_after_short_header = false;
  std::vector<uint16_t> samples;  // height x width x components, interleaved
};

namespace detail {

struct HuffmanCode {
  uint8_t counts[16] = {};
  std::vector<uint8_t> symbols;
  uint16_t code[17] = {};
  uint8_t length[17] = {};
};

// Code lengths from symbol frequencies, limited to 16 bits, with the
// all-ones code reserved (ITU-T T.81 K.2).
inline HuffmanCode build_code(const long (&frequency_in)[17]) {
  long freq[257] = {};
  for (int i = 0; i < 17; ++i) freq[i] = frequency_in[i];
  freq[256] = 1;
  int codesize[257] = {};
  int others[257];
  std::fill(std::begin(others), std::end(others), -1);
  for (;;) {
    int v1 = -1, v2 = -1;
    for (int i = 0; i < 257; ++i)
      if (freq[i] > 0 && (v1 < 0 || freq[i] <= freq[v1])) v1 = i;
    for (int i = 0; i < 257; ++i)
      if (i != v1 && freq[i] > 0 && (v2 < 0 || freq[i] <= freq[v2])) v2 = i;
    if (v2 < 0) break;
    freq[v1] += freq[v2];
    freq[v2] = 0;
    ++codesize[v1];
    while (others[v1] >= 0) {
      v1 = others[v1];
      ++codesize[v1];
    }
    others[v1] = v2;
    ++codesize[v2];
    while (others[v2] >= 0) {
      v2 = others[v2];
      ++codesize[v2];
    }
  }
  int bits[33] = {};
  for (int i = 0; i < 257; ++i)
    if (codesize[i]) ++bits[codesize[i]];
  for (int i = 32; i > 16; --i)
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      bits[i - 1] += 1;
      bits[j + 1] += 2;
      bits[j] -= 1;
    }
  int top = 16;
  while (bits[top] == 0) --top;
  bits[top] -= 1;  // the reserved code
  HuffmanCode hc;
  for (int k = 1; k <= 16; ++k) hc.counts[k - 1] = uint8_t(bits[k]);
  // Symbols by code length (from the unlimited sizes), then by value.
  std::vector<int> order;
  for (int size = 1; size <= 32; ++size)
    for (int i = 0; i < 17; ++i)
      if (codesize[i] == size) order.push_back(i);
  size_t next = 0;
  uint16_t code = 0;
  for (int k = 1; k <= 16; ++k) {
    for (int n = 0; n < bits[k]; ++n) {
      const int s = order.at(next++);
      hc.symbols.push_back(uint8_t(s));
      hc.code[s] = code++;
      hc.length[s] = uint8_t(k);
    }
    code = uint16_t(code << 1);
  }
  return hc;
}

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc_ = uint8_t(acc_ << 1 | ((value >> i) & 1));
      if (++filled_ == 8) emit();
    }
  }
  void flush() {
    while (filled_) put(1, 1);
  }

 private:
  void emit() {
    out_.push_back(acc_);
    if (acc_ == 0xFF) out_.push_back(0);
    acc_ = 0;
    filled_ = 0;
  }
  std::vector<uint8_t>& out_;
  uint8_t acc_ = 0;
  int filled_ = 0;
};

inline void put16(std::vector<uint8_t>& out, int v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

inline int category(int diff) {
  if (diff == -32768) return 16;
  int magnitude = diff < 0 ? -diff : diff;
  int n = 0;
  while (magnitude) {
    ++n;
    magnitude >>= 1;
  }
  return n;
}

}  // namespace detail

// The differences the decoder will read, one per sample, in stream order.
inline std::vector<int> ljpeg_differences(const LjpegFrame& f) {
  const int W = f.width, S = f.components, cs = f.chroma_subsampling;
  const int64_t restart = f.restart_interval ? f.restart_interval : 2147483647;
  std::vector<int> diffs(size_t(W) * f.height * S);
  int column_predictors[6] = {};
  size_t k = 0;
  for (int row = 0; row < f.height; ++row) {
    if (int64_t(row) * W % restart == 0)
      for (int& p : column_predictors) p = 1 << (f.precision - 1);
    const uint16_t* cur = f.samples.data() + size_t(row) * W * S;
    const uint16_t* above = row ? cur - size_t(W) * S : nullptr;
    int shared = 0;
    for (int col = 0; col < W; ++col)
      for (int c = 0; c < S; ++c) {
        const int i = col * S + c;
        const int value = cur[i];
        int pred;
        bool from_column = false;
        if (cs && c <= cs && (col | c)) {
          pred = shared;
        } else if (col) {
          pred = cur[i - S];
        } else {
          pred = column_predictors[c];
          from_column = true;
        }
        if (row && col) {
          const int up = above[i], upleft = above[i - S];
          switch (f.predictor) {
            case 1:
              break;
            case 2:
              pred = up;
              break;
            case 3:
              pred = upleft;
              break;
            case 4:
              pred = pred + up - upleft;
              break;
            case 5:
              pred = pred + ((up - upleft) >> 1);
              break;
            case 6:
              pred = up + ((pred - upleft) >> 1);
              break;
            case 7:
              pred = (pred + up) >> 1;
              break;
            default:
              throw std::invalid_argument("predictor");
          }
        }
        int diff = (value - pred) & 0xFFFF;
        if (diff >= 32768) diff -= 65536;
        if (from_column) column_predictors[c] += diff;
        if (c <= cs) shared = value;
        diffs[k++] = diff;
      }
  }
  return diffs;
}

inline std::vector<uint8_t> encode_ljpeg(const LjpegFrame& f) {
  const int W = f.width, S = f.components, cs = f.chroma_subsampling;
  if (f.samples.size() != size_t(W) * f.height * S) throw std::invalid_argument("sample count");
  const std::vector<int> diffs = ljpeg_differences(f);
  auto table_of = [&](int c) { return f.two_tables && c > cs ? 1 : 0; };
  long freq[2][17] = {};
  for (size_t k = 0; k < diffs.size(); ++k) ++freq[table_of(int(k % S))][detail::category(diffs[k])];
  const int tables = f.two_tables ? 2 : 1;
  detail::HuffmanCode code[2];
  for (int t = 0; t < tables; ++t) code[t] = detail::build_code(freq[t]);

  std::vector<uint8_t> out = {0xFF, 0xD8};
  // Huffman tables, both in one segment.
  out.push_back(0xFF);
  out.push_back(0xC4);
  int length = 2;
  for (int t = 0; t < tables; ++t) length += 17 + int(code[t].symbols.size());
  detail::put16(out, length);
  for (int t = 0; t < tables; ++t) {
    out.push_back(uint8_t(t));
    out.insert(out.end(), code[t].counts, code[t].counts + 16);
    out.insert(out.end(), code[t].symbols.begin(), code[t].symbols.end());
  }
  if (f.restart_interval) {
    out.push_back(0xFF);
    out.push_back(0xDD);
    detail::put16(out, 4);
    detail::put16(out, f.restart_interval);
  }
  const int frame_components = cs ? S - cs : S;
  out.push_back(0xFF);
  out.push_back(0xC3);
  detail::put16(out, 8 + 3 * frame_components);
  out.push_back(uint8_t(f.precision));
  detail::put16(out, f.height);
  detail::put16(out, f.header_width ? f.header_width : W);
  out.push_back(uint8_t(frame_components));
  for (int c = 0; c < frame_components; ++c) {
    out.push_back(uint8_t(c + 1));
    out.push_back(c == 0 && cs == 1 ? 0x21 : c == 0 && cs == 3 ? 0x22 : 0x11);
    out.push_back(0);
  }
  if (frame_components == 1 && f.stray_byte_after_short_header) out.push_back(0);
  out.push_back(0xFF);
  out.push_back(0xDA);
  detail::put16(out, 6 + 2 * frame_components);
  out.push_back(uint8_t(frame_components));
  for (int c = 0; c < frame_components; ++c) {
    out.push_back(uint8_t(c + 1));
    out.push_back(uint8_t(f.two_tables && c > 0 ? 0x10 : 0x00));
  }
  out.push_back(uint8_t(f.predictor));
  out.push_back(0);
  out.push_back(0);

  detail::BitWriter bits(out);
  const int64_t restart = f.restart_interval ? f.restart_interval : 2147483647;
  int marker = 0;
  size_t k = 0;
  for (int row = 0; row < f.height; ++row) {
    if (row && int64_t(row) * W % restart == 0) {
      bits.flush();
      out.push_back(0xFF);
      out.push_back(uint8_t(0xD0 + (marker++ & 7)));
    }
    for (int i = 0; i < W * S; ++i, ++k) {
      const detail::HuffmanCode& hc = code[table_of(i % S)];
      const int diff = diffs[k];
      const int n = detail::category(diff);
      bits.put(hc.code[n], hc.length[n]);
      if (n && n < 16) bits.put(uint32_t(diff < 0 ? diff + (1 << n) - 1 : diff), n);
    }
  }
  bits.flush();
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

// Canon-style slicing: the raw frame (rows x cols samples) is stored as
// `count` vertical slices of `slice_width` columns and one of `last_width`,
// each slice row by row; returns the samples in stream order.
inline std::vector<uint16_t> canon_slice_order(const std::vector<uint16_t>& raw, int rows, int cols, int count,
                                               int slice_width, int last_width) {
  if (count * slice_width + last_width != cols) throw std::invalid_argument("slices");
  std::vector<uint16_t> out;
  out.reserve(raw.size());
  for (int i = 0; i <= count; ++i) {
    const int w = i < count ? slice_width : last_width;
    for (int r = 0; r < rows; ++r)
      for (int x = 0; x < w; ++x) out.push_back(raw[size_t(r) * cols + i * slice_width + x]);
  }
  return out;
}

}  // namespace halvex::test_support
