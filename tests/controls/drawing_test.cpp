// Controls drawn into an off-screen framebuffer and read back: the slider's
// knob at its value, the button's image, the rating's stars, the tone
// curve's points, and drawing that ignores or follows visibility.
#include <gtest/gtest.h>

#include <algorithm>

#include "controls/gl_buttons.h"
#include "controls/gl_containers.h"
#include "controls/gl_slider.h"
#include "controls/tone_curve_control.h"
#include "core/app_state.h"
#include "core/tool_mode.h"
#include "support/control_test_support.h"
// Last: the X11 headers' macros would clash with the others.
#include "support/gl_test_context.h"

namespace halvex::test {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 300;

class DrawingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gl.ready()) return;
    g_strDataFolder = DataFolderBesideExecutable();
    g_uiScale = 1.0f;
    SetControlImageLoader(nullptr);  // real textures
    gl.MakeTarget(kWidth, kHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, kWidth, 0, kHeight, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    root.SetWindow(&host);
    Place(&root, 0, 0, kWidth, kHeight);
  }

  void Render() {
    root.Draw(nullptr);
    pixels = gl.ReadPixels();
  }
  // Red, green or blue of the pixel at window (x, y), y down.
  int Channel(int x, int y, int c) const { return gl.At(pixels, x, kHeight - 1 - y)[c]; }
  int Grey(int x, int y) const { return Channel(x, y, 1); }
  // The brightest green around a point: lines are thin and smoothed.
  int BrightestNear(float x, float y, int radius = 1) const {
    int best = 0;
    for (int dy = -radius; dy <= radius; ++dy) {
      for (int dx = -radius; dx <= radius; ++dx) {
        best = std::max(best, Grey(static_cast<int>(x) + dx, static_cast<int>(y) + dy));
      }
    }
    return best;
  }

  GlTestContext gl;
  FakeHost host{kWidth, kHeight};
  GLPanel root;
  std::vector<uint8_t> pixels;
};

TEST_F(DrawingTest, SliderKnobSitsAtItsValue) {
  HALVEX_REQUIRE_GL(gl);
  // A slider row of the side panel: X 98, width 121, height 10.
  GLParameterSlider slider;
  Place(&slider, 98, 20, 121, 10);
  slider.m_minimum = -1;
  slider.m_maximum = 1;
  slider.m_value = 0.5f;
  slider.SetLabel("Contrast");
  root.AddChild(&slider);
  Render();
  // Centre 98 + 115 x 0.75 + 3 = 187.25: the knob covers 184..189 across
  // the inset rows 23..26.
  for (int x : {184, 187, 189}) EXPECT_NEAR(Grey(x, 25), 230, 2) << x;
  for (int x : {182, 191}) EXPECT_LT(Grey(x, 25), 200) << x;
  EXPECT_LT(Grey(187, 21), 10);  // above the 3-pixel inset: nothing
  // The track's gradient runs from black to the end colour (0.9, 0, 0).
  EXPECT_GT(Channel(215, 25, 0), 180);
  EXPECT_LT(Channel(215, 25, 1), 10);
  EXPECT_LT(Channel(101, 25, 0), 20);
  // The label at x 14 and the value text 130 right of the slider's left,
  // both standing on y 28.
  auto litIn = [&](int x0, int x1) {
    int lit = 0;
    for (int x = x0; x < x1; ++x) {
      for (int y = 17; y < 28; ++y) lit += Grey(x, y) > 128;
    }
    return lit;
  };
  EXPECT_GT(litIn(14, 70), 20);
  EXPECT_GT(litIn(228, 260), 10);
  EXPECT_EQ(litIn(70, 90), 0);

  // Moving the value moves the knob.
  glClear(GL_COLOR_BUFFER_BIT);
  slider.m_value = -1;
  Render();
  EXPECT_NEAR(Grey(100, 25), 230, 2);
  EXPECT_LT(Grey(187, 25), 200);
}

TEST_F(DrawingTest, ImageButtonDrawsItsBitmapWithAlpha) {
  HALVEX_REQUIRE_GL(gl);
  GLImageButton button;
  button.SetX(40);
  button.SetY(60);
  button.SetImage(InterfaceImagePath("Checkbox1.bmp"));
  EXPECT_FLOAT_EQ(button.GetWidth(), 16);
  EXPECT_FLOAT_EQ(button.GetHeight(), 16);
  root.AddChild(&button);
  Render();
  // The check mark is the amber accent; the corner is transparent.
  EXPECT_GT(Channel(40 + 7, 60 + 10, 0), 200);
  EXPECT_LT(Channel(40 + 7, 60 + 10, 2), 120);
  EXPECT_EQ(Grey(40, 60), 0);
  // The box's light edge, two pixels in.
  EXPECT_GT(Grey(40 + 2, 60 + 8), 180);
}

TEST_F(DrawingTest, RatingDrawsShownStarsFullAndTheRestDim) {
  HALVEX_REQUIRE_GL(gl);
  GLRatingControl rating;
  rating.SetX(100);
  rating.SetY(100);
  root.AddChild(&rating);
  rating.m_rating = rating.m_shown = 2;
  rating.UpdateStars();
  Render();
  for (int i = 0; i < 5; ++i) {
    const int cx = 100 - 2 + 15 * i + 7;
    const int cy = 100 + 7;
    if (i < 2) {
      EXPECT_GT(Grey(cx, cy), 245) << i;
    } else {
      EXPECT_NEAR(Grey(cx, cy), 64, 3) << i;
    }
  }
  EXPECT_EQ(Grey(100 - 2 + 1, 100 + 14), 0);  // between the points of a star
}

TEST_F(DrawingTest, ToneCurvePassesThroughItsPoints) {
  HALVEX_REQUIRE_GL(gl);
  GLPanel section;
  Place(&section, 0, 100, 266, 192);
  root.AddChild(&section);
  ToneCurveControl curve;
  curve.SetX(0);
  curve.SetY(16);
  curve.SetWidth(266);
  curve.m_shadows = 0.8f;
  curve.m_midtones = -0.3f;
  curve.m_highlights = 0.5f;
  section.AddChild(&curve);
  Render();
  const float left = 98, top = 100 + 16 + 30, w = 121, b = 0.618034f * 121;
  const ToneCurve points = curve.BuildCurve();
  for (int i = 1; i <= 3; ++i) {
    const float x = left + w * (*points)[i].x;
    const float y = top + (1 - (*points)[i].y) * b;
    EXPECT_GT(BrightestNear(x, y), 90) << "point " << i;
  }
  // Off the curve inside the box: dark (or the faint grid).
  const float x2 = left + w * 0.4f;
  EXPECT_LT(BrightestNear(x2, top + 4, 0), 60);
  // The frame's corners.
  EXPECT_GT(BrightestNear(left, top), 60);
  EXPECT_GT(BrightestNear(left + w, top + b), 60);
}

TEST_F(DrawingTest, PanelsDrawInvisibleChildrenAndCollapsedExpandersOnlyTheirHeader) {
  HALVEX_REQUIRE_GL(gl);
  GLTextButton hidden;
  Place(&hidden, 250, 20, 20, 20);
  hidden.m_fill[0] = 0;
  hidden.m_fill[1] = 0.8f;
  hidden.m_fill[2] = 0;
  hidden.m_visible = false;
  root.AddChild(&hidden);

  GLExpander section;
  Place(&section, 0, 150, 266, 0);
  section.SetHeight(80);
  section.SetImage(InterfaceImagePath("ExposureExpander.bmp"));
  section.SetCheckedImage(InterfaceImagePath("ExposureExpander2.bmp"));
  root.AddChild(&section);
  GLTextButton row;
  Place(&row, 100, 50, 40, 20);
  row.m_fill[0] = 0.9f;
  row.m_fill[1] = row.m_fill[2] = 0;
  section.AddChild(&row);

  Render();
  EXPECT_GT(Channel(260, 30, 1), 190);
  EXPECT_GT(Channel(120, 210, 0), 220);
  // The open header's accent rule along its bottom (x 4.., y 150 + 26).
  EXPECT_GT(Channel(100, 176, 0), 200);

  section.m_header->m_checked = false;
  section.Toggle();
  glClear(GL_COLOR_BUFFER_BIT);
  Render();
  EXPECT_LT(Channel(120, 210, 0), 10);
  EXPECT_GT(Channel(260, 30, 1), 190);
}

TEST_F(DrawingTest, SideListClipsToItsBandAndShowsItsBarOnlyWhenNeeded) {
  HALVEX_REQUIRE_GL(gl);
  // Canvas 300 high: the list is 300 - 243 = 57 high and drawn from 48
  // below the top to 183 above the bottom (y 48 .. 117).
  GLSideScrollPanel list;
  Place(&list, 0, 36, 267, 0);
  root.AddChild(&list);
  GLTextButton row;
  Place(&row, 0, 0, 200, 40);  // y 36 .. 76
  row.m_fill[0] = 0.9f;
  row.m_fill[1] = row.m_fill[2] = 0;
  list.AddChild(&row);
  Render();
  EXPECT_FLOAT_EQ(list.GetHeight(), 57);
  EXPECT_LT(Channel(100, 40, 0), 10);   // above the band: clipped
  EXPECT_GT(Channel(100, 60, 0), 220);  // inside it
  EXPECT_LT(Grey(264, 60), 10);         // content fits: no bar

  GLTextButton second;
  Place(&second, 0, 0, 200, 80);  // content 120 > 57
  second.m_fill[0] = second.m_fill[1] = second.m_fill[2] = 0;
  list.AddChild(&second);
  glClear(GL_COLOR_BUFFER_BIT);
  Render();
  // The bar (x 259..269) with its handle at the top, inside the band.
  EXPECT_GT(Grey(264, 60), 200);
  EXPECT_LT(Grey(264, 40), 10);
}

TEST_F(DrawingTest, ToolButtonGlowsWhileItsToolIsActive) {
  HALVEX_REQUIRE_GL(gl);
  GLToolButton hand;
  hand.m_label = "hand";
  hand.SetX(200);
  hand.SetY(200);
  hand.SetImage(InterfaceImagePath("handbutton.bmp"));
  root.AddChild(&hand);
  const int saved = g_iToolMode.load();
  // A transparent pixel just left of the palm's edge picks up the glow.
  g_iToolMode = kToolWhiteBalance;
  Render();
  int edgeX = 200;
  while (edgeX < 216 && Grey(edgeX, 200 + 12) < 100) ++edgeX;
  ASSERT_LT(edgeX, 216);
  const int before = Grey(edgeX - 2, 200 + 12);
  EXPECT_FALSE(hand.m_checked);
  g_iToolMode = kToolHand;
  glClear(GL_COLOR_BUFFER_BIT);
  Render();
  EXPECT_TRUE(hand.m_checked);
  EXPECT_GT(Grey(edgeX - 1, 200 + 12), before + 10);
  g_iToolMode = saved;
}

}  // namespace
}  // namespace halvex::test
