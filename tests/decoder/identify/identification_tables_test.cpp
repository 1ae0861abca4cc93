// The identification tables generated from data/identification: their row
// counts, their order and the first-match order of the per-camera rules.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "decoder/decoder.h"
#include "decoder/identify/identification_tables.h"
#include "support/ident_fixtures.h"

namespace halvex {
namespace {

using namespace ident;

// The row counts are asserted, not just expected, because the checks that follow index fixed rows:
// 50 is the last of 51 Canon rows and 66 the last of 67 Sony rows. A different count ends the test
// before those reads. Adding a model at either end of a table means changing both the count and
// the end row here.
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
  // A set drops duplicates, so its size equals the row count only when each id occurs once. One
  // repeated Canon id would leave 50 entries against 51 rows.
  std::set<int> canon, sony;
  for (size_t i = 0; i < kCanonModelIdRows; ++i) canon.insert(kCanonModelIds[i].id);
  for (size_t i = 0; i < kSonyModelIdRows; ++i) sony.insert(kSonyModelIds[i].id);
  EXPECT_EQ(canon.size(), kCanonModelIdRows);
  EXPECT_EQ(sony.size(), kSonyModelIdRows);
}

// The table is one flat list in which a leading '@' opens a group and the entries without it
// belong to the group before them. With 54 rows and 16 groups, 38 entries are plain members, and
// the last row, "DC-ZS220", is one of them.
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
      // Reading row i + 1 relies on the bound asserted just before. Two '@' rows in succession
      // would mean an empty group, and the message names its first row.
      EXPECT_NE(kPanasonicAliases[i + 1][0], '@') << kPanasonicAliases[i];
    }
  }
  EXPECT_EQ(groups, 16);
}

TEST(IdentificationTables, RulesAreNumberedInOrder) {
  ASSERT_EQ(kCameraRuleRows, 79u);
  // Rule numbers start at 1 while the array starts at 0, so rule n sits at index n - 1. The
  // lookups by CameraRuleId in the next test depend on this.
  for (size_t i = 0; i < kCameraRuleRows; ++i) EXPECT_EQ(kCameraRules[i].number, i + 1);
  for (size_t i = 0; i < kCameraRuleRows; ++i) {
    // Rules 2 to 37 form one contiguous group: i = 0 gives rule 1 and other, i = 36 gives rule 37
    // and is still inside, i = 37 gives rule 38 and other again.
    const RuleGroup expected = (i + 1 >= 2 && i + 1 <= 37) ? RuleGroup::canon_nikon_fujifilm : RuleGroup::other;
    EXPECT_EQ(kCameraRules[i].group, expected) << i + 1;
  }
  // Index 28 is rule 29. The cases "1 J1" and "1J1" in FirstMatchingRuleWins show what the blank
  // decides.
  EXPECT_STREQ(kCameraRules[28].patterns[0].text, "1 ");  // the trailing blank is part of the rule
}

// The code names each rule by the data's name column: the enumerator of a
// name holds its row's number and its spelling, so moving or inserting rows
// in the data moves the names with them.
TEST(IdentificationTables, RuleNamesFollowTheDataRows) {
  // The data is read from the source tree at run time, so the test needs that directory present
  // and not only the built binary.
  std::ifstream data(HALVEX_SOURCE_DIR "/data/identification/camera-rules.tsv");
  ASSERT_TRUE(data) << "camera-rules.tsv not found";
  // The names have one entry more than the rules because index 0 holds "none". A rule number
  // therefore indexes the names directly, but the rules only after subtracting 1.
  ASSERT_EQ(std::size(kCameraRuleNames), kCameraRuleRows + 1);
  EXPECT_STREQ(kCameraRuleNames[size_t(CameraRuleId::none)], "none");
  std::set<std::string> seen;
  size_t row = 0;
  for (std::string line; std::getline(data, line);) {
    // Blank lines and '#' comments do not advance the row, so they can be added to the data
    // without shifting any rule number.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    size_t number = 0;
    std::string name;
    // Extraction stops at whitespace, so only the first two columns are read and a name cannot
    // contain blanks. A line without a leading number leaves number at 0, which then fails the
    // comparison with row.
    fields >> number >> name;
    ++row;
    // An extra data line stops the test here, before row - 1 can index past the generated table.
    ASSERT_LE(row, kCameraRuleRows);
    EXPECT_EQ(number, row);
    EXPECT_EQ(kCameraRules[row - 1].number, number) << name;
    // Since name is a std::string, this compares the text and not two pointers.
    EXPECT_EQ(kCameraRuleNames[number], name);
    EXPECT_TRUE(seen.insert(name).second) << name << " names two rules";
  }
  // Catches the opposite mismatch, a data file with fewer rows than the table, which the loop
  // alone would pass.
  EXPECT_EQ(row, kCameraRuleRows);
  // A few names against the rows they were given for.
  EXPECT_STREQ(kCameraRules[size_t(CameraRuleId::nikon_d200) - 1].patterns[0].text, "D200");
  EXPECT_EQ(kCameraRules[size_t(CameraRuleId::rovershot_3320af_size) - 1].size_key, 6291456);
  EXPECT_EQ(kCameraRules[size_t(CameraRuleId::rollei_no_loader) - 1].also, RuleAlso::no_loader);
  EXPECT_EQ(kCameraRules[size_t(CameraRuleId::layered_sensor) - 1].subject, RuleSubject::layered_sensor);
}

// One input for the rule lookup and the rule it must give. Zero or false marks a value that the
// case leaves unset.
struct RuleCase {
  const char* make;
  const char* model;
  int32_t size_key;
  uint16_t raw_width;
  uint16_t raw_height;
  uint32_t bits;
  // Only whether a loader is set matters: the two Rollei "d530flex" cases differ in nothing else,
  // and give rollei_no_loader without one and none with one.
  bool loader;
  int32_t layered;
  CameraRuleId rule;
};

// Many cases are near neighbours that pin the order of the rules. The Samsung NX1 at 4704 x 3714
// gives the width rule, and widening it to 4800 lets the height rule through. "D60" must reach its
// own rule although "D610" shows that names starting with D6 belong to another.
TEST(CameraRules, FirstMatchingRuleWins) {
  const RuleCase cases[] = {
      // The layered sensor comes before everything.
      {"Canon", "EOS 5D", 0, 0, 0, 15, false, 1, CameraRuleId::layered_sensor},
      {"Canon", "EOS 5D", 0, 0, 0, 15, false, 0, CameraRuleId::canon_15bit},
      {"Canon", "EOS 5D", 0, 0, 0, 14, false, 0, CameraRuleId::none},
      {"Canon", "PowerShot A5", 0, 0, 0, 12, false, 0, CameraRuleId::powershot_a5},
      {"Canon", "PowerShot A5 Zoom", 0, 0, 0, 12, false, 0, CameraRuleId::powershot_a5},
      {"Canon", "PowerShot A50", 0, 0, 0, 12, false, 0, CameraRuleId::powershot_a50},
      {"Canon", "PowerShot G1", 0, 0, 0, 12, false, 0, CameraRuleId::powershot_pro90_g1},
      // Exact Nikon models before the prefixes that would also match.
      {"Nikon", "D60", 0, 0, 0, 12, true, 0, CameraRuleId::nikon_d40x_d60_d80_d3000},
      {"Nikon", "D40X", 0, 0, 0, 12, true, 0, CameraRuleId::nikon_d40x_d60_d80_d3000},
      {"Nikon", "D3000", 0, 0, 0, 12, true, 0, CameraRuleId::nikon_d40x_d60_d80_d3000},
      {"Nikon", "D3", 0, 0, 0, 12, true, 0, CameraRuleId::nikon_d3_d700},
      {"Nikon", "D3S", 0, 0, 0, 12, true, 0, CameraRuleId::nikon_d3_d700},
      {"Nikon", "D3200", 0, 0, 0, 12, true, 0, CameraRuleId::nikon_d3200_d6_d800},
      {"Nikon", "D610", 0, 0, 0, 12, true, 0, CameraRuleId::nikon_d3200_d6_d800},
      {"Nikon", "D800E", 0, 0, 0, 12, true, 0, CameraRuleId::nikon_d3200_d6_d800},
      {"Nikon", "D40", 0, 0, 0, 12, true, 0, CameraRuleId::nikon_d40_d50_d70},
      {"Nikon", "D70s", 0, 0, 0, 12, true, 0, CameraRuleId::nikon_d40_d50_d70},
      {"Nikon", "D300S", 0, 0, 0, 12, true, 0, CameraRuleId::nikon_d300},
      {"Nikon", "D2Xs", 0, 0, 0, 12, true, 0, CameraRuleId::nikon_d2x},
      {"Nikon", "COOLPIX P7100", 0, 3720, 0, 12, true, 0, CameraRuleId::coolpix_p},
      {"Nikon", "COOLPIX P7100", 0, 4032, 0, 12, true, 0, CameraRuleId::none},
      {"Nikon", "1 J1", 0, 0, 0, 12, true, 0, CameraRuleId::nikon_1},
      {"Nikon", "1J1", 0, 0, 0, 12, true, 0, CameraRuleId::none},
      // Nikon rules test the model only.
      {"Foo", "D1", 0, 0, 0, 12, true, 0, CameraRuleId::nikon_d1},
      // Size keys, then the makers.
      {"RoverShot", "3320AF", 6291456, 2048, 1536, 10, true, 0, CameraRuleId::rovershot_3320af_size},
      {"Fujifilm", "X-T1", 0, 0, 0, 14, true, 0, CameraRuleId::fujifilm},
      {"MINOLTA", "DiMAGE A1", 0, 0, 0, 12, true, 0, CameraRuleId::minolta},
      {"Samsung", "NX1", 0, 4704, 3714, 12, true, 0, CameraRuleId::samsung_width_4704},
      {"Samsung", "NX1", 0, 4800, 3714, 12, true, 0, CameraRuleId::samsung_height_3714},
      {"Samsung", "WB5500", 0, 0, 0, 12, true, 0, CameraRuleId::samsung_wb550},
      {"Leica", "M9", 0, 0, 0, 12, true, 0, CameraRuleId::leica_panasonic},
      {"Panasonic", "DMC-G8", 0, 0, 0, 12, true, 0, CameraRuleId::leica_panasonic},
      {"Sony", "DSLR-A100", 0, 3872, 0, 12, true, 0, CameraRuleId::sony_dslr_a100},
      {"Sony", "DSLR-A700", 0, 4288, 0, 12, true, 0, CameraRuleId::sony_width_4288},
      {"Kodak", "C330", 0, 0, 0, 12, true, 0, CameraRuleId::kodak_c603_c330_12mp},
      {"Kodak", "EASYSHARE Z1015", 0, 0, 0, 12, true, 0, CameraRuleId::kodak_easyshare},
      {"KODAK", "DCS760", 0, 0, 0, 12, true, 0, CameraRuleId::kodak},
      {"Apple", "QuickTake 150", 0, 0, 0, 12, true, 0, CameraRuleId::apple_quicktake},
      {"Rollei", "d530flex", 0, 0, 0, 12, false, 0, CameraRuleId::rollei_no_loader},
      {"Rollei", "d530flex", 0, 0, 0, 12, true, 0, CameraRuleId::none},
      {"Foo", "Bar", 0, 0, 0, 12, true, 0, CameraRuleId::none},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(std::string(c.make) + " / " + c.model);
    // A new decoder for each case keeps the fields of one case from reaching the next, so the
    // cases can be reordered freely.
    auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
    // The reset precedes the assignments so that it cannot overwrite the values of the case.
    d->reset_identification_fields();
    std::strcpy(d->make, c.make);
    std::strcpy(d->model, c.model);
    d->size_key = c.size_key;
    d->raw_width = c.raw_width;
    d->raw_height = c.raw_height;
    d->bits_per_sample = c.bits;
    // The loader's address is only stored here to make the pointer non-null; the test itself never
    // calls it.
    d->load_raw = c.loader ? &Decoder::unpacked_load_raw : nullptr;
    d->layered_sensor = c.layered;
    // A mismatch does not end the loop, so one run reports every case that a reordered rule
    // breaks.
    EXPECT_EQ(d->first_camera_rule(), c.rule);
  }
}

}  // namespace
}  // namespace halvex
