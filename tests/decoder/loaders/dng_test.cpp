// DNG loaders against data from the test-side writer: packed and 16-bit
// rows, lossless tiles, strips and single streams, multi-sample pixels, the
// DCT path, and damaged or inconsistent data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/load_protocol.h"
#include "support/dng_writer.h"
#include "support/engine_files.h"
#include "support/loader_harness.h"
#include "support/tiff_builder.h"

namespace halvex {
namespace {

using test_support::LoaderHarness;
using test_support::LosslessLayout;
using test_support::RawImage;
using test_support::test_picture;

constexpr uint32_t kOnePiece = 2147483647;

RawImage picture(int rows, int cols, int samples, int bits, uint32_t seed = 1) {
  return RawImage{rows, cols, samples, test_picture(rows, cols, samples, bits, seed)};
}

// Geometry, colour filter and sample layout as DNG identification sets them.
void dng_state(LoaderHarness& h, const RawImage& img, int bits, int offset = 0) {
  h.geometry(img.cols, img.rows, img.cols, img.rows);
  h.d->dng_format_version = 0x01040000;
  h.d->byte_order = 0x4949;
  h.d->bits_per_sample = uint32_t(bits);
  h.d->samples_per_pixel = uint32_t(img.samples);
  h.d->raw_image_count = 1;
  h.d->cfa_pattern = img.samples == 1 ? 0x94949494 : 0;
  h.d->data_offset = offset;
  h.d->tile_cols = h.d->tile_rows = kOnePiece;
}

void expect_image(const LoaderHarness& h, const RawImage& img, const uint16_t* curve = nullptr) {
  for (int r = 0; r < img.rows; ++r)
    for (int c = 0; c < img.cols; ++c)
      for (int s = 0; s < img.samples; ++s) {
        uint16_t v = img.at(r, c, s);
        if (curve && v < 4096) v = curve[v];
        const uint16_t got = img.samples == 1 ? h.mosaic(r, c) : h.at(r, c, s);
        ASSERT_EQ(got, v) << r << "," << c << "," << s;
      }
}

std::vector<uint8_t> with_prefix(std::vector<uint8_t> data, size_t prefix) {
  data.insert(data.begin(), prefix, 0xA5);
  return data;
}

struct PackedCase {
  int bits, cols, samples;
  bool big_endian;
};

class PackedDng : public ::testing::TestWithParam<PackedCase> {};

TEST_P(PackedDng, ReproducesEverySample) {
  const PackedCase& k = GetParam();
  const RawImage img = picture(7, k.cols, k.samples, k.bits, uint32_t(k.bits));
  const std::vector<uint8_t> data =
      k.bits == 16 ? test_support::write_u16_rows(img, !k.big_endian) : test_support::write_packed_rows(img, k.bits);
  LoaderHarness h(with_prefix(data, 10));
  dng_state(h, img, k.bits, 10);
  h.d->byte_order = k.big_endian ? 0x4D4D : 0x4949;
  // A linearisation curve that touches values below 4096 only.
  for (int i = 0; i < 4096; ++i) h.d->tone_curve[i] = uint16_t(4095 - i);
  h.load(&Decoder::packed_dng_load_raw);
  EXPECT_EQ(h.d->data_error_count, 0);
  expect_image(h, img, h.d->tone_curve);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PackedDng,
                         ::testing::Values(PackedCase{10, 21, 1, false}, PackedCase{12, 5, 1, false},
                                           PackedCase{12, 20, 1, false}, PackedCase{14, 13, 1, false},
                                           PackedCase{16, 12, 1, false}, PackedCase{16, 12, 1, true},
                                           PackedCase{12, 9, 3, false}, PackedCase{16, 6, 3, true},
                                           PackedCase{8, 10, 1, false}));

TEST(PackedDng, TwelveBitRowOfFiveSamplesEndsOnTheNextByte) {
  // Rows of 60 bits: the second row starts at byte 8, its first sample 0xABC.
  std::vector<uint8_t> data(16, 0);
  data[8] = 0xAB;
  data[9] = 0xC0;
  LoaderHarness h(data);
  const RawImage img{2, 5, 1, {}};
  dng_state(h, img, 12);
  h.load(&Decoder::packed_dng_load_raw);
  EXPECT_EQ(h.mosaic(1, 0), h.d->tone_curve[0xABC]);
  EXPECT_EQ(h.mosaic(1, 0), 0xABC);
}

TEST(PackedDng, SamplesOfFourThousandAndNinetySixBypassTheCurve) {
  const RawImage img{1, 4, 1, {4095, 4096, 4097, 65535}};
  LoaderHarness h(test_support::write_u16_rows(img, true));
  dng_state(h, img, 16);
  for (int i = 0; i < 65536; ++i) h.d->tone_curve[i] = 7;
  h.load(&Decoder::packed_dng_load_raw);
  EXPECT_EQ(h.mosaic(0, 0), 7);
  EXPECT_EQ(h.mosaic(0, 1), 4096);
  EXPECT_EQ(h.mosaic(0, 2), 4097);
  EXPECT_EQ(h.mosaic(0, 3), 65535);
}

// A 14-bit camera's file with its table of 16,384 entries, identified and
// loaded as the engine does: every sample, the ones of 4096 and above too,
// is the table's entry for its stored code, in rows and in lossless tiles
// decoded on several threads. Once the samples of 4096 and above passed the
// table unchanged (and a table past 4,096 entries was cut): greys came out
// magenta.
TEST(PackedDng, EverySampleOfAFourteenBitCameraGoesThroughItsTable) {
  for (const bool lossless : {false, true}) {
    SCOPED_TRACE(lossless ? "lossless tiles" : "rows");
    test_support::TestDngOptions o;
    o.rows = 300;
    o.cols = 600;
    o.bits = 14;
    o.linearizationBits = 14;
    o.lossless = lossless;
    auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
    testing::DecoderFile file(*d, test_support::MakeTestDng(o));
    prepare_main_instance(*d);
    d->identify_guarded();
    ASSERT_EQ(classify_identified_file(*d), IdentifiedFile::kLoadable);
    LoadBuffer buffer(*d);
    run_loader(*d);
    EXPECT_EQ(d->data_error_count, 0);
    const RawImage scene = test_support::TestScene(o.rows, o.cols, o.bits);
    const std::vector<uint16_t> table = test_support::LinearizationTable(o);
    int above = 0;
    for (int r = 0; r < o.rows; ++r)
      for (int c = 0; c < o.cols; ++c) {
        const uint16_t code = test_support::LinearizationCode(o, scene.at(r, c));
        above += code >= 4096;
        ASSERT_EQ(d->image[size_t(r) * d->image_width + size_t(c)][d->filter_color(r, c)], table[code])
            << r << "," << c << ": code " << code;
      }
    EXPECT_GT(above, o.rows * o.cols / 2);
  }
}

// A colour filter laid out by its CFARepeatPatternDim, in plain rows and in
// lossless tiles: one that repeats over 4 x 2 pixels (the rows RG, GB, GR,
// BG), and RGGB written as 2 x 4 and as 4 x 4 pixels, as other programs
// write it. Identification takes the layout and the loader every sample as
// it is stored, each pixel in its own colour. (The engine, whose demosaic
// works on 2 x 2 layouts only, refuses the 4 x 2 one; the decoder and its
// demosaics do not.)
TEST(PackedDng, AColorFilterOfFourByTwoPixelsDecodesSampleExact) {
  const std::vector<uint8_t> fourByTwo = {0, 1, 1, 2, 1, 0, 2, 1};
  const struct {
    const char* what;
    std::vector<uint16_t> dimensions;
    std::vector<uint8_t> pattern;
    int (*color)(int row, int col);
  } layouts[] = {
      {"4 x 2",
       {4, 2},
       fourByTwo,
       [](int row, int col) {
         static constexpr uint8_t kRows[4][2] = {{0, 1}, {1, 2}, {1, 0}, {2, 1}};
         return int(kRows[row % 4][col % 2]);
       }},
      {"RGGB written as 2 x 4",
       {2, 4},
       {0, 1, 0, 1, 1, 2, 1, 2},
       [](int row, int col) { return (row & 1) + (col & 1); }},
      {"RGGB written as 4 x 4",
       {4, 4},
       {0, 1, 0, 1, 1, 2, 1, 2, 0, 1, 0, 1, 1, 2, 1, 2},
       [](int row, int col) { return (row & 1) + (col & 1); }},
  };
  for (const auto& layout : layouts) {
    for (const bool lossless : {false, true}) {
      SCOPED_TRACE(std::string(layout.what) + (lossless ? ", lossless tiles" : ", rows"));
      test_support::TestDngOptions o;
      o.rows = 300;
      o.cols = 600;
      o.lossless = lossless;
      o.cfaDimensions = layout.dimensions;
      o.cfaPattern = layout.pattern;
      auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
      testing::DecoderFile file(*d, test_support::MakeTestDng(o));
      prepare_main_instance(*d);
      d->identify_guarded();
      ASSERT_EQ(classify_identified_file(*d), IdentifiedFile::kLoadable);
      EXPECT_EQ(d->refusal, nullptr);
      LoadBuffer buffer(*d);
      run_loader(*d);
      EXPECT_EQ(d->data_error_count, 0);
      const RawImage scene = test_support::TestScene(o.rows, o.cols, o.bits);
      // The first pixel of another colour or value than the file's.
      const std::string wrong = [&]() -> std::string {
        for (int r = 0; r < o.rows; ++r)
          for (int c = 0; c < o.cols; ++c) {
            // The second green of a layout may be told apart as colour 3.
            const int color = d->filter_color(r, c);
            const std::string at = std::to_string(r) + "," + std::to_string(c);
            if ((color == 3 ? 1 : color) != layout.color(r, c))
              return "colour " + std::to_string(color) + " at " + at + ", not " + std::to_string(layout.color(r, c));
            const uint16_t value = d->image[size_t(r) * d->image_width + size_t(c)][color];
            if (value != scene.at(r, c))
              return "sample " + std::to_string(value) + " at " + at + ", not " + std::to_string(scene.at(r, c));
          }
        return "";
      }();
      EXPECT_EQ(wrong, "");
    }
  }
}

TEST(PackedDng, RotatedSensorLayoutTurnsPositions) {
  // fuji_rotated_width 4: raw (r, c) lands at (r + 3 - c / 2, r + (c + 1) / 2).
  const RawImage img{2, 4, 1, {100, 101, 102, 103, 110, 111, 112, 113}};
  LoaderHarness h(test_support::write_u16_rows(img, true));
  dng_state(h, img, 16);
  h.geometry(4, 2, 8, 8);
  h.d->fuji_rotated_width = 4;
  h.load(&Decoder::packed_dng_load_raw);
  const struct {
    int row, col, value;
  } expected[] = {{3, 0, 100}, {3, 1, 101}, {2, 1, 102}, {2, 2, 103},
                  {4, 1, 110}, {4, 2, 111}, {3, 2, 112}, {3, 3, 113}};
  for (const auto& e : expected) EXPECT_EQ(h.mosaic(e.row, e.col), e.value) << e.row << "," << e.col;
}

TEST(PackedDng, ShortDataIsADataErrorAndKeepsTheRowsRead) {
  const RawImage img = picture(10, 16, 1, 16);
  std::vector<uint8_t> data = test_support::write_u16_rows(img, true);
  data.resize(data.size() / 2 + 5);
  LoaderHarness h(data);
  dng_state(h, img, 16);
  ASSERT_NO_THROW(h.load(&Decoder::packed_dng_load_raw));
  EXPECT_GE(h.d->data_error_count, 1);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 16; ++c) ASSERT_EQ(h.mosaic(r, c), img.at(r, c));
}

// Samples wider than 16 bits are not loadable, and say so; samples of no
// bits are a damaged file.
TEST(PackedDng, SamplesWiderThanSixteenBitsAreNotLoadable) {
  for (const uint32_t bits : {0u, 24u, 32u}) {
    LoaderHarness h(std::vector<uint8_t>(64, 0));
    dng_state(h, RawImage{2, 2, 1, {}}, int(bits));
    if (bits == 0) {
      EXPECT_THROW(h.load(&Decoder::packed_dng_load_raw), int);
      continue;
    }
    try {
      h.load(&Decoder::packed_dng_load_raw);
      ADD_FAILURE() << bits << " bits loaded";
    } catch (const UnsupportedRawData& e) {
      EXPECT_STREQ(e.what(), kWideSamplesMessage) << bits;
    }
  }
}

TEST(PackedDng, MoreRawImagesThanSamplesEndTheFile) {
  LoaderHarness h(std::vector<uint8_t>(64, 0));
  dng_state(h, RawImage{2, 4, 1, {}}, 16);
  h.d->raw_image_count = 2;
  EXPECT_THROW(h.load(&Decoder::packed_dng_load_raw), int);
}

struct LosslessCase {
  const char* what;
  int rows, cols, samples, bits, tile_cols, tile_rows, frame_components, predictor;
  bool big_endian;
};

class LosslessDng : public ::testing::TestWithParam<LosslessCase> {};

TEST_P(LosslessDng, ReproducesEverySample) {
  const LosslessCase& k = GetParam();
  const RawImage img = picture(k.rows, k.cols, k.samples, k.bits, uint32_t(k.rows + k.cols));
  LosslessLayout layout;
  layout.tile_cols = k.tile_cols;
  layout.tile_rows = k.tile_rows;
  layout.frame_components = k.frame_components;
  layout.precision = k.bits;
  layout.predictor = k.predictor;
  layout.little_endian = !k.big_endian;
  const uint32_t prefix = 6;
  LoaderHarness h(with_prefix(test_support::write_lossless_pieces(img, layout, prefix), prefix));
  dng_state(h, img, k.bits, int(prefix));
  h.d->byte_order = k.big_endian ? 0x4D4D : 0x4949;
  if (k.tile_cols) {
    h.d->tile_cols = uint32_t(k.tile_cols);
    h.d->tile_rows = uint32_t(k.tile_rows);
  }
  h.load(&Decoder::dng_ljpeg_load_raw);
  EXPECT_EQ(h.d->data_error_count, 0) << k.what;
  expect_image(h, img);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LosslessDng,
                         ::testing::Values(LosslessCase{"tiles with padded edges", 50, 75, 1, 12, 32, 32, 2, 1, false},
                                           LosslessCase{"tiles, big-endian offsets", 40, 64, 1, 14, 16, 16, 2, 1, true},
                                           LosslessCase{"tiles of one component", 24, 40, 1, 16, 16, 8, 1, 6, false},
                                           LosslessCase{"strips", 40, 30, 1, 10, 30, 16, 2, 1, false},
                                           LosslessCase{"one tile column wider than the image", 24, 20, 1, 12, 32, 16,
                                                        2, 1, false},
                                           LosslessCase{"one stream", 20, 30, 1, 12, 0, 0, 2, 4, false},
                                           LosslessCase{"one stream of 4 components", 10, 32, 1, 12, 0, 0, 4, 1, false},
                                           LosslessCase{"three-sample tiles", 20, 20, 3, 12, 16, 16, 0, 1, false},
                                           LosslessCase{"three-sample stream", 9, 11, 3, 16, 0, 0, 0, 7, false}));

TEST(LosslessDng, TileGridWrapsAtTheTileAndStopsAtTheImage) {
  // Tiles of 16 x 16 over a 40-wide image: tile columns start at 0, 16 and 32;
  // the third tile is stored up to column 39, then the next tile row starts
  // at row 16.
  const RawImage img = picture(32, 40, 1, 12, 4);
  LosslessLayout layout;
  layout.tile_cols = 16;
  layout.tile_rows = 16;
  LoaderHarness h(test_support::write_lossless_pieces(img, layout));
  dng_state(h, img, 12);
  h.d->tile_cols = h.d->tile_rows = 16;
  h.load(&Decoder::dng_ljpeg_load_raw);
  expect_image(h, img);
  // The reader ends after the sixth offset.
  EXPECT_EQ(h.d->input.tell(), 6 * 4);
}

TEST(LosslessDng, TwoRawImagesStoreEverySecondSample) {
  // Pixels of two samples, the first one of each is the mosaic sample.
  RawImage img = picture(8, 16, 2, 12, 8);
  LosslessLayout layout;
  LoaderHarness h(test_support::write_lossless_pieces(img, layout));
  dng_state(h, img, 12);
  h.d->cfa_pattern = 0x94949494;
  h.d->raw_image_count = 2;
  h.load(&Decoder::dng_ljpeg_load_raw);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 16; ++c) ASSERT_EQ(h.mosaic(r, c), img.at(r, c, 0)) << r << "," << c;
}

TEST(LosslessDng, InconsistentLayoutsEndTheFile) {
  const RawImage img = picture(16, 16, 1, 12);
  LosslessLayout layout;
  layout.tile_cols = 8;
  layout.tile_rows = 8;
  const std::vector<uint8_t> data = test_support::write_lossless_pieces(img, layout);
  struct Case {
    const char* what;
    uint32_t tile_cols, tile_rows, raw_image_count, samples_per_pixel;
  } cases[] = {
      {"zero tile width", 0, 8, 1, 1},
      {"zero tile height", 8, 0, 1, 1},
      {"more raw images than samples", 8, 8, 2, 1},
      {"no samples", 8, 8, 1, 0},
      {"frame taller than its tile", 8, 4, 1, 1},
  };
  for (const Case& k : cases) {
    LoaderHarness h(data);
    dng_state(h, img, 12);
    h.d->tile_cols = k.tile_cols;
    h.d->tile_rows = k.tile_rows;
    h.d->raw_image_count = k.raw_image_count;
    h.d->samples_per_pixel = k.samples_per_pixel;
    EXPECT_THROW(h.load(&Decoder::dng_ljpeg_load_raw), int) << k.what;
  }
}

TEST(LosslessDng, GridOfMoreThanAQuarterMillionTilesEndsTheFileUnread) {
  for (const bool parallel : {false, true}) {
    LoaderHarness h(std::vector<uint8_t>(64, 0));
    dng_state(h, RawImage{1024, 1028, 1, {}}, 12);
    h.d->tile_cols = h.d->tile_rows = 2;
    EXPECT_THROW(h.load(parallel ? &Decoder::dng_ljpeg_load_raw_parallel : &Decoder::dng_ljpeg_load_raw_serial), int);
    EXPECT_EQ(h.d->input.tell(), 0);
  }
}

TEST(LosslessDng, TruncatedTilesGiveDataErrorAndKeepEarlierTiles) {
  const RawImage img = picture(32, 32, 1, 14, 2);
  LosslessLayout layout;
  layout.tile_cols = 16;
  layout.tile_rows = 16;
  layout.precision = 14;
  std::vector<uint8_t> data = test_support::write_lossless_pieces(img, layout);
  data.resize(data.size() * 3 / 5);
  LoaderHarness h(data);
  dng_state(h, img, 14);
  h.d->tile_cols = h.d->tile_rows = 16;
  ASSERT_NO_THROW(h.load(&Decoder::dng_ljpeg_load_raw));
  EXPECT_GE(h.d->data_error_count, 1);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 32; ++c) ASSERT_EQ(h.mosaic(r, c), img.at(r, c)) << r << "," << c;
}

TEST(LosslessDng, TileOffsetOutsideTheFileStopsTheLoader) {
  const RawImage img = picture(16, 32, 1, 12, 6);
  LosslessLayout layout;
  layout.tile_cols = 16;
  layout.tile_rows = 16;
  std::vector<uint8_t> data = test_support::write_lossless_pieces(img, layout);
  data[4] = data[5] = data[6] = 0x7F;  // second offset far past the end
  LoaderHarness h(data);
  dng_state(h, img, 12);
  h.d->tile_cols = h.d->tile_rows = 16;
  h.fill(9);
  ASSERT_NO_THROW(h.load(&Decoder::dng_ljpeg_load_raw));
  EXPECT_EQ(h.d->data_error_count, 1);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) ASSERT_EQ(h.mosaic(r, c), img.at(r, c));
    for (int c = 16; c < 32; ++c) ASSERT_EQ(h.mosaic(r, c), 9);
  }
}

TEST(LosslessDng, OtherJpegProcessesAreNotLoadable) {
  const RawImage img = picture(8, 8, 1, 12);
  std::vector<uint8_t> data = test_support::write_lossless_pieces(img, LosslessLayout{});
  for (size_t i = 0; i + 1 < data.size(); ++i)
    if (data[i] == 0xFF && data[i + 1] == 0xC3) {
      data[i + 1] = 0xC0;
      break;
    }
  LoaderHarness h(data);
  dng_state(h, img, 12);
  try {
    h.load(&Decoder::dng_ljpeg_load_raw);
    ADD_FAILURE() << "a baseline JPEG piece loaded";
  } catch (const UnsupportedRawData& e) {
    EXPECT_STREQ(e.what(), kRawJpegCodingMessage);
  }
}

// --- DCT-coded pieces ---

struct BitSink {
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int n = 0;
  void put(uint32_t v, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      acc = acc << 1 | ((v >> i) & 1);
      if (++n == 8) {
        bytes.push_back(uint8_t(acc));
        if (uint8_t(acc) == 0xFF) bytes.push_back(0);
        acc = 0;
        n = 0;
      }
    }
  }
  void flush() {
    while (n) put(1, 1);
  }
};

void put_segment(std::vector<uint8_t>& s, uint8_t marker, const std::vector<uint8_t>& body) {
  s.push_back(0xFF);
  s.push_back(marker);
  s.push_back(uint8_t((body.size() + 2) >> 8));
  s.push_back(uint8_t(body.size() + 2));
  s.insert(s.end(), body.begin(), body.end());
}

// The T.81 inverse DCT of one block, in double precision.
double reference_idct(const double F[8][8], int y, int x) {
  double sum = 0;
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
      sum += cu * cv * F[v][u] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
    }
  return sum / 4;
}

// A DCT stream with a 16 x frame_height frame whose first two blocks are
// coded: DC differences +100 and -100 with quantiser 8; block 0 also has the
// first AC coefficient (50, quantiser 3).
std::vector<uint8_t> dct_stream(uint8_t frame_height, bool end_marker) {
  std::vector<uint8_t> s = {0xFF, 0xD8};
  // Quantisers of 16 bits: 8, 3, then 1.
  std::vector<uint8_t> dqt(129, 0);
  dqt[0] = 0x10;
  for (int i = 0; i < 64; ++i) dqt[2 + 2 * i] = i == 0 ? 8 : i == 1 ? 3 : 1;
  put_segment(s, 0xDB, dqt);
  std::vector<uint8_t> dht;
  // DC table 0: one code of length 1 for length 7.
  dht.push_back(0x00);
  for (int k = 0; k < 16; ++k) dht.push_back(k == 0 ? 1 : 0);
  dht.push_back(7);
  // AC table 0 (index 16): end of block '0', run 0 length 6 '1'.
  dht.push_back(0x10);
  for (int k = 0; k < 16; ++k) dht.push_back(k == 0 ? 2 : 0);
  dht.push_back(0x00);
  dht.push_back(0x06);
  put_segment(s, 0xC4, dht);
  put_segment(s, 0xC1, {12, 0, frame_height, 0, 16, 1, 1, 0x11, 0});
  put_segment(s, 0xDA, {1, 1, 0x00, 0, 63, 0});
  BitSink bits;
  bits.put(0, 1);
  bits.put(100, 7);  // DC +100
  bits.put(1, 1);
  bits.put(50, 6);  // AC 50 at zig-zag 1
  bits.put(0, 1);   // end of block
  bits.put(0, 1);
  bits.put(27, 7);  // DC -100: 127 - 100
  bits.put(0, 1);
  bits.flush();
  s.insert(s.end(), bits.bytes.begin(), bits.bytes.end());
  if (end_marker) {
    s.push_back(0xFF);
    s.push_back(0xD9);
  }
  return s;
}

TEST(DctDng, BlocksFillAlternateRowsOfTheirTile) {
  // A 16 x 8 frame over a tile 8 wide: block 0 holds the even rows of the
  // 16 x 8 tile area, block 1 the odd rows. DC differences +100 and -100 with
  // quantiser 8; block 0 also has the first AC coefficient (50, quantiser 3).
  const std::vector<uint8_t> s = dct_stream(8, true);
  LoaderHarness h(s);
  const RawImage img{16, 8, 1, {}};
  dng_state(h, img, 12);
  h.d->tile_cols = 8;
  h.d->tile_rows = kOnePiece;
  h.load(&Decoder::dng_ljpeg_load_raw);
  EXPECT_EQ(h.d->data_error_count, 0);
  double first[8][8] = {}, second[8][8] = {};
  first[0][0] = 16384 + 800;
  first[0][1] = 150;
  second[0][0] = 16384;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      EXPECT_NEAR(h.mosaic(2 * y, x), reference_idct(first, y, x), 1.0) << y << "," << x;
      EXPECT_NEAR(h.mosaic(2 * y + 1, x), reference_idct(second, y, x), 1.0) << y << "," << x;
    }
  EXPECT_EQ(h.mosaic(1, 0), 2048);
}

// A frame of 4 block rows with the data of two blocks: once the data has
// run out no further block is decoded, and the rows below keep what they held.
TEST(DctDng, BlocksPastTheEndOfTheDataStayAsTheyWere) {
  LoaderHarness h(dct_stream(32, false));
  const RawImage img{64, 8, 1, {}};
  dng_state(h, img, 12);
  h.d->tile_cols = 8;
  h.d->tile_rows = kOnePiece;
  h.fill(5);
  h.load(&Decoder::dng_ljpeg_load_raw);
  EXPECT_GE(h.d->data_error_count, 1);
  EXPECT_NE(h.mosaic(0, 0), 5);
  for (int r = 32; r < 64; ++r)
    for (int c = 0; c < 8; ++c) ASSERT_EQ(h.mosaic(r, c), 5) << r << "," << c;
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

// Tiles decoded at the same time give the image, the error count and the
// input position of the serial order, for whole and damaged data.
TEST(LosslessDngParallel, SameResultAsTheSerialOrder) {
  const RawImage img = picture(150, 200, 1, 14, 12);
  LosslessLayout layout;
  layout.tile_cols = 32;
  layout.tile_rows = 16;
  layout.precision = 14;
  layout.predictor = 6;
  const std::vector<uint8_t> whole = test_support::write_lossless_pieces(img, layout);
  struct Case {
    const char* what;
    size_t keep;
  } cases[] = {{"whole", whole.size()}, {"truncated", whole.size() * 2 / 3}, {"cut in the offsets", 40}};
  for (const Case& k : cases) {
    const std::vector<uint8_t> data(whole.begin(), whole.begin() + long(k.keep));
    LoaderHarness serial(data), parallel(data);
    for (LoaderHarness* h : {&serial, &parallel}) {
      dng_state(*h, img, 14);
      h->d->tile_cols = 32;
      h->d->tile_rows = 16;
      h->fill(3);
    }
    serial.load(&Decoder::dng_ljpeg_load_raw_serial);
    parallel.load(&Decoder::dng_ljpeg_load_raw_parallel);
    EXPECT_TRUE(serial.buffer == parallel.buffer) << k.what;
    EXPECT_EQ(serial.d->data_error_count, parallel.d->data_error_count) << k.what;
    EXPECT_EQ(serial.d->input.tell(), parallel.d->input.tell()) << k.what;
    if (k.keep == whole.size()) expect_image(parallel, img);
  }
}

TEST(LosslessDngParallel, InconsistentTileEndsTheFileAsSerially) {
  const RawImage img = picture(32, 32, 1, 12);
  LosslessLayout layout;
  layout.tile_cols = 16;
  layout.tile_rows = 16;
  LoaderHarness h(test_support::write_lossless_pieces(img, layout));
  dng_state(h, img, 12);
  h.d->tile_cols = 16;
  h.d->tile_rows = 8;  // the frames are 16 rows high
  EXPECT_THROW(h.load(&Decoder::dng_ljpeg_load_raw_parallel), int);
}

}  // namespace
}  // namespace halvex
