// Per-camera corrections of the layered-sensor files and of the makers other
// than Canon, Nikon and Fujifilm, run one rule at a time on a prepared state
// and through the whole identification on small files and real samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/ident_fixtures.h"

namespace halvex {
namespace {

using ident::CameraRuleId;
using testing::DecoderOnBytes;
using testing::FileBytes;
using testing::routine_name;

// A decoder after the reset, over the given bytes, with a plausible raw file
// state that each test adjusts before running one rule.
struct Rule {
  // The reset comes first, since it would clear the names and sizes set here. Foo and Bar match no
  // camera, and the missing loader lets a test see which one a rule picks. Visible and raw size
  // start at 1000 x 800, so many expected sizes below are that less a trim.
  explicit Rule(FileBytes file = FileBytes(64)) : d(file) {
    d->reset_identification_fields();
    d->read_file_header();
    std::strcpy(d->make, "Foo");
    std::strcpy(d->model, "Bar");
    d->raw_width = d->width = 1000;
    d->raw_height = d->height = 800;
    d->load_raw = nullptr;
  }
  Decoder* operator->() { return d.operator->(); }
  // Skips the lookup by make, model and size, so a rule can be run on a state that would not have
  // selected it.
  void run(ident::CameraRuleId rule) { d->apply_other_camera_rule(rule); }
  DecoderOnBytes d;
};

// The other tests call rules by id, so this one makes sure the ids are really selected. The cases
// mix the kinds of condition: a full name, the start of a name (WB550x), a raw width (6496), a raw
// height (3714), and a model without its usual maker (easyshare Z under Foo).
TEST(OtherCameraCorrections, RuleNumbersOfTheChainReachTheseCorrections) {
  struct Case {
    const char* make;
    const char* model;
    uint16_t raw_width, raw_height;
    CameraRuleId rule;
  };
  const Case cases[] = {
      {"Konica", "KD-400Z", 1000, 800, CameraRuleId::konica_kd400z},
      {"MINOLTA", "DiMAGE A1", 1000, 800, CameraRuleId::minolta},
      {"Pentax", "*ist DS", 1000, 800, CameraRuleId::pentax_ist_ds},
      {"Samsung", "NX1", 6496, 800, CameraRuleId::samsung_width_6496},
      {"Samsung", "X", 1000, 3714, CameraRuleId::samsung_height_3714},
      {"Samsung", "WB550x", 1000, 800, CameraRuleId::samsung_wb550},
      {"Leaf", "Aptus", 1000, 800, CameraRuleId::leaf},
      {"Leica", "M8", 1000, 800, CameraRuleId::leica_panasonic},
      {"Olympus", "C770UZ", 1000, 800, CameraRuleId::olympus_c770uz},
      {"Sony", "DSLR-A100", 1000, 800, CameraRuleId::sony_dslr_a100},
      {"KODAK", "DCS760M", 1000, 800, CameraRuleId::kodak},
      {"Foo", "easyshare Z", 1000, 800, CameraRuleId::kodak_easyshare},
      {"Apple", "QuickTake 150", 100, 80, CameraRuleId::apple_quicktake},
      {"Rollei", "d530flex", 1316, 800, CameraRuleId::rollei_no_loader},
  };
  for (const Case& c : cases) {
    Rule r;
    std::strcpy(r->make, c.make);
    std::strcpy(r->model, c.model);
    r->raw_width = c.raw_width;
    r->raw_height = c.raw_height;
    // Only the first matching rule is compared, so this also guards the order of the chain.
    EXPECT_EQ(r->first_camera_rule(), c.rule) << c.model;
  }
  Rule layered;
  layered->layered_sensor = 1;
  std::strcpy(layered->make, "Sony");  // layered sensors win over every maker rule
  EXPECT_EQ(layered->first_camera_rule(), CameraRuleId::layered_sensor);
}

TEST(OtherCameraCorrections, LayeredSensorSetsPixelRatioAndFullColor) {
  struct Case {
    uint16_t width, height;
    // One side being more than twice the other means that the pixels are not square: 2000 > 2 x
    // 900 gives 0.5, the upright 900 x 2000 gives 2.0, and 1000 x 800 stays at 1.
    double ratio;
  } cases[] = {{2000, 900, 0.5}, {900, 2000, 2.0}, {1000, 800, 1.0}};
  for (const Case& c : cases) {
    Rule r;
    r->pixel_aspect_ratio = 1.0;
    r->width = c.width;
    r->height = c.height;
    // A pattern is set beforehand so that the 0 expected below is clearly the rule's doing.
    // Layered sensors measure all the colours at each pixel and have no pattern.
    r->cfa_pattern = 0x94949494;
    r.run(CameraRuleId::layered_sensor);
    EXPECT_EQ(r->pixel_aspect_ratio, c.ratio) << c.width;
    EXPECT_EQ(r->cfa_pattern, 0u);
  }
}

TEST(OtherCameraCorrections, KonicaAndMinoltaClosingGroups) {
  Rule k400;
  k400.run(CameraRuleId::konica_kd400z);
  EXPECT_EQ(k400->height, 1712);
  EXPECT_EQ(k400->width, 2312);
  EXPECT_EQ(k400->raw_width, 2336);
  EXPECT_EQ(routine_name(k400->load_raw), "unpacked_load_raw");
  EXPECT_EQ(k400->white_level, 991u);
  // 0x4D4D marks big-endian samples. It has to be set together with the unpacked loader, which
  // would otherwise read them in whatever order the header left behind.
  EXPECT_EQ(k400->byte_order, 0x4D4D);

  Rule k510;
  // The rule moves the data start forward by 14 bytes and does not set a fixed place, so a
  // non-zero start is needed to tell the two apart: 100 + 14 = 114.
  k510->data_offset = 100;
  k510.run(CameraRuleId::konica_kd510z);
  EXPECT_EQ(k510->height, 1956);
  EXPECT_EQ(k510->width, 2607);
  EXPECT_EQ(k510->raw_width, 2624);
  EXPECT_EQ(k510->data_offset, 114);
  EXPECT_EQ(k510->cfa_pattern, 0x61616161u);
  EXPECT_EQ(k510->white_level, 991u);
}

TEST(OtherCameraCorrections, MinoltaModels) {
  Rule a200;
  std::strcpy(a200->model, "DiMAGE A200");
  a200.run(CameraRuleId::minolta);
  EXPECT_EQ(a200->cfa_pattern, 0x49494949u);
  EXPECT_EQ(a200->bits_per_sample, 12u);
  EXPECT_EQ(a200->white_level, 0xFFFu);  // set while no loader was chosen
  EXPECT_EQ(routine_name(a200->load_raw), "bit_packed_load_raw");

  Rule a1;
  std::strcpy(a1->model, "DiMAGE A1");
  // With a loader already chosen, the rule must not set the 12-bit white level, so it stays 0. The
  // preset pattern also stays, as only the A200 gets another one.
  a1->load_raw = &Decoder::unpacked_load_raw;
  a1->cfa_pattern = 0x94949494;
  a1.run(CameraRuleId::minolta);
  EXPECT_EQ(a1->cfa_pattern, 0x94949494u);
  EXPECT_EQ(a1->white_level, 0u);

  // The Dynax name goes behind the model text; the model itself is kept.
  for (auto [model, dynax] : {std::pair{"ALPHA-7 DIGITAL", "DYNAX 7 DIGITAL "},
                              std::pair{"MAXXUM 5D", "DYNAX 5D        "}, std::pair{"DYNAX 7D", "DYNAX 7D        "}}) {
    Rule r;
    std::strcpy(r->model, model);
    r.run(CameraRuleId::minolta);
    EXPECT_STREQ(r->model, model);
    // The second name starts at position 20 of the same buffer, behind the end of the first. It is
    // DYNAX, a space, and the model text after its brand word padded to 10 characters, 16 in all.
    // The longest model here has 15 characters, so the two do not overlap.
    EXPECT_STREQ(r->model + 20, dynax);
    EXPECT_EQ(routine_name(r->load_raw), "bit_packed_load_raw");
  }

  struct G {
    const char* model;
    uint16_t height, width, raw_width;
  } gs[] = {{"DiMAGE G400", 1716, 2304, 1000},
            {"DiMAGE G500", 1956, 2607, 2624},
            {"DiMAGE G600", 2136, 2848, 1000},
            {"DiMAGE G7", 800, 1000, 1000}};
  for (const G& g : gs) {
    Rule r;
    std::strcpy(r->model, g.model);
    r.run(CameraRuleId::minolta);
    EXPECT_EQ(r->height, g.height) << g.model;
    EXPECT_EQ(r->width, g.width) << g.model;
    EXPECT_EQ(r->raw_width, g.raw_width) << g.model;
    EXPECT_EQ(r->data_offset, 14);
    EXPECT_EQ(r->cfa_pattern, 0x61616161u);
    EXPECT_EQ(routine_name(r->load_raw), "unpacked_load_raw");
    EXPECT_EQ(r->white_level, 991u);
  }
}

TEST(OtherCameraCorrections, PentaxAndSamsungGeometry) {
  // Several rules branch on raw width or bit depth, so they appear twice. For width 5632, 12 bits
  // give 44 + 5530 and 14 bits give 46 + 5528: both end at column 5574. The EX1 loses 6 columns
  // and 20 rows, and in its wider frame 46 columns and 10 rows more: 3720 - 6 - 46 = 3668. At
  // height 3714 only raw width 5600 keeps its margins.
  struct Case {
    CameraRuleId rule;
    uint16_t raw_width, raw_height, width, height;
    uint32_t bits;
    uint16_t want_width, want_height, want_left, want_top;
    uint32_t want_flags;
  } cases[] = {
      {CameraRuleId::pentax_ist_ds, 3040, 2024, 3040, 2024, 12, 3040, 2022, 0, 0, 0},
      {CameraRuleId::samsung_width_4704, 4704, 3136, 4704, 3136, 12, 4688, 3128, 8, 8, 256},
      {CameraRuleId::samsung_height_3714, 5600, 3714, 5600, 3714, 12, 5536, 3696, 64, 18, 0},
      {CameraRuleId::samsung_height_3714, 5632, 3714, 5632, 3714, 12, 5536, 3696, 0, 0, 0},
      {CameraRuleId::samsung_width_5632, 5632, 3700, 5632, 3700, 12, 5530, 3694, 44, 2, 80},
      {CameraRuleId::samsung_width_5632, 5632, 3700, 5632, 3700, 14, 5528, 3694, 46, 2, 0},
      {CameraRuleId::samsung_width_5664, 5664, 3714, 5664, 3714, 12, 5544, 3697, 96, 17, 0},
      {CameraRuleId::samsung_ex1, 3688, 2760, 3688, 2760, 12, 3682, 2740, 0, 2, 0},
      {CameraRuleId::samsung_ex1, 3720, 2760, 3720, 2760, 12, 3668, 2730, 0, 8, 0},
      {CameraRuleId::samsung_wb2000, 3728, 2800, 3728, 2800, 12, 3718, 2797, 0, 2, 0},
      {CameraRuleId::samsung_wb2000, 3800, 2800, 3800, 2800, 12, 3734, 2769, 0, 8, 0},
      {CameraRuleId::nokia_n95, 100, 80, 100, 80, 12, 100, 78, 0, 2, 0},
  };
  for (const Case& c : cases) {
    Rule r;
    r->raw_width = c.raw_width;
    r->raw_height = c.raw_height;
    r->width = c.width;
    r->height = c.height;
    r->bits_per_sample = c.bits;
    r.run(c.rule);
    EXPECT_EQ(r->width, c.want_width) << c.rule << " " << c.raw_width;
    EXPECT_EQ(r->height, c.want_height) << c.rule << " " << c.raw_width;
    EXPECT_EQ(r->left_margin, c.want_left) << c.rule << " " << c.raw_width;
    EXPECT_EQ(r->top_margin, c.want_top) << c.rule << " " << c.raw_width;
    EXPECT_EQ(r->loader_flags, c.want_flags) << c.rule << " " << c.raw_width;
  }
  Rule ist;
  ist.run(CameraRuleId::pentax_ist_d);
  EXPECT_EQ(ist->data_error_count, -1);
  EXPECT_EQ(routine_name(ist->load_raw), "unpacked_load_raw");
  Rule ex2f;
  ex2f.run(CameraRuleId::samsung_ex2f);
  EXPECT_EQ(ex2f->width, 4070);
  EXPECT_EQ(ex2f->height, 3045);
  EXPECT_EQ(ex2f->byte_order, 0x4949);
  EXPECT_EQ(ex2f->cfa_pattern, 0x49494949u);
  Rule wb;
  // The trailing space in the name has to go, so that later comparisons and the user see the plain
  // model.
  std::strcpy(wb->model, "WB550 ");
  wb.run(CameraRuleId::samsung_wb550);
  EXPECT_STREQ(wb->model, "WB550");
}

TEST(OtherCameraCorrections, SamsungBlackLevelFromBitDepthIsGuarded) {
  for (auto [bits, black] :
       {std::pair{12u, 32u}, std::pair{14u, 128u}, std::pair{7u, 1u}, std::pair{3u, 0u}, std::pair{60u, 0u}}) {
    Rule r;
    // The level is 1 shifted left by bits - 7: 12 bits give 1 << 5 = 32 and 14 give 128. A depth
    // of 3 would shift by a negative count and 60 by 53, both undefined for a 32-bit value, so
    // these depths must give 0.
    r->bits_per_sample = bits;
    r.run(CameraRuleId::samsung_width_6496);
    EXPECT_EQ(r->black_level, black) << bits;
    EXPECT_EQ(r->cfa_pattern, 0x61616161u);
  }
}

TEST(OtherCameraCorrections, GammaCurvesOfSmallCameras) {
  Rule vga;
  vga.run(CameraRuleId::vga_640x480);
  // 8-bit samples encoded with a 0.45 power and a 4.5 toe, back to linear:
  // ((128 / 255 + 0.099) / 1.099) ^ (1 / 0.45) = 0.2616 of the range.
  EXPECT_EQ(vga->tone_curve[0], 0);
  // 0.2616 of 65535 is about 17144, and the tolerance of 0.002 allows 131 either way, enough for
  // the four digits used.
  EXPECT_NEAR(vga->tone_curve[128], 0.2616 * 65535, 0.002 * 65535);
  // An 8-bit sample cannot reach entry 256; from there the curve is at full scale.
  EXPECT_EQ(vga->tone_curve[256], 0xFFFF);

  Rule pixl;
  pixl.run(CameraRuleId::pixl);
  EXPECT_EQ(pixl->top_margin, 4);
  EXPECT_EQ(pixl->left_margin, 32);
  // The margins come off the starting frame: 800 - 4 = 796 rows and 1000 - 32 = 968 columns.
  EXPECT_EQ(pixl->height, 796);
  EXPECT_EQ(pixl->width, 968);
  EXPECT_LT(pixl->tone_curve[10], pixl->tone_curve[200]);
  EXPECT_EQ(pixl->tone_curve[256], 0xFFFF);
}

TEST(OtherCameraCorrections, HasselbladSizesAndMultiShot) {
  Rule multi;
  multi->raw_width = 7262;
  // Three samples per pixel mean a multi-shot file: the image count becomes 4 and the pattern is
  // dropped. The plain lossless JPEG loader set here must also be exchanged for the Hasselblad
  // one.
  multi->samples_per_pixel = 3;
  multi->load_raw = &Decoder::ljpeg_load_raw;
  multi.run(CameraRuleId::hasselblad);
  EXPECT_EQ(multi->raw_image_count, 4u);
  EXPECT_EQ(multi->cfa_pattern, 0u);
  EXPECT_EQ(multi->height, 5444);
  EXPECT_EQ(multi->width, 7248);
  EXPECT_EQ(routine_name(multi->load_raw), "hasselblad_load_raw");

  Rule h6d;
  h6d->raw_width = 9044;
  // The rule adds 256 to the level already found instead of replacing it, so 10 becomes 266. With
  // a black level of 0 the test could not tell the two apart.
  h6d->black_level = 10;
  h6d->samples_per_pixel = 1;
  h6d->raw_image_count = 1;
  h6d.run(CameraRuleId::hasselblad);
  EXPECT_EQ(h6d->black_level, 266u);
  EXPECT_EQ(h6d->white_level, 0x8101u);
  EXPECT_EQ(h6d->loader_flags, 256u);
  EXPECT_EQ(h6d->raw_image_count, 1u);

  Rule v96;
  v96->raw_width = 4090;
  v96->width = 4090;
  v96->height = 4096;
  v96.run(CameraRuleId::hasselblad);
  EXPECT_STREQ(v96->model, "V96C");
  // For raw width 4090 the trim is 10 columns and 6 rows, and the rule also supplies the model
  // name.
  EXPECT_EQ(v96->width, 4080);
  EXPECT_EQ(v96->height, 4090);

  Rule h39;
  h39->raw_width = 8282;
  h39->width = 8282;
  h39->height = 6000;
  h39.run(CameraRuleId::hasselblad);
  EXPECT_EQ(h39->width, 8200);
  EXPECT_EQ(h39->height, 5916);
  // The 82 columns taken from 8282 are split evenly, 41 on each side.
  EXPECT_EQ(h39->left_margin, 41);
}

TEST(OtherCameraCorrections, SinarKeepsItsLoaderAndFullColorShots) {
  Rule r;
  // More than one shot means that each pixel has full colour, so the preset pattern must be
  // cleared. The rule also has to supply the loader, since none is set at the start.
  r->raw_image_count = 4;
  r->cfa_pattern = 0x94949494;
  r.run(CameraRuleId::sinar);
  EXPECT_EQ(routine_name(r->load_raw), "unpacked_load_raw");
  EXPECT_EQ(r->cfa_pattern, 0u);
  EXPECT_EQ(r->white_level, 0x3FFFu);
}

// A lossless JPEG header of the given precision at offset 100.
FileBytes leaf_file(uint8_t precision) {
  FileBytes f(256);
  // The bytes are a start marker, then a lossless frame header (0xC3) of length 11, which counts
  // its own 2 length bytes and leaves 9. It gives the precision, a 16 x 16 size and a single
  // component.
  f.bytes(100, {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0B, precision, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00});
  // A 9-byte frame header is followed by one byte that is skipped.
  f.bytes(116, {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00});
  return f;
}

TEST(OtherCameraCorrections, LeafWhiteLevelFollowsTheJpegPrecision) {
  for (auto [precision, white] : {std::pair{uint8_t(15), 0x1FFFu}, std::pair{uint8_t(14), 0x3FFFu}}) {
    Rule r(leaf_file(precision));
    r->data_offset = 100;
    // Tiles as high as the 800-row frame count as untiled, so the rule goes on to the JPEG check
    // instead of choosing the tile loader.
    r->tile_rows = 800;
    r.run(CameraRuleId::leaf);
    EXPECT_EQ(r->white_level, white) << int(precision);
  }
  Rule none;  // no JPEG at the data
  none->tile_rows = 800;
  none.run(CameraRuleId::leaf);
  EXPECT_EQ(none->white_level, 0x3FFFu);
  // Without a JPEG at the data start the rule chooses no loader, but the 14-bit white level is
  // still set.
  EXPECT_EQ(none->load_raw, nullptr);
}

TEST(OtherCameraCorrections, LeafTiledOrMultiSampleDataUsesTheTileLoader) {
  Rule tiled;
  // Tiles lower than the frame, 100 rows against 800, are enough to choose the tile loader even
  // with one sample per pixel. The raw width becomes that of the tile, not the 1000 columns of the
  // setup.
  tiled->tile_rows = 100;
  tiled->tile_cols = 1024;
  tiled->samples_per_pixel = 1;
  tiled.run(CameraRuleId::leaf);
  EXPECT_EQ(routine_name(tiled->load_raw), "leaf_hdr_load_raw");
  EXPECT_EQ(tiled->raw_width, 1024);

  Rule multi;
  multi->tile_rows = 800;
  multi->tile_cols = 1010;
  // Here the tile spans the full height, so the three samples per pixel alone must lead to the
  // tile loader. Such data has full colour and loses its pattern.
  multi->samples_per_pixel = 3;
  multi->cfa_pattern = 0x94949494;
  multi.run(CameraRuleId::leaf);
  EXPECT_EQ(routine_name(multi->load_raw), "leaf_hdr_load_raw");
  EXPECT_EQ(multi->raw_width, 1010);
  EXPECT_EQ(multi->cfa_pattern, 0u);
}

TEST(OtherCameraCorrections, LeafModelsBySize) {
  // 3144 x 2060 (sum 5204): full colour without multipliers, else one image
  // per sample.
  for (float multiplier : {0.0f, 1.5f}) {
    Rule r;
    // The empty model is where the name is filled in. The portrait case below starts from Bar and
    // keeps it.
    std::strcpy(r->model, "");
    r->width = 3144;
    r->height = 2060;
    // A tile height above the raw height keeps the tile loader out of these size checks.
    r->tile_rows = 4000;
    r->samples_per_pixel = 3;
    r->raw_image_count = 1;
    // The first multiplier decides how three samples are read. At 0 they are the colours of one
    // image and the pattern is cleared; when set they are separate shots, so 1 image becomes 3 and
    // a pattern is needed.
    r->camera_multipliers[0] = multiplier;
    r.run(CameraRuleId::leaf);
    EXPECT_STREQ(r->model, "Cantare");
    EXPECT_EQ(r->width, 3072);
    EXPECT_EQ(r->height, 2048);
    EXPECT_EQ(r->top_margin, 6);
    EXPECT_EQ(r->left_margin, 32);
    if (multiplier == 0) {
      EXPECT_EQ(r->cfa_pattern, 0u);
      EXPECT_EQ(r->raw_image_count, 1u);
    } else {
      EXPECT_EQ(r->cfa_pattern, 0x61616161u);
      EXPECT_EQ(r->raw_image_count, 3u);
    }
  }
  Rule portrait;
  // The same size standing upright has the same sum, 2060 + 3144 = 5204, but needs its own sides
  // and another pattern, since turning the sensor moves its colours.
  portrait->width = 2060;
  portrait->height = 3144;
  portrait->tile_rows = 4000;
  portrait->samples_per_pixel = 1;
  portrait->camera_multipliers[0] = 1;
  portrait.run(CameraRuleId::leaf);
  EXPECT_STREQ(portrait->model, "Bar");
  EXPECT_EQ(portrait->width, 2048);
  EXPECT_EQ(portrait->height, 3072);
  EXPECT_EQ(portrait->cfa_pattern, 0x16161616u);

  Rule catchlight;
  catchlight->width = 2048;
  catchlight->height = 2048;
  catchlight->tile_rows = 4000;
  catchlight->samples_per_pixel = 1;
  catchlight.run(CameraRuleId::leaf);
  EXPECT_STREQ(catchlight->model, "CatchLight");
  // This sensor has its own colour letters, four in number, and pattern value 1 in place of a
  // packed layout. The trim is 32 columns and 16 rows from 2048 x 2048.
  EXPECT_STREQ(catchlight->color_letters, "RBTG");
  EXPECT_EQ(catchlight->cfa_pattern, 1u);
  EXPECT_EQ(catchlight->width, 2016);
  EXPECT_EQ(catchlight->height, 2032);

  Rule valeo;
  valeo->width = 2116;
  valeo->height = 1000;
  valeo->tile_rows = 4000;
  valeo.run(CameraRuleId::leaf);
  EXPECT_STREQ(valeo->model, "Valeo 6");
  // 110 columns and 60 rows are removed: 2116 - 110 = 2006 and 1000 - 60 = 940.
  EXPECT_EQ(valeo->width, 2006);
  EXPECT_EQ(valeo->height, 940);
  EXPECT_EQ(valeo->cfa_pattern, 0x49494949u);
}

TEST(OtherCameraCorrections, PanasonicSensorTableAndPattern) {
  Rule r;
  r->raw_width = 3770;
  r->raw_height = 2799;
  r->width = 3770;
  // A height 4 below the raw one tests the cap: 2795 + 12 = 2807 is limited to 2799 before the 19
  // border rows come off, leaving 2780. Without the cap it would be 2788.
  r->height = 2795;
  // On entry the field holds a small number from 1 to 4, not a packed pattern. The rule turns it
  // into one of four patterns, and the margins shift the choice.
  r->cfa_pattern = 1;
  r->load_raw = &Decoder::unpacked_load_raw;
  r.run(CameraRuleId::leica_panasonic);
  EXPECT_EQ(r->left_margin, 17);
  EXPECT_EQ(r->top_margin, 15);
  EXPECT_EQ(r->width, 3770 - 44);
  EXPECT_EQ(r->height, 2799 - 19);  // +12 capped at the raw height first
  EXPECT_EQ(r->zero_means_defect, 1u);
  // Index ((1 - 1) ^ (17 & 1) ^ (15 << 1)) & 3 = 3.
  EXPECT_EQ(r->cfa_pattern, 0x16161616u);

  // No row of the table: margins stay, the pattern comes from them.
  struct Case {
    uint32_t pattern;
    uint16_t left, top;
    uint32_t want;
  } cases[] = {{1, 0, 0, 0x94949494}, {2, 0, 0, 0x61616161}, {3, 0, 0, 0x49494949},
               {4, 0, 0, 0x16161616}, {1, 1, 0, 0x61616161}, {1, 0, 1, 0x49494949}};
  for (const Case& c : cases) {
    Rule p;
    p->load_raw = &Decoder::unpacked_load_raw;
    p->cfa_pattern = c.pattern;
    p->left_margin = c.left;
    p->top_margin = c.top;
    p.run(CameraRuleId::leica_panasonic);
    EXPECT_EQ(p->cfa_pattern, c.want) << c.pattern << " " << c.left << " " << c.top;
    // The 12 extra rows are cut off at the raw height, so a full frame of 800 stays at 800.
    EXPECT_EQ(p->height, 800);
  }
}

TEST(OtherCameraCorrections, PanasonicBlockFormatIsChosenByTheDataLength) {
  // Rows of 70 * 8 / 7 = 80 bytes; 10 rows after offset 16.
  struct Case {
    size_t length;
    bool had_loader;
    const char* loader;
    uint32_t flags;
  } cases[] = {
      {16 + 800, false, "panasonic_block_load_raw", 0}, {16 + 879, false, "panasonic_block_load_raw", 0},
      {16 + 880, false, "unpacked_load_raw", 4},  // a whole row more
      {16 + 720, false, "unpacked_load_raw", 4},  // a row short
      {16 + 720, true, "bit_packed_load_raw", 0},
  };
  for (const Case& c : cases) {
    Rule r{FileBytes(c.length)};
    r->raw_width = r->width = 70;
    r->raw_height = r->height = 10;
    r->data_offset = 16;
    if (c.had_loader) r->load_raw = &Decoder::bit_packed_load_raw;
    r.run(CameraRuleId::leica_panasonic);
    EXPECT_EQ(routine_name(r->load_raw), c.loader) << c.length;
    EXPECT_EQ(r->loader_flags, c.flags) << c.length;
  }
  Rule zero;  // no width: no division by zero, no block format
  // The row length is computed from this width, so a width of 0 has to be caught before the
  // division.
  zero->raw_width = 0;
  zero.run(CameraRuleId::leica_panasonic);
  EXPECT_EQ(routine_name(zero->load_raw), "unpacked_load_raw");
}

TEST(OtherCameraCorrections, OlympusWidthsPatternAndLevels) {
  Rule r;
  // A width of 4100 loses 4 columns, and the odd height 3001 is raised to an even 3002.
  r->width = 4100;
  r->height = 3001;
  r->cfa_pattern = 0x94949494;
  r.run(CameraRuleId::olympus);
  EXPECT_EQ(r->width, 4096);
  EXPECT_EQ(r->height, 3002);
  EXPECT_EQ(r->cfa_pattern, 0x94949494u);  // no EXIF pattern: the parser's stays
  EXPECT_EQ(r->bits_per_sample, 12u);

  Rule exif;
  // When the EXIF data names a pattern it replaces the one from the parser, so the two cases
  // together fix which source wins.
  exif->exif_cfa_pattern = 0x49494949;
  exif.run(CameraRuleId::olympus);
  EXPECT_EQ(exif->cfa_pattern, 0x49494949u);

  Rule e300;
  std::strcpy(e300->model, "E-300");
  e300->load_raw = &Decoder::unpacked_load_raw;
  // Per-channel black values are set at two places far apart in the array. The rule must clear it
  // as a whole, not just the first few entries, or old offsets would be subtracted along with its
  // own white level.
  e300->channel_black[0] = 5;
  e300->channel_black[4101] = 7;
  e300.run(CameraRuleId::olympus);
  EXPECT_EQ(e300->width, 980);
  EXPECT_EQ(e300->white_level, 0xFC3u);
  EXPECT_EQ(e300->loader_flags, 4u);
  EXPECT_EQ(e300->channel_black[0], 0u);
  EXPECT_EQ(e300->channel_black[4101], 0u);

  Rule wide;
  // Both sides lose 6 at this width: 9280 - 6 = 9274 and 6944 - 6 = 6938.
  wide->width = 9280;
  wide->height = 6944;
  wide.run(CameraRuleId::olympus);
  EXPECT_EQ(wide->width, 9274);
  EXPECT_EQ(wide->height, 6938);

  for (auto [model, width] : {std::pair{"E-330", 970}, std::pair{"TG-4", 984}, std::pair{"TG-5", 994}}) {
    Rule m;
    std::strcpy(m->model, model);
    m.run(CameraRuleId::olympus);
    EXPECT_EQ(m->width, width) << model;
  }
}

TEST(OtherCameraCorrections, OlympusPreviewPastTheFileEndIsEmpty) {
  Rule r;  // a 64-byte file: far shorter than the preview's start
  std::strcpy(r->model, "SP550UZ");
  r.run(CameraRuleId::olympus);
  EXPECT_EQ(r->thumb_offset, 0xA39800);
  // The length is what remains of the file after the preview's start. With only 64 bytes the
  // difference is negative, and stored unsigned it would be huge, so it has to stop at 0.
  EXPECT_EQ(r->thumb_length, 0u);
  EXPECT_EQ(r->thumb_width, 640);
  EXPECT_EQ(r->thumb_height, 480);

  Rule c770;
  c770.run(CameraRuleId::olympus_c770uz);
  EXPECT_EQ(c770->width, 2304);
  EXPECT_EQ(c770->height, 1718);
  EXPECT_EQ(c770->loader_flags, 30u);
}

TEST(OtherCameraCorrections, SonyWidths) {
  // Height and name matter as much as width. At 4928 the 3000-row frame loses 8 columns and the
  // 3300-row one none; at 5504 the loss is 8 for 3672 rows but 32 for 3600. DSC models there get a
  // black level of 200 shifted by bits - 12, so 14 bits give 200 << 2 = 800. A want_black of 7
  // means the starting level was kept.
  struct Case {
    CameraRuleId rule;
    const char* model;
    uint16_t width, height;
    uint32_t bits;
    uint16_t want_width, want_height;
    uint32_t want_black;
  } cases[] = {
      {CameraRuleId::sony_width_4288, "DSLR-A700", 4288, 2856, 12, 4256, 2856, 7},
      {CameraRuleId::sony_width_4600, "DSLR-A350", 4600, 3060, 12, 4600, 3056, 0},
      {CameraRuleId::sony_width_4600, "DSLR-A380", 4600, 3060, 12, 4600, 3060, 0},
      {CameraRuleId::sony_width_4928, "NEX-5", 4928, 3000, 12, 4920, 3000, 7},
      {CameraRuleId::sony_width_4928, "DSLR-A900", 4928, 3300, 12, 4928, 3300, 7},
      {CameraRuleId::sony_width_5504, "DSC-RX100", 5504, 3672, 12, 5496, 3672, 200},
      {CameraRuleId::sony_width_5504, "DSC-RX100", 5504, 3600, 14, 5472, 3600, 800},
      {CameraRuleId::sony_width_5504, "SLT-A65V", 5504, 3600, 12, 5472, 3600, 7},
      {CameraRuleId::sony_width_6048, "DSC-RX1", 6048, 4000, 12, 6018, 4000, 7},
      {CameraRuleId::sony_width_6048, "SLT-A99V", 6048, 4000, 12, 6018, 4000, 7},
      {CameraRuleId::sony_width_6048, "ILCE-7", 6048, 4000, 12, 6024, 4000, 7},
      {CameraRuleId::sony_width_7392, "ILCE-7R", 7392, 4912, 12, 7362, 4912, 7},
      {CameraRuleId::sony_width_8000, "ILCE-7RM3", 8000, 5320, 12, 7968, 5320, 7},
  };
  for (const Case& c : cases) {
    Rule r;
    std::strcpy(r->model, c.model);
    r->width = c.width;
    r->height = c.height;
    r->bits_per_sample = c.bits;
    r->black_level = 7;
    r.run(c.rule);
    EXPECT_EQ(r->width, c.want_width) << c.model;
    EXPECT_EQ(r->height, c.want_height) << c.model;
    EXPECT_EQ(r->black_level, c.want_black) << c.model;
  }
  Rule low;  // a bit depth below 12 gives no shifted black level
  std::strcpy(low->model, "DSC-X");
  low->bits_per_sample = 8;
  low.run(CameraRuleId::sony_width_5504);
  EXPECT_EQ(low->black_level, 0u);
}

TEST(OtherCameraCorrections, SonyEncryptedModelsAndA100) {
  Rule f828;
  f828.run(CameraRuleId::sony_dsc_f828);
  EXPECT_EQ(f828->width, 3288);
  EXPECT_EQ(f828->masked_areas[1][3], -17);
  EXPECT_EQ(f828->data_offset, 862144);
  // The size, the data start and the loader must be set together, because the rule does not take
  // the place of this camera's encrypted data from the file.
  EXPECT_EQ(routine_name(f828->load_raw), "sony_encrypted_load_raw");
  // Four colour letters go with a channel count of 4; one without the other would leave a channel
  // unnamed.
  EXPECT_STREQ(f828->color_letters, "RGBE");
  EXPECT_EQ(f828->channel_count, 4u);

  Rule v3;
  v3.run(CameraRuleId::sony_dsc_v3);
  EXPECT_EQ(v3->width, 3109);
  EXPECT_EQ(v3->masked_areas[0][1], 9);
  EXPECT_EQ(v3->data_offset, 787392);

  Rule a100;
  a100->width = 3880;
  a100->raw_width = 3880;
  a100->height = 2608;
  a100.run(CameraRuleId::sony_dslr_a100);
  // At 3880 columns the raw and the visible width both grow by 1 and a row is dropped. In the
  // other branch below, the frame shrinks by 4 each way, the byte order is forced to big-endian
  // and flags 2 are set.
  EXPECT_EQ(a100->raw_width, 3881);
  EXPECT_EQ(a100->width, 3881);
  EXPECT_EQ(a100->height, 2607);
  EXPECT_EQ(a100->loader_flags, 0u);
  EXPECT_EQ(a100->cfa_pattern, 0x61616161u);

  Rule other;
  other->byte_order = 0x4949;
  other.run(CameraRuleId::sony_dslr_a100);
  EXPECT_EQ(other->width, 996);
  EXPECT_EQ(other->height, 796);
  EXPECT_EQ(other->byte_order, 0x4D4D);
  EXPECT_EQ(other->loader_flags, 2u);
}

TEST(OtherCameraCorrections, KodakC603ReadsItsToneCurve) {
  FileBytes f(6000);
  for (int i = 0; i < 256; ++i) f.u16le(168 + 2 * i, uint16_t(i * 3));
  Rule r(f);
  r->cfa_pattern = 0x94949494;
  r->data_offset = 1000;
  r->bits_per_sample = 24;
  // The wrong byte order is set on purpose. The rule has to switch to little-endian before it
  // reads the curve: read big-endian, the entry 3 would come out as 768.
  r->byte_order = 0x4D4D;
  r.run(CameraRuleId::kodak_c603_c330_12mp);
  EXPECT_EQ(r->byte_order, 0x4949);
  EXPECT_EQ(r->tone_curve[1], 3);
  EXPECT_EQ(r->tone_curve[255], 765);
  EXPECT_EQ(routine_name(r->load_raw), "eight_bit_load_raw");
  // The flag records that the samples were deeper than 16 bits, so it must be worked out from the
  // 24 bits before the depth is overwritten with 8. The 8-bit files below get 0.
  EXPECT_EQ(r->loader_flags, 1u);
  EXPECT_EQ(r->bits_per_sample, 8u);

  for (auto [model, loader] : {std::pair{"C330", "kodak_c330_load_raw"}, std::pair{"C603", "kodak_c603_load_raw"}}) {
    Rule y;
    std::strcpy(y->model, model);
    // Without a pattern the data is YCC. The model name then chooses the loader, and a built curve
    // is used instead of one read from the file.
    y->cfa_pattern = 0;
    y->bits_per_sample = 8;
    y.run(CameraRuleId::kodak_c603_c330_12mp);
    EXPECT_EQ(routine_name(y->load_raw), loader);
    EXPECT_EQ(y->loader_flags, 0u);
    EXPECT_GT(y->tone_curve[255], 0);  // the built gamma curve
  }

  Rule easy;
  // The offset decides which of two fixed starts is used: 0x100 lies below 0x15000 and is raised
  // to it, while 0x15000 itself already goes on to 0x17000.
  easy->data_offset = 0x100;
  easy.run(CameraRuleId::kodak_easyshare);
  EXPECT_EQ(easy->data_offset, 0x15000);
  Rule easy2;
  easy2->data_offset = 0x15000;
  easy2.run(CameraRuleId::kodak_easyshare);
  EXPECT_EQ(easy2->data_offset, 0x17000);
}

TEST(OtherCameraCorrections, KodakDc25SizeByFileLength) {
  // 100000 bytes is already the larger picture size, which fixes the limit from above. For the
  // small one the pixel ratio is 4 x 242 / (3 x 249) = 968 / 747 = 1.2959.
  struct Case {
    size_t length;
    uint16_t width, raw_width;
    double ratio;
  } cases[] = {{90000, 249, 256, 1.2958500669344042}, {100000, 501, 512, 0.6384335885869012}};
  for (const Case& c : cases) {
    Rule r{FileBytes(c.length)};
    std::strcpy(r->model, "Digital DC25");
    // 0xFFFFFFFF means that no pattern is known yet. The DC25 rule must still end with its own
    // pattern and four colours.
    r->cfa_pattern = 0xFFFFFFFF;
    r.run(CameraRuleId::kodak);
    EXPECT_STREQ(r->model, "DC25");
    EXPECT_EQ(r->data_offset, 15424);
    EXPECT_EQ(r->width, c.width);
    EXPECT_EQ(r->raw_width, c.raw_width);
    EXPECT_EQ(r->height, 242);
    EXPECT_EQ(r->raw_height, 244);
    EXPECT_NEAR(r->pixel_aspect_ratio, c.ratio, 1e-12);
    EXPECT_EQ(r->cfa_pattern, 0x8D8D8D8Du);
    EXPECT_EQ(r->channel_count, 4u);
    EXPECT_FLOAT_EQ(r->pre_multipliers[2], 1.209f);
    EXPECT_EQ(routine_name(r->load_raw), "eight_bit_load_raw");
  }
}

TEST(OtherCameraCorrections, KodakModels) {
  Rule dcs4;
  std::strcpy(dcs4->model, "DCS460 D");
  dcs4->cfa_pattern = 0xFFFFFFFF;
  dcs4.run(CameraRuleId::kodak);
  // The text after the space is cut off the name. The frame loses 4 columns, 2 of them on the
  // left.
  EXPECT_STREQ(dcs4->model, "DCS460");
  EXPECT_EQ(dcs4->width, 996);
  EXPECT_EQ(dcs4->left_margin, 2);
  EXPECT_EQ(dcs4->cfa_pattern, 0x61616161u);

  Rule mono;
  // A trailing A or M in these names stands for a monochrome sensor: one channel and no pattern.
  // The letter has to be looked at before the name is shortened or compared with others.
  std::strcpy(mono->model, "DCS460A");
  mono.run(CameraRuleId::kodak);
  EXPECT_EQ(mono->channel_count, 1u);
  EXPECT_EQ(mono->cfa_pattern, 0u);

  Rule m660;
  std::strcpy(m660->model, "DCS660M");
  m660.run(CameraRuleId::kodak);
  EXPECT_EQ(m660->black_level, 214u);
  EXPECT_EQ(m660->channel_count, 1u);

  Rule cmy;
  std::strcpy(cmy->model, "DCS420X");
  cmy.run(CameraRuleId::kodak);
  EXPECT_STREQ(cmy->color_letters, "MYCY");

  Rule dc40;
  // Some files give only the number as their model. The rule completes it to DC40, and the name is
  // then enough to choose offset, depth and loader.
  std::strcpy(dc40->model, "40");
  dc40.run(CameraRuleId::kodak);
  EXPECT_STREQ(dc40->model, "DC40");
  EXPECT_EQ(dc40->data_offset, 1152);
  EXPECT_EQ(dc40->bits_per_sample, 12u);
  EXPECT_EQ(routine_name(dc40->load_raw), "kodak_radc_blocks_load_raw");

  for (auto [compression, loader] :
       {std::pair{7u, "kodak_jpeg_stub_load_raw"}, std::pair{1u, "kodak_dc120_rows_load_raw"}}) {
    Rule dc120;
    std::strcpy(dc120->model, "DC120 ZOOM");
    dc120->compression = compression;
    dc120.run(CameraRuleId::kodak);
    EXPECT_STREQ(dc120->model, "DC120");
    EXPECT_EQ(dc120->width, 848);
    EXPECT_EQ(dc120->height, 976);
    // The ratio brings the 848 x 976 frame to the shape 4 : 3, as 976 / 848 x 4 / 3 = 1.5346.
    EXPECT_NEAR(dc120->pixel_aspect_ratio, 1.5345911949685533, 1e-12);
    EXPECT_EQ(routine_name(dc120->load_raw), loader);
  }

  Rule dcs200;
  std::strcpy(dcs200->model, "DCS200");
  dcs200.run(CameraRuleId::kodak);
  EXPECT_EQ(dcs200->thumb_offset, 6144);
  // The preview values and its writer belong together: the writer needs to know where the preview
  // starts and how its layers are arranged.
  EXPECT_EQ(dcs200->thumb_info_bits, 360u);
  EXPECT_EQ(routine_name(dcs200->write_thumb), "layer_thumb");
  EXPECT_EQ(dcs200->black_level, 17u);

  Rule fotoman;
  fotoman.run(CameraRuleId::fotoman_pixtura);
  EXPECT_EQ(fotoman->width, 768);
  EXPECT_EQ(fotoman->data_offset, 3632);
  EXPECT_EQ(routine_name(fotoman->load_raw), "kodak_radc_blocks_load_raw");
}

// A QuickTake file: the header, then its size at offset 544 (big-endian).
FileBytes quicktake_file(const char* magic, uint16_t height, uint16_t width, uint16_t marker) {
  FileBytes f(2048);
  f.text(0, magic);
  // Height comes before width. The marker at 552 moves the data start: 30 gives 738, and the tests
  // with another value expect 736.
  f.u16be(544, height).u16be(546, width).u16be(552, marker);
  return f;
}

TEST(OtherCameraCorrections, QuickTake150TakesItsSizeFromOffset544) {
  DecoderOnBytes d(quicktake_file("qktn", 480, 640, 30));
  d.identify();
  EXPECT_STREQ(d->make, "Apple");
  EXPECT_STREQ(d->model, "QuickTake 150");
  EXPECT_EQ(d->width, 640);
  EXPECT_EQ(d->height, 480);
  EXPECT_EQ(d->data_offset, 738);
  EXPECT_EQ(routine_name(d->load_raw), "kodak_radc_blocks_load_raw");
  EXPECT_EQ(d->raw_image_count, 1u);
}

TEST(OtherCameraCorrections, QuickTakePortraitIsSwappedAndRotated) {
  FileBytes f = quicktake_file("qktk", 640, 480, 0);
  f.u8(5, 1);                // the 200 model
  // The word 6 bytes before the data start tells how the camera was held. It is read only after
  // the start is known, which is why the test writes it relative to 736. 3 gives orientation 6,
  // and 1 gives 5.
  f.u16be(736 - 6, 0x0003);  // both low bits: turned one way
  DecoderOnBytes d(f);
  d.identify();
  EXPECT_STREQ(d->model, "QuickTake 200");
  // The file says 640 rows of 480 columns. An upright size is swapped to 640 x 480, and the turn
  // is kept in the orientation instead.
  EXPECT_EQ(d->width, 640);
  EXPECT_EQ(d->height, 480);
  EXPECT_EQ(d->data_offset, 736);
  EXPECT_EQ(d->orientation, 6u);

  f.u16be(736 - 6, 0x0001);
  DecoderOnBytes d2(f);
  d2.identify();
  EXPECT_EQ(d2->orientation, 5u);
}

TEST(OtherCameraCorrections, RolleiSizesByRawWidth) {
  struct Case {
    // Two raw widths have a known layout. Any other, such as 1000, keeps its size and margins, yet
    // pattern and loader are set for all three.
    uint16_t raw_width, width, height, left, top;
  } cases[] = {{1316, 1300, 1030, 6, 1}, {2568, 2560, 1960, 8, 2}, {1000, 1000, 800, 0, 0}};
  for (const Case& c : cases) {
    Rule r;
    r->raw_width = c.raw_width;
    r.run(CameraRuleId::rollei_no_loader);
    EXPECT_EQ(r->width, c.width);
    EXPECT_EQ(r->height, c.height);
    EXPECT_EQ(r->left_margin, c.left);
    EXPECT_EQ(r->top_margin, c.top);
    EXPECT_EQ(r->cfa_pattern, 0x16161616u);
    EXPECT_EQ(routine_name(r->load_raw), "rollei_10bit_load_raw");
  }
  Rule contax;
  contax.run(CameraRuleId::contax_n_digital);
  EXPECT_EQ(contax->width, 3072);
  EXPECT_EQ(contax->height, 2047);
  EXPECT_EQ(contax->data_offset, 0x1A00);
}

// Real camera files, read whole and identified as a caller does.
bool identify_sample(const char* relative, std::unique_ptr<DecoderOnBytes>& out) {
  const std::filesystem::path path = std::filesystem::path(HALVEX_SAMPLES_DIR) / relative;
  std::ifstream in(path, std::ios::binary);
  // Returns false without touching out when the sample cannot be opened, so callers can skip it
  // instead of failing.
  if (!in) return false;
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function instead of reading the file.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  FileBytes f;
  f.raw(0, bytes.data(), bytes.size());
  out = std::make_unique<DecoderOnBytes>(f);
  out->identify();
  return true;
}

TEST(OtherCameraCorrectionsSamples, RealFilesGetTheirCameraCorrections) {
  struct Case {
    const char* file;
    const char* make;
    const char* model;
    uint16_t raw_width, raw_height, width, height;
    const char* loader;
    // -1 means that the offset is not checked for that file.
    int32_t data_offset;
  } cases[] = {
      // Values from exiftool: DMC-LX3, sensor 3724 x 2754, bottom border 2742
      // (+12 reaches the sensor height); no table row for this sensor.
      {"exiftool/Panasonic.rw2", "Panasonic", "DMC-LX3", 3724, 2754, 3664, 2754, "panasonic_block_load_raw", -1},
      // Kyocera N DIGITAL: the Contax rule fixes the whole geometry.
      {"exiftool/KyoceraRaw.raw", "Contax", "N Digital", 3072, 2047, 3072, 2047, "bit_packed_load_raw", 0x1A00},
      {"digicam_corpus/Kodak_DC50_DC0008L.KDC", "Kodak", "DC50", 768, 512, 768, 512, "kodak_radc_blocks_load_raw",
       19712},
      // exiftool: 1280 wide; the visible part is 848 columns of 976 rows.
      {"digicam_corpus/Kodak_DC120_P003908_uncompressed.KDC", "Kodak", "DC120", 1280, 976, 848, 976,
       "kodak_dc120_rows_load_raw", -1},
  };
  // Remembers whether a sample was found at all. Absent files are passed over one by one, and the
  // test counts as skipped only if none was there.
  bool any = false;
  for (const Case& c : cases) {
    std::unique_ptr<DecoderOnBytes> d;
    if (!identify_sample(c.file, d)) continue;
    any = true;
    Decoder& r = **d;
    EXPECT_STREQ(r.make, c.make) << c.file;
    EXPECT_STREQ(r.model, c.model) << c.file;
    EXPECT_EQ(r.raw_width, c.raw_width) << c.file;
    EXPECT_EQ(r.raw_height, c.raw_height) << c.file;
    EXPECT_EQ(r.width, c.width) << c.file;
    EXPECT_EQ(r.height, c.height) << c.file;
    EXPECT_EQ(routine_name(r.load_raw), c.loader) << c.file;
    if (c.data_offset >= 0) {
      EXPECT_EQ(r.data_offset, c.data_offset) << c.file;
    }
  }
  if (!any) GTEST_SKIP() << "no sample folder";
}

TEST(OtherCameraCorrectionsSamples, PanasonicPatternComesFromTheTable) {
  std::unique_ptr<DecoderOnBytes> d;
  if (!identify_sample("exiftool/Panasonic.rw2", d)) GTEST_SKIP() << "no sample folder";
  // exiftool: CFA [Blue,Green][Green,Red]; with the second green numbered 3.
  EXPECT_EQ((*d)->cfa_pattern, 0x1E1E1E1Eu);
  EXPECT_EQ((*d)->zero_means_defect, 1u);
}

TEST(OtherCameraCorrectionsSamples, Dc120PixelRatio) {
  std::unique_ptr<DecoderOnBytes> d;
  if (!identify_sample("digicam_corpus/Kodak_DC120_P003913_good.KDC", d)) GTEST_SKIP() << "no sample folder";
  EXPECT_NEAR((*d)->pixel_aspect_ratio, 1.5345911949685533, 1e-12);
  // JPEG-compressed DC120 data has no loader: recognised, not loadable.
  EXPECT_EQ(routine_name((*d)->load_raw), "kodak_jpeg_stub_load_raw");
  // The model and pixel ratio are still reported for such a file; the image count of 0 is what
  // tells a caller not to load it.
  EXPECT_EQ((*d)->raw_image_count, 0u);
}

}  // namespace
}  // namespace halvex
