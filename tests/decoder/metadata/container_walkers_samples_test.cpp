// CR3 and layered-sensor sample files through their parsers, entered as
// identification enters them; expected values are those exiftool reports
// for the same files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "decoder/decoder.h"
#include "support/tiff_builder.h"
#include "support/time_zones.h"

namespace halvex {
namespace {

std::vector<uint8_t> read_sample(const std::string& relative) {
  const auto path = std::filesystem::path(HALVEX_SAMPLES_DIR) / relative;
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

bool samples_present(const std::string& relative) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(HALVEX_SAMPLES_DIR) / relative, ec);
}

// The file's reset state and its first two bytes as the byte order, as
// identification leaves them before the format's parser runs.
void enter_as_identification(Decoder& d, const std::vector<uint8_t>& bytes) {
  d.reset_identification_fields();
  d.input.seek(0, SEEK_SET);
  d.byte_order = 0x4D4D;
  d.byte_order = d.read_u16();
  d.input.seek(0, SEEK_SET);
  (void)bytes;
}

struct Cr3Sample {
  const char* file;
  const char* model;
  float iso, exposure, aperture, focal;
  int date[6];
  uint16_t thumb_width, thumb_height;
  uint32_t thumb_length;
  int32_t thumb_offset;
  uint16_t raw_width, raw_height;
  int32_t data_offset;
};

// Track 1 (preview) and track 3 (raw) sizes, sample sizes and chunk offsets
// as exiftool lists them for each track.
const Cr3Sample kCr3Samples[] = {
    {"exiftool/CanonRaw.cr3",
     "Canon EOS M50",
     12800,
     1 / 80.0f,
     3.5f,
     15,
     {2018, 2, 21, 12, 8, 56},
     6000,
     4000,
     0x1d,
     0x2cad,
     6288,
     4056,
     0x2cca},
    {"exiv2/Canon-R6-pruned.CR3",
     "Canon EOS R6",
     100,
     1 / 4.0f,
     25,
     200,
     {2021, 5, 12, 12, 21, 21},
     3408,
     2272,
     0,
     0x78200,
     3408,
     2272,
     0x201600},
    {"file-type/fixture.cr3",
     "Canon EOS R",
     100,
     1 / 125.0f,
     4,
     105,
     {2019, 12, 5, 13, 32, 49},
     6720,
     4480,
     0x1f7f28,
     0x6273a,
     6888,
     4546,
     0x3b1a72},
};

// The capture time is the camera's own clock in every zone.
class ContainerSampleDates : public testing::EveryZoneTest {};
HALVEX_IN_EVERY_ZONE(ContainerSampleDates);

TEST_P(ContainerSampleDates, Cr3FilesGiveCameraExposurePreviewAndRawTrack) {
  for (const Cr3Sample& s : kCr3Samples) {
    if (!samples_present(s.file)) GTEST_SKIP() << "sample files absent";
    SCOPED_TRACE(s.file);
    const auto bytes = read_sample(s.file);
    for (auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
      auto d = std::make_unique<Decoder>(kind);
      testing::DecoderFile f(*d, bytes);
      enter_as_identification(*d, bytes);
      d->parse_cr3_boxes(int32_t(bytes.size()));
      EXPECT_STREQ(d->make, "Canon");
      EXPECT_STREQ(d->model, s.model);
      EXPECT_FLOAT_EQ(d->iso_speed, s.iso);
      // The EXIF reader lets the APEX shutter and aperture values, rounded to
      // fractions of a stop, replace the exact ones (the aperture only in the
      // thumbnail instance): within 4 % of the exact values.
      EXPECT_NEAR(d->exposure_time, s.exposure, 0.04 * s.exposure);
      EXPECT_NEAR(d->f_number, s.aperture, 0.04 * s.aperture);
      EXPECT_FLOAT_EQ(d->focal_length, s.focal);
      EXPECT_EQ(d->capture_time,
                testing::camera_time(s.date[0], s.date[1], s.date[2], s.date[3], s.date[4], s.date[5]));
      EXPECT_EQ(d->thumb_width, s.thumb_width);
      EXPECT_EQ(d->thumb_height, s.thumb_height);
      EXPECT_EQ(d->thumb_length, s.thumb_length);
      EXPECT_EQ(d->thumb_offset, s.thumb_offset);
      EXPECT_EQ(d->preview_kind(), s.thumb_offset ? PreviewKind::jpeg : PreviewKind::none);
      EXPECT_EQ(d->raw_width, s.raw_width);
      EXPECT_EQ(d->raw_height, s.raw_height);
      EXPECT_EQ(d->data_offset, s.data_offset);
      EXPECT_TRUE(d->load_raw == &Decoder::canon_cr3_load_raw);
    }
  }
}

struct LayeredSample {
  const char* file;
  const char* model;
  const char* white_balance;
  float iso, exposure, aperture, focal;
  int64_t capture_time;
  uint32_t orientation;
  uint16_t raw_width, raw_height;
  int32_t data_offset;
  DecoderRoutine loader;
  PreviewKind preview;
  int32_t thumb_offset;
  uint32_t thumb_length;
  int32_t meta_start;
};

// Property values as exiftool lists them (ISO, white balance, integration
// time, aperture, focal length, date); section places and image sizes from
// the files' section directories.
const LayeredSample kLayeredSamples[] = {
    {"exiftool/Sigma.x3f", "SIGMA SD10", "Sunlight", 100, 0.02414f, 8.35419f, 30, 978309395, 90, 2304, 1531, 232 + 28,
     &Decoder::layered_sensor_load_raw, PreviewKind::layered_sensor, 280 + 24, 0, 376 + 8},
    {"exiftool/SigmaDP2.x3f", "SIGMA DP2", "Auto", 100, 0.1f, 2.8f, 24.2f, 1259413520, 0, 2688, 1792, 4192 + 28,
     &Decoder::layered_sensor_format30_load_raw, PreviewKind::jpeg, 264 + 28, 2704 - 28, 2968 + 8},
};

TEST(ContainerSamples, LayeredSensorFilesGiveCameraExposureImageAndPreview) {
  for (const LayeredSample& s : kLayeredSamples) {
    if (!samples_present(s.file)) GTEST_SKIP() << "sample files absent";
    SCOPED_TRACE(s.file);
    const auto bytes = read_sample(s.file);
    for (auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
      auto d = std::make_unique<Decoder>(kind);
      testing::DecoderFile f(*d, bytes);
      enter_as_identification(*d, bytes);
      d->parse_layered_sensor_sections();
      EXPECT_STREQ(d->make, "SIGMA");
      EXPECT_STREQ(d->model, s.model);
      EXPECT_STREQ(d->firmware_text, s.white_balance);
      EXPECT_FLOAT_EQ(d->iso_speed, s.iso);
      // The EXIF reader lets the APEX shutter and aperture values, rounded to
      // fractions of a stop, replace the exact ones (the aperture only in the
      // thumbnail instance): within 4 % of the exact values.
      EXPECT_NEAR(d->exposure_time, s.exposure, 0.04 * s.exposure);
      EXPECT_NEAR(d->f_number, s.aperture, 0.04 * s.aperture);
      EXPECT_FLOAT_EQ(d->focal_length, s.focal);
      EXPECT_EQ(d->capture_time, s.capture_time);
      EXPECT_EQ(d->orientation, s.orientation);
      EXPECT_EQ(d->raw_width, s.raw_width);
      EXPECT_EQ(d->raw_height, s.raw_height);
      EXPECT_EQ(d->data_offset, s.data_offset);
      EXPECT_TRUE(d->load_raw == s.loader);
      EXPECT_EQ(d->layered_sensor, 1);
      EXPECT_EQ(d->preview_kind(), s.preview);
      EXPECT_EQ(d->thumb_offset, s.thumb_offset);
      EXPECT_EQ(d->thumb_length, s.thumb_length);
      EXPECT_EQ(d->meta_start, s.meta_start);
      EXPECT_EQ(d->meta_length, 48u - 28u);
    }
  }
}

}  // namespace
}  // namespace halvex
