// The Sony keystream and the Sony and Samsung loaders, against files written
// by test-side encoders.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "support/compact_encoders.h"
#include "support/loader_harness.h"

namespace halvex {
namespace {

using namespace testing_support;
using test_support::kBayer;
using test_support::LoaderFixture;

// --- keystream ---

// Keystream words as bytes in memory order: decrypting zeros shows them.
std::vector<uint32_t> keystream_words(Decoder& d, int count, int restart, uint32_t key) {
  // The buffer starts as zeros, so the exclusive or of decryption leaves the bare keystream in it.
  // Reading each word's bytes from the highest down gives the same numbers on a host of either
  // byte order.
  std::vector<uint32_t> words(size_t(count), 0);
  d.keystream_decrypt(words.data(), count, restart, key);
  for (uint32_t& w : words) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&w);
    w = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  }
  return words;
}

// The indices cover both ends of the pad: words 0 to 2 follow the restart, word 127 depends on
// what word 0 wrote back, and words 128 and 129 come after a full turn of the pad.
TEST(Keystream, KnownWordsAfterRestart) {
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  // Computed independently of the decoder from the seed recurrence.
  const std::vector<uint32_t> words = keystream_words(*d, 130, 1, 0);
  EXPECT_EQ(words[0], 0x729318FFu);  // pad[0] ^ pad[64] = 0x00000001 ^ 0x729318FE
  EXPECT_EQ(words[1], 0x5E5A83AEu);
  EXPECT_EQ(words[2], 0x99E2FCD0u);
  EXPECT_EQ(words[127], 0x5E5A83AFu);  // reads pad[127], stored by the first word
  EXPECT_EQ(words[128], 0x9B0BF20Eu);
  EXPECT_EQ(words[129], 0x0A6254B8u);

  // A restart with a count of 0 only builds the pad, so no buffer is needed and the seeded entries
  // can be checked before a word is drawn. The one-word call below then continues from this pad;
  // its key of 0 has no effect.
  d->keystream_decrypt(nullptr, 0, 1, 0x12345678);
  EXPECT_EQ(d->keystream_pad[0], 0x37213599u);
  EXPECT_EQ(d->keystream_pad[3], 0xE1D26E49u);
  EXPECT_EQ(keystream_words(*d, 1, 0, 0)[0], 0x14C5E9BBu);
}

TEST(Keystream, CallsContinueOneStreamUntilRestart) {
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  const std::vector<uint32_t> whole = keystream_words(*d, 300, 1, 0xCAFEF00D);
  std::vector<uint32_t> parts = keystream_words(*d, 100, 1, 0xCAFEF00D);
  for (uint32_t w : keystream_words(*d, 200, 0, 0xDEAD)) parts.push_back(w);  // key ignored without restart
  EXPECT_EQ(parts, whole);
  // The test-side keystream agrees.
  SonyKeystream k(0xCAFEF00D);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(k.next(), whole[size_t(i)]) << i;
  // Decrypting twice from a restart gives the plain text back; a count of 0 or less changes nothing.
  std::vector<uint32_t> text = {1, 2, 3, 0xFFFFFFFF};
  // The same key and a restart on both sides give the same keystream, and applying it twice
  // cancels out. The call with a count of -5 stands between them, so a word it altered would show
  // in the final comparison.
  d->keystream_decrypt(text.data(), 4, 1, 99);
  d->keystream_decrypt(text.data(), -5, 0, 99);
  d->keystream_decrypt(text.data(), 4, 1, 99);
  EXPECT_EQ(text, (std::vector<uint32_t>{1, 2, 3, 0xFFFFFFFF}));
}

// --- sony_encrypted_load_raw ---

class SonySrf : public LoaderFixture {
 protected:
  // The visible frame starts at raw row 1 and raw column 2. The returned samples cover the whole
  // raw frame, so a 40 by 9 picture shows 38 by 8 cells, and visible row r is raw row r + 1.
  std::vector<uint32_t> build(int w, int h) {
    geometry(w, h, w - 2, h - 1, 1, 2);
    EncodedFrame f = encode_sony_srf(random, w, h);
    d->data_offset = f.data_offset;
    file = std::move(f.file);
    return f.samples;
  }
};

TEST_F(SonySrf, DecryptsRowsWithTheKeysStoredInTheFile) {
  const std::vector<uint32_t> samples = build(40, 9);
  // Set to the opposite of what is expected after loading, so the check for 0x4D4D proves that the
  // loader sets the byte order itself.
  d->byte_order = 0x4949;
  load(&Decoder::sony_encrypted_load_raw);
  expect_visible(samples);
  EXPECT_EQ(d->data_error_count, 0);
  EXPECT_EQ(d->byte_order, 0x4D4D);
  EXPECT_EQ(d->white_level, 0x3FF0u);
  EXPECT_TRUE(guard_untouched());
}

TEST_F(SonySrf, TruncatedRowsEndTheImage) {
  const std::vector<uint32_t> samples = build(40, 9);
  // A row takes 40 * 2 = 80 bytes. Cutting 4 * 80 + 30 removes raw rows 5 to 8 and the last 30
  // bytes of row 4. Visible rows 4 to 7 stay untouched; visible row 3, the partial one, is neither
  // compared nor counted as untouched.
  file.resize(file.size() - 40 * 2 * 4 - 30);  // rows 0 to 3 and part of row 4
  load(&Decoder::sony_encrypted_load_raw);
  EXPECT_GE(d->data_error_count, 1);
  expect_visible(samples, 3);  // visible rows 0 to 2 are raw rows 1 to 3
  EXPECT_EQ(untouched_rows(), 4);
  EXPECT_TRUE(guard_untouched());
}

TEST_F(SonySrf, FileEndingBeforeTheKeyTableDecodesNothing) {
  build(40, 9);
  file.resize(200000);
  load(&Decoder::sony_encrypted_load_raw);
  EXPECT_GE(d->data_error_count, 1);
  EXPECT_EQ(untouched_rows(), d->height);
}

// --- sony_arw1_load_raw ---

class SonyArw1 : public LoaderFixture {
 protected:
  // Unlike the SRF fixture's build(), this leaves the frame alone, so each test must call
  // geometry() with the same size.
  std::vector<uint32_t> build(int w, int h) {
    EncodedFrame f = encode_sony_arw1(random, w, h);
    file = std::move(f.file);
    return f.samples;
  }
};

TEST_F(SonyArw1, ColumnsRoundTrip) {
  geometry(24, 10, 24, 10);
  const std::vector<uint32_t> samples = build(24, 10);
  load(&Decoder::sony_arw1_load_raw);
  expect_visible(samples);
  EXPECT_EQ(d->data_error_count, 0);
}

// The rows of a column are not coded in plain order, and an odd height never gets to the odd rows:
// with 7 rows, rows 0, 2, 4 and 6 are decoded and rows 1, 3 and 5 keep the fill value.
TEST_F(SonyArw1, OddRowCountDecodesOnlyTheEvenRows) {
  geometry(16, 7, 16, 7);
  const std::vector<uint32_t> samples = build(16, 7);
  load(&Decoder::sony_arw1_load_raw);
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 16; ++c)
      ASSERT_EQ(mosaic(r, c), r % 2 ? kUntouched : samples[size_t(r) * 16 + size_t(c)]) << r << "," << c;
}

TEST_F(SonyArw1, TruncatedStreamKeepsTheDecodedColumns) {
  geometry(24, 10, 24, 10);
  const std::vector<uint32_t> samples = build(24, 10);
  file.resize(file.size() / 2);
  load(&Decoder::sony_arw1_load_raw);
  EXPECT_GE(d->data_error_count, 1);
  // Columns are stored from right to left. Half of the stream therefore still gives the whole of
  // column 23, while the bottom cell of column 0 is not reached.
  for (int r = 0; r < 10; ++r) EXPECT_EQ(mosaic(r, 23), samples[size_t(r) * 24 + 23]);
  EXPECT_EQ(mosaic(9, 0), kUntouched);
}

// --- sony_arw2_load_raw ---

class SonyArw2 : public LoaderFixture {
 protected:
  void SetUp() override {
    LoaderFixture::SetUp();
    d->byte_order = 0x4949;
    // The curve must not be flat or wrap where the blocks index it. The highest index is 2 * 2047
    // = 4094, giving 12282, well inside 16 bits.
    for (int i = 0; i < 65536; ++i) d->tone_curve[i] = uint16_t(i * 3);
  }
  // The sample the loader should store for an 11-bit block value: twice the value indexes the
  // curve, and the result loses two bits. 600 gives 3600 >> 2 = 900 and 500 gives 750.
  // Neighbouring values stay distinct, so a decoding error of one step is noticed.
  uint32_t shown(unsigned pix) const { return uint32_t(d->tone_curve[pix * 2] >> 2); }

  // One block of 16 values: max and min with their positions, then 7-bit
  // offsets from min scaled down by the block's shift. Returns the values
  // the block decodes to.
  std::vector<unsigned> encode_block(std::vector<unsigned> p, uint8_t* out) {
    int imax = 0, imin = 0;
    for (int i = 1; i < 16; ++i) {
      if (p[size_t(i)] > p[size_t(imax)]) imax = i;
      if (p[size_t(i)] < p[size_t(imin)]) imin = i;
    }
    // The two positions must differ because exactly 14 offsets fit: 30 header bits plus 14 * 7
    // make 128. With one shared position there would be 15 offsets and 135 bits.
    if (imax == imin) imin = imax ^ 1;  // a flat block still names two positions
    const unsigned max = p[size_t(imax)], min = p[size_t(imin)];
    // The smallest shift at which the range fits 7 bits, at most 4: a range of 127 gives 0, 128
    // gives 1, and 1024 or more gives 4. The shift is not stored; a decoder has to derive it from
    // max and min in the same way.
    int sh = 0;
    while (sh < 4 && (0x80u << sh) <= max - min) ++sh;
    // From the lowest bit up: max in 11 bits, min in 11, then the two positions in 4 bits each.
    // The offsets follow from bit 30 in order of position, which needs an integer wider than 64
    // bits.
    unsigned __int128 block = max | min << 11 | uint32_t(imax) << 22 | uint32_t(imin) << 26;
    int bit = 30;
    for (int i = 0; i < 16; ++i) {
      if (i == imax || i == imin) continue;
      const unsigned off = std::min(127u, (p[size_t(i)] - min) >> sh);
      block |= (unsigned __int128)off << bit;
      bit += 7;
      // Replaces the value by what decoding gives, because the shift drops low bits. With min 0
      // and shift 4, 100 becomes 6 << 4 = 96. Max and min themselves stay exact.
      p[size_t(i)] = std::min(0x7FFu, (off << sh) + min);
    }
    for (int j = 0; j < 16; ++j) out[j] = uint8_t(block >> (8 * j));
    return p;
  }
  // Rows of w bytes; block pairs cover 32 columns, evens first.
  std::vector<uint32_t> build(int w, int h) {
    std::vector<uint32_t> samples(size_t(w) * h, kUntouched);
    file.assign(size_t(w) * h, 0);
    for (int r = 0; r < h; ++r) {
      int col = 0;
      // With w = 96 the blocks start at columns 0, 1, 32, 33, 64 and 65, all below 66. That makes
      // six blocks of 16 bytes, just the 96 bytes of the row.
      for (int b = 0; col < w - 30; ++b) {
        std::vector<unsigned> p(16);
        const unsigned base = unsigned(random() % 2048);
        // The spreads are graded so that the blocks can reach each shift from 0 to 4. The actual
        // range may be smaller, since the values are drawn at random and capped at 2047.
        const unsigned spread = std::array<unsigned, 5>{100, 250, 500, 1000, 2047}[random() % 5];
        for (unsigned& v : p) v = std::min(2047u, base + unsigned(random() % (spread + 1)));
        // The fourth block of each row is flat, which brings in the case where max and min are
        // equal.
        if (b == 3) std::fill(p.begin(), p.end(), base);
        p = encode_block(p, &file[size_t(r) * w + 16 * size_t(b)]);
        for (int i = 0; i < 16; ++i, col += 2) samples[size_t(r) * w + size_t(col)] = shown(p[size_t(i)]);
        // After 16 steps of two, an even run has moved 32 columns on and goes back 31 to the odd
        // columns of the same pair. An odd run goes back 1, to the next pair: 0 to 32 to 1, then 1
        // to 33 to 32.
        col -= col & 1 ? 1 : 31;
      }
    }
    return samples;
  }
};

TEST_F(SonyArw2, BlocksRoundTrip) {
  geometry(96, 6, 90, 6, 0, 3);  // only `height` rows are read
  const std::vector<uint32_t> samples = build(96, 6);
  load(&Decoder::sony_arw2_load_raw);
  expect_visible(samples);
  EXPECT_EQ(d->data_error_count, 0);
  EXPECT_TRUE(guard_untouched());
}

TEST_F(SonyArw2, ShiftFollowsTheRangeAndSmallRangesAreExact) {
  geometry(32, 1, 32, 1);
  file.assign(64, 0);
  // Range 127: no shift, every value exact.
  std::vector<unsigned> p(16);
  // The values run from 1000 to 1127. The range of 127 is the largest that still needs no shift.
  for (int i = 0; i < 16; ++i) p[size_t(i)] = 1000 + unsigned(i * 127 / 15);
  EXPECT_EQ(encode_block(p, file.data()), p);
  // Range 1024 or more: shift 4, offsets in steps of 16.
  std::vector<unsigned> q(16, 0);
  for (int i = 0; i < 16; ++i) q[size_t(i)] = unsigned(i * 100);  // 0 to 1500
  const std::vector<unsigned> qd = encode_block(q, file.data() + 16);
  // 100 >> 4 is 6, and 6 << 4 is 96.
  EXPECT_EQ(qd[1], 96u);
  load(&Decoder::sony_arw2_load_raw);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(mosaic(0, 2 * i), shown(p[size_t(i)]));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(mosaic(0, 2 * i + 1), shown(qd[size_t(i)]));
}

TEST_F(SonyArw2, EqualMaxAndMinPositionTakesMax) {
  geometry(32, 1, 32, 1);
  file.assign(32, 0);
  // Only the 30 header bits are set, so the offsets read from the first block are 0. Position 3
  // lands in column 6, as the first block of a pair fills the even columns.
  const uint32_t v = 600 | 500 << 11 | 3u << 22 | 3u << 26;  // max 600 and min 500 both at 3
  for (int j = 0; j < 4; ++j) file[size_t(j)] = uint8_t(v >> (8 * j));
  load(&Decoder::sony_arw2_load_raw);
  EXPECT_EQ(mosaic(0, 6), shown(600));
  EXPECT_EQ(mosaic(0, 0), shown(500));  // offsets 0 give min
  EXPECT_EQ(mosaic(0, 4), shown(500));
}

// A block pair spans 32 columns. At a width of 30 the bound used in build(), col < w - 30, already
// fails at column 0, and the loader is expected to leave such rows alone as well.
TEST_F(SonyArw2, NarrowRowsReadNoBlock) {
  geometry(30, 2, 30, 2);
  file.assign(60, 0xFF);
  load(&Decoder::sony_arw2_load_raw);
  EXPECT_EQ(untouched_rows(), 2);
}

TEST_F(SonyArw2, TruncatedRowsEndTheImage) {
  geometry(96, 6, 96, 6);
  const std::vector<uint32_t> samples = build(96, 6);
  // Keeps three whole rows of 96 bytes and 40 bytes of row 3. Rows 4 and 5 stay untouched; row 3
  // is not compared.
  file.resize(96 * 3 + 40);
  load(&Decoder::sony_arw2_load_raw);
  EXPECT_GE(d->data_error_count, 1);
  expect_visible(samples, 3);
  EXPECT_EQ(untouched_rows(), 2);
  EXPECT_TRUE(guard_untouched());
}

// --- samsung_v1_load_raw ---

class SamsungV1 : public LoaderFixture {
 protected:
  std::vector<uint32_t> build(int w, int h, bool flat) {
    EncodedFrame f = encode_samsung_v1(random, w, h, flat);
    d->strip_start = f.strip_start;
    d->data_offset = f.data_offset;
    resets_written = f.length_resets;
    file = std::move(f.file);
    return f.samples;
  }
  int resets_written = 0;
};

TEST_F(SamsungV1, RowsRoundTrip) {
  geometry(64, 8, 60, 7, 1, 2);
  const std::vector<uint32_t> picture = build(64, 8, false);
  load(&Decoder::samsung_v1_load_raw);
  expect_visible(picture);
  EXPECT_EQ(d->data_error_count, 0);
  EXPECT_EQ(d->byte_order, 0x4949);
  EXPECT_TRUE(d->loader_frame.empty());
}

TEST_F(SamsungV1, LengthMinusOneEmptiesTheReaderAndGivesZero) {
  geometry(32, 6, 32, 6);
  // Flat rows: after the first samples every length runs down to 0 and then -1.
  std::vector<uint32_t> picture = build(32, 6, true);
  // Without this check the round trip could pass on a picture in which the encoder never produced
  // the case under test.
  ASSERT_GT(resets_written, 0);
  load(&Decoder::samsung_v1_load_raw);
  expect_visible(picture);
  EXPECT_EQ(d->data_error_count, 0);
}

TEST_F(SamsungV1, TruncatedFileKeepsTheRowsBeforeTheEnd) {
  geometry(64, 8, 64, 8);
  const std::vector<uint32_t> picture = build(64, 8, false);
  // Cut inside row 5: the exchange pairs rows 0-1 and 2-3 are whole.
  const size_t row5 = size_t(d->data_offset) +
                      (uint32_t(file[size_t(d->strip_start) + 20]) | uint32_t(file[size_t(d->strip_start) + 21]) << 8);
  // Row 4 is complete in the file, but its exchange partner, row 5, keeps only 6 bytes. Hence only
  // rows 0 to 3 are compared.
  file.resize(row5 + 6);
  load(&Decoder::samsung_v1_load_raw);
  EXPECT_GE(d->data_error_count, 1);
  expect_visible(picture, 4);
  EXPECT_EQ(untouched_rows(), 3);
}

TEST_F(SamsungV1, RowAboveTheFrameIsADataError) {
  geometry(16, 2, 16, 2);
  d->strip_start = 0;
  d->data_offset = 8;
  // These 8 bytes are the offset table, one 4-byte entry per row. Both entries are 0, so both rows
  // decode the same data at data_offset 8.
  file = {0, 0, 0, 0, 0, 0, 0, 0};
  WordBitWriter bits;
  bits.put(1, 1);  // dir 1 on row 0
  bits.put(0, 8);  // lengths unchanged (7)
  for (int c = 0; c < 16; ++c) bits.put(5, 7);
  bits.align();
  file.insert(file.end(), bits.out.begin(), bits.out.end());
  // The padding keeps the reader from running out of data, so that the error counted comes from
  // the reference above row 0 and not from the end of the file.
  file.insert(file.end(), 64, 0);
  load(&Decoder::samsung_v1_load_raw);
  EXPECT_GE(d->data_error_count, 1);
  EXPECT_EQ(mosaic(0, 0), 5);  // prediction 0
}

// --- samsung_v2_load_raw ---

class SamsungV2 : public LoaderFixture {
 protected:
  std::vector<uint32_t> build(int w, int h) {
    EncodedFrame f = encode_samsung_v2(random, w, h);
    file = std::move(f.file);
    return f.samples;
  }
};

TEST_F(SamsungV2, RowsRoundTrip) {
  geometry(20, 7, 18, 6, 1, 1);
  d->bits_per_sample = 12;
  const std::vector<uint32_t> picture = build(20, 7);
  load(&Decoder::samsung_v2_load_raw);
  expect_visible(picture);
  EXPECT_EQ(d->data_error_count, 0);
}

TEST_F(SamsungV2, SampleWiderThanTheBitDepthIsADataError) {
  geometry(20, 7, 20, 7);
  d->bits_per_sample = 11;  // the frame holds samples up to 4095
  const std::vector<uint32_t> picture = build(20, 7);
  load(&Decoder::samsung_v2_load_raw);
  // A sample that is too wide is reported but still stored unclipped, so the whole picture has to
  // match despite the error.
  expect_visible(picture);
  EXPECT_GE(d->data_error_count, 1);
}

TEST_F(SamsungV2, TruncatedStreamEndsTheImage) {
  geometry(20, 7, 20, 7);
  d->bits_per_sample = 12;
  const std::vector<uint32_t> picture = build(20, 7);
  file.resize(file.size() / 2);
  load(&Decoder::samsung_v2_load_raw);
  EXPECT_GE(d->data_error_count, 1);
  // The length of a coded row depends on the random samples, so the point of the cut is only known
  // roughly. Both row counts are lower bounds, not exact numbers.
  expect_visible(picture, 2);
  EXPECT_GE(untouched_rows(), 2);
}

// --- samsung_v3_load_raw ---

struct V3Case {
  // Three option bits, as build() writes them. 4 leaves out the magnitude field that otherwise
  // opens every fourth block. 2 replaces the mode field by a single bit that chooses between modes
  // 7 and 3. 1 leaves out the keep flag, so every block codes its lengths.
  int opt;
  bool quantised;
  // Every row after the first begins with a block that keeps the lengths
  // of the previous row's last block.
  bool rows_keep_lengths = false;
};

// The TEST_F cases below share this fixture but have no parameter, so they must not call
// GetParam().
class SamsungV3 : public LoaderFixture, public ::testing::WithParamInterface<V3Case> {
 protected:
  // Column offsets of the two neighbours averaged by modes 0 to 6, counted from four columns to
  // the left. Mode 3 has 4 and 4, the reference position itself; mode 4 adds the one two columns
  // to its right. Mode 7 has no entry and must never index these tables.
  static constexpr int kFirst[7] = {0, 2, 2, 4, 4, 6, 8};
  static constexpr int kSecond[7] = {0, 2, 4, 4, 6, 6, 8};

  // Encodes a picture the way the loader decodes it, tracking the frame the
  // loader will build; returns that frame (the picture itself unless the
  // blocks are quantised).
  std::vector<uint32_t> build(int w, int h, int opt, bool quantised, bool rows_keep_lengths = false) {
    d->data_offset = 32;
    const unsigned init = 700;
    file.assign(size_t(d->data_offset), 0);
    // The options are in byte 9 and the start prediction in bytes 12 and 13, low byte first: 700
    // is stored as BC 02.
    std::vector<uint8_t> header = {
        1, 2, 3, 4, 5, 6, 7, 8, 9, uint8_t(opt), 0x11, 0x22, uint8_t(init), uint8_t(init >> 8)};
    file.insert(file.end(), header.begin(), header.end());
    const int64_t size = int64_t(w) * h;
    std::vector<int64_t> frame(size_t(size) + 64, 0);
    std::vector<uint32_t> out(static_cast<size_t>(size));
    // The lengths in force carry on from block to block and from row to row;
    // only the remembered lengths start afresh with each row.
    int len[4] = {};
    rows_kept = 0;
    // Each row starts at a multiple of 16 bytes counted from data_offset. The 14 header bytes are
    // thus followed by two filler bytes before row 0.
    for (int r = 0; r < h; ++r) {
      while ((file.size() - size_t(d->data_offset)) % 16) file.push_back(0xA5);
      WordBitWriter bits;
      // Magnitude, mode and remembered lengths start afresh in each row, so a row's first block
      // cannot rely on the row before for them. The lengths in force are the exception.
      int mag = 0, mode = 7;
      int lent[3][2];
      for (auto& l : lent) l[0] = l[1] = r < 2 ? 7 : 4;
      // Samples whose column has the parity of the row refer to the row above, one column right in
      // even rows and one left in odd rows. The others refer to the same column two rows up. Both
      // bases are negative in row 0 and unused before row 2.
      const int64_t g = int64_t(r - 1) * w + 1 - 2 * (r & 1);
      const int64_t rb = int64_t(r - 2) * w;
      for (int t = 0; t + 15 < w; t += 16) {
        if (!(opt & 4) && t % 64 == 0) {
          if (quantised && random() % 2) {
            bits.put(3, 2);
            mag = int(random() % 4);
            bits.put(uint32_t(mag), 12);
          } else {
            bits.put(0, 2);
          }
        }
        // Modes whose neighbours all lie inside the frame.
        const auto column = [&](int c) { return t + ((2 * (c & 7)) ^ (c >> 3) ^ (r & 1)); };
        // Only row 2 can rule a mode out. Its odd columns refer to row 0, so column 1 in mode 0
        // would need index 1 - 4 = -3. Mode 3 gives index 1 and fits.
        const auto mode_fits = [&](int m) {
          if (m == 7 || r < 2) return true;
          for (int c = 0; c < 16; ++c) {
            const int64_t base = (column(c) & 1) == (r & 1) ? g : rb;
            if (base + column(c) - 4 + std::min(kFirst[m], kSecond[m]) < 0) return false;
          }
          return true;
        };
        if (opt & 2) {
          const int pick = mode_fits(3) && random() % 2 ? 1 : 0;
          bits.put(uint32_t(pick), 1);
          mode = 7 - 4 * pick;
        } else if (random() % 3 == 0 && mode_fits(mode)) {
          bits.put(1, 1);
        } else {
          int m;
          // The draw ends sooner or later because mode 7 fits everywhere.
          do m = int(random() % 8);
          while (!mode_fits(m));
          bits.put(0, 1);
          bits.put(uint32_t(m), 3);
          mode = m;
        }
        // A row's first block that must keep the previous lengths takes
        // differences that fit them.
        const bool keep_previous = rows_keep_lengths && r > 0 && t == 0 && !(opt & 1);
        int64_t diff[16];
        int needed[4] = {};
        std::vector<std::pair<int64_t, uint32_t>> writes;
        for (int c = 0; c < 16; ++c) {
          // The order of coding is not the order of columns: even rows code columns 0, 2 to 14 and
          // then 1, 3 to 15, odd rows the odd columns first. The first eight samples therefore
          // refer to the row above.
          const int64_t col = column(c);
          int64_t prediction;
          if (mode == 7 || r < 2) {
            // All samples of the block use the last two samples of the block before, matched by
            // column parity: in the block at 16, column 21 is predicted from column 15. The first
            // block of every row uses the start value.
            prediction = t > 0 ? frame[size_t(int64_t(r) * w + t - 2 + (col & 1))] : init;
          } else {
            const int64_t base = (col & 1) == (r & 1) ? g : rb;
            prediction =
                (frame[size_t(base + col - 4 + kFirst[mode])] + frame[size_t(base + col - 4 + kSecond[mode])] + 1) >> 1;
          }
          const int64_t target = 1000 + int64_t(random() % 4000);
          const int64_t step = 2 * mag + 1;
          int64_t dv = target - prediction - mag;
          // Rounds to the nearest step on both sides of zero, since division truncates. With
          // magnitude 3 the step is 7: for prediction 1000 and target 1020, dv is (17 + 3) / 7 = 2
          // and the sample becomes 1000 + 14 + 3 = 1017. With magnitude 0 the target is met
          // exactly.
          dv = dv >= 0 ? (dv + step / 2) / step : -((-dv + step / 2) / step);
          if (keep_previous) {
            // Within the kept length, and the sample within 0 to 8000.
            const int l = len[c >> 2];
            const int64_t lo = l == 0 ? 0 : std::max(-(int64_t(1) << (l - 1)), -(prediction / step));
            const int64_t hi = l == 0 ? 0 : std::min((int64_t(1) << (l - 1)) - 1, (8000 - prediction) / step);
            dv = lo + int64_t(random() % uint64_t(hi - lo + 1));
          }
          diff[c] = dv;
          needed[c >> 2] = std::max(needed[c >> 2], signed_bits(dv));
          const int64_t value = (prediction + dv * step + mag) & 0xFFFF;
          // Later predictions must start from the decoded value, not from the target, or the
          // encoder and the loader would drift apart in quantised blocks.
          frame[size_t(int64_t(r) * w + col)] = value;
          out[size_t(int64_t(r) * w + col)] = uint32_t(value);
        }
        bool keep = !(opt & 1) && (keep_previous || random() % 2);
        // Lengths can be kept only if each of the four still holds the widest difference of its
        // group of four samples.
        for (int c = 0; c < 4; ++c) keep = keep && len[c] >= needed[c];
        if (keep_previous && keep) ++rows_kept;
        if (!(opt & 1)) bits.put(keep ? 1 : 0, 1);
        if (!keep) {
          int code[4];
          int value[4];
          int sim[3][2];
          // Works on a copy that is stored back only when lengths are coded; a block that keeps
          // its lengths leaves the remembered ones alone.
          std::memcpy(sim, lent, sizeof sim);
          for (int c = 0; c < 4; ++c) {
            // Even rows use slots 0 and 1, odd rows slots 2 and 0. Groups 0 and 2 share a slot, so
            // the update after each group affects the next one that uses it and the order matters.
            const int i = (2 * (r & 1) + (c & 1)) % 3;
            const int base = sim[i][0];
            const int options[3] = {base, base + 1, base - 1};
            code[c] = 3;
            // Tries a random code first and then the others, so that all relative codes get used.
            // Code 3, the explicit length, remains for when none of them is wide enough.
            for (int k : {int(random() % 3), 0, 1, 2})
              if (options[k] >= needed[c] && options[k] <= 15) {
                code[c] = k;
                break;
              }
            value[c] = code[c] < 3 ? options[code[c]] : needed[c];
            sim[i][0] = sim[i][1];
            sim[i][1] = value[c];
          }
          // All four codes come before the first explicit length, hence the separate loops.
          for (int c = 0; c < 4; ++c) bits.put(uint32_t(code[c]), 2);
          for (int c = 0; c < 4; ++c) {
            if (code[c] == 3) bits.put(uint32_t(value[c]), 4);
            len[c] = value[c];
          }
          std::memcpy(lent, sim, sizeof sim);
        }
        for (int c = 0; c < 16; ++c) {
          const int l = len[c >> 2];
          // Stores the low bits of the two's complement: -3 in 4 bits is 13. A length of 0 writes
          // nothing.
          bits.put(uint64_t(diff[c]) & ((uint64_t(1) << l) - 1), l);
        }
      }
      bits.align();
      file.insert(file.end(), bits.out.begin(), bits.out.end());
    }
    return out;
  }
  int rows_kept = 0;
};

TEST_P(SamsungV3, BlocksRoundTrip) {
  geometry(64, 7, 62, 6, 1, 1);
  const V3Case& k = GetParam();
  const std::vector<uint32_t> frame = build(64, 7, k.opt, k.quantised, k.rows_keep_lengths);
  // Each row after the first opened with the lengths of the row before.
  if (k.rows_keep_lengths) {
    // All 7 raw rows but the first. A lower count would mean that the encoder had not produced the
    // case, even if the round trip passed.
    EXPECT_EQ(rows_kept, 6);
  }
  load(&Decoder::samsung_v3_load_raw);
  expect_visible(frame);
  EXPECT_EQ(d->data_error_count, 0);
  EXPECT_EQ(d->byte_order, 0x4949);
}

// Quantised cases leave out option 4, which has no magnitude field, and cases that keep lengths
// leave out option 1, which has no keep flag.
INSTANTIATE_TEST_SUITE_P(Options, SamsungV3,
                         ::testing::Values(V3Case{0, false}, V3Case{1, false}, V3Case{2, false}, V3Case{4, false},
                                           V3Case{7, false}, V3Case{0, true}, V3Case{1, true}, V3Case{0, false, true},
                                           V3Case{2, true, true}, V3Case{4, false, true}));

TEST_F(SamsungV3, NeighboursAboveTheFrameAreDataErrors) {
  geometry(16, 3, 16, 3);
  d->data_offset = 0;
  file = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int r = 0; r < 3; ++r) {
    WordBitWriter bits;
    bits.put(0, 2);                              // magnitude unchanged
    bits.put(0, 1);                              // mode follows
    bits.put(0, 3);                              // mode 0: no offset, reaches four columns left of the row above
    bits.put(0, 1);                              // lengths follow
    bits.put(0xFF, 8);                           // four explicit lengths
    for (int c = 0; c < 4; ++c) bits.put(0, 4);  // of 0 bits
    bits.align();
    file.insert(file.end(), bits.out.begin(), bits.out.end());
    while (file.size() % 16) file.push_back(0);
  }
  // Rows 0 and 1 predict from the start value whatever their mode. The errors come from row 2,
  // whose columns 1 and 3 would need indexes -3 and -1.
  load(&Decoder::samsung_v3_load_raw);
  EXPECT_GE(d->data_error_count, 1);
  EXPECT_TRUE(guard_untouched());
}

TEST_F(SamsungV3, TruncatedFileKeepsTheWholeRows) {
  geometry(64, 7, 64, 7);
  const std::vector<uint32_t> frame = build(64, 7, 0, false);
  file.resize(file.size() * 3 / 5);
  load(&Decoder::samsung_v3_load_raw);
  EXPECT_GE(d->data_error_count, 1);
  expect_visible(frame, 2);
  EXPECT_GE(untouched_rows(), 2);
  EXPECT_TRUE(guard_untouched());
}

}  // namespace
}  // namespace halvex
