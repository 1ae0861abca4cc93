#include "rawconverterlib/engine/load_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decoder/decoder_state.h"
#include "rawconverterlib/camera/camera_tables.h"
#include "rawconverterlib/colour/colorprocessor.h"
#include "rawconverterlib/engine/render_window.h"
#include "support/time_zones.h"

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

// A picture as the view shows it: rows of values.
using Grid = std::vector<std::vector<int>>;

// The stored form of an upright picture under a TIFF orientation: where the
// stored rows and columns lie in the picture as seen (TIFF 6.0).
Grid StoredUnder(const Grid& seen, int tiffOrientation) {
  const int h = int(seen.size()), w = int(seen[0].size());
  const bool across = tiffOrientation >= 5;  // stored rows run down the picture
  Grid stored(size_t(across ? w : h), std::vector<int>(size_t(across ? h : w)));
  for (int r = 0; r < int(stored.size()); ++r)
    for (int c = 0; c < int(stored[0].size()); ++c) {
      int i = 0, j = 0;
      switch (tiffOrientation) {
        case 1:
          i = r, j = c;
          break;
        case 2:
          i = r, j = w - 1 - c;
          break;
        case 3:
          i = h - 1 - r, j = w - 1 - c;
          break;
        case 4:
          i = h - 1 - r, j = c;
          break;
        case 5:
          i = c, j = r;
          break;
        case 6:
          i = c, j = w - 1 - r;
          break;
        case 7:
          i = h - 1 - c, j = w - 1 - r;
          break;
        default:
          i = h - 1 - c, j = r;
          break;
      }
      stored[size_t(r)][size_t(c)] = seen[size_t(i)][size_t(j)];
    }
  return stored;
}

// The picture turned clockwise by whole quarter turns, as the view turns it.
Grid TurnedClockwise(Grid g, int quarters) {
  for (int q = 0; q < ((quarters % 4) + 4) % 4; ++q) {
    const int h = int(g.size()), w = int(g[0].size());
    Grid t(size_t(w), std::vector<int>(size_t(h), 0));
    for (int i = 0; i < w; ++i)
      for (int j = 0; j < h; ++j) t[size_t(i)][size_t(j)] = g[size_t(h - 1 - j)][size_t(i)];
    g = t;
  }
  return g;
}

// Every code gives the picture its own turn, and the turn shows it upright:
// as it was taken, or, for the mirrored orientations (2, 4, 5, 7), whose
// mirror the view leaves, mirrored left to right; never upside down or on
// its side, and never with the turn of the picture before. A code that
// names no turn (the degrees some makers store) turns nothing.
TEST(OrientationAngle, EveryCodeShowsThePictureUpright) {
  // The decoder's code of each TIFF orientation 1 to 8.
  const uint32_t kCodes[8] = {0, 1, 3, 2, 4, 6, 7, 5};
  const Grid seen = {{1, 2, 3}, {4, 5, 6}};
  const Grid mirrored = {{3, 2, 1}, {6, 5, 4}};
  for (int o = 1; o <= 8; ++o) {
    const float angle = OrientationAngle(kCodes[o - 1]);
    const float quarters = angle / 1.5707964f;
    ASSERT_FLOAT_EQ(quarters, std::round(quarters)) << "TIFF orientation " << o;
    const Grid shown = TurnedClockwise(StoredUnder(seen, o), int(std::lround(quarters)));
    const bool mirror = o == 2 || o == 4 || o == 5 || o == 7;
    EXPECT_EQ(shown, mirror ? mirrored : seen) << "TIFF orientation " << o;
  }
  for (const uint32_t none : {90u, 180u, 0xFFFFFFFFu}) EXPECT_EQ(OrientationAngle(none), 0.0f) << none;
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

// A capture time shows as the camera's own clock in every zone.
class ShotDetailsDates : public testing::EveryZoneTest {};
HALVEX_IN_EVERY_ZONE(ShotDetailsDates);

// The date shown is the EXIF text as stored, else the capture time in the
// EXIF text's form; nothing without either.
TEST_P(ShotDetailsDates, TheDateIsTheExifTextOrElseTheCaptureTimeInItsForm) {
  struct Case {
    const char* what;
    const char* text;
    int64_t captureTime;
    const char* shown;
  };
  const Case cases[] = {
      {"a capture time alone (a CRW file)", "", 1642666404, "2022:01:20 08:13:24"},
      {"a capture time in summer", "", 1563129005, "2019:07:14 18:30:05"},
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
