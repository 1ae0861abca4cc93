// OpenGL-drawn controls: the base object, its callbacks, the
// host window a tree of controls lives in, the capture and focus state, and
// the generic panel with its layout and mouse dispatch.
//
// Controls lay themselves out from named properties on every paint and every
// mouse event, so a changed property shows at the next paint without any
// invalidation. Everything here runs on the GUI thread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <wx/string.h>

#include "rawconverterlib/colour/property_map.h"
#include "rawconverterlib/engine/mouse_state.h"

namespace halvex {

class GLControl;

// Property names of the controls; keys are these objects' addresses.
extern const std::string g_strWidth;
extern const std::string g_strHeight;
extern const std::string g_strHorizontalAlignment;
extern const std::string g_strVerticalAlignment;
extern const std::string g_strX;
extern const std::string g_strY;

// Alignment values of "HorizontalAlignment" and "VerticalAlignment".
enum GLAlignment : int32_t {
  kAlignNear = 0,     // left or top edge
  kAlignFar = 1,      // right or bottom edge
  kAlignStretch = 2,  // the parent's full width or height
};

// Window pixels of the host canvas, y growing downwards.
struct GLRect {
  float left = 0;
  float right = 0;
  float top = 0;
  float bottom = 0;
};

// {context, function}: set when either word is non-null; the owner's function
// is called on the GUI thread as function(context, ...).
template <typename Function>
struct GLCallbackOf {
  void* context = nullptr;
  Function* function = nullptr;

  bool IsSet() const { return context != nullptr || function != nullptr; }
  template <typename... Args>
  auto operator()(Args... args) const {
    // A context without a function counts as set but has nothing to call.
    using Result = decltype(function(context, args...));
    if (function == nullptr) return Result();
    return function(context, args...);
  }
};

// Value changes, clicks, pointer enter and leave.
using GLCallback = GLCallbackOf<void(void*, GLControl*)>;
// Tab changes.
using GLIndexCallback = GLCallbackOf<void(void*, int32_t)>;
// The value a slider shows.
using GLValueCallback = GLCallbackOf<float(void*)>;

// The toolkit canvas that hosts a tree of controls. The application's
// canvases implement it over their windows; tests implement it in memory.
class GLHostWindow {
 public:
  virtual ~GLHostWindow() = default;
  virtual int ClientWidth() const = 0;
  virtual int ClientHeight() const = 0;
  // Toolkit mouse capture on the canvas window.
  virtual void CaptureMouse() = 0;
  virtual void ReleaseMouse() = 0;
  virtual void SetToolTip(const wxString& text) = 0;
  virtual void UnsetToolTip() = 0;
};

// An interface image that is missing, cannot be read or has the wrong size.
class InterfaceImageError : public std::runtime_error {
 public:
  explicit InterfaceImageError(const std::string& path, const std::string& reason = "missing or unreadable");
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// A control image as the loader made it: texture name and scaled size.
struct ControlImage {
  uint32_t texture = 0;
  int width = 0;
  int height = 0;
};
// Makes a control image of a bitmap file at `scale`; throws
// InterfaceImageError for a file it cannot read. The default makes GL
// textures; headless tests install one that only reads the file.
using ControlImageLoader = ControlImage (*)(const std::string& path, float scale);
void SetControlImageLoader(ControlImageLoader loader);  // null: the default

// The full path of an interface image in the data folder.
std::string InterfaceImagePath(const std::string& fileName);

// Capture and focus (GUI thread): the control that has the mouse, the one
// the wheel goes to, and a release asked for during the current dispatch.
extern GLControl* g_pCapturedControl;
extern GLControl* g_pFocusedControl;
extern bool g_bReleaseCaptureRequested;

// With a control it takes both the capture and the focus; with null only a
// release is requested, which the host carries out after the dispatch.
void SetCapturedControl(GLControl* control);

class GLControl : public PropertyMap {
 public:
  GLControl();
  ~GLControl() override;
  GLControl(const GLControl&) = delete;
  GLControl& operator=(const GLControl&) = delete;

  virtual void SetWidth(float width);
  virtual void SetHeight(float height);
  virtual void SetHorizontalAlignment(int32_t alignment);
  virtual void SetVerticalAlignment(int32_t alignment);
  void SetX(float x);
  void SetY(float y);
  // "Name": optional identifier that some containers look for.
  void SetName(const std::string& name);
  const std::string* GetName() const;

  virtual void OnMouseEnter(const GLMouseState& state);
  virtual void OnMouseLeave(const GLMouseState& state);
  virtual void OnMouseDrag(const GLMouseState& state);
  virtual void OnMouseDown(const GLMouseState& state);
  // A plain control takes a double click as a press.
  virtual void OnMouseDoubleClick(const GLMouseState& state);
  virtual void OnMouseUp(const GLMouseState& state);
  virtual void OnMouseWheel(const GLMouseState& state);
  // The window lost the mouse in the middle of this control's press or drag
  // (a box came up over it): the gesture ends where it stands, without a click.
  virtual void OnMouseHoldLost();

  virtual void Draw(GLControl* parent) = 0;
  // The rectangle of a child in window pixels; all zero for a non-container.
  virtual GLRect GetChildRect(GLControl* child);
  // Containers route a window-coordinate event to their children.
  virtual void HandleMouse(const GLMouseState& state);
  virtual bool IsContainer() const { return false; }
  virtual bool IsSlider() const { return false; }
  virtual bool IsButton() const { return false; }

  // The host of a root; GetWindow walks up to the first control with one.
  void SetWindow(GLHostWindow* window) { m_window = window; }
  GLHostWindow* GetWindow() const;

  // Laid-out width and height: the parent's rectangle when stretched,
  // otherwise the property.
  float GetWidth();
  float GetHeight();
  // Top of this control as its parent lays it out.
  float GetTop();

  // A property's value; 0 for one that was never set.
  float FloatProperty(PropertyKey key) const;
  int32_t IntProperty(PropertyKey key) const;

  // Makes the control's image from a file and takes the image's size as the
  // control's size.
  uint32_t LoadTexture(const std::string& path);

  bool m_hover = false;
  GLControl* m_parent = nullptr;
  bool m_visible = true;

 private:
  GLHostWindow* m_window = nullptr;
};

class GLPanel : public GLControl {
 public:
  GLPanel() = default;
  ~GLPanel() override;

  void AddChild(GLControl* child);
  void Draw(GLControl* parent) override { DrawChildren(parent); }
  // Draws every child, visible or not: visibility gates only the mouse.
  void DrawChildren(GLControl* parent);
  GLRect GetChildRect(GLControl* child) override;
  void HandleMouse(const GLMouseState& state) override;
  bool IsContainer() const override { return true; }

  // The rectangle this panel's parent gives it; the client area for a root.
  GLRect OwnRect();

  // Not owned: containers never delete their children.
  std::vector<GLControl*> m_children;

 protected:
  // One child's share of a dispatch: capture, hit test, enter and leave,
  // press, release and motion; the wheel when `wheel` is set.
  void DispatchToChild(GLControl* child, const GLMouseState& state, bool wheel);
};

// Host canvas duties around a dispatch: a press clears the focus (unless the
// host keeps it), the root routes the event, and a requested release is
// carried out afterwards.
void DispatchMouseToRoot(GLControl* root, const GLMouseState& state, bool pressClearsFocus = true);
// The pointer left the canvas or the window was deactivated.
void PointerLeftHost();
// The window lost the mouse (a box or another window took it, or the
// toolkit's capture was broken): the control that held it ends its gesture
// and lets it go. The release it waited for never comes, and the controls of
// every canvas would otherwise wait for it.
void EndMouseHold();

}  // namespace halvex
