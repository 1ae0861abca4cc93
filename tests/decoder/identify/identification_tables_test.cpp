// The identification tables generated from data/identification: their row
// counts, their order and the first-match order of the per-camera rules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "decoder/decoder.h"
#include "decoder/identify/identification_tables.h"

namespace halvex {
namespace {

using namespace ident;

TEST(IdentificationTables, ModelIdentifierTables) {
  ASSERT_EQ(kCanonModelIdRows, 51u);
  EXPECT_EQ(kCanonModelIds[0].id, 0x168);
  EXPECT_STREQ(kCanonModelIds[0].model, "EOS 10D");
  EXPECT_EQ(kCanonModelIds[50].id, 0x432);
  EXPECT_STREQ(kCanonModelIds[50].model, "EOS 3000D");
  ASSERT_EQ(kSonyModelIdRows, 67u);
  EXPECT_EQ(kSonyModelIds[0].id, 2);
  EXPECT_STREQ(kSonyModelIds[0].model, "DSC-R1");
  EXPECT_EQ(kSonyModelIds[66].id, 365);
  EXPECT_STREQ(kSonyModelIds[66].model, "DSC-RX10M4");
  std::set<int> canon, sony;
  for (size_t i = 0; i < kCanonModelIdRows; ++i) canon.insert(kCanonModelIds[i].id);
  for (size_t i = 0; i < kSonyModelIdRows; ++i) sony.insert(kSonyModelIds[i].id);
  EXPECT_EQ(canon.size(), kCanonModelIdRows);
  EXPECT_EQ(sony.size(), kSonyModelIdRows);
}

TEST(IdentificationTables, PanasonicAliasGroups) {
  ASSERT_EQ(kPanasonicAliasRows, 54u);
  EXPECT_STREQ(kPanasonicAliases[0], "@DC-FZ80");
  EXPECT_STREQ(kPanasonicAliases[53], "DC-ZS220");
  int groups = 0;
  for (size_t i = 0; i < kPanasonicAliasRows; ++i) {
    if (kPanasonicAliases[i][0] == '@') {
      ++groups;
      // Every group names at least one model that shares its matrix.
      ASSERT_LT(i + 1, kPanasonicAliasRows);
      EXPECT_NE(kPanasonicAliases[i + 1][0], '@') << kPanasonicAliases[i];
    }
  }
  EXPECT_EQ(groups, 16);
}

TEST(IdentificationTables, RulesAreNumberedInOrder) {
  ASSERT_EQ(kCameraRuleRows, 79u);
  for (size_t i = 0; i < kCameraRuleRows; ++i) EXPECT_EQ(kCameraRules[i].number, i + 1);
  for (size_t i = 0; i < kCameraRuleRows; ++i) {
    const RuleGroup expected = (i + 1 >= 2 && i + 1 <= 37) ? RuleGroup::canon_nikon_fujifilm : RuleGroup::other;
    EXPECT_EQ(kCameraRules[i].group, expected) << i + 1;
  }
  EXPECT_STREQ(kCameraRules[28].patterns[0].text, "1 ");  // the trailing blank is part of the rule
}

struct RuleCase {
  const char* make;
  const char* model;
  int32_t size_key;
  uint16_t raw_width;
  uint16_t raw_height;
  uint32_t bits;
  bool loader;
  int32_t layered;
  int rule;
};

TEST(CameraRules, FirstMatchingRuleWins) {
  const RuleCase cases[] = {
      // The layered sensor comes before everything.
      {"Canon", "EOS 5D", 0, 0, 0, 15, false, 1, 1},
      {"Canon", "EOS 5D", 0, 0, 0, 15, false, 0, 2},
      {"Canon", "EOS 5D", 0, 0, 0, 14, false, 0, 0},
      {"Canon", "PowerShot A5", 0, 0, 0, 12, false, 0, 4},
      {"Canon", "PowerShot A5 Zoom", 0, 0, 0, 12, false, 0, 4},
      {"Canon", "PowerShot A50", 0, 0, 0, 12, false, 0, 5},
      {"Canon", "PowerShot G1", 0, 0, 0, 12, false, 0, 7},
      // Exact Nikon models before the prefixes that would also match.
      {"Nikon", "D60", 0, 0, 0, 12, true, 0, 14},
      {"Nikon", "D40X", 0, 0, 0, 12, true, 0, 14},
      {"Nikon", "D3000", 0, 0, 0, 12, true, 0, 14},
      {"Nikon", "D3", 0, 0, 0, 12, true, 0, 15},
      {"Nikon", "D3S", 0, 0, 0, 12, true, 0, 15},
      {"Nikon", "D3200", 0, 0, 0, 12, true, 0, 19},
      {"Nikon", "D610", 0, 0, 0, 12, true, 0, 19},
      {"Nikon", "D800E", 0, 0, 0, 12, true, 0, 19},
      {"Nikon", "D40", 0, 0, 0, 12, true, 0, 21},
      {"Nikon", "D70s", 0, 0, 0, 12, true, 0, 21},
      {"Nikon", "D300S", 0, 0, 0, 12, true, 0, 26},
      {"Nikon", "D2Xs", 0, 0, 0, 12, true, 0, 25},
      {"Nikon", "COOLPIX P7100", 0, 3720, 0, 12, true, 0, 28},
      {"Nikon", "COOLPIX P7100", 0, 4032, 0, 12, true, 0, 0},
      {"Nikon", "1 J1", 0, 0, 0, 12, true, 0, 29},
      {"Nikon", "1J1", 0, 0, 0, 12, true, 0, 0},
      // Nikon rules test the model only.
      {"Foo", "D1", 0, 0, 0, 12, true, 0, 12},
      // Size keys, then the makers.
      {"RoverShot", "3320AF", 6291456, 2048, 1536, 10, true, 0, 36},
      {"Fujifilm", "X-T1", 0, 0, 0, 14, true, 0, 37},
      {"MINOLTA", "DiMAGE A1", 0, 0, 0, 12, true, 0, 40},
      {"Samsung", "NX1", 0, 4704, 3714, 12, true, 0, 43},
      {"Samsung", "NX1", 0, 4800, 3714, 12, true, 0, 44},
      {"Samsung", "WB5500", 0, 0, 0, 12, true, 0, 50},
      {"Leica", "M9", 0, 0, 0, 12, true, 0, 58},
      {"Panasonic", "DMC-G8", 0, 0, 0, 12, true, 0, 58},
      {"Sony", "DSLR-A100", 0, 3872, 0, 12, true, 0, 72},
      {"Sony", "DSLR-A700", 0, 4288, 0, 12, true, 0, 65},
      {"Kodak", "C330", 0, 0, 0, 12, true, 0, 74},
      {"Kodak", "EASYSHARE Z1015", 0, 0, 0, 12, true, 0, 75},
      {"KODAK", "DCS760", 0, 0, 0, 12, true, 0, 76},
      {"Apple", "QuickTake 150", 0, 0, 0, 12, true, 0, 78},
      {"Rollei", "d530flex", 0, 0, 0, 12, false, 0, 79},
      {"Rollei", "d530flex", 0, 0, 0, 12, true, 0, 0},
      {"Foo", "Bar", 0, 0, 0, 12, true, 0, 0},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(std::string(c.make) + " / " + c.model);
    auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
    d->reset_identification_fields();
    std::strcpy(d->make, c.make);
    std::strcpy(d->model, c.model);
    d->size_key = c.size_key;
    d->raw_width = c.raw_width;
    d->raw_height = c.raw_height;
    d->bits_per_sample = c.bits;
    d->load_raw = c.loader ? &Decoder::unpacked_load_raw : nullptr;
    d->layered_sensor = c.layered;
    EXPECT_EQ(d->first_camera_rule(), c.rule);
  }
}

}  // namespace
}  // namespace halvex
