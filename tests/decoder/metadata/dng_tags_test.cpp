#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/tiff_builder.h"

namespace halvex {
namespace {

using testing::ByteOrder;
using testing::DecoderFile;
using testing::fresh;
using testing::TiffBuilder;
using testing::TiffDir;

// Parses one directory that fill() writes.
template <class Fill>
void parse_directory(Decoder& d, Fill fill, ByteOrder order = ByteOrder::little) {
  TiffBuilder t(order);
  fill(t.ifd());
  DecoderFile f(d, t.build());
  ASSERT_EQ(d.parse_tiff_file(0), 1);
}

TEST(DngTags, VersionAndMake) {
  auto d = fresh();
  d->raw_image_count = 0;
  parse_directory(*d, [](TiffDir& e) { e.bytes(50706, {1, 4, 0, 0}); });
  EXPECT_EQ(d->dng_format_version, 0x01040000u);
  EXPECT_EQ(d->raw_image_count, 1u);
  EXPECT_STREQ(d->make, "DNG");

  auto named = fresh();
  parse_directory(*named, [](TiffDir& e) { e.ascii(271, "Pentax").bytes(50706, {1, 3, 0, 0}); });
  EXPECT_STREQ(named->make, "Pentax");
}

TEST(DngTags, UniqueCameraModelOnlyWithoutAModel) {
  auto d = fresh();
  parse_directory(*d, [](TiffDir& e) { e.ascii(50708, "Canon EOS 5D"); });
  EXPECT_STREQ(d->make, "Canon");
  EXPECT_STREQ(d->model, "EOS 5D");

  auto m = fresh();
  parse_directory(*m, [](TiffDir& e) { e.ascii(271, "Leica").ascii(272, "M9").ascii(50708, "Canon EOS 5D"); });
  EXPECT_STREQ(m->make, "Leica");
  EXPECT_STREQ(m->model, "M9");
}

TEST(DngTags, BlackLevelBlock) {
  auto d = fresh();
  parse_directory(*d, [](TiffDir& e) { e.shorts(50713, {2, 2}).longs(50714, {256, 257, 258, 259}); });
  EXPECT_EQ(d->channel_black[4], 2u);
  EXPECT_EQ(d->channel_black[5], 2u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d->channel_black[6 + i], 256u + i);
  EXPECT_EQ(d->black_level, 256u);

  auto big = fresh();
  parse_directory(*big, [](TiffDir& e) { e.shorts(50713, {100, 100}).rationals(50714, {{1001, 2}}); });
  EXPECT_EQ(big->channel_black[4], 1u);
  EXPECT_EQ(big->channel_black[5], 1u);
  EXPECT_EQ(big->black_level, 500u);

  // The maker block: a square of the count's root, at most 64 a side.
  auto maker = fresh();
  parse_directory(*maker, [](TiffDir& e) { e.shorts(61450, {10, 11, 12, 13, 14}); });
  EXPECT_EQ(maker->channel_black[4], 2u);
  EXPECT_EQ(maker->channel_black[9], 13u);
  EXPECT_EQ(maker->black_level, 10u);

  auto huge = fresh();
  parse_directory(*huge, [](TiffDir& e) { e.field(61450, testing::kShort, 0xFFFFFFFFu, 8); });
  EXPECT_EQ(huge->channel_black[4], 64u);
}

TEST(DngTags, BlackLevelDeltasAddTheirMean) {
  auto d = fresh();
  parse_directory(*d, [](TiffDir& e) {
    e.longs(50714, {100}).srationals(50715, {{10, 1}, {20, 1}}).field(50716, testing::kSRational, 0, 0);
  });
  EXPECT_EQ(d->black_level, 115u);
}

// A delta table claiming 65,535 values where the file holds a few reads
// only those: the walk's bulk budget shows what was read.
TEST(DngTags, BlackLevelDeltasStopAtTheEndOfTheFile) {
  for (const uint32_t tag : {50715u, 50716u}) {
    SCOPED_TRACE(tag);
    auto d = fresh();
    TiffBuilder t(ByteOrder::little);
    t.ifd().field(tag, testing::kShort, 0xFFFF, 8);
    const std::vector<uint8_t> bytes = t.build();
    DecoderFile f(*d, bytes);
    ASSERT_EQ(d->parse_tiff_file(0), 1);
    EXPECT_GT(d->tiff_bulk_bytes, 0u);
    EXPECT_LE(d->tiff_bulk_bytes, bytes.size());
  }
}

// Long black-level tables, read in blocks rather than value by value: the
// levels of every type and byte order.
TEST(DngTags, BlackLevelTablesReadInBlocks) {
  struct Case {
    const char* name;
    ByteOrder order;
    uint16_t tag;  // 50714: the level block; 50715, 50716: deltas
    uint16_t type;
    uint32_t count;
  };
  const Case cases[] = {
      {"3000 short row deltas", ByteOrder::little, 50715, testing::kShort, 3000},
      {"2000 signed rational column deltas", ByteOrder::big, 50716, testing::kSRational, 2000},
      {"a 64 x 64 block of longs", ByteOrder::little, 50714, testing::kLong, 4096},
      {"a 64 x 64 block of rationals", ByteOrder::big, 50714, testing::kRational, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder t(c.order);
    const testing::ByteWriter& w = t.writer();
    std::vector<uint8_t> stored;
    std::vector<double> values;
    for (uint32_t i = 0; i < c.count; ++i) {
      const uint32_t v = 3 + i % 11;
      if (c.type == testing::kShort) {
        w.put(stored, v, 2);
        values.push_back(v);
      } else if (c.type == testing::kLong) {
        w.put(stored, v * 1000, 4);
        values.push_back(v * 1000);
      } else {
        // v / 2, negative for every third value
        const int32_t numerator = i % 3 == 0 ? -int32_t(v) : int32_t(v);
        w.put(stored, uint32_t(c.type == testing::kSRational ? numerator : int32_t(v)), 4);
        w.put(stored, 2, 4);
        values.push_back(c.type == testing::kSRational ? numerator / 2.0 : v / 2.0);
      }
    }
    TiffDir& ifd = t.ifd();
    if (c.tag == 50714) ifd.shorts(50713, {64, 64});
    else ifd.longs(50714, {100});
    ifd.raw_value(c.tag, c.type, c.count, stored);
    auto d = fresh();
    DecoderFile f(*d, t.build());
    ASSERT_EQ(d->parse_tiff_file(0), 1);
    if (c.tag == 50714) {
      for (uint32_t i = 0; i < c.count; ++i) ASSERT_EQ(d->channel_black[6 + i], uint32_t(values[i])) << i;
      EXPECT_EQ(d->black_level, uint32_t(values[0]));
    } else {
      double sum = 0;
      for (double v : values) sum += v;
      EXPECT_EQ(d->black_level, uint32_t(sum / c.count + 0.5 + 100));
    }
  }
}

// A block read gives every type's values as reading them one at a time
// does, and leaves the input where that would.
TEST(DngTags, BlockReadsOfTypedValuesMatchSingleReads) {
  std::vector<uint8_t> bytes(4096);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + (i >> 5));
  for (const auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
    for (const ByteOrder order : {ByteOrder::little, ByteOrder::big}) {
      for (int type = 0; type <= 16; ++type) {
        SCOPED_TRACE(type);
        const uint32_t n = uint32_t(3000 / Decoder::typed_real_bytes(type));
        auto one = fresh(kind);
        auto block = fresh(kind);
        DecoderFile f1(*one, bytes);
        DecoderFile f2(*block, bytes);
        for (Decoder* d : {one.get(), block.get()}) {
          d->byte_order = order == ByteOrder::little ? 0x4949 : 0x4D4D;
          d->input.seek(17, SEEK_SET);
        }
        std::vector<double> got(n);
        block->read_typed_reals(type, n, got.data());
        for (uint32_t i = 0; i < n; ++i) {
          const double want = one->read_typed_real(type);
          // NaN from a float or double bit pattern compares by its bits.
          ASSERT_EQ(std::memcmp(&got[i], &want, sizeof want), 0) << i;
        }
        EXPECT_EQ(block->input.tell(), one->input.tell());
      }
    }
  }
}

TEST(DngTags, LinearizationTable) {
  auto d = fresh();
  parse_directory(
      *d,
      [](TiffDir& e) {
        e.shorts(50712, {0, 100, 200, 300});
      },
      ByteOrder::big);
  EXPECT_EQ(d->tone_curve[1], 100);
  EXPECT_EQ(d->tone_curve[3], 300);
  EXPECT_EQ(d->tone_curve[4], 300);
  EXPECT_EQ(d->tone_curve[4095], 300);
  EXPECT_EQ(d->tone_curve[4096], 4096);
  EXPECT_EQ(d->white_level, 300u);
  EXPECT_EQ(d->data_error_count, 0);

  // No values: the curve stays as it was.
  auto empty = fresh();
  empty->white_level = 9;
  parse_directory(*empty, [](TiffDir& e) { e.field(291, testing::kShort, 0, 0); });
  EXPECT_EQ(empty->tone_curve[5], 5);
  EXPECT_EQ(empty->white_level, 9u);

  // A table running past the end of the file is one data error.
  auto short_read = fresh();
  TiffBuilder t;
  t.ifd().field(50712, testing::kShort, 4096, 8);
  DecoderFile f(*short_read, t.build());
  ASSERT_EQ(short_read->parse_tiff_file(0), 1);
  EXPECT_EQ(short_read->data_error_count, 1);
}

// A camera of more than 12 bits gives a table of more than 4,096 entries
// (16,384 for 14 bits): it is read whole, up to one entry for every 16-bit
// sample, and its last entry is the white. Once such a table was cut to its
// first 4,096 entries and the picture came out magenta. A longer table is no
// table a camera writes: the file is refused, saying why.
TEST(DngTags, LinearizationTablesUpToEverySixteenBitSampleAreReadWhole) {
  for (const uint32_t count : {4096u, 16384u, 65536u}) {
    SCOPED_TRACE(count);
    std::vector<uint16_t> table(count);
    for (uint32_t i = 0; i < count; ++i) table[i] = uint16_t(uint64_t(i) * i / (count - 1));
    auto d = fresh();
    parse_directory(*d, [&](TiffDir& e) { e.shorts(50712, table); });
    EXPECT_EQ(d->refusal, nullptr);
    EXPECT_EQ(d->tone_curve_length, count);
    for (uint32_t i = 0; i < count; i += 97) ASSERT_EQ(d->tone_curve[i], table[i]) << i;
    EXPECT_EQ(d->tone_curve[count - 1], table.back());
    EXPECT_EQ(d->white_level, table.back());
    EXPECT_EQ(d->data_error_count, 0);
  }
  auto longer = fresh();
  parse_directory(*longer, [](TiffDir& e) { e.shorts(50712, std::vector<uint16_t>(65537, 7)); });
  EXPECT_STREQ(longer->refusal, kLinearizationTableTooLongMessage);
  EXPECT_EQ(longer->tone_curve[5], 5);
  EXPECT_EQ(longer->tone_curve_length, kLinearizationCurvePart);
}

TEST(DngTags, CfaPatternCodes) {
  struct Case {
    std::vector<uint8_t> pattern;
    std::vector<uint8_t> plane_colors;  // empty: no CFAPlaneColor tag
    uint32_t code;
    uint32_t channels;
  };
  const Case cases[] = {
      {{0, 1, 1, 2}, {}, 0x94949494u, 3},        {{3, 4, 4, 5}, {}, 0x94949494u, 3},
      {{1, 0, 2, 1}, {}, 0x61616161u, 3},        {{0, 0, 0, 0}, {}, 0xFFFFFFFFu, 1},
      {{0, 1, 1, 2}, {1, 0, 2}, 0x81818181u, 3}, {{0, 1, 3, 2}, {0, 1, 2, 3}, 0xB4B4B4B4u, 4},
  };
  for (const Case& c : cases) {
    auto d = fresh();
    parse_directory(*d, [&](TiffDir& e) {
      e.shorts(33421, {2, 2}).bytes(33422, c.pattern);
      if (!c.plane_colors.empty()) e.bytes(50710, c.plane_colors);
    });
    EXPECT_EQ(d->cfa_pattern, c.code) << ::testing::PrintToString(c.pattern);
    EXPECT_EQ(d->channel_count, c.channels) << ::testing::PrintToString(c.pattern);
  }
}

// The colour code of a layout given as a function of row and column: 8
// rows of 2 pixels, two bits a pixel.
uint32_t code_of(const std::function<uint32_t(uint32_t, uint32_t)>& color) {
  uint32_t code = 0;
  for (int k = 15; k >= 0; --k) code = code << 2 | color(uint32_t(k) >> 1, uint32_t(k) & 1);
  return code;
}

// A pattern is laid out by its CFARepeatPatternDim, written before or after
// it: rows of two (RGGB, a filter that repeats over 4 x 2 pixels), rows of
// four or a square of 4 x 4 that repeat every two columns (RGGB as another
// program writes it), a column of one colour a row. A layout that does not
// repeat within 8 rows of 2 pixels is refused with its reason instead of
// laid out wrongly; dimensions that do not account for the pattern's bytes
// leave them rows of two.
TEST(DngTags, CfaPatternsAreLaidOutByTheirDimensions) {
  const std::vector<uint8_t> four_by_two = {0, 1, 1, 2, 1, 0, 2, 1};
  auto bayer = [](uint32_t row, uint32_t col) { return (row & 1) + (col & 1); };
  const struct {
    const char* what;
    std::vector<uint16_t> dimensions;
    std::vector<uint8_t> pattern;
    std::function<uint32_t(uint32_t, uint32_t)> color;  // null: refused
  } cases[] = {
      {"2 x 2 RGGB", {2, 2}, {0, 1, 1, 2}, bayer},
      {"4 x 2", {4, 2}, four_by_two, [&](uint32_t row, uint32_t col) { return four_by_two[(row % 4) * 2 + col]; }},
      {"RGGB written as 2 x 4", {2, 4}, {0, 1, 0, 1, 1, 2, 1, 2}, bayer},
      {"RGGB written as 4 x 4", {4, 4}, {0, 1, 0, 1, 1, 2, 1, 2, 0, 1, 0, 1, 1, 2, 1, 2}, bayer},
      {"a colour a row", {2, 1}, {0, 1}, [](uint32_t row, uint32_t) { return row & 1; }},
      {"3 x 3", {3, 3}, {0, 1, 2, 1, 2, 0, 2, 0, 1}, nullptr},
      {"2 x 4 of four columns", {2, 4}, {0, 1, 2, 1, 1, 2, 1, 0}, nullptr},
      {"8 x 8", {8, 8}, std::vector<uint8_t>(64, 1), nullptr},
      {"2 x 2 of 8 bytes",
       {2, 2},
       four_by_two,
       [&](uint32_t row, uint32_t col) { return four_by_two[(row % 4) * 2 + col]; }},
  };
  for (const auto& c : cases) {
    for (const bool dimensions_first : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (dimensions_first ? "" : ", dimensions after the pattern"));
      auto d = fresh();
      parse_directory(*d, [&](TiffDir& e) {
        if (dimensions_first) e.shorts(33421, c.dimensions);
        e.bytes(33422, c.pattern);
        if (!dimensions_first) e.shorts(33421, c.dimensions);
      });
      if (c.color) {
        EXPECT_EQ(d->refusal, nullptr);
        EXPECT_EQ(d->cfa_pattern, code_of(c.color)) << std::hex << d->cfa_pattern;
      } else {
        EXPECT_STREQ(d->refusal, kColorFilterLayoutMessage);
      }
    }
  }
}

TEST(DngTags, CfaPatternOfColorsOneThreeFourFiveAndMakerTag) {
  // Colours 1, 3, 4, 5 take the plane colours 5, 3, 4, 1.
  auto d = fresh();
  parse_directory(*d, [](TiffDir& e) { e.bytes(64777, {5, 3, 4, 1}); });
  EXPECT_EQ(d->channel_count, 4u);
  // k: 0->5->ch0, 1->3->ch1, 2->4->ch2, 3->1->ch3
  EXPECT_EQ(d->cfa_pattern, 0xE4E4E4E4u);
}

TEST(DngTags, SixBySixLayout) {
  std::vector<uint8_t> pattern(36);
  for (int i = 0; i < 36; ++i) pattern[i] = uint8_t(i + 4);  // each taken AND 3
  auto d = fresh();
  parse_directory(*d, [&](TiffDir& e) { e.shorts(33421, {6, 6}).bytes(33422, pattern).bytes(50710, {2, 1, 0}); });
  EXPECT_EQ(d->cfa_pattern, 9u);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(d->xtrans_pattern[i / 6][i % 6], (i + 4) & 3);
  // The later plane colours were ignored.
  EXPECT_EQ(d->channel_count, 3u);
}

TEST(DngTags, CfaEntriesWithoutBytesChangeNothing) {
  auto d = fresh();
  parse_directory(*d, [](TiffDir& e) { e.field(33422, testing::kByte, 0, 0).bytes(50710, {0, 1, 2}); });
  EXPECT_EQ(d->cfa_pattern, 0xFFFFFFFFu);
  EXPECT_EQ(d->channel_count, 3u);
}

TEST(DngTags, HueSatMapTables) {
  const auto floats = [](size_t n, float saturation_at_point2) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (i % 3 == 1) ? 1.5f : float(i);
    if (saturation_at_point2 != 0) v[2 * 3 + 1] = saturation_at_point2;
    return v;
  };
  {
    auto d = fresh();
    d->hue_sat_map_enabled = 1;
    parse_directory(*d, [&](TiffDir& e) {
      e.longs(50937, {90, 30, 1}).floats(50938, floats(8100, 0)).floats(50939, floats(8100, 2.5f));
    });
    EXPECT_EQ(d->hue_sat_map.hue_divisions, 90);
    EXPECT_EQ(d->hue_sat_map.saturation_divisions, 30);
    EXPECT_EQ(d->hue_sat_map.value_divisions, 1);
    ASSERT_EQ(d->hue_sat_map.table1.size(), 8100u);
    EXPECT_FLOAT_EQ(d->hue_sat_map.table1[8099], 8099.0f);
    EXPECT_TRUE(d->hue_sat_map.table2.empty());
  }
  {
    // A second table of a kind replaces the first; big-endian floats.
    auto d = fresh();
    d->hue_sat_map_enabled = 1;
    parse_directory(
        *d,
        [&](TiffDir& e) {
          e.longs(50937, {2, 1, 1}).floats(50939, {1, 1, 1, 2, 2, 2}).floats(50939, {7, 0.5f, 9, 10, 2, 12});
        },
        ByteOrder::big);
    EXPECT_EQ(d->hue_sat_map.table2, (std::vector<float>{7, 0.5f, 9, 10, 2, 12}));
  }
  {
    // Map disabled (thumbnail instance) or no hue divisions: no tables.
    for (auto [enabled, hue] : {std::pair{0, 2u}, std::pair{1, 0u}}) {
      auto d = fresh(DecoderInstanceKind::thumbnail);
      d->hue_sat_map_enabled = uint8_t(enabled);
      parse_directory(*d, [&, hue = hue](TiffDir& e) { e.longs(50937, {hue, 1, 1}).floats(50938, floats(6, 0)); });
      EXPECT_TRUE(d->hue_sat_map.table1.empty());
      EXPECT_EQ(d->hue_sat_map.hue_divisions, int32_t(hue));
    }
  }
  {
    // No value divisions: empty tables and nothing read; divisions beyond the
    // file's size: no table and one data error.
    auto d = fresh();
    d->hue_sat_map_enabled = 1;
    d->hue_sat_map.table1 = {1, 2, 3};
    parse_directory(*d, [&](TiffDir& e) { e.longs(50937, {6, 6, 0}).floats(50938, {1, 2, 3}); });
    EXPECT_TRUE(d->hue_sat_map.table1.empty());
    EXPECT_EQ(d->data_error_count, 0);

    auto huge = fresh();
    huge->hue_sat_map_enabled = 1;
    parse_directory(*huge, [&](TiffDir& e) { e.longs(50937, {0x7FFFFFFF, 0x7FFFFFFF, 3}).floats(50938, {1, 2, 3}); });
    EXPECT_TRUE(huge->hue_sat_map.table1.empty());
    EXPECT_EQ(huge->data_error_count, 1);
  }
}

TEST(DngTags, AsShotNeutralGivesMultipliers) {
  auto d = fresh();
  parse_directory(*d, [](TiffDir& e) { e.rationals(50728, {{1, 2}, {1, 1}, {4, 5}}); });
  EXPECT_FLOAT_EQ(d->camera_multipliers[0], 2.0f);
  EXPECT_FLOAT_EQ(d->camera_multipliers[1], 1.0f);
  EXPECT_FLOAT_EQ(d->camera_multipliers[2], 1.25f);
  EXPECT_FLOAT_EQ(d->camera_multipliers[3], 0.0f);
}

TEST(DngTags, CalibrationAndAnalogBalanceDividePreMultipliersWithoutAMatrix) {
  auto d = fresh();
  parse_directory(*d, [](TiffDir& e) {
    e.srationals(50723, {{2, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 2}})
        .rationals(50727, {{1, 1}, {2, 1}, {1, 1}});
  });
  // Calibration diagonal 2, 1, 0.5, each row scaled by the analog balance 1, 2, 1.
  EXPECT_FLOAT_EQ(d->pre_multipliers[0], 0.5f);
  EXPECT_FLOAT_EQ(d->pre_multipliers[1], 0.5f);
  EXPECT_FLOAT_EQ(d->pre_multipliers[2], 2.0f);
}

TEST(DngTags, ColorMatricesAreKeptAsRead) {
  auto d = fresh();
  parse_directory(*d, [](TiffDir& e) {
    e.srationals(50721, {{1, 2}, {0, 1}, {0, 1}, {0, 1}, {3, 4}, {0, 1}, {0, 1}, {0, 1}, {-1, 4}})
        .srationals(50722, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}});
  });
  EXPECT_FLOAT_EQ(d->color_matrix_1[0][0], 0.5f);
  EXPECT_FLOAT_EQ(d->color_matrix_1[1][1], 0.75f);
  EXPECT_FLOAT_EQ(d->color_matrix_1[2][2], -0.25f);
  EXPECT_FLOAT_EQ(d->color_matrix_2[2][0], 7.0f);
}

TEST(DngTags, CameraFromXyzWeighsCalibrationMatrixAndWhite) {
  TiffDirectoryWork w;
  const double cal[3][3] = {{2, 0, 0}, {0, 1, 0}, {0, 1, 0.5}};
  const double cm[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      w.directory_calibration[i][j] = cal[i][j];
      w.directory_color_matrix[i][j] = cm[i][j];
    }
  w.white_xyz[0] = 1;
  w.white_xyz[1] = 2;
  w.white_xyz[2] = 0.5;
  double out[4][3];
  dng_camera_from_xyz(w, 3, out);
  // Row 0: 2 x row 0 of the matrix; row 2: row 1 + 0.5 x row 2; columns weighted 1, 2, 0.5.
  const double expected[3][3] = {{2, 8, 3}, {4, 10, 3}, {7.5, 18, 5.25}};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(out[c][i], expected[c][i]) << c << "," << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[3][i], 0.0);
}

TEST(DngTags, GeometryLevelsAndPositions) {
  auto d = fresh();
  parse_directory(*d, [](TiffDir& e) {
    e.longs(50829, {12, 8, 3012, 4008})
        .shorts(50717, {4095})
        .rationals(50718, {{3, 1}, {2, 1}})
        .rationals(50719, {{8, 1}, {9, 2}})
        .longs(50720, {4000, 3000})
        .srationals(50730, {{-1, 2}})
        .shorts(50711, {2})
        .longs(50830, {0, 0, 10, 20, 1, 2, 3, 4})
        .undefined(51009, {1, 2, 3, 4, 5});
  });
  EXPECT_EQ(d->top_margin, 12);
  EXPECT_EQ(d->left_margin, 8);
  EXPECT_EQ(d->width, 4000);
  EXPECT_EQ(d->height, 3000);
  EXPECT_EQ(d->white_level, 4095u);
  EXPECT_DOUBLE_EQ(d->pixel_aspect_ratio, 1.5);
  EXPECT_EQ(d->default_crop[0], 8);
  EXPECT_EQ(d->default_crop[1], 4);
  EXPECT_EQ(d->default_crop[2], 4000);
  EXPECT_EQ(d->default_crop[3], 3000);
  EXPECT_DOUBLE_EQ(d->baseline_exposure, -0.5);
  EXPECT_EQ(d->fuji_rotated_width, 1);
  EXPECT_EQ(d->masked_areas[0][3], 20);
  EXPECT_EQ(d->masked_areas[1][2], 3);
  EXPECT_EQ(d->black_level, 0u);
  ASSERT_GT(d->meta_start, 0);
}

TEST(DngTags, UnusableScaleKeepsSquarePixels) {
  auto d = fresh();
  parse_directory(*d, [](TiffDir& e) { e.rationals(50718, {{3, 1}, {0, 1}}); });
  // Width scale 3 over height scale 0: no usable ratio.
  EXPECT_DOUBLE_EQ(d->pixel_aspect_ratio, 1.0);
}

}  // namespace
}  // namespace halvex
