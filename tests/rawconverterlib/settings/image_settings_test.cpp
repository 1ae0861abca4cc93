/*
 * Checks the starting values of a settings record and how one record is copied into another. Each
 * test builds its own records, so no state is shared and order does not matter. The tone curve and
 * the bands sit behind shared pointers, so the copy tests compare pointers as well as numbers:
 * equal values in separate vectors show a deep copy.
 */
#include "rawconverterlib/settings/image_settings.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

TEST(ImageSettings, FreshRecordHoldsTheDefaults) {
  ImageSettings s;
  const float floats[][2] = {
      {s.m_temperature, 6500},
      {s.m_tint, 0},
      {s.m_brightness, 0},
      {s.m_contrast, 0},
      {s.m_recovery, 0.25f},
      {s.m_gammaCorrection, 0},
      {s.m_blacks, 0.01f},
      {s.m_hue, 0},
      {s.m_saturation, 1},
      {s.m_vibrance, 0},
      {s.m_fillLight, 0},
      {s.m_splitToneBalance, 0.5f},
      {s.m_splitToneHue1, 0},
      {s.m_splitToneHue2, 0},
      {s.m_splitToneSaturation1, 0},
      {s.m_splitToneSaturation2, 0},
      {s.m_caRG, 0},
      {s.m_caGB, 0},
      {s.m_sharpen, 0.2f},
      {s.m_noiseFilterLuminance, 0},
      {s.m_noiseFilterChrominance, 0},
  };
  // The comparison is exact, and a failure prints the row's index: 18 is m_sharpen.
  for (size_t i = 0; i < std::size(floats); ++i) EXPECT_EQ(floats[i][0], floats[i][1]) << i;
  EXPECT_EQ(s.m_grayscale, 0);
  // Stops the test on a curve of another size, before element 1 is read.
  ASSERT_EQ(s.m_toneCurve->size(), 5u);
  EXPECT_EQ((*s.m_toneCurve)[1].y, 0.2225f);
  for (const auto* bands : {&s.m_hueBands, &s.m_saturationBands, &s.m_luminanceBands}) {
    EXPECT_EQ(**bands, std::vector<float>(16, 0.0f));
  }
  EXPECT_TRUE(s.m_properties.empty());
}

TEST(ImageSettings, CopyIsDeepAndTakesEveryValue) {
  ImageSettings source;
  source.m_temperature = 4000;
  source.m_caGB = 0.3f;
  source.m_grayscale = 1;
  source.m_sharpen = 0.7f;
  source.m_noiseFilterChrominance = 0.4f;
  (*source.m_hueBands)[3] = 0.5f;
  (*source.m_toneCurve)[2].y = 0.6f;

  ImageSettings copy;
  copy.CopyFrom(source);
  EXPECT_EQ(copy.m_temperature, 4000);
  EXPECT_EQ(copy.m_caGB, 0.3f);
  EXPECT_EQ(copy.m_grayscale, 1);
  EXPECT_EQ(copy.m_sharpen, 0.7f);
  EXPECT_EQ(copy.m_noiseFilterChrominance, 0.4f);
  EXPECT_EQ((*copy.m_hueBands)[3], 0.5f);
  EXPECT_EQ((*copy.m_toneCurve)[2].y, 0.6f);
  EXPECT_NE(copy.m_hueBands, source.m_hueBands);
  EXPECT_NE(copy.m_toneCurve, source.m_toneCurve);

  // Editing or replacing the source's vectors does not reach the copy.
  (*source.m_hueBands)[3] = -1.0f;
  // Swaps the source's pointer, where the lines around it edit vectors in place; the copy must
  // notice neither.
  source.m_saturationBands = std::make_shared<std::vector<float>>(16, 0.9f);
  (*source.m_toneCurve)[2].y = 0.1f;
  EXPECT_EQ((*copy.m_hueBands)[3], 0.5f);
  EXPECT_EQ((*copy.m_saturationBands)[0], 0.0f);
  EXPECT_EQ((*copy.m_toneCurve)[2].y, 0.6f);
}

TEST(ImageSettings, CopyOntoItselfKeepsItsValues) {
  ImageSettings s;
  s.m_contrast = 0.4f;
  (*s.m_luminanceBands)[15] = 0.25f;
  // A copy that emptied the old vector before reading from it would lose the 0.25 here too.
  const auto held = s.m_luminanceBands;  // as the engine holds a reference
  s.CopyFrom(s);
  EXPECT_EQ(s.m_contrast, 0.4f);
  EXPECT_EQ((*s.m_luminanceBands)[15], 0.25f);
  EXPECT_EQ((*held)[15], 0.25f);
}

}  // namespace
}  // namespace halvex
