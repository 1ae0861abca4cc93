// What a lossless-JPEG header costs: a header that defines its tables again
// and again builds each table number once, and the streams one record reads
// in turn (the tiles of an image) rebuild only the tables whose code lists
// changed, while every stream still decodes with its own tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/ljpeg_encoder.h"
#include "support/loader_harness.h"

namespace halvex {
namespace {

using test_support::encode_ljpeg;
using test_support::LjpegFrame;
using test_support::LoaderHarness;
using test_support::test_picture;

LjpegFrame small_frame(uint32_t seed, bool two_tables, int precision = 12) {
  LjpegFrame f;
  f.width = 23;
  f.height = 9;
  f.components = 2;
  f.precision = precision;
  f.two_tables = two_tables;
  f.samples = test_picture(f.height, f.width, f.components, f.precision, seed);
  return f;
}

// Table entries (each table's element 0 included) the frame's own header gives.
uint64_t own_table_entries(const LjpegFrame& f) {
  LoaderHarness h(encode_ljpeg(f));
  LjpegDecoder jh;
  EXPECT_EQ(h.d->ljpeg_start(&jh, 0), 1);
  return jh.storage.table_entries_built;
}

// A table segment defining table numbers 0 and 1 `times` times each, with
// the given counts per code length (by default one code 16 bits long: a
// 2^16-entry table if built); the symbols count up from the definition's index.
std::vector<uint8_t> repeated_long_tables(int times, std::vector<uint8_t> counts = {}) {
  if (counts.empty()) counts.assign(16, 0), counts[15] = 1;
  int symbols = 0;
  for (uint8_t n : counts) symbols += n;
  std::vector<uint8_t> body;
  for (int i = 0; i < times; ++i)
    for (uint8_t number : {uint8_t(0), uint8_t(1)}) {
      body.push_back(number);
      body.insert(body.end(), counts.begin(), counts.end());
      for (int k = 0; k < symbols; ++k) body.push_back(uint8_t(i + k));
    }
  const size_t n = body.size() + 2;
  const uint8_t head[4] = {0xFF, 0xC4, uint8_t(n >> 8), uint8_t(n)};
  body.insert(body.begin(), head, head + 4);
  return body;
}

// The encoded frame with a segment put just before its frame header, after
// the frame's own tables.
std::vector<uint8_t> with_segment_before_frame(std::vector<uint8_t> bytes, const std::vector<uint8_t>& segment) {
  size_t sof = 2;
  while (!(bytes[sof] == 0xFF && bytes[sof + 1] == 0xC3)) sof += 2 + (size_t(bytes[sof + 2]) << 8 | bytes[sof + 3]);
  bytes.insert(bytes.begin() + std::ptrdiff_t(sof), segment.begin(), segment.end());
  return bytes;
}

TEST(LjpegTableBounds, TablesDefinedAgainAndAgainAreBuiltOnce) {
  const LjpegFrame f = small_frame(3, true);
  const uint64_t own = own_table_entries(f);
  ASSERT_GT(own, 0u);
  for (int times : {1, 8, 400}) {
    // The junk definitions come first; the frame's own segment replaces them.
    std::vector<uint8_t> bytes = encode_ljpeg(f);
    const std::vector<uint8_t> junk = repeated_long_tables(times);
    bytes.insert(bytes.begin() + 2, junk.begin(), junk.end());
    LoaderHarness h(bytes);
    LjpegDecoder jh;
    ASSERT_EQ(h.d->ljpeg_start(&jh, 0), 1) << times;
    EXPECT_EQ(jh.storage.table_entries_built, own) << times;
    EXPECT_EQ(test_support::decode_ljpeg_rows(*h.d, jh), f.samples) << times;
    h.d->ljpeg_free(&jh);
  }
}

TEST(LjpegTableBounds, JunkDefinitionsLastAreBuiltOncePerTableNumber) {
  // Defined last, the 16-bit lists are what the stream decodes with: one
  // table each for numbers 0 and 1, however often they were given.
  for (int times : {1, 300}) {
    LoaderHarness h(with_segment_before_frame(encode_ljpeg(small_frame(5, true)), repeated_long_tables(times)));
    LjpegDecoder jh;
    ASSERT_EQ(h.d->ljpeg_start(&jh, 0), 1) << times;
    EXPECT_EQ(jh.storage.table_entries_built, 2u * ((1u << 16) + 1)) << times;
    ASSERT_NE(jh.huffman_tables[1], nullptr);
    EXPECT_EQ(jh.huffman_tables[0][0], 16);
    // The one code (all zeros) gives the last definition's symbol; the rest decode as nothing.
    EXPECT_EQ(jh.huffman_tables[1][1], uint16_t(16 << 8 | uint8_t(times - 1))) << times;
    EXPECT_EQ(jh.huffman_tables[1][2], 0) << times;
    h.d->ljpeg_free(&jh);
  }
}

TEST(LjpegTableBounds, AListOfMoreSymbolsThanOneLengthHoldsIsKeptWhole) {
  // 300 symbols: 45 codes of 15 bits, then 255 of 16 bits; the entries
  // after them decode as nothing.
  std::vector<uint8_t> counts(16, 0);
  counts[14] = 45;
  counts[15] = 255;
  LoaderHarness h(with_segment_before_frame(encode_ljpeg(small_frame(9, false)), repeated_long_tables(2, counts)));
  LjpegDecoder jh;
  ASSERT_EQ(h.d->ljpeg_start(&jh, 0), 1);
  const uint16_t* t = jh.huffman_tables[0];
  EXPECT_EQ(t[0], 16);
  // The second definition (symbols from 1): each 15-bit code fills two entries.
  EXPECT_EQ(t[1], uint16_t(15 << 8 | 1));
  EXPECT_EQ(t[2], uint16_t(15 << 8 | 1));
  EXPECT_EQ(t[90], uint16_t(15 << 8 | 45));
  EXPECT_EQ(t[91], uint16_t(16 << 8 | 46));
  EXPECT_EQ(t[91 + 254], uint16_t(16 << 8 | uint8_t(46 + 254)));
  EXPECT_EQ(t[91 + 255], 0);
  EXPECT_EQ(jh.storage.table_entries_built, 2u * ((1u << 16) + 1));
  h.d->ljpeg_free(&jh);
}

struct NextStreamCase {
  const char* what;
  LjpegFrame first, second;
  bool rebuilds;
};

TEST(LjpegTableBounds, ARecordRebuildsOnlyTablesWhoseListsChanged) {
  const LjpegFrame a = small_frame(7, true);
  const NextStreamCase cases[] = {
      {"same stream again", a, a, false},
      {"other data, other lists", a, small_frame(11, true, 14), true},
      {"one table after two", a, small_frame(13, false, 10), true},
      {"two tables after one", small_frame(13, false, 10), a, true},
  };
  for (const NextStreamCase& k : cases) {
    std::vector<uint8_t> bytes = encode_ljpeg(k.first);
    const int64_t second_at = int64_t(bytes.size());
    const std::vector<uint8_t> second = encode_ljpeg(k.second);
    bytes.insert(bytes.end(), second.begin(), second.end());
    LoaderHarness h(bytes);
    LjpegDecoder jh;
    ASSERT_EQ(h.d->ljpeg_start(&jh, 0), 1) << k.what;
    EXPECT_EQ(test_support::decode_ljpeg_rows(*h.d, jh), k.first.samples) << k.what;
    const uint64_t after_first = jh.storage.table_entries_built;

    h.d->input.seek(second_at, SEEK_SET);
    ASSERT_EQ(h.d->ljpeg_start(&jh, 0), 1) << k.what;
    const uint64_t built = jh.storage.table_entries_built - after_first;
    if (k.rebuilds) {
      EXPECT_GT(built, 0u) << k.what;
    } else {
      EXPECT_EQ(built, 0u) << k.what;
    }
    // A table number the second stream leaves out is not carried over.
    EXPECT_EQ(jh.owned_tables[1] != nullptr, k.second.two_tables) << k.what;
    EXPECT_EQ(test_support::decode_ljpeg_rows(*h.d, jh), k.second.samples) << k.what;
    h.d->ljpeg_free(&jh);
    EXPECT_EQ(jh.row_buffer, nullptr);
  }
}

}  // namespace
}  // namespace halvex
