// The second half of identification: DNG path, model identifiers, defaults,
// validity and the final pattern and orientation steps.
#include <gtest/gtest.h>

#include <cstring>

#include "decoder/load_protocol.h"
#include "support/ident_fixtures.h"

namespace halvex {
namespace {

using testing::Corrections;
using testing::DecoderOnBytes;
using testing::FileBytes;
using testing::routine_name;

// The loader is cleared first, so the one found afterwards must come from the compression code.
// The pattern is left unset: here it settles at 0, where UnknownPatternBecomesTheCommonOne shows a
// file without a DNG version getting the common pattern instead.
TEST(IdentifyCorrections, DngWithoutPatternTakesChannelsFromSamples) {
  Corrections c;
  c->dng_format_version = 0x01040000;
  c->samples_per_pixel = 3;
  c->compression = 1;
  c->load_raw = nullptr;
  c->correct_and_choose_loader();
  EXPECT_EQ(c->cfa_pattern, 0u);
  EXPECT_EQ(c->channel_count, 3u);
  EXPECT_EQ(c->raw_image_count, 1u);
  EXPECT_EQ(routine_name(c->load_raw), "packed_dng_load_raw");
}

// The expected pattern differs from the one set, because the renumbering of the second green also
// runs on the DNG path. Read two bits at a time from the low end, 0x94 is 0, 1, 1, 2 and 0xB4 is
// 0, 1, 3, 2.
TEST(IdentifyCorrections, MosaicDngKeepsOneImageAndGetsTheLoaderOfItsCompression) {
  for (auto [compression, loader] : {std::pair{0u, "packed_dng_load_raw"}, std::pair{1u, "packed_dng_load_raw"},
                                     std::pair{7u, "dng_ljpeg_load_raw"}}) {
    Corrections c;
    c->dng_format_version = 0x01040000;
    c->samples_per_pixel = 1;
    c->cfa_pattern = 0x94949494;
    c->compression = compression;
    c->correct_and_choose_loader();
    EXPECT_EQ(c->raw_image_count, 1u);
    EXPECT_EQ(routine_name(c->load_raw), loader);
    EXPECT_EQ(c->cfa_pattern, 0xB4B4B4B4u);
  }
}

// A loader is set here although the image count is 0. A non-null load_raw therefore does not mean
// that the file can be loaded; callers have to look at raw_image_count.
TEST(IdentifyCorrections, LossyDngIsRecognisedButNotLoadable) {
  Corrections c(FileBytes(64), DecoderInstanceKind::thumbnail);
  c->dng_format_version = 0x01040000;
  c->samples_per_pixel = 1;
  c->compression = 34892;
  ::testing::internal::CaptureStderr();
  c->correct_and_choose_loader();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), ": You must link nobra with libjpeg!!\n");
  EXPECT_EQ(routine_name(c->load_raw), "dng_lossy_stub_load_raw");
  EXPECT_EQ(c->raw_image_count, 0u);
}

// The fixture supplies a loader of its own, which is why ValidityLimits has to clear it for the
// cases without one. The null expected here thus shows that an unknown DNG compression discards a
// loader that was already set.
TEST(IdentifyCorrections, DngOfUnknownCompressionHasNoLoader) {
  Corrections c;
  c->dng_format_version = 0x01040000;
  c->samples_per_pixel = 1;
  c->compression = 8;
  c->correct_and_choose_loader();
  EXPECT_EQ(c->load_raw, nullptr);
  EXPECT_EQ(c->raw_image_count, 0u);
}

// A raw image with a loader that is refused for its size or its samples
// keeps the reason, which the program shows instead of calling the file
// damaged; one with no loader or no size at all has no reason to give.
TEST(IdentifyCorrections, ValidityLimits) {
  struct Case {
    uint16_t width, height;
    uint32_t bits, samples, channels;
    bool loader;
    uint32_t count;
    const char* refusal;
  };
  // The accepted rows sit on the limits: 22 pixels a side, 16 bits, 6 samples, 4 channels. The
  // rows that break several limits at once fix the order of the checks, since only one reason is
  // kept: size comes first, then sample width, then sample count, then colours. For example, 21 x
  // 22 with 17 bits, 7 samples and 5 channels is reported as too small.
  const Case cases[] = {
      {22, 22, 12, 1, 3, true, 1, nullptr},
      {21, 22, 12, 1, 3, true, 0, kRawImageTooSmallMessage},
      {22, 21, 12, 1, 3, true, 0, kRawImageTooSmallMessage},
      {21, 8000, 12, 1, 3, true, 0, kRawImageTooSmallMessage},
      {8000, 21, 12, 1, 3, true, 0, kRawImageTooSmallMessage},
      {22, 8000, 12, 1, 3, true, 1, nullptr},
      {21, 22, 17, 7, 5, true, 0, kRawImageTooSmallMessage},
      {22, 22, 16, 6, 4, true, 1, nullptr},
      {22, 22, 17, 1, 3, true, 0, kWideSamplesMessage},
      {22, 22, 32, 7, 5, true, 0, kWideSamplesMessage},
      {22, 22, 12, 7, 3, true, 0, kTooManySamplesMessage},
      {22, 22, 12, 7, 5, true, 0, kTooManySamplesMessage},
      {22, 22, 12, 1, 5, true, 0, kTooManyColorsMessage},
      {100, 80, 12, 1, 3, false, 0, nullptr},
      {100, 80, 17, 1, 3, false, 0, nullptr},
      {0, 80, 12, 1, 3, true, 0, nullptr},
      {100, 0, 12, 1, 3, true, 0, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.width << "x" << k.height << " bits " << k.bits << " samples " << k.samples
                                      << " channels " << k.channels << " loader " << k.loader);
    Corrections c;
    // The raw and visible sizes are set to the same value because a zero in one is filled in from
    // the other (see SizeAndLevelDefaults). With only the visible width at 0, the row would be
    // judged by the fixture's raw width and would not test a missing size.
    c->width = c->raw_width = k.width;
    c->height = c->raw_height = k.height;
    c->bits_per_sample = k.bits;
    c->samples_per_pixel = k.samples;
    c->channel_count = k.channels;
    if (!k.loader) c->load_raw = nullptr;
    c->correct_and_choose_loader();
    EXPECT_EQ(c->raw_image_count, k.count);
    // A file that claims images always names a loader.
    if (c->raw_image_count) {
      EXPECT_NE(c->load_raw, nullptr);
    }
    // EXPECT_STREQ accepts two null pointers as equal but treats null and an empty string as
    // different, so the rows with nullptr demand that no reason was stored.
    EXPECT_STREQ(c->refusal, k.refusal);
    if (k.refusal != nullptr) {
      EXPECT_EQ(classify_identified_file(*c.d), IdentifiedFile::kRefused);
    }
  }
}

TEST(IdentifyCorrections, ModelIdentifiersRenameWhateverTheMake) {
  Corrections canon;
  canon->camera_id = 0x80000250;
  std::strcpy(canon->model, "EOS Kiss");
  canon->correct_and_choose_loader();
  EXPECT_STREQ(canon->model, "EOS 7D");

  // Only an eight-character model with K at index 4 is renamed.
  Corrections other;
  other->camera_id = 0x80000250;
  // This name also has K at index 4, but it is ten characters long, so its length alone keeps it
  // from being renamed.
  std::strcpy(other->model, "EOS Kiss X");
  other->correct_and_choose_loader();
  EXPECT_STREQ(other->model, "EOS Kiss X");

  Corrections sony;
  sony->camera_id = 306;
  sony->correct_and_choose_loader();
  EXPECT_STREQ(sony->model, "ILCE-7");
}

// raw_color_only is the visible sign of the lookup: it becomes 0 when a matrix was found and stays
// 1 when none was. The matrix values themselves are not compared here.
TEST(IdentifyCorrections, ModelIdentifiersAndAliasesChooseTheColorMatrix) {
  // A Canon identifier gives its model's matrix whatever the make.
  Corrections canon;
  canon->camera_id = 0x80000250;
  canon->correct_and_choose_loader();
  EXPECT_EQ(canon->raw_color_only, 0u);

  // A Panasonic model that shares another's matrix gets it; the model that
  // names the group is not itself an alias.
  for (auto [model, shared] : {std::pair{"DC-FZ82", true}, std::pair{"DC-FZ80", false}}) {
    Corrections c;
    std::strcpy(c->model, model);
    c->correct_and_choose_loader();
    EXPECT_EQ(c->raw_color_only, shared ? 0u : 1u) << model;
  }
}

// The loader has to be null for the packed one to be observed as a choice made by this step. Both
// offsets give the flag value 2; an offset of zero adds 4, which makes 6.
TEST(IdentifyCorrections, NikonGetsPackedLoaderAndCoolpixFlags) {
  for (auto [offset, flags] : {std::pair{0, 6u}, std::pair{4096, 2u}}) {
    Corrections c;
    std::strcpy(c->make, "Nikon");
    std::strcpy(c->model, "E5700");
    c->load_raw = nullptr;
    c->data_offset = offset;
    c->correct_and_choose_loader();
    EXPECT_EQ(routine_name(c->load_raw), "bit_packed_load_raw");
    EXPECT_EQ(c->loader_flags, flags);
  }
}

// The level is 128 at 12 bits and doubles with each further bit: 14 bits give 128 * 4 = 512, and 8
// bits give 128 / 16 = 8. The 8-bit case matters because a left shift by bits - 12 would have a
// negative count, which C++ leaves undefined. The 3888 row shows that narrower raw images get no
// black level from this rule.
TEST(IdentifyCorrections, SonyBlackLevelScalesWithBits) {
  for (auto [raw_width, bits, black] : {std::tuple{4000, 14u, 512u}, std::tuple{4000, 12u, 128u},
                                        std::tuple{3888, 14u, 0u}, std::tuple{4000, 8u, 8u}}) {
    Corrections c;
    std::strcpy(c->make, "Sony");
    c->raw_width = uint16_t(raw_width);
    c->bits_per_sample = bits;
    c->correct_and_choose_loader();
    EXPECT_EQ(c->black_level, black) << raw_width << " " << bits;
  }
}

TEST(IdentifyCorrections, GreenChannelTestRenamesTheKodakSensor) {
  // Rows at 3840 and 5120 of constant 16-bit samples: equal sums, a
  // difference of 0, below 25.
  FileBytes f(8000);
  // A row is 640 samples of two bytes, or 1280 bytes, so 3840 is the start of row 3 and 5120 the
  // start of row 4. Both bytes of a sample are equal (0x0101 and 0x0303), which makes the byte
  // order irrelevant. The rows must differ from each other: the measure takes the logarithm of a
  // ratio of sums, and identical constant rows would make both sums zero.
  for (int i = 0; i < 1280; ++i) f.u8(3840 + i, 0x01).u8(5120 + i, 0x03);
  Corrections c(f);
  std::strcpy(c->model, "KAI-0340");
  c->width = c->raw_width = 640;
  c->height = c->raw_height = 483;
  c->top_margin = 3;
  c->correct_and_choose_loader();
  EXPECT_STREQ(c->model, "C603");
  EXPECT_EQ(c->height, 480);
  EXPECT_EQ(c->top_margin, 0);
  // An untouched pattern would have ended as 0xB4B4B4B4, so 0 proves that the rename also clears
  // it.
  EXPECT_EQ(c->cfa_pattern, 0u);
}

TEST(IdentifyCorrections, GeneralSizeCorrections) {
  struct Case {
    const char* model;
    uint16_t raw_height, height, width;
    uint16_t out_height, out_width, out_left, out_top;
  };
  // The "Bar" rows are chosen by size alone and keep zero margins; the others depend on the model
  // name. For KP and K-50 the height lost is exactly the top margin (4060 - 28 = 4032, 3300 - 12 =
  // 3288). K-7 and 645D lose further rows: 3136 - 2 is 3134, yet the height becomes 3122.
  const Case cases[] = {
      {"Bar", 2624, 2624, 3936, 2616, 3896, 0, 0},  {"K-7", 3136, 3136, 4700, 3122, 4684, 0, 2},
      {"KP", 4060, 4060, 6100, 4032, 6032, 52, 28}, {"645D", 5552, 5552, 7400, 5502, 7328, 48, 29},
      {"Bar", 3014, 3014, 4096, 3014, 4014, 0, 0},  {"K-50", 3300, 3300, 5000, 3288, 4952, 0, 12},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.model);
    Corrections c;
    std::strcpy(c->model, k.model);
    c->raw_height = k.raw_height;
    c->height = k.height;
    c->raw_width = c->width = k.width;
    c->correct_and_choose_loader();
    EXPECT_EQ(c->height, k.out_height);
    EXPECT_EQ(c->width, k.out_width);
    EXPECT_EQ(c->left_margin, k.out_left);
    EXPECT_EQ(c->top_margin, k.out_top);
  }
}

TEST(IdentifyCorrections, SecondGreenBecomesColorThree) {
  // With the two-bit entries taken in pairs from the low end, the 1 that shares a pair with a 2
  // becomes 3. 0x61 reads 1, 0 and 2, 1 and turns into 1, 0 and 2, 3, which is 0xE1; in 0x49 the
  // pairs are 1, 2 and 0, 1, so the first entry changes and gives 0x4B. The value 9 also holds a 1
  // beside a 2 but comes out unchanged, as small values bypass the step.
  const std::pair<uint32_t, uint32_t> cases[] = {{0x94949494, 0xB4B4B4B4},
                                                 {0x61616161, 0xE1E1E1E1},
                                                 {0x16161616, 0x1E1E1E1E},
                                                 {0x49494949, 0x4B4B4B4B},
                                                 {0, 0},
                                                 {1, 1},
                                                 {9, 9}};
  for (auto [in, out] : cases) {
    Corrections c;
    c->cfa_pattern = in;
    c->correct_and_choose_loader();
    EXPECT_EQ(c->cfa_pattern, out) << std::hex << in;
  }
  // Four colours keep their pattern.
  Corrections four;
  four->cfa_pattern = 0x94949494;
  four->channel_count = 4;
  four->correct_and_choose_loader();
  EXPECT_EQ(four->cfa_pattern, 0x94949494u);
  EXPECT_STREQ(four->color_letters, "GMCY");
}

TEST(IdentifyCorrections, UnknownPatternBecomesTheCommonOne) {
  Corrections c;
  // The default pattern has to be filled in before the greens are renumbered; in the reverse order
  // the result would stay 0x94949494.
  c->correct_and_choose_loader();
  EXPECT_EQ(c->cfa_pattern, 0xB4B4B4B4u);  // 0x94949494 with its second green renumbered
  EXPECT_STREQ(c->color_letters, "RGBG");
}

TEST(IdentifyCorrections, RotatedSensorLayout) {
  Corrections c;
  c->fuji_rotated_width = 1;
  c->fuji_sensor_layout = 0;
  c->width = c->raw_width = 4096;
  c->height = c->raw_height = 1440;
  c->pixel_aspect_ratio = 2;
  c->correct_and_choose_loader();
  // Layout 0 halves the width, 4096 / 2 = 2048, and this replaces the 1 that only marked the
  // sensor as rotated. The new width is that half plus the 1440 rows, 3488, and the new height is
  // one less.
  EXPECT_EQ(c->fuji_rotated_width, 2048);
  EXPECT_EQ(c->width, 3488);
  EXPECT_EQ(c->height, 3487);
  EXPECT_EQ(c->pixel_aspect_ratio, 1.0);
  EXPECT_EQ(c->cfa_pattern, 0x4B4B4B4Bu);  // 0x49494949, second green renumbered

  // A layout code larger than the height's bits contributes no rows.
  Corrections wide;
  wide->fuji_rotated_width = 1;
  // Shifting a 32-bit height right by 40 is undefined in C++, so the row term must be taken as 0
  // instead. A non-zero layout also leaves the width unhalved, hence 0 + 100 = 100.
  wide->fuji_sensor_layout = 40;
  wide->width = 100;
  wide->height = 80;
  wide->correct_and_choose_loader();
  EXPECT_EQ(wide->fuji_rotated_width, 100);
  EXPECT_EQ(wide->width, 100);
}

TEST(IdentifyCorrections, SizeAndLevelDefaults) {
  Corrections c;
  c->raw_width = 0;
  c->raw_height = 0;
  c->width = 300;
  c->height = 200;
  c->correct_and_choose_loader();
  EXPECT_EQ(c->raw_width, 300);
  EXPECT_EQ(c->raw_height, 200);
  EXPECT_EQ(c->bits_per_sample, 12u);
  // This is the largest 12-bit value, 2^12 - 1, derived from the bit depth.
  EXPECT_EQ(c->white_level, 4095u);

  Corrections kept;
  kept->width = kept->height = 0;
  // Fourteen bits would give a derived white level of 16383. The 1000 surviving below shows that
  // the derivation applies only when no level was set.
  kept->white_level = 1000;
  kept->bits_per_sample = 14;
  kept->correct_and_choose_loader();
  EXPECT_EQ(kept->width, 100);  // from raw_width
  EXPECT_EQ(kept->height, 80);
  EXPECT_EQ(kept->white_level, 1000u);
}

TEST(IdentifyCorrections, EmptyModelIsNamedBySize) {
  Corrections c;
  c->model[0] = 0;
  // The fixture's raw size is 100 x 80, so the expected name shows that it is built from the
  // visible size.
  c->width = 640;
  c->height = 480;
  c->correct_and_choose_loader();
  EXPECT_STREQ(c->model, "640x480");
}

TEST(IdentifyCorrections, CameraMatrixOfTheFileIsUsedOnlyAboveTheThreshold) {
  // The bound itself is excluded: a first element of exactly 0.125 rejects the matrix. The other
  // elements are at least 1.125 in that run, so one small element at [0][0] is enough. Both values
  // are exact in binary, which lets the test compare floats for equality.
  for (auto [value, used] : {std::pair{0.5f, true}, std::pair{0.125f, false}}) {
    Corrections c;
    c->camera_white_balance = 1;
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 4; ++k) c->camera_matrix[r][k] = value + float(r * 4 + k);
    c->correct_and_choose_loader();
    EXPECT_EQ(c->raw_color_only, used ? 0u : 1u);
    // The last element holds value + 2 * 4 + 3, so finding it here shows that the copy reached the
    // end of the matrix.
    EXPECT_EQ(c->rgb_from_camera[2][3], used ? value + 11 : 0.0f);
  }
}

// 0xFFFFFFFF stands for unknown in both fields. A known orientation wins over the TIFF one, as 5
// does over 6, and 0 remains when neither is known.
TEST(IdentifyCorrections, OrientationFallsBackToTheTiffOrientationThenZero) {
  for (auto [orientation, tiff, out] :
       {std::tuple{0xFFFFFFFFu, 0xFFFFFFFFu, 0u}, std::tuple{0xFFFFFFFFu, 6u, 6u}, std::tuple{5u, 6u, 5u}}) {
    Corrections c;
    c->orientation = orientation;
    c->tiff_orientation = tiff;
    c->correct_and_choose_loader();
    EXPECT_EQ(c->orientation, out);
  }
}

// The stream starts at offset 100, which the callers repeat in thumb_offset. JPEG stores the
// height before the width, the reverse of the parameters. The frame length 0x000B counts its own
// two bytes, leaving the nine of the header; with the extra byte the segment ends at 116, where
// SOS must begin.
FileBytes jpeg_headers(int width, int height) {
  FileBytes f(200);
  // SOI, SOF3 (precision 12, height, width, 1 component; a 9-byte frame
  // header is followed by one byte more), SOS (1 component, predictor 1,
  // point transform 0).
  f.bytes(100, {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0B, 12, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8),
                uint8_t(width), 1, 0, 0x11, 0, 0x00});
  f.bytes(116, {0xFF, 0xDA, 0x00, 0x08, 1, 0, 0, 1, 0, 0});
  return f;
}

TEST(IdentifyCorrections, JpegPreviewSizeIsReadWhenTheParsersGaveNone) {
  Corrections c(jpeg_headers(160, 120));
  c->thumb_offset = 100;
  c->correct_and_choose_loader();
  EXPECT_EQ(c->thumb_width, 160);
  EXPECT_EQ(c->thumb_height, 120);

  Corrections known(jpeg_headers(160, 120));
  known->thumb_offset = 100;
  // The width is left at 0 on purpose: a known height alone is enough to keep the headers from
  // being read.
  known->thumb_height = 50;
  known->correct_and_choose_loader();
  EXPECT_EQ(known->thumb_width, 0);
  EXPECT_EQ(known->thumb_height, 50);
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

// A dirtied value must differ from the value expected after identify(), or the check would pass
// without any reset. A field added to the reset needs a line in both halves of this test.
TEST(IdentifyReset, EveryFileStartsFromTheResetValues) {
  testing::DecoderOnBytes d(testing::FileBytes(40, 0x5A));
  Decoder& s = *d;
  // Dirty every field of the reset column, as a previous file might.
  s.data_error_count = 3;
  std::strcpy(s.make, "M");
  std::strcpy(s.model, "N");
  std::strcpy(s.firmware_text, "F");
  std::strcpy(s.owner_text, "O");
  std::strcpy(s.description, "D");
  s.iso_speed = s.exposure_time = s.f_number = s.focal_length = 1;
  s.capture_time = 5;
  // Arrays are dirtied at a high index here and in several lines below, so that a reset covering
  // only their first elements is noticed.
  s.tiff_directories[9].width = 7;
  s.tiff_directory_count = 4;
  s.dng_format_version = 1;
  s.layered_sensor = 1;
  s.shot_sequence = s.camera_id = s.kodak_bits_code = s.icc_profile_length = 2;
  s.meta_start = 9;
  s.meta_length = 9;
  s.raw_width = s.raw_height = s.width = s.height = s.top_margin = s.left_margin = 9;
  s.fuji_rotated_width = 9;
  s.fuji_sensor_layout = 9;
  s.pixel_aspect_ratio = 3;
  s.masked_areas[7][3] = 4;
  s.canon_slices[0] = 4;
  s.channel_count = 4;
  std::strcpy(s.color_letters, "RGBE");
  s.green_mix = 1;
  s.bits_per_sample = s.samples_per_pixel = s.compression = s.tile_cols = s.tile_rows = 3;
  s.loader_flags = s.jpeg_byte_stuffing = s.zero_means_defect = 1;
  s.data_offset = 8;
  s.load_raw = &Decoder::unpacked_load_raw;
  s.write_thumb = &Decoder::ppm_thumb;
  s.thumb_offset = 8;
  s.thumb_length = 8;
  s.thumb_width = s.thumb_height = 8;
  s.tone_curve[100] = 7;
  s.black_level = 1;
  s.channel_black[4101] = 1;
  s.white_level = 1;
  s.white_block[7][7] = 1;
  s.camera_multipliers[0] = s.camera_multipliers[1] = 7;
  s.pre_multipliers[3] = 7;
  s.camera_matrix[2][3] = 7;
  s.rgb_from_camera[0][0] = 7;
  s.raw_color_only = 0;

  d.identify();
  EXPECT_EQ(s.raw_image_count, 0u);  // nothing recognised in these bytes
  EXPECT_EQ(s.data_error_count, 0);
  EXPECT_STREQ(s.make, "");
  EXPECT_STREQ(s.model, "");
  EXPECT_STREQ(s.firmware_text, "");
  EXPECT_STREQ(s.owner_text, "");
  EXPECT_STREQ(s.description, "");
  EXPECT_EQ(s.iso_speed + s.exposure_time + s.f_number + s.focal_length, 0);
  EXPECT_EQ(s.capture_time, 0);
  EXPECT_EQ(s.tiff_directories[9].width, 0);
  EXPECT_EQ(s.tiff_directory_count, 0u);
  EXPECT_EQ(s.dng_format_version, 0u);
  EXPECT_EQ(s.layered_sensor, 0);
  EXPECT_EQ(s.shot_sequence + s.camera_id + s.kodak_bits_code + s.icc_profile_length, 0u);
  EXPECT_EQ(s.meta_start, 0);
  EXPECT_EQ(s.meta_length, 0u);
  EXPECT_EQ(s.raw_width + s.raw_height + s.width + s.height + s.top_margin + s.left_margin, 0);
  EXPECT_EQ(s.fuji_rotated_width, 0);
  EXPECT_EQ(s.fuji_sensor_layout, 0u);
  EXPECT_EQ(s.pixel_aspect_ratio, 1.0);
  EXPECT_EQ(s.orientation, 0u);  // unknown, then settled to 0
  // Settling the orientation reads this field without changing it, so it still holds the unknown
  // value.
  EXPECT_EQ(s.tiff_orientation, 0xFFFFFFFFu);
  EXPECT_EQ(s.masked_areas[7][3], 0);
  EXPECT_EQ(s.canon_slices[0], 0);
  // The pattern stays unknown and the model stays empty, although other tests show a default
  // pattern and a name made from the size. Those steps are thus skipped when nothing is
  // recognised, while the orientation is still settled.
  EXPECT_EQ(s.cfa_pattern, 0xFFFFFFFFu);
  EXPECT_EQ(s.channel_count, 3u);
  EXPECT_STREQ(s.color_letters, "");
  EXPECT_EQ(s.green_mix, 0u);
  EXPECT_EQ(s.bits_per_sample + s.samples_per_pixel + s.compression + s.tile_cols + s.tile_rows, 0u);
  EXPECT_EQ(s.loader_flags + s.jpeg_byte_stuffing + s.zero_means_defect, 0u);
  EXPECT_EQ(s.data_offset, 0);
  EXPECT_EQ(s.load_raw, nullptr);
  // The thumbnail writer resets to a routine, not to null as the loader does.
  EXPECT_EQ(testing::routine_name(s.write_thumb), "jpeg_thumb");
  EXPECT_EQ(s.thumb_offset, 0);
  EXPECT_EQ(s.thumb_length, 0u);
  EXPECT_EQ(s.thumb_width + s.thumb_height, 0);
  // The curve resets to the identity, where entry i holds i, and not to zeros.
  EXPECT_EQ(s.tone_curve[100], 100);
  EXPECT_EQ(s.black_level, 0u);
  EXPECT_EQ(s.channel_black[4101], 0u);
  EXPECT_EQ(s.white_level, 0u);
  EXPECT_EQ(s.white_block[7][7], 0);
  // The two sets reset differently, and neither is uniform, so each element is compared with its
  // own expected value.
  const float multipliers[4] = {0, 1, 0, 0}, pre[4] = {1, 1, 1, 0};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(s.camera_multipliers[c], multipliers[c]);
    EXPECT_EQ(s.pre_multipliers[c], pre[c]);
  }
  EXPECT_EQ(s.camera_matrix[2][3], 0);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(s.rgb_from_camera[r][c], r == c ? 1.0f : 0.0f);
  EXPECT_EQ(s.raw_color_only, 1u);
  // The headerless fallback's SMaL test leaves the order little-endian.
  EXPECT_EQ(s.byte_order, 0x4949);
}

}  // namespace
}  // namespace halvex
