// The toolkit host window under a real frame: client size, mouse capture
// taken and given back by a pressed button, and the tooltip of the control
// under the pointer.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/tooltip.h>

#include <cstdlib>

#include "controls/gl_buttons.h"
#include "controls/wx_host_window.h"
#include "support/control_test_support.h"

namespace halvex::test {
namespace {

class WxHostWindowTest : public ControlTest {
 protected:
  // The toolkit is started once for the whole suite. Without DISPLAY the flag stays false, and
  // SetUp skips the tests instead of failing in the start.
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") == nullptr) return;
    // wxEntryStart takes argc by reference and the argument array by pointer; static storage keeps
    // both valid for the toolkit's whole run.
    static int argc = 1;
    static char name[] = "halvex-test";
    static char* argv[] = {name, nullptr};
    // The application object has to be in place before wxEntryStart, which initialises the
    // instance it finds.
    wxApp::SetInstance(new wxApp);
    s_ready = wxEntryStart(argc, argv);
  }
  static void TearDownTestSuite() {
    if (s_ready) wxEntryCleanup();
    s_ready = false;
  }
  void SetUp() override {
    ControlTest::SetUp();
    // The skip returns from SetUp, but TearDown still runs, which is why it tests frame for null.
    if (!s_ready) GTEST_SKIP() << "no X server for the toolkit (run under xvfb-run)";
    frame = new wxFrame(nullptr, wxID_ANY, "controls", wxDefaultPosition, wxSize(300, 200));
    frame->Show();
    for (int i = 0; i < 20; ++i) wxYield();
  }
  void TearDown() override {
    if (frame != nullptr) {
      // A test that stopped halfway may still hold the mouse, and a window must not be destroyed
      // while it has the capture.
      if (frame->HasCapture()) frame->ReleaseMouse();
      frame->Destroy();
      // Destroy puts a top-level window on a list for later deletion, so events get a turn here.
      wxYield();
    }
    ControlTest::TearDown();
  }

  static bool s_ready;
  wxFrame* frame = nullptr;
};

bool WxHostWindowTest::s_ready = false;

TEST_F(WxHostWindowTest, ButtonTakesAndGivesBackTheCaptureAndShowsItsTip) {
  WxHostWindow window(frame);
  const wxSize client = frame->GetClientSize();
  EXPECT_EQ(window.ClientWidth(), client.GetWidth());
  EXPECT_EQ(window.ClientHeight(), client.GetHeight());

  GLPanel root;
  root.SetWindow(&window);
  Place(&root, 0, 0, 300, 200);
  GLTextButton button;
  Place(&button, 10, 10, 40, 20);
  button.SetToolTip("Save As...");
  int clicks = 0;
  button.m_clickCallback = {&clicks, [](void* c, GLControl*) { ++*static_cast<int*>(c); }};
  root.AddChild(&button);

  DispatchMouseToRoot(&root, Event(kMouseMotion, 20, 20));
  ASSERT_NE(frame->GetToolTip(), nullptr);
  EXPECT_EQ(frame->GetToolTipText(), "Save As...");
  DispatchMouseToRoot(&root, Event(kMouseLeftDown, 20, 20, true));
  EXPECT_TRUE(frame->HasCapture());
  // A second press of the same button does not capture twice.
  DispatchMouseToRoot(&root, Event(kMouseLeftDClick, 20, 20, true));
  DispatchMouseToRoot(&root, Event(kMouseLeftUp, 20, 20));
  // One release frees the mouse although two presses came before it, and the pair counts as one
  // click.
  EXPECT_FALSE(frame->HasCapture());
  EXPECT_EQ(clicks, 1);
  DispatchMouseToRoot(&root, Event(kMouseMotion, 200, 150));
  EXPECT_EQ(frame->GetToolTip(), nullptr);
}

}  // namespace
}  // namespace halvex::test
