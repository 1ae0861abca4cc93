// The maker-directory parsers on real files, entered as identification
// enters them. Expected values come from an independent metadata reader.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "support/sample_files.h"
#include "support/tiff_builder.h"

namespace halvex {
namespace {

using testing::DecoderFile;
using testing::sample;

// A decoder with the file as input, after identification's reset and its
// reading of the byte order from the first two bytes.
struct Opened {
  Opened(std::vector<uint8_t> bytes, DecoderInstanceKind kind) {
    decoder = std::make_unique<Decoder>(kind);
    decoder->reset_identification_fields();
    decoder->hue_sat_map_enabled = kind == DecoderInstanceKind::thumbnail ? 0 : 1;
    file = std::make_unique<DecoderFile>(*decoder, std::move(bytes));
    decoder->input.seek(0, SEEK_SET);
    decoder->byte_order = decoder->read_u16();
  }
  // The file is closed before the decoder goes.
  std::unique_ptr<Decoder> decoder;
  std::unique_ptr<DecoderFile> file;
};

constexpr DecoderInstanceKind kKinds[] = {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail};

TEST(MakerSamples, MinoltaMrw) {
  auto bytes = sample("exiftool/Minolta.mrw");
  if (!bytes) GTEST_SKIP() << "sample files absent";
  for (DecoderInstanceKind kind : kKinds) {
    Opened o(*bytes, kind);
    Decoder* d = o.decoder.get();
    const uint16_t order = d->byte_order;
    d->parse_minolta_mrw(0);
    EXPECT_EQ(d->byte_order, order);
    EXPECT_EQ(d->raw_height, 2456);  // SensorHeight
    EXPECT_EQ(d->raw_width, 3272);   // SensorWidth
    EXPECT_EQ(d->data_offset, 0xA14);
    // WB_RGGBLevels 438 256 256 509 into elements 0, 1, 3, 2.
    EXPECT_FLOAT_EQ(d->camera_multipliers[0], 438);
    EXPECT_FLOAT_EQ(d->camera_multipliers[1], 256);
    EXPECT_FLOAT_EQ(d->camera_multipliers[2], 509);
    EXPECT_FLOAT_EQ(d->camera_multipliers[3], 256);
    // From the embedded TIFF structure.
    EXPECT_STREQ(d->make, "Konica Minolta Camera, Inc.");
    EXPECT_STREQ(d->model, "DiMAGE A2");
    EXPECT_EQ(d->tiff_directories[0].width, 3264);
    EXPECT_EQ(d->tiff_directories[0].height, 2448);
    EXPECT_FLOAT_EQ(d->iso_speed, 64);
    EXPECT_FLOAT_EQ(d->f_number, 2.8f);
    EXPECT_NEAR(d->exposure_time, 0.2, 1e-6);
  }
}

TEST(MakerSamples, FujifilmRaf) {
  auto bytes = sample("exiftool/FujiFilm.raf");
  if (!bytes) GTEST_SKIP() << "sample files absent";
  for (DecoderInstanceKind kind : kKinds) {
    Opened o(*bytes, kind);
    Decoder* d = o.decoder.get();
    d->input.seek(92, SEEK_SET);
    d->parse_fuji_raf(int32_t(d->read_u32()));
    EXPECT_EQ(d->raw_width, 4352);  // RawImageFullSize 4352x1444
    EXPECT_EQ(d->raw_height, 1444);
    EXPECT_EQ(d->width, 4288);  // RawImageSize 4288x1440
    EXPECT_EQ(d->height, 1440);
    // FujiLayout 1 2 1 0.
    EXPECT_EQ(d->fuji_sensor_layout, 0u);
    EXPECT_EQ(d->fuji_rotated_width, 1);
    // WB_GRGBLevels 384 601 384 515 into elements 1, 0, 3, 2.
    EXPECT_FLOAT_EQ(d->camera_multipliers[0], 601);
    EXPECT_FLOAT_EQ(d->camera_multipliers[1], 384);
    EXPECT_FLOAT_EQ(d->camera_multipliers[2], 515);
    EXPECT_FLOAT_EQ(d->camera_multipliers[3], 384);
    EXPECT_EQ(d->cfa_pattern, 0xFFFFFFFFu);  // no X-Trans layout
  }
}

TEST(MakerSamples, PhaseOneHeaderThenTiff) {
  auto bytes = sample("exiftool/PhaseOne.iiq");
  if (!bytes) GTEST_SKIP() << "sample files absent";
  // ColorMatrix1 as the independent reader gives it.
  const double m[3][3] = {{1.28, -0.28, 0}, {-0.05, 1.18, -0.13}, {0, -0.25, 1.25}};
  const double romm[3][3] = {
      {2.034193, -0.727420, -0.306766}, {-0.228811, 1.231729, -0.002922}, {-0.008565, -0.153273, 1.161839}};
  for (DecoderInstanceKind kind : kKinds) {
    Opened o(*bytes, kind);
    Decoder* d = o.decoder.get();
    // "IIII" stands at offset 8 of the header.
    d->parse_phase_one_header(8);
    EXPECT_EQ(d->byte_order, 0x4949);
    EXPECT_EQ(d->orientation, 0u);  // CameraOrientation horizontal
    EXPECT_EQ(d->raw_width, 7372);  // SensorWidth
    EXPECT_EQ(d->raw_height, 5536);
    EXPECT_EQ(d->left_margin, 36);
    EXPECT_EQ(d->top_margin, 6);
    EXPECT_EQ(d->width, 7320);
    EXPECT_EQ(d->height, 5484);
    EXPECT_NEAR(d->camera_multipliers[0], 1.30548012256622, 1e-6);  // WB_RGBLevels
    EXPECT_FLOAT_EQ(d->camera_multipliers[1], 1);
    EXPECT_NEAR(d->camera_multipliers[2], 1.41912007331848, 1e-6);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const double expected = romm[i][0] * m[0][j] + romm[i][1] * m[1][j] + romm[i][2] * m[2][j];
        EXPECT_NEAR(d->camera_matrix[i][j], expected, 1e-5) << i << j;
      }
    EXPECT_EQ(d->phase_one_info.raw_format, 3);  // RawFormat "IIQ L"
    EXPECT_TRUE(d->load_raw == &Decoder::phase_one_load_raw_c);
    EXPECT_EQ(d->phase_one_info.sensor_black, 1024);            // BlackLevel
    EXPECT_EQ(d->phase_one_info.quadrant_column, 3696);         // SplitColumn
    EXPECT_FLOAT_EQ(d->phase_one_info.curve_adjust_value, 37);  // SensorTemperature
    // Offsets from the header's base 8: the raw data's place holds the
    // reader's "<dummy RawData>".
    EXPECT_EQ(d->data_offset, 20);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(o.file->bytes().data()) + d->data_offset, 15),
              "<dummy RawData>");
    EXPECT_EQ(d->white_level, 0xFFFFu);
    EXPECT_STREQ(d->make, "Phase One");
    EXPECT_STREQ(d->model, "Credo 40, Factory Firmware: 1.01.4");  // FirmwareVersions

    // The header does not stand at 0, so the TIFF structure is read next.
    ASSERT_EQ(d->parse_tiff_file(0), 1);
    EXPECT_STREQ(d->make, "Leaf");
    EXPECT_STREQ(d->model, "Credo 40");
    EXPECT_FLOAT_EQ(d->iso_speed, 100);
    EXPECT_NEAR(d->f_number, 5.6, 1e-3);
    EXPECT_NEAR(d->exposure_time, 0.0008, 1e-7);
  }
}

TEST(MakerSamples, KodakDirectoriesOfCameraOriginals) {
  struct Case {
    const char* file;
    const char* model;
    float exposure;
    float f_number;
    int32_t kodak_directory;  // offset of the KodakIFD, from the reader's listing
    uint32_t kodak_entries;
  };
  const Case cases[] = {
      {"digicam_corpus/Kodak_DC120_P003913_good.KDC", "Kodak DC120 ZOOM Digital Camera", 0.00376f, 3.7f, 1002, 8},
      {"digicam_corpus/Kodak_DC120_P003908_uncompressed.KDC", "Kodak DC120 ZOOM Digital Camera", 0.00364f, 4, 1002, 8},
      {"digicam_corpus/Kodak_DC50_DC0008L.KDC", "Kodak Digital Science DC50 Zoom Camera", 0.02328f, 2.5f, 1164, 6},
      {"digicam_corpus/Kodak_DC50_DC0010S.KDC", "Kodak Digital Science DC50 Zoom Camera", 0.02768f, 2.5f, 1164, 6},
  };
  for (const Case& c : cases) {
    auto bytes = sample(c.file);
    if (!bytes) GTEST_SKIP() << "sample files absent";
    Opened o(*bytes, DecoderInstanceKind::main);
    Decoder* d = o.decoder.get();
    ASSERT_EQ(d->parse_tiff_file(0), 1) << c.file;
    EXPECT_STREQ(d->make, "Eastman Kodak Company") << c.file;
    EXPECT_STREQ(d->model, c.model) << c.file;
    EXPECT_FLOAT_EQ(d->exposure_time, c.exposure) << c.file;
    EXPECT_FLOAT_EQ(d->f_number, c.f_number) << c.file;

    // These cameras' Kodak directories hold tags 0 to 7 only: the directory
    // is walked entry by entry and none of them sets anything.
    Opened k(*bytes, DecoderInstanceKind::main);
    Decoder* kd = k.decoder.get();
    kd->input.seek(c.kodak_directory, SEEK_SET);
    kd->parse_kodak_directory(0);
    EXPECT_EQ(kd->tiff_entries_visited, c.kodak_entries) << c.file;
    EXPECT_EQ(kd->width, 0) << c.file;
    EXPECT_EQ(kd->height, 0) << c.file;
    EXPECT_FLOAT_EQ(kd->camera_multipliers[0], 0) << c.file;
    EXPECT_FLOAT_EQ(kd->iso_speed, 0) << c.file;
  }
}

}  // namespace
}  // namespace halvex
