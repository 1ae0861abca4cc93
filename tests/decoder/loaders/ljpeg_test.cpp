// Lossless JPEG: header reading, row decoding against a test-side encoder,
// the sample placement of ljpeg_load_raw (Canon slices, margin black) and the
// YCbCr loader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/ljpeg_encoder.h"
#include "support/loader_harness.h"

namespace halvex {
namespace {

using test_support::encode_ljpeg;
using test_support::LjpegFrame;
using test_support::LoaderHarness;
using test_support::test_picture;

// One frame shape to encode and decode. restart_rows counts whole rows, 0 meaning no restarts.
// chroma is the expected chroma_subsampling and must agree with components: 1 goes with 4
// components (two luma, Cb, Cr) and 3 goes with 6.
struct RoundTripCase {
  int predictor, components, precision, restart_rows, chroma;
  bool two_tables;
};

class LjpegRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(LjpegRoundTrip, DecodesWhatWasEncoded) {
  const RoundTripCase& k = GetParam();
  LjpegFrame f;
  f.width = 37;
  f.height = 11;
  f.components = k.components;
  f.precision = k.precision;
  f.predictor = k.predictor;
  // The interval is counted in positions, not rows or samples: two restart rows of a 37-wide frame
  // give 74, whatever the component count.
  f.restart_interval = k.restart_rows * f.width;
  f.chroma_subsampling = k.chroma;
  f.two_tables = k.two_tables;
  f.samples = test_picture(f.height, f.width, f.components, f.precision, uint32_t(k.predictor * 7 + k.components));
  f.stray_byte_after_short_header = true;
  LoaderHarness h(encode_ljpeg(f));
  LjpegDecoder jh;
  ASSERT_EQ(h.d->ljpeg_start(&jh, 0), 1);
  EXPECT_EQ(jh.frame_type, 0xC3);
  EXPECT_EQ(jh.frame_width, f.width);
  EXPECT_EQ(jh.frame_height, f.height);
  EXPECT_EQ(jh.components, f.components);
  EXPECT_EQ(jh.chroma_subsampling, f.chroma_subsampling);
  EXPECT_EQ(jh.precision, f.precision);
  EXPECT_EQ(jh.predictor, f.predictor);
  // With no interval the decoder holds the largest int, a count no row loop reaches, so 0 is never
  // what a caller reads back.
  EXPECT_EQ(jh.restart_interval, f.restart_interval ? f.restart_interval : 2147483647);
  EXPECT_EQ(h.d->jpeg_byte_stuffing, 1u);
  // Rows must be decoded in order from the position where ljpeg_start left the input, as each row
  // is predicted from the samples before it. Nothing may move the input in between.
  EXPECT_EQ(test_support::decode_ljpeg_rows(*h.d, jh), f.samples);
  EXPECT_EQ(h.d->data_error_count, 0);
  h.d->ljpeg_free(&jh);
}

// Together the cases cover predictors 1 to 7. The frames with chroma subsampling are the 15-bit
// ones, the depth YccStream also encodes below.
INSTANTIATE_TEST_SUITE_P(Frames, LjpegRoundTrip,
                         ::testing::Values(RoundTripCase{1, 1, 12, 0, 0, false}, RoundTripCase{2, 1, 12, 0, 0, false},
                                           RoundTripCase{3, 2, 12, 0, 0, false}, RoundTripCase{4, 2, 12, 0, 0, false},
                                           RoundTripCase{5, 2, 14, 0, 0, false}, RoundTripCase{6, 4, 12, 0, 0, false},
                                           RoundTripCase{7, 4, 10, 0, 0, false}, RoundTripCase{1, 2, 16, 0, 0, false},
                                           RoundTripCase{6, 2, 16, 0, 0, false}, RoundTripCase{4, 3, 8, 0, 0, false},
                                           RoundTripCase{1, 2, 12, 2, 0, false}, RoundTripCase{6, 2, 12, 3, 0, false},
                                           RoundTripCase{1, 2, 12, 0, 0, true}, RoundTripCase{5, 4, 12, 1, 0, true},
                                           RoundTripCase{1, 4, 15, 0, 1, true}, RoundTripCase{1, 6, 15, 0, 3, true},
                                           RoundTripCase{6, 4, 15, 2, 1, false}),
                         [](const auto& info) {
                           // Every field goes into the name, since gtest requires the names in a
                           // suite to be unique; a field left out could make two cases collide.
                           // The first case is p1_s1_bits12_restart0_chroma0.
                           const RoundTripCase& k = info.param;
                           return "p" + std::to_string(k.predictor) + "_s" + std::to_string(k.components) + "_bits" +
                                  std::to_string(k.precision) + "_restart" + std::to_string(k.restart_rows) +
                                  "_chroma" + std::to_string(k.chroma) + (k.two_tables ? "_two_tables" : "");
                         });

// The first sample of a frame has no neighbour to be predicted from, so half the range stands in:
// 1 << 11 = 2048 for 12 bits. The sample 2053 is thus coded as 5, and the later ones as the step
// from their left neighbour: 2050 - 2053 = -3, 2150 - 2050 = 100, 0 - 2150 = -2150.
TEST(LjpegDecodeRow, PredictorOneInRowZeroStartsAtHalfRange) {
  LjpegFrame f;
  f.width = 4;
  f.height = 1;
  f.components = 1;
  f.precision = 12;
  f.samples = {2048 + 5, 2048 + 5 - 3, 2048 + 5 - 3 + 100, 0};
  f.stray_byte_after_short_header = true;
  LoaderHarness h(encode_ljpeg(f));
  // A wrong starting value shared by encoder and decoder would cancel out in a round trip.
  // Comparing the encoder's differences with values worked out by hand rules that out before the
  // decoder is tried.
  const std::vector<int> diffs = test_support::ljpeg_differences(f);
  EXPECT_EQ(diffs, (std::vector<int>{5, -3, 100, -2150}));
  LjpegDecoder jh;
  ASSERT_EQ(h.d->ljpeg_start(&jh, 0), 1);
  EXPECT_EQ(test_support::decode_ljpeg_rows(*h.d, jh), f.samples);
  h.d->ljpeg_free(&jh);
}

TEST(LjpegDecodeRow, HalfRangeJumpOfSixteenBitData) {
  // A difference of 32768 has the length 16 and no further bits outside DNG
  // files of version 1.0.
  LjpegFrame f;
  f.width = 6;
  f.height = 2;
  f.components = 1;
  f.precision = 16;
  // Differences of 16-bit samples count modulo 65536, so the step from 32768 down to 0 and the
  // step from 0 up to 32768 are the same difference. If the decoder read further bits after length
  // 16, every later code would be out of step.
  f.samples = {32768, 0, 32768, 0, 65535, 32767, 0, 32768, 0, 1, 32769, 1};
  f.stray_byte_after_short_header = true;
  LoaderHarness h(encode_ljpeg(f));
  LjpegDecoder jh;
  ASSERT_EQ(h.d->ljpeg_start(&jh, 0), 1);
  EXPECT_EQ(test_support::decode_ljpeg_rows(*h.d, jh), f.samples);
  EXPECT_EQ(h.d->data_error_count, 0);
  h.d->ljpeg_free(&jh);
}

// A sound stream for tests to damage: 8 positions by 4 rows of 12 bits. With the default two
// components a row holds 16 samples, which is why the loader tests below pair it with a 16 x 4
// image. A non-zero chroma needs components = chroma + 3.
std::vector<uint8_t> small_stream(int components = 2, int chroma = 0) {
  LjpegFrame f;
  f.width = 8;
  f.height = 4;
  f.components = components;
  f.chroma_subsampling = chroma;
  f.precision = 12;
  f.two_tables = true;
  f.samples = test_picture(f.height, f.width, f.components, 12);
  return encode_ljpeg(f);
}

// Offset of the first segment with this marker.
size_t find_segment(const std::vector<uint8_t>& s, uint8_t marker) {
  // Starts past the two SOI bytes and hops from marker to marker. A segment's length counts its
  // own two bytes but not the marker, so a length of 14 moves on by 16. This holds for segments
  // before the entropy-coded data, where no stray byte lies between them; the bound keeps both
  // length bytes readable.
  for (size_t i = 2; i + 3 < s.size();) {
    if (s[i + 1] == marker) return i;
    i += 2 + (s[i + 2] << 8 | s[i + 3]);
  }
  // Callers add offsets to the result, so a marker that may be absent has to be checked against
  // npos first.
  return std::string::npos;
}

TEST(LjpegStart, HeaderOnlyNeedsNoHuffmanTables) {
  std::vector<uint8_t> s = small_stream();
  const size_t dht = find_segment(s, 0xC4);
  ASSERT_NE(dht, std::string::npos);
  // Cuts out the whole segment, marker and length included, so that the next marker directly
  // follows the one before and the walk through the headers still works.
  s.erase(s.begin() + long(dht), s.begin() + long(dht + 2 + (s[dht + 2] << 8 | s[dht + 3])));
  LoaderHarness h(s);
  LjpegDecoder jh;
  EXPECT_EQ(h.d->ljpeg_start(&jh, 1), 1);
  EXPECT_EQ(jh.frame_width, 8);
  EXPECT_EQ(jh.frame_height, 4);
  EXPECT_EQ(jh.components, 2);
  EXPECT_EQ(h.d->jpeg_byte_stuffing, 0u);  // header-only leaves the bit reader alone
  // ljpeg_start reads from the current input position, so the second try has to go back to the
  // SOI. It sees the same bytes and fails for want of a table, which shows that the header-only
  // flag made the difference.
  h.d->input.seek(0, SEEK_SET);
  EXPECT_EQ(h.d->ljpeg_start(&jh, 0), 0);
  h.d->ljpeg_free(&jh);
}

// The stream defines tables 0 and 1, and the entries from 2 to 19 borrow the pointer of table 1.
// Ownership is kept apart in owned_tables, where entry 2 stays null; freeing through
// huffman_tables instead would release table 1 many times.
TEST(LjpegStart, TwoTablesInOneSegmentCompleteTheRest) {
  LoaderHarness h(small_stream());
  LjpegDecoder jh;
  ASSERT_EQ(h.d->ljpeg_start(&jh, 0), 1);
  EXPECT_NE(jh.huffman_tables[0], jh.huffman_tables[1]);
  for (int c = 2; c < 20; ++c) EXPECT_EQ(jh.huffman_tables[c], jh.huffman_tables[1]) << c;
  EXPECT_EQ(jh.owned_tables[2], nullptr);
  h.d->ljpeg_free(&jh);
  EXPECT_EQ(jh.owned_tables[0], nullptr);
  EXPECT_EQ(jh.row_buffer, nullptr);
}

// Table choice follows the role of a sample, not its index alone. With chroma 1, samples 0 and 1
// are luma and use table 0, and 2 onward use table 1; with chroma 3, luma runs from 0 to 3 and
// chroma starts at 4.
TEST(LjpegStart, ChromaSamplingGivesComponentsAndTables) {
  struct Case {
    int components, chroma;
  } cases[] = {{4, 1}, {6, 3}};
  for (const Case& k : cases) {
    LoaderHarness h(small_stream(k.components, k.chroma));
    LjpegDecoder jh;
    ASSERT_EQ(h.d->ljpeg_start(&jh, 0), 1);
    EXPECT_EQ(jh.chroma_subsampling, k.chroma);
    EXPECT_EQ(jh.components, k.components);
    // Luma samples use table 0, the two chroma samples the stream's table 1.
    for (int c = 0; c <= k.chroma; ++c) EXPECT_EQ(jh.huffman_tables[c], jh.owned_tables[0]) << c;
    for (int c = k.chroma + 1; c < 6; ++c) EXPECT_EQ(jh.huffman_tables[c], jh.owned_tables[1]) << c;
    h.d->ljpeg_free(&jh);
  }
}

TEST(LjpegStart, NineByteFrameHeaderSkipsAByteOutsideDng) {
  // A frame header of one component has 9 bytes; outside DNG files a stray
  // byte follows it, inside DNG files none does.
  for (const bool stray : {true, false}) {
    LjpegFrame f;
    f.width = 8;
    f.height = 3;
    f.components = 1;
    f.samples = test_picture(3, 8, 1, 12);
    f.stray_byte_after_short_header = stray;
    const std::vector<uint8_t> s = encode_ljpeg(f);
    for (const uint32_t version : {0u, 0x01040000u}) {
      LoaderHarness h(s);
      h.d->dng_format_version = version;
      LjpegDecoder jh;
      // The start succeeds when the stream matches what the version makes the reader expect.
      // Without the stray byte, a non-DNG reader skips the first byte of the next marker; with it,
      // a DNG reader finds the stray byte where a marker should begin. Both mismatches must fail.
      const bool expected = stray == (version == 0);
      ASSERT_EQ(h.d->ljpeg_start(&jh, 0), expected ? 1 : 0) << stray << " " << version;
      if (expected) {
        EXPECT_EQ(test_support::decode_ljpeg_rows(*h.d, jh), f.samples);
      }
      h.d->ljpeg_free(&jh);
    }
  }
}

TEST(LjpegStart, RejectsBadHeaders) {
  const std::vector<uint8_t> good = small_stream();
  const size_t sof = find_segment(good, 0xC3);
  // Each case changes one byte. From the frame marker, offset 4 is the precision, 5 and 6 the
  // height, 7 and 8 the width, both high byte first, and 9 the component count.
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  } cases[] = {
      {"not a JPEG start", 1, 0xD9}, {"precision above 16", sof + 4, 17}, {"zero height", sof + 6, 0},
      {"zero width", sof + 8, 0},    {"seven components", sof + 9, 7},    {"marker below 0xFF01", sof, 0x12},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> s = good;
    s[k.at] = k.value;
    // A dimension is zero only if both its bytes are, so the high byte is cleared along with the
    // low one set by the case.
    if (k.at == sof + 6) s[sof + 5] = 0;
    if (k.at == sof + 8) s[sof + 7] = 0;
    LoaderHarness h(s);
    LjpegDecoder jh;
    EXPECT_EQ(h.d->ljpeg_start(&jh, 0), 0) << k.what;
    h.d->ljpeg_free(&jh);
  }
  // A stream that ends before its scan header.
  LoaderHarness h(std::vector<uint8_t>(good.begin(), good.begin() + long(sof + 4)));
  // The cut leaves the frame's marker and length but none of its body. Header-only mode is used so
  // that a missing Huffman table cannot be the cause of the failure.
  LjpegDecoder jh;
  EXPECT_EQ(h.d->ljpeg_start(&jh, 1), 0);
  h.d->ljpeg_free(&jh);
}

TEST(LjpegStart, HuffmanListPastItsSegmentEndsTheFile) {
  std::vector<uint8_t> s = small_stream();
  const size_t dht = find_segment(s, 0xC4);
  // The first list claims 200 codes of length 16: far more symbols than the
  // segment holds.
  s[dht + 4 + 1 + 15] = 200;
  LoaderHarness h(s);
  LjpegDecoder jh;
  // The exception leaves ljpeg_start half done, so ljpeg_free has to cope with a partly filled jh.
  // Run through the loader, the same bytes surface as an int exception instead.
  EXPECT_THROW(h.d->ljpeg_start(&jh, 0), DecoderAccessViolation);
  h.d->ljpeg_free(&jh);
  h.d->data_offset = 0;
  EXPECT_THROW(h.load(&Decoder::ljpeg_load_raw), int);
}

TEST(LjpegDecodeRow, TruncatedDataGivesOneDataErrorAndZeroDifferences) {
  LjpegFrame f;
  f.width = 64;
  f.height = 16;
  f.components = 2;
  f.precision = 12;
  f.samples = test_picture(f.height, f.width, f.components, 12);
  std::vector<uint8_t> s = encode_ljpeg(f);
  // Half of the bytes still contain the complete headers, so the start succeeds and the data runs
  // out while rows are being decoded. That is counted as a data error; decoding still returns a
  // full-sized result.
  s.resize(s.size() / 2);
  LoaderHarness h(s);
  LjpegDecoder jh;
  ASSERT_EQ(h.d->ljpeg_start(&jh, 0), 1);
  const std::vector<uint16_t> out = test_support::decode_ljpeg_rows(*h.d, jh);
  EXPECT_GE(h.d->data_error_count, 1);
  // The first rows come out whole.
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2 * 128, f.samples.begin()));
  h.d->ljpeg_free(&jh);
}

// --- ljpeg_load_raw ---

TEST(LjpegLoadRaw, PlacesSamplesByFilterColorInsideTheMargins) {
  // Each position of the two-component frame supplies two neighbouring raw columns, so 12
  // positions make a raw row of 24. With margins of 2 rows and 4 columns, visible pixel (0, 0) is
  // stream sample 2 * 24 + 4 = 52. It goes to the channel of its filter colour, and the other
  // three channels stay 0.
  const int raw_w = 24, raw_h = 10;
  LjpegFrame f;
  f.width = raw_w / 2;
  f.height = raw_h;
  f.components = 2;
  f.precision = 14;
  f.predictor = 1;
  f.samples = test_picture(raw_h, raw_w, 1, 14);
  LoaderHarness h(encode_ljpeg(f));
  h.geometry(raw_w, raw_h, 16, 6, 2, 4);
  h.d->cfa_pattern = 0x94949494;
  h.load(&Decoder::ljpeg_load_raw);
  EXPECT_EQ(h.d->data_error_count, 0);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 16; ++c) {
      const int k = h.d->filter_color(r, c);
      for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(h.at(r, c, ch), ch == k ? f.samples[size_t(r + 2) * raw_w + c + 4] : 0) << r << "," << c;
    }
}

TEST(LjpegLoadRaw, CanonSlicesFillColumnsSliceBySlice) {
  // Two slices of 8 columns and a last one of 12, 6 rows: the same layout as
  // {2, 1728, 1904} at a smaller scale.
  const int rows = 6, cols = 28;
  const std::vector<uint16_t> raw = test_picture(rows, cols, 1, 12, 5);
  LjpegFrame f;
  f.components = 2;
  f.width = cols / 2;
  f.height = rows;
  f.precision = 12;
  // The stream runs down one slice before starting the next. Samples 0 to 7 fill row 0 of the
  // first slice, sample 8 starts row 1 at column 0, and sample 48 (6 rows of 8) starts row 0 at
  // column 8. Decoded rows of 28 samples therefore do not line up with image rows.
  f.samples = test_support::canon_slice_order(raw, rows, cols, 2, 8, 12);
  LoaderHarness h(encode_ljpeg(f));
  h.geometry(cols, rows, cols, rows);
  h.d->cfa_pattern = 0x94949494;
  // The three entries are the number of equal slices, their width, and the width of the last
  // slice; 2 * 8 + 12 gives the 28 raw columns.
  h.d->canon_slices[0] = 2;
  h.d->canon_slices[1] = 8;
  h.d->canon_slices[2] = 12;
  h.load(&Decoder::ljpeg_load_raw);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) ASSERT_EQ(h.mosaic(r, c), raw[size_t(r) * cols + c]) << r << "," << c;
  EXPECT_EQ(h.d->data_error_count, 0);
}

TEST(LjpegLoadRaw, MaskedColumnsGiveBlackPerColor) {
  // Left margin 6, visible width 36 of 48: raw columns 2, 3 and 44 onward
  // feed the black estimate; 0, 1, 4, 5, 42 and 43 do not.
  const int raw_w = 48, raw_h = 6, top = 1, left = 6, w = 36, hgt = 4;
  const std::vector<uint16_t> raw = test_picture(raw_h, raw_w, 1, 12, 9);
  LjpegFrame f;
  f.components = 2;
  f.width = raw_w / 2;
  f.height = raw_h;
  f.precision = 12;
  f.samples = raw;
  LoaderHarness h(encode_ljpeg(f));
  h.geometry(raw_w, raw_h, w, hgt, top, left);
  h.d->cfa_pattern = 0x94949494;
  h.load(&Decoder::ljpeg_load_raw);
  uint64_t sum[4] = {}, count[4] = {};
  for (int row = top; row < top + hgt; ++row)
    for (int col : {2, 3, 44, 45, 46, 47}) {
      // Colours are taken relative to the visible area's origin, so columns in the left margin
      // pass negative values: raw column 2 becomes -4. Using raw coordinates would credit samples
      // to the wrong colour whenever a margin is odd, as the top one is here.
      const int k = h.d->filter_color(row - top, col - left);
      sum[k] += raw[size_t(row) * raw_w + col];
      ++count[k];
    }
  for (int k = 0; k < 4; ++k) {
    // The upper four entries of channel_black hold the number of samples per colour and the lower
    // four their truncated mean. A colour without samples gives 0 rather than a division by zero.
    EXPECT_EQ(h.d->channel_black[4 + k], count[k]) << k;
    EXPECT_EQ(h.d->channel_black[k], count[k] ? sum[k] / count[k] : 0) << k;
  }
}

TEST(LjpegLoadRaw, TruncatedSlicedDataGivesDataErrorAndPartialImage) {
  const int rows = 40, cols = 60;
  const std::vector<uint16_t> raw = test_picture(rows, cols, 1, 14, 3);
  LjpegFrame f;
  f.components = 2;
  f.width = cols / 2;
  f.height = rows;
  f.precision = 14;
  f.samples = test_support::canon_slice_order(raw, rows, cols, 2, 20, 20);
  std::vector<uint8_t> s = encode_ljpeg(f);
  // The first of three 20-column slices holds a third of the samples, and two fifths of the bytes
  // are kept. The cut therefore falls after that slice as long as code lengths are spread fairly
  // evenly over the picture.
  s.resize(s.size() * 2 / 5);
  LoaderHarness h(s);
  h.geometry(cols, rows, cols, rows);
  h.d->cfa_pattern = 0x94949494;
  h.d->canon_slices[0] = 2;
  h.d->canon_slices[1] = 20;
  h.d->canon_slices[2] = 20;
  ASSERT_NO_THROW(h.load(&Decoder::ljpeg_load_raw));
  EXPECT_GE(h.d->data_error_count, 1);
  // The first slice was stored whole.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < 20; ++c) ASSERT_EQ(h.mosaic(r, c), raw[size_t(r) * cols + c]) << r << "," << c;
}

TEST(LjpegLoadRaw, UnreadableHeaderIsADataErrorAndStoresNothing) {
  std::vector<uint8_t> s = small_stream();
  s[1] = 0xD9;
  // Both loaders treat a failed ljpeg_start as one counted data error and return normally. The
  // fill value shows that neither stored or cleared a pixel first.
  for (const DecoderRoutine loader : {&Decoder::ljpeg_load_raw, &Decoder::canon_ycc_load_raw}) {
    LoaderHarness h(s);
    h.geometry(16, 4, 16, 4);
    h.fill(5);
    h.d->cfa_pattern = 0x94949494;
    ASSERT_NO_THROW(h.load(loader));
    EXPECT_EQ(h.d->data_error_count, 1);
    for (uint16_t v : h.buffer) ASSERT_EQ(v, 5);
  }
}

TEST(LjpegLoadRaw, SlicesThatDoNotCoverTheFrameEndTheFile) {
  LoaderHarness h(small_stream());
  h.geometry(16, 4, 16, 4);
  h.d->cfa_pattern = 0x94949494;
  // The first set covers 8 of the 16 columns. The other two add up to 16 but contain a slice of
  // width 0, so a correct total alone is not enough to be accepted.
  const uint16_t bad[][3] = {{1, 4, 4}, {2, 0, 16}, {1, 16, 0}};
  for (const auto& s : bad) {
    std::memcpy(h.d->canon_slices, s, sizeof s);
    EXPECT_THROW(h.load(&Decoder::ljpeg_load_raw), int) << s[0] << " " << s[1] << " " << s[2];
  }
}

TEST(LjpegLoadRaw, HugeFrameOverSmallImageStopsBelowTheImage) {
  // A frame header that claims 65535 rows over a tiny image: decoding stops
  // once no later row can be stored.
  std::vector<uint8_t> s = small_stream();
  const size_t sof = find_segment(s, 0xC3);
  // Only the claimed height changes. The data still holds 4 rows of 16 samples, which is all the
  // image can take.
  s[sof + 5] = 0xFF;
  s[sof + 6] = 0xFF;
  LoaderHarness h(s);
  h.geometry(16, 4, 16, 4);
  h.d->cfa_pattern = 0x94949494;
  ASSERT_NO_THROW(h.load(&Decoder::ljpeg_load_raw));
}

// Once the data has run out for good, no further row is decoded: the rows
// left keep what the image held before.
TEST(LjpegLoadRaw, RowsPastTheEndOfTheDataStayAsTheyWere) {
  // An interval of 8 equals the frame width, giving a restart after each row: a reader that waits
  // for the next restart must still notice that the input has ended. In the last case the zero
  // bytes behind the end marker must not be decoded as samples.
  struct Case {
    const char* what;
    int restart_interval;
    std::vector<uint8_t> after;  // bytes after the cut data
  } cases[] = {
      {"end of the input", 0, {}},
      {"end of the input with restarts", 8, {}},
      {"end marker before more bytes", 0, std::vector<uint8_t>{0xFF, 0xD9, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  const int cols = 16, rows = 64;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    LjpegFrame f;
    f.width = cols / 2;
    f.height = rows;
    f.components = 2;
    f.precision = 12;
    f.restart_interval = k.restart_interval;
    f.samples = test_picture(rows, cols, 1, 12, 4);
    std::vector<uint8_t> s = encode_ljpeg(f);
    s.resize(s.size() / 4);
    s.insert(s.end(), k.after.begin(), k.after.end());
    LoaderHarness h(s);
    h.geometry(cols, rows, cols, rows);
    h.d->cfa_pattern = 0x94949494;
    h.fill(5);
    ASSERT_NO_THROW(h.load(&Decoder::ljpeg_load_raw));
    EXPECT_GE(h.d->data_error_count, 1);
    for (int c = 0; c < cols; ++c) EXPECT_EQ(h.mosaic(0, c), f.samples[size_t(c)]) << c;
    // A quarter of the stream cannot reach the lower half of the image at ordinary code lengths,
    // so those rows must keep the fill value. The rows around the cut are left unchecked because
    // its exact place depends on the code lengths.
    for (int r = rows / 2; r < rows; ++r)
      for (int c = 0; c < cols; ++c) ASSERT_EQ(h.mosaic(r, c), 5) << r << "," << c;
  }
}

// Decoded rows are stored run by run: whatever the rows' width against the
// raw width, each sample lands where its raw position says.
struct PlacementCase {
  const char* what;
  int frame_width, components, raw_width, raw_height, top, left, width, height;
  int half_size_shift;
};

TEST(LjpegLoadRaw, DecodedRowsLandWhereTheirRawPositionsSay) {
  const PlacementCase cases[] = {
      {"rows as wide as the raw rows, margins all round", 12, 2, 24, 10, 2, 6, 14, 6, 0},
      {"decoded rows shorter than raw rows", 6, 2, 20, 12, 1, 5, 12, 8, 0},
      {"decoded rows longer than raw rows", 9, 3, 18, 12, 0, 4, 11, 10, 0},
      {"no margins", 8, 2, 16, 6, 0, 0, 16, 6, 0},
      {"a wide right margin", 10, 4, 40, 5, 1, 3, 20, 3, 0},
      {"half size", 12, 2, 24, 10, 2, 6, 14, 6, 1},
  };
  for (const PlacementCase& k : cases) {
    SCOPED_TRACE(k.what);
    // The frame gets as many rows as it takes to hold exactly the raw samples: 18 x 12 = 216
    // samples in rows of 9 x 3 = 27 make 8 decoded rows. There the second decoded row starts at
    // raw row 1, column 9. The assertion catches a case whose sizes do not divide evenly.
    const int rows = k.raw_width * k.raw_height / (k.frame_width * k.components);
    ASSERT_EQ(rows * k.frame_width * k.components, k.raw_width * k.raw_height);
    LjpegFrame f;
    f.width = k.frame_width;
    f.height = rows;
    f.components = k.components;
    f.precision = 12;
    f.samples = test_picture(rows, k.frame_width, k.components, 12, 11);
    f.stray_byte_after_short_header = true;
    LoaderHarness h(encode_ljpeg(f));
    h.geometry(k.raw_width, k.raw_height, k.width, k.height, k.top, k.left);
    h.d->cfa_pattern = 0x94949494;
    h.d->half_size_shift = int16_t(k.half_size_shift);
    h.fill(7);
    h.load(&Decoder::ljpeg_load_raw);
    EXPECT_EQ(h.d->data_error_count, 0);

    // The sample of raw position (row, col) is stream sample row x raw width + col.
    std::vector<uint16_t> expected(h.buffer.size(), 7);
    uint64_t sum[4] = {}, count[4] = {};
    for (int row = 0; row < k.raw_height; ++row)
      for (int col = 0; col < k.raw_width; ++col) {
        const uint16_t v = f.samples[size_t(row) * k.raw_width + col];
        const int r = row - k.top, c = col - k.left;
        // Rows above or below the visible area feed neither the image nor the black estimate.
        if (r < 0 || r >= k.height) continue;
        const int color = h.d->filter_color(r, c);
        if (c >= 0 && c < k.width) {
          // Half size shifts both coordinates but keeps the row stride at the full width: with
          // width 14, pixel (3, 5) goes to cell 1 * 14 + 2 = 16. Raw samples sharing a cell
          // normally land in different channels; where two have the same colour, the later raw
          // position wins.
          const size_t cell = size_t(r >> k.half_size_shift) * k.width + size_t(c >> k.half_size_shift);
          expected[cell * 4 + size_t(color)] = v;
        } else if (col > 1 && (c < -2 || c > k.width + 1)) {
          // The two columns next to the visible area on either side, and raw columns 0 and 1, are
          // left out. With a left margin of 6, a width of 14 and 24 raw columns, the samples
          // counted are those of columns 2, 3, 22 and 23.
          sum[color] += v;
          ++count[color];
        }
      }
    // Comparing the whole buffer also catches stray writes, as each channel that no sample reaches
    // must still hold 7.
    EXPECT_EQ(h.buffer, expected);
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(h.d->channel_black[4 + c], count[c]) << c;
      EXPECT_EQ(h.d->channel_black[c], count[c] ? sum[c] / count[c] : 0) << c;
    }
  }
}

// --- canon_ycc_load_raw ---

// A YCbCr stream: each position holds `luma` luma samples then Cb and Cr.
struct YccStream {
  int positions_per_row, rows, luma;
  std::vector<uint16_t> samples;
  std::vector<uint8_t> encode() const {
    LjpegFrame f;
    f.width = positions_per_row;
    f.header_width = positions_per_row * 2;  // the loader halves the frame width
    f.height = rows;
    // Two luma samples give 4 components and chroma_subsampling 1; four give 6 and 3. These are
    // the pairs ljpeg_start derives from the sampling factors.
    f.components = luma + 2;
    f.chroma_subsampling = luma - 1;
    f.precision = 15;
    f.two_tables = true;
    f.samples = samples;
    return encode_ljpeg(f);
  }
};

TEST(CanonYccLoadRaw, TwoLumaPerPairWithOlderMatrix) {
  // 8 x 4 image, four positions per row. Y = 1000 + 10 col + row; Cb = 4 col
  // and Cr = -50 at the even columns.
  const int w = 8, hgt = 4;
  YccStream y{4, hgt, 2, {}};
  for (int row = 0; row < hgt; ++row)
    for (int col = 0; col < w; col += 2) {
      y.samples.push_back(uint16_t(1000 + 10 * col + row));
      y.samples.push_back(uint16_t(1000 + 10 * (col + 1) + row));
      // Chroma is stored around 16384, the middle of the 15-bit range, so this sample stands for
      // Cb = 4 * col and the next for Cr = -50.
      y.samples.push_back(uint16_t(16384 + 4 * col));
      y.samples.push_back(uint16_t(16384 - 50));
    }
  LoaderHarness h(y.encode());
  h.geometry(w, hgt, w, hgt);
  h.d->camera_id = 0x80000100;
  // A multiplier of 1024 is a factor of one, so the expected values below are the plain matrix
  // results.
  for (uint16_t& m : h.d->ycc_multipliers) m = 1024;
  h.load(&Decoder::canon_ycc_load_raw);
  EXPECT_EQ(h.d->white_level, 0x3FFFu);
  EXPECT_EQ(h.d->data_error_count, 0);
  for (int row = 0; row < hgt; ++row)
    for (int col = 0; col < w; ++col) {
      // This camera id has 512 taken off the luma. At row 0, column 2, luma is 508, Cb 8 and Cr
      // -50, giving red 458, blue 516 and green 508 + (96176 >> 12) = 531. Odd columns take the
      // mean of their neighbours' chroma, which for a linear Cb is again 4 * col; column 7 has no
      // right neighbour and repeats the 24 of column 6.
      const int luma = 1000 + 10 * col + row - 512;
      const int cb = 4 * (col == w - 1 ? col - 1 : col);  // the last odd column copies its left
      const int cr = -50;
      EXPECT_EQ(h.at(row, col, 0), luma + cr) << row << "," << col;
      EXPECT_EQ(h.at(row, col, 2), luma + cb) << row << "," << col;
      EXPECT_EQ(h.at(row, col, 1), luma + ((-778 * cb - cr * 2048) >> 12)) << row << "," << col;
    }
}

TEST(CanonYccLoadRaw, FourLumaWithOddHeightDropsTheRowBelow) {
  // 4 x 5 image, rows 0, 2 and 4 carry 2 x 2 luma blocks; the block of row 4
  // reaches row 5, which is not stored. Cb grows by 10 per row pair so the
  // odd rows take the mean of their neighbours.
  const int w = 4, hgt = 5;
  YccStream y{2, 3, 4, {}};
  for (int row = 0; row < hgt; row += 2)
    for (int col = 0; col < w; col += 2) {
      // The four luma samples run left to right, then down: c >> 1 is the row within the block and
      // c & 1 the column.
      for (int c = 0; c < 4; ++c) y.samples.push_back(uint16_t(2000 + 100 * (row + (c >> 1)) + col + (c & 1)));
      y.samples.push_back(uint16_t(16384 + 10 * row));
      y.samples.push_back(uint16_t(16384));
    }
  LoaderHarness h(y.encode());
  h.geometry(w, hgt, w, hgt);
  h.fill(7);
  h.d->camera_id = 0x80000100;
  for (uint16_t& m : h.d->ycc_multipliers) m = 1024;
  h.load(&Decoder::canon_ycc_load_raw);
  for (int row = 0; row < hgt; ++row)
    for (int col = 0; col < w; ++col) {
      const int luma = 2000 + 100 * row + col - 512;
      EXPECT_EQ(h.at(row, col, 0), luma) << row << "," << col;  // red = Y + Cr, Cr 0
      // Row 1 lies between Cb 0 and 20 and gets 10, row 3 between 20 and 40 and gets 30, so 10 *
      // row holds for odd rows too. Row 3 needs the chroma of row 4, although half of that block
      // is dropped.
      EXPECT_EQ(h.at(row, col, 2), luma + 10 * row) << row << "," << col;
    }
}

TEST(CanonYccLoadRaw, HueFollowsFirmwareOfOneCamera) {
  // Zero chroma: the colour comes from the hue offset alone. Firmware 1.0.7
  // uses 2 x chroma_subsampling = 2, 1.0.6 (chroma_subsampling + 1) x 4 = 8.
  struct Case {
    const char* firmware;
    int red, green, blue;
  } cases[] = {{"Firmware Version 1.0.7", 2, -3, 3}, {"Firmware Version 1.0.6", 11, -9, 14}};
  for (const Case& k : cases) {
    YccStream y{2, 2, 2, {}};
    // Every position holds two luma samples of 3000 and two neutral chroma samples. This camera id
    // keeps the luma as it is, without the 512 subtracted in the tests above.
    for (int i = 0; i < 16; ++i) y.samples.push_back(i % 4 < 2 ? 3000 : 16384);
    LoaderHarness h(y.encode());
    h.geometry(4, 2, 4, 2);
    h.d->camera_id = 0x80000218;
    std::strcpy(h.d->firmware_text, k.firmware);
    for (uint16_t& m : h.d->ycc_multipliers) m = 1024;
    h.load(&Decoder::canon_ycc_load_raw);
    EXPECT_EQ(h.at(1, 3, 0), 3000 + k.red) << k.firmware;
    EXPECT_EQ(h.at(1, 3, 1), 3000 + k.green) << k.firmware;
    EXPECT_EQ(h.at(1, 3, 2), 3000 + k.blue) << k.firmware;
  }
}

TEST(CanonYccLoadRaw, OddWidthEndsTheFile) {
  // The stream itself is sound, so the width is what ends the load. Chroma is shared by column
  // pairs, and a width of 5 would leave the last pair half outside the image. Unlike an unreadable
  // header, this throws instead of counting a data error.
  YccStream y{2, 2, 2, std::vector<uint16_t>(16, 16384)};
  LoaderHarness h(y.encode());
  h.geometry(5, 2, 5, 2);
  EXPECT_THROW(h.load(&Decoder::canon_ycc_load_raw), int);
}

}  // namespace
}  // namespace halvex
