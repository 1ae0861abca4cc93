// A host canvas in memory, mouse events as the toolkit would send them, and
// a headless image loader, for driving controls without a window.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "controls/gl_control.h"
#include "controls/interface_images.h"
#include "core/app_globals.h"

namespace halvex::test {

class FakeHost : public GLHostWindow {
 public:
  FakeHost(int width = 400, int height = 600) : width_(width), height_(height) {}

  int ClientWidth() const override { return width_; }
  int ClientHeight() const override { return height_; }
  void CaptureMouse() override {
    EXPECT_FALSE(captured) << "the toolkit mouse is captured twice";
    captured = true;
    ++captures;
  }
  void ReleaseMouse() override {
    EXPECT_TRUE(captured) << "the toolkit mouse is released without a capture";
    captured = false;
  }
  void SetToolTip(const wxString& text) override { toolTip = text; }
  void UnsetToolTip() override { toolTip.clear(); }

  int width_;
  int height_;
  bool captured = false;
  int captures = 0;
  wxString toolTip;
};

// Controls read their images through this instead of making textures: the
// file must exist and be readable, and its size is what the control takes.
inline ControlImage ReadImageWithoutGL(const std::string& path, float scale) {
  int width = 0;
  int height = 0;
  if (!ReadImageSize(path, &width, &height)) throw InterfaceImageError(path);
  return {0, static_cast<int>(static_cast<float>(width) * scale), static_cast<int>(static_cast<float>(height) * scale)};
}

// Resets the capture state between tests and points the data folder at the
// copy beside the test program.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_pCapturedControl = nullptr;
    g_pFocusedControl = nullptr;
    g_bReleaseCaptureRequested = false;
    g_strDataFolder = DataFolderBesideExecutable();
    SetControlImageLoader(ReadImageWithoutGL);
  }
  void TearDown() override {
    SetControlImageLoader(nullptr);
    g_pCapturedControl = nullptr;
    g_pFocusedControl = nullptr;
    g_bReleaseCaptureRequested = false;
  }

  // Sends one event through a root as the host canvas does.
  void Send(GLControl* root, GLMouseState state) { DispatchMouseToRoot(root, state); }
  static GLMouseState Event(int32_t type, int x, int y, bool left = false) {
    GLMouseState s;
    s.x = x;
    s.y = y;
    s.eventType = type;
    s.leftDown = left;
    return s;
  }
  void Move(GLControl* root, int x, int y, bool left = false) { Send(root, Event(kMouseMotion, x, y, left)); }
  void Press(GLControl* root, int x, int y) { Send(root, Event(kMouseLeftDown, x, y, true)); }
  void Release(GLControl* root, int x, int y) { Send(root, Event(kMouseLeftUp, x, y, false)); }
  void DoubleClick(GLControl* root, int x, int y) { Send(root, Event(kMouseLeftDClick, x, y, true)); }
  // A toolkit double click: press, release, double click, release.
  void DoubleClickSequence(GLControl* root, int x, int y) {
    Press(root, x, y);
    Release(root, x, y);
    DoubleClick(root, x, y);
    Release(root, x, y);
  }
  void Click(GLControl* root, int x, int y) {
    Move(root, x, y);
    Press(root, x, y);
    Release(root, x, y);
  }
  void Wheel(GLControl* root, int x, int y, int rotation) {
    GLMouseState s = Event(kMouseWheel, x, y);
    s.wheelRotation = rotation;
    Send(root, s);
  }

  FakeHost host;
};

// Places a control in a panel.
inline void Place(GLControl* c, float x, float y, float w, float h) {
  c->SetX(x);
  c->SetY(y);
  c->SetWidth(w);
  c->SetHeight(h);
}

}  // namespace halvex::test
