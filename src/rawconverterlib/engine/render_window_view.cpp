// The engine's view operations: zoom, pan and rotation of the display, the
// crop selection with its fixed ratios, and the image view's mouse drags,
// which act by tool mode, modifier keys and the crop edges grabbed.
#include <algorithm>
#include <cmath>

#include "core/app_state.h"
#include "core/tool_mode.h"
#include "rawconverterlib/engine/mouse_state.h"
#include "rawconverterlib/engine/render_window.h"
#include "rawconverterlib/opengl/display_image.h"

namespace halvex {

void RenderWindow::SetZoom(float zoom) {
  g_zoom = zoom;
  if (m_displayImage) m_displayImage->SetZoom(zoom);
}

float RenderWindow::GetZoom() const { return g_zoom; }

void RenderWindow::SetViewOffset(int32_t x, int32_t y) {
  if (m_displayImage) {
    m_displayImage->m_panX = float(x);
    m_displayImage->m_panY = float(y);
    g_bRedrawDisplay = true;
  }
  g_viewOffsetX = x;
  g_viewOffsetY = y;
}

double RenderWindow::GetRotation() const { return m_displayImage ? m_displayImage->m_rotation : 0.0; }

void RenderWindow::SetRotation(double rotation) {
  if (!m_displayImage || m_displayImage->m_rotation == rotation) return;
  m_displayImage->m_rotation = rotation;
  g_bRedrawDisplay = true;
}

namespace {

// Half the extent of the image rotated by the display rotation along one axis
// of the window: the largest projection of a corner, at least 0.
float RotatedHalfExtent(const DisplayImage& display, bool vertical) {
  const int32_t w2 = display.m_levels[0].width / 2, h2 = display.m_levels[0].height / 2;
  const float theta = float(display.m_rotation);
  const float c = std::cos(theta), s = std::sin(theta);
  float best = 0.0f;
  for (const int sx : {-1, 1}) {
    for (const int sy : {-1, 1}) {
      const float x = float(sx * w2), y = float(sy * h2);
      // For a 400 x 200 image turned by 90 degrees, the largest horizontal projection of a corner
      // is about 100 and the largest vertical one about 200, so GetRotatedWidth gives 200 and
      // GetRotatedHeight 400.
      best = std::max(best, vertical ? x * s + y * c : x * c - y * s);
    }
  }
  return best;
}

}  // namespace

float RenderWindow::GetRotatedWidth() const {
  return m_displayImage ? 2.0f * RotatedHalfExtent(*m_displayImage, false) : 0.0f;
}

float RenderWindow::GetRotatedHeight() const {
  return m_displayImage ? 2.0f * RotatedHalfExtent(*m_displayImage, true) : 0.0f;
}

void RenderWindow::FlipCropOrientation() {
  if (!m_displayImage) return;
  std::swap(m_displayImage->m_cropWidth, m_displayImage->m_cropHeight);
  g_bRedrawDisplay = true;
  PostGuiUpdate(g_pGuiCanvasHandler, GuiUpdate::kCropFlipped);
}

// The ratio is width over height and serves as a divisor, so it must not be zero. It is stored
// before the image check, so that later drags keep to it even if there was no crop to reshape.
void RenderWindow::SetCropRatio(double ratio) {
  m_cropRatio = ratio;
  m_bCropRatioFixed = true;
  if (!m_displayImage) return;
  float l, t, r, b;
  m_displayImage->GetCropScreenRect(&l, &t, &r, &b);
  double left = l, top = t, right = r, bottom = b;
  const double width = right - left, height = bottom - top;
  const double cx = (left + right) / 2, cy = (top + bottom) / 2;
  // The longer side stays and the shorter is recomputed around the crop's centre: 300 x 200 at
  // ratio 1 becomes 300 x 300. For a square crop the ratio decides, so 100 x 100 becomes 100 x 50
  // at ratio 2 and 50 x 100 at ratio 0.5.
  const bool portrait = std::fabs(width - height) < 0.001 ? ratio <= 1.0 : width < height;
  if (portrait) {
    left = cx - height / 2 * ratio;
    right = cx + height / 2 * ratio;
  } else {
    top = cy - width / 2 / ratio;
    bottom = cy + width / 2 / ratio;
  }
  g_cropLeft = float(left);
  g_cropTop = float(top);
  g_cropRight = float(right);
  g_cropBottom = float(bottom);
  m_displayImage->SetCropFromScreenF(float(left), float(top), float(right), float(bottom));
  // The reshaped crop belongs in the sidecar like any other edit.
  SetSidecarDirty();
}

void RenderWindow::SetCropRatioFree() { m_bCropRatioFixed = false; }

// Changes only whether the crop is shown; the crop rectangle keeps its values.
void RenderWindow::ClearCrop(bool shown) {
  if (m_displayImage) m_displayImage->m_cropMode = shown;
  g_bCropShown = shown;
  g_bRedrawDisplay = true;
  SetSidecarDirty();
}

void RenderWindow::SetShowClipped(bool show) {
  m_bShowClipped = show;
  if (m_displayImage) m_displayImage->m_showClipped = show;
  g_bRedrawDisplay = true;
}

void RenderWindow::OnMouseWheel(const GLMouseState& mouse) {
  // A rotation of 120 multiplies the zoom by 0.9, one of -120 by 1.1. From 1200 up the factor is
  // zero or negative, which the clamp below turns into the lowest zoom.
  float zoom = g_zoom * (1.0f - float(mouse.wheelRotation) / 1200.0f);
  zoom = std::max(std::min(zoom, 2.0f), 0.0625f);
  g_zoom = zoom;
  if (m_displayImage) m_displayImage->SetZoom(zoom);
}

// The start point stays fixed through the drag and anchors a newly drawn crop, while the last
// point moves on with OnMouseDrag to give step deltas.
void RenderWindow::OnMouseDown(const GLMouseState& mouse) {
  g_lastMouseX = mouse.x;
  g_lastMouseY = mouse.y;
  g_dragStartX = mouse.x;
  g_dragStartY = mouse.y;
  g_bDragActive = true;
}

void RenderWindow::OnMouseUp(const GLMouseState&) {
  g_bDragCropLeft = false;
  g_bDragCropRight = false;
  g_bDragCropTop = false;
  g_bDragCropBottom = false;
  g_bDragCropMove = false;
  if (g_iToolMode == kToolCrop) PostGuiUpdate(g_pGuiCanvasHandler, GuiUpdate::kDragEnded);
  if (m_displayImage && m_displayImage->m_navigator) {
    m_displayImage->m_navigator = false;
    g_bRedrawDisplay = true;
  }
  g_bDragActive = false;
}

// Tries the actions in a fixed order: grabbed crop edges, moving the crop, rotating, drawing a new
// crop, panning. The first match takes the whole step, so holding Ctrl does not rotate while an
// edge is grabbed.
void RenderWindow::OnMouseDrag(const GLMouseState& mouse) {
  DisplayImage* display = m_displayImage;
  if (!display) return;
  float left, top, right, bottom;
  // The shared crop edges are refreshed before the drag check, so they follow the display even
  // while no drag is active.
  display->GetCropScreenRect(&left, &top, &right, &bottom);
  g_cropLeft = left;
  g_cropTop = top;
  g_cropRight = right;
  g_cropBottom = bottom;
  if (!g_bDragActive) return;

  const float x = float(mouse.x), y = float(mouse.y);
  const float r = float(m_cropRatio);
  const bool dragLeft = g_bDragCropLeft, dragRight = g_bDragCropRight;
  const bool dragTop = g_bDragCropTop, dragBottom = g_bDragCropBottom;

  if (dragLeft || dragRight || dragTop || dragBottom) {
    if (dragLeft) left = x;
    if (dragRight) right = x;
    if (dragTop) top = y;
    if (dragBottom) bottom = y;
    if (m_bCropRatioFixed) {
      const float W = right - left, H = bottom - top;
      const bool horizontal = dragLeft || dragRight, vertical = dragTop || dragBottom;
      if (horizontal && vertical) {
        // At a corner, the side that needs the larger rectangle leads and the opposite corner
        // stays fixed. At ratio 1.5, 300 x 100 becomes 300 x 200, and 300 x 300 becomes 450 x 300.
        const bool widthLeads = H * r < W;
        if (dragTop) {
          if (widthLeads) {
            top = bottom - W / r;
          } else if (dragLeft) {
            left = right - H * r;
          } else {
            right = left + H * r;
          }
        } else {
          if (widthLeads) {
            bottom = top + W / r;
          } else if (dragLeft) {
            left = right - H * r;
          } else {
            right = left + H * r;
          }
        }
      } else if (horizontal) {
        // Dragging a single edge resizes the other dimension evenly about its centre: a width of
        // 300 at ratio 1.5 puts top and bottom 100 from the middle.
        const float c = (top + bottom) / 2;
        top = c - W / 2 / r;
        bottom = c + W / 2 / r;
      } else {
        const float c = (left + right) / 2;
        left = c - H / 2 * r;
        right = c + H / 2 * r;
      }
    }
    display->SetCropFromScreenF(left, top, right, bottom);
    SetSidecarDirty();
  } else if (g_bDragCropMove) {
    const float dx = x - float(g_lastMouseX), dy = y - float(g_lastMouseY);
    display->SetCropFromScreenF(left + dx, top + dy, right + dx, bottom + dy);
    SetSidecarDirty();
  } else if (mouse.controlDown || g_iToolMode == kToolRotate) {
    display->RotateByDrag(float(g_lastMouseX), float(g_lastMouseY), x, y);
    SetSidecarDirty();
  } else if (g_iToolMode == kToolCrop) {
    const int32_t startX = g_dragStartX, startY = g_dragStartY;
    // A pointer level with the start on either axis would give an empty crop, and dy is a divisor
    // below, so such a step leaves the existing crop alone.
    if (mouse.x != startX && mouse.y != startY) {
      left = float(startX);
      top = float(startY);
      right = x;
      bottom = y;
      if (m_bCropRatioFixed) {
        const float dx = right - left, dy = bottom - top;
        // With opposite signs the computed side must run against the sign of the leading one. At
        // ratio 1.5 from (100, 100) to (50, 200), dx is -50 and dy 100, so height leads and right
        // becomes 100 - 150 = -50. Left may therefore exceed right in the call below.
        if (dx / dy <= 0.0f) {
          if (std::fabs(dx) <= std::fabs(dy) * r) {
            right = float(startX) - dy * r;
          } else {
            bottom = float(startY) - dx / r;
          }
        } else {
          if (std::fabs(dx) <= std::fabs(dy) * r) {
            right = float(startX) + dy * r;
          } else {
            bottom = float(startY) + dx / r;
          }
        }
      }
      display->m_cropMode = true;
      g_bCropShown = true;
      g_bRedrawDisplay = true;
      display->SetCropFromScreen(int32_t(left), int32_t(top), int32_t(right), int32_t(bottom));
      SetSidecarDirty();
    }
  } else if (g_iToolMode == kToolHand && !g_bFitMode) {
    if (!display->m_navigator) {
      display->m_navigator = true;
      g_bRedrawDisplay = true;
    }
    display->Pan(mouse.x - g_lastMouseX, mouse.y - g_lastMouseY);
    // Read back after Pan, so that the stored offset matches the pan the display now holds, cut to
    // whole pixels.
    g_viewOffsetX = int32_t(display->m_panX);
    g_viewOffsetY = int32_t(display->m_panY);
  }
  g_lastMouseX = mouse.x;
  g_lastMouseY = mouse.y;
}

}  // namespace halvex
