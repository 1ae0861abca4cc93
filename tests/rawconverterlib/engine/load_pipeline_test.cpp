#include "rawconverterlib/engine/load_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "decoder/decoder_state.h"
#include "rawconverterlib/camera/camera_tables.h"
#include "rawconverterlib/colour/colorprocessor.h"
#include "rawconverterlib/engine/render_window.h"
#include "support/utc_zone.h"

namespace halvex {
namespace {

std::unique_ptr<DecoderState> Camera(const char* make, const char* model) {
  auto d = std::make_unique<DecoderState>();
  std::strcpy(d->make, make);
  std::strcpy(d->model, model);
  for (float& m : d->pre_multipliers) m = 1.0f;
  return d;
}

TEST(NormalizedExposure, ModelRules) {
  struct Case {
    const char* make;
    const char* model;
    int gain;
    float iso;
    float pre0, pre1, pre2;
    double expected;
  };
  // e = pre1 / (2 pre0) unless a rule replaces it, times the largest pre-multiplier.
  const Case cases[] = {
      {"Nobody", "X", 0, 100, 2.0f, 1.0f, 1.5f, 0.25 * 2.0},
      {"Olympus", "E-510", 3, 100, 1, 1, 1, 0.35714287},
      {"Olympus", "E-410", 2, 100, 1, 1, 1, 0.22857144},
      {"Olympus", "E-5", 3, 100, 1, 1, 1, 0.2857143},
      {"Olympus", "E-P2", 0, 100, 1, 1, 1, 0.2857143 * 1.33},
      {"Pentax", "K-5", 0, 100, 1, 1, 1, 0.29411763},
      {"Canon", "EOS 6D", 0, 50, 1, 1, 1, 0.5 * 1.6817928305074292},
      {"Canon", "EOS 6D", 0, 100, 1, 1, 1, 0.5 * 0.8408964152537146},
      {"Canon", "EOS 7D", 0, 50, 1, 1, 1, 0.5},
      {"Fujifilm", "X100S", 0, 6400, 1, 1, 1, 0.25},
      {"Fujifilm", "X100S", 0, 3200, 1, 1, 1, 0.5},
      {"Nobody", "No multipliers", 0, 100, 0, 0, 0, 0.5},
  };
  for (const Case& c : cases) {
    auto d = Camera(c.make, c.model);
    d->gain_control = c.gain;
    d->iso_speed = c.iso;
    d->pre_multipliers[0] = c.pre0;
    d->pre_multipliers[1] = c.pre1;
    d->pre_multipliers[2] = c.pre2;
    d->pre_multipliers[3] = 0;
    EXPECT_NEAR(NormalizedExposure(*d), c.expected, 1e-6) << c.make << " " << c.model << " ISO " << c.iso;
  }
}

TEST(NormalizedExposure, CoolpixP7000BlackLevelByIso) {
  auto high = Camera("Nikon", "COOLPIX P7000");
  high->iso_speed = 400;
  EXPECT_NEAR(NormalizedExposure(*high), 0.5, 1e-6);
  EXPECT_EQ(high->black_level, 255u);
  auto unknown = Camera("Nikon", "COOLPIX P7000");
  EXPECT_NEAR(NormalizedExposure(*unknown), 0.25, 1e-6);
  EXPECT_EQ(unknown->iso_speed, 6400.0f);
  EXPECT_EQ(unknown->black_level, 255u);
  auto middle = Camera("Nikon", "COOLPIX P7000");
  middle->iso_speed = 200;
  middle->black_level = 7;
  NormalizedExposure(*middle);
  EXPECT_EQ(middle->black_level, 7u);
}

TEST(SetUpRawColor, AsShotWhiteBalanceFromTheCameraMultipliers) {
  RenderColorProcessor cp;
  auto d = Camera("Nobody", "X");
  d->white_level = 4095;
  for (int i = 0; i < 3; ++i) d->rgb_from_camera[i][i] = 1.0f;
  // Neither recorded multipliers nor daylight pre-multipliers: 6200 K and the
  // reset's white balance.
  for (float& m : d->pre_multipliers) m = 0.0f;
  cp.m_whiteBalanceScale[0] = cp.m_whiteBalanceScale[1] = cp.m_whiteBalanceScale[2] = 1.0f;
  EXPECT_EQ(SetUpRawColor(*d, cp, 4095), 6200.0f);
  EXPECT_EQ(cp.m_whiteBalanceScale[0], 1.0f);
  float m[9];
  cp.GetColorMatrix(m);
  EXPECT_NEAR(m[0], 2.0f, 1e-6);  // 1 / e with e = 0.5, white at the bit mask
  EXPECT_NEAR(cp.m_exposureScale, 2.0f, 1e-6);

  // Multipliers that are zero, negative or not finite (a Kodak DC120 records
  // [0, 1, 0, 0]) are not a white balance: the daylight pre-multipliers,
  // equal here, give a neutral white instead of 6200 K.
  for (float& m : d->pre_multipliers) m = 1.0f;
  const float unusable[][4] = {{0, 1, 0, 0}, {-1, 1, 1, 0}, {1, NAN, 1, 0}, {1, 1, INFINITY, 0}};
  for (const auto& multipliers : unusable) {
    std::memcpy(d->camera_multipliers, multipliers, sizeof multipliers);
    const float daylight = SetUpRawColor(*d, cp, 4095);
    EXPECT_NE(daylight, 6200.0f);
    EXPECT_NEAR(daylight, 6500.0f, 300.0f);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(cp.m_whiteBalanceScale[i], 1.0f, 0.1f);
  }

  // A warm light (blue multiplier large): a low temperature, and the matrix
  // rows scaled by the white-balance factors, which keep luminance 1.
  d->camera_multipliers[0] = 1.0f;
  d->camera_multipliers[1] = 1.0f;
  d->camera_multipliers[2] = 2.5f;
  const float kelvin = SetUpRawColor(*d, cp, 4095);
  EXPECT_LT(kelvin, 6000.0f);
  EXPECT_GE(kelvin, 2000.0f);
  const float* f = cp.m_whiteBalanceScale;
  EXPECT_NEAR(0.2126f * f[0] + 0.7152f * f[1] + 0.0722f * f[2], 1.0f, 1e-4);
  cp.GetColorMatrix(m);
  EXPECT_NEAR(m[0], 2.0f * f[0], 1e-5);
  EXPECT_NEAR(m[8], 2.0f * f[2], 1e-5);
}

TEST(ApplyProfileCrop, MarginsAndSizeFromTheActiveAreaAndDefaultCrop) {
  CameraProfileEntry entry{};
  entry.active_area[0] = 10;  // top
  entry.active_area[1] = 20;  // left
  entry.active_area[2] = 4000;
  entry.active_area[3] = 6000;
  entry.crop_size[0] = 5900;
  entry.crop_size[1] = 3900;
  entry.crop_origin[0] = 30;
  entry.crop_origin[1] = 40;
  DecoderState d;
  ApplyProfileCrop(d, entry, 8);
  EXPECT_EQ(d.top_margin, 10 + 40 - 8);
  EXPECT_EQ(d.left_margin, 20 + 30 - 8);
  EXPECT_EQ(d.width, 5900 + 16);
  EXPECT_EQ(d.height, 3900 + 16);
  // A portrait active area swaps top and left; a tall crop swaps the origin.
  entry.active_area[2] = 6000;
  entry.active_area[3] = 4000;
  entry.crop_size[0] = 3900;
  entry.crop_size[1] = 5900;
  ApplyProfileCrop(d, entry, 8);
  EXPECT_EQ(d.top_margin, 20 + 30 - 8);
  EXPECT_EQ(d.left_margin, 10 + 40 - 8);
  EXPECT_EQ(d.width, 5900 + 16);
  EXPECT_EQ(d.height, 3900 + 16);
}

TEST(OrientationAngle, KnownCodesTurnOthersKeepThePreviousAngle) {
  float angle = 7.0f;
  EXPECT_TRUE(OrientationAngle(6, angle));
  EXPECT_FLOAT_EQ(angle, 1.5707964f);
  EXPECT_TRUE(OrientationAngle(3, angle));
  EXPECT_FLOAT_EQ(angle, 3.1415927f);
  EXPECT_TRUE(OrientationAngle(5, angle));
  EXPECT_FLOAT_EQ(angle, -1.5707964f);
  EXPECT_FALSE(OrientationAngle(8, angle));
  EXPECT_FLOAT_EQ(angle, -1.5707964f);
}

TEST(EstimateNoiseLevel, GrowsWithIsoAndSizeAndIsFiniteForEqualFigures) {
  auto d = Camera("Nobody", "Unlisted");
  d->width = 4000;
  d->height = 3000;
  d->iso_speed = 100;
  const float low = EstimateNoiseLevel(*d);
  d->iso_speed = 1600;
  const float high = EstimateNoiseLevel(*d);
  EXPECT_TRUE(std::isfinite(low));
  EXPECT_GT(high, low);
  d->width = 1000;
  d->height = 750;
  EXPECT_NEAR(EstimateNoiseLevel(*d), high / 4, high * 1e-4);
}

// Capture times are local times: the zone is fixed.
class ShotDetailsDates : public testing::UtcZoneTest {};

// The date shown is the EXIF text as stored, else the capture time in the
// EXIF text's form; nothing without either.
TEST_F(ShotDetailsDates, TheDateIsTheExifTextOrElseTheCaptureTimeInItsForm) {
  struct Case {
    const char* what;
    const char* text;
    int64_t captureTime;
    const char* shown;
  };
  const Case cases[] = {
      {"a capture time alone (a CRW file)", "", 1642666404, "2022:01:20 08:13:24"},
      {"the EXIF text, as stored", "2019:07:14 18:30:05", 1563129005, "2019:07:14 18:30:05"},
      {"the text wins over a time from elsewhere", "2019:07:14 18:30:05", 1, "2019:07:14 18:30:05"},
      {"neither", "", 0, ""},
      {"a time before 1970 is none", "", -5, ""},
      {"a time past any calendar is none", "", int64_t(1) << 62, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = std::make_unique<DecoderState>();
    std::strcpy(d->timestamp_text, c.text);
    d->capture_time = c.captureTime;
    const ShotDetails details = ShotDetailsOf(*d);
    EXPECT_TRUE(details.known);
    EXPECT_EQ(details.timestamp, c.shown);
  }
}

}  // namespace
}  // namespace halvex
