// Per-model white and black levels and the model quirks of the load pipeline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>

#include "decoder/decoder.h"
#include "rawconverterlib/camera/model_levels.h"

namespace halvex {
namespace {

// Neither this value nor kDecodedBlack occurs among the levels the tests below expect from a rule,
// so a level still holding it was left alone and not set to the same number by chance.
constexpr uint32_t kDecodedWhite = 12345;
constexpr uint32_t kDecodedBlack = 77;

// Each test gets a fresh fixture with one DecoderState, and every image() call rewrites that same
// object. References taken from successive calls, such as s and t below, are therefore aliases:
// check the first image completely before calling image() again.
class ModelLevels : public ::testing::Test {
 protected:
  // Make, model and ISO of a decoded image, with levels as the decoder set them.
  DecoderState& image(const char* make, const char* model, float iso = 100) {
    // strncpy fills the rest of the copied length with zeros, so a short name leaves nothing of a
    // longer one from the previous loop pass. The last byte of the field is never written here.
    std::strncpy(state_->make, make, sizeof state_->make - 1);
    std::strncpy(state_->model, model, sizeof state_->model - 1);
    state_->iso_speed = iso;
    state_->white_level = kDecodedWhite;
    state_->black_level = kDecodedBlack;
    return *state_;
  }
  DecoderState& state() { return *state_; }

 private:
  std::unique_ptr<DecoderState> state_ = std::make_unique<DecoderState>();
};

// The initializer_list owns no storage. Its strings stay valid because the table below has static
// lifetime; a WhiteGroup filled by assignment from a temporary list would dangle.
struct WhiteGroup {
  uint32_t white;
  std::initializer_list<const char*> models;
};

// White levels that hold at every ISO speed, black level untouched.
const WhiteGroup kWhiteOnly[] = {
    {3000, {"DMC-GX8"}},
    {3030, {"E-PL2"}},
    {3430, {"E-510"}},
    {3480, {"E-PL3"}},
    {3530, {"E-600", "E-620"}},
    {3604, {"E-5"}},
    {3625, {"DSC-RX10M3"}},
    {3630, {"E-410"}},
    {3700, {"DMC-GF1"}},
    {3730, {"E-P1"}},
    {3830, {"D3100", "D3200", "D3", "D5000", "D40", "D40X", "D50", "D60", "D300S", "E-PL1"}},
    {3861, {"D2X"}},
    {3900, {"XZ-1", "DMC-G10", "DMC-LF1"}},
    {3930, {"E-P2"}},
    {3956, {"DMC-G5", "DMC-G8", "DMC-G81", "DMC-G85", "DMC-G80"}},
    {3971, {"DMC-GM1"}},
    {4000, {"E-M1", "E-PL8", "DMC-GX7"}},
    {4030, {"E-520", "SLT-A58"}},
    {4034, {"NEX-3N"}},
    {4038, {"DSC-RX100M2", "DSC-RX10", "DSC-RX1", "DSC-RX1R", "NEX-F3", "NEX-5T"}},
    {4075,
     {"DSC-RX100M6", "DSC-RX100M5", "DSC-RX100M4", "DSC-RX100M3", "DSC-RX100", "DSC-RX10M2", "DSC-RX0", "ILCE-7",
      "ILCE-3000", "ILCE-3500", "ILCE-5000", "ILCE-5100", "ILCE-6000", "ILCE-6300", "SLT-A65", "SLT-A65V"}},
    {4080, {"NEX-5R", "NEX-6"}},
    {4091, {"SLT-A55", "SLT-A55V", "XSLT-A55Y"}},
    {4092, {"SLT-A35", "NEX-5N"}},
    {4095, {"DMC-FZ330", "DC-G9", "DC-GX9", "DMC-GH4", "DMC-GH5", "DSC-RX10M4", "NEX-7", "ILCE-9"}},
    {8000, {"DC-GH5s"}},
    {11765, {"EOS 750D"}},
    {11905, {"EOS 70D"}},
    {13280, {"EOS-1D X", "EOS 700D"}},
    {14951, {"EOS M10"}},
    {15000, {"EOS 6D"}},
    {15300, {"D300", "D4", "D3S"}},
    {15400, {"PowerShot G9 X Mark II", "TL2"}},
    {15496, {"Df"}},
    {15520, {"D7500"}},
    {15550, {"D5100"}},
    {15861, {"K-5"}},
    {16250, {"X-E2", "X100S"}},
    {16300, {"ILCE-7M3"}},
    {3986, {"D-LUX 5"}},
};

// The make "Any" shows that these rules go by the model alone, and the extension "raw" keeps the
// DNG exit out of the way. Running at ISO 100 and 3200 proves that the level does not depend on
// the speed.
TEST_F(ModelLevels, ListedModelsGetTheirWhiteLevelAndKeepTheirBlackLevel) {
  for (const WhiteGroup& group : kWhiteOnly) {
    for (const char* model : group.models) {
      for (float iso : {100.0f, 3200.0f}) {
        DecoderState& s = image("Any", model, iso);
        EXPECT_TRUE(ApplyModelWhiteLevel(s, "raw")) << model;
        EXPECT_EQ(s.white_level, group.white) << model;
        EXPECT_EQ(s.black_level, kDecodedBlack) << model;
      }
    }
  }
}

// Each text is a near miss of a listed model: a suffix, a lower-case letter or a trailing space.
// "EOS 6D Mark III" even begins with two listed names, "EOS 6D" and "EOS 6D Mark II", so a prefix
// comparison would give it a wrong level.
TEST_F(ModelLevels, RulesCompareTheWholeModelExactly) {
  // Only the two SLT rules accept a longer text; everything else is exact.
  for (const char* model : {"D3X", "d3", "D3 ", "EOS 6D Mark III", "K-5 II", "E-M1MarkII", "ILCE-7R"}) {
    DecoderState& s = image("Nikon", model);
    EXPECT_FALSE(ApplyModelWhiteLevel(s, "nef")) << model;
    EXPECT_EQ(s.white_level, kDecodedWhite) << model;
    EXPECT_EQ(s.black_level, kDecodedBlack) << model;
  }
}

// These models have both levels replaced. ISO 100 and 6400 lie on either side of the 320 threshold
// used by other models, so a rule wrongly tied to that threshold would fail at one of them.
TEST_F(ModelLevels, FixedBlackLevels) {
  struct Case {
    const char* model;
    uint32_t white;
    uint32_t black;
  };
  const Case cases[] = {
      {"EOS-1D Mark II", 3700, 128},     {"EOS-1D Mark II N", 3700, 128}, {"EOS-1D Mark III", 15100, 1024},
      {"EOS-1Ds Mark III", 15100, 1024}, {"EOS-1D Mark IV", 15100, 2048}, {"EOS 760D", 11765, 2048},
      {"EOS M3", 16000, 2048},           {"EOS 7D Mark II", 15100, 2047}, {"ILCE-QX1", 4075, 128},
  };
  for (const Case& c : cases) {
    for (float iso : {100.0f, 6400.0f}) {
      DecoderState& s = image("Canon", c.model, iso);
      EXPECT_TRUE(ApplyModelWhiteLevel(s, "cr2")) << c.model;
      EXPECT_EQ(s.white_level, c.white) << c.model;
      EXPECT_EQ(s.black_level, c.black) << c.model;
    }
  }
}

// The threshold belongs to the upper side: 320.0 already selects the higher black level, while
// 319.9 still selects the lower one.
TEST_F(ModelLevels, BlackLevelsByIsoSwitchAt320) {
  struct Case {
    const char* model;
    float iso;
    uint32_t white;
    uint32_t black;
  };
  // The black level compares the ISO speed as a float, but the white table looks it up with the
  // fraction cut off. For the 80D, 125.7 is found as 125 and gives 11892, while 319.9 becomes 319,
  // which is not listed, so the white level stays. Rounding would turn it into 320 and wrongly
  // give 11201.
  const Case cases[] = {
      {"EOS 6D Mark II", 319.9f, kDecodedWhite, 512},
      {"EOS 6D Mark II", 320.0f, kDecodedWhite, 2048},
      {"EOS-1D X Mark II", 100.0f, kDecodedWhite, 512},
      {"EOS-1D X Mark II", 12800.0f, kDecodedWhite, 2048},
      {"EOS M6", 319.9f, kDecodedWhite, 511},
      {"EOS M6", 320.0f, kDecodedWhite, 2047},
      {"EOS M100", 400.0f, kDecodedWhite, 2047},
      {"EOS 77D", 200.0f, kDecodedWhite, 511},
      {"EOS 200D", 320.0f, kDecodedWhite, 2047},
      {"EOS 800D", 100.0f, kDecodedWhite, 511},
      {"EOS M50", 100.0f, 11892, 511},
      {"EOS M50", 25600.0f, 11892, 2047},
      // The 80D's white level follows its ISO table; an ISO speed it does not
      // list keeps the decoder's white level.
      {"EOS 80D", 125.7f, 11892, 511},
      {"EOS 80D", 100.0f, 11892, 511},
      {"EOS 80D", 160.0f, 11201, 511},
      {"EOS 80D", 320.0f, 11201, 2047},
      {"EOS 80D", 319.9f, kDecodedWhite, 511},
      {"EOS 80D", 400.0f, 14338, 2047},
      {"EOS 80D", 51200.0f, 14338, 2047},
      {"EOS 80D", 64000.0f, 16383, 2047},
      {"EOS 80D", 250.0f, 16383, 511},
      {"EOS 80D", 102400.0f, kDecodedWhite, 2047},
  };
  for (const Case& c : cases) {
    DecoderState& s = image("Canon", c.model, c.iso);
    // The answer is true even where the white level is kept, because a rule for the model was
    // found. A caller must not read true as "the white level was changed".
    EXPECT_TRUE(ApplyModelWhiteLevel(s, "cr2")) << c.model << " at " << c.iso;
    EXPECT_EQ(s.white_level, c.white) << c.model << " at " << c.iso;
    EXPECT_EQ(s.black_level, c.black) << c.model << " at " << c.iso;
  }
}

// The fraction is dropped before the lookup, so 160.9 counts as 160 and gives 13100. Speeds
// outside the list, such as 50, 0 and 102400, keep the decoded white level but still answer true.
// Unlike on the 80D, the black level is never touched.
TEST_F(ModelLevels, Eos5DMarkIIIWhiteLevelFollowsTheIsoSpeed) {
  struct Case {
    float iso;
    uint32_t white;
  };
  const Case cases[] = {
      {100, 15100},       {160, 13100},   {320, 13000},   {640, 13000},    {40000, 13000},          {125, 15000},
      {200, 15000},       {64000, 15000}, {51200, 15000}, {160.9f, 13100}, {102400, kDecodedWhite}, {50, kDecodedWhite},
      {0, kDecodedWhite},
  };
  for (const Case& c : cases) {
    DecoderState& s = image("Canon", "EOS 5D Mark III", c.iso);
    EXPECT_TRUE(ApplyModelWhiteLevel(s, "CR2")) << c.iso;
    EXPECT_EQ(s.white_level, c.white) << c.iso;
    EXPECT_EQ(s.black_level, kDecodedBlack) << c.iso;
  }
}

TEST_F(ModelLevels, IsoSpeedsNoIntegerHoldsChangeNoWhiteLevel) {
  // Converting NaN, an infinity or 1e30 to an integer type is undefined behaviour in C++, so the
  // speed has to be range-checked before the conversion. All five values must behave like a speed
  // that is not in the list.
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), 1e30f, -100.0f};
  for (float iso : odd) {
    DecoderState& s = image("Canon", "EOS 5D Mark III", iso);
    EXPECT_TRUE(ApplyModelWhiteLevel(s, "cr2")) << iso;
    EXPECT_EQ(s.white_level, kDecodedWhite) << iso;
    // This overwrites the object that s refers to, so the check on s has to come first.
    DecoderState& t = image("Canon", "EOS 80D", iso);
    EXPECT_TRUE(ApplyModelWhiteLevel(t, "cr2")) << iso;
    EXPECT_EQ(t.white_level, kDecodedWhite) << iso;
    // The float comparison also settles the odd speeds: positive infinity and 1e30 reach 2047,
    // while negative infinity and -100 stay at 511. NaN compares false with everything and so gets
    // 511 too.
    EXPECT_EQ(t.black_level, iso >= 320.0f ? 2047u : 511u) << iso;
  }
}

// A model listed without a level differs from an unlisted one only in the answer: true here, false
// there. Dropping such a name as redundant would change what the caller is told.
TEST_F(ModelLevels, ModelsWhoseDecodedLevelsHoldAnswerTrueAndChangeNothing) {
  const char* models[] = {"D500",      "EX1",       "EOS REBEL T4i", "EOS 100D",      "EOS 650D",  "FinePix HS20EXR",
                          "D200",      "D800",      "D800E",         "COOLPIX P7700", "E-3",       "DMC-GF2",
                          "DMC-GF3",   "DMC-GF5",   "DMC-GF6",       "DMC-GH1",       "DMC-GH2",   "DMC-GH3",
                          "DMC-GX1",   "DMC-G1",    "DMC-LX3",       "DMC-LX5",       "SLT-A33",   "SLT-A37",
                          "SLT-A57",   "SLT-A77",   "SLT-A77V",      "SLT-A99",       "SLT-A99V",  "DSLR-A560",
                          "DSLR-A580", "DSLR-A500", "DSLR-A700",     "DSLR-A450",     "DSLR-A550", "DSLR-A5",
                          "HS20EXR"};
  for (const char* model : models) {
    DecoderState& s = image("Any", model, 800);
    EXPECT_TRUE(ApplyModelWhiteLevel(s, "raw")) << model;
    EXPECT_EQ(s.white_level, kDecodedWhite) << model;
    EXPECT_EQ(s.black_level, kDecodedBlack) << model;
  }
}

TEST_F(ModelLevels, EveryPanasonicModelKeepsItsDecodedLevels) {
  DecoderState& s = image("Panasonic", "DMC-XYZ");
  // This model is in no list, so the true answer can only come from the make.
  EXPECT_TRUE(ApplyModelWhiteLevel(s, "rw2"));
  EXPECT_EQ(s.white_level, kDecodedWhite);
  EXPECT_EQ(s.black_level, kDecodedBlack);
  // The make is an exact text.
  EXPECT_FALSE(ApplyModelWhiteLevel(image("PANASONIC", "DMC-XYZ"), "rw2"));
  // A listed Panasonic model still gets its value.
  DecoderState& t = image("Panasonic", "DMC-GX8");
  EXPECT_TRUE(ApplyModelWhiteLevel(t, "rw2"));
  EXPECT_EQ(t.white_level, 3000u);
}

// False is the only sign that no rule applied; both levels are still as decoded. Empty make and
// model texts end up here as well.
TEST_F(ModelLevels, UnlistedModelsAskForAMeasuredWhiteLevel) {
  DecoderState& s = image("Canon", "EOS 9999D");
  EXPECT_FALSE(ApplyModelWhiteLevel(s, "cr2"));
  EXPECT_EQ(s.white_level, kDecodedWhite);
  EXPECT_EQ(s.black_level, kDecodedBlack);
  EXPECT_FALSE(ApplyModelWhiteLevel(image("", ""), ""));
}

// The extension is compared without regard to case. The rules for "TL2" and "D-LUX 5" run before
// the DNG exit and still set their levels, while "D3100" and "ILCE-QX1" come after it and keep the
// decoded ones. Moving a rule across that exit changes the result for DNG files.
TEST_F(ModelLevels, DngFilesOfOtherMakesKeepTheirLevels) {
  for (const char* extension : {"dng", "DNG", "Dng"}) {
    // Only the two rules before the DNG exit apply.
    DecoderState& s = image("Nikon", "D3100");
    EXPECT_TRUE(ApplyModelWhiteLevel(s, extension));
    EXPECT_EQ(s.white_level, kDecodedWhite);
    DecoderState& t = image("Leica", "TL2");
    EXPECT_TRUE(ApplyModelWhiteLevel(t, extension));
    EXPECT_EQ(t.white_level, 15400u);
    DecoderState& u = image("Leica", "D-LUX 5");
    EXPECT_TRUE(ApplyModelWhiteLevel(u, extension));
    EXPECT_EQ(u.white_level, 3986u);
    DecoderState& v = image("Sony", "ILCE-QX1");
    EXPECT_TRUE(ApplyModelWhiteLevel(v, extension));
    EXPECT_EQ(v.black_level, kDecodedBlack);
  }
  // Only the whole text "dng" is a DNG extension.
  DecoderState& w = image("Nikon", "D3100");
  EXPECT_TRUE(ApplyModelWhiteLevel(w, "dngx"));
  EXPECT_EQ(w.white_level, 3830u);
}

// The DNG exit does not apply to the make "Canon". An unlisted Canon model therefore answers false
// even for a DNG, where another make would answer true.
TEST_F(ModelLevels, CanonDngFilesGoThroughEveryRule) {
  DecoderState& s = image("Canon", "EOS 7D Mark II");
  EXPECT_TRUE(ApplyModelWhiteLevel(s, "DNG"));
  EXPECT_EQ(s.white_level, 15100u);
  EXPECT_EQ(s.black_level, 2047u);
  DecoderState& t = image("Canon", "EOS 9999D");
  EXPECT_FALSE(ApplyModelWhiteLevel(t, "dng"));
  EXPECT_EQ(t.white_level, kDecodedWhite);
}

// The levels are assigned from the tables, not computed from the current ones, so repeating the
// call adds nothing up. Here both calls give 14338 and 2047.
TEST_F(ModelLevels, ASecondCallGivesTheSameLevelsAndAnswer) {
  DecoderState& s = image("Canon", "EOS 80D", 400);
  const bool first = ApplyModelWhiteLevel(s, "cr2");
  const uint32_t white = s.white_level, black = s.black_level;
  EXPECT_EQ(ApplyModelWhiteLevel(s, "cr2"), first);
  EXPECT_EQ(s.white_level, white);
  EXPECT_EQ(s.black_level, black);
}

TEST_F(ModelLevels, ModelTextWithoutTerminatorIsReadOnlyInsideItsField) {
  DecoderState& s = image("Canon", "");
  // With no terminator, a plain strcmp or a string built from the pointer would run past the
  // array. Any comparison of these fields has to be bounded by their size.
  std::memset(s.model, 'A', sizeof s.model);  // no NUL anywhere in the field
  std::memset(s.make, 'B', sizeof s.make);
  EXPECT_FALSE(ApplyModelWhiteLevel(s, "cr2"));
  EXPECT_TRUE(ScalesMatrixByWhiteBalance(s));
}

// The overloads without a state argument work on main_decoder(), which is shared by the whole
// process and not owned by the fixture.
TEST_F(ModelLevels, TheMainInstanceIsUsedByDefault) {
  Decoder& d = main_decoder();
  std::strcpy(d.make, "Canon");
  std::strcpy(d.model, "EOS M3");
  d.white_level = 1;
  d.black_level = 0;
  EXPECT_TRUE(ApplyModelWhiteLevel("cr2"));
  EXPECT_EQ(d.white_level, 16000u);
  EXPECT_EQ(d.black_level, 2048u);
  // 16000 needs 14 bits, so the mask is 16383.
  EXPECT_EQ(WhiteLevelBitMask(), 16383u);
  std::strcpy(d.model, "DMC-G2");
  EXPECT_FALSE(ScalesMatrixByWhiteBalance());
  // Cleared by hand, since the fixture does not reset this instance and later tests would
  // otherwise see these values. The checks above use EXPECT, which does not leave the test on
  // failure, so this line is still reached.
  d.make[0] = d.model[0] = '\0';
  d.white_level = d.black_level = 0;
}

// The mask is the smallest run of one bits that covers the low 16 bits of the white level. So 4095
// gives 4095, but 4096 needs a 13th bit and gives 8191. For 0x12345 only 0x2345, or 9029, counts,
// which needs 14 bits and gives 16383.
TEST_F(ModelLevels, WhiteLevelBitMaskIsTheFullScaleOfItsBitDepth) {
  struct Case {
    uint32_t white;
    uint32_t mask;
  };
  const Case cases[] = {
      {3830, 4095},     {4095, 4095},   {4096, 8191}, {15400, 16383}, {16383, 16383},   {16300, 16383},
      {3986, 4095},     {65535, 65535}, {1, 1},       {2, 3},         {0x12345, 16383},  // low 16 bits only
      {0x10000, 65535}, {0, 65535},  // no low bit set: full 16-bit scale
  };
  for (const Case& c : cases) {
    state().white_level = c.white;
    EXPECT_EQ(WhiteLevelBitMask(state()), c.mask) << c.white;
  }
}

// Scaling is the default, even for an empty model. The comparison is exact, so a trailing space, a
// suffix or lower case is enough to lose the exception.
TEST_F(ModelLevels, OnlyTwoExactModelsKeepTheMatrixUnscaled) {
  struct Case {
    const char* model;
    bool scales;
  };
  const Case cases[] = {
      {"COOLPIX P6000", false}, {"DMC-G2", false}, {"COOLPIX P6000 ", true},  {"DMC-G2X", true},
      {"dmc-g2", true},         {"", true},        {"EOS 5D Mark III", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ScalesMatrixByWhiteBalance(image("Any", c.model)), c.scales) << c.model;
}

}  // namespace
}  // namespace halvex
