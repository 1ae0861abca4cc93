// The side panel without a window: the tree it builds, the texts it paints,
// the histogram curve, the reload from the controller, the typed values of
// the slider rows and the crop ratio table.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "controls/gl_buttons.h"
#include "controls/gl_containers.h"
#include "controls/gl_slider.h"
#include "controls/interface_images.h"
#include "controls/tone_curve_control.h"
#include "core/app_globals.h"
#include "core/app_state.h"
#include "raw_converter/side_panel/adjustment_sliders.h"
#include "raw_converter/side_panel/crop_ratio_dialog.h"
#include "raw_converter/side_panel/side_panel.h"
#include "raw_converter/side_panel/typed_value_popup.h"
#include "raw_converter/state/app_state.h"
#include "rawconverterlib/engine/render_controller.h"
#include "rawconverterlib/engine/render_window.h"
#include "rawconverterlib/settings/xmp_sidecar.h"
#include "support/engine_files.h"
#include "support/file_faults.h"

namespace halvex {
namespace {

// Checks the side panel's tree, texts and global state with no window: a stub host gives the panel
// a fixed size, and a stand-alone image loader reads only image sizes. The fixture builds one
// panel and one controller, and every test works on those same globals. Tests drive the panel's
// own functions, then compare sliders, curve control and controller with expected numbers. Since
// values stay from test to test, a test sets what it depends on, and one that opens sections or
// swaps the controller puts them back.
class MemoryHost : public GLHostWindow {
 public:
  int ClientWidth() const override { return 269; }
  int ClientHeight() const override { return 800; }
  void CaptureMouse() override {}
  void ReleaseMouse() override {}
  void SetToolTip(const wxString&) override {}
  void UnsetToolTip() override {}
};

// The first field stays 0, as nothing is uploaded here. The size is scaled and cut to whole
// pixels: 15 at scale 1.5 gives 22. An image whose size can't be read throws, so a missing
// interface image stops the setup instead of giving an empty control.
ControlImage ReadImageWithoutGL(const std::string& path, float scale) {
  int width = 0;
  int height = 0;
  if (!ReadImageSize(path, &width, &height)) throw InterfaceImageError(path);
  return {0, static_cast<int>(width * scale), static_cast<int>(height * scale)};
}

// One panel for the whole program: the tree and the sliders are process-wide.
class SidePanelTest : public ::testing::Test {
 protected:
  // GoogleTest runs this again for each round of a repeated run. The static flag keeps later
  // rounds from building a second tree over the globals. Scale, data folder and image loader are
  // set before any control is built, and the host is static so that it outlives this call along
  // with the panel.
  static void SetUpTestSuite() {
    static bool built = false;
    if (built) return;
    built = true;
    g_uiScale = 1.0f;
    g_strDataFolder = HALVEX_SOURCE_DIR "/data/Program Data";
    SetControlImageLoader(ReadImageWithoutGL);
    g_pRenderController = new RenderController();
    ConnectCurveHandOver();
    CreateAdjustmentSliders();
    static MemoryHost host;
    BuildSidePanel(&host);
  }
  // Clears only the flags; the controller's values stay as the last test left them. A later check
  // for zero flags then speaks of its own test's calls alone.
  void SetUp() override { g_pRenderController->ResetChangeFlags(); }
};

TEST_F(SidePanelTest, SectionsHaveTheirHeightsAndTheNestedSectionsStartClosed) {
  // Fatal on a wrong count, since the loop below indexes all six sections.
  ASSERT_EQ(g_sideSections.size(), 6u);
  const float expected[6] = {148, 239, 68, 68, 88, 192};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(g_sideSections[i]->GetHeight(), expected[i]) << "section " << i;
    EXPECT_TRUE(g_sideSections[i]->IsExpanded()) << "section " << i;
  }
  EXPECT_FALSE(g_pSplitToneExpander->IsExpanded());
  EXPECT_FALSE(g_pColorSubExpander->IsExpanded());
  // Opening both nested sections gives the Colors section its full height.
  g_pColorSubExpander->m_header->m_checked = true;
  // Toggle is called directly, without a click, so the header's check is set to the wanted state
  // beforehand, on opening and on closing alike.
  g_pColorSubExpander->Toggle();
  g_pSplitToneExpander->m_header->m_checked = true;
  g_pSplitToneExpander->Toggle();
  // Both nested sections open make 802, against 239 with both closed.
  EXPECT_FLOAT_EQ(g_sideSections[1]->GetHeight(), 395 + 407);
  // Both are closed again because the tree is shared: the next round of a repeated run expects
  // them closed and the section at 239.
  g_pSplitToneExpander->m_header->m_checked = false;
  g_pSplitToneExpander->Toggle();
  g_pColorSubExpander->m_header->m_checked = false;
  g_pColorSubExpander->Toggle();
  EXPECT_FLOAT_EQ(g_sideSections[1]->GetHeight(), 239);
}

// Each table row names a slider, the section that must be its parent and its y. The y counts from
// the top of that parent, which is why the first rows of several sections share 40; x, width and
// height are the same for all rows.
TEST_F(SidePanelTest, SliderRowsSitBesideTheirHotSpots) {
  struct Row {
    GLSlider* slider;
    GLPanel* section;
    float y;
  };
  const Row rows[] = {
      {SliderOf(Adjustment::kBrightness), g_sideSections[0], 40},
      {SliderOf(Adjustment::kFillLight), g_sideSections[0], 120},
      {g_pTemperatureSlider, g_sideSections[1], 67},
      {SliderOf(Adjustment::kVibrance), g_sideSections[1], 147},
      {SliderOf(Adjustment::kSharpen), g_sideSections[2], 40},
      {SliderOf(Adjustment::kNoiseFilterLuminance), g_sideSections[3], 40},
      {SliderOf(Adjustment::kCAGB), g_sideSections[4], 60},
      {g_pShadowsSlider, g_sideSections[5], 186},
      {SliderOf(Adjustment::kSplitToneBalance), g_pSplitToneExpander, 110},
      {SliderOf(Adjustment::kSplitToneSaturation2), g_pSplitToneExpander, 180},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.slider->m_label.utf8_str()));
    EXPECT_EQ(row.slider->m_parent, row.section);
    EXPECT_FLOAT_EQ(row.slider->FloatProperty(&g_strX), 98);
    EXPECT_FLOAT_EQ(row.slider->FloatProperty(&g_strY), row.y);
    EXPECT_FLOAT_EQ(row.slider->FloatProperty(&g_strWidth), 121);
    EXPECT_FLOAT_EQ(row.slider->FloatProperty(&g_strHeight), 10);
    // The row's hot spot: X 230, one pixel above the slider.
    int hotspots = 0;
    for (GLControl* child : row.section->m_children) {
      auto* hotspot = dynamic_cast<GLHotspotButton*>(child);
      // A section holds the hot spots of all its rows, so the right one is found by its click
      // context, which is the slider itself.
      if (hotspot == nullptr || hotspot->m_clickCallback.context != row.slider) continue;
      ++hotspots;
      EXPECT_FLOAT_EQ(hotspot->FloatProperty(&g_strX), 230);
      EXPECT_FLOAT_EQ(hotspot->FloatProperty(&g_strY), row.y - 1);
    }
    // The count catches a doubled hot spot and also a missing one, for which the position checks
    // in the loop would not have run at all.
    EXPECT_EQ(hotspots, 1);
  }
  EXPECT_EQ(SliderOf(Adjustment::kSharpen)->m_label, "Sharpen");
  // The chrominance slider is placed nowhere.
  EXPECT_EQ(SliderOf(Adjustment::kNoiseFilterChrominance)->m_parent, nullptr);
  // These defaults match the amounts the sidecar test at the end expects when the sidecar has no
  // curve properties.
  EXPECT_FLOAT_EQ(g_pHighlightsSlider->m_defaultValue, 0.25f);
  EXPECT_FLOAT_EQ(g_pShadowsSlider->m_defaultValue, -0.25f);
}

TEST_F(SidePanelTest, TabsPagesAndButtonsAreWhereTheLayoutPutsThem) {
  ASSERT_EQ(g_pSideTabControl->m_tabs.size(), 3u);
  EXPECT_EQ(g_pSideTabControl->m_tabs[1]->m_page, g_pAdjustmentsPage);
  EXPECT_EQ(g_pSideTabControl->m_tabs[2]->m_page, g_pMetadataPage);
  EXPECT_EQ(g_pSideScrollPanel->m_parent, g_pAdjustmentsPage);
  EXPECT_FLOAT_EQ(g_pSideScrollPanel->FloatProperty(&g_strY), 36);
  EXPECT_EQ(g_pRatingControl->m_parent, g_pMetadataStack);
  // The band rows: 16 a page, the hot spot carrying the band.
  EXPECT_FLOAT_EQ(g_pLuminanceBandSliders[15]->FloatProperty(&g_strY), 20 + 20 * 15);
  // Six buttons on the adjustments page, the full-screen button on the tab bar.
  int buttons = 0;
  // Only direct children of the page count, and the cast passes over those that are not image
  // buttons.
  for (GLControl* child : g_pAdjustmentsPage->m_children) {
    if (auto* button = dynamic_cast<GLImageButton*>(child)) {
      ++buttons;
      if (button->m_toolTip == "Reapply settings") {
        EXPECT_FLOAT_EQ(button->FloatProperty(&g_strX), 160);
      }
    }
  }
  EXPECT_EQ(buttons, 6);
  // The position checks run only for a button with this tooltip; the flag makes its absence a
  // failure.
  bool fullScreen = false;
  for (GLControl* child : g_pSideTabControl->m_tabBar.m_children) {
    if (auto* button = dynamic_cast<GLImageButton*>(child);
        button && button->m_toolTip == "Toggle full screen mode...") {
      fullScreen = true;
      EXPECT_FLOAT_EQ(button->FloatProperty(&g_strX), 254);
      EXPECT_FLOAT_EQ(button->FloatProperty(&g_strY), -1);
    }
  }
  EXPECT_TRUE(fullScreen);
}

TEST_F(SidePanelTest, ExposureTextsFollowTheirFormats) {
  EXPECT_EQ(ExposureText(2.5f), "2.5 sec");
  EXPECT_EQ(ExposureText(0.004f), "1/250 sec");
  ImageMetadata m;
  m.known = true;
  m.make = "Canon";
  m.model = "EOS 5D";
  // Zero is the case where the two texts differ: the summary says "unknown", while the metadata
  // list prints the plain 0.
  m.isoSpeed = 0;
  m.fNumber = 5.66f;
  m.exposureTime = 0.004f;
  m.focalLength = 50;
  m.flash = 1;
  const std::vector<std::string> lines = ExposureSummaryLines(m);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Canon EOS 5D");
  EXPECT_EQ(lines[1], "ISO: unknown");
  EXPECT_EQ(lines[2], "Exposure time: 1/250 sec");
  // 5.66 is rounded to one decimal, not cut to 5.6.
  EXPECT_EQ(lines[3], "Aperture: f/5.7");
  EXPECT_EQ(lines[4], "Focal length: 50.0 mm");
  EXPECT_EQ(lines[5], "Flash used.");
  const std::vector<MetadataRow> rows = MetadataRows(m);
  EXPECT_EQ(rows[3].label, "ISO speed");
  EXPECT_EQ(rows[3].value, "0");
  EXPECT_EQ(rows[4].value, "yes");
  m.isoSpeed = 400;
  EXPECT_EQ(ExposureSummaryLines(m)[1], "ISO: 400");
}

// Rows are checked by index, so their order is part of what is tested. A lens adds two rows and an
// owner one: 11 + 2 + 1 = 14. "Rating" stands two rows below the firmware (8 to 10), the owner (11
// to 13) or, with a lens alone, the lens label (9 to 11), where the lens's second part fills the
// row between.
TEST_F(SidePanelTest, MetadataListSplitsTheLensAndEndsWithTheRating) {
  ImageMetadata m;
  m.known = true;
  m.firmware = "1.0.0";
  std::vector<MetadataRow> rows = MetadataRows(m);
  // Without lens and owner, "Rating" is two rows below the firmware.
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[8].value, "1.0.0");
  EXPECT_EQ(rows[10].label, "Rating");

  m.lens = "EF24-105mm f/4L IS USM";
  m.owner = "Ann";
  rows = MetadataRows(m);
  ASSERT_EQ(rows.size(), 14u);
  EXPECT_EQ(rows[9].label, "Lens");
  EXPECT_EQ(rows[9].value, "EF24-105mm");
  EXPECT_EQ(rows[10].value, "f/4L IS USM");
  EXPECT_EQ(rows[11].label, "Owner");
  EXPECT_EQ(rows[13].label, "Rating");

  // This name has a space too, yet its first part must come out empty rather than "Zoom": a space
  // alone is not enough to split a lens name.
  m.lens = "Zoom 24-70";
  m.owner.clear();
  rows = MetadataRows(m);
  EXPECT_EQ(rows[9].label, "Lens");
  EXPECT_EQ(rows[9].value, "");
  EXPECT_EQ(rows[11].label, "Rating");
}

TEST_F(SidePanelTest, HistogramBarsSaturate) {
  // The full bar height, about 158.2.
  const float h = 256 * 0.618034f;
  // 1/1200 is the half-height point, about 79.1. A share of 0.5 is 600 times that and must still
  // stay below the full height, so the curve nears its top without reaching it.
  EXPECT_NEAR(HistogramBarHeight(1.0f / 1200, 1), h / 2, 1e-3);
  EXPECT_LT(HistogramBarHeight(0.5f, 1), h);
  EXPECT_FLOAT_EQ(HistogramBarHeight(0, 1), 0);
  EXPECT_GT(HistogramBarHeight(0.01f, 1), HistogramBarHeight(0.001f, 1));
}

TEST_F(SidePanelTest, ReloadTakesEveryValueFromTheControllerWithoutSendingItBack) {
  RenderController& c = *g_pRenderController;
  c.SetBrightness(1.5f);
  c.SetCARG(0.3f);
  c.SetTemperature(5000);
  c.SetRating(4);
  c.SetGrayscale(1);
  auto bands = std::make_shared<std::vector<float>>(16, 0.0f);
  (*bands)[5] = 0.7f;
  // Array 2 holds the saturation bands, read back below from the saturation sliders; the hue bands
  // are array 1.
  c.SetColorBandArray2(bands);
  // Drops the flags raised by the setters above, so that any flag found at the end was raised by
  // the reload.
  c.ResetChangeFlags();
  ReloadSidePanelControls();
  EXPECT_FLOAT_EQ(SliderOf(Adjustment::kBrightness)->m_value, 1.5f);
  EXPECT_FLOAT_EQ(SliderOf(Adjustment::kCARG)->m_value, 0.3f);
  // The slider's position goes with a square root: 1990 / 36990 is about 0.0538, whose root is
  // 0.232, the position also expected after typing 5000 kelvin.
  EXPECT_NEAR(g_pTemperatureSlider->m_value, std::sqrt(1990.0f / 36990), 1e-4);
  EXPECT_EQ(g_pRatingControl->m_rating, 4);
  EXPECT_EQ(g_pRatingControl->m_shown, 4);
  EXPECT_TRUE(g_pGrayscaleToggle->m_checked);
  EXPECT_FLOAT_EQ(g_pSaturationBandSliders[5]->m_value, 0.7f);
  EXPECT_EQ(c.ChangeFlags(), 0u) << "reloading sent values back to the controller";
}

// A typed text is read as the number it says or refused: never a different
// number, whichever decimal mark the photographer types.
TEST_F(SidePanelTest, TypedTextsReadAsTypedOrAreRefused) {
  // An empty optional means the text is refused. A comma is a decimal mark and never groups
  // thousands, so "5000,5" is 5000.5 and "1,2,3" is refused; exponents are refused even when the
  // number would fit, as in "1e3".
  const struct {
    const char* text;
    std::optional<double> number;
  } cases[] = {
      {"0,5", 0.5},       {"0.5", 0.5},  {"-1,25", -1.25}, {"+2", 2.0},  {",5", 0.5},   {"5.", 5.0}, {" 7 ", 7.0},
      {"5000,5", 5000.5}, {"0009", 9.0}, {"-0", 0.0},      {"", {}},     {" ", {}},     {"-", {}},   {"+", {}},
      {",", {}},          {"-.", {}},    {"1e400", {}},    {"1e3", {}},  {"NaN", {}},   {"nan", {}}, {"inf", {}},
      {"abc", {}},        {"1,2,3", {}}, {"1.2,3", {}},    {"0x10", {}}, {"1 000", {}}, {"--1", {}}, {"5K", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadTypedNumber(c.text), c.number) << '"' << c.text << '"';
  // Past the row's ends: clamped; hundreds of digits are past every end.
  EXPECT_EQ(TypedTextValue("9", -4, 4), 4.0f);
  EXPECT_EQ(TypedTextValue("-0,5", 0, 2), 0.0f);
  // 400 digits exceed the range of a double, yet the text is still a number and must clamp to the
  // row's end, unlike "1e400", which is refused for its form.
  EXPECT_EQ(TypedTextValue(std::string(400, '9'), -4, 4), 4.0f);
  EXPECT_EQ(TypedTextValue("-" + std::string(400, '9'), -4, 4), -4.0f);
  EXPECT_EQ(TypedTextValue("0,75", -1, 1), 0.75f);
  // No number gives no value, not the row's lower end, so an empty field can be told from a typed
  // 0.5.
  EXPECT_EQ(TypedTextValue("", 0.5f, 2), std::nullopt);
  EXPECT_EQ(TypedFieldText(0.5f), "0.5");
  // The argument is a slider position, not a temperature.
  EXPECT_FLOAT_EQ(ShownKelvin(0.3f), 6300);
}

TEST_F(SidePanelTest, TypedValuesReachTheControllerAndTheSlider) {
  // Takes kelvin and converts it: the controller gets 5000 itself, the slider its position on the
  // square-root scale.
  ApplyTypedKelvin(5000);
  EXPECT_FLOAT_EQ(g_pRenderController->GetTemperature(), 5000);
  EXPECT_NEAR(g_pTemperatureSlider->m_value, 0.232f, 1e-3);
  ApplyTypedValue(SliderOf(Adjustment::kContrast), 0.4f);
  EXPECT_FLOAT_EQ(g_pRenderController->GetContrast(), 0.4f);
  EXPECT_FLOAT_EQ(SliderOf(Adjustment::kContrast)->m_value, 0.4f);
  // A band row sends all sixteen values with the typed one in its place.
  for (int i = 0; i < 16; ++i) g_pHueBandSliders[i]->m_value = 0.1f * (i % 3);
  // Page 0 is hue and 7 is the band. The slider values were set directly, without telling the
  // controller, so the fifteen others can only arrive if the call gathers them from the sliders.
  ApplyTypedBandValue(0, 7, -0.5f);
  const auto sent = g_pRenderController->GetColorBandArray1();
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->size(), 16u);
  // The pattern runs 0, 0.1, 0.2 and repeats; band 7 would hold 0.1 and must hold the typed -0.5
  // instead.
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ((*sent)[i], i == 7 ? -0.5f : 0.1f * (i % 3)) << i;
  EXPECT_FLOAT_EQ(g_pHueBandSliders[7]->m_value, -0.5f);
  // A tone row moves the curve control.
  ApplyTypedValue(g_pMidtonesSlider, 0.5f);
  EXPECT_FLOAT_EQ(g_pToneCurveControl->m_midtones, 0.5f);
  EXPECT_NE(g_pRenderController->ChangeFlags() & kChangeColor, 0u);
}

// Index 0 is the free ratio, 1 an entry without text, 2 to 20 the ratios, and 21 is past the end
// and gives null.
TEST_F(SidePanelTest, CropRatioTableHoldsPortraitAndLandscapeFormsOpposite) {
  ASSERT_NE(CropRatioAt(0), nullptr);
  EXPECT_STREQ(CropRatioAt(0)->text, "arbitrary");
  EXPECT_EQ(CropRatioAt(1)->text, nullptr);
  EXPECT_EQ(CropRatioAt(21), nullptr);
  EXPECT_STREQ(CropRatioAt(6)->text, "3 : 2");
  EXPECT_STREQ(CropRatioAt(16)->text, "2 : 3");
  for (int i = 2; i <= 20; ++i) {
    const CropRatioEntry* a = CropRatioAt(i);
    // Entries i and 22 - i are opposites, as 6 and 16 are. Entry 11 is its own opposite, so its
    // width and height must be equal. Inserting an entry on one side alone breaks the pairing that
    // flipping relies on.
    const CropRatioEntry* b = CropRatioAt(22 - i);
    EXPECT_FLOAT_EQ(a->width, b->height) << i;
    EXPECT_FLOAT_EQ(a->height, b->width) << i;
  }
}

TEST_F(SidePanelTest, CropRatioIndexSendsItsRatioAndFlips) {
  SetCropAspectRatio(6);
  EXPECT_EQ(g_iCropRatioIndex, 6);
  EXPECT_NE(g_pRenderController->ChangeFlags() & kChangeCropRatio, 0u);
  // Cleared between the steps so that each flag check answers for one call.
  g_pRenderController->ResetChangeFlags();
  FlipCropRatioOrientation();
  EXPECT_EQ(g_iCropRatioIndex, 16);
  EXPECT_NE(g_pRenderController->ChangeFlags() & kChangeCropRatio, 0u);
  g_pRenderController->ResetChangeFlags();
  SetCropAspectRatio(0);
  EXPECT_NE(g_pRenderController->ChangeFlags() & kChangeCropRatioFree, 0u);
  g_pRenderController->ResetChangeFlags();
  // The free ratio has no opposite (22 - 0 lies outside the table), so flipping must keep the
  // index and send nothing.
  FlipCropRatioOrientation();
  EXPECT_EQ(g_iCropRatioIndex, 0);
  EXPECT_EQ(g_pRenderController->ChangeFlags(), 0u);
  // The entry without text may be selected, but it has no ratio to send, so no flag is raised.
  SetCropAspectRatio(1);
  EXPECT_EQ(g_iCropRatioIndex, 1);
  EXPECT_EQ(g_pRenderController->ChangeFlags(), 0u);
}

TEST_F(SidePanelTest, PasteAndReapplyWaitForACopy) {
  // Set here because the flag is global and the rating change at the end of this test turns it on.
  g_bSettingsCopied = false;
  // Compared with a count taken beforehand, not with zero: commands queued by earlier tests may
  // still wait in the shared controller.
  const size_t queued = g_pRenderController->QueuedCommandCount();
  OnPasteSettingsButton(nullptr, nullptr);
  OnReapplySettingsButton(nullptr, nullptr);
  EXPECT_EQ(g_pRenderController->ChangeFlags(), 0u);
  EXPECT_EQ(g_pRenderController->QueuedCommandCount(), queued);
  // A rating change alone counts as a copy.
  g_pRatingControl->m_rating = 3;
  // The handler takes the rating from the control, so the control's value is set first.
  OnRatingChanged(nullptr, nullptr);
  EXPECT_TRUE(g_bSettingsCopied);
  EXPECT_EQ(g_pRenderController->GetRating(), 3);
}

// An image whose sidecar moved the tone curve's separators: after the engine
// has read it, the panel's reload gives the curve control the three x values
// and the sliders the amounts of the y values.
TEST_F(SidePanelTest, ReloadGivesTheToneCurveControlTheSeparatorsOfTheSidecar) {
  namespace fs = std::filesystem;
  testing::ScratchFolder folder;
  // One sidecar and what the panel must show after loading it: the curve's x values, then the
  // slider amounts. Properties left out of the sidecar must come back as the defaults, for example
  // 0.25 and 0.5 beside a moved highlight separator of 0.7.
  struct Case {
    const char* name;
    const char* curve;  // properties of the sidecar
    float separators[3];
    float shadows, midtones, highlights;
  };
  // Shadows 0.5, midtones 0.25, highlights -0.5 make the y values 0.366,
  // 0.6 and 0.756.
  const Case cases[] = {
      {"moved",
       "<qvx:Shadows>0.366</qvx:Shadows><qvx:Midtones>0.6</qvx:Midtones><qvx:Highlights>0.756</qvx:Highlights>"
       "<qvx:ShadowSeparator>0.2</qvx:ShadowSeparator><qvx:MidtoneSeparator>0.45</qvx:MidtoneSeparator>"
       "<qvx:HighlightSeparator>0.8</qvx:HighlightSeparator>",
       {0.2f, 0.45f, 0.8f},
       0.5f,
       0.25f,
       -0.5f},
      {"one moved", "<qvx:HighlightSeparator>0.7</qvx:HighlightSeparator>", {0.25f, 0.5f, 0.7f}, -0.25f, 0, 0.25f},
      {"none", "", {0.25f, 0.5f, 0.75f}, -0.25f, 0, 0.25f},
  };
  // Process-wide setting, remembered so that it can be put back at the end.
  const bool usesDisplay = RenderWindow::UsesDisplay();
  RenderWindow::UseDisplay(false);  // headless engine
  RenderController controller;
  RenderWindow* engine = CreateRenderWindow();
  controller.SetRenderWindow(engine);
  RenderController* const panelController = g_pRenderController;
  // The panel's reload reads the global controller, so the one that drives the engine takes its
  // place for this test.
  g_pRenderController = &controller;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new name for each case, so that no case meets the image or sidecar of the one before.
    const fs::path image = folder / ("curve" + std::to_string(index++) + ".dng");
    test_support::TestDngOptions options;
    test_support::WriteBytes(image, test_support::MakeTestDng(options));
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // sidecar is whole on disk before the load is queued.
    std::ofstream(SidecarPathFor(image))
        << "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description rdf:about='' xmlns:qvx='"
        << kSidecarNamespace << "'><qvx:Version>2</qvx:Version>" << c.curve
        << "</rdf:Description></rdf:RDF></x:xmpmeta>";
    // A control left from the image before must not keep its values.
    g_pToneCurveControl->SetSeparators(0.1f, 0.3f, 0.9f);
    controller.QueueLoadImage(image, 0);
    bool idle = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // No program loop runs here, so the test makes the frames itself, applying changes and
    // rendering until the load is done. The deadline turns a load that never ends into a failure.
    while (!idle && std::chrono::steady_clock::now() < deadline) {
      controller.ApplyChanges();
      controller.Render(nullptr);
      // Both are needed: the controller can have nothing left to do while the engine is still
      // working on the generation last asked for.
      idle = controller.IsIdle() && engine->FinishedGeneration() == engine->RequestedGeneration();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(idle) << "the engine did not finish the load";
    // The engine may have finished after the last turn's ApplyChanges, so one more call takes up
    // its results before the panel reads the controller.
    controller.ApplyChanges();
    ReloadSidePanelControls();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(g_pToneCurveControl->m_separators[i], c.separators[i], 1e-5) << i;
    EXPECT_NEAR(g_pShadowsSlider->m_value, c.shadows, 1e-3);
    EXPECT_NEAR(g_pMidtonesSlider->m_value, c.midtones, 1e-3);
    EXPECT_NEAR(g_pHighlightsSlider->m_value, c.highlights, 1e-3);
    EXPECT_NEAR(g_pToneCurveControl->m_shadows, c.shadows, 1e-3);
  }
  // Put back before the local controller goes out of scope, as later tests use the global one.
  g_pRenderController = panelController;
  DestroyRenderWindow(engine);
  RenderWindow::UseDisplay(usesDisplay);
}

}  // namespace
}  // namespace halvex
