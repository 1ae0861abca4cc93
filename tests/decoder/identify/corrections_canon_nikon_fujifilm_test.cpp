// Per-camera corrections of Canon, Nikon, the headerless cameras told apart by
// their file size, and Fujifilm.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "support/ident_fixtures.h"
#include "support/sample_files.h"

namespace halvex {
namespace {

using testing::DecoderOnBytes;
using testing::FileBytes;
using testing::routine_name;

// The shared correction setup, with 12-bit samples.
struct Corrections : testing::Corrections {
  // The default file is 64 bytes long, enough for rules that read nothing from it; tests of
  // byte-level checks pass their own bytes. Twelve bits also keep the setup below the 15-bit depth
  // at which the Canon sensor table is left out and the YCC rule takes over.
  explicit Corrections(FileBytes file = FileBytes(64)) : testing::Corrections(file) { d->bits_per_sample = 12; }
};

// --- Canon sensor table ---

TEST(CanonSensorTable, RowOfTheRawSizeSetsMarginsMaskedEdgesAndPattern) {
  struct Case {
    uint16_t raw_width, raw_height;
    uint16_t left, top, width, height;
    // Only these four edge values are compared. A negative entry such as -16 must survive as a
    // signed number, hence int32_t.
    int32_t masked[4];  // [0][1], [0][3], [1][1], [1][3]
    // 0xFFFFFFFF is what the field holds before the call, so a row expecting it says that the
    // table leaves the pattern alone.
    uint32_t cfa;
  };
  // The visible size is the raw size less the margins on both sides. For 2144 x 1560, left 4 and a
  // further 52 columns on the right give 2088, and top 8 and 2 rows below give 1550. For 5632 x
  // 3710 only left and top count: 5632 - 96 = 5536 and 3710 - 17 = 3693.
  const Case cases[] = {
      {5632, 3710, 96, 17, 5536, 3693, {0, -16, 0, 0}, 0x49494949},
      {2144, 1560, 4, 8, 2088, 1550, {0, 0, 0, -25}, 0xFFFFFFFF},
      {3152, 2068, 64, 12, 3088, 2056, {16, 0, 0, 0}, 0xFFFFFFFF},
      {4176, 3062, 96, 17, 4072, 3045, {0, -16, 0, -7}, 0x49494949},
      {8896, 5920, 160, 64, 8736, 5856, {0, 0, 0, 0}, 0xFFFFFFFF},
      // No row of this size: nothing changes.
      {5000, 3000, 0, 0, 5000, 3000, {0, 0, 0, 0}, 0xFFFFFFFF},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.raw_width << "x" << k.raw_height);
    Corrections c;
    // Visible and raw size start equal, so the size without a row must come out exactly as it went
    // in, and any trimming seen in the other cases is the table's work.
    c->raw_width = c->width = k.raw_width;
    c->raw_height = c->height = k.raw_height;
    // With no loader chosen the table must supply one. The expectation below holds for 5000 x 3000
    // too, so the default loader does not depend on finding a row.
    c->load_raw = nullptr;
    c->apply_canon_sensor_table();
    EXPECT_EQ(routine_name(c->load_raw), "ljpeg_load_raw");
    EXPECT_EQ(c->left_margin, k.left);
    EXPECT_EQ(c->top_margin, k.top);
    EXPECT_EQ(c->width, k.width);
    EXPECT_EQ(c->height, k.height);
    EXPECT_EQ(c->masked_areas[0][1], k.masked[0]);
    EXPECT_EQ(c->masked_areas[0][3], k.masked[1]);
    EXPECT_EQ(c->masked_areas[1][1], k.masked[2]);
    EXPECT_EQ(c->masked_areas[1][3], k.masked[3]);
    EXPECT_EQ(c->cfa_pattern, k.cfa);
  }
}

TEST(CanonSensorTable, KeepsAChosenLoaderAndMovesTheMarginsOfOneCameraFamily) {
  // 0x2710000 lies between the two ids that are moved, so a plain range check from the first to
  // the last would wrongly include it. The moved pair differs only in bit 0x20000.
  for (auto [id, moved] : {std::pair{0x2700000u, true}, std::pair{0x2720000u, true}, std::pair{0x2710000u, false}}) {
    Corrections c;
    c->camera_id = id;
    c->apply_canon_sensor_table();
    // The setup comes with this loader already chosen, and the table may fill in ljpeg_load_raw
    // only where there is none.
    EXPECT_EQ(routine_name(c->load_raw), "unpacked_load_raw");
    EXPECT_EQ(c->left_margin, moved ? 8 : 0) << std::hex << id;
    EXPECT_EQ(c->top_margin, moved ? 16 : 0) << std::hex << id;
  }
}

TEST(CanonSensorTable, RunsOnlyForHeaderNamedCanonFilesBelowFifteenBits) {
  // A header-named CR2 of the 5632 x 3710 sensor, through the whole step.
  Corrections cr2;
  std::strcpy(cr2->make, "Canon");
  std::strcpy(cr2->model, "EOS Foo");
  cr2->raw_width = cr2->width = 5632;
  cr2->raw_height = cr2->height = 3710;
  // Clearing the loader lets the last check of this block show that the table ran as part of the
  // whole step.
  cr2->load_raw = nullptr;
  cr2->correct_and_choose_loader();
  EXPECT_EQ(cr2->width, 5536);
  EXPECT_EQ(cr2->height, 3693);
  EXPECT_EQ(cr2->left_margin, 96);
  EXPECT_EQ(cr2->top_margin, 17);
  // Read as two-bit colours from the low end, 0x49 is 1, 2, 0, 1. The lowest 1 becomes 3, which
  // gives 0x4B.
  EXPECT_EQ(cr2->cfa_pattern, 0x4B4B4B4Bu);  // 0x49494949 with its second green renumbered
  EXPECT_EQ(routine_name(cr2->load_raw), "ljpeg_load_raw");

  // 15 bits: the sensor table is skipped (3344 x 2484 has a row) and the
  // YCC rule narrows 3344 to 3272.
  Corrections ycc;
  std::strcpy(ycc->make, "Canon");
  ycc->bits_per_sample = 15;
  ycc->raw_width = ycc->width = 3344;
  ycc->raw_height = 2484;
  // The visible height already differs from the raw 2484 here. Had the table run, it would have
  // worked the height out anew; 2224 must come through unchanged.
  ycc->height = 2224;
  ycc->correct_and_choose_loader();
  EXPECT_EQ(ycc->width, 3272);
  EXPECT_EQ(ycc->height, 2224);
  EXPECT_EQ(ycc->left_margin, 0);
  // YCC data has three full samples at each pixel, so there is no colour pattern and both the
  // channel and the sample count become 3.
  EXPECT_EQ(ycc->cfa_pattern, 0u);
  EXPECT_EQ(ycc->channel_count, 3u);
  EXPECT_EQ(ycc->samples_per_pixel, 3u);
  EXPECT_EQ(routine_name(ycc->load_raw), "canon_ycc_load_raw");

  // Named by its file size: the size row's loader and geometry stay.
  Corrections sized;
  std::strcpy(sized->make, "Canon");
  // A non-zero size key marks a file named by its length. The raw size is the one from the first
  // block, so if the table ran it would show as width 5536 and left margin 96.
  sized->size_key = 5000000;
  sized->raw_width = sized->width = 5632;
  sized->raw_height = sized->height = 3710;
  sized->correct_and_choose_loader();
  EXPECT_EQ(routine_name(sized->load_raw), "unpacked_load_raw");
  EXPECT_EQ(sized->width, 5632);
  EXPECT_EQ(sized->left_margin, 0);
}

// Frames taller than wide have both their visible and raw sides swapped. 3888 x 7200 becomes 7200
// x 3888 and is then rescaled to 6480 x 4320, which has the same 27993600 pixels; the raw size
// takes the same values. The 3872-wide frame only loses 6 columns, and its raw size stays.
TEST(CanonCorrections, YccFramesStandUprightAndTheLargestIsRescaled) {
  struct Case {
    uint16_t width, height, raw_width, raw_height;
    uint16_t out_width, out_height, out_raw_width, out_raw_height;
  };
  const Case cases[] = {
      {2000, 3000, 2010, 3010, 3000, 2000, 3010, 2010},
      {3888, 7200, 3900, 7210, 6480, 4320, 6480, 4320},
      {3872, 2592, 3872, 2592, 3866, 2592, 3872, 2592},
  };
  for (const Case& k : cases) {
    Corrections c;
    std::strcpy(c->make, "Canon");
    c->bits_per_sample = 15;
    c->width = k.width;
    c->height = k.height;
    c->raw_width = k.raw_width;
    c->raw_height = k.raw_height;
    // Calling the one rule directly keeps the rest of the step, such as loader choice and pattern
    // renumbering, out of the result.
    c->apply_canon_nikon_fujifilm_rule(ident::CameraRuleId::canon_15bit);
    EXPECT_EQ(c->width, k.out_width) << k.width;
    EXPECT_EQ(c->height, k.out_height) << k.width;
    EXPECT_EQ(c->raw_width, k.out_raw_width) << k.width;
    EXPECT_EQ(c->raw_height, k.out_raw_height) << k.width;
  }
}

TEST(CanonCorrections, EarlyPowerShotsGetTheirFixedLayouts) {
  // These models get their whole geometry from the name, so the expected sizes bear no relation to
  // the 1552 x 1100 frame the test starts from. All of them use four colours, and the bit depth
  // has to be changed together with the loader: the packed ones hold 10 bits, not the 12 of the
  // setup.
  struct Case {
    const char* model;
    uint16_t height, width, raw_width;
    uint32_t cfa, channels, flags, bits;
    const char* loader;
  };
  const Case cases[] = {
      {"PowerShot 600", 613, 854, 896, 0xE1E4E1E4, 4, 0, 12, "canon600_load_raw"},
      {"PowerShot A5", 773, 960, 992, 0x1E4E1E4E, 4, 264, 10, "bit_packed_load_raw"},
      {"PowerShot A5 Zoom", 773, 960, 992, 0x1E4E1E4E, 4, 264, 10, "bit_packed_load_raw"},
      {"PowerShot A50", 968, 1290, 1320, 0x1B4E4B1E, 4, 264, 10, "bit_packed_load_raw"},
      {"PowerShot Pro70", 1024, 1552, 1552, 0x1E4B4E1B, 4, 264, 10, "bit_packed_load_raw"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.model);
    Corrections c;
    std::strcpy(c->make, "Canon");
    std::strcpy(c->model, k.model);
    c->size_key = 1;  // named by size: the sensor table stays out of it
    c->raw_width = c->width = 1552;
    c->raw_height = c->height = 1100;
    c->correct_and_choose_loader();
    EXPECT_EQ(c->height, k.height);
    EXPECT_EQ(c->width, k.width);
    EXPECT_EQ(c->raw_width, k.raw_width);
    EXPECT_EQ(c->cfa_pattern, k.cfa);
    EXPECT_EQ(c->channel_count, k.channels);
    EXPECT_EQ(c->loader_flags, k.flags);
    EXPECT_EQ(c->bits_per_sample, k.bits);
    EXPECT_EQ(routine_name(c->load_raw), k.loader);
    // Only the two A5 names have non-square pixels, about 1.089. The comparison is exact, so the
    // rule must store the same double quotient and not a rounded constant.
    EXPECT_EQ(c->pixel_aspect_ratio,
              std::strcmp(k.model, "PowerShot A5") == 0 || std::strcmp(k.model, "PowerShot A5 Zoom") == 0 ? 256 / 235.0
                                                                                                          : 1.0);
  }
}

// Each block names one model and looks at the few fields its rule touches. Most run the whole
// step, so the patterns checked here are those after the second green has been renumbered.
TEST(CanonCorrections, LaterCanonRules) {
  Corrections g1;
  std::strcpy(g1->model, "PowerShot G1");
  g1->correct_and_choose_loader();
  EXPECT_EQ(g1->channel_count, 4u);
  EXPECT_EQ(g1->cfa_pattern, 0xB4B4B4B4u);

  Corrections sx;
  std::strcpy(sx->model, "PowerShot SX220 HS");
  sx->correct_and_choose_loader();
  EXPECT_EQ(sx->masked_areas[1][3], -4);

  Corrections d2000;
  std::strcpy(d2000->model, "EOS D2000C");
  // The rule takes the black level from entry 200 of the tone curve, so the curve must be loaded
  // before the rule runs. An unusual value such as 321 shows that it was copied and not set to a
  // constant.
  d2000->tone_curve[200] = 321;
  d2000->correct_and_choose_loader();
  EXPECT_EQ(d2000->black_level, 321u);
  EXPECT_EQ(d2000->cfa_pattern, 0xE1E1E1E1u);  // 0x61616161 with its second green renumbered

  // The 80D's sensor row leaves top 36; the rule shows two more rows.
  Corrections eos80d;
  std::strcpy(eos80d->make, "Canon");
  std::strcpy(eos80d->model, "EOS 80D");
  // The table runs first and gives 4056 - 36 = 4020 rows. The model rule then lowers the top
  // margin by 2 and adds the 2 rows to the height, so it relies on this order.
  eos80d->raw_width = eos80d->width = 6288;
  eos80d->raw_height = eos80d->height = 4056;
  eos80d->correct_and_choose_loader();
  EXPECT_EQ(eos80d->top_margin, 34);
  EXPECT_EQ(eos80d->height, 4020 + 2);

  // A margin smaller than two rows is not wrapped round.
  Corrections thin;
  std::strcpy(thin->model, "EOS 80D");
  // 1 - 2 in an unsigned 16-bit field would give 65535. The rule has to leave margin and height
  // alone when there are not two rows to give back.
  thin->top_margin = 1;
  thin->apply_canon_nikon_fujifilm_rule(ident::CameraRuleId::eos_80d);
  EXPECT_EQ(thin->top_margin, 1);
  EXPECT_EQ(thin->height, 80);
}

TEST(CanonCorrections, A610WithBrightBytesIsTheS2Is) {
  for (bool bright : {true, false}) {
    // The bytes tested lie 3340 apart from offset 3284 on. The file is filled with 15, the highest
    // value that still leaves the A610 name, and a single 16 at step 37 is enough to change it,
    // which pins the limit between 15 and 16.
    FileBytes f(3284 + 100 * 3340, 15);
    if (bright) f.u8(3284 + 37 * 3340, 16);
    Corrections c(f);
    std::strcpy(c->model, "PowerShot A610");
    c->correct_and_choose_loader();
    EXPECT_STREQ(c->model, bright ? "PowerShot S2 IS" : "PowerShot A610");
  }
}

// --- Nikon ---

TEST(NikonCorrections, ModelTextsTrimTheFrame) {
  // Several names are prefixes of others and need different trims: D40 loses 1 column but D40X
  // loses 4 columns and 3 rows, and the names that begin with D3 fall into several groups. A
  // change in the order or length of the name comparisons shows up here. Where left is set, it is
  // part of the loss: D3S gives up 4 columns, 2 of them on the left.
  struct Case {
    const char* model;
    uint16_t width, height, left;
    double aspect;
  };
  // From a 3000 x 2000 frame.
  const Case cases[] = {
      {"D1X", 2996, 2000, 0, 0.5}, {"D40X", 2996, 1997, 0, 1},      {"D60", 2996, 1997, 0, 1},
      {"D3000", 2996, 1997, 0, 1}, {"D3S", 2996, 2000, 2, 1},       {"D3100", 2972, 2000, 6, 1},
      {"D90", 2958, 2000, 0, 1},   {"COOLPIX A", 2956, 2000, 0, 1}, {"D3200", 2954, 2000, 0, 1},
      {"D610", 2954, 2000, 0, 1},  {"D800E", 2954, 2000, 0, 1},     {"Df", 2948, 2000, 2, 1},
      {"D40", 2999, 2000, 0, 1},   {"D70s", 2999, 2000, 0, 1},      {"D200", 2996, 2000, 1, 1},
      {"D2Hs", 2986, 2000, 6, 1},  {"D2Xs", 2992, 2000, 0, 1},      {"D300S", 2968, 2000, 0, 1},
      {"1 J1", 3000, 1998, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.model);
    Corrections c;
    std::strcpy(c->model, k.model);
    // Raw and visible size start equal and round, so each expected width reads as 3000 less the
    // trim, for example 3000 - 28 = 2972 for the D3100.
    c->raw_width = c->width = 3000;
    c->raw_height = c->height = 2000;
    c->correct_and_choose_loader();
    EXPECT_EQ(c->width, k.width);
    EXPECT_EQ(c->height, k.height);
    EXPECT_EQ(c->left_margin, k.left);
    EXPECT_EQ(c->pixel_aspect_ratio, k.aspect);
  }
  // The D2X keeps 3232 of its 3264 columns.
  Corrections d2x;
  std::strcpy(d2x->model, "D2X");
  // The D2X has its own case because its trim depends on the raw width: it loses 32 columns at
  // 3264, while the D2Xs above loses 8 at 3000.
  d2x->raw_width = d2x->width = 3264;
  d2x->correct_and_choose_loader();
  EXPECT_EQ(d2x->width, 3232);
  // The D200 pattern.
  Corrections d200;
  std::strcpy(d200->model, "D200");
  // The rule is run alone because the whole step would go on to renumber the second green, and
  // 0x94 would no longer be what is read back.
  d200->apply_canon_nikon_fujifilm_rule(ident::CameraRuleId::nikon_d200);
  EXPECT_EQ(d200->cfa_pattern, 0x94949494u);
}

TEST(NikonCorrections, TooNarrowFrameIsNotWrappedRound) {
  Corrections c;
  std::strcpy(c->model, "D3100");
  // The D3100 trim is 28 columns, so 20 - 28 would wrap to 65528 in the 16-bit width. The width
  // must stop at 0, and an image count of 0 then marks the file as not loadable.
  c->raw_width = c->width = 20;
  c->correct_and_choose_loader();
  EXPECT_EQ(c->width, 0);
  EXPECT_EQ(c->raw_image_count, 0u);
}

TEST(NikonCorrections, D1MultipliersD100WidthAndCoolpixFlags) {
  Corrections d1;
  std::strcpy(d1->model, "D1");
  // The inputs are chosen for round results: 527 x 256 / 527 = 256 for the first multiplier and
  // 634 x 256 / 317 = 512 for the third. The second is not scaled. The float comparison allows for
  // rounding in the division.
  d1->camera_multipliers[0] = 527;
  d1->camera_multipliers[1] = 300;
  d1->camera_multipliers[2] = 634;
  d1->correct_and_choose_loader();
  EXPECT_FLOAT_EQ(d1->camera_multipliers[0], 256);
  EXPECT_FLOAT_EQ(d1->camera_multipliers[1], 300);
  EXPECT_FLOAT_EQ(d1->camera_multipliers[2], 512);

  for (uint32_t flags : {0u, 1u}) {
    Corrections d100;
    std::strcpy(d100->model, "D100");
    // The flags, set before this step, decide whether the D100 frame is widened. When they are
    // non-zero the width grows by 3 to 3037, and the raw width becomes 3 more than that, 3040.
    d100->loader_flags = flags;
    d100->raw_width = d100->width = 3034;
    d100->correct_and_choose_loader();
    EXPECT_EQ(d100->width, flags ? 3037 : 3034);
    EXPECT_EQ(d100->raw_width, flags ? 3040 : 3034);
  }

  Corrections b;
  std::strcpy(b->model, "COOLPIX B700");
  b->correct_and_choose_loader();
  EXPECT_EQ(b->loader_flags, 24u);

  struct Case {
    const char* model;
    float iso;
    uint16_t raw_width;
    uint32_t black, flags;
  };
  // At raw width 3700 both models get flags 24, but only the P7100 at ISO 400 also gets a black
  // level; ISO 200 and the P6000 at ISO 800 do not. At 4032 the rule does not apply, so flags and
  // black both stay 0.
  const Case cases[] = {
      {"COOLPIX P7100", 400, 3700, 255, 24},
      {"COOLPIX P7100", 200, 3700, 0, 24},
      {"COOLPIX P6000", 800, 3700, 0, 24},
      {"COOLPIX P7100", 400, 4032, 0, 0},
  };
  for (const Case& k : cases) {
    Corrections c;
    std::strcpy(c->model, k.model);
    c->iso_speed = k.iso;
    c->raw_width = c->width = k.raw_width;
    c->correct_and_choose_loader();
    EXPECT_EQ(c->black_level, k.black) << k.model << " " << k.iso << " " << k.raw_width;
    EXPECT_EQ(c->loader_flags, k.flags) << k.model << " " << k.iso << " " << k.raw_width;
  }
}

// --- Headerless cameras by size ---

TEST(SizeKeyedCorrections, E900AndOptioS) {
  Corrections e900;
  // The size key alone selects the camera here; no model name is given.
  e900->size_key = 1581060;
  e900->correct_and_choose_loader();
  EXPECT_FLOAT_EQ(e900->pre_multipliers[0], 1.2085f);
  EXPECT_FLOAT_EQ(e900->pre_multipliers[1], 1.0943f);
  EXPECT_FLOAT_EQ(e900->pre_multipliers[3], 1.1103f);
  // Fixed multipliers replace the raw-colour-only state: once a rule supplies them, the flag has
  // to be cleared.
  EXPECT_EQ(e900->raw_color_only, 0u);

  Corrections optio;
  optio->size_key = 3178560;
  // The first and third multipliers are scaled by 4 and the middle one is kept, so 1.5, 1, 2
  // becomes 6, 1, 8. Multiplying by 4 is exact in binary floating point, which is why plain
  // equality is enough.
  optio->camera_multipliers[0] = 1.5f;
  optio->camera_multipliers[1] = 1;
  optio->camera_multipliers[2] = 2;
  optio->correct_and_choose_loader();
  EXPECT_EQ(optio->camera_multipliers[0], 6.0f);
  EXPECT_EQ(optio->camera_multipliers[1], 1.0f);
  EXPECT_EQ(optio->camera_multipliers[2], 8.0f);
}

TEST(SizeKeyedCorrections, E995IsToldByItsTailPattern) {
  for (bool pattern : {true, false}) {
    // The last 2000 bytes cycle through 0x00, 0x55, 0xAA and 0xFF, 500 times each. In the other
    // run they are all zero, so only one of the four values occurs and the name stays E990.
    FileBytes f(4000);
    if (pattern)
      for (int i = 0; i < 2000; ++i) f.u8(2000 + i, uint8_t((i % 4) * 0x55));
    Corrections c(f);
    c->size_key = 4771840;
    std::strcpy(c->model, "E990");
    c->correct_and_choose_loader();
    EXPECT_STREQ(c->model, pattern ? "E995" : "E990");
    // The E995 gets no multipliers of its own, so they stay at 1 and raw_color_only stays set. The
    // E990 gets both changed.
    EXPECT_FLOAT_EQ(c->pre_multipliers[0], pattern ? 1.0f : 1.196f);
    EXPECT_FLOAT_EQ(c->pre_multipliers[2], pattern ? 1.0f : 1.018f);
    EXPECT_EQ(c->raw_color_only, pattern ? 1u : 0u);
  }
}

TEST(SizeKeyedCorrections, E2500IsToldByItsMissingPackingBits) {
  for (bool packed : {true, false}) {
    // The file holds 1024 groups of 12 bytes. In the packed run eight positions of each group hold
    // 0x33, whose two low bits are both set; in the other run they are zero, which tells the E2500
    // from the E2100.
    FileBytes f(12288);
    if (packed)
      for (int g = 0; g < 1024; ++g)
        for (int b : {1, 2, 4, 6, 7, 8, 9, 11}) f.u8(size_t(g * 12 + b), 0x33);
    Corrections c(f);
    c->size_key = 2940928;
    std::strcpy(c->model, "E2100");
    c->correct_and_choose_loader();
    EXPECT_STREQ(c->model, packed ? "E2100" : "E2500");
    // The E2500 loses 2 of the setup's 80 rows and has four colours with another pattern. The
    // detection therefore has to come before geometry and colours are settled.
    EXPECT_EQ(c->height, packed ? 80 : 78);
    EXPECT_EQ(c->channel_count, packed ? 3u : 4u);
    EXPECT_EQ(c->cfa_pattern, packed ? 0xB4B4B4B4u : 0x4B4B4B4Bu);
  }
}

// Two rows of 12-bit samples as the camera packs them: MSB first in 32-bit
// words stored least significant byte first. Only the first two samples of
// each row are non-zero, so the green measure compares x against y.
void two_samples(FileBytes& f, size_t offset, uint16_t first, uint16_t second) {
  // The first sample takes bits 31 to 20, the second bits 19 to 8, and the low 8 bits begin a
  // third sample left at zero. For first = 106 (0x06A) the word is 0x06A00000, stored as 00 00 A0
  // 06. Both values must fit in 12 bits.
  f.u32le(offset, uint32_t(first) << 20 | uint32_t(second) << 8);
}

FileBytes headerless_olympus(uint16_t a0, uint16_t a1, uint16_t b0, uint16_t b1) {
  // The length equals the size key used by the tests, so the same bytes also work when the file is
  // recognised by its size alone.
  FileBytes f(4775936);
  f.u8(3072 + 8, 0x03).u8(3072 + 20, 0x03);  // key 0x33: Olympus C740UZ
  // Measure a: rows at 1188864 and 3576832; s[0] = |row0[0]|, s[1] = |row1[0]|.
  two_samples(f, 1188864, a0, 0);
  // The second row of measure a lies exactly half the file, 2387968 bytes, after the first. The
  // rows of measure b are neighbours, 3096 bytes apart, which is one packed row of 2064 samples.
  two_samples(f, 3576832, a1, 0);
  two_samples(f, 2383920, b0, 0);
  two_samples(f, 2387016, b1, 0);
  return f;
}

TEST(SizeKeyedCorrections, OlympusGreenMeasuresChooseFlagsAndPattern) {
  struct Case {
    // The measure with the larger magnitude wins. If that is b, the flags become 24; in either
    // case a negative winner turns the pattern to 0x61616161. The two decisions are separate, so
    // the cases cover them in different combinations.
    uint16_t a0, a1, b0, b1;  // measure = 100 ln(x0 / x1)
    uint32_t flags, cfa;
  };
  const Case cases[] = {
      // a = 5 (100 ln 1.06 = 5.8), b = -40 (100 ln 0.67 = -40.05): b is larger.
      {106, 100, 67, 100, 24, 0x61616161},
      // a = -40 is the larger: flags stay, the pattern turns.
      {67, 100, 106, 100, 0, 0x61616161},
      // a = 5 is the larger and positive.
      {106, 100, 1, 1, 0, 0},
      // All-zero rows give 0 / 0 for both measures: no preference either way.
      {0, 0, 0, 0, 0, 0},
      // A zero sum gives an infinite measure, which keeps its sign.
      {0, 100, 5, 10, 0, 0x61616161},
      {100, 0, 5, 100, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.a0 << " " << k.a1 << " " << k.b0 << " " << k.b1);
    Corrections c(headerless_olympus(k.a0, k.a1, k.b0, k.b1));
    c->size_key = 4775936;
    std::strcpy(c->make, "Nikon");
    std::strcpy(c->model, "E3700");
    // Rows of 2064 samples at 12 bits take 2064 x 12 / 8 = 3096 bytes, which matches the spacing
    // of the rows written into the file.
    c->raw_width = c->width = 2064;
    // Starting from zero makes an unturned pattern and untouched flags visible as 0 in the table
    // above.
    c->cfa_pattern = 0;
    c->loader_flags = 0;
    c->apply_canon_nikon_fujifilm_rule(ident::CameraRuleId::nikon_e3700_size);
    EXPECT_STREQ(c->make, "Olympus");
    EXPECT_STREQ(c->model, "C740UZ");
    EXPECT_EQ(c->loader_flags, k.flags);
    EXPECT_EQ(c->cfa_pattern, k.cfa);
  }
}

TEST(SizeKeyedCorrections, E3700AndOptio33WrFromTheHeaderTable) {
  struct Case {
    // The low two bits of byte 8 form the upper digit of the key and those of byte 20 the lower
    // one: 0x03 and 0x02 give 0x32, and 0x00 and 0x03 give 0x03. Both bytes count from offset
    // 3072.
    uint8_t d8, d20;
    const char* make;
    const char* model;
    uint32_t cfa, orientation;
  };
  const Case cases[] = {
      {0x00, 0x03, "Nikon", "E3200", 0x49494949, 0xFFFFFFFF},
      {0x03, 0x02, "Nikon", "E3700", 0, 0xFFFFFFFF},
      {0x00, 0x00, "Pentax", "Optio 33WR", 0x16161616, 1},
      {0x03, 0x01, "Nikon", "E3700", 0, 0xFFFFFFFF},  // key 0x31: no row, the size row's names stay
  };
  for (const Case& k : cases) {
    FileBytes f(4096);
    f.u8(3072 + 8, k.d8).u8(3072 + 20, k.d20);
    Corrections c(f);
    std::strcpy(c->make, "Nikon");
    std::strcpy(c->model, "E3700");
    c->cfa_pattern = 0;
    c->apply_canon_nikon_fujifilm_rule(ident::CameraRuleId::nikon_e3700_size);
    EXPECT_STREQ(c->make, k.make);
    EXPECT_STREQ(c->model, k.model);
    EXPECT_EQ(c->cfa_pattern, k.cfa) << k.model;
    EXPECT_EQ(c->orientation, k.orientation) << k.model;
  }
}

TEST(SizeKeyedCorrections, DimageZ2IsToldByItsTail) {
  // 21 and 20 sit on either side of the limit: more than 20 non-zero bytes in the last 424 make it
  // a DiMAGE Z2. Spaced 7 apart, the last one is at 576 + 140 = 716, so all of them lie inside the
  // tail.
  for (int nonzero : {21, 20}) {
    FileBytes f(1000);
    for (int i = 0; i < nonzero; ++i) f.u8(size_t(1000 - 424 + i * 7), 1);
    Corrections c(f);
    std::strcpy(c->make, "Nikon");
    std::strcpy(c->model, "E4300");
    c->size_key = 5869568;
    c->correct_and_choose_loader();
    EXPECT_STREQ(c->make, nonzero > 20 ? "Minolta" : "Nikon");
    EXPECT_STREQ(c->model, nonzero > 20 ? "DiMAGE Z2" : "E4300");
    EXPECT_EQ(c->loader_flags, nonzero > 20 ? 30u : 6u);
  }
}

// A 6291456-byte headerless file whose samples from 0x300000 are a smooth
// ramp in the given byte order.
FileBytes headerless_ramp(bool big_endian) {
  FileBytes f(6291456);
  for (int i = 0; i < 0x10000; ++i) {
    // Each value is written twice and then rises by 1, from 1000 to 2999 and round again. In the
    // right byte order neighbours are almost equal; in the wrong one a step of 1 becomes a jump of
    // 256, since 0x03E8 and 0x03E9 read as 0xE803 and 0xE903.
    const uint16_t v = uint16_t(1000 + (i / 2) % 2000);
    if (big_endian) {
      f.u16be(0x300000 + 2 * size_t(i), v);
    } else {
      f.u16le(0x300000 + 2 * size_t(i), v);
    }
  }
  return f;
}

TEST(SizeKeyedCorrections, RoverShotBytesDecideBetweenItAndTheIsgBack) {
  // Both files have the length of 2048 x 1536 two-byte samples, so only the byte order can
  // separate the cameras. Little-endian data keeps the full frame. Big-endian data gets margins
  // that fill the same frame: 28 + 2020 = 2048 and 16 + 1520 = 1536.
  for (bool big : {false, true}) {
    DecoderOnBytes d(headerless_ramp(big));
    d.identify();
    EXPECT_EQ(d->byte_order, big ? 0x4D4D : 0x4949);
    EXPECT_STREQ(d->make, big ? "ISG" : "RoverShot");
    EXPECT_STREQ(d->model, big ? "2020x1520" : "3320AF");
    EXPECT_EQ(d->top_margin, big ? 16 : 0);
    EXPECT_EQ(d->left_margin, big ? 28 : 0);
    EXPECT_EQ(d->width, big ? 2020 : 2048);
    EXPECT_EQ(d->height, big ? 1520 : 1536);
    if (big) {
      EXPECT_EQ(d->white_level, 0xF5C0u);
    }
  }
}

TEST(SizeKeyedCorrections, HeaderlessOlympusThroughIdentification) {
  DecoderOnBytes d(headerless_olympus(106, 100, 67, 100));
  // The size row looks for the camera's companion JPEG beside the file.
  d->input_path = "/nonexistent-halvex/DSCN0001.RAW";
  d.identify();
  EXPECT_STREQ(d->make, "Olympus");
  EXPECT_STREQ(d->model, "C740UZ");
  EXPECT_EQ(d->loader_flags, 24u);
  EXPECT_EQ(d->cfa_pattern, 0xE1E1E1E1u);  // 0x61616161 with its second green renumbered
}

// --- Fujifilm ---

TEST(FujifilmCorrections, MarginsCentreTheImageOnEvenRowsAndColumns) {
  // A margin is half the difference between raw and visible size, rounded down to an even number
  // so that the colour pattern keeps its phase: (3024 - 3016) / 2 = 4. Some widths have a fixed
  // left margin instead, 4 for 4936 and 0 for 4032. S2Pro takes its visible size from the name, so
  // the 100 x 100 input is ignored.
  struct Case {
    const char* model;
    uint16_t raw_width, raw_height, width, height;
    uint16_t out_width, out_height, left, top;
    uint32_t cfa, orientation;
  };
  const Case cases[] = {
      {"X-T1", 4032, 3024, 4016, 3016, 4016, 3016, 8, 4, 0xFFFFFFFF, 0xFFFFFFFF},
      {"X-E1", 4940, 3296, 4032, 3016, 4032, 3016, 0, 140, 0xFFFFFFFF, 0xFFFFFFFF},
      {"S9500", 3400, 2800, 3328, 2600, 3262, 2600, 34, 100, 0xFFFFFFFF, 0xFFFFFFFF},
      {"X100", 5000, 3300, 4936, 3296, 4936, 3296, 4, 2, 0xFFFFFFFF, 0xFFFFFFFF},
      {"S5600", 2900, 2200, 2848, 2136, 2848, 2136, 26, 32, 0x16161616, 0xFFFFFFFF},
      {"HS50EXR", 4000, 3000, 3900, 2900, 3902, 2900, 0, 50, 0x16161616, 0xFFFFFFFF},
      {"FinePixS2Pro", 2900, 2200, 100, 100, 2880, 2144, 10, 28, 0xFFFFFFFF, 6},
      // A visible area larger than the frame gets no margin at all.
      {"X-A1", 3000, 2000, 3100, 2100, 3100, 2100, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.model);
    Corrections c;
    std::strcpy(c->make, "Fujifilm");
    std::strcpy(c->model, k.model);
    c->raw_width = k.raw_width;
    c->raw_height = k.raw_height;
    c->width = k.width;
    c->height = k.height;
    c->apply_canon_nikon_fujifilm_rule(ident::CameraRuleId::fujifilm);
    EXPECT_STREQ(c->model, std::strcmp(k.model, "FinePixS2Pro") == 0 ? "S2Pro" : k.model);
    EXPECT_EQ(c->width, k.out_width);
    EXPECT_EQ(c->height, k.out_height);
    EXPECT_EQ(c->left_margin, k.left);
    EXPECT_EQ(c->top_margin, k.top);
    EXPECT_EQ(c->cfa_pattern, k.cfa);
    EXPECT_EQ(c->orientation, k.orientation);
  }
}

TEST(FujifilmCorrections, SideBySideFramesWidenTheRow) {
  Corrections c;
  std::strcpy(c->make, "Fujifilm");
  c->fuji_sensor_layout = 1;
  // With this layout the frames lie next to each other in a row, so the raw width is multiplied by
  // their number: 2 x 2000 = 4000.
  c->raw_image_count = 2;
  c->raw_width = 2000;
  c->apply_canon_nikon_fujifilm_rule(ident::CameraRuleId::fujifilm);
  EXPECT_EQ(c->raw_width, 4000);
  EXPECT_EQ(c->raw_image_count, 2u);

  // A count that would wrap the 16-bit row width leaves the file unloadable.
  Corrections wide;
  std::strcpy(wide->make, "Fujifilm");
  wide->fuji_sensor_layout = 1;
  // 40 x 2000 = 80000 does not fit in 16 bits and would wrap to 14464. The width must stay as it
  // was, and a count of 0 stops the file from being loaded with wrong rows.
  wide->raw_image_count = 40;
  wide->raw_width = 2000;
  wide->apply_canon_nikon_fujifilm_rule(ident::CameraRuleId::fujifilm);
  EXPECT_EQ(wide->raw_width, 2000);
  EXPECT_EQ(wide->raw_image_count, 0u);
}

TEST(FujifilmCorrections, XTransLayoutIsTurnedToTheVisibleCorner) {
  Corrections c;
  std::strcpy(c->make, "Fujifilm");
  // Pattern 9 marks the 6 x 6 X-Trans layout. Each cell of the file's table is filled with its own
  // index, row x 6 + column, so a value read back tells which cell it came from.
  c->cfa_pattern = 9;
  for (int r = 0; r < 6; ++r)
    for (int k = 0; k < 6; ++k) c->xtrans_file_pattern[r][k] = uint8_t(r * 6 + k);
  // Margins 2 (top) and 8 (left): rows start at 2, columns at 8 mod 6 = 2.
  c->raw_width = 116;
  c->width = 100;
  c->raw_height = 84;
  c->height = 80;
  c->apply_canon_nikon_fujifilm_rule(ident::CameraRuleId::fujifilm);
  // The expected cells below hold only for these margins, so the test stops if they differ. Cell
  // [4][5] then comes from row (4 + 2) mod 6 = 0 and column (5 + 2) mod 6 = 1, and its value is 1.
  ASSERT_EQ(c->top_margin, 2);
  ASSERT_EQ(c->left_margin, 8);
  EXPECT_EQ(c->xtrans_pattern[0][0], 2 * 6 + 2);
  EXPECT_EQ(c->xtrans_pattern[3][3], 5 * 6 + 5);
  EXPECT_EQ(c->xtrans_pattern[4][5], 0 * 6 + 1);
  EXPECT_EQ(c->xtrans_pattern[5][0], 1 * 6 + 2);
}

// --- Real files ---

using testing::read_file;

TEST(CanonNikonFujifilmSamples, IdentifiedSizesAgreeWithTheFiles) {
  if (!std::filesystem::is_directory(HALVEX_SAMPLES_DIR)) GTEST_SKIP() << "no sample folder";
  struct Case {
    const char* file;
    const char* make;
    const char* model;
    int raw_width, raw_height;  // exiftool SensorWidth/Height, ImageWidth/Height for the NEF
    int width, height, left, top;
  };
  const Case cases[] = {
      // The sensor table's rows for the two sensors.
      {"digicam_corpus/Canon_PowerShot_G2_CRW_0304.CRW", "Canon", "PowerShot G2", 2376, 1728, 2312, 1720, 12, 6},
      {"digicam_corpus/Canon_PowerShot_S40_CRW_0101.CRW", "Canon", "PowerShot S40", 2376, 1728, 2312, 1720, 12, 6},
      {"exiftool/CanonRaw.crw", "Canon", "EOS DIGITAL REBEL", 3152, 2068, 3088, 2056, 64, 12},
      // The D70 loses its last column.
      {"exiftool/Nikon.nef", "Nikon", "D70", 3040, 2014, 3039, 2014, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    const std::string path = std::string(HALVEX_SAMPLES_DIR) + "/" + k.file;
    // One absent sample is passed over so that the others are still checked; only a missing folder
    // skips the whole test.
    if (!std::filesystem::exists(path)) continue;
    FileBytes bytes;
    const auto data = read_file(path);
    bytes.raw(0, data.data(), data.size());
    DecoderOnBytes d(bytes);
    d.identify();
    EXPECT_STREQ(d->make, k.make);
    EXPECT_STREQ(d->model, k.model);
    EXPECT_EQ(d->raw_width, k.raw_width);
    EXPECT_EQ(d->raw_height, k.raw_height);
    EXPECT_EQ(d->width, k.width);
    EXPECT_EQ(d->height, k.height);
    EXPECT_EQ(d->left_margin, k.left);
    EXPECT_EQ(d->top_margin, k.top);
    // A count of 1 shows that the file passed identification as loadable, besides having the right
    // sizes.
    EXPECT_EQ(d->raw_image_count, 1u);
  }
}

// The trimmed CR2 and RAF samples: their names reach the rules; the sizes
// come from parsers that do not give them yet (exiftool: sensor 3516 x 2328
// for the CR2, raw 4352 x 1444 for the RAF).
TEST(CanonNikonFujifilmSamples, TrimmedSamplesAreNamed) {
  if (!std::filesystem::is_directory(HALVEX_SAMPLES_DIR)) GTEST_SKIP() << "no sample folder";
  // Only make and model are compared, because these trimmed files do not yield sizes the geometry
  // rules could be checked against.
  for (auto [file, make, model] : {std::tuple{"exiftool/CanonRaw.cr2", "Canon", "EOS 350D DIGITAL"},
                                   std::tuple{"exiftool/FujiFilm.raf", "Fujifilm", "S5Pro"}}) {
    const std::string path = std::string(HALVEX_SAMPLES_DIR) + "/" + file;
    if (!std::filesystem::exists(path)) continue;
    FileBytes bytes;
    const auto data = read_file(path);
    bytes.raw(0, data.data(), data.size());
    DecoderOnBytes d(bytes);
    d.identify();
    EXPECT_STREQ(d->make, make) << file;
    EXPECT_STREQ(d->model, model) << file;
  }
}

}  // namespace
}  // namespace halvex
