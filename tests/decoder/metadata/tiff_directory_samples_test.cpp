// The TIFF, EXIF and DNG parsers on real files. Expected values come from an
// independent metadata reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/sample_files.h"
#include "support/tiff_builder.h"
#include "support/time_zones.h"

namespace halvex {
namespace {

using testing::DecoderFile;
using testing::sample;

// The tests differ in their sample and expected fields but share one way of parsing, and each runs
// once per time zone parameter. The expected capture times are single numbers, so a result that
// followed the local zone would fail.
class TiffSamples : public testing::EveryZoneTest {
 protected:
  // The file is closed before the decoder goes.
  struct Parsed {
    // Members are destroyed in reverse order of declaration, so this one has to stay above the
    // file that was opened on it.
    std::unique_ptr<Decoder> decoder;
    std::unique_ptr<DecoderFile> file;
  };
  // Parses the bytes as a main instance would and hands back both owners, so that the caller can
  // go on reading the decoder's fields. The result is checked with EXPECT because the ASSERT
  // macros of gtest return without a value and do not compile in a function that returns one.
  static Parsed parsed(std::vector<uint8_t> bytes) {
    Parsed p;
    p.decoder = std::make_unique<Decoder>(DecoderInstanceKind::main);
    p.decoder->reset_identification_fields();
    p.decoder->hue_sat_map_enabled = 1;
    // The decoder lives on the heap, so the reference given here stays good when the pair is moved
    // out to the caller.
    p.file = std::make_unique<DecoderFile>(*p.decoder, std::move(bytes));
    EXPECT_EQ(p.decoder->parse_tiff_file(0), 1);
    return p;
  }
};

HALVEX_IN_EVERY_ZONE(TiffSamples);

TEST_P(TiffSamples, BigEndianDngWithExifAndColorData) {
  auto bytes = sample("exiftool/DNG.dng");
  if (!bytes) GTEST_SKIP() << "sample files absent";
  Parsed p = parsed(std::move(*bytes));
  Decoder* d = p.decoder.get();
  EXPECT_STREQ(d->make, "Canon");
  EXPECT_STREQ(d->model, "Canon EOS 350D DIGITAL");
  EXPECT_STREQ(d->owner_text, "unknown");
  // The four version bytes are packed with the first one highest: 1, 1, 0, 0 becomes 0x01010000.
  EXPECT_EQ(d->dng_format_version, 0x01010000u);
  EXPECT_EQ(d->shot_sequence, 24u);
  EXPECT_FLOAT_EQ(d->iso_speed, 400);
  EXPECT_FLOAT_EQ(d->f_number, 8);
  EXPECT_FLOAT_EQ(d->focal_length, 55);
  EXPECT_NEAR(d->exposure_time, 1.0 / 15, 1e-6);
  // The text below read as UTC: 18:59:18 is 68358 seconds into a day that starts at 1123027200.
  EXPECT_EQ(d->capture_time, 1123095558);
  EXPECT_STREQ(d->timestamp_text, "2005:08:03 18:59:18");
  EXPECT_EQ(d->exif_big_endian, 1);
  EXPECT_FALSE(d->exif_tags.empty());

  EXPECT_FLOAT_EQ(d->color_matrix_1[0][0], 0.6159f);
  EXPECT_FLOAT_EQ(d->color_matrix_1[1][0], -0.6846f);
  EXPECT_FLOAT_EQ(d->color_matrix_2[2][2], 0.7642f);
  // The neutral values of the file are inverted to get multipliers: 1 / 0.592408 is about 1.688.
  EXPECT_NEAR(d->camera_multipliers[0], 1 / 0.592408, 1e-5);
  EXPECT_FLOAT_EQ(d->camera_multipliers[1], 1);
  EXPECT_NEAR(d->camera_multipliers[2], 1 / 0.501692, 1e-5);
  EXPECT_DOUBLE_EQ(d->baseline_exposure, 0.25);

  EXPECT_EQ(d->cfa_pattern, 0x94949494u);
  EXPECT_EQ(d->channel_count, 3u);
  EXPECT_EQ(d->white_level, 4095u);
  EXPECT_EQ(d->black_level, 0u);
  EXPECT_EQ(d->default_crop[0], 10);
  EXPECT_EQ(d->default_crop[1], 5);
  EXPECT_EQ(d->default_crop[2], 3456);
  EXPECT_EQ(d->default_crop[3], 2304);
  EXPECT_EQ(d->top_margin, 14);
  EXPECT_EQ(d->left_margin, 42);
  // The active area runs from the margins to the full record size, so its width is 3516 - 42 =
  // 3474 and its height 2328 - 14 = 2314.
  EXPECT_EQ(d->width, 3516 - 42);
  EXPECT_EQ(d->height, 2328 - 14);
  EXPECT_EQ(d->masked_areas[0][3], 40);

  // ASSERT rather than EXPECT, so that a wrong count stops the test before the records are looked
  // at.
  ASSERT_EQ(d->tiff_directory_count, 4u);
  const TiffDirectoryRecord& raw = d->tiff_directories[1];
  EXPECT_EQ(raw.width, 3516);
  EXPECT_EQ(raw.height, 2328);
  EXPECT_EQ(raw.sample_bits, 16);
  EXPECT_EQ(raw.compression, 7u);
  // A single tile: TileOffsets (after TileWidth and TileLength) clears the tile size.
  EXPECT_EQ(raw.tile_cols, 0u);
  EXPECT_EQ(raw.tile_rows, 0u);
  EXPECT_EQ(raw.data_start, 12494);
  EXPECT_EQ(d->tiff_directories[2].width, 1024);
  EXPECT_EQ(d->tiff_directories[3].data_start, 13070);
  EXPECT_EQ(d->bits_per_sample, 16u);
}

TEST_P(TiffSamples, DngWithLinearizationTable) {
  auto bytes = sample("dng/bggr-12bit-linearization.dng");
  if (!bytes) GTEST_SKIP() << "sample files absent";
  Parsed p = parsed(std::move(*bytes));
  Decoder* d = p.decoder.get();
  EXPECT_STREQ(d->make, "MKDNG");
  EXPECT_STREQ(d->model, "Synthetic CFA");
  EXPECT_EQ(d->dng_format_version, 0x01040000u);
  EXPECT_EQ(d->tone_curve[0], 0);
  EXPECT_EQ(d->tone_curve[1000], 1733);
  // The last table entry differs from the white level expected below, so the two sources cannot be
  // mistaken for each other.
  EXPECT_EQ(d->tone_curve[4095], 16383);
  // WhiteLevel follows the table in tag order.
  EXPECT_EQ(d->white_level, 15500u);
  EXPECT_EQ(d->black_level, 800u);
  // The first cell sits in the lowest two bits: 2, 1, 1, 0 gives 2 + 4 + 16 + 0 = 0x16.
  EXPECT_EQ(d->cfa_pattern, 0x16161616u);
  EXPECT_NEAR(d->camera_multipliers[0], 1 / 0.499993, 1e-5);
  EXPECT_NEAR(d->camera_multipliers[2], 1 / 0.700044, 1e-5);
  EXPECT_EQ(d->default_crop[2], 784);
  EXPECT_EQ(d->capture_time, 1717243200);
  EXPECT_FLOAT_EQ(d->exposure_time, 0.008f);
  EXPECT_FLOAT_EQ(d->iso_speed, 100);
  EXPECT_EQ(d->data_error_count, 0);
}

TEST_P(TiffSamples, NefWithSubDirectoriesAndExif) {
  auto bytes = sample("exiftool/Nikon.nef");
  if (!bytes) GTEST_SKIP() << "sample files absent";
  Parsed p = parsed(std::move(*bytes));
  Decoder* d = p.decoder.get();
  EXPECT_STREQ(d->make, "NIKON CORPORATION");
  EXPECT_STREQ(d->model, "NIKON D70");
  EXPECT_EQ(d->raw_image_count, 1u);  // written by a capture program, not a processing one
  // The fourth record is the preview directory the Nikon maker note points at.
  ASSERT_EQ(d->tiff_directory_count, 4u);
  EXPECT_EQ(d->tiff_directories[0].width, 160);
  EXPECT_EQ(d->tiff_directories[0].samples, 3);
  EXPECT_EQ(d->tiff_directories[1].data_start, 1120);
  EXPECT_EQ(d->tiff_directories[1].data_length, 29u);
  const TiffDirectoryRecord& raw = d->tiff_directories[2];
  EXPECT_EQ(raw.width, 3040);
  EXPECT_EQ(raw.height, 2014);
  EXPECT_EQ(raw.sample_bits, 12);
  EXPECT_EQ(raw.compression, 34713u);
  EXPECT_EQ(raw.data_start, 1376);
  EXPECT_EQ(raw.orientation_code, 0u);
  EXPECT_EQ(d->cfa_pattern, 0x16161616u);
  EXPECT_FLOAT_EQ(d->exposure_time, 0.05f);
  EXPECT_FLOAT_EQ(d->f_number, 3.5f);
  EXPECT_FLOAT_EQ(d->iso_speed, 200);
  EXPECT_FLOAT_EQ(d->focal_length, 18);
  EXPECT_EQ(d->flash, 0);
  EXPECT_EQ(d->capture_time, 1086796955);
  EXPECT_EQ(d->exif_big_endian, 0);
}

// Every sample and every fuzz corpus input, whole and cut short, through the
// parser in the main and thumbnail instances: nothing may crash, hang or read
// outside the input.
TEST(TiffSampleRobustness, SamplesAndCorpusParseInEveryInstance) {
  size_t parsed = 0;
  for (const char* folder : {HALVEX_SAMPLES_DIR, HALVEX_SOURCE_DIR "/tests/fuzz/corpus/decoder"}) {
    std::error_code ec;
    // The error code overload does not throw, so a folder that is absent is passed over and the
    // other one still runs.
    if (!std::filesystem::is_directory(folder, ec)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      // The extra parentheses keep this from being parsed as a function declaration.
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Up to three lengths per file: 10000 bytes are tried at 10000, 5000 and 4096, while 3000
      // bytes are tried just at 3000 and 1500. An empty file gives empty input.
      for (size_t cut : {bytes.size(), bytes.size() / 2, size_t(4096)}) {
        if (cut > bytes.size()) continue;
        for (auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
          auto d = std::make_unique<Decoder>(kind);
          d->reset_identification_fields();
          d->hue_sat_map_enabled = kind == DecoderInstanceKind::main;
          DecoderFile f(*d, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
          try {
            d->parse_tiff_file(0);
          } catch (int) {
          }
          EXPECT_LE(d->tiff_directory_count, 10u) << entry.path();
          EXPECT_EQ(d->tiff_parse_depth, 0) << entry.path();
          ++parsed;
        }
      }
    }
  }
  // Counts parses, including those ended by a throw. It fails the test when neither folder yielded
  // a file, which would otherwise pass without checking anything.
  EXPECT_GT(parsed, 0u);
}

}  // namespace
}  // namespace halvex
