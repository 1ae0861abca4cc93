// The tone curve made from the three sliders, its drawn line, and the
// hand-over of curves and colour bands to the controller.
#include <gtest/gtest.h>

#include <mutex>

#include "controls/controller_hand_over.h"
#include "controls/tone_curve_control.h"
#include "rawconverterlib/engine/render_controller.h"
#include "support/control_test_support.h"

namespace halvex::test {
namespace {

TEST(ToneCurveControlTest, SliderValuesMoveTheMiddlePoints) {
  struct Case {
    float shadows, midtones, highlights;
    // The expected heights fit y2 = 0.5 + 0.4 * midtones. y1 then lies below y2 by the share 0.5 -
    // 0.22 * shadows of y2, and y3 above it by 0.5 + 0.22 * highlights of the rest up to 1.
    // Shadows 1 gives 0.5 - 0.5 * 0.28 = 0.36. The last case gives 0.2225 and 0.7775, the default
    // curve's heights.
    float y1, y2, y3;
  };
  const Case cases[] = {
      // All zero: a straight line, not the default curve's 0.2225 and 0.7775.
      {0, 0, 0, 0.25f, 0.5f, 0.75f},
      {0, 1, 0, 0.45f, 0.9f, 0.95f},
      {1, 0, -1, 0.5f - 0.5f * 0.28f, 0.5f, 0.5f - (0.5f - 1) * 0.28f},
      {-0.25f, 0, 0.25f, 0.5f - 0.5f * (0.5f + 0.055f), 0.5f, 0.5f + 0.5f * (0.5f + 0.055f)},
  };
  for (const Case& c : cases) {
    ToneCurveControl control;
    control.m_shadows = c.shadows;
    control.m_midtones = c.midtones;
    control.m_highlights = c.highlights;
    const ToneCurve curve = control.BuildCurve();
    // The points are indexed up to 4 below, so a wrong size has to stop the test here.
    ASSERT_EQ(curve->size(), 5u);
    const std::vector<CurvePoint>& p = *curve;
    EXPECT_FLOAT_EQ(p[0].x, 0);
    // The end points stay at heights 0 and 1 whatever the sliders say; the sliders move the three
    // between them.
    EXPECT_FLOAT_EQ(p[0].y, 0);
    EXPECT_FLOAT_EQ(p[1].x, 0.25f);
    EXPECT_FLOAT_EQ(p[2].x, 0.5f);
    EXPECT_FLOAT_EQ(p[3].x, 0.75f);
    EXPECT_FLOAT_EQ(p[4].y, 1);
    EXPECT_NEAR(p[1].y, c.y1, 1e-6);
    EXPECT_NEAR(p[2].y, c.y2, 1e-6);
    EXPECT_NEAR(p[3].y, c.y3, 1e-6);
  }
}

TEST(ToneCurveControlTest, EverySegmentEndsOnTheNextPoint) {
  ToneCurveControl control;
  control.m_shadows = 0.7f;
  control.m_midtones = -0.3f;
  control.m_highlights = 0.4f;
  const float left = 98, top = 46, w = 121, b = 0.618034f * 121;
  const auto line = control.CurveLine(left, top, w, b);
  // Four segments of 32 steps share their end points: 4 * 32 + 1 = 129, so curve point i is found
  // at index i * 32.
  ASSERT_EQ(line.size(), 129u);
  const ToneCurve curve = control.BuildCurve();
  for (int i = 0; i <= 4; ++i) {
    const auto& point = line[static_cast<size_t>(i) * 32];
    EXPECT_NEAR(point.x, left + w * (*curve)[i].x, 1e-3) << i;
    // Screen Y grows downwards, so the height is flipped: a curve value of 1 lies at top and 0 at
    // top + b.
    EXPECT_NEAR(point.y, top + (1 - (*curve)[i].y) * b, 1e-3) << i;
  }
  EXPECT_NEAR(line.back().x, left + w, 1e-4);  // (1, 1): the box's top-right
  EXPECT_NEAR(line.back().y, top, 1e-4);
  // A straight curve draws a straight line.
  ToneCurveControl straight;
  for (const auto& p : straight.CurveLine(0, 0, 100, 100)) EXPECT_NEAR(p.x + p.y, 100, 1e-3);
}

// A controller stand-in: one lock, the slots in force and the change flags.
class RecordingController : public CurveHandOver {
 public:
  void ExchangeToneCurve(ToneCurve& curve) override {
    std::lock_guard<std::mutex> lock(mutex);
    // The swap leaves the former curve in the caller's variable. The caller then drops it after
    // the lock is gone, so freeing a curve never happens inside the lock.
    curve.swap(toneCurve);
    flags |= 0x8000;
    ++exchanges;
  }
  void ExchangeColorBands(int band, ColorBands& values) override {
    std::lock_guard<std::mutex> lock(mutex);
    values.swap(bands[band]);
    flags |= 0x8000;
    ++exchanges;
  }
  std::mutex mutex;
  // Starting with a real curve gives the first hand-over something to release.
  ToneCurve toneCurve = MakeDefaultToneCurve();
  ColorBands bands[3];
  uint32_t flags = 0;
  int exchanges = 0;
};

TEST(ToneCurveControlTest, PushHandsTheNewCurveOverAndReleasesTheOld) {
  RecordingController controller;
  g_pCurveHandOver = &controller;
  // A weak pointer watches the first curve without owning it, so it can tell when the last owner
  // lets go.
  std::weak_ptr<std::vector<CurvePoint>> old = controller.toneCurve;
  ToneCurveControl control;
  control.m_midtones = 0.5f;
  control.PushCurveToEngine();
  EXPECT_EQ(controller.flags, 0x8000u);
  // Midtones 0.5 gives 0.5 + 0.4 * 0.5 = 0.7 for the middle point.
  EXPECT_FLOAT_EQ((*controller.toneCurve)[2].y, 0.7f);
  EXPECT_TRUE(old.expired());

  // A curve the engine still holds stays alive after the next hand-over.
  ToneCurve inUse = controller.toneCurve;
  control.m_midtones = 0;
  control.PushCurveToEngine();
  // The held curve still reads 0.7, so a push has to build a new vector and must not edit the one
  // handed over before.
  EXPECT_FLOAT_EQ((*inUse)[2].y, 0.7f);
  EXPECT_FLOAT_EQ((*controller.toneCurve)[2].y, 0.5f);
  EXPECT_EQ(controller.exchanges, 2);
  // The global points at a local of this test and must be cleared before that object dies, or a
  // later push would use a dead controller.
  g_pCurveHandOver = nullptr;
}

TEST(ToneCurveControlTest, BandArraysGoToHueSaturationAndLuminance) {
  RecordingController controller;
  g_pCurveHandOver = &controller;
  void (*setters[3])(void*, ColorBands) = {SetColorBandArray1, SetColorBandArray2, SetColorBandArray3};
  for (int i = 0; i < 3; ++i) {
    // The fill value differs per array, 1 to 3, so arrays put in the wrong slot can be told apart.
    auto values = std::make_shared<std::vector<float>>(16, static_cast<float>(i + 1));
    setters[i](nullptr, values);
    ASSERT_NE(controller.bands[i], nullptr);
    // This compares shared pointers, so the slot must hold the very same vector and not an equal
    // copy.
    EXPECT_EQ(controller.bands[i], values);
  }
  EXPECT_EQ(controller.flags, 0x8000u);
  EXPECT_EQ(controller.exchanges, 3);
  g_pCurveHandOver = nullptr;
}

}  // namespace
}  // namespace halvex::test

namespace halvex::test {
namespace {

TEST(ToneCurveControlTest, TheControllerReceivesCurvesAndBandsAsColorChanges) {
  RenderController controller;
  ControllerCurveHandOver handOver(&controller);
  g_pCurveHandOver = &handOver;
  // Clearing the flags first means that the bit checked below comes from the push and not from the
  // controller's construction.
  controller.ResetChangeFlags();

  std::weak_ptr<std::vector<CurvePoint>> first = controller.GetToneCurve();
  ToneCurveControl control;
  control.m_shadows = 1;
  control.PushCurveToEngine();
  EXPECT_TRUE(first.expired());  // released by the control, after the hand-over
  EXPECT_EQ(controller.ChangeFlags() & 0x8000u, 0x8000u);
  const ToneCurve inForce = controller.GetToneCurve();
  ASSERT_NE(inForce, nullptr);
  EXPECT_NEAR((*inForce)[1].y, 0.5f - 0.5f * 0.28f, 1e-6);

  // The curve has already set this bit; without a second reset the band check would pass even if
  // the setter raised nothing.
  controller.ResetChangeFlags();
  auto saturation = std::make_shared<std::vector<float>>(16, 0.5f);
  SetColorBandArray2(nullptr, saturation);
  EXPECT_EQ(controller.ChangeFlags() & 0x8000u, 0x8000u);
  EXPECT_EQ(controller.GetColorBandArray2(), saturation);
  // The neighbouring slots are checked too, since an adapter that ignored the band index could
  // still fill the right one.
  EXPECT_NE(controller.GetColorBandArray1(), saturation);
  EXPECT_NE(controller.GetColorBandArray3(), saturation);
  g_pCurveHandOver = nullptr;
}

}  // namespace
}  // namespace halvex::test
