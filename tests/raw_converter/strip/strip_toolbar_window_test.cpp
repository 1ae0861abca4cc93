// The toolbar's Save as a photographer meets it on a card in trouble: a
// full card, a write-protected card, and a sidecar that is a link into a
// folder that is not there. The edit's sidecar cannot be written while the
// slider is still held, and says so in a box; every Save after it
// ends in its file or in a box that says why not, also when the next picture
// is asked for at once, and when the window is closed at once. So does a
// Save after the desktop took the mouse from a held slider (another
// program's window, the window minimized, another workspace).
// A Save over a file already there asks first: the next picture or the
// close asked for at once waits for the answer, which is the photographer's
// alone.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "raw_converter/gui_session.h"
#include "support/engine_files.h"

namespace halvex::gui_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The card the pictures are on, as the program sees it.
struct Card {
  const char* what;
  // The shell commands that make the card in the program's own mount
  // namespace: $1 the pictures' folder, $2 a folder holding the pictures to
  // put on it; none for the card as it is.
  const char* script;
  // What the failed sidecar write says.
  const char* sidecarReason;
  // Where the saves go ("Converted" beside the pictures, or a folder on
  // another disk), and why a save there is refused; none for a save made.
  bool besideThePictures;
  const char* refusal;
};

// Where the toolbar's Save button is, in the window.
int SaveX() { return 3 + 8; }
int SaveY(const WindowGeometry& g) { return g.height - kStripHeight + 3 + 8; }

// A whole JPEG (a save goes to a temporary file that is renamed).
bool WholeJpeg(const std::string& path) {
  const std::string bytes = FileExists(path) ? ReadFile(path) : std::string();
  return bytes.size() > 4 && bytes.compare(0, 2, "\xFF\xD8") == 0 &&
         bytes.compare(bytes.size() - 2, 2, "\xFF\xD9") == 0;
}

// How often the program has said on its error stream that a save into the
// folder was not made (the line after the headline names the file, or the
// folder that could not be made).
size_t RefusalsInto(const std::string& log, const std::string& folder) {
  const std::string headline = "ERROR: The image could not be saved.\n";
  size_t count = 0;
  for (size_t at = log.find(headline); at != std::string::npos; at = log.find(headline, at + 1)) {
    const size_t start = at + headline.size();
    if (log.substr(start, log.find('\n', start) - start).find(folder) != std::string::npos) ++count;
  }
  return count;
}

// What the photographer does at once after the click on Save.
enum class Then { kNothing, kNextPicture, kClose };

// Puts the pointer on the Save button and waits until the button shows it
// (its image lights up under the pointer), then clicks it, and at once asks
// for the next picture or closes the window. The program is held still
// meanwhile, so that it finds the request in the same moment as the click:
// a save refused at once would otherwise put its box before the request
// now and then, and the box would take it. Not held still, the next picture
// is asked for as a quick hand does, a few milliseconds after the click,
// when a box may just have come.
void ClickSave(HalvexSession& session, unsigned long window, Then then, bool heldStill = true) {
  const auto g = session.Geometry(window);
  ASSERT_TRUE(g.has_value());
  session.Tool({"xdotool", "windowactivate", "--sync", std::to_string(window), "mousemove",
                std::to_string(g->x + SaveX() + 40), std::to_string(g->y + SaveY(*g))});
  const auto button = [&](const Screenshot& shot) { return shot.Crop(0, SaveY(*g) - 8, 20, SaveY(*g) + 9); };
  const std::optional<Screenshot> away = session.Capture(window);
  ASSERT_TRUE(away.has_value());
  session.Tool({"xdotool", "mousemove", std::to_string(g->x + SaveX()), std::to_string(g->y + SaveY(*g))});
  // A program that takes no clicks on the strip does not light it up: it is
  // clicked all the same, and what follows tells.
  session.WaitForScreen(window, 10s,
                        [&](const Screenshot& shot) { return button(shot).pixels != button(*away).pixels; });
  if (!heldStill && then == Then::kNextPicture) {
    session.Tool({"xdotool", "click", "1", "key", "--clearmodifiers", "Right"});
    return;
  }
  session.Signal(SIGSTOP);
  session.Tool({"xdotool", "click", "1"});
  if (then == Then::kNextPicture) session.Tool({"xdotool", "key", "--clearmodifiers", "Right"});
  if (then == Then::kClose) session.CloseByWindowManager(window);
  session.Signal(SIGCONT);
}

// Closes the box of this title that is shown, with its text; empty when
// none came.
std::string CloseBox(HalvexSession& session, const std::string& title, milliseconds timeout) {
  const unsigned long box = session.WaitForWindow(title, timeout);
  if (box == 0) return {};
  std::string text = session.MessageText(box);
  if (text.empty()) text = "(a box whose text could not be read)";
  session.Key(box, "Return");
  EXPECT_TRUE(WaitUntilGone(session, title, 10s)) << title;
  return text;
}

void SaveOnCard(const Card& card) {
  SCOPED_TRACE(card.what);
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  const std::string pictures = session.pictures(), stock = session.home() + "/stock";
  const std::string other_disk = session.home() + "/exports";
  fs::create_directories(stock);
  fs::create_directories(other_disk);
  for (const char* name : {"a.dng", "b.dng"})
    test_support::WriteBytes(stock + "/" + name, test_support::MakeTestDng(test_support::TestDngOptions{}));
  for (const char* name : {"a.dng", "b.dng"}) fs::copy_file(stock + "/" + name, pictures + "/" + name);
  fs::create_directories(fs::path(session.config_file()).parent_path());
  std::ofstream(session.config_file()) << "OutputDirectory=" << (card.besideThePictures ? "Converted" : other_disk)
                                       << "\nOutputDirectoryRelative=" << (card.besideThePictures ? 1 : 0) << "\n";
  const std::string output = card.besideThePictures ? pictures + "/Converted" : other_disk;
  std::vector<std::string> launcher;
  if (card.script != nullptr) {
    launcher = PrivateMountLauncher(card.script, {pictures, stock});
    if (launcher.empty()) GTEST_SKIP() << "this system refuses a private mount over " << pictures;
  } else {
    fs::create_symlink(pictures + "/missing/a.xmp", pictures + "/a.xmp");
  }
  // The program's own shader cache is off: a card is the only disk in trouble.
  session.SetEnvironment("MESA_SHADER_CACHE_DISABLE", "true");
  ASSERT_TRUE(session.StartThrough(launcher, {pictures + "/a.dng"}));
  ASSERT_TRUE(session.WaitForTitle("a.dng - " + std::string(kProductTitle), 20s)) << session.EndReport();
  const unsigned long window = session.MainWindow();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session.WaitForDrawn(window, 30s)) << session.EndReport();

  // A slow drag of the brightness: the sidecar write fails while the button
  // is still held, and the button is let go once it has (over the box, where
  // the box comes at once).
  ASSERT_TRUE(ShowAdjustmentsTab(session, window));
  const auto g = session.Geometry(window);
  ASSERT_TRUE(g.has_value());
  const int slider_x = g->x + g->width - kSideColumn + 158, slider_y = g->y + 97;
  session.Tool({"xdotool", "mousemove", std::to_string(slider_x), std::to_string(slider_y), "mousedown", "1", "sleep",
                "0.2", "mousemove", std::to_string(slider_x + 20), std::to_string(slider_y)});
  const std::string told = std::string("Warning: Failed to save adjustments.\n") + card.sidecarReason;
  const bool written = session.Until(30s, [&] { return session.Log().find(told) != std::string::npos; });
  session.Tool({"xdotool", "mouseup", "1"});
  ASSERT_TRUE(written) << "the sidecar write did not fail as it should\n" << session.EndReport();
  const unsigned long failed = session.WaitForWindow("Warning", 30s);
  ASSERT_NE(failed, 0u) << "the failed sidecar write was not told\n" << session.EndReport();
  session.Key(failed, "Return");
  ASSERT_TRUE(WaitUntilGone(session, "Warning", 10s));

  const std::string a = output + "/a.jpg", b = output + "/b.jpg";
  const std::string expected =
      card.refusal == nullptr ? "" : std::string("The image could not be saved.\n") + card.refusal;
  // The save is made, or refused with its box, which names the reason.
  const auto saved = [&](const std::string& file, size_t refusals_before, const char* when) {
    SCOPED_TRACE(when);
    if (card.refusal == nullptr) {
      EXPECT_TRUE(session.Until(30s, [&] { return WholeJpeg(file); })) << file << " was not made\n" << session.Log();
      fs::remove(file);
      return;
    }
    const std::string text = CloseBox(session, "ERROR", 30s);
    EXPECT_NE(text, "") << "the save was refused without a box\n" << session.Log();
    EXPECT_EQ(RefusalsInto(session.Log(), output), refusals_before + 1) << session.Log();
    EXPECT_NE(session.Log().find("ERROR: " + expected), std::string::npos) << session.Log();
  };

  // 1. Save.
  ClickSave(session, window, Then::kNothing);
  saved(a, 0, "a Save");
  // 2. Save, and the next picture asked for at once.
  ClickSave(session, window, Then::kNextPicture);
  saved(a, 1, "a Save and then the next picture");
  EXPECT_TRUE(session.WaitForTitle("b.dng - " + std::string(kProductTitle), 30s)) << session.MainTitle();
  EXPECT_TRUE(session.WaitForDrawn(window, 30s));
  // 3. Save, and the window closed at once: the close waits for the save,
  // or names it in its box as not made.
  ClickSave(session, window, Then::kClose);
  const std::string closing = CloseBox(session, "Warning", 30s);
  const std::optional<int> status = session.WaitExit(30s);
  ASSERT_TRUE(status.has_value()) << "still running 30 s after the close\n" << session.EndReport();
  EXPECT_EQ(*status, 0) << session.EndReport();
  // The edit of a.dng, whose sidecar could not be written, is named too.
  EXPECT_NE(closing.find("The adjustments of these pictures could not be saved:"), std::string::npos) << closing;
  if (card.refusal == nullptr) {
    EXPECT_TRUE(WholeJpeg(b)) << b << " was not made before the program ended\n" << session.Log();
    EXPECT_EQ(closing.find("The image could not be saved."), std::string::npos) << closing;
  } else {
    EXPECT_NE(closing.find(expected), std::string::npos) << "the close did not name the save not made\n" << closing;
    EXPECT_NE(closing.find(b), std::string::npos) << closing;
  }
}

TEST(StripToolbarWindow, ASaveAfterASidecarLinkIntoAMissingFolderCouldNotBeWrittenIsMade) {
  SaveOnCard({"a sidecar linked into a missing folder", nullptr, "No such file or directory: ", true, nullptr});
}

const char* const kFullCard =
    "mount -t tmpfs -o size=2m halvex-card \"$1\" && cp \"$2\"/*.dng \"$1\"/ && "
    "{ dd if=/dev/zero of=\"$1/filling\" bs=4k 2>/dev/null; true; }";
const char* const kReadOnlyCard = "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\"";

TEST(StripToolbarWindow, OnAFullCardEverySaveIsMadeOnAnotherDisk) {
  SaveOnCard({"a full card, saves on another disk", kFullCard, "No space left on device: ", false, nullptr});
}

TEST(StripToolbarWindow, OnAFullCardEverySaveBesideThePicturesIsRefusedWithItsBox) {
  SaveOnCard({"a full card, saves beside the pictures", kFullCard, "No space left on device: ", true,
              "No space left on device: "});
}

TEST(StripToolbarWindow, OnAWriteProtectedCardEverySaveIsMadeOnAnotherDisk) {
  SaveOnCard(
      {"a write-protected card, saves on another disk", kReadOnlyCard, "Read-only file system: ", false, nullptr});
}

TEST(StripToolbarWindow, OnAWriteProtectedCardEverySaveBesideThePicturesIsRefusedWithItsBox) {
  SaveOnCard({"a write-protected card, saves beside the pictures", kReadOnlyCard, "Read-only file system: ", true,
              "The output folder cannot be created: Read-only file system: "});
}

// How the desktop takes the mouse from the window in the middle of a slider
// drag, with no box of the program's own, and gives the window back.
enum class TakenBy { kAnotherProgramsWindow, kMinimizing, kAnotherWorkspace };

// Whether the X server shows the window now.
bool Viewable(HalvexSession& session, unsigned long window) {
  return session.Tool({"xwininfo", "-id", std::to_string(window)}).output.find("IsViewable") != std::string::npos;
}

// The brightness slider held and dragged while the desktop takes the window
// away: another program's window activated over it, the window minimized
// (the desktop's taskbar), the desktop switched to another workspace. The
// button is let go while the window is away, the window comes back, and the
// toolbar's Save is made, or, where the save options name a folder that
// cannot be made, refused with its box: the control that held the mouse let
// it go when the window lost it. (A window hidden takes the release nowhere;
// with another program's window activated the release still comes to the
// window that took the press, which ends the drag on its own.)
void SaveAfterTheDesktopTookTheMouse(bool refused) {
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  const std::string pictures = session.pictures();
  test_support::WriteBytes(pictures + "/a.dng", test_support::MakeTestDng(test_support::TestDngOptions{}));
  // A file where the save options name a folder.
  const std::string output = refused ? session.home() + "/exports/converted" : session.home() + "/exports";
  if (refused) {
    std::ofstream(session.home() + "/exports") << "not a folder\n";
  } else {
    fs::create_directories(output);
  }
  fs::create_directories(fs::path(session.config_file()).parent_path());
  std::ofstream(session.config_file()) << "OutputDirectory=" << output << "\nOutputDirectoryRelative=0\n";
  session.SetEnvironment("MESA_SHADER_CACHE_DISABLE", "true");
  ASSERT_TRUE(session.Start({pictures + "/a.dng"}));
  ASSERT_TRUE(session.WaitForTitle("a.dng - " + std::string(kProductTitle), 20s)) << session.EndReport();
  const unsigned long window = session.MainWindow();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session.WaitForDrawn(window, 30s)) << session.EndReport();
  ASSERT_TRUE(ShowAdjustmentsTab(session, window));
  const pid_t other =
      Spawn({"xmessage", "-title", "Another program", "Another program's window"}, {{"DISPLAY", server.display()}}, -1);
  const unsigned long other_window = session.WaitForWindow("Another program", 20s);
  ASSERT_NE(other_window, 0u) << "xmessage showed no window";

  // Each drag ends at a place of its own, away from where the last one left the handle.
  const struct {
    const char* what;
    TakenBy by;
    int to;
  } routes[] = {
      {"another program's window activated", TakenBy::kAnotherProgramsWindow, 190},
      {"the window minimized", TakenBy::kMinimizing, 170},
      {"the desktop switched to another workspace", TakenBy::kAnotherWorkspace, 205},
  };
  size_t refusals = 0;
  for (const auto& route : routes) {
    SCOPED_TRACE(route.what);
    session.Tool({"wmctrl", "-i", "-a", std::to_string(window)});
    ASSERT_TRUE(session.WaitForActive(window, 10s)) << "the window did not take the keys";
    const auto g = session.Geometry(window);
    ASSERT_TRUE(g.has_value());
    const auto x = [&](int along) { return std::to_string(g->x + g->width - kSideColumn + along); };
    const std::string y = std::to_string(g->y + 97);
    const auto slider = [](const Screenshot& shot) {
      return shot.Crop(shot.width - kSideColumn, 97 - 8, shot.width, 97 + 9);
    };
    const std::optional<Screenshot> before = session.Capture(window);
    ASSERT_TRUE(before.has_value());
    // The slider holds the mouse once the drag is drawn.
    session.Tool({"xdotool", "mousemove", x(150), y, "mousedown", "1", "sleep", "0.1", "mousemove", x(route.to), y});
    const bool held = session.WaitForScreen(
        window, 10s, [&](const Screenshot& shot) { return slider(shot).pixels != slider(*before).pixels; });
    if (held) {
      switch (route.by) {
        case TakenBy::kAnotherProgramsWindow:
          session.Tool({"wmctrl", "-i", "-a", std::to_string(other_window)});
          EXPECT_TRUE(session.WaitForActive(other_window, 10s)) << "the other window did not come up";
          break;
        case TakenBy::kMinimizing:
          session.Tool({"xdotool", "windowminimize", std::to_string(window)});
          break;
        case TakenBy::kAnotherWorkspace:
          session.Tool({"wmctrl", "-s", "1"});
          break;
      }
      if (route.by != TakenBy::kAnotherProgramsWindow) {
        EXPECT_TRUE(session.Until(10s, [&] { return !Viewable(session, window); })) << "the window stayed";
      }
    }
    // Let go over the picture's place: the window comes back under the hand
    // with no pointer over the side panel.
    session.Tool({"xdotool", "mousemove", std::to_string(g->x + (g->width - kSideColumn) / 2),
                  std::to_string(g->y + (g->height - kStripHeight) / 2), "mouseup", "1"});
    ASSERT_TRUE(held) << "the slider did not follow the drag\n" << session.EndReport();
    if (route.by == TakenBy::kAnotherWorkspace) session.Tool({"wmctrl", "-s", "0"});
    session.Tool({"wmctrl", "-i", "-a", std::to_string(window)});
    // Back in its place: the window manager draws a restored window's way
    // back from the taskbar.
    ASSERT_TRUE(session.Until(10s, [&] {
      const auto now = session.Geometry(window);
      return Viewable(session, window) && now && now->x == g->x && now->y == g->y;
    })) << "the window did not come back";
    ASSERT_TRUE(session.WaitForActive(window, 10s)) << "the window did not come back";

    ClickSave(session, window, Then::kNothing);
    if (refused) {
      const std::string text = CloseBox(session, "ERROR", 30s);
      EXPECT_NE(text, "") << "the save was refused without a box, or never asked for\n" << session.Log();
      EXPECT_EQ(RefusalsInto(session.Log(), output), ++refusals) << session.Log();
    } else {
      EXPECT_TRUE(session.Until(30s, [&] { return WholeJpeg(output + "/a.jpg"); })) << output << "/a.jpg was not made\n"
                                                                                    << session.Log();
      fs::remove(output + "/a.jpg");
    }
  }
  KillAndReap(other);
  EXPECT_EQ(CloseFault(session, window), "");
}

TEST(StripToolbarWindow, ASaveAfterTheDesktopTookTheMouseFromAHeldSliderIsMade) {
  SaveAfterTheDesktopTookTheMouse(false);
}

TEST(StripToolbarWindow, ASaveAfterTheDesktopTookTheMouseFromAHeldSliderIsRefusedWithItsBox) {
  SaveAfterTheDesktopTookTheMouse(true);
}

// Save clicked on a picture whose saved file is already there (an earlier
// save), and at once the next picture asked for or the window closed, before
// the question "File already exists. Overwrite?" has come, or as it comes
// (given the keys, or while the main window still has them).
// The key never answers the question (an arrow would move its choice from No
// to Yes, and the Return meant for No would then write over the earlier
// file); once the question is answered, either way, the next picture is
// shown or the window closes, its close waiting for the save that Yes asked
// for.
TEST(StripToolbarWindow, TheNextPictureOrTheCloseAskedForAtOnceAfterASaveOverAFileWaitsForTheQuestion) {
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  const struct {
    const char* what;
    Then then;
    bool heldStill;      // the program held still while the click and what follows are given
    bool asItComes;      // given once the question is there, to the main window
    const char* answer;  // keys to the question
    bool overwritten;
  } cases[] = {
      {"the next picture, and No (the default) by Return", Then::kNextPicture, true, false, "Return", false},
      {"the next picture, and Yes", Then::kNextPicture, true, false, "alt+y", true},
      {"the next picture by a quick hand, and No by Return", Then::kNextPicture, false, false, "Return", false},
      {"the next picture as the question comes, and No by Return", Then::kNextPicture, true, true, "Return", false},
      {"the close, and No (the default) by Return", Then::kClose, true, false, "Return", false},
      {"the close, and Yes", Then::kClose, true, false, "alt+y", true},
  };
  const std::string earlier = "an earlier save of a.dng";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HalvexSession session(server);
    const std::string pictures = session.pictures(), saved = pictures + "/Converted/a.jpg";
    for (const char* name : {"a.dng", "b.dng"})
      test_support::WriteBytes(pictures + "/" + name, test_support::MakeTestDng(test_support::TestDngOptions{}));
    fs::create_directories(pictures + "/Converted");
    std::ofstream(saved, std::ios::binary) << earlier;
    ASSERT_TRUE(session.Start({pictures + "/a.dng"}));
    ASSERT_TRUE(session.WaitForTitle("a.dng - " + std::string(kProductTitle), 20s)) << session.EndReport();
    const unsigned long window = session.MainWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(session.WaitForDrawn(window, 30s)) << session.EndReport();

    ClickSave(session, window, c.asItComes ? Then::kNothing : c.then, c.heldStill);
    const unsigned long question = session.WaitForWindow("Quillan Halvex", 30s);
    ASSERT_NE(question, 0u) << "no question before writing over " << saved << "\n" << session.EndReport();
    // Once the window manager has given the question the keys, the main
    // window takes them back, as it has them while the question comes.
    if (c.asItComes) {
      EXPECT_TRUE(session.WaitForActive(question, 10s));
      session.Tool({"xdotool", "windowfocus", "--sync", std::to_string(window)});
      session.Tool({"xdotool", "key", "--clearmodifiers", "Right"});
    }
    session.Key(question, c.answer);
    ASSERT_TRUE(WaitUntilGone(session, "Quillan Halvex", 10s)) << "the question stayed";
    if (c.then == Then::kNextPicture) {
      EXPECT_TRUE(session.WaitForTitle("b.dng - " + std::string(kProductTitle), 30s))
          << "the next picture was not shown: " << session.MainTitle();
      // The close waits for a save asked for.
      EXPECT_EQ(CloseFault(session, window), "");
    } else {
      const std::optional<int> status = session.WaitExit(15s);
      EXPECT_TRUE(status.has_value()) << "the close was not carried out\n" << session.EndReport();
      EXPECT_EQ(status.value_or(-1), 0) << session.EndReport();
    }
    if (c.overwritten) {
      EXPECT_TRUE(WholeJpeg(saved)) << "Yes did not write over " << saved << "\n" << session.Log();
    } else {
      EXPECT_EQ(ReadFile(saved), earlier) << "the earlier file was written over";
    }
  }
}

}  // namespace
}  // namespace halvex::gui_test
