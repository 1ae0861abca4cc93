// The unpacked and bit-packed loaders, round-tripped against a packer of the
// test's own, and the store every loader puts its samples through.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "decoder/decoder.h"

namespace halvex {
namespace {

// Marks cells that no loader has written. A test that counts changed cells must store some other
// value, or the write would not show.
constexpr uint16_t kUntouched = 0xEEEE;
constexpr uint32_t kBayer = 0x94949494;

// Samples as one most-significant-first bit stream, cut into units of `unit`
// bits, each unit written least significant byte first.
std::vector<uint8_t> pack_bits(const std::vector<uint32_t>& samples, int bits, int unit) {
  // One element per bit. Two 12-bit samples 0xABC and 0xDEF in 16-bit units give 24 bits, padded
  // with zeros to 32. The units are then 0xABCD and 0xEF00, written as CD AB 00 EF.
  std::vector<int> stream;
  for (uint32_t s : samples)
    for (int i = bits - 1; i >= 0; --i) stream.push_back(int(s >> i & 1));
  while (stream.size() % size_t(unit)) stream.push_back(0);
  std::vector<uint8_t> out;
  for (size_t at = 0; at < stream.size(); at += size_t(unit)) {
    // The first bit of a unit ends up highest in `word`, so a unit can be at most 64 bits, and it
    // must be a multiple of 8 for the byte loop below to write all of it.
    uint64_t word = 0;
    for (int i = 0; i < unit; ++i) word = word << 1 | uint64_t(stream[at + size_t(i)]);
    for (int j = 0; j < unit / 8; ++j) out.push_back(uint8_t(word >> (8 * j)));
  }
  return out;
}

// Keeps the low 16 bits of each sample. 0x1234 becomes 34 12 when little-endian and 12 34
// otherwise.
std::vector<uint8_t> pack_u16(const std::vector<uint32_t>& samples, bool little_endian) {
  std::vector<uint8_t> out;
  for (uint32_t s : samples) {
    const uint8_t lo = uint8_t(s), hi = uint8_t(s >> 8);
    out.push_back(little_endian ? lo : hi);
    out.push_back(little_endian ? hi : lo);
  }
  return out;
}

class PlainLoaderTest : public ::testing::Test {
 protected:
  // Takes the stored size first, then the visible size, then the margins. Values are cut to 16
  // bits, so callers stay below 65536.
  void geometry(int raw_width, int raw_height, int width, int height, int top, int left) {
    d->raw_width = uint16_t(raw_width);
    d->raw_height = uint16_t(raw_height);
    d->width = uint16_t(width);
    d->height = uint16_t(height);
    d->top_margin = uint16_t(top);
    d->left_margin = uint16_t(left);
  }
  // Runs a loader as the load pipeline does, over a buffer of `capacity`
  // cells (by default the pipeline's size) followed by a guard area.
  void load(DecoderRoutine loader, int64_t capacity = -1) {
    // at() and others_untouched() compute cell positions from image_width, so it has to match the
    // width the loader stores with.
    d->image_width = d->width;
    d->image_height = d->height;
    // Only a negative capacity selects the default. Zero is a real request for a buffer without
    // cells, and the random test can make it.
    if (capacity < 0) capacity = int64_t(std::max(d->width, d->raw_width)) * std::max(d->height, d->raw_height);
    cells = size_t(capacity);
    // Four channels per cell, with 64 guard cells behind the ones the decoder is told about. The
    // decoder gets a plain pointer into this vector, so the vector must not be resized while a
    // loader runs.
    buffer.assign((cells + 64) * 4, kUntouched);
    d->image = reinterpret_cast<uint16_t(*)[4]>(buffer.data());
    d->image_capacity = uint64_t(capacity);
    // The stream is opened over the bytes of `file`, so the tests fill `file` completely before
    // calling load() and leave it alone until load() returns.
    stream = raw_stream_open_memory(file.data(), int32_t(file.size()));
    d->input = DecoderInput(stream);
    d->input.seek(d->data_offset, SEEK_SET);
    d->load_raw = loader;
    // A loader gives up on a file by throwing. The stream is closed before the exception goes on,
    // so a test can expect the throw, inspect the buffer and call load() again.
    try {
      d->load_raw_guarded();
    } catch (...) {
      finish();
      throw;
    }
    finish();
  }
  // The decoder's input is replaced before the stream is closed, so the decoder is not left
  // holding a closed stream. `buffer` and image_width keep their values because at() needs them
  // after the run.
  void finish() {
    d->input = DecoderInput();
    raw_stream_close(stream);
    d->image = nullptr;
  }
  // Takes visible coordinates. With a width of 36, row 1 column 2 is cell 38, whose channels are
  // elements 152 to 155, and filter_color picks one of them. The tests therefore check that a
  // loader agrees with filter_color, not that filter_color itself is right.
  uint16_t at(int r, int c) const {
    return buffer[(size_t(r) * d->image_width + size_t(c)) * 4 + size_t(d->filter_color(r, c))];
  }
  // The three channels a sample does not go to are left alone.
  bool others_untouched(int r, int c) const {
    const size_t cell = size_t(r) * d->image_width + size_t(c);
    for (int ch = 0; ch < 4; ++ch)
      if (ch != d->filter_color(r, c) && buffer[cell * 4 + size_t(ch)] != kUntouched) return false;
    return true;
  }
  // Looks at the cells from `cells` on, which the decoder was not told about. A write further out
  // than the 64 guard cells would not be seen here.
  bool guard_untouched() const {
    for (size_t i = cells * 4; i < buffer.size(); ++i)
      if (buffer[i] != kUntouched) return false;
    return true;
  }

  std::unique_ptr<Decoder> d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  std::vector<uint8_t> file;
  std::vector<uint16_t> buffer;
  // Number of cells given to the decoder, without the guard area.
  size_t cells = 0;
  RawFileStream* stream = nullptr;
  // The fixed seed gives a test the same samples on each run, so a failure can be repeated.
  std::mt19937 random{12345};

  // Tests that loop over cases also call this themselves, so that flags, levels and the error
  // count of one case do not carry over into the next. The pattern is set after the reset so that
  // the reset cannot undo it.
  void SetUp() override {
    d->reset_identification_fields();
    d->cfa_pattern = kBayer;
  }
};

// --- bit_packed_load_raw ---

struct PackedCase {
  int bits;
  uint32_t flags;  // refill unit
  // Unit size in bits for pack_bits. It has to agree with the flags as 8 + (flags & 0x18), so 0x10
  // goes with 24.
  int unit;
};

class PackedRoundTrip : public PlainLoaderTest, public ::testing::WithParamInterface<PackedCase> {};

TEST_P(PackedRoundTrip, EveryVisibleSampleLandsInItsCell) {
  const PackedCase p = GetParam();
  // 40 stored samples a row, of which columns 3 to 38 are visible; rows 2 to
  // 6. The two skipped rows hold whole units, as in real files.
  geometry(40, 7, 36, 5, 2, 3);
  d->bits_per_sample = uint32_t(p.bits);
  d->loader_flags = p.flags;
  d->data_offset = 100;
  std::vector<uint32_t> samples(40 * 7);
  // The mask keeps a sample within its depth. The shift would be undefined for 32 bits, so this
  // test cannot take that depth as it stands.
  for (uint32_t& s : samples) s = random() & ((1u << p.bits) - 1);
  // Filler ahead of the samples. A loader that ignored data_offset would read 0x55 bytes as
  // samples.
  file.assign(100, 0x55);
  // A row of 40 samples fills whole units in each listed case, for example 40 * 14 = 560 bits, or
  // 35 units of 16, so pack_bits adds no padding.
  const std::vector<uint8_t> packed = pack_bits(samples, p.bits, p.unit);
  file.insert(file.end(), packed.begin(), packed.end());

  load(&Decoder::bit_packed_load_raw);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 36; ++c) {
      // Visible (0, 0) is stored sample 2 * 40 + 3 = 83.
      ASSERT_EQ(at(r, c), samples[size_t(r + 2) * 40 + size_t(c + 3)]) << r << "," << c;
      ASSERT_TRUE(others_untouched(r, c));
    }
  EXPECT_TRUE(guard_untouched());
  EXPECT_EQ(d->data_error_count, 0);
}

INSTANTIATE_TEST_SUITE_P(DepthsAndUnits, PackedRoundTrip,
                         ::testing::Values(PackedCase{8, 0x00, 8}, PackedCase{10, 0x00, 8}, PackedCase{12, 0x00, 8},
                                           PackedCase{14, 0x00, 8}, PackedCase{16, 0x00, 8}, PackedCase{12, 0x08, 16},
                                           PackedCase{14, 0x08, 16}, PackedCase{12, 0x10, 24}, PackedCase{12, 0x18, 32},
                                           PackedCase{16, 0x18, 32}));

TEST_F(PlainLoaderTest, TwelveBitsFromBytes) {
  geometry(2, 1, 2, 1, 0, 0);
  d->bits_per_sample = 12;
  // The middle byte is shared: its high half C ends the first sample and its low half D begins the
  // second.
  file = {0xAB, 0xCD, 0xEF};
  load(&Decoder::bit_packed_load_raw);
  EXPECT_EQ(at(0, 0), 0xABC);
  EXPECT_EQ(at(0, 1), 0xDEF);
}

TEST_F(PlainLoaderTest, SixteenBitUnitsAreLittleEndian) {
  geometry(2, 1, 2, 1, 0, 0);
  d->bits_per_sample = 16;
  d->loader_flags = 0x08;
  file = {0x34, 0x12, 0x78, 0x56};
  load(&Decoder::bit_packed_load_raw);
  EXPECT_EQ(at(0, 0), 0x1234);
  EXPECT_EQ(at(0, 1), 0x5678);
}

TEST_F(PlainLoaderTest, RowWidthInBytesSkipsThePadding) {
  // 4000 bytes of 12-bit samples: 2666 samples and 8 padding bits a row.
  geometry(4000, 2, 2640, 2, 0, 0);
  d->bits_per_sample = 12;
  std::vector<uint32_t> row0(2666), row1(2666);
  for (uint32_t& s : row0) s = random() & 0xFFF;
  for (uint32_t& s : row1) s = random() & 0xFFF;
  // 2666 * 12 = 31992 bits, or 3999 bytes, so one more byte completes the row of 4000. Here
  // raw_width counts bytes, not samples.
  file = pack_bits(row0, 12, 8);
  // If the loader took this byte for sample data, the whole of row 1 would be shifted by eight
  // bits and the comparison below would fail.
  file.push_back(0xFF);  // the padding byte
  const std::vector<uint8_t> second = pack_bits(row1, 12, 8);
  file.insert(file.end(), second.begin(), second.end());
  file.push_back(0xFF);
  ASSERT_EQ(file.size(), 8000u);
  load(&Decoder::bit_packed_load_raw);
  for (int c = 0; c < 2640; ++c) {
    ASSERT_EQ(at(0, c), row0[size_t(c)]) << c;
    ASSERT_EQ(at(1, c), row1[size_t(c)]) << c;
  }
}

TEST_F(PlainLoaderTest, ZeroByteAfterEveryTenSamples) {
  geometry(15, 2, 10, 2, 0, 0);  // 15 bytes of samples a row, 16 with the extra byte
  d->bits_per_sample = 12;
  d->loader_flags = 0x01;
  std::vector<uint32_t> samples(20);
  // The values run from 0x100 to 0x243, so they fit in 12 bits and are all different. A sample in
  // the wrong column is noticed.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint32_t(0x100 + i * 0x11);
  const std::vector<uint32_t> first(samples.begin(), samples.begin() + 10), second(samples.begin() + 10, samples.end());
  file = pack_bits(first, 12, 8);
  file.push_back(0);
  const std::vector<uint8_t> more = pack_bits(second, 12, 8);
  file.insert(file.end(), more.begin(), more.end());
  // The wrong extra byte costs one data error, but the samples of both rows must still arrive.
  file.push_back(0x7F);  // must be zero
  load(&Decoder::bit_packed_load_raw);
  for (int c = 0; c < 10; ++c) {
    EXPECT_EQ(at(0, c), samples[size_t(c)]);
    EXPECT_EQ(at(1, c), samples[size_t(10 + c)]);
  }
  EXPECT_EQ(d->data_error_count, 1);
}

TEST_F(PlainLoaderTest, InterlacedFieldsWithTheOddFieldHalfwayThroughTheFile) {
  geometry(2, 4, 2, 4, 0, 0);
  d->bits_per_sample = 8;
  d->loader_flags = 0x02 | 0x04;
  // The size is deliberately uneven. Half of it is 5,000,001.5, yet the odd field is expected at
  // 5,000,000, so the loader has to round the halfway point down.
  file.assign(10'000'003, 0);
  const uint8_t even[] = {10, 11, 20, 21};  // rows 0 and 2
  const uint8_t odd[] = {30, 31, 40, 41};   // rows 1 and 3
  std::copy(std::begin(even), std::end(even), file.begin());
  std::copy(std::begin(odd), std::end(odd), file.begin() + 5'000'000);
  load(&Decoder::bit_packed_load_raw);
  EXPECT_EQ(at(0, 0), 10);
  EXPECT_EQ(at(2, 1), 21);
  EXPECT_EQ(at(1, 0), 30);
  EXPECT_EQ(at(3, 1), 41);
}

TEST_F(PlainLoaderTest, CompressedOddFieldStartsOnA2048ByteBoundary) {
  geometry(3, 3, 3, 3, 0, 0);
  d->bits_per_sample = 8;
  d->loader_flags = 0x02 | 0x04;
  d->compression = 1;
  // An offset other than zero shows that the 2048 bytes are counted from the start of the data and
  // not from the start of the file.
  d->data_offset = 10;
  // Two even rows of 3 bytes: the odd field starts at 10 + 2048.
  file.assign(4000, 0);
  // Even rows follow each other directly: row 0 gets 1, 2, 3 and row 2 gets 4, 5, 6.
  for (int i = 0; i < 6; ++i) file[size_t(10 + i)] = uint8_t(1 + i);
  for (int i = 0; i < 3; ++i) file[size_t(10 + 2048 + i)] = uint8_t(50 + i);
  load(&Decoder::bit_packed_load_raw);
  EXPECT_EQ(at(0, 0), 1);
  EXPECT_EQ(at(2, 2), 6);
  EXPECT_EQ(at(1, 0), 50);
  EXPECT_EQ(at(1, 2), 52);
}

TEST_F(PlainLoaderTest, SampleIndexExchanges) {
  struct Case {
    uint32_t flags;
    int columns[16];  // column of stored samples 0 to 15
  };
  // The three rows match the stored index with bits flipped: by 1 for 0x40, by 12 for 0x308 and by
  // 8 for 0x208. Sample 5 thus goes to column 4, 9 or 13.
  const Case cases[] = {
      {0x40, {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14}},
      {0x308, {12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3}},
      {0x208, {8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case& k : cases) {
    SetUp();
    geometry(16, 1, 16, 1, 0, 0);
    d->bits_per_sample = 16;
    d->loader_flags = k.flags;
    std::vector<uint32_t> samples(16);
    for (uint32_t i = 0; i < 16; ++i) samples[i] = 1000 + i;
    // The unit follows from the flags: 8 bits for 0x40, and 16 bits for 0x308 and 0x208, which
    // both contain 0x08.
    file = pack_bits(samples, 16, 8 + int(k.flags & 0x18));
    load(&Decoder::bit_packed_load_raw);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(at(0, k.columns[i]), 1000 + i) << std::hex << k.flags << " sample " << i;
  }
}

TEST_F(PlainLoaderTest, BlackLevelFromTheMarginColumns) {
  struct Case {
    int zero_samples;
    uint32_t black;
  };
  // A left margin of two, ten columns beyond the visible eight, five rows:
  // sixty samples outside the picture.
  const Case cases[] = {{0, (60 + 6000) / 60}, {15, (60 + 45 * 100) / 60}, {16, 0}};
  for (const Case& k : cases) {
    SetUp();
    geometry(20, 5, 8, 5, 0, 2);
    d->bits_per_sample = 8;
    d->loader_flags = 0x20;
    d->black_level = 60;
    file.assign(20 * 5, 100);
    int zeros = 0;
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 20; ++c)
        if ((c < 2 || c >= 10) && zeros < k.zero_samples) {
          file[size_t(r * 20 + c)] = 0;
          ++zeros;
        }
    load(&Decoder::bit_packed_load_raw);
    EXPECT_EQ(d->black_level, k.black) << k.zero_samples << " zero samples";
    EXPECT_EQ(at(4, 7), 100);
  }
}

TEST_F(PlainLoaderTest, PackedDataEndingEarly) {
  geometry(16, 4, 16, 4, 0, 0);
  d->bits_per_sample = 8;
  // Two and a half rows of 16 bytes. Each byte holds its own index, so the last real sample, 39,
  // belongs at row 2, column 7.
  file.resize(40);
  for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i);
  load(&Decoder::bit_packed_load_raw);
  EXPECT_EQ(at(1, 15), 31);
  EXPECT_EQ(at(2, 7), 39);
  // Past the end of a row that was begun the bytes read as all ones.
  EXPECT_EQ(at(2, 8), 0xFF);
  EXPECT_EQ(at(2, 15), 0xFF);
  // Rows wholly past the end are not decoded, and that is one data error.
  EXPECT_EQ(at(3, 0), kUntouched);
  EXPECT_EQ(d->data_error_count, 1);
}

TEST_F(PlainLoaderTest, PackedSampleWidthOutsideOneTo32EndsTheFile) {
  geometry(16, 1, 16, 1, 0, 0);
  file.assign(64, 1);
  // The values just outside the range at either end. SetUp() is not needed between them, because
  // load() builds a new buffer and stream and cleans up after the throw.
  for (uint32_t bits : {0u, 33u}) {
    d->bits_per_sample = bits;
    EXPECT_THROW(load(&Decoder::bit_packed_load_raw), int) << bits;
  }
}

// --- unpacked_load_raw ---

struct UnpackedCase {
  int bits;
  // Passed on as loader_flags, which unpacked_load_raw takes as the number of bits to shift each
  // stored value right.
  uint32_t shift;
  bool little_endian;
};

class UnpackedRoundTrip : public PlainLoaderTest, public ::testing::WithParamInterface<UnpackedCase> {};

TEST_P(UnpackedRoundTrip, EveryVisibleSampleLandsInItsCell) {
  const UnpackedCase p = GetParam();
  geometry(40, 7, 36, 5, 2, 3);
  d->byte_order = p.little_endian ? 0x4949 : 0x4D4D;
  d->loader_flags = p.shift;
  // The largest value of the depth, 4095 for 12 bits, so that no sample counts as too bright and
  // the error count stays at zero.
  d->white_level = (1u << p.bits) - 1;
  d->data_offset = 6;
  std::vector<uint32_t> values(40 * 7), stored(40 * 7);
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = random() & ((1u << p.bits) - 1);
    // Random bits fill the space below the sample, so the loader must really drop them. With a
    // shift of 4, 0xABC is stored as something from 0xABC0 to 0xABCF. With a shift of 0 nothing is
    // added.
    stored[i] = values[i] << p.shift | (random() & ((1u << p.shift) - 1));
  }
  file.assign(6, 0xAA);
  const std::vector<uint8_t> packed = pack_u16(stored, p.little_endian);
  file.insert(file.end(), packed.begin(), packed.end());

  load(&Decoder::unpacked_load_raw);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 36; ++c) {
      ASSERT_EQ(at(r, c), values[size_t(r + 2) * 40 + size_t(c + 3)]) << r << "," << c;
      ASSERT_TRUE(others_untouched(r, c));
    }
  EXPECT_TRUE(guard_untouched());
  EXPECT_EQ(d->data_error_count, 0);
}

INSTANTIATE_TEST_SUITE_P(DepthsShiftsAndByteOrders, UnpackedRoundTrip,
                         ::testing::Values(UnpackedCase{12, 0, true}, UnpackedCase{12, 0, false},
                                           UnpackedCase{12, 4, true}, UnpackedCase{14, 2, false},
                                           UnpackedCase{16, 0, true}, UnpackedCase{16, 0, false}));

TEST_F(PlainLoaderTest, EveryFilterLayoutGetsItsChannel) {
  for (uint32_t pattern : {kBayer, 0x16161616u, 1u, 9u, 0u}) {
    SetUp();
    d->cfa_pattern = pattern;
    // Filled for every pattern, with channels 0 to 2, so that filter_color has a defined table if
    // a pattern makes it look there.
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c) d->xtrans_pattern[r][c] = uint8_t((r * 5 + c * 7) % 3);
    geometry(110, 9, 100, 7, 2, 5);
    d->byte_order = 0x4D4D;
    d->white_level = 0xFFFF;
    std::vector<uint32_t> stored(110 * 9);
    // All values differ, and the largest is 989 * 3 = 2967, so a misplaced sample shows and the
    // white level is not reached.
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = uint32_t(i * 3);
    file = pack_u16(stored, false);
    load(&Decoder::unpacked_load_raw);
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 100; ++c) {
        ASSERT_EQ(at(r, c), stored[size_t(r + 2) * 110 + size_t(c + 5)]) << pattern << " " << r << "," << c;
        ASSERT_TRUE(others_untouched(r, c)) << pattern << " " << r << "," << c;
      }
  }
}

TEST_F(PlainLoaderTest, UnpackedSamplesAboveTheWhiteLevelAreReportedAndKept) {
  struct Case {
    uint32_t white;
    uint32_t shift;
    // The value as it lies in the file, before the shift.
    uint32_t sample;
    uint16_t stored;
    int errors;
  };
  // The counts fit a limit that is a power of two, at least 2 and not below the white level; a
  // sample that reaches it is an error. White levels 4095 and 4096 both give 4096, and 0 gives 2,
  // so 1 passes and 2 does not. The comparison comes after the shift: 0xFFF0 >> 4 is 4095 and
  // passes.
  const Case cases[] = {
      {4095, 0, 4096, 4096, 1},     {4096, 0, 4096, 4096, 1}, {4095, 0, 4095, 4095, 0},
      {4095, 4, 0xFFF0, 0x0FFF, 0}, {0, 0, 1, 1, 0},          {0, 0, 2, 2, 1},
  };
  for (const Case& k : cases) {
    SetUp();
    geometry(1, 1, 1, 1, 0, 0);
    d->byte_order = 0x4949;
    d->white_level = k.white;
    d->loader_flags = k.shift;
    file = pack_u16({k.sample}, true);
    load(&Decoder::unpacked_load_raw);
    EXPECT_EQ(at(0, 0), k.stored) << k.white << " " << k.sample;
    EXPECT_EQ(d->data_error_count, k.errors) << k.white << " " << k.sample;
  }
}

TEST_F(PlainLoaderTest, UnpackedDataEndingEarly) {
  geometry(40, 7, 36, 5, 2, 3);
  d->byte_order = 0x4949;
  d->white_level = 0xFFFF;
  // The two margin rows use up half of the data, which leaves visible rows 0 and 1. The three
  // missing rows together count as one error.
  std::vector<uint32_t> stored(40 * 4);  // four of seven stored rows
  for (size_t i = 0; i < stored.size(); ++i) stored[i] = uint32_t(i);
  file = pack_u16(stored, true);
  load(&Decoder::unpacked_load_raw);
  EXPECT_EQ(at(0, 0), 2 * 40 + 3);
  EXPECT_EQ(at(1, 35), 3 * 40 + 38);
  for (int r = 2; r < 5; ++r)
    for (int c = 0; c < 36; ++c) ASSERT_EQ(at(r, c), kUntouched);
  EXPECT_EQ(d->data_error_count, 1);
}

// --- place_raw_sample ---

TEST_F(PlainLoaderTest, PlacementAtTheMarginsAndOutside) {
  geometry(10, 8, 4, 3, 2, 3);
  file.clear();
  // place_raw_sample is called directly here, so the test has to set up by hand what load()
  // otherwise prepares.
  d->image_width = 4;
  d->image_height = 3;
  cells = 12;
  buffer.assign((cells + 64) * 4, kUntouched);
  d->image = reinterpret_cast<uint16_t(*)[4]>(buffer.data());
  d->image_capacity = cells;
  struct Case {
    // Position in the stored frame, margins included. The second pair, r and c, is the visible
    // cell where the sample should arrive.
    int row, col;
    bool stored;
    int r, c;
  };
  // Covers both corners of the visible area and the positions one step outside each edge. A row of
  // 1 << 30 times the width of 4 no longer fits in 32 bits, so a bounds check on a 32-bit cell
  // index could be fooled.
  const Case cases[] = {
      {2, 3, true, 0, 0},       {4, 6, true, 2, 3},        {3, 4, true, 1, 1},        {1, 3, false, 0, 0},
      {2, 2, false, 0, 0},      {5, 3, false, 0, 0},       {2, 7, false, 0, 0},       {-1, -1, false, 0, 0},
      {-70000, 5, false, 0, 0}, {2, 1 << 30, false, 0, 0}, {1 << 30, 3, false, 0, 0},
  };
  for (const Case& k : cases) {
    std::fill(buffer.begin(), buffer.end(), kUntouched);
    // The value is wider than a cell, and its low 16 bits, 0x2345, are what must be stored.
    d->place_raw_sample(k.row, k.col, 0x12345);
    if (k.stored) {
      EXPECT_EQ(at(k.r, k.c), 0x2345) << k.row << "," << k.col;
      EXPECT_TRUE(others_untouched(k.r, k.c));
    }
    // Counts over the whole buffer with its guard area, so a stray write anywhere in it is found,
    // not just one in the expected cell.
    const size_t changed =
        size_t(std::count_if(buffer.begin(), buffer.end(), [](uint16_t v) { return v != kUntouched; }));
    EXPECT_EQ(changed, k.stored ? 1u : 0u) << k.row << "," << k.col;
  }
  d->image = nullptr;
}

TEST_F(PlainLoaderTest, PlacementNeverLeavesTheBuffer) {
  // The file claims a visible area larger than the buffer really holds.
  geometry(40, 7, 36, 5, 2, 3);
  d->byte_order = 0x4949;
  d->white_level = 0xFFFF;
  // The picture needs 36 * 5 = 180 cells but the load below offers 100. Cell 99 is row 2, column
  // 27, since 2 * 36 + 27 = 99, and the sample after it must end the run.
  file = pack_u16(std::vector<uint32_t>(40 * 7, 7), true);
  EXPECT_THROW(load(&Decoder::unpacked_load_raw, 100), int);
  EXPECT_TRUE(guard_untouched());
  EXPECT_EQ(at(2, 27), 7);  // cell 99, the last one the buffer has

  d->bits_per_sample = 8;
  file.assign(40 * 7, 9);
  EXPECT_THROW(load(&Decoder::bit_packed_load_raw, 50), int);
  EXPECT_TRUE(guard_untouched());

  // Without a buffer nothing is stored either.
  d->image = nullptr;
  // Stored position (2, 3) is the first visible one, and image_width is still set from the last
  // load, so only the missing buffer can stop the write.
  d->image_capacity = 0;
  EXPECT_ANY_THROW(d->place_raw_sample(2, 3, 1));
}

// Hostile geometry, flags and data: every run either finishes or ends the
// file, and nothing outside the buffer is written.
TEST_F(PlainLoaderTest, RandomHeadersNeverLeaveTheBuffer) {
  std::mt19937 rng(99);
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  for (int round = 0; round < 600; ++round) {
    SetUp();
    // About one round in eight takes sizes and margins from the full 16-bit range. The others stay
    // small, so that many samples really land in the buffer.
    const bool huge = pick(8) == 0;
    geometry(int(huge ? pick(65536) : pick(300)), int(pick(60)), int(huge ? pick(65536) : pick(300)), int(pick(60)),
             int(huge ? pick(65536) : pick(20)), int(huge ? pick(65536) : pick(20)));
    d->bits_per_sample = pick(40);
    // Three rounds in four keep to the low ten flag bits. The rest use any 32-bit value, which
    // unpacked_load_raw also receives as its shift.
    d->loader_flags = pick(4) ? pick(0x400) : rng();
    d->compression = pick(2);
    // Shifting by a random amount from 0 to 31 gives small white levels as well as large ones.
    d->white_level = rng() >> pick(32);
    d->byte_order = pick(2) ? 0x4949 : 0x4D4D;
    d->data_offset = int32_t(pick(100));
    d->half_size_shift = int16_t(pick(10) == 0 ? int(pick(40)) - 20 : 0);
    file.resize(pick(6000));
    for (uint8_t& b : file) b = uint8_t(rng());
    // Chosen independently of the geometry, so the buffer is often too small for the picture. It
    // is never negative, so load() does not fall back to its default.
    const int64_t capacity = int64_t(pick(20000));
    const DecoderRoutine loader = pick(2) ? &Decoder::unpacked_load_raw : &Decoder::bit_packed_load_raw;
    try {
      load(loader, capacity);
    } catch (int code) {
      // An exception of another type is not caught here and fails the test.
      EXPECT_EQ(code, 1);
    }
    ASSERT_TRUE(guard_untouched()) << "round " << round;
  }
}

TEST_F(PlainLoaderTest, RandomCodeListsDecodeSafely) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> list(16 + rng() % 300);
    // About three bytes in four are 0 to 2. Small counts at the front give many lists that can be
    // turned into a table, while the random rest produces broken ones.
    for (uint8_t& b : list) b = uint8_t(rng() % 4 ? rng() % 3 : rng());
    file.resize(rng() % 64);
    for (uint8_t& b : file) b = uint8_t(rng());
    // load() is not used here, so the test opens the stream itself. finish() after the try block
    // closes it, also when make_decoder throws.
    stream = raw_stream_open_memory(file.data(), int32_t(file.size()));
    d->input = DecoderInput(stream);
    d->jpeg_byte_stuffing = rng() % 2;
    d->read_bits_huffman(-1, nullptr);
    try {
      HuffmanTable t = d->make_decoder(list.data(), list.size());
      ASSERT_LE(t[0], 16);
      for (int i = 0; i < 100; ++i) {
        // The first table entry is the number of bits to look at, and the lookup entries start
        // right after it. A decoded symbol is one byte of the list, hence the limit of 255.
        const unsigned s = d->read_bits_huffman(t[0], t.get() + 1);
        ASSERT_LE(s, 255u);
        // The result is not checked, since random data has no expected value. The call only has to
        // stay within the table and the input.
        d->ljpeg_read_difference(t.get(), rng() % 2);
      }
    } catch (...) {
      // A list that claims more symbols than it holds ends the file.
    }
    finish();
  }
}

}  // namespace
}  // namespace halvex
