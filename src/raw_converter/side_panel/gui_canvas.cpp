#include "raw_converter/side_panel/gui_canvas.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <wx/dcclient.h>

#include "controls/gl_buttons.h"
#include "controls/gl_containers.h"
#include "controls/gl_slider.h"
#include "core/app_state.h"
#include "raw_converter/app/desktop_scale.h"
#include "raw_converter/app/display_canvas.h"
#include "raw_converter/app/main_frame.h"
#include "raw_converter/app/open_image.h"
#include "raw_converter/app/shell_state.h"
#include "raw_converter/side_panel/side_panel.h"
#include "raw_converter/state/app_state.h"
#include "rawconverterlib/engine/render_controller.h"
#include "rawconverterlib/engine/render_window.h"
#include "rawconverterlib/opengl/gl_utilities.h"

namespace halvex {

wxBEGIN_EVENT_TABLE(GUICanvas, wxGLCanvas) EVT_SIZE(GUICanvas::OnSize) EVT_PAINT(GUICanvas::OnPaint)
    EVT_MOUSE_EVENTS(GUICanvas::OnMouse) EVT_MOUSE_CAPTURE_LOST(GUICanvas::OnMouseCaptureLost)
        EVT_ERASE_BACKGROUND(GUICanvas::OnEraseBackground)
            wx__DECLARE_EVT1(g_guiUpdateEventType, wxID_ANY, wxThreadEventHandler(GUICanvas::OnGuiUpdate))
                EVT_SET_FOCUS(GUICanvas::OnSetFocus) wxEND_EVENT_TABLE()

                    GUICanvas::GUICanvas(wxWindow*, const wxGLAttributes& attributes, wxWindowID, const wxPoint&,
                                         const wxSize&, long, const wxString& name)
    : wxGLCanvas(g_pSideSplitter, attributes, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE, name) {
  m_context = new wxGLContext(this);
  // The splitter shows with the frame: showing it earlier made the frame
  // refuse dropped files.
  g_pGUICanvas = this;
  g_pGuiCanvasHandler = this;
}

GUICanvas::~GUICanvas() {
  delete m_context;
  m_context = nullptr;
}

bool GUICanvas::MakeCurrent() {
  // An unrealised canvas has no X window yet: nothing may be drawn then.
  if (m_context == nullptr || !m_context->IsOK() || GetXWindow() == 0) return false;
  return m_context->SetCurrent(*this);
}

void GUICanvas::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  if (!MakeCurrent()) return;
  if (!m_bPanelBuilt) {
    static bool glew_ready = false;
    if (!glew_ready) {
      glewExperimental = GL_TRUE;
      glew_ready = glewInit() == GLEW_OK;
    }
    m_bPanelBuilt = true;
    BuildSidePanel(&m_host);
    const wxSize client = GetClientSize();
    g_pAdjustmentsPage->SetWidth(static_cast<float>(client.GetWidth()));
    g_pAdjustmentsPage->SetHeight(static_cast<float>(client.GetHeight()));
  }
  Render();
  SwapBuffers();
}

void GUICanvas::OnSize(wxSizeEvent&) {
  // The viewport follows at the next paint.
  const wxSize client = GetClientSize();
  if (g_pAdjustmentsPage != nullptr) {
    g_pAdjustmentsPage->SetWidth(static_cast<float>(client.GetWidth()));
    g_pAdjustmentsPage->SetHeight(static_cast<float>(client.GetHeight()));
  }
}

void GUICanvas::OnEraseBackground(wxEraseEvent&) {}

void GUICanvas::OnSetFocus(wxFocusEvent&) {
  if (g_pDisplayCanvas != nullptr && g_pDisplayCanvas->IsShown()) g_pDisplayCanvas->SetFocus();
}

void GUICanvas::OnMouseCaptureLost(wxMouseCaptureLostEvent&) {
  if (g_pCapturedControl != nullptr) g_pCapturedControl->OnMouseLeave(GLMouseState());
  EndMouseHold();
  Refresh(false);
}

void GUICanvas::OnMouse(wxMouseEvent& event) {
  // A click on the panel leaves the keys with the image view, also when a
  // typed-value field it opens has come and gone.
  if (event.ButtonDown()) FocusImageView();
  g_bHoldPreview = event.LeftIsDown();
  if (event.Moving()) g_pHoveredCanvas = this;
  const wxSize client = GetClientSize();
  const int w = client.GetWidth();
  const int h = client.GetHeight();
  const float s = g_uiScale;
  if (m_bPanelBuilt && g_pSideScrollPanel != nullptr) {
    GLSlider* bar = g_pSideScrollPanel->m_scrollBar;
    const float thin = static_cast<float>(static_cast<int>(2 * s + 8));
    const int x = event.Leaving() ? -1000 : event.GetX();
    if (x > w - 30 || bar->FloatProperty(&g_strWidth) > thin) {
      if (bar->m_dragging) {
        bar->SetWidth(thin + 4 * s);
      } else {
        bar->SetWidth(thin + s * static_cast<float>(std::clamp(x - (w - 16), 0, 4)));
      }
      Refresh(false);
    }
  }
  const bool buttonEvent = event.ButtonDown() || event.ButtonUp() || event.ButtonDClick();
  if (!m_bPanelBuilt) {
    event.Skip();
    return;
  }
  if (buttonEvent && event.LeftIsDown()) g_pFocusedControl = nullptr;
  GLMouseState state;
  state.SetFromMouseEvent(event);
  g_pSideTabControl->HandleMouse(state);
  if (g_bReleaseCaptureRequested) {
    g_pCapturedControl = nullptr;
    g_bReleaseCaptureRequested = false;
  }
  if (g_bAdjustmentsTabShown && event.ButtonDown() && event.GetY() > h - 174.2167f && event.GetY() < h - 16) {
    g_bShowExposureInfo = !g_bShowExposureInfo;
  }
  if (buttonEvent || event.LeftIsDown() || event.GetWheelRotation() != 0) g_bSidePanelRefreshRequest = true;
  // The wheel goes on as it would to the splitters: it scrolls the panel
  // unless a slider holds it. Routed here, it is not passed on again.
  if (event.GetWheelRotation() != 0) {
    RouteWheel(event);
    return;
  }
  event.Skip();
}

void GUICanvas::OnGuiUpdate(wxThreadEvent& event) {
  if (GuiUpdateOf(event) == GuiUpdate::kCropFlipped) {
    FlipCropRatioOrientation();
    return;
  }
  if (!m_bPanelBuilt || g_pRenderController == nullptr) {
    Refresh(false);
    return;
  }
  ReloadSidePanelControls();
  Refresh(false);
}

namespace {

void Quad(float x0, float y0, float x1, float y1) {
  glBegin(GL_QUADS);
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
  glEnd();
}

}  // namespace

void GUICanvas::DrawHistogram() {
  if (g_pRenderController == nullptr) return;
  const float s = g_uiScale;
  const float H = 256 * s * 0.618034f;
  glPushMatrix();
  glDisable(GL_TEXTURE_2D);
  glBegin(GL_QUADS);
  glColor4f(0.2f, 0.2f, 0.2f, 1);
  glVertex2f(260 * s, 16 * s);
  glVertex2f(4 * s, 16 * s);
  glColor4f(0, 0, 0, 1);
  glVertex2f(4 * s, (H + 16) * s);
  glVertex2f(260 * s, (H + 16) * s);
  glEnd();
  glEnable(GL_BLEND);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  const Histogram& histogram = g_pRenderController->LockHistogram();
  if (histogram.scale > 0) {
    const int32_t* channels[3] = {histogram.red, histogram.green, histogram.blue};
    for (int c = 0; c < 3; ++c) {
      glColor4f(c == 0 ? 1.f : 0.f, c == 1 ? 1.f : 0.f, c == 2 ? 1.f : 0.f, 0.5f);
      for (int j = 0; j < 256; ++j) {
        const float r = static_cast<float>(channels[c][j]) / static_cast<float>(histogram.scale);
        const float v = HistogramBarHeight(r, s);
        Quad((j + 4) * s, 16 * s, (j + 5) * s, 16 * s + v);
      }
    }
  }
  g_pRenderController->UnlockHistogram();
  glDisable(GL_BLEND);
  glColor4f(1, 1, 1, 1);
  glPopMatrix();
}

void GUICanvas::Render() {
  const wxSize client = GetClientSize();
  const int w = client.GetWidth();
  const int h = client.GetHeight();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glPushMatrix();
  glDisable(GL_DEPTH_TEST);
  // The panel is laid out in the window's units and drawn at the screen's pixels.
  SetPixelProjection(w, h, ScreenPixelsPerUnit(this));

  const ImageMetadata metadata = ReadImageMetadata();
  if (g_bAdjustmentsTabShown) {
    DrawHistogram();
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    const std::array<float, 4> picked =
        g_pRenderController ? g_pRenderController->GetPickedColor() : std::array<float, 4>{};
    glColor4f(1, 1, 1, 1);
    const char* names[3] = {"R:%d", "G:%d", "B:%d"};
    for (int c = 0; c < 3; ++c) {
      char text[32];
      std::snprintf(text, sizeof text, names[c], static_cast<int>(255 * picked[c]));
      GLDrawText(text, 161.2167f + 35 * c, 2, 0);
    }
    if (g_bShowExposureInfo) {
      const std::vector<std::string> lines = ExposureSummaryLines(metadata);
      for (size_t i = 0; i < lines.size(); ++i) GLDrawText(lines[i], 98, 158 - 16 * static_cast<float>(i), 0);
    }
    glColor4f(picked[0], picked[1], picked[2], 1);
    Quad(150.2167f, 2, 158.2167f, 10);
    glDisable(GL_BLEND);
  } else {
    const float labelX = std::floor(w / 2.0f) - 0.30902347f * static_cast<float>(w);
    const float valueX = std::floor(w / 2.0f);
    // The list starts a row below the tab row: the shadow under the tabs
    // (48 to 52 px from the top) would cut a first row at 48.
    float y = static_cast<float>(h) - 48 - 20;
    for (const MetadataRow& row : MetadataRows(metadata)) {
      if (!row.label.empty()) {
        glColor4f(0.5f, 0.5f, 0.5f, 1);
        GLDrawText(row.label, labelX, y, 0);
      }
      if (!row.value.empty()) {
        glColor4f(1, 1, 1, 1);
        GLDrawText(row.value, valueX, y, 0);
      }
      if (row.label == "Rating" && g_pMetadataStack != nullptr) g_pMetadataStack->SetY(static_cast<float>(h) - y - 28);
      y -= 20;
    }
  }
  g_pSideTabControl->Draw(nullptr);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_TEXTURE_2D);
  glBegin(GL_QUADS);
  glColor4f(0, 0, 0, 0);
  glVertex2f(4, static_cast<float>(h) - 52);
  glVertex2f(260, static_cast<float>(h) - 52);
  glColor4f(0, 0, 0, 1);
  glVertex2f(260, static_cast<float>(h) - 48);
  glVertex2f(4, static_cast<float>(h) - 48);
  glEnd();
  glDisable(GL_BLEND);
  glColor4f(1, 1, 1, 1);
  glPopMatrix();
  glFlush();
}

}  // namespace halvex
