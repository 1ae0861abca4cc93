#include "raw_converter/side_panel/side_panel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/splash.h>

#include "controls/gl_buttons.h"
#include "controls/gl_containers.h"
#include "controls/gl_slider.h"
#include "controls/tone_curve_control.h"
#include "core/app_state.h"
#include "decoder/decoder.h"
#include "raw_converter/app/main_frame.h"
#include "raw_converter/app/qt_application.h"
#include "raw_converter/app/shell_state.h"
#include "raw_converter/app/tool_modes.h"
#include "raw_converter/dialogs/preferences_dialog.h"
#include "raw_converter/side_panel/adjustment_sliders.h"
#include "raw_converter/side_panel/crop_ratio_dialog.h"
#include "raw_converter/side_panel/side_panel_geometry.h"
#include "raw_converter/side_panel/typed_value_popup.h"
#include "raw_converter/state/app_state.h"
#include "rawconverterlib/engine/render_controller.h"
#include "rawconverterlib/opengl/display_image.h"

namespace halvex {

GLTabControl* g_pSideTabControl = nullptr;
GLSideScrollPanel* g_pSideScrollPanel = nullptr;
GLPanel* g_pMetadataPage = nullptr;
GLStackPanel* g_pMetadataStack = nullptr;
GLRatingControl* g_pRatingControl = nullptr;
GLNestedExpander* g_pColorSubExpander = nullptr;
GLToggleButton* g_pGrayscaleToggle = nullptr;
int g_iCurrentSideTab = 0;
bool g_bAdjustmentsTabShown = false;
bool g_bShowExposureInfo = true;
std::vector<GLExpander*> g_sideSections;

namespace {

// The adjustments page object the shared state points at.
GLPanel g_adjustmentsPage;

// The folder window the tab switch took out of the splitter.
wxWindow* g_pRemovedFolderWindow = nullptr;

template <typename T>
T* Place(GLPanel* parent, T* control, float x, float y) {
  control->SetX(x);
  control->SetY(y);
  parent->AddChild(control);
  return control;
}

// One slider row at top y: the hot spot over the value (X 230 whatever the
// scale) and the slider.
void AddRow(GLPanel* parent, GLSlider* slider, float y, GLCallback typed, bool hotspotFirst = true) {
  const float s = g_uiScale;
  auto* hotspot = new GLHotspotButton();
  hotspot->m_clickCallback = typed;
  hotspot->SetX(230);
  hotspot->SetY(y - 1);
  slider->SetX(98 * s);
  slider->SetY(y);
  slider->SetWidth(121 * s);
  slider->SetHeight(2 * s + 8);
  if (hotspotFirst) parent->AddChild(hotspot);
  parent->AddChild(slider);
  if (!hotspotFirst) parent->AddChild(hotspot);
}

void AddRow(GLPanel* parent, GLSlider* slider, float y) { AddRow(parent, slider, y, TypedValueCallback(slider)); }

// The rows of the adjustments' list in one section, from the top down. The
// split tone's shadow rows put their hot spot over the slider.
void AddRows(GLPanel* parent, AdjustmentSection section) {
  std::vector<const AdjustmentRow*> rows;
  for (const AdjustmentRow& row : kAdjustments)
    if (row.section == section && SliderOf(row.id) != nullptr) rows.push_back(&row);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const AdjustmentRow* a, const AdjustmentRow* b) { return a->top < b->top; });
  for (const AdjustmentRow* row : rows) {
    GLSlider* slider = SliderOf(row->id);
    AddRow(parent, slider, row->top * g_uiScale, TypedValueCallback(slider),
           section != AdjustmentSection::kSplitToneShadows);
  }
}

GLExpander* MakeSection(const char* closedImage, const char* openImage, float height) {
  auto* section = new GLExpander();
  section->SetImage(InterfaceImagePath(closedImage));
  section->SetCheckedImage(InterfaceImagePath(openImage));
  section->SetWidth(266 * g_uiScale);
  section->SetHeight(height);
  g_pSideScrollPanel->AddChild(section);
  g_sideSections.push_back(section);
  return section;
}

GLImageButton* MakeImageButton(const char* toolTip, const char* image, void (*click)(void*, GLControl*)) {
  return MakeButton<GLImageButton>(wxString(), toolTip, image, {nullptr, click});
}

void OnPickWhiteBalanceButton(void*, GLControl*) { SetToolMode(kToolWhiteBalance); }

void OnGrayscaleToggled(void*, GLControl*) { g_pRenderController->SetGrayscale(g_pGrayscaleToggle->m_checked ? 1 : 0); }

void OnAboutButton(void*, GLControl*) {
  wxBitmap bitmap;
  if (!bitmap.LoadFile(g_dataFolder + "/splash.png", wxBITMAP_TYPE_PNG)) return;
  const wxBitmap shown(bitmap.ConvertToImage());
  new wxSplashScreen(shown, wxSPLASH_CENTRE_ON_PARENT | wxSPLASH_NO_TIMEOUT, 0, g_pMainFrame, wxID_ANY,
                     wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE | wxSTAY_ON_TOP);
}

void OnFullScreenButton(void*, GLControl*) { FullScreenCommand(); }

// The preferences dialog: built once, kept for the run, run modally with the
// toolkit's windows disabled once the press has released the mouse.
void OnPreferencesButton(void*, GLControl*) {
  static Preferences* dialog = nullptr;
  if (!dialog) {
    SetPreferencesHooks({[] {
                           if (g_pRenderController) g_pRenderController->NotifyColorSpaceChanged();
                         },
                         [](int method) {
                           if (g_pRenderController) g_pRenderController->SetDemosaicMethod(method);
                         }});
    dialog = new Preferences();
    dialog->setModal(true);
    dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint |
                           Qt::WindowStaysOnTopHint);
  }
  if (!g_pMainFrame) return;
  g_pMainFrame->CallAfter([] { RunWithWxWindowsDisabled([] { ExecWhereLeft(dialog); }); });
}

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

float Clamped(const GLSlider* slider) {
  return std::max(std::min(slider->m_value, slider->m_maximum), slider->m_minimum);
}

}  // namespace

// ---------------------------------------------------------------- the tree

void BuildSidePanel(GLHostWindow* host) {
  const float s = g_uiScale;
  g_pAdjustmentsPage = &g_adjustmentsPage;
  g_adjustmentsPage.SetHeight(400);

  g_pSideScrollPanel = new GLSideScrollPanel();
  g_pSideScrollPanel->SetWidth(267 * s);
  g_pSideScrollPanel->SetHeight(300);
  Place(&g_adjustmentsPage, g_pSideScrollPanel, 0, 36 * s);
  g_adjustmentsPage.SetWindow(host);

  g_pSideTabControl = new GLTabControl();
  g_pSideTabControl->SetWindow(host);
  g_pSideTabControl->m_changeCallback = {nullptr, &OnSideTabChanged};
  g_pSideTabControl->AddTab(new GLTab("DirectoryTab.bmp", new GLPlaceholderPanel()));
  g_pSideTabControl->AddTab(new GLTab("AdjusmentsTab.bmp", &g_adjustmentsPage));
  g_pMetadataPage = new GLPanel();
  g_pSideTabControl->AddTab(new GLTab("MetadataTab.bmp", g_pMetadataPage));
  g_pSideTabControl->SetWidth(267 * s);
  g_pSideTabControl->SetHeight(800 * s);
  g_iCurrentSideTab = 0;

  g_pMetadataStack = new GLStackPanel();
  g_pMetadataStack->SetWidth(266 * s);
  g_pMetadataStack->SetHeight(300);
  Place(g_pMetadataPage, g_pMetadataStack, 0, 236);

  g_sideSections.clear();
  GLExpander* exposure = MakeSection("ExposureExpander.bmp", "ExposureExpander2.bmp", 148 * s);
  AddRows(exposure, AdjustmentSection::kExposure);

  GLExpander* colors = MakeSection("ColorsExpander.bmp", "ColorsExpander2.bmp", std::trunc(395 * s) + 407 * s);
  auto* pick = MakeButton<GLToolButton>("Pick WB", "Pick neutral gray", "wb-picker-small-flipped.bmp",
                                        {nullptr, &OnPickWhiteBalanceButton});
  Place(colors, pick, 100 * s, 39 * s);
  GLImageButton* asShot = MakeImageButton("As shot white balance", "camerawb.bmp", &OnAsShotWhiteBalanceButton);
  asShot->m_label = "As shot WB";
  Place(colors, asShot, 120 * s, 38 * s);
  AddRow(colors, g_pTemperatureSlider, 67 * s);
  AddRows(colors, AdjustmentSection::kColors);

  g_pSplitToneExpander = new GLNestedExpander();
  g_pSplitToneExpander->SetName("SplitToneExpander");
  g_pSplitToneExpander->SetImage(InterfaceImagePath("SplitToneExpander.bmp"));
  g_pSplitToneExpander->SetCheckedImage(InterfaceImagePath("SplitToneExpander2.bmp"));
  g_pSplitToneExpander->SetWidth(266 * s);
  g_pSplitToneExpander->SetHeight(178 * s);
  Place(colors, g_pSplitToneExpander, 0, 203 * s);
  Place(g_pSplitToneExpander, new GLLabel(wxGetTranslation("Highlights")), 98 * s, 45 * s);
  AddRows(g_pSplitToneExpander, AdjustmentSection::kSplitTone);
  Place(g_pSplitToneExpander, new GLLabel(wxGetTranslation("Shadows")), 98 * s, 145 * s);
  AddRows(g_pSplitToneExpander, AdjustmentSection::kSplitToneShadows);

  g_pColorSubExpander = new GLNestedExpander();
  g_pColorSubExpander->SetName("ColorSubExpander");
  g_pColorSubExpander->SetImage(InterfaceImagePath("AdjustIndividualColors_d.bmp"));
  g_pColorSubExpander->SetCheckedImage(InterfaceImagePath("AdjustIndividualColors_u.bmp"));
  g_pColorSubExpander->SetWidth(566 * s);
  g_pColorSubExpander->SetHeight(105 * s);
  Place(colors, g_pColorSubExpander, 0, 171 * s);
  auto* bandTabs = new GLSideTabControl();
  bandTabs->m_nextTabX = 80;
  GLParameterSlider** pages[3] = {g_pHueBandSliders, g_pSaturationBandSliders, g_pLuminanceBandSliders};
  const char* tabImages[3] = {"HueTab.bmp", "SaturationTab.bmp", "LuminanceTab.bmp"};
  for (int page = 0; page < 3; ++page) {
    auto* panel = new GLPanel();
    for (int i = 0; i < kBandSliderCount; ++i) {
      AddRow(panel, pages[page][i], 20 * s + 20 * s * i, BandTypedValueCallback(page, i));
    }
    bandTabs->AddTab(new GLTab(tabImages[page], panel));
  }
  bandTabs->SetWidth(266 * s);
  bandTabs->SetHeight(800 * s);
  Place(g_pColorSubExpander, bandTabs, 0, 65 * s);
  bandTabs->SelectFirstTab();
  g_pGrayscaleToggle = new GLToggleButton();
  g_pGrayscaleToggle->m_label = "Grayscale";
  g_pGrayscaleToggle->SetImage(InterfaceImagePath("Checkbox0.bmp"));
  g_pGrayscaleToggle->SetCheckedImage(InterfaceImagePath("Checkbox1.bmp"));
  g_pGrayscaleToggle->m_clickCallback = {nullptr, &OnGrayscaleToggled};
  Place(g_pColorSubExpander, g_pGrayscaleToggle, 96 * s, 33 * s);
  Place(g_pColorSubExpander, new GLLabel(wxGetTranslation("Convert to grayscale")), 118 * s, 46 * s);

  GLExpander* sharpness = MakeSection("SharpnessExpander.bmp", "SharpnessExpander2.bmp", 68 * s);
  AddRows(sharpness, AdjustmentSection::kSharpness);
  GLExpander* noise = MakeSection("NoiseExpander.bmp", "NoiseExpander2.bmp", 68 * s);
  AddRows(noise, AdjustmentSection::kNoise);
  GLExpander* aberration = MakeSection("CAExpander.bmp", "CAExpander2.bmp", 88 * s);
  AddRows(aberration, AdjustmentSection::kAberration);
  GLExpander* tone = MakeSection("ToneCurveExpander.bmp", "ToneCurveExpander2.bmp", 192 * s);
  g_pToneCurveControl = new ToneCurveControl();
  g_pToneCurveControl->SetWidth(266 * s);
  Place(tone, g_pToneCurveControl, 0, 16 * s);
  AddRow(tone, g_pHighlightsSlider, 146 * s);
  g_pHighlightsSlider->SetDefaultValue(0.25f);
  AddRow(tone, g_pMidtonesSlider, 166 * s);
  AddRow(tone, g_pShadowsSlider, 186 * s);
  g_pShadowsSlider->SetDefaultValue(-0.25f);

  // Both nested sections start closed.
  g_pSplitToneExpander->m_header->m_checked = false;
  g_pSplitToneExpander->Toggle();
  g_pColorSubExpander->m_header->m_checked = false;
  g_pColorSubExpander->Toggle();

  g_pRatingControl = new GLRatingControl();
  g_pRatingControl->m_changeCallback = {nullptr, &OnRatingChanged};
  g_pMetadataStack->AddChild(g_pRatingControl);

  Place(&g_adjustmentsPage, MakeImageButton("Copy settings to clipboard", "copy.bmp", &OnCopySettingsButton), 100 * s,
        10 * s);
  Place(&g_adjustmentsPage, MakeImageButton("Paste settings from clipboard", "paste.bmp", &OnPasteSettingsButton),
        120 * s, 10 * s);
  Place(&g_adjustmentsPage, MakeImageButton("Reset original image", "undo.bmp", &OnResetSettingsButton), 140 * s,
        10 * s);
  Place(&g_adjustmentsPage, MakeImageButton("Reapply settings", "redo.bmp", &OnReapplySettingsButton), 160 * s, 10 * s);
  Place(&g_adjustmentsPage, MakeImageButton("About...", "Quillan.bmp", &OnAboutButton), 190 * s, s);
  Place(&g_adjustmentsPage, MakeImageButton("Preferences...", "cog.bmp", &OnPreferencesButton), 232 * s, 11 * s);
  Place(&g_pSideTabControl->m_tabBar,
        MakeImageButton("Toggle full screen mode...", "FullScreenArrow.bmp", &OnFullScreenButton), 254 * s, -1);
}

// ---------------------------------------------------------------- callbacks

void OnSideTabChanged(void*, int32_t index) {
  if (g_iCurrentSideTab == 0 || index == 0) {
    // The render thread parks inside its draw while the splitter changes;
    // without a display (or a render thread) there is nothing to wait for.
    // A render thread stuck in a long step does not freeze the window: after
    // a few seconds the layout changes without the pause.
    g_bDisplayPauseRequest = true;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!g_bDisplayPaused && g_renderThread.joinable() && std::chrono::steady_clock::now() < give_up) {
      if (g_bApplicationClosing) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (g_bApplicationClosing) {
      // A parked render thread must see the closing flag.
      g_bDisplayPauseRequest = false;
      return;
    }
    FixedSplitter* splitter = g_pSideSplitter;
    if (splitter != nullptr) {
      if (g_iCurrentSideTab == 0 && index != 0) {
        if (splitter->IsSplit()) {
          g_pRemovedFolderWindow = splitter->GetWindow2();
          splitter->Unsplit(g_pRemovedFolderWindow);
        }
      } else if (g_iCurrentSideTab != 0 && index == 0) {
        wxWindow* folder = g_pRemovedFolderWindow != nullptr ? g_pRemovedFolderWindow : g_pFolderPlace;
        wxWindow* canvas = splitter->GetWindow1();
        if (!splitter->IsSplit() && folder != nullptr && canvas != nullptr) {
          splitter->SetSashGravity(0.0);
          splitter->SetSashInvisible(true);
          splitter->SplitHorizontally(canvas, folder, 1);
          splitter->SetSashPosition(1);
          splitter->Refresh();
        }
      }
    }
    g_bDisplayPauseRequest = false;
  }
  g_iCurrentSideTab = index;
  g_bAdjustmentsTabShown = index == 1;
}

void OnAsShotWhiteBalanceButton(void*, GLControl*) {
  g_pRenderController->ResetTemperatureToAsShot();
  g_pRenderController->ResetTintToAsShot();
  if (g_iToolMode == kToolWhiteBalance) {
    g_iToolMode = kToolHand;
    SetToolCursor();
  }
  PostGuiUpdate(g_pThumbnailCanvasHandler, GuiUpdate::kRefresh);
}

void OnRatingChanged(void*, GLControl*) {
  g_pRenderController->SetRating(g_pRatingControl->m_rating);
  g_bSettingsCopied = true;
}

void OnCopySettingsButton(void*, GLControl*) {
  g_pRenderController->CopySettings();
  g_bSettingsCopied = true;
}

void OnPasteSettingsButton(void*, GLControl*) {
  if (g_bSettingsCopied) g_pRenderController->PasteSettings();
}

void OnResetSettingsButton(void*, GLControl*) {
  g_pRenderController->ResetSettings();
  g_bSettingsCopied = true;
}

void OnReapplySettingsButton(void*, GLControl*) {
  if (g_bSettingsCopied) g_pRenderController->ReapplySettings();
}

// ---------------------------------------------------------------- texts

// The copy the load thread published: the decoder itself is the load thread's.
ImageMetadata ReadImageMetadata() { return PublishedShotDetails(); }

std::string ExposureText(float exposureTime) {
  if (exposureTime >= 1) return Format("%1.1f sec", exposureTime);
  return Format("1/%1.0f sec", std::roundf(1 / exposureTime));
}

std::vector<std::string> ExposureSummaryLines(const ImageMetadata& m) {
  if (!m.known) return {};
  const bool isoKnown = m.isoSpeed >= 1.000001f && !std::isinf(m.isoSpeed);
  return {m.make + " " + m.model,
          isoKnown ? Format("ISO: %1.0f", m.isoSpeed) : std::string("ISO: unknown"),
          "Exposure time: " + ExposureText(m.exposureTime),
          Format("Aperture: f/%1.1f", std::roundf(m.fNumber * 10) * 0.1f),
          Format("Focal length: %1.1f mm", m.focalLength),
          (m.flash & 1) ? "Flash used." : "Flash did not fire."};
}

std::vector<MetadataRow> MetadataRows(const ImageMetadata& m) {
  if (!m.known) {
    // No shot yet (or none to read): the labels alone.
    return {{"Exposure", ""},   {"Aperture", ""},   {"Focal length", ""}, {"ISO speed", ""},
            {"Flash used", ""}, {"Date taken", ""}, {"Camera", ""},       {"", ""},
            {"", ""},           {"", ""},           {"Rating", ""}};
  }
  std::vector<MetadataRow> rows = {
      {"Exposure", ExposureText(m.exposureTime)},
      {"Aperture", Format("f/%1.1f", std::roundf(m.fNumber * 10) * 0.1f)},
      {"Focal length", Format("%1.1f mm", m.focalLength)},
      {"ISO speed", Format("%1.0f", m.isoSpeed)},
      {"Flash used", (m.flash & 1) ? "yes" : "no"},
      {"Date taken", m.timestamp},
      {"Camera", m.make},
      {"", m.model},
      {"", m.firmware},
  };
  if (!m.lens.empty()) {
    const std::string lens = m.lens.substr(0, 255);
    const size_t f = lens.find('f');
    if (f == std::string::npos) {
      rows.push_back({"Lens", ""});
    } else {
      rows.push_back({"Lens", f == 0 ? std::string() : lens.substr(0, f - 1)});
      rows.push_back({"", lens.substr(f)});
    }
  }
  if (!m.owner.empty()) rows.push_back({"Owner", m.owner});
  rows.push_back({"", ""});
  rows.push_back({"Rating", ""});
  return rows;
}

float HistogramBarHeight(float share, float scale) {
  const float h = 256 * scale * 0.618034f;
  return std::min(h, 1200 * scale * h * share / (1200 * scale * share + 1));
}

// ---------------------------------------------------------------- reload

void ReloadSidePanelControls() {
  RenderController& c = *g_pRenderController;
  for (const AdjustmentRow& row : kAdjustments) {
    if (SliderOf(row.id) != nullptr) SliderOf(row.id)->m_value = c.GetAdjustment(row.id);
  }
  const ColorBands bands[3] = {c.GetColorBandArray1(), c.GetColorBandArray2(), c.GetColorBandArray3()};
  GLParameterSlider** pages[3] = {g_pHueBandSliders, g_pSaturationBandSliders, g_pLuminanceBandSliders};
  for (int page = 0; page < 3; ++page) {
    if (!bands[page]) continue;
    const size_t n = std::min<size_t>(bands[page]->size(), kBandSliderCount);
    for (size_t i = 0; i < n; ++i) pages[page][i]->m_value = (*bands[page])[i];
  }
  if (g_pGrayscaleToggle != nullptr) g_pGrayscaleToggle->m_checked = c.GetGrayscale() != 0;
  // Below 3010 K the slider rests at its start.
  g_pTemperatureSlider->m_value = std::sqrt(std::max(0.0f, (c.GetTemperature() - 3010) * 2.7034333e-5f));

  const ToneCurve curve = c.GetToneCurve();
  if (curve && curve->size() >= 5) {
    const std::vector<CurvePoint>& p = *curve;
    // A degenerate curve (a point at 0 or 1) leaves the sliders where they are.
    if (p[2].y != 1 && p[2].y != 0) {
      g_pHighlightsSlider->m_value = ((p[2].y - p[3].y) / (p[2].y - 1) - 0.5f) / kShadowHighlightGain;
      g_pShadowsSlider->m_value = (0.5f - (p[2].y - p[1].y) / p[2].y) / kShadowHighlightGain;
    }
    g_pMidtonesSlider->m_value = (p[2].y - 0.5f) / kMidtoneGain;
    if (g_pToneCurveControl != nullptr) {
      g_pToneCurveControl->m_shadows = Clamped(g_pShadowsSlider);
      g_pToneCurveControl->m_midtones = Clamped(g_pMidtonesSlider);
      g_pToneCurveControl->m_highlights = Clamped(g_pHighlightsSlider);
      g_pToneCurveControl->SetSeparators(p[1].x, p[2].x, p[3].x);
    }
  }
  if (g_pRatingControl != nullptr) {
    g_pRatingControl->m_rating = c.GetRating();
    g_pRatingControl->m_shown = g_pRatingControl->m_rating;
    g_pRatingControl->UpdateStars();
  }
}

void FlipCropRatioOrientation() {
  if (g_iCropRatioIndex <= 0) return;
  const int index = 22 - g_iCropRatioIndex;
  SetCropAspectRatio(index);
  SelectCropRatioInDialog(index);
}

}  // namespace halvex
