// The adjustment sliders: ranges, defaults and what they hand the controller.
#include "raw_converter/side_panel/adjustment_sliders.h"

#include <cmath>

#include <gtest/gtest.h>

#include "controls/gl_slider.h"
#include "raw_converter/state/app_state.h"
#include "rawconverterlib/engine/render_controller.h"

namespace halvex {
namespace {

// Checks the side panel's sliders against the controller they drive, without any window: a test
// moves a slider and reads the value back from the controller. Controller and sliders are globals
// built once for the whole suite, so a moved slider stays moved for the tests that follow. Tests
// that read starting values, such as the range table, therefore have to run before those that move
// the same sliders.
class AdjustmentSlidersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The controller is put in place before the sliders are created, since their callbacks work on
    // this global.
    g_pRenderController = new RenderController();
    CreateAdjustmentSliders();
  }
  // Moves a slider as a drag does: the value, then its change callback.
  static void Move(GLSlider* slider, float value) {
    // The value has to be set first, because the callback receives only the slider and takes the
    // new value from it.
    slider->m_value = value;
    slider->m_changeCallback(slider);
  }
};

TEST_F(AdjustmentSlidersTest, TemperatureRunsFrom3010To40000KelvinAndStartsAt6500) {
  // Read before any move in this test, while the slider is still where its creation left it.
  EXPECT_NEAR(TemperatureFromSliderPosition(g_pTemperatureSlider->m_value), 6500.0f, 0.5f);
  EXPECT_FLOAT_EQ(TemperatureFromSliderPosition(0), 3010.0f);
  EXPECT_FLOAT_EQ(TemperatureFromSliderPosition(1), 40000.0f);
  // The scale is not linear: 6500 lies 3490 / 36990 = 0.094 along the range, and its square root
  // is 0.307. The checked points fit 3010 + 36990 * p * p.
  EXPECT_NEAR(SliderPositionFromTemperature(6500.0f), 0.30716416f, 1e-6f);
  Move(g_pTemperatureSlider, 1.0f);
  EXPECT_FLOAT_EQ(g_pRenderController->GetTemperature(), 40000.0f);
  // Values beyond the track are clamped before they reach the controller.
  Move(g_pTemperatureSlider, -0.5f);
  // By the square law alone, -0.5 would give 12257.5, the same as +0.5, so the lower limit shows
  // that the position is clamped first.
  EXPECT_FLOAT_EQ(g_pRenderController->GetTemperature(), 3010.0f);
}

TEST_F(AdjustmentSlidersTest, RangesAndDefaultsOfTheTable) {
  const struct {
    GLSlider* slider;
    float minimum, maximum, value;
  } rows[] = {{SliderOf(Adjustment::kBrightness), -4, 4, 0},
              {SliderOf(Adjustment::kContrast), -1, 1, 0},
              {SliderOf(Adjustment::kRecovery), 0, 1, 0.25f},
              {SliderOf(Adjustment::kBlacks), 0, 0.1f, 0.01f},
              {SliderOf(Adjustment::kSharpen), 0, 1, 0.2f},
              {SliderOf(Adjustment::kHue), -3, 3, 0},
              {SliderOf(Adjustment::kSaturation), 0, 2, 1},
              {SliderOf(Adjustment::kSplitToneBalance), 0, 1, 0.5f},
              {SliderOf(Adjustment::kSplitToneHue1), 0, 6, 0},
              {SliderOf(Adjustment::kNoiseFilterChrominance), 0, 1, 0},
              {g_pShadowsSlider, -1, 1, 0}};
  for (const auto& row : rows) {
    // Adds the slider's label to any failure below, which would otherwise not tell the rows apart.
    SCOPED_TRACE(row.slider->m_label.ToStdString());
    EXPECT_FLOAT_EQ(row.slider->m_minimum, row.minimum);
    EXPECT_FLOAT_EQ(row.slider->m_maximum, row.maximum);
    EXPECT_FLOAT_EQ(row.slider->m_value, row.value);
    EXPECT_FLOAT_EQ(row.slider->m_defaultValue, row.value);
  }
  // Not the starting position, which is about 0.307 for 6500 K; this slider goes back through its
  // reset callback instead.
  EXPECT_FLOAT_EQ(g_pTemperatureSlider->m_defaultValue, 0.0f);
  EXPECT_FLOAT_EQ(SliderOf(Adjustment::kRecovery)->m_pageStep, 0.1f);
  // A tenth of the range, as for Recovery: 0.01 of 0.1 here, 0.1 of 1 there.
  EXPECT_FLOAT_EQ(SliderOf(Adjustment::kBlacks)->m_pageStep, 0.01f);
  EXPECT_EQ(SliderOf(Adjustment::kFillLight)->m_label, "Fill Light");
  EXPECT_EQ(SliderOf(Adjustment::kCARG)->m_label, "R / G");
}

TEST_F(AdjustmentSlidersTest, OnlyTheSplitToneHuesIgnoreTheResetAndTemperatureAndTintGoBackToAsShot) {
  EXPECT_FALSE(SliderOf(Adjustment::kSplitToneHue1)->m_resetEnabled);
  EXPECT_FALSE(SliderOf(Adjustment::kSplitToneHue2)->m_resetEnabled);
  EXPECT_TRUE(SliderOf(Adjustment::kHue)->m_resetEnabled);
  EXPECT_TRUE(static_cast<GLHueSlider*>(SliderOf(Adjustment::kHue))->m_shiftedGradient);
  EXPECT_FALSE(static_cast<GLHueSlider*>(SliderOf(Adjustment::kSplitToneHue1))->m_shiftedGradient);
  EXPECT_TRUE(g_pTemperatureSlider->m_resetCallback.IsSet());
  EXPECT_TRUE(SliderOf(Adjustment::kTint)->m_resetCallback.IsSet());
  EXPECT_FALSE(SliderOf(Adjustment::kContrast)->m_resetCallback.IsSet());
}

TEST_F(AdjustmentSlidersTest, SettersReachTheControllerAndItsValueIsShown) {
  Move(SliderOf(Adjustment::kContrast), 0.4f);
  EXPECT_FLOAT_EQ(g_pRenderController->GetContrast(), 0.4f);
  EXPECT_FLOAT_EQ(SliderOf(Adjustment::kContrast)->m_displayCallback(), 0.4f);
  Move(SliderOf(Adjustment::kSplitToneSaturation2), 0.7f);
  EXPECT_FLOAT_EQ(g_pRenderController->GetSplitToneSaturation2(), 0.7f);
  // The twin setting must stay at zero, which would reveal callbacks wired to the wrong one of the
  // pair.
  EXPECT_FLOAT_EQ(g_pRenderController->GetSplitToneSaturation1(), 0.0f);
}

TEST_F(AdjustmentSlidersTest, ABandSliderHandsItsWholeRowInBandOrder) {
  Move(g_pSaturationBandSliders[3], 0.5f);
  // Deliberately beyond the range, to see the clamp to 1 in the row. Band 3 must keep its 0.5
  // although this move hands over all sixteen values again.
  Move(g_pSaturationBandSliders[15], 2.0f);
  const auto row = g_pRenderController->GetColorBandArray2();
  ASSERT_TRUE(row);
  ASSERT_EQ(row->size(), 16u);
  EXPECT_FLOAT_EQ((*row)[3], 0.5f);
  EXPECT_FLOAT_EQ((*row)[15], 1.0f);
  EXPECT_FLOAT_EQ((*row)[0], 0.0f);
}

TEST_F(AdjustmentSlidersTest, BandLabelsAndEdgeColors) {
  // The bands divide 400 to 750 into 15 equal steps with the fraction dropped: band 2 is 400 + 2 *
  // 350 / 15 = 446.67, shown as 446.
  const int expected[] = {400, 423, 446, 470, 493, 516, 540, 563, 586, 610, 633, 656, 680, 703, 726, 750};
  for (int band = 0; band < 16; ++band) {
    EXPECT_EQ(ColorBandLabel(band), wxString::Format("%d THz", expected[band]));
    EXPECT_EQ(g_pHueBandSliders[band]->m_label, ColorBandLabel(band));
  }
  // Band 0 is centred on hue 4.9 sextants; the saturation row starts grey,
  // the luminance row keeps the slider's black start.
  EXPECT_FLOAT_EQ(g_pSaturationBandSliders[0]->m_startColor[0], 0.5f);
  EXPECT_FLOAT_EQ(g_pLuminanceBandSliders[0]->m_startColor[0], 0.0f);
  // Both rows run towards the same band colour and differ only in where they start.
  EXPECT_FLOAT_EQ(g_pLuminanceBandSliders[0]->m_endColor[0], g_pSaturationBandSliders[0]->m_endColor[0]);
  EXPECT_GT(g_pHueBandSliders[0]->m_startColor[2], 0.9f);  // hue 3.9: blue side
}

}  // namespace
}  // namespace halvex
