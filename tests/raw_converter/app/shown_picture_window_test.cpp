// The picture shown while another program renames, moves or deletes it, in
// the running program: the window follows it with its sidecar and says so
// once; a deleted one is said, and nothing is written for it; a save of a
// picture that did not load leaves nothing behind.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "raw_converter/gui_session.h"
#include "support/engine_files.h"

namespace halvex::gui_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTitleEnd = std::string(" - ") + kProductTitle;
const std::string kUntitled;

size_t Occurrences(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// The brightness stored in a sidecar ("" when none is).
std::string StoredBrightness(const std::string& sidecar) {
  const std::string text = FileExists(sidecar) ? ReadFile(sidecar) : std::string();
  const size_t at = text.find("<qvx:Brightness>");
  return at == std::string::npos ? std::string() : text.substr(at + 16, text.find('<', at + 16) - at - 16);
}

class ShownPictureWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<XServer>();
    if (!server_->failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server_->failure();
    session_ = std::make_unique<HalvexSession>(*server_);
  }

  unsigned long StartOn(const std::string& picture) {
    EXPECT_TRUE(session_->Start({picture}));
    EXPECT_TRUE(session_->WaitForTitle(fs::path(picture).filename().string() + kTitleEnd, 60s))
        << session_->MainTitle() << session_->Log();
    return session_->MainWindow();
  }

  // Waits for a box of that title, reads the log for the text, and closes it.
  // The toolkit gives a box captioned "Message" no title (kUntitled).
  // Return goes to the box once it is drawn; a person presses again when a
  // busy machine let the first one pass before the box took the keys.
  bool SaidInABox(const std::string& title, const std::string& text) {
    const unsigned long box = session_->WaitForWindow(title, 20s);
    if (box == 0) return false;
    const bool said = session_->Log().find(text) != std::string::npos;
    session_->WaitForStill(box, 15s, [](const Screenshot& s) { return s; });
    for (int attempt = 0; attempt < 3 && session_->FindWindow(title) == box; ++attempt) {
      session_->Key(box, "Return");
      const auto end = Clock::now() + Patient(5s);
      while (Clock::now() < end && session_->FindWindow(title) == box) HalvexSession::Pause(50ms);
    }
    return session_->FindWindow(title) != box && said;
  }

  // A drag of the brightness slider, stored in the sidecar: its brightness
  // changes from what it was. Each drag ends at a place of its own (a press
  // beside the handle moves it there first). The window is drawn still
  // before (the picture has loaded) and after the drag: the frame that drew
  // the drag's last value wrote it.
  bool EditStoredIn(unsigned long window, const std::string& sidecar) {
    const std::string before = StoredBrightness(sidecar);
    const auto whole = [](const Screenshot& s) { return s; };
    session_->WaitForStill(window, 30s, whole);
    if (!EditBrightness(*session_, window, NextDistance())) return false;
    session_->WaitForStill(window, 30s, whole);
    const auto end = Clock::now() + Patient(30s);
    do {
      const std::string now = StoredBrightness(sidecar);
      if (!now.empty() && now != before) return true;
      HalvexSession::Pause(100ms);
    } while (Clock::now() < end);
    return false;
  }

  int NextDistance() {
    static const int kDistances[] = {30, 60, -40, -20, 45};
    return kDistances[edits_++ % 5];
  }

  void CloseAndExpectCleanExit(unsigned long window) { EXPECT_EQ(CloseFault(*session_, window), ""); }

  std::unique_ptr<XServer> server_;
  std::unique_ptr<HalvexSession> session_;
  int edits_ = 0;
};

// A file manager renames the picture shown and its sidecar (IMG_0010.dng to
// IMG_0010_best.dng): the title follows, it is said once, and the next edit
// goes into the renamed sidecar; no IMG_0010.xmp appears beside no picture.
// Then the picture and its sidecar are deleted: that is said, an edit and
// the step to the next picture write nothing for it.
TEST_F(ShownPictureWindow, APictureRenamedOrDeletedElsewhereIsFollowedWithItsSidecarAndSaidOnce) {
  const std::string folder = session_->pictures();
  for (const char* name : {"IMG_0010.dng", "IMG_0011.dng"})
    test_support::WriteBytes(folder + "/" + name, test_support::MakeTestDng(test_support::TestDngOptions{}));
  const unsigned long window = StartOn(folder + "/IMG_0010.dng");
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(EditStoredIn(window, folder + "/IMG_0010.xmp")) << "the first edit was not stored\n" << session_->Log();

  fs::rename(folder + "/IMG_0010.dng", folder + "/IMG_0010_best.dng");
  fs::rename(folder + "/IMG_0010.xmp", folder + "/IMG_0010_best.xmp");
  EXPECT_TRUE(session_->WaitForTitle("IMG_0010_best.dng" + kTitleEnd, 20s))
      << "the title stayed " << session_->MainTitle();
  const std::string renamed = "The picture \"\u2068" + folder +
                              "/IMG_0010.dng\u2069\" was renamed or moved by another " + "program; it is now \"\u2068" +
                              folder + "/IMG_0010_best.dng\u2069\".";
  EXPECT_TRUE(SaidInABox(kUntitled, renamed)) << session_->Log();
  EXPECT_TRUE(EditStoredIn(window, folder + "/IMG_0010_best.xmp")) << "the edit did not reach the renamed sidecar\n"
                                                                   << session_->Log();
  EXPECT_FALSE(FileExists(folder + "/IMG_0010.xmp")) << "a sidecar was written beside no picture";

  fs::remove(folder + "/IMG_0010_best.dng");
  fs::remove(folder + "/IMG_0010_best.xmp");
  const std::string gone = "The picture \"\u2068" + folder +
                           "/IMG_0010_best.dng\u2069\" is no longer there: another program " +
                           "moved or deleted it. Its adjustments are no longer saved.";
  EXPECT_TRUE(SaidInABox(kUntitled, gone)) << session_->Log();
  // An edit, shown in the view, and the next picture opened: its load would
  // write the deleted picture's sidecar first.
  const auto view = [](const Screenshot& s) { return s.Crop(0, 0, s.width - kSideColumn, s.height - kStripHeight); };
  const auto before = session_->Capture(window);
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE(EditBrightness(*session_, window, NextDistance()));
  EXPECT_TRUE(
      session_->WaitForScreen(window, 10s, [&](const Screenshot& s) { return view(s).pixels != view(*before).pixels; }))
      << "the edit did not show\n"
      << session_->Log();
  const auto g = session_->Geometry(window);
  ASSERT_TRUE(g.has_value());
  session_->Tool({"xdotool", "mousemove", std::to_string(g->x + int(0.5 * 100 * kStripHeight / 123.0)),
                  std::to_string(g->y + g->height - kStripHeight + 65), "click", "1"});
  EXPECT_TRUE(session_->WaitForTitle("IMG_0011.dng" + kTitleEnd, 20s)) << session_->MainTitle();
  EXPECT_FALSE(FileExists(folder + "/IMG_0010_best.xmp"));
  EXPECT_FALSE(FileExists(folder + "/IMG_0010.xmp"));
  EXPECT_EQ(Occurrences(session_->Log(), "another program"), 2u) << session_->Log();
  CloseAndExpectCleanExit(window);
}

// A picture moved by a shell into a folder of picks inside its own folder,
// without its sidecar: the window follows it there, and its adjustments go
// with it into a new sidecar beside it; the old sidecar stays as it was.
TEST_F(ShownPictureWindow, APictureMovedWithoutItsSidecarTakesItsAdjustmentsAlong) {
  const std::string folder = session_->pictures();
  test_support::WriteBytes(folder + "/IMG_0020.dng", test_support::MakeTestDng(test_support::TestDngOptions{}));
  const unsigned long window = StartOn(folder + "/IMG_0020.dng");
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(EditStoredIn(window, folder + "/IMG_0020.xmp")) << session_->Log();
  const std::string stored = StoredBrightness(folder + "/IMG_0020.xmp");
  const std::string left = ReadFile(folder + "/IMG_0020.xmp");

  fs::create_directories(folder + "/picks");
  fs::rename(folder + "/IMG_0020.dng", folder + "/picks/IMG_0020.dng");
  EXPECT_TRUE(SaidInABox(kUntitled, "it is now \"\u2068" + folder + "/picks/IMG_0020.dng\u2069\".")) << session_->Log();
  EXPECT_TRUE(WaitForFileWith(folder + "/picks/IMG_0020.xmp", "<qvx:Brightness>" + stored + "<", 20s))
      << "the adjustments did not go with the picture\n"
      << session_->Log();
  EXPECT_EQ(ReadFile(folder + "/IMG_0020.xmp"), left);
  EXPECT_TRUE(EditStoredIn(window, folder + "/picks/IMG_0020.xmp")) << session_->Log();
  EXPECT_EQ(ReadFile(folder + "/IMG_0020.xmp"), left);
  CloseAndExpectCleanExit(window);
}

// A file that is no picture opened, and Save pressed: the save is refused
// with its reason, and no output folder is left behind.
TEST_F(ShownPictureWindow, ASaveRefusedBecauseThePictureDidNotLoadLeavesNothingBehind) {
  const std::string folder = session_->pictures();
  test_support::WriteBytes(folder + "/letter.dng", std::vector<uint8_t>(400000, 'x'));
  const unsigned long window = StartOn(folder + "/letter.dng");
  ASSERT_NE(window, 0u);
  EXPECT_TRUE(SaidInABox("ERROR", "The file is not a raw image.")) << session_->Log();
  const auto g = session_->Geometry(window);
  ASSERT_TRUE(g.has_value());
  // The toolbar's Save button.
  session_->Tool({"xdotool", "windowactivate", "--sync", std::to_string(window), "mousemove",
                  std::to_string(g->x + 3 + 8), std::to_string(g->y + g->height - kStripHeight + 3 + 8), "click", "1"});
  EXPECT_TRUE(SaidInABox("Warning", "The image could not be saved.\nThe picture did not load completely."))
      << session_->Log();
  EXPECT_FALSE(FileExists(folder + "/Converted")) << "the refused save left its folder";
  CloseAndExpectCleanExit(window);
}

}  // namespace
}  // namespace halvex::gui_test
