// The Nokia, Canon RMF, Panasonic and Olympus loaders, against files written
// by test-side encoders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "support/compact_encoders.h"
#include "support/loader_harness.h"

namespace halvex {
namespace {

using namespace testing_support;
using test_support::kBayer;
using test_support::LoaderFixture;

// --- nokia_load_raw ---

class Nokia : public LoaderFixture {
 protected:
  // Four 10-bit samples in five bytes: their high bytes, then their low bit
  // pairs from the fifth byte's low end; little-endian files store every
  // group of four bytes reversed.
  std::vector<uint32_t> build(int w, int h, bool little_endian) {
    d->byte_order = little_endian ? 0x4949 : 0x4D4D;
    const size_t row_bytes = (5 * size_t(w) + 1) / 4;
    std::vector<uint32_t> samples(size_t(w) * h);
    file.clear();
    for (int r = 0; r < h; ++r) {
      std::vector<uint8_t> used(row_bytes + 8, 0);
      for (int col = 0; col < w; col += 4) {
        uint8_t* g = &used[size_t(col) / 4 * 5];
        for (int k = 0; k < 4; ++k) {
          const uint32_t v = random() % 1024;
          samples[size_t(r) * w + size_t(col + k)] = v;
          g[k] = uint8_t(v >> 2);
          g[4] = uint8_t(g[4] | (v & 3) << (2 * k));
        }
      }
      for (size_t c = 0; c < row_bytes; ++c) file.push_back(used[little_endian ? c ^ 3 : c]);
    }
    return samples;
  }
};

TEST_F(Nokia, BigEndianGroupGivesTheDocumentedSamples) {
  geometry(4, 1, 4, 1);
  d->byte_order = 0x4D4D;
  file = {0x01, 0x02, 0x03, 0x04, 0xE4};
  load(&Decoder::nokia_load_raw);
  EXPECT_EQ(mosaic(0, 0), 4);
  EXPECT_EQ(mosaic(0, 1), 9);
  EXPECT_EQ(mosaic(0, 2), 14);
  EXPECT_EQ(mosaic(0, 3), 19);
  EXPECT_EQ(d->white_level, 1023u);
}

TEST_F(Nokia, RowsRoundTripInBothByteOrders) {
  for (bool little : {false, true}) {
    // 40 bytes a row: whole groups of four in little-endian files.
    geometry(32, 6, 30, 5, 1, 2);
    const std::vector<uint32_t> samples = build(32, 6, little);
    load(&Decoder::nokia_load_raw);
    expect_visible(samples);
    EXPECT_EQ(d->data_error_count, 0) << little;
  }
}

// Packs given samples as a big-endian file.
std::vector<uint8_t> pack_nokia(const std::vector<uint32_t>& samples) {
  std::vector<uint8_t> out;
  for (size_t at = 0; at < samples.size(); at += 4) {
    uint8_t g[5] = {};
    for (size_t k = 0; k < 4; ++k) {
      g[k] = uint8_t(samples[at + k] >> 2);
      g[4] = uint8_t(g[4] | (samples[at + k] & 3) << (2 * k));
    }
    out.insert(out.end(), g, g + 5);
  }
  return out;
}

TEST_F(Nokia, OmniVisionPatternFollowsTheMiddleRows) {
  // Middle rows 3 and 4 of a 6-row frame; row 3 is black, row 4 holds 1000
  // in the columns of one parity. The diagonal differences then all fall
  // into one of the two sums.
  struct Case {
    int lit_parity;
    uint32_t pattern;
  };
  for (const Case& k : {Case{0, 0x4B4B4B4B}, Case{1, kBayer}, Case{-1, kBayer}}) {
    geometry(8, 6, 8, 6);
    std::strcpy(d->make, "OmniVision");
    d->cfa_pattern = kBayer;
    d->byte_order = 0x4D4D;
    std::vector<uint32_t> samples(48, 0);
    for (int c = 0; c < 8; ++c) samples[4 * 8 + size_t(c)] = c % 2 == k.lit_parity ? 1000 : 0;
    for (int c = 0; c < 8; ++c) samples[size_t(c)] = 10 + uint32_t(c);
    file = pack_nokia(samples);
    load(&Decoder::nokia_load_raw);
    EXPECT_EQ(d->cfa_pattern, k.pattern) << k.lit_parity;
    expect_visible(samples);  // mosaic() reads the channels of the pattern in force
  }
  // Another maker's file keeps its pattern whatever the rows hold.
  std::strcpy(d->make, "Nokia");
  d->cfa_pattern = kBayer;
  load(&Decoder::nokia_load_raw);
  EXPECT_EQ(d->cfa_pattern, kBayer);
}

TEST_F(Nokia, ShortRowIsADataErrorAndEndsTheImage) {
  geometry(24, 6, 24, 6);
  const std::vector<uint32_t> samples = build(24, 6, false);
  file.resize(30 * 3 + 10);
  load(&Decoder::nokia_load_raw);
  EXPECT_GE(d->data_error_count, 1);
  expect_visible(samples, 3);
  EXPECT_EQ(untouched_rows(), 2);
}

// --- canon_rmf_packed_load_raw ---

class CanonRmf : public LoaderFixture {
 protected:
  void SetUp() override {
    LoaderFixture::SetUp();
    for (int i = 0; i < 65536; ++i) d->tone_curve[i] = uint16_t(5 * i + 3);
  }
  // Three 10-bit curve indices a word; each stored row starts four columns
  // to the right, its first four samples belonging to two rows above.
  std::vector<uint32_t> build(int w, int h, bool little_endian) {
    d->byte_order = little_endian ? 0x4949 : 0x4D4D;
    std::vector<uint32_t> index(size_t(w) * h);
    for (uint32_t& v : index) v = random() % 1024;
    file.clear();
    for (int r = 0; r < h; ++r)
      for (int col = 0; col < w - 2; col += 3) {
        uint32_t word = random() % 4;  // the two low bits are not data
        for (int k = 0; k < 3; ++k) {
          int rr = r, cc = col + k - 4;
          if (cc < 0) {
            cc += w;
            rr -= 2;
            if (rr < 0) rr += h;
          }
          word |= index[size_t(rr) * w + size_t(cc)] << (10 * k + 2);
        }
        for (int j = 0; j < 4; ++j) file.push_back(uint8_t(word >> (little_endian ? 8 * j : 24 - 8 * j)));
      }
    std::vector<uint32_t> samples(index.size());
    for (size_t i = 0; i < index.size(); ++i) samples[i] = d->tone_curve[index[i]];
    return samples;
  }
};

TEST_F(CanonRmf, WordsRoundTrip) {
  for (bool little : {true, false}) {
    geometry(24, 6, 20, 5, 1, 2);
    const std::vector<uint32_t> samples = build(24, 6, little);
    load(&Decoder::canon_rmf_packed_load_raw);
    expect_visible(samples);
    EXPECT_EQ(d->white_level, 5u * 0x3FF + 3);
  }
}

TEST_F(CanonRmf, FirstSamplesOfARowBelongTwoRowsUp) {
  geometry(6, 4, 6, 4);
  d->byte_order = 0x4D4D;
  file.assign(4 * 2 * 4, 0);
  // Row 2's first word: 0x00000004 gives the curve indices 1, 0, 0, placed
  // in columns 2 to 4 of row 0.
  file[4 * 4 + 3] = 4;
  load(&Decoder::canon_rmf_packed_load_raw);
  EXPECT_EQ(mosaic(0, 2), d->tone_curve[1]);
  EXPECT_EQ(mosaic(0, 3), d->tone_curve[0]);
  EXPECT_EQ(mosaic(0, 4), d->tone_curve[0]);
}

TEST_F(CanonRmf, TruncatedWordsAreADataError) {
  geometry(24, 6, 24, 6);
  const std::vector<uint32_t> samples = build(24, 6, true);
  file.resize(file.size() / 2 + 2);  // rows 0 to 2 and half a word
  load(&Decoder::canon_rmf_packed_load_raw);
  EXPECT_GE(d->data_error_count, 1);
  expect_visible(samples, 1);  // row 1 ends with samples stored in row 3
  EXPECT_EQ(mosaic(1, 20), kUntouched);
  EXPECT_EQ(mosaic(5, 10), kUntouched);
}

// --- panasonic_block_load_raw ---

// Writes bits exactly where the Panasonic reader takes them: the same
// downward count over a 16 KiB block, each block stored with its split.
class PanasonicWriter {
 public:
  explicit PanasonicWriter(uint32_t split) : split_(split) {}
  void put(uint32_t value, int n) {
    if (count_ == 0) start_block();
    count_ = (count_ - n) & 0x1FFFF;
    const int i = (count_ >> 3) ^ 0x3FF0;
    const uint32_t window = value << (count_ & 7);
    block_[size_t(i)] |= uint8_t(window);
    if (i < 0x3FFF) block_[size_t(i) + 1] |= uint8_t(window >> 8);
    if (count_ == 0) flush();
  }
  std::vector<uint8_t> finish() {
    if (count_ != 0) flush();
    return out;
  }
  std::vector<uint8_t> out;

 private:
  void start_block() { block_.assign(0x4000, 0); }
  void flush() {
    out.insert(out.end(), block_.begin() + split_, block_.end());
    out.insert(out.end(), block_.begin(), block_.begin() + split_);
    count_ = 0;
  }
  uint32_t split_;
  int count_ = 0;
  std::vector<uint8_t> block_;
};

class Panasonic : public LoaderFixture {
 protected:
  struct Parity {
    int p = 0;
    int e = 0;
  };
  // Codes one sample of a parity as close to target as the format allows;
  // returns whether it is exact and, with bits, writes it.
  static bool code_sample(Parity& s, int i, int sh, int target, PanasonicWriter* bits) {
    if (s.e) {
      int best_j = 0, best = s.p;
      for (int j = 1; j < 256; ++j) {
        int q = s.p - (0x80 << sh);
        if (q < 0 || sh == 4) q &= ~(-1 << sh);
        q += j << sh;
        if (std::abs(q - target) < std::abs(best - target)) best = q, best_j = j;
      }
      if (bits) bits->put(uint32_t(best_j), 8);
      s.p = best;
    } else if ((target >> 4) || i > 11) {
      s.e = target >> 4;
      if (bits) bits->put(uint32_t(s.e), 8), bits->put(uint32_t(target & 15), 4);
      s.p = target;
    } else if (bits) {
      bits->put(0, 8);  // black until the parity's lead
    }
    return s.p == target;
  }
  // Packets of 14 samples in 128 bits; every third sample first sets the
  // shift of the next three, the smallest that holds them exactly. Returns
  // what the loader will decode.
  std::vector<uint32_t> build(int w, int h, uint32_t split, int* lossy = nullptr) {
    d->loader_flags = split;
    PanasonicWriter bits(split);
    std::vector<uint32_t> out(size_t(w) * h, kUntouched);
    std::vector<int> target(size_t(w) * h);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        // A smooth picture with a few steep edges and some black.
        const int base = 300 + 40 * ((r * 7 + c) % 50);
        target[size_t(r) * w + size_t(c)] = c % 14 == 0 && r % 5 == 0 ? 0
                                            : (c + 3 * r) % 97 == 0   ? 4000
                                                                      : base + int(random() % 9);
      }
    int sh = 0;
    for (int r = 0; r < h; ++r) {
      Parity state[2];
      for (int c = 0; c < w; ++c) {
        const int i = c % 14;
        const int* t = &target[size_t(r) * w];
        if (i == 0) state[0] = state[1] = Parity{};
        if (i % 3 == 2) {
          int code = 3;
          for (int k = 0; k < 3; ++k) {
            Parity trial[2] = {state[0], state[1]};
            bool exact = true;
            for (int n = i; n < std::min(i + 3, 14) && c + n - i < w; ++n)
              exact = code_sample(trial[n & 1], n, 4 >> (3 - k), t[c + n - i], nullptr) && exact;
            if (exact) {
              code = k;
              break;
            }
          }
          sh = 4 >> (3 - code);
          bits.put(uint32_t(code), 2);
        }
        const bool exact = code_sample(state[i & 1], i, sh, t[c], &bits);
        out[size_t(r) * w + size_t(c)] = uint32_t(state[i & 1].p) & 0xFFFF;
        if (lossy && !exact) ++*lossy;
      }
    }
    file = bits.finish();
    return out;
  }
};

TEST_F(Panasonic, FirstSampleOfAPacketIsTheLeadByteAndFourBits) {
  geometry(14, 1, 14, 1);
  d->loader_flags = 0;
  PanasonicWriter bits(0);
  bits.put(0x12, 8);
  bits.put(0x5, 4);
  file = bits.finish();
  load(&Decoder::panasonic_block_load_raw);
  EXPECT_EQ(mosaic(0, 0), 0x125);
}

TEST_F(Panasonic, BlockSplitSwapsTheTwoPartsOfEachBlock) {
  // The first 8184 bytes in the file are bytes 8200 to 16383 of the block.
  geometry(14, 1, 14, 1);
  d->loader_flags = 8200;
  file.assign(0x4000, 0);
  // Group 0 is block bytes 0 to 15, found at file offset 8184.
  PanasonicWriter bits(0);
  bits.put(0x12, 8);
  bits.put(0x5, 4);
  const std::vector<uint8_t> group = bits.finish();
  std::copy(group.begin(), group.begin() + 16, file.begin() + 8184);
  load(&Decoder::panasonic_block_load_raw);
  EXPECT_EQ(mosaic(0, 0), 0x125);
}

TEST_F(Panasonic, RowsRoundTripOverSeveralBlocks) {
  // 1400 x 30 samples: 3000 packets, so three blocks and part of a fourth.
  geometry(1400, 30, 1390, 30, 0, 4);
  int lossy = 0;
  const std::vector<uint32_t> expected = build(1400, 30, 8200, &lossy);
  ASSERT_LT(lossy, 1400 * 30 / 10) << "the encoder should hold most samples exactly";
  load(&Decoder::panasonic_block_load_raw);
  expect_visible(expected);
  EXPECT_EQ(d->data_error_count, 0);
}

TEST_F(Panasonic, SampleAbove4098InAVisibleColumnIsADataError) {
  geometry(14, 1, 14, 1);
  d->loader_flags = 0;
  PanasonicWriter bits(0);
  bits.put(0xFF, 8);
  bits.put(0xF, 4);  // 4095: fine
  bits.put(0x00, 8);
  bits.put(0, 2);
  bits.put(0xFF, 8);  // 4095 - 128 + 255 = 4222
  file = bits.finish();
  load(&Decoder::panasonic_block_load_raw);
  EXPECT_EQ(mosaic(0, 0), 4095);
  EXPECT_EQ(mosaic(0, 2), 4222);
  EXPECT_EQ(mosaic(0, 12), 4222);  // zero bytes keep the predictor
  EXPECT_EQ(mosaic(0, 13), 0);
  EXPECT_EQ(d->data_error_count, 6);  // samples 2, 4, ... 12 of the even parity
}

TEST_F(Panasonic, SplitBeyondTheBlockIsRefused) {
  geometry(14, 1, 14, 1);
  d->loader_flags = 0x4001;
  file.assign(0x8000, 0x55);
  load(&Decoder::panasonic_block_load_raw);
  EXPECT_EQ(d->data_error_count, 1);
  EXPECT_EQ(untouched_rows(), 1);
}

TEST_F(Panasonic, TruncatedBlockEndsTheImage) {
  geometry(1400, 30, 1400, 30);
  const std::vector<uint32_t> expected = build(1400, 30, 8200);
  file.resize(0x4000 + 100);
  load(&Decoder::panasonic_block_load_raw);
  EXPECT_GE(d->data_error_count, 1);
  // The first block holds 1024 packets: 10 rows and 336 samples.
  expect_visible(expected, 10);
  EXPECT_EQ(mosaic(10, 335), expected[10 * 1400 + 335]);
  EXPECT_EQ(mosaic(10, 336), kUntouched);
  EXPECT_EQ(untouched_rows(), 19);
  EXPECT_TRUE(guard_untouched());
}

// --- olympus_adaptive_load_raw ---

class Olympus : public LoaderFixture {
 protected:
  std::vector<uint32_t> build(int w, int h, int width) {
    EncodedFrame f = encode_olympus(random, w, h, width);
    file = std::move(f.file);
    return f.samples;
  }
};

TEST_F(Olympus, RowsRoundTrip) {
  geometry(40, 9, 40, 9);
  const std::vector<uint32_t> picture = build(40, 9, 40);
  load(&Decoder::olympus_adaptive_load_raw);
  expect_visible(picture);
  EXPECT_EQ(d->data_error_count, 0);
}

TEST_F(Olympus, ColumnsBeyondTheWidthAreDecodedButNotStored) {
  geometry(40, 9, 34, 9);
  const std::vector<uint32_t> picture = build(40, 9, 34);
  load(&Decoder::olympus_adaptive_load_raw);
  expect_visible(picture);
  EXPECT_EQ(d->data_error_count, 0);
  EXPECT_TRUE(guard_untouched());
}

TEST_F(Olympus, TruncatedStreamEndsTheImage) {
  geometry(40, 9, 40, 9);
  const std::vector<uint32_t> picture = build(40, 9, 40);
  file.resize(file.size() / 2);
  load(&Decoder::olympus_adaptive_load_raw);
  EXPECT_GE(d->data_error_count, 1);
  expect_visible(picture, 3);
  EXPECT_GE(untouched_rows(), 3);
}

}  // namespace
}  // namespace halvex
