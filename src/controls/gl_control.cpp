/*
 * Holds the mouse capture and focus shared by control trees, lays panels out from named properties
 * and routes mouse events down the tree. An event enters at DispatchMouseToRoot, passes through
 * each visible container's HandleMouse and reaches single controls in DispatchToChild, which finds
 * their place with GetChildRect. That method asks the parent for its own rectangle first, so
 * positions add up from the root. Releasing the capture is a two-step affair: a control requests
 * it during the dispatch, and the host functions at the end carry it out.
 */
#include "controls/gl_control.h"

#include <cmath>

#include "core/app_globals.h"
#include "core/app_state.h"
#include "rawconverterlib/opengl/gl_utilities.h"

namespace halvex {

// A property is looked up by the address of its name, so a second string with the same text would
// be a different key.
const std::string g_strWidth = "Width";
const std::string g_strHeight = "Height";
const std::string g_strHorizontalAlignment = "HorizontalAlignment";
const std::string g_strVerticalAlignment = "VerticalAlignment";
const std::string g_strX = "X";
const std::string g_strY = "Y";

GLControl* g_pCapturedControl = nullptr;
GLControl* g_pFocusedControl = nullptr;
bool g_bReleaseCaptureRequested = false;

// ---- interface images ----

InterfaceImageError::InterfaceImageError(const std::string& path, const std::string& reason)
    : std::runtime_error("Interface image \"" + path + "\": " + reason), m_path(path) {}

namespace {

ControlImage LoadGLControlImage(const std::string& path, float scale) {
  BitmapTexture bitmap = LoadBitmapTexture(path, scale);
  // A bitmap without a positive size counts as unreadable, so LoadTexture never gives a control an
  // empty size from this loader.
  if (bitmap.width <= 0 || bitmap.height <= 0) throw InterfaceImageError(path);
  return {bitmap.texture, bitmap.width, bitmap.height};
}

ControlImageLoader g_pfnControlImageLoader = LoadGLControlImage;

}  // namespace

void SetControlImageLoader(ControlImageLoader loader) {
  g_pfnControlImageLoader = loader != nullptr ? loader : LoadGLControlImage;
}

std::string InterfaceImagePath(const std::string& fileName) { return (g_strDataFolder / fileName).native(); }

// ---- capture ----

void SetCapturedControl(GLControl* control) {
  if (control != nullptr) {
    g_pCapturedControl = control;
    g_pFocusedControl = control;
    // A control that ends its drag and starts a new one in the same event
    // keeps the mouse: the later wish wins.
    g_bReleaseCaptureRequested = false;
  } else {
    // The capture stays until the dispatch ends, so controls visited later in the same event still
    // find it taken and do not react to the release themselves.
    g_bReleaseCaptureRequested = true;
  }
}

// ---- GLControl ----

GLControl::GLControl() {
  // X and Y are not set here; until someone sets them FloatProperty reads them as 0.
  SetIntProperty(&g_strHorizontalAlignment, kAlignNear);
  SetIntProperty(&g_strVerticalAlignment, kAlignNear);
  SetFloatProperty(&g_strWidth, 0);
  SetFloatProperty(&g_strHeight, 0);
}

GLControl::~GLControl() {
  // A control that goes away must not stay the target of the mouse.
  if (g_pCapturedControl == this) g_pCapturedControl = nullptr;
  if (g_pFocusedControl == this) g_pFocusedControl = nullptr;
}

void GLControl::SetWidth(float width) { SetFloatProperty(&g_strWidth, width); }
void GLControl::SetHeight(float height) { SetFloatProperty(&g_strHeight, height); }
void GLControl::SetHorizontalAlignment(int32_t alignment) { SetIntProperty(&g_strHorizontalAlignment, alignment); }
void GLControl::SetVerticalAlignment(int32_t alignment) { SetIntProperty(&g_strVerticalAlignment, alignment); }
void GLControl::SetX(float x) { SetFloatProperty(&g_strX, x); }
void GLControl::SetY(float y) { SetFloatProperty(&g_strY, y); }

void GLControl::SetName(const std::string& name) { SetStringProperty(&g_strName, name); }

const std::string* GLControl::GetName() const { return GetStringProperty(&g_strName); }

void GLControl::OnMouseEnter(const GLMouseState&) {}
void GLControl::OnMouseLeave(const GLMouseState&) {}
void GLControl::OnMouseDrag(const GLMouseState&) {}
void GLControl::OnMouseDown(const GLMouseState&) {}
void GLControl::OnMouseDoubleClick(const GLMouseState& state) { OnMouseDown(state); }
void GLControl::OnMouseUp(const GLMouseState&) {}
void GLControl::OnMouseWheel(const GLMouseState&) {}
void GLControl::OnMouseHoldLost() {}

GLRect GLControl::GetChildRect(GLControl*) { return GLRect(); }
void GLControl::HandleMouse(const GLMouseState&) {}

GLHostWindow* GLControl::GetWindow() const {
  // Normally only the root has a window, so the walk ends there. Calling this on a tree not yet
  // attached to a host throws.
  for (const GLControl* c = this; c != nullptr; c = c->m_parent) {
    if (c->m_window != nullptr) return c->m_window;
  }
  throw std::logic_error("a control tree without a host window");
}

float GLControl::FloatProperty(PropertyKey key) const {
  const float* cell = GetProperty(key);
  return cell != nullptr ? *cell : 0.0f;
}

int32_t GLControl::IntProperty(PropertyKey key) const {
  const float* cell = GetProperty(key);
  // The cell is float storage that carries an integer's bits for such a key; converting the float
  // instead would give a different number.
  return cell != nullptr ? *reinterpret_cast<const int32_t*>(cell) : 0;
}

float GLControl::GetWidth() {
  // A stretched control ignores its stored width and asks the parent's layout. Without a parent
  // there is nothing to stretch to, and the stored width serves.
  if (IntProperty(&g_strHorizontalAlignment) == kAlignStretch) {
    if (m_parent == nullptr) return FloatProperty(&g_strWidth);
    GLRect r = m_parent->GetChildRect(this);
    return r.right - r.left;
  }
  return FloatProperty(&g_strWidth);
}

float GLControl::GetHeight() {
  if (IntProperty(&g_strVerticalAlignment) == kAlignStretch) {
    if (m_parent == nullptr) return FloatProperty(&g_strHeight);
    GLRect r = m_parent->GetChildRect(this);
    return r.bottom - r.top;
  }
  return FloatProperty(&g_strHeight);
}

float GLControl::GetTop() {
  if (m_parent == nullptr) return 0;
  return m_parent->GetChildRect(this).top;
}

// Besides returning the texture this overwrites the control's height and width, through the
// virtual setters, so a size set earlier is lost. If the loader throws, the old size stays.
uint32_t GLControl::LoadTexture(const std::string& path) {
  ControlImage image = g_pfnControlImageLoader(path, g_uiScale);
  SetHeight(static_cast<float>(image.height));
  SetWidth(static_cast<float>(image.width));
  return image.texture;
}

// ---- GLPanel ----

namespace {

// One axis of a child's place in its panel: from the near edge, from the far
// edge, or the panel's whole extent.
void PlaceAlong(int alignment, float extent, float offset, float size, float& nearEdge, float& farEdge) {
  switch (alignment) {
    // Offset counts inwards from the far edge: extent 200, offset 10 and size 50 give 140 to 190.
    case kAlignFar:
      farEdge = extent - offset;
      nearEdge = farEdge - size;
      break;
    // Offset and size play no part here.
    case kAlignStretch:
      nearEdge = 0;
      farEdge = extent;
      break;
    // Near, and also an unknown alignment value: offset 10 and size 50 give 10 to 60.
    default:
      nearEdge = offset;
      farEdge = offset + size;
      break;
  }
}

}  // namespace

GLPanel::~GLPanel() = default;

// The order of adding is the order of drawing and of mouse dispatch, so a later child is painted
// over an earlier one. Duplicates are not filtered: a child added twice is drawn and dispatched
// twice.
void GLPanel::AddChild(GLControl* child) {
  child->m_parent = this;
  m_children.push_back(child);
}

void GLPanel::DrawChildren(GLControl*) {
  for (GLControl* child : m_children) child->Draw(this);
}

GLRect GLPanel::OwnRect() {
  if (m_parent != nullptr) return m_parent->GetChildRect(this);
  GLHostWindow* window = GetWindow();
  return {0, static_cast<float>(window->ClientWidth()), 0, static_cast<float>(window->ClientHeight())};
}

// Places the child within the panel, then shifts it by the panel's own origin. With the panel at x
// 100, a near child with X 10 and Width 40 spans 110 to 150. The child must share this panel's
// coordinate space; membership in the list is not checked.
GLRect GLPanel::GetChildRect(GLControl* child) {
  float originX = 0;
  float originY = 0;
  if (m_parent != nullptr) {
    GLRect own = m_parent->GetChildRect(this);
    originX = own.left;
    originY = own.top;
  }
  // The extent comes from the panel's stored size, not from GetWidth and GetHeight, so far and
  // stretched children depend on these two properties being up to date.
  const float panelWidth = FloatProperty(&g_strWidth);
  const float panelHeight = FloatProperty(&g_strHeight);
  GLRect r;
  PlaceAlong(child->IntProperty(&g_strHorizontalAlignment), panelWidth, child->FloatProperty(&g_strX),
             child->FloatProperty(&g_strWidth), r.left, r.right);
  PlaceAlong(child->IntProperty(&g_strVerticalAlignment), panelHeight, child->FloatProperty(&g_strY),
             child->FloatProperty(&g_strHeight), r.top, r.bottom);
  r.left += originX;
  r.right += originX;
  r.top += originY;
  r.bottom += originY;
  return r;
}

void GLPanel::DispatchToChild(GLControl* child, const GLMouseState& state, bool wheel) {
  // While one control holds the capture, the others get no press, enter or leave; only the wheel
  // below is outside this test.
  if (g_pCapturedControl == nullptr || g_pCapturedControl == child) {
    GLRect r = GetChildRect(child);
    // The same truncated edges serve the hit test and the local coordinates, so both agree: a left
    // edge of 110.7 becomes 110, and x 115 arrives as 5.
    const int left = static_cast<int>(r.left);
    const int top = static_cast<int>(r.top);
    const int right = static_cast<int>(r.right);
    const int bottom = static_cast<int>(r.bottom);
    GLMouseState local = state;
    local.x -= left;
    local.y -= top;

    if (child == g_pCapturedControl) {
      if (state.ButtonUp()) {
        child->OnMouseUp(local);
      } else if (state.eventType == kMouseMotion) {
        child->OnMouseDrag(local);
      }
    }

    // Both edges are excluded: a span of 110 to 150 takes 111 to 149. Neighbours sharing an edge
    // never both react, and an empty rectangle is never hit.
    const bool inside = left < state.x && state.x < right && top < state.y && state.y < bottom;
    if (inside) {
      if (!child->m_hover) {
        child->m_hover = true;
        child->OnMouseEnter(local);
      }
      // The handler may take the capture here, which shuts out the siblings that follow in the
      // same event.
      if (state.ButtonDown()) child->OnMouseDown(local);
      if (state.ButtonDClick()) child->OnMouseDoubleClick(local);
    } else if (child->m_hover) {
      child->m_hover = false;
      child->OnMouseLeave(local);
    }
  }
  // The wheel follows the focus wherever the pointer is, and its state keeps window coordinates,
  // unlike the other handlers' local ones.
  if (wheel && child == g_pFocusedControl && state.wheelRotation != 0) child->OnMouseWheel(state);
}

void GLPanel::HandleMouse(const GLMouseState& state) {
  // A callback may add children to this panel; index, not iterators.
  for (size_t i = 0; i < m_children.size(); ++i) {
    GLControl* child = m_children[i];
    // Hiding a container also cuts off everything inside it.
    if (!child->m_visible) continue;
    // Inner controls go first, so one that takes the capture on a press keeps the surrounding
    // container from taking the same press.
    if (child->IsContainer()) child->HandleMouse(state);
    DispatchToChild(child, state, true);
  }
}

// ---- host duties ----

void DispatchMouseToRoot(GLControl* root, const GLMouseState& state, bool pressClearsFocus) {
  // The focus is cleared before routing, so that a control pressed in this event can take it again
  // through SetCapturedControl.
  if (pressClearsFocus && (state.ButtonDown() || state.ButtonDClick())) g_pFocusedControl = nullptr;
  root->HandleMouse(state);
  if (g_bReleaseCaptureRequested) {
    g_pCapturedControl = nullptr;
    g_bReleaseCaptureRequested = false;
  }
}

void EndMouseHold() {
  GLControl* held = g_pCapturedControl;
  // The handler runs while the control still has the capture. Any release it requests is settled
  // right below instead of waiting for the next dispatch.
  if (held != nullptr) held->OnMouseHoldLost();
  g_pCapturedControl = nullptr;
  g_bReleaseCaptureRequested = false;
}

void PointerLeftHost() {
  // The capture itself survives unless a release was already requested, so a drag can go on
  // outside the canvas.
  if (g_pCapturedControl != nullptr) g_pCapturedControl->OnMouseLeave(GLMouseState());
  if (g_bReleaseCaptureRequested) {
    g_pCapturedControl = nullptr;
    g_bReleaseCaptureRequested = false;
  }
}

}  // namespace halvex
