// A file that uses most of the parsers' paths, damaged in many ways: every
// variant must parse without crashing, hanging or leaving the record table.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "support/tiff_builder.h"

namespace halvex {
namespace {

using testing::ByteOrder;
using testing::DecoderFile;
using testing::TiffBuilder;
using testing::TiffDir;

// The EXIF, raw and colour map directories are built detached, so the parser reaches them just
// through tags 34665 and 330 of the first directory. Entries are handled in the order added here,
// and the expectations on the undamaged file depend on that order: moving an entry can change
// which of two tags has the last word.
std::vector<uint8_t> rich_file(ByteOrder order) {
  TiffBuilder t(order);
  TiffDir& exif = t.detached();
  exif.rationals(33434, {{1, 60}})
      .srationals(37377, {{59, 10}})
      .ascii(36867, "2020:01:02 03:04:05")
      .undefined(41730, {0, 2, 0, 2, 0, 1, 1, 2})
      .shorts(34855, {200})
      .undefined(37500, std::vector<uint8_t>(64, 0x4D));
  TiffDir& raw = t.detached();
  raw.longs(256, {64})
      .longs(257, {48})
      .shorts(258, {16})
      .shorts(259, {7})
      .longs(273, {4})
      .shorts(33421, {2, 2})
      .bytes(33422, {0, 1, 1, 2})
      .bytes(50710, {0, 1, 2})
      .shorts(50712, std::vector<uint16_t>(64, 1000))
      .shorts(50713, {2, 2})
      .longs(50714, {10, 11, 12, 13})
      .longs(50717, {4095})
      .longs(50829, {2, 2, 46, 62})
      .longs(50830, {0, 0, 48, 2})
      .shorts(61450, {1, 2, 3, 4});
  // Dimensions of 4 x 2 x 1 make 8 table entries of three floats, hence the 24 values in each of
  // the two tables.
  TiffDir& map = t.detached();
  map.longs(50937, {4, 2, 1})
      .floats(50938, std::vector<float>(24, 1.0f))
      .floats(50939, std::vector<float>(24, 1.5f))
      .undefined(50454, {'N', 'e', 'u', 't', 'r', 'a', 'l', ' ', '1', ' ', '2', ' ', '3'});
  TiffBuilder inner(order);
  inner.ifd().ascii(272, "inner").shorts(256, {8});
  t.ifd()
      .ascii(271, "Maker")
      .ascii(272, "Model")
      .bytes(50706, {1, 4, 0, 0})
      .srationals(50721, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}})
      .rationals(50728, {{1, 2}, {1, 1}, {1, 2}})
      .rationals(50729, {{3127, 10000}, {3290, 10000}})
      .shorts(28688, {400, 800, 1200, 1600})
      .undefined(50459, inner.build())
      .pointer(34665, exif)
      .pointers(330, {&raw, &map});
  return t.build();
}

TEST(TiffMutation, DamagedFilesParseSafely) {
  // The generator is used directly, without a distribution, so the fixed seed gives the same
  // sequence of edits with every standard library and a failing variant can be repeated.
  std::mt19937 random(20261213);
  for (ByteOrder order : {ByteOrder::little, ByteOrder::big}) {
    const std::vector<uint8_t> original = rich_file(order);
    for (int variant = 0; variant < 600; ++variant) {
      std::vector<uint8_t> bytes = original;
      const int edits = 1 + int(random() % 8);
      for (int e = 0; e < edits; ++e) {
        // Drawn against the present size, because an earlier edit may have shortened the file.
        const size_t at = random() % bytes.size();
        switch (random() % 4) {
          case 0:
            bytes[at] = uint8_t(random());
            break;
          case 1:
            bytes[at] = 0xFF;
            break;
          case 2:
            bytes[at] ^= uint8_t(1u << (random() % 8));
            break;
          default:
            // The cut leaves at least the 8 header bytes, so the modulo of the next edit cannot
            // divide by zero.
            bytes.resize(at > 8 ? at : 8);
            break;
        }
      }
      for (auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
        auto d = std::make_unique<Decoder>(kind);
        d->reset_identification_fields();
        d->hue_sat_map_enabled = kind == DecoderInstanceKind::main;
        DecoderFile f(*d, bytes);
        // A thrown int is an accepted way to give up on a damaged file. Any other exception type
        // escapes the handler and fails the test.
        try {
          d->parse_tiff_file(0);
        } catch (int) {
        }
        ASSERT_LE(d->tiff_directory_count, 10u) << "variant " << variant;
        // The depth must be back at zero even when the parse was left by a throw.
        ASSERT_EQ(d->tiff_parse_depth, 0) << "variant " << variant;
      }
    }
  }
}

TEST(TiffMutation, TheUndamagedFileReadsWhole) {
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  d->reset_identification_fields();
  d->hue_sat_map_enabled = 1;
  DecoderFile f(*d, rich_file(ByteOrder::big));
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  EXPECT_STREQ(d->model, "inner");  // the embedded TIFF came after the Model tag
  // Two bits a cell, the first cell lowest: 0, 1, 1, 2 gives 0 + 4 + 16 + 128 = 0x94, repeated in
  // each byte.
  EXPECT_EQ(d->cfa_pattern, 0x94949494u);
  EXPECT_EQ(d->hue_sat_map.table2.size(), 24u);
  EXPECT_EQ(d->exif_cfa_pattern, 0x94949494u);
  // The maker black block (2 x 2 from four values) comes last.
  EXPECT_EQ(d->channel_black[9], 4u);
  EXPECT_EQ(d->black_level, 1u);
  // The first directory's AsShotNeutral is applied when it ends, after the
  // Neutral text of its sub-directory.
  EXPECT_FLOAT_EQ(d->camera_multipliers[2], 2.0f);
}

}  // namespace
}  // namespace halvex
