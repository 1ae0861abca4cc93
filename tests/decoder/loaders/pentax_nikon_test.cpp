// The Pentax and Nikon loaders, against files written by the encoders in
// tests/support and against hand-worked bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "decoder/decoder.h"
#include "support/pentax_nikon_encoder.h"

namespace halvex {
namespace {

using test::NikonHeader;

// Marks a channel that no loader has stored to. A loader that happened to store 0xEEEE (61166)
// would pass for one that stored nothing, so sample and curve values in the tests have to stay
// clear of it.
constexpr uint16_t kUntouched = 0xEEEE;
// Two bits per cell, lowest bits first: the byte 0x94 gives 0, 1 for the two columns of an even
// row and 1, 2 for those of an odd row. The four equal bytes repeat this over eight rows.
constexpr uint32_t kBayer = 0x94949494;

// The pattern covers 8 rows by 2 columns, so only the low three bits of r and the lowest bit of c
// count. For kBayer at row 1, column 1 the shift is ((1 << 1) | 1) << 1 = 6, and 0x94 >> 6 is 2.
int pattern_color(uint32_t pattern, int r, int c) { return int(pattern >> ((((r & 7) << 1) | (c & 1)) << 1) & 3); }

// raw_width and raw_height are the stored frame, margins included; width and height are the
// visible part, which starts top rows and left columns into it. Tests fill this by position, so
// the field order matters.
struct Geometry {
  int raw_width, raw_height, width, height, top, left;
};

// A file of maker data followed by sample data, and a decoder set up as the
// load pipeline sets it up, over an image buffer filled with kUntouched.
class LoaderRun {
 public:
  // Lays out the file as maker data, 37 filler bytes, then samples. Both offsets are absolute, so
  // a test that replaces the file afterwards has to set data_offset again.
  LoaderRun(const Geometry& g, const std::vector<uint8_t>& maker, const std::vector<uint8_t>& data, uint16_t order)
      : d(std::make_unique<Decoder>(DecoderInstanceKind::main)) {
    file = maker;
    // Something between the two, so that neither loader gets by on reading on.
    file.insert(file.end(), 37, 0x77);
    const size_t data_at = file.size();
    file.insert(file.end(), data.begin(), data.end());
    // 0x4949 stands for little-endian and 0x4D4D for big-endian, as in TIFF. The maker data passed
    // in must have been built in the same order.
    d->byte_order = order;
    d->meta_start = 0;
    d->data_offset = int32_t(data_at);
    d->raw_width = uint16_t(g.raw_width);
    d->raw_height = uint16_t(g.raw_height);
    d->width = d->image_width = uint16_t(g.width);
    d->height = d->image_height = uint16_t(g.height);
    d->top_margin = uint16_t(g.top);
    d->left_margin = uint16_t(g.left);
    d->cfa_pattern = kBayer;
    // With the identity curve, a loader that maps samples through tone_curve yields the decoded
    // value itself, unless the test or the file supplies another curve.
    for (int i = 0; i < 65536; ++i) d->tone_curve[i] = uint16_t(i);
  }
  // Opens the file as it is at this moment, so changes to file, offsets, multipliers or curve must
  // come before the call. Each call starts again from an untouched buffer.
  void load(DecoderRoutine loader) {
    // Sized for the larger of the stored and visible frames, so that samples stored outside the
    // visible part still land in the buffer, where a test can find them.
    const size_t pixels = size_t(std::max(d->raw_width, d->width)) * std::max(d->raw_height, d->height);
    buffer.assign(pixels * 4, kUntouched);
    d->image = reinterpret_cast<uint16_t(*)[4]>(buffer.data());
    // Counted in pixels of four channels, not in 16-bit values.
    d->image_capacity = pixels;
    RawFileStream* s = raw_stream_open_memory(file.data(), int32_t(file.size()));
    d->input = DecoderInput(s);
    d->input.seek(d->data_offset, SEEK_SET);
    d->load_raw = loader;
    d->load_raw_guarded();
    // The decoder outlives this call, so its pointers into the buffer and the stream are dropped
    // before the stream is closed.
    d->image = nullptr;
    d->input = DecoderInput();
    raw_stream_close(s);
  }
  // The channel a Bayer loader writes at a visible position.
  uint16_t at(int r, int c) const { return cell(r, c)[pattern_color(d->cfa_pattern, r, c)]; }
  // Rows are d->width pixels apart, not raw_width, and r and c are visible positions. Nothing
  // checks the range.
  const uint16_t* cell(int r, int c) const { return &buffer[(size_t(r) * d->width + size_t(c)) * 4]; }
  // How many channels other than the filter colour were written.
  int other_channels_written() const {
    // Looks at visible pixels only. It suits loaders that fill one channel per pixel; the YCbCr
    // tests, which expect three, read cell() directly.
    int n = 0;
    for (int r = 0; r < d->height; ++r)
      for (int c = 0; c < d->width; ++c)
        for (int k = 0; k < 4; ++k) n += k != pattern_color(d->cfa_pattern, r, c) && cell(r, c)[k] != kUntouched;
    return n;
  }

  std::unique_ptr<Decoder> d;
  // Public so that a test can swap in its own bytes; data_offset then has to be 0 if the samples
  // start the file.
  std::vector<uint8_t> file;
  std::vector<uint16_t> buffer;
};

// A picture of smooth areas and noise, values 0 to limit - 1.
std::vector<int> test_picture(int width, int height, uint32_t seed, int limit, int noise) {
  // A fixed seed gives the same picture on every run, and the mt19937 sequence is the same on
  // every platform.
  std::mt19937 rng(seed);
  std::vector<int> v(size_t(width) * size_t(height));
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      // Odd columns sit 900 higher, modulo limit, so a predictor taken from the neighbouring
      // column instead of the one two to the left would be far off.
      int x = (r * 37 + c * 11 + (c & 1) * 900) % limit;
      // One in four blocks of 8 columns by 3 rows is pure noise over the whole range, which brings
      // in the long difference codes.
      if ((c / 8 + r / 3) % 4 == 0) x = int(rng() % unsigned(limit));  // large jumps
      x += int(rng() % unsigned(2 * noise + 1)) - noise;
      // The noise is added after the modulo, so x can reach -noise or limit - 1 + noise before
      // this clamp.
      v[size_t(r) * size_t(width) + size_t(c)] = std::clamp(x, 0, limit - 1);
    }
  }
  return v;
}

// ---------------------------------------------------------------- Pentax ---

// Code lengths of the 13 difference lengths 0 to 12 (a complete code).
const std::vector<int> kPentaxLengths = {3, 2, 2, 3, 3, 4, 5, 6, 7, 8, 9, 10, 10};

TEST(PentaxHuffman, RoundTrip) {
  struct Case {
    Geometry g;
    uint16_t order;
    // Extra bits for the word that holds the code count. Both nonzero values leave the low four
    // bits clear, since the count is taken from those alone.
    uint16_t high_bits;
  } cases[] = {
      {{64, 12, 64, 12, 0, 0}, 0x4949, 0},
      {{64, 12, 64, 12, 0, 0}, 0x4D4D, 0x1230},
      {{37, 9, 30, 6, 2, 4}, 0x4D4D, 0xFFF0},  // odd width and margins
      {{1, 5, 1, 5, 0, 0}, 0x4949, 0},         // a single column
  };
  const test::PentaxCodes codes = test::pentax_canonical_codes(kPentaxLengths);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.g.raw_width);
    const Geometry& g = k.g;
    // Samples below 4096 differ by at most 4095, which needs 12 bits: the longest difference
    // kPentaxLengths has a code for.
    const std::vector<int> picture = test_picture(g.raw_width, g.raw_height, 3, 4096, 40);
    const std::vector<uint16_t> samples(picture.begin(), picture.end());
    LoaderRun run(g, test::pentax_maker_data(codes, k.order == 0x4949, k.high_bits),
                  test::pentax_encode(samples, g.raw_width, g.raw_height, codes), k.order);
    run.load(&Decoder::pentax_huffman_load_raw);
    EXPECT_EQ(run.d->data_error_count, 0);
    // Visible positions are shifted by the margins to find the stored sample. In the 37-column
    // case, visible (0, 0) is sample 2 x 37 + 4 = 78, and three columns on the right and one row
    // at the bottom are never compared.
    for (int r = 0; r < g.height; ++r)
      for (int c = 0; c < g.width; ++c)
        ASSERT_EQ(run.at(r, c), samples[size_t(r + g.top) * size_t(g.raw_width) + size_t(c + g.left)]) << r << "," << c;
    EXPECT_EQ(run.other_channels_written(), 0);
  }
}

// A symbol is the number of difference bits that follow its code. If the first of those bits is 0
// the difference is negative: with n bits, the value minus (2^n - 1), so 00 gives 0 - 3 = -3.
TEST(PentaxHuffman, CodesCoverTheirLeftAlignedRange) {
  // Symbol 1 has the code 10 (0x800, length 2): 12-bit values 0x800 to 0xBFF.
  const test::PentaxCodes codes{{0x000, 0x800, 0xC00}, {1, 2, 2}};
  // Row 0: code 10 and the bit 1 (+1); code 0 (no difference). Row 1: code
  // 11 and the bits 00 (-3); code 10 and 0 (-1). Bits 1010 1100 100.
  const std::vector<uint8_t> data = {0xAC, 0x80};
  LoaderRun run({2, 2, 2, 2, 0, 0}, test::pentax_maker_data(codes, true), data, 0x4949);
  run.load(&Decoder::pentax_huffman_load_raw);
  EXPECT_EQ(run.d->data_error_count, 0);
  EXPECT_EQ(run.at(0, 0), 1);
  EXPECT_EQ(run.at(0, 1), 0);
  // Row 1 starts from a predictor of its own, still 0: 0 - 3 is 0xFFFD, whereas going on from row
  // 0's sample of 1 would give 0xFFFE.
  EXPECT_EQ(run.at(1, 0), 0xFFFD);  // stored as decoded, no range check
  EXPECT_EQ(run.at(1, 1), 0xFFFF);
}

TEST(PentaxHuffman, NoCodesRepeatTheStartingPredictors) {
  // Low byte 4: (4 + 12) mod 16 = 0 codes; nothing is consumed.
  std::vector<uint8_t> maker = {0x04, 0x00};
  maker.insert(maker.end(), 12, 0);
  // The data is all ones, so a loader that took even one bit from it as a difference would be
  // likely to leave a nonzero sample.
  LoaderRun run({8, 4, 8, 4, 0, 0}, maker, {0xFF, 0xFF, 0xFF}, 0x4949);
  run.load(&Decoder::pentax_huffman_load_raw);
  EXPECT_EQ(run.d->data_error_count, 0);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(run.at(r, c), 0);
}

TEST(PentaxHuffman, CodesLongerThanTwelveBitsAreCorruptAndLeftOut) {
  // Symbol 2 claims a 13-bit code; the two others decode as before.
  const test::PentaxCodes codes{{0x000, 0x800, 0xC00}, {1, 2, 13}};
  // 0xA0 is 1010 0000: code 10 with the bit 1 gives +1, then code 0 gives no difference. The bad
  // symbol costs one data error, and decoding goes on with the rest.
  LoaderRun run({2, 1, 2, 1, 0, 0}, test::pentax_maker_data(codes, true), {0xA0}, 0x4949);
  run.load(&Decoder::pentax_huffman_load_raw);
  EXPECT_EQ(run.d->data_error_count, 1);
  EXPECT_EQ(run.at(0, 0), 1);
  EXPECT_EQ(run.at(0, 1), 0);
}

TEST(PentaxHuffman, TruncatedDataGivesADataErrorAndKeepsTheDecodedRows) {
  const Geometry g{48, 40, 48, 40, 0, 0};
  const test::PentaxCodes codes = test::pentax_canonical_codes(kPentaxLengths);
  const std::vector<int> picture = test_picture(g.raw_width, g.raw_height, 8, 4096, 300);
  const std::vector<uint16_t> samples(picture.begin(), picture.end());
  std::vector<uint8_t> data = test::pentax_encode(samples, g.raw_width, g.raw_height, codes);
  // A third of the bytes is about 13 of the 40 rows. Coded rows differ in length, so only the
  // first 8 are relied on below.
  data.resize(data.size() / 3);
  LoaderRun run(g, test::pentax_maker_data(codes, false), data, 0x4D4D);
  run.load(&Decoder::pentax_huffman_load_raw);
  EXPECT_GE(run.d->data_error_count, 1);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < g.width; ++c) ASSERT_EQ(run.at(r, c), samples[size_t(r) * g.raw_width + size_t(c)]);
}

TEST(PentaxHuffman, MakerDataOrSamplesOutsideTheFileAreDataErrors) {
  // Each case moves one offset past the end or before the start of the file. A data_offset of 0
  // means the constructor's valid offset is kept, so the first two cases fail on the maker data
  // alone.
  struct Case {
    int32_t meta_start, data_offset;
  } cases[] = {{1 << 30, 0}, {-5000, 0}, {0, 1 << 30}, {0, -7}};
  const test::PentaxCodes codes = test::pentax_canonical_codes(kPentaxLengths);
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.meta_start << " " << k.data_offset);
    std::vector<uint8_t> data(200);
    std::mt19937 rng(4);
    for (uint8_t& b : data) b = uint8_t(rng());
    LoaderRun run({16, 16, 16, 16, 0, 0}, test::pentax_maker_data(codes, true), data, 0x4949);
    run.d->meta_start = k.meta_start;
    if (k.data_offset) run.d->data_offset = k.data_offset;
    run.load(&Decoder::pentax_huffman_load_raw);
    EXPECT_GE(run.d->data_error_count, 1);
    // Which samples get decoded is left open; only stray channels are ruled out.
    EXPECT_EQ(run.other_channels_written(), 0);
  }
}

// ----------------------------------------------------------------- Nikon ---

std::vector<uint16_t> rising_curve(int n, int scale) {
  // For a scale of at least 1 the curve rises at every step, so it has no flat end and all its
  // entries are usable sample values. The quadratic term bends it by up to a quarter of n.
  std::vector<uint16_t> curve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) curve[size_t(i)] = uint16_t(i * scale + (i * i) / (4 * n));
  return curve;
}

// Linear interpolation between points every `step` entries, rounded down.
std::vector<uint16_t> interpolated(const std::vector<uint16_t>& points, int step) {
  // 257 points at a step of 16 give 256 x 16 + 1 = 4097 entries; the last point has no segment
  // after it and is stored separately.
  std::vector<uint16_t> curve((points.size() - 1) * size_t(step) + 1);
  for (size_t k = 0; k + 1 < points.size(); ++k)
    for (int m = 0; m < step; ++m)
      curve[k * size_t(step) + size_t(m)] = uint16_t((points[k] * (step - m) + points[k + 1] * m) / step);
  curve.back() = points.back();
  return curve;
}

TEST(NikonCompressed, RoundTripForEachVariant) {
  // whole stores every entry in the header and sparse stores 257 points to interpolate. With kept
  // the header has no curve, and with oversized its size field is refused; in both, tone_curve
  // must come through the load unchanged.
  enum class Curve { whole, sparse, kept, oversized };
  struct Case {
    const char* name;
    int bits;
    uint8_t version, subversion;
    Curve curve;
    // list is the code list used from row 0 and list_after the one used from split_row on, with -1
    // for no split. The 12-bit cases use lists 0 to 2, the 14-bit ones 3 to 5.
    int list, list_after, split_row;
    uint16_t order;
    Geometry g;
  } cases[] = {
      {"12-bit, whole curve", 12, 0x44, 0x10, Curve::whole, 0, -1, 0, 0x4D4D, {40, 10, 40, 10, 0, 0}},
      {"12-bit, version 0x46", 12, 0x46, 0x30, Curve::kept, 2, -1, 0, 0x4949, {40, 10, 40, 10, 0, 0}},
      {"12-bit, sparse curve", 12, 0x44, 0x20, Curve::sparse, 0, -1, 0, 0x4D4D, {40, 10, 40, 10, 0, 0}},
      {"12-bit, split", 12, 0x44, 0x20, Curve::sparse, 0, 1, 5, 0x4949, {40, 12, 36, 12, 0, 2}},
      {"14-bit, whole curve", 14, 0x44, 0x10, Curve::whole, 3, -1, 0, 0x4949, {40, 10, 40, 10, 0, 0}},
      {"14-bit, version 0x46", 14, 0x46, 0x00, Curve::kept, 5, -1, 0, 0x4D4D, {40, 10, 40, 10, 0, 0}},
      {"14-bit, split", 14, 0x44, 0x20, Curve::sparse, 3, 4, 3, 0x4D4D, {41, 9, 41, 9, 0, 0}},
      {"version 0x49 skips 2110 bytes", 12, 0x49, 0x00, Curve::whole, 0, -1, 0, 0x4949, {40, 6, 40, 6, 0, 0}},
      {"subversion 0x58 skips 2110 bytes", 14, 0x44, 0x58, Curve::whole, 3, -1, 0, 0x4D4D, {40, 6, 40, 6, 0, 0}},
      {"curve too long to read", 12, 0x44, 0x10, Curve::oversized, 0, -1, 0, 0x4949, {40, 6, 40, 6, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Geometry& g = k.g;
    const int max = 1 << k.bits;
    NikonHeader h;
    h.version = k.version;
    h.subversion = k.subversion;
    // Four different starting values, so a loader that confused two of them would shift whole
    // columns of samples.
    h.predictors[0] = 2000;
    h.predictors[1] = 50;
    h.predictors[2] = 1000;
    h.predictors[3] = 3000;
    h.split_row = uint16_t(k.split_row);
    std::vector<uint16_t> expected_curve;  // what the loader is to leave in tone_curve
    int limit = max;                       // values the curve accepts
    switch (k.curve) {
      case Curve::whole:
        h.curve = rising_curve(k.bits == 12 ? 3000 : 10000, 3);
        expected_curve = h.curve;
        // A value must index a stored entry: with 3000 entries the picture has to stay within 0 to
        // 2999, although 12 bits reach 4095.
        limit = int(h.curve.size());
        break;
      case Curve::sparse:
        h.curve = rising_curve(257, 200);
        // The step is 4096 / 256 = 16 for 12-bit files and 16384 / 256 = 64 for 14-bit ones.
        expected_curve = interpolated(h.curve, max / 256);
        break;
      case Curve::kept:
      case Curve::oversized:
        if (k.curve == Curve::oversized) h.curve_size_override = 0x4002;
        // A falling curve, unlike the identity or any curve the headers here describe, so an
        // overwritten entry shows. At i = 16383 it is still 10851, within 16 bits.
        for (int i = 0; i < max; ++i) expected_curve.push_back(uint16_t(60000 - 3 * i));
        break;
    }
    const std::vector<int> targets = test_picture(g.raw_width, g.height, 5, limit, 100);
    // encoded.values holds what a decoder will reconstruct. It differs from targets where a list
    // drops low bits, so the pixels are compared with it and not with targets.
    const auto encoded = test::nikon_encode(targets, g.raw_width, g.height, h, k.list, k.list_after, k.split_row);
    if (k.list_after == 1 || k.list_after == 4) {
      EXPECT_NE(encoded.values, targets) << "the lists after the split drop low bits";
    }
    LoaderRun run(g, test::nikon_maker_data(h, k.order == 0x4949), encoded.data, k.order);
    run.d->bits_per_sample = uint32_t(k.bits);
    // Has to be in place before load, because the loader is expected to leave this curve alone.
    if (k.curve == Curve::kept || k.curve == Curve::oversized)
      std::copy(expected_curve.begin(), expected_curve.end(), run.d->tone_curve);
    run.load(&Decoder::nikon_compressed_load_raw);
    EXPECT_EQ(run.d->data_error_count, 0);
    // Checked before the pixels, whose expected values are read from the same tone_curve: a wrong
    // curve would otherwise agree with itself.
    for (size_t i = 0; i < expected_curve.size(); ++i) ASSERT_EQ(run.d->tone_curve[i], expected_curve[i]) << i;
    for (int r = 0; r < g.height; ++r) {
      for (int c = 0; c < g.width; ++c) {
        const int v = encoded.values[size_t(r) * size_t(g.raw_width) + size_t(c + g.left)];
        // From a split row on, values a little outside the curve are allowed, so the index is
        // clamped to the 14-bit range as in the loader. Only the left margin is added, since top
        // is 0 in every case.
        ASSERT_EQ(run.at(r, c), run.d->tone_curve[std::clamp(v, 0, 16383)]) << r << "," << c;
      }
    }
    EXPECT_EQ(run.other_channels_written(), 0);
  }
}

TEST(NikonCompressed, SparseCurvePointsAreJoinedByStraightLines) {
  // 12-bit samples and 257 points: one point every 16 entries.
  NikonHeader h;
  h.subversion = 0x20;
  // Being quadratic, the points give segments of different slopes: points 1 and 2 are 3 and 7,
  // points 255 and 256 are 17021 and 17152.
  for (int k = 0; k <= 256; ++k) h.curve.push_back(uint16_t(3 * k + k * k / 4));
  // The sample data is a single byte, as only the curve is examined; pixels and error count are
  // not asserted.
  LoaderRun run({2, 1, 2, 1, 0, 0}, test::nikon_maker_data(h, true), {0x00}, 0x4949);
  run.d->bits_per_sample = 12;
  run.load(&Decoder::nikon_compressed_load_raw);
  const uint16_t* curve = run.d->tone_curve;
  EXPECT_EQ(curve[16], 3);
  EXPECT_EQ(curve[8], 1);         // (0 + 3) / 2
  EXPECT_EQ(curve[20], 4);        // (3 x 12 + 7 x 4) / 16
  EXPECT_EQ(curve[24], 5);        // (3 x 8 + 7 x 8) / 16
  EXPECT_EQ(curve[4095], 17143);  // (17021 + 17152 x 15) / 16
  EXPECT_EQ(curve[4096], 17152);
  EXPECT_EQ(curve[4097], 4097);  // beyond the curve: untouched
}

// Values that reach the curve's limits: the range accepted is 0 to max - 1
// before a split row and -16 to max + 15 from it on, max being the curve size
// without its flat end.
TEST(NikonCompressed, PredictedValuesOutsideTheCurveEndTheLoader) {
  struct Case {
    bool split;
    int value;
    bool accepted;
  } cases[] = {
      // A whole curve of 100 entries whose last 11 are equal: max 90.
      {false, 0, true},
      {false, 89, true},
      {false, -1, false},
      {false, 90, false},
      // Sparse points 0, 10 ... 40, then 50 every 16 entries: flat from entry
      // 80 on, so max 81: from the split row on -16 to 96.
      {true, -16, true},
      {true, 96, true},
      {true, -17, false},
      {true, 97, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.split << " " << k.value);
    const Geometry g{12, 4, 12, 4, 0, 0};
    NikonHeader h;
    int split_row = 0;
    if (k.split) {
      h.subversion = 0x20;
      for (int i = 0; i <= 256; ++i) h.curve.push_back(uint16_t(std::min(i, 5) * 10));
      split_row = 2;
    } else {
      h.curve = rising_curve(100, 5);
      // Entries 89 to 99 become equal. The fill value refers to entry 89 itself, which is written
      // first with its own value and so stays the same throughout.
      std::fill(h.curve.begin() + 89, h.curve.end(), h.curve[89]);
    }
    h.split_row = uint16_t(split_row);
    // Row 3's odd columns walk from 40 to the value in steps that every list
    // codes exactly, reaching it at column 7.
    std::vector<int> targets(size_t(g.raw_width) * g.height, 40);
    int* row3 = &targets[size_t(3) * g.raw_width];
    // For a value of -1 the odd columns run 40, 27, 13, -1. The steps in between stay inside the
    // curve, so column 7 is the first sample that can be refused.
    row3[3] = 40 + (k.value - 40) / 3;
    row3[5] = 40 + 2 * (k.value - 40) / 3;
    row3[7] = row3[9] = row3[11] = k.value;
    const auto encoded = test::nikon_encode(targets, g.raw_width, g.height, h, 0, k.split ? 1 : -1, split_row);
    // The list after the split can drop low bits. If it did here, the decoded sample would miss
    // the exact limit and the case would test nothing.
    ASSERT_EQ(encoded.values, targets);
    LoaderRun run(g, test::nikon_maker_data(h, false), encoded.data, 0x4D4D);
    run.d->bits_per_sample = 12;
    run.load(&Decoder::nikon_compressed_load_raw);
    if (k.accepted) {
      EXPECT_EQ(run.d->data_error_count, 0);
      EXPECT_EQ(run.at(3, 7), run.d->tone_curve[std::clamp(k.value, 0, 16383)]);
      // Column 11 repeats the value, which shows that the loader went on after accepting it at
      // column 7.
      EXPECT_EQ(run.at(3, 11), run.d->tone_curve[std::clamp(k.value, 0, 16383)]);
    } else {
      EXPECT_EQ(run.d->data_error_count, 1);
      // A refused value ends the load before it is stored: column 5 is kept, while column 7 and
      // the even column after it stay untouched.
      EXPECT_EQ(run.at(3, 5), run.d->tone_curve[row3[5]]);
      EXPECT_EQ(run.at(3, 7), kUntouched);
      EXPECT_EQ(run.at(3, 8), kUntouched);
    }
  }
}

TEST(NikonCompressed, TruncatedDataGivesADataErrorAndKeepsTheDecodedRows) {
  const Geometry g{64, 30, 64, 30, 0, 0};
  NikonHeader h;
  h.curve = rising_curve(4096, 4);
  const std::vector<int> targets = test_picture(g.raw_width, g.height, 2, 4096, 200);
  auto encoded = test::nikon_encode(targets, g.raw_width, g.height, h, 0);
  // Half the data is about 15 of the 30 rows; the 10 compared below leave room for rows of uneven
  // coded length.
  encoded.data.resize(encoded.data.size() / 2);
  LoaderRun run(g, test::nikon_maker_data(h, true), encoded.data, 0x4949);
  run.d->bits_per_sample = 12;
  run.load(&Decoder::nikon_compressed_load_raw);
  EXPECT_GE(run.d->data_error_count, 1);
  // The header stores all 4096 entries and list 0 loses nothing, so the original target can index
  // the curve directly.
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < g.width; ++c) ASSERT_EQ(run.at(r, c), h.curve[size_t(targets[size_t(r) * 64 + size_t(c)])]);
}

TEST(NikonCompressed, HostileHeadersStayInsideTheCurveAndTheImage) {
  struct Case {
    const char* name;
    uint32_t bits;
    int32_t meta_start;
    uint8_t version, subversion;
    uint16_t curve_size;
  } cases[] = {
      {"bit depth 40", 40, 0, 0x44, 0x20, 300},
      {"bit depth 0", 0, 0, 0x44, 0x20, 2},
      {"bit depth 15", 15, 0, 0x44, 0x20, 0xFFFF},
      {"curve size 0", 12, 0, 0x44, 0x10, 0},
      {"curve size 0xFFFF", 12, 0, 0x44, 0x20, 0xFFFF},
      {"curve size 0x4001", 14, 0, 0x44, 0x10, 0x4001},
      {"maker data beyond the file", 12, 1 << 30, 0x44, 0x10, 10},
      {"maker data before the file", 12, -1000, 0x44, 0x10, 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Bytes 0 and 1 are the versions, then come four 16-bit predictors, 1 to 4, and the curve size
    // in bytes 10 and 11, all high byte first to match 0x4D4D below.
    std::vector<uint8_t> maker = {
        k.version, k.subversion, 0, 1, 0, 2, 0, 3, 0, 4, uint8_t(k.curve_size >> 8), uint8_t(k.curve_size)};
    maker.resize(600, 0x11);
    std::vector<uint8_t> data(400);
    std::mt19937 rng(9);
    for (uint8_t& b : data) b = uint8_t(rng());
    LoaderRun run({32, 8, 32, 8, 0, 0}, maker, data, 0x4D4D);
    run.d->bits_per_sample = k.bits;
    run.d->meta_start = k.meta_start;
    run.load(&Decoder::nikon_compressed_load_raw);  // must neither crash nor read outside its buffers
    // Error counts and decoded values are left open, since the cases differ in how far the loader
    // gets.
    EXPECT_EQ(run.other_channels_written(), 0);
  }
}

// ----------------------------------------------------------- Nikon YCbCr ---

std::vector<uint8_t> ycc_group(int y0, int y1, int cb, int cr) {
  // Four 12-bit fields fill 48 bits, lowest first. Chroma is stored with 2048 added, so it must
  // lie within -2048 to 2047 or it would spill into the next field. The operands are widened first
  // because shifts of 24 and 36 do not fit an int.
  const uint64_t q = uint64_t(y0) | uint64_t(y1) << 12 | uint64_t(cb + 2048) << 24 | uint64_t(cr + 2048) << 36;
  std::vector<uint8_t> out;
  for (int i = 0; i < 6; ++i) out.push_back(uint8_t(q >> (8 * i)));
  return out;
}

TEST(NikonYcc, SixBytesGiveTwoPixels) {
  const std::vector<uint8_t> bytes = {0x00, 0x88, 0x00, 0x00, 0x08, 0x80};
  EXPECT_EQ(bytes, ycc_group(0x800, 0x008, 0, 0));
  LoaderRun run({2, 1, 2, 1, 0, 0}, {}, bytes, 0x4949);
  // These files give three channels per pixel rather than one chosen by a filter pattern.
  run.d->cfa_pattern = 0;
  // The luma values 0x800 and 8 index the curve before the division: 100 / 8 = 12.5 is stored as
  // 12.
  run.d->tone_curve[2048] = 9000;
  run.d->tone_curve[8] = 100;
  const float multipliers[3] = {2, 4, 8};
  std::copy(multipliers, multipliers + 3, run.d->camera_multipliers);
  run.load(&Decoder::nikon_ycc_load_raw);
  EXPECT_EQ(run.d->data_error_count, 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(run.cell(0, 0)[k], uint16_t(9000 / multipliers[k])) << k;
    EXPECT_EQ(run.cell(0, 1)[k], uint16_t(100 / multipliers[k])) << k;
  }
  EXPECT_EQ(run.cell(0, 0)[3], kUntouched);
}

TEST(NikonYcc, ColorConversionClampsAndDividesByTheMultipliers) {
  // Luma 1000 and 4000 with Cb +100 and Cr -200:
  //   R = y - 274.141, G = y - 33.7633 + 139.6002, B = y + 173.2446,
  // truncated: (725, 1105, 1173) and (3725, 4105 -> 4095, 4173 -> 4095).
  LoaderRun run({2, 1, 2, 1, 0, 0}, {}, {}, 0x4949);
  run.file = ycc_group(1000, 4000, 100, -200);
  run.d->data_offset = 0;
  run.d->cfa_pattern = 0;
  // Entry 4095 becomes 65520, still within 16 bits. Red of the first pixel is 725 x 16 / 0.5 =
  // 23200, and blue is 1173 x 16 / 2 = 9384.
  for (int i = 0; i < 4096; ++i) run.d->tone_curve[i] = uint16_t(16 * i);
  run.d->camera_multipliers[0] = 0.5f;
  run.d->camera_multipliers[1] = 1;
  run.d->camera_multipliers[2] = 2;
  run.load(&Decoder::nikon_ycc_load_raw);
  const uint16_t* first = run.cell(0, 0);
  const uint16_t* second = run.cell(0, 1);
  EXPECT_EQ(first[0], 23200);
  EXPECT_EQ(first[1], 17680);
  EXPECT_EQ(first[2], 9384);
  EXPECT_EQ(second[0], 65535);  // 3725 x 16 / 0.5 is beyond 16 bits
  // The converted value is limited to 4095 before the curve lookup, which gives 4095 x 16 = 65520;
  // red exceeds the range only after its division and is limited again there.
  EXPECT_EQ(second[1], 65520);
  EXPECT_EQ(second[2], 32760);
}

TEST(NikonYcc, MissingMultipliersLeaveTheirChannelsUndivided) {
  LoaderRun run({2, 1, 2, 1, 0, 0}, {}, {}, 0x4949);
  run.file = ycc_group(1000, 1000, 0, 0);
  run.d->data_offset = 0;
  run.d->cfa_pattern = 0;
  // The reset values: nothing recorded for red and blue.
  run.d->camera_multipliers[0] = 0;
  run.d->camera_multipliers[1] = 1;
  // NaN compares false with everything, so it needs handling apart from 0; dividing by either
  // would ruin the channel.
  run.d->camera_multipliers[2] = std::numeric_limits<float>::quiet_NaN();
  run.load(&Decoder::nikon_ycc_load_raw);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(run.cell(0, 0)[k], 1000) << k;
}

TEST(NikonYcc, StoredPositionsOutsideThePictureAreDropped) {
  // Four stored columns, two visible; three stored rows, two visible.
  LoaderRun run({4, 3, 2, 2, 0, 0}, {}, {}, 0x4949);
  run.d->data_offset = 0;
  run.d->cfa_pattern = 0;
  std::fill(run.d->camera_multipliers, run.d->camera_multipliers + 3, 1.0f);
  run.file.clear();
  for (int row = 0; row < 3; ++row) {
    for (int pair = 0; pair < 2; ++pair) {
      // The luma tells where a pixel was stored: 101 is row 1, pair 0, first pixel. With neutral
      // chroma all three channels are equal, so checking one is enough.
      const auto g = ycc_group(100 * row + 10 * pair + 1, 100 * row + 10 * pair + 2, 0, 0);
      run.file.insert(run.file.end(), g.begin(), g.end());
    }
  }
  run.load(&Decoder::nikon_ycc_load_raw);
  EXPECT_EQ(run.d->data_error_count, 0);
  EXPECT_EQ(run.cell(0, 0)[1], 1);
  EXPECT_EQ(run.cell(0, 1)[1], 2);
  // Reading 101 here, not 11, shows that the hidden second pair of row 0 was consumed from the
  // stream although it was not stored.
  EXPECT_EQ(run.cell(1, 0)[1], 101);
  EXPECT_EQ(run.cell(1, 1)[1], 102);
  // Nothing beyond the visible cells.
  for (size_t i = 4 * 4; i < run.buffer.size(); ++i) ASSERT_EQ(run.buffer[i], kUntouched) << i;
}

TEST(NikonYcc, TruncatedDataGivesADataErrorAndAPartialImage) {
  LoaderRun run({4, 2, 4, 2, 0, 0}, {}, {}, 0x4949);
  run.d->data_offset = 0;
  run.d->cfa_pattern = 0;
  std::fill(run.d->camera_multipliers, run.d->camera_multipliers + 3, 1.0f);
  run.file = ycc_group(500, 600, 0, 0);
  const auto second = ycc_group(700, 800, 0, 0);
  run.file.insert(run.file.end(), second.begin(), second.end());
  // A row of four pixels takes two groups, so row 0 is complete and the cut falls in the first
  // group of row 1. That group is dropped as a whole, leaving its pixels untouched.
  run.file.insert(run.file.end(), 3, 0x12);  // half a group
  run.load(&Decoder::nikon_ycc_load_raw);
  EXPECT_EQ(run.d->data_error_count, 1);
  EXPECT_EQ(run.cell(0, 3)[0], 800);
  EXPECT_EQ(run.cell(1, 0)[0], kUntouched);
  EXPECT_EQ(run.cell(1, 3)[0], kUntouched);
}

}  // namespace
}  // namespace halvex
