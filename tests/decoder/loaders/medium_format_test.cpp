// Phase One, Hasselblad, Leaf, Sinar and Imacon loaders against files written
// by encoders in this test.
#include <gtest/gtest.h>

#include <random>

#include "support/loader_harness.h"

namespace halvex {
namespace {

using test_support::kBayer;
using test_support::LoaderHarness;

// Appends the low 16 bits of v in the chosen order: 0x1234 becomes 34 12 when little is set and 12
// 34 otherwise.
void put_u16(std::vector<uint8_t>& f, uint32_t v, bool little) {
  if (little) {
    f.insert(f.end(), {uint8_t(v), uint8_t(v >> 8)});
  } else {
    f.insert(f.end(), {uint8_t(v >> 8), uint8_t(v)});
  }
}
void put_u32(std::vector<uint8_t>& f, uint32_t v, bool little) {
  for (int i = 0; i < 4; ++i) f.push_back(uint8_t(v >> (little ? 8 * i : 24 - 8 * i)));
}
// Overwrites four bytes in place and never grows the vector, so at + 4 must not exceed f.size().
// The offset tables are therefore reserved as zeros first and filled in later.
void set_u32(std::vector<uint8_t>& f, size_t at, uint32_t v, bool little) {
  for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (little ? 8 * i : 24 - 8 * i));
}

// MSB-first bits in 32-bit words stored in the file's byte order: what the
// word bit reader takes apart.
class WordBitWriter {
 public:
  explicit WordBitWriter(bool little) : little_(little) {}
  // Takes the low length bits, highest first. Length 0 writes nothing, which the Hasselblad
  // encoder relies on for a difference of 0.
  void put(uint32_t bits, int length) {
    for (int i = length - 1; i >= 0; --i) {
      word_ = word_ << 1 | ((bits >> i) & 1);
      if (++filled_ == 32) flush();
    }
  }
  // Only whole 32-bit words reach bytes_, so the last word is padded with zero bits. A row encoded
  // with its own writer therefore takes a multiple of four bytes.
  std::vector<uint8_t> finish() {
    while (filled_) put(0, 1);
    return bytes_;
  }

 private:
  void flush() {
    put_u32(bytes_, word_, little_);
    word_ = 0;
    filled_ = 0;
  }
  bool little_;
  uint32_t word_ = 0;
  int filled_ = 0;
  std::vector<uint8_t> bytes_;
};

TEST(PhaseOneReadBits, FieldsTablesAndReset) {
  LoaderHarness h;
  h.d->byte_order = 0x4D4D;
  // As big-endian words these are 0xA50FF05A and 0x12345678. The calls below share one bit
  // position, so each expected value depends on how many bits the earlier calls consumed.
  h.file = {0xA5, 0x0F, 0xF0, 0x5A, 0x12, 0x34, 0x56, 0x78};
  RawFileStream* s = raw_stream_open_memory(h.file.data(), int32_t(h.file.size()));
  h.d->input = DecoderInput(s);
  Decoder& d = *h.d;
  // A read of no bits must not fetch a word either, hence the check that the position is still 0.
  EXPECT_EQ(d.phase_one_read_bits(0, nullptr), 0);
  EXPECT_EQ(d.input.tell(), 0);
  EXPECT_EQ(d.phase_one_read_bits(4, nullptr), 0xA);
  EXPECT_EQ(d.phase_one_read_bits(12, nullptr), 0x50F);
  // Across the word boundary: 0xF05A's last 8 bits and 0x12's first 8.
  EXPECT_EQ(d.phase_one_read_bits(8, nullptr), 0xF0);
  EXPECT_EQ(d.phase_one_read_bits(16, nullptr), 0x5A12);
  // A 2-bit table: entry = length << 8 | symbol; only the length is consumed.
  const uint16_t table[4] = {0x0107, 0x0107, 0x0209, 0x020B};
  // Next bits: 0x3 = 0011 ... -> index 00 -> length 1, symbol 7.
  EXPECT_EQ(d.phase_one_read_bits(2, table), 7);
  // The table lookup used one bit of 0x34 = 0011 0100, so 011 comes next. Had it consumed both
  // index bits, this read would give 110 = 6.
  EXPECT_EQ(d.phase_one_read_bits(3, nullptr), 0x3);  // 011
  // Length -1 drops the buffered bits, here the last 20 of the second word. The next read must
  // then fetch a new word, and the file has none left.
  EXPECT_EQ(d.phase_one_read_bits(-1, nullptr), 0);
  EXPECT_EQ(d.word_bit_count, 0);
  // Past the end every word reads as all ones.
  EXPECT_EQ(d.phase_one_read_bits(8, nullptr), 0xFF);
  // The decoder's input was built on s, so it is replaced before s is closed.
  h.d->input = DecoderInput();
  raw_stream_close(s);
}

// The inverse of the pair scrambling: x keeps a's masked bits and b's other
// bits, then the keys are XORed back in.
void scramble(uint16_t a, uint16_t b, uint16_t mask, uint16_t key_a, uint16_t key_b, uint16_t& sa, uint16_t& sb) {
  // The mixing is its own inverse: applied to (x, y) with the same mask it gives (a, b) again. A
  // reader therefore has to remove the keys first and then mix once more.
  const uint16_t x = uint16_t((a & mask) | (b & ~mask));
  const uint16_t y = uint16_t((b & mask) | (a & ~mask));
  sa = x ^ key_a;
  sb = y ^ key_b;
}

TEST(PhaseOnePlain, FormatZeroStoresSamplesAsRead) {
  LoaderHarness h;
  h.geometry(3, 2, 3, 2);
  h.d->cfa_pattern = kBayer;
  h.d->byte_order = 0x4949;
  h.d->phase_one_info.raw_format = 0;
  h.d->phase_one_info.key_position = 0;
  h.d->data_offset = 4;
  // These bytes lie at key_position and are deliberately not zero: if format 0 applied them as
  // keys, the samples would not come back as 7, 1007, 2007 and so on.
  h.file = {0x12, 0x34, 0x56, 0x78};
  for (int i = 0; i < 6; ++i) put_u16(h.file, 1000u * uint32_t(i) + 7, true);
  h.load(&Decoder::phase_one_plain_load_raw);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(h.mosaic(i / 3, i % 3), 1000 * i + 7);
}

TEST(PhaseOnePlain, FormatOneWithZeroKeysSwapsHalfTheBits) {
  LoaderHarness h;
  h.geometry(2, 1, 2, 1);
  h.d->cfa_pattern = kBayer;
  h.d->byte_order = 0x4D4D;
  h.d->phase_one_info.raw_format = 1;
  h.d->data_offset = 4;
  h.file = {0, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x00};
  h.load(&Decoder::phase_one_plain_load_raw);
  // With keys of 0 only the mixing remains. The pair 0xFFFF, 0x0000 under mask 0x5555 gives 0x5555
  // from the first sample's masked bits and 0xAAAA from its other bits.
  EXPECT_EQ(h.mosaic(0, 0), 0x5555);
  EXPECT_EQ(h.mosaic(0, 1), 0xAAAA);
}

TEST(PhaseOnePlain, ScrambledPairsRoundTripAcrossOddRows) {
  // Width 5: pairs span rows, and the odd last sample is left as read.
  const int rw = 5, rh = 3;
  LoaderHarness h;
  h.geometry(rw, rh, rw, rh);
  h.d->cfa_pattern = kBayer;
  h.d->byte_order = 0x4D4D;
  h.d->phase_one_info.raw_format = 2;
  h.d->phase_one_info.key_position = 2;
  const uint16_t key_a = 0x9C31, key_b = 0x4E07;
  // Two filler bytes put the keys at offsets 2 and 4 and the samples at 6, so key_position and
  // data_offset both have to be honoured.
  h.file = {0, 0};
  put_u16(h.file, key_a, false);
  put_u16(h.file, key_b, false);
  h.d->data_offset = int32_t(h.file.size());
  std::mt19937 rng(1);
  std::vector<uint16_t> samples(rw * rh);
  for (auto& v : samples) v = uint16_t(rng());
  // The 15 samples make seven pairs. Pair (4, 5) joins the end of row 0 to the start of row 1, and
  // sample 14 has no partner.
  for (size_t k = 0; k + 1 < samples.size(); k += 2) {
    uint16_t a, b;
    // The mask belongs to raw_format 2; the keys are the two written above, in the same order.
    scramble(samples[k], samples[k + 1], 0x1354, key_a, key_b, a, b);
    put_u16(h.file, a, false);
    put_u16(h.file, b, false);
  }
  put_u16(h.file, samples.back(), false);
  h.load(&Decoder::phase_one_plain_load_raw);
  EXPECT_EQ(h.d->data_error_count, 0);
  for (int k = 0; k < rw * rh; ++k) ASSERT_EQ(h.mosaic(k / rw, k % rw), samples[size_t(k)]) << k;
}

// --- compressed Phase One ---

constexpr int kLengths[10] = {8, 7, 6, 9, 11, 10, 5, 12, 14, 13};

// Writes index / 2 + 1 zeros, a closing 1, then the low bit of the index. Length 9 has index 3 and
// becomes 00 1 1. Five zeros are the maximum and need no closing 1, so length 14 (index 8) is
// 00000 0. Every code starts with 0, because a leading 1 means "keep the previous length". The
// length must be in kLengths, or the search runs off its end.
void put_length(WordBitWriter& out, int length) {
  int index = 0;
  while (kLengths[index] != length) ++index;
  const int zeros = index / 2 + 1;
  out.put(0, zeros);
  if (zeros < 5) out.put(1, 1);
  out.put(uint32_t(index & 1), 1);
}

// Rows of samples: groups of 8 columns with one length per column parity,
// differences from the previous sample of the same parity; the last
// (width mod 8) columns as plain 16-bit values.
struct PhaseOneC {
  // Eight filler bytes, then one 32-bit offset per row, then the row data.
  std::vector<uint8_t> file;
  int32_t data_offset = 0;
  int32_t strip_start = 0;
};

PhaseOneC encode_phase_one_c(const std::vector<std::vector<uint16_t>>& rows, bool little, bool vary_lengths) {
  PhaseOneC out;
  const int rh = int(rows.size());
  const int rw = int(rows[0].size());
  std::vector<uint32_t> offsets;
  std::vector<uint8_t> data;
  std::mt19937 rng(11);
  for (int r = 0; r < rh; ++r) {
    // Row offsets count from the start of the row data, not from the start of the file.
    offsets.push_back(uint32_t(data.size()));
    WordBitWriter bits(little);
    // Predictors and lengths start again at 0 in each row, so a row can be decoded from its offset
    // alone. As a coded length is at least 5, the first group of a row always spells out both
    // lengths.
    int predictor[2] = {0, 0};
    int length[2] = {0, 0};
    // Rounds down to a multiple of 8: 21 columns give 16 coded and 5 plain ones, and a width below
    // 8 gives only plain ones.
    const int plain_from = rw & -8;
    for (int c = 0; c < rw; ++c) {
      if (c >= plain_from) {
        bits.put(rows[r][c], 16);
        predictor[c & 1] = rows[r][c];
        continue;
      }
      if (c % 8 == 0) {
        // Both lengths precede the eight samples of the group, the even columns' length first.
        for (int p = 0; p < 2; ++p) {
          // The smallest length whose range holds every difference of the group.
          int need = 5;
          int prev = predictor[p];
          for (int k = c + p; k < c + 8; k += 2) {
            // A length of n covers differences from 1 - 2^(n-1) to 2^(n-1), so 5 bits cover -15 to
            // 16. The search stops at 14, which stands for whole samples and fits any difference.
            const int d = rows[r][k] - prev;
            while (need < 14 && !(d >= 1 - (1 << (need - 1)) && d <= (1 << (need - 1)))) ++need;
            prev = rows[r][k];
          }
          // Uses a length one wider than needed about half the time, so that more lengths occur.
          // The limit of 13 keeps this from turning a difference into the 16-bit form.
          if (vary_lengths && need < 13 && rng() % 2) need += 1;
          if (need == length[p] && r + c > 0) {
            bits.put(1, 1);  // keep the previous length
          } else {
            put_length(bits, need);
            length[p] = need;
          }
        }
      }
      const int len = length[c & 1];
      // Length 14 is followed by the 16-bit sample itself, not by a 14-bit difference.
      if (len == 14) {
        bits.put(rows[r][c], 16);
      } else {
        const int d = rows[r][c] - predictor[c & 1];
        // The offset makes the field unsigned: with 5 bits, -15 is stored as 0 and 16 as 31.
        bits.put(uint32_t(d - 1 + (1 << (len - 1))), len);
      }
      predictor[c & 1] = rows[r][c];
    }
    const auto b = bits.finish();
    data.insert(data.end(), b.begin(), b.end());
  }
  out.strip_start = 8;
  for (int i = 0; i < 8; ++i) out.file.push_back(0);
  for (uint32_t o : offsets) put_u32(out.file, o, little);
  // The table is complete here, so this is 8 + 4 * rh, the position the row offsets are relative
  // to.
  out.data_offset = int32_t(out.file.size());
  out.file.insert(out.file.end(), data.begin(), data.end());
  return out;
}

TEST(PhaseOneCompressed, RowsRoundTrip) {
  for (bool little : {false, true}) {
    const int rw = 21, rh = 4;  // two coded groups and five plain columns
    std::vector<std::vector<uint16_t>> rows(rh, std::vector<uint16_t>(rw));
    std::mt19937 rng(5);
    for (auto& row : rows) {
      int v = 3000;
      for (auto& s : row) {
        // Samples stay within 14 bits because the loader shifts them left by 2: 16383 becomes
        // 65532, which still fits 16 bits.
        v = std::clamp(v + int(rng() % 801) - 400, 0, 16383);
        s = uint16_t(v);
      }
    }
    rows[2][3] = 16383;  // a jump that needs the 16-bit form
    const PhaseOneC enc = encode_phase_one_c(rows, little, true);
    LoaderHarness h;
    h.geometry(rw, rh, rw, rh);
    h.d->cfa_pattern = kBayer;
    h.d->byte_order = little ? 0x4949 : 0x4D4D;
    h.d->phase_one_info.raw_format = 1;
    h.d->strip_start = enc.strip_start;
    h.d->data_offset = enc.data_offset;
    h.file = enc.file;
    h.load(&Decoder::phase_one_load_raw_c);
    EXPECT_EQ(h.d->data_error_count, 0);
    for (int r = 0; r < rh; ++r)
      for (int c = 0; c < rw; ++c) ASSERT_EQ(h.mosaic(r, c), rows[r][c] << 2) << r << "," << c;
    // 0xFFFC is the largest 14-bit sample after the same shift, 16383 << 2.
    EXPECT_EQ(h.d->white_level, 0xFFFCu);
  }
}

TEST(PhaseOneCompressed, BlackCorrectionsAndFormats) {
  // With a width of 4 every column is plain, so this test depends on the corrections alone and not
  // on the difference coding.
  const int rw = 4, rh = 4;
  std::vector<std::vector<uint16_t>> rows(rh, std::vector<uint16_t>(rw));
  for (int r = 0; r < rh; ++r)
    for (int c = 0; c < rw; ++c) rows[r][c] = uint16_t(100 * r + 10 * c + 40);
  rows[0][0] = 3;  // 3 in format 5 goes through the curve: (9 / 3.969 + 0.5) = 2
  PhaseOneC enc = encode_phase_one_c(rows, false, false);
  // Column blacks: (left of the quadrant column, right of it) per row; row
  // blacks: (above the quadrant row, below it) per column.
  const int16_t column_black[rh][2] = {{1, 2}, {3, 4}, {5, 6}, {-500, 8}};
  const int16_t row_black[rw][2] = {{10, 20}, {30, 40}, {50, 60}, {70, 80}};
  const int32_t column_start = int32_t(enc.file.size());
  // The tables are appended after the row data, so the offsets already in enc stay valid. Negative
  // entries are stored as two's complement: -500 is written as 0xFE0C and must be read back as
  // signed.
  for (auto& p : column_black)
    for (int16_t v : p) put_u16(enc.file, uint16_t(v), false);
  const int32_t row_start = int32_t(enc.file.size());
  for (auto& p : row_black)
    for (int16_t v : p) put_u16(enc.file, uint16_t(v), false);

  for (int format : {1, 5, 8}) {
    LoaderHarness h;
    h.geometry(rw, rh, rw, rh);
    h.d->cfa_pattern = kBayer;
    h.d->byte_order = 0x4D4D;
    PhaseOneInfo& info = h.d->phase_one_info;
    info.raw_format = format;
    info.sensor_black = 30;
    info.quadrant_column = 2;
    info.quadrant_row = 1;
    info.column_black_start = column_start;
    info.row_black_start = row_start;
    h.d->strip_start = enc.strip_start;
    h.d->data_offset = enc.data_offset;
    h.file = enc.file;
    h.load(&Decoder::phase_one_load_raw_c);
    EXPECT_EQ(h.d->data_error_count, 0);
    for (int r = 0; r < rh; ++r) {
      for (int c = 0; c < rw; ++c) {
        // Only samples below 256 go through the format 5 curve. The largest one here, 250, becomes
        // 15747, and 62988 after the shift, so the result still fits 16 bits.
        int sample = rows[r][c];
        if (format == 5 && sample < 256) sample = int(sample * sample / 3.969 + 0.5);
        // Example for format 1 at row 1, column 2: 160 << 2 is 640, less 30, plus 4 for the right
        // half, plus 60 for the lower half, gives 674. At (0, 0) the sum is 12 - 30 + 1 + 10 = -7,
        // so that cell stays untouched.
        const int value = (sample << (format == 8 ? 0 : 2)) - 30 + column_black[r][c >= 2] + row_black[c][r >= 1];
        // Values of 0 or less leave the cell as the pipeline prepared it.
        EXPECT_EQ(h.mosaic(r, c), value > 0 ? value : LoaderHarness::kUntouched) << format << ":" << r << "," << c;
      }
    }
    // The white level drops by the sensor black and is the same for all three formats, although
    // format 8 samples are not shifted.
    EXPECT_EQ(h.d->white_level, 0xFFFCu - 30);
  }
}

TEST(PhaseOneCompressed, RowsBeyondTheFileAreDataErrors) {
  LoaderHarness h;
  // A table for 2000 rows would take 8000 bytes, but the file has 64, so most row offsets cannot
  // be read at all.
  h.geometry(16, 2000, 16, 2000);
  h.d->cfa_pattern = kBayer;
  h.d->phase_one_info.raw_format = 1;
  h.d->strip_start = 0;
  h.d->data_offset = 0;
  h.file.assign(64, 0x00);  // every row offset 0: rows start on the table itself
  h.load(&Decoder::phase_one_load_raw_c);
  EXPECT_GT(h.d->data_error_count, 0);
}

// --- Hasselblad ---

// Hasselblad data after its header: per column pair and shot two Huffman-
// coded lengths, then two differences; the predictor runs along the row
// (with predictor 11 also from two rows up), and consecutive shots of one
// position add up.
class HasselbladRows {
 public:
  // The width must be even, since encode() works on whole column pairs.
  HasselbladRows(int rw, int rh, int spp, int predictor, uint32_t flags)
      : rw_(rw),
        rh_(rh),
        spp_(spp),
        predictor_(predictor),
        flags_(flags),
        target_(size_t(rh), std::vector<std::vector<int64_t>>(size_t(rw), std::vector<int64_t>(size_t(spp)))) {
    // 17 symbols (lengths 0 to 16), all with 5-bit codes.
    code_list_.assign(16, 0);
    // The list has the layout of a JPEG Huffman table: 16 counts, one per code length, then the
    // symbols. Entry 4 counts the 5-bit codes, and as these are assigned upwards from 0, the code
    // of symbol n is simply n in five bits.
    code_list_[4] = 17;
    for (int i = 0; i <= 16; ++i) code_list_.push_back(uint8_t(i));
  }
  // The running value p of shot k at (r, x); the stored sample is p >> s.
  int64_t& target(int r, int x, int k) { return target_[size_t(r)][size_t(x)][size_t(k)]; }

  std::vector<uint8_t> encode() {
    WordBitWriter out(true);
    for (int r = 0; r < rh_; ++r) {
      for (int c = 0; c < rw_; c += 2) {
        // Holds all shots of the even column, then all shots of the odd one. The output takes
        // neighbouring entries in twos, so with five shots the third pair is shot 4 of the even
        // column and shot 0 of the odd one.
        std::vector<int64_t> diffs(size_t(2 * spp_));
        for (int x = c; x < c + 2; ++x) {
          // Both columns of a row's first pair start from this value. The flags passed here must
          // equal the decoder's loader_flags, or the whole row is shifted.
          int64_t p = 0x8000 + int64_t(flags_);
          if (c) {
            p = target(r, x - 2, spp_ - 1);
            // Each term is halved before the subtraction, and the rounding must stay that way:
            // 25002 / 2 - 25001 / 2 is 1, while half of the difference would be 0.
            if (r > 1 && predictor_ == 11) p += target(r - 2, x, spp_ - 1) / 2 - target(r - 2, x - 2, spp_ - 1) / 2;
          }
          for (int k = 0; k < spp_; ++k) {
            diffs[size_t((x & 1) * spp_ + k)] = target(r, x, k) - p;
            p = target(r, x, k);
          }
        }
        for (int k = 0; k < spp_; ++k) {
          int length[2];
          uint32_t bits[2];
          for (int i = 0; i < 2; ++i) {
            const int64_t d = diffs[size_t(2 * k + i)];
            // The general rule below would write 0x7FFF for this difference; the format tested
            // here has sixteen ones after length 16.
            if (d == -32768) {
              length[i] = 16;
              bits[i] = 0xFFFF;
            } else {
              // Counts the bits of |d|. As in JPEG, negative values are stored as d + 2^length -
              // 1: 5 becomes 101 and -5 becomes 010, both with length 3.
              length[i] = 0;
              while ((std::abs(d) >> length[i]) != 0) ++length[i];
              EXPECT_LE(length[i], 15);
              bits[i] = uint32_t(d < 0 ? d + (int64_t(1) << length[i]) - 1 : d);
            }
          }
          // Both lengths come before both bit fields, so the two loops cannot be merged.
          for (int i = 0; i < 2; ++i) out.put(uint32_t(length[i]), 5);
          for (int i = 0; i < 2; ++i) out.put(bits[i], length[i]);
        }
      }
    }
    return out.finish();
  }
  const std::vector<uint8_t>& code_list() const { return code_list_; }

 private:
  int rw_, rh_, spp_, predictor_;
  uint32_t flags_;
  std::vector<std::vector<std::vector<int64_t>>> target_;
  std::vector<uint8_t> code_list_;
};

// Decodes rows without a JPEG header by handing over a ready table. jh only borrows the pointer,
// so table has to live until the run is over.
void run_hasselblad(LoaderHarness& h, const HasselbladRows& enc, int predictor) {
  HuffmanTable table = h.d->make_decoder(enc.code_list().data(), enc.code_list().size());
  LjpegDecoder jh{};
  jh.predictor = predictor;
  jh.huffman_tables[0] = table.get();
  h.run([&] { Decoder::guarded_call([&] { h.d->hasselblad_decode_rows(jh); }); });
}

TEST(Hasselblad, SingleShotRowsRoundTrip) {
  for (int predictor : {1, 11}) {
    const int rw = 8, rh = 5;
    HasselbladRows enc(rw, rh, 1, predictor, 0);
    std::mt19937 rng(static_cast<uint32_t>(predictor));
    for (int r = 0; r < rh; ++r)
      for (int x = 0; x < rw; ++x) enc.target(r, x, 0) = int64_t(25000 + rng() % 15000);
    enc.target(0, 0, 0) = 0;  // 0x8000 down to 0: a difference of -32768 (length 16, all ones)
    enc.target(0, 2, 0) = 0;  // and a difference of 0 (length 0)
    // A step between 0 and the random values could exceed 32767, which the encoder cannot express.
    // Passing through 20000 keeps the next difference below 20000.
    enc.target(0, 4, 0) = 20000;
    LoaderHarness h;
    // The visible area starts at raw row 1 and column 2, hence the r + 1 and c + 2 in the
    // comparison below.
    h.geometry(rw, rh, rw - 2, rh - 1, 1, 2);
    h.d->cfa_pattern = kBayer;
    h.d->samples_per_pixel = 1;
    h.d->channel_black[6] = 64;
    // Deliberately the opposite of the data's order: the row decoder has to switch to
    // little-endian itself, and leaves byte_order that way.
    h.d->byte_order = 0x4D4D;
    h.file = enc.encode();
    run_hasselblad(h, enc, predictor);
    EXPECT_EQ(h.d->data_error_count, 0);
    EXPECT_EQ(h.d->byte_order, 0x4949);
    EXPECT_EQ(h.d->green_mix, 1u);
    // A single shot is stored at full scale, so the black level is not halved as it is for four or
    // more shots.
    EXPECT_EQ(h.d->channel_black[6], 64u);
    for (int r = 0; r < rh - 1; ++r) {
      for (int c = 0; c < rw - 2; ++c) {
        ASSERT_EQ(h.mosaic(r, c), enc.target(r + 1, c + 2, 0)) << predictor << ":" << r << "," << c;
        // A mosaic keeps its other channels empty.
        for (int f = 0; f < 4; ++f)
          if (f != h.d->filter_color(r, c)) {
            ASSERT_EQ(h.at(r, c, f), LoaderHarness::kUntouched);
          }
      }
    }
  }
}

TEST(Hasselblad, MultiShotPositionsAndAveraging) {
  for (int spp : {4, 5}) {
    const int rw = 6, rh = 4;
    // The flags raise the starting value to 0x8100; loader_flags is set to the same 0x100 below.
    HasselbladRows enc(rw, rh, spp, 1, 0x100);
    std::mt19937 rng(static_cast<uint32_t>(spp));
    for (int r = 0; r < rh; ++r)
      for (int x = 0; x < rw; ++x)
        for (int k = 0; k < spp; ++k) enc.target(r, x, k) = int64_t(25000 + rng() % 15000);
    LoaderHarness h;
    h.geometry(rw, rh, rw, rh);
    h.d->cfa_pattern = 0;
    h.d->samples_per_pixel = uint32_t(spp);
    h.d->channel_black[6] = 64;
    h.d->loader_flags = 0x100;
    h.file = enc.encode();
    run_hasselblad(h, enc, 1);
    EXPECT_EQ(h.d->data_error_count, 0);
    EXPECT_EQ(h.d->channel_black[6], 32u);
    // With four or more shots the running value is halved for storage, so 25001 is stored as
    // 12500. The black level of 64 becomes 32 for the same reason.
    auto u = [&](int r, int x, int k) { return int(enc.target(r, x, k) >> 1 & 0xFFFF); };
    // Even rows alternate channels 0 and 1, odd rows 3 and 2. The shifted shots thus fill one cell
    // with different channels: (1, 0) gets 3 from shot 0, 0 from shot 1 at (0, 0), 2 from shot 2
    // at (1, 1) and 1 from shot 3 at (0, 1).
    auto channel = [](int r, int x) { return (3 * (r & 1)) ^ (x & 1); };
    for (int r = 0; r < rh; ++r) {
      for (int x = 0; x < rw; ++x) {
        // Shot 1 one row lower, shot 2 one column to the left, shot 3 both.
        if (r + 1 < rh && channel(r, x) != 0) {
          // Samples shifted past the image edge have no cell to check, and channel 0 is left out
          // because it is covered separately below.
          EXPECT_EQ(h.at(r + 1, x, channel(r, x)), u(r, x, 1));
        }
        if (x >= 1 && channel(r, x) != 0) {
          EXPECT_EQ(h.at(r, x - 1, channel(r, x)), u(r, x, 2));
        }
        if (r + 1 < rh && x >= 1 && channel(r, x) != 0) {
          EXPECT_EQ(h.at(r + 1, x - 1, channel(r, x)), u(r, x, 3));
        }
        // Shot 0 at its own position; a fifth shot is averaged with it.
        const int own = spp > 4 ? (u(r, x, 0) + u(r, x, 4)) / 2 : u(r, x, 0);
        if (channel(r, x) != 0) {
          EXPECT_EQ(h.at(r, x, channel(r, x)), own) << spp << ":" << r << "," << x;
        }
        // Channel 0 of an even column holds the mosaic shot (averaged where
        // the position's own channel is 0).
        if (!(x & 1)) {
          EXPECT_EQ(h.at(r, x, 0), channel(r, x) == 0 ? own : u(r, x, 0)) << r << "," << x;
        }
      }
    }
  }
}

TEST(Hasselblad, NoJpegHeaderStoresNothing) {
  LoaderHarness h;
  h.geometry(4, 2, 4, 2);
  h.d->cfa_pattern = kBayer;
  // Zero bytes contain no JPEG marker, so the loader has to return before it decodes any row.
  h.file.assign(64, 0);
  h.load(&Decoder::hasselblad_load_raw);
  for (size_t i = 0; i < h.cells * 4; ++i) ASSERT_EQ(h.buffer[i], LoaderHarness::kUntouched);
  // Decoding rows sets green_mix to 1, so 0 shows that this step was not reached.
  EXPECT_EQ(h.d->green_mix, 0u);
}

// --- Leaf ---

struct LeafCase {
  // Rows per tile; 0 means that one tile holds the whole plane.
  uint32_t tile_rows;
  bool mosaic;
};

class LeafTest : public ::testing::TestWithParam<LeafCase> {};

TEST_P(LeafTest, TiledPlanesRoundTrip) {
  const LeafCase& t = GetParam();
  const int rw = 6, rh = 5, w = 4, ht = 3, top = 1, left = 2;
  const int planes = t.mosaic ? 2 : 3;
  LoaderHarness h;
  h.geometry(rw, rh, w, ht, top, left);
  h.d->cfa_pattern = t.mosaic ? kBayer : 0;
  h.d->samples_per_pixel = uint32_t(planes);
  h.d->tile_rows = t.tile_rows;
  h.d->byte_order = 0x4949;
  h.d->white_level = 4095;
  h.d->raw_color_only = 0;
  std::mt19937 rng(9);
  std::vector<std::vector<std::vector<uint16_t>>> data(
      planes, std::vector<std::vector<uint16_t>>(rh, std::vector<uint16_t>(rw)));
  for (auto& p : data)
    for (auto& r : p)
      for (auto& v : r) v = uint16_t(rng());
  const int rows_per_tile = t.tile_rows ? int(t.tile_rows) : rh;
  // Rounds up: five rows in tiles of two make three tiles, the last with a single row.
  const int tiles_per_plane = (rh + rows_per_tile - 1) / rows_per_tile;
  const int tiles = planes * tiles_per_plane;
  h.d->data_offset = 4;
  // One 32-bit offset per tile, numbered plane by plane, starts at data_offset.
  h.file.assign(4 + 4 * size_t(tiles), 0);
  // Tiles stored in reverse order, so that every seek matters.
  for (int tile = tiles - 1; tile >= 0; --tile) {
    // The current file size is where this tile's first row is about to go, so the offset must be
    // set before the samples are appended.
    set_u32(h.file, 4 + 4 * size_t(tile), uint32_t(h.file.size()), true);
    const int k = tile / tiles_per_plane;
    const int first = (tile % tiles_per_plane) * rows_per_tile;
    for (int r = first; r < std::min(rh, first + rows_per_tile); ++r)
      for (uint16_t v : data[k][r]) put_u16(h.file, v, true);
  }
  h.load(&Decoder::leaf_hdr_load_raw);
  EXPECT_EQ(h.d->data_error_count, 0);
  for (int r = 0; r < ht; ++r) {
    for (int c = 0; c < w; ++c) {
      if (t.mosaic) {
        ASSERT_EQ(h.mosaic(r, c), data[0][r + top][c + left]);  // shot 0
      } else {
        for (int k = 0; k < 3; ++k) ASSERT_EQ(h.at(r, c, k), data[k][r + top][c + left]);
        ASSERT_EQ(h.at(r, c, 3), LoaderHarness::kUntouched);
      }
    }
  }
  // Three full planes are finished colour: the white level becomes 0xFFFF and raw_color_only is
  // set, while a mosaic keeps both as they were.
  EXPECT_EQ(h.d->white_level, t.mosaic ? 4095u : 0xFFFFu);
  EXPECT_EQ(h.d->raw_color_only, t.mosaic ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LeafTest,
                         ::testing::Values(LeafCase{1, true}, LeafCase{2, true}, LeafCase{0, true}, LeafCase{1, false},
                                           LeafCase{3, false}, LeafCase{0, false}));

TEST(Leaf, MorePlanesThanChannelsEndTheFile) {
  LoaderHarness h;
  h.geometry(2, 2, 2, 2);
  h.d->cfa_pattern = 0;
  // Without a mosaic each plane needs a channel of its own, and a cell has four. The loader
  // abandons the file by throwing an int.
  h.d->samples_per_pixel = 5;
  h.d->tile_rows = 1;
  h.file.assign(64, 0);
  EXPECT_THROW(h.load(&Decoder::leaf_hdr_load_raw), int);
}

// --- Sinar and Imacon ---

TEST(Sinar, FirstShotThroughItsOffset) {
  LoaderHarness h;
  const int w = 3, ht = 2;
  h.geometry(w, ht, w, ht);
  h.d->cfa_pattern = kBayer;
  h.d->byte_order = 0x4D4D;
  h.d->white_level = 0xFFFF;
  h.d->data_offset = 8;
  // Eight leading bytes, then room for four offsets; the last two stay 0.
  h.file.assign(8 + 16, 0);
  // Shot 1 at 40, shot 2 at 24: only the first is read.
  set_u32(h.file, 8, 40, false);
  set_u32(h.file, 12, 24, false);
  // Shot 2 fills bytes 24 to 35 with ones, so a loader that ignored the first offset would store 1
  // instead of 500 and up.
  for (int i = 0; i < w * ht; ++i) put_u16(h.file, 1, false);
  ASSERT_EQ(h.file.size(), 36u);
  // Pads from 36 to 40, the position the first offset names.
  h.file.resize(40, 0);
  for (int i = 0; i < w * ht; ++i) put_u16(h.file, uint32_t(500 + i), false);
  h.load(&Decoder::sinar_4shot_load_raw);
  for (int i = 0; i < w * ht; ++i) EXPECT_EQ(h.mosaic(i / w, i % w), 500 + i);
}

TEST(Imacon, ThreeSamplesPerPixel) {
  LoaderHarness h;
  const int w = 3, ht = 2;
  h.geometry(w, ht, w, ht);
  h.d->cfa_pattern = 0;
  h.d->byte_order = 0x4949;
  // The three samples of a pixel are adjacent: pixel i holds 100 + 3 * i and the next two values.
  for (int i = 0; i < w * ht * 3; ++i) put_u16(h.file, uint32_t(100 + i), true);
  h.load(&Decoder::imacon_rgb_load_raw);
  EXPECT_EQ(h.d->data_error_count, 0);
  for (int i = 0; i < w * ht; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(h.at(i / w, i % w, k), 100 + 3 * i + k);
  // A file one sample short is a data error.
  LoaderHarness s;
  s.geometry(w, ht, w, ht);
  s.file.assign(h.file.begin(), h.file.end() - 2);
  s.load(&Decoder::imacon_rgb_load_raw);
  EXPECT_GT(s.d->data_error_count, 0);
}

}  // namespace
}  // namespace halvex
