// The program's boxes and dialogs as a person meets them beside the picture:
// the save options are one window; a box about the picture that another
// program moved or deleted has a title; the Delete question names the
// picture it moves to the trash, whatever its name; a Delete that cannot
// move the picture (a read-only card, a folder bound read-only) says why in
// the system's words and leaves the picture where it is; a box that comes
// while a mouse button is held waits for its release. What the main window
// is asked while a question or dialog is up or coming (the next picture, its
// close) waits for the answer and is then carried out; it never answers the
// question.
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_names.h"
#include "raw_converter/gui_session.h"
#include "raw_converter/picture_window_test.h"
#include "support/engine_files.h"
#include "support/file_name_cases.h"

namespace halvex::gui_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BoxesWindow : public PictureWindowTest {
 protected:
  // The caption of the program's own questions and boxes.
  static constexpr const char* kProductBox = "Quillan Halvex";

  static std::string TitleShowing(const std::string& picture) {
    return platform::DisplayText(fs::path(picture).filename().native()) + " - " + kProductTitle;
  }

  // The program started on the picture (through the launcher when one is
  // given); its main window once the title names the picture as shown.
  unsigned long StartShowing(const std::string& picture, const std::vector<std::string>& launcher = {}) {
    const bool started = launcher.empty() ? session_->Start({picture}) : session_->StartThrough(launcher, {picture});
    EXPECT_TRUE(started);
    if (!started) return 0;
    const std::string title = TitleShowing(picture);
    if (session_->WaitForTitle(title, 60s)) return session_->MainWindow();
    ADD_FAILURE() << "the title is not " << title << ": " << session_->MainTitle() << "\n" << session_->Log();
    return 0;
  }

  // Delete pressed on the picture as a person does: a click into it first
  // gives it the keys (the folder tree takes them when it shows the
  // picture's folder). The question, or 0 when none comes.
  unsigned long AskToDelete(unsigned long window) {
    const auto g = session_->Geometry(window);
    if (!g) return 0;
    unsigned long question = 0;
    for (int attempt = 0; attempt < 3 && question == 0; ++attempt) {
      session_->Tool({"xdotool", "mousemove", std::to_string(g->x + (g->width - kSideColumn) / 2),
                      std::to_string(g->y + (g->height - kStripHeight) / 2), "click", "1"});
      session_->Key(window, "Delete");
      question = session_->WaitForWindow(kProductBox, 10s);
    }
    return question;
  }

  // The windows the window manager lists with their places and sizes.
  struct Listed {
    unsigned long id = 0;
    int width = 0, height = 0;
    std::string title;
  };
  std::vector<Listed> ListedWithSizes() {
    std::vector<Listed> listed;
    std::istringstream lines(session_->Tool({"wmctrl", "-lG"}).output);
    std::string line;
    while (std::getline(lines, line)) {
      // "0x01200007  0 x y width height host Title words"
      std::istringstream fields(line);
      std::string id, desktop, x, y, host;
      Listed w;
      if (!(fields >> id >> desktop >> x >> y >> w.width >> w.height >> host)) continue;
      w.id = std::strtoul(id.c_str(), nullptr, 16);
      std::getline(fields >> std::ws, w.title);
      listed.push_back(w);
    }
    return listed;
  }

  // The title of a window as the window manager lists it.
  std::string TitleOf(unsigned long window) {
    for (const Listed& w : ListedWithSizes())
      if (w.id == window) return w.title;
    return "<not listed>";
  }

  // Waits for a window of the program beside the main window; 0 when none comes.
  unsigned long WaitForBox(unsigned long main, const std::vector<unsigned long>& known = {}) {
    unsigned long box = 0;
    session_->Until(20s, [&] {
      for (unsigned long w : OtherWindows(*session_, main))
        if (std::find(known.begin(), known.end(), w) == known.end()) box = w;
      return box != 0;
    });
    return box;
  }

  // Closes a box by the keys, again when a busy machine let the first press
  // pass before the box took the keys.
  void CloseBox(unsigned long main, unsigned long box, const std::string& keys) {
    const auto shown = [&] {
      const auto others = OtherWindows(*session_, main);
      return std::find(others.begin(), others.end(), box) != others.end();
    };
    session_->WaitForStill(box, 15s, [](const Screenshot& s) { return s; });
    for (int attempt = 0; attempt < 3 && shown(); ++attempt) {
      session_->Key(box, keys);
      session_->Until(5s, [&] { return !shown(); });
    }
    EXPECT_FALSE(shown()) << "the box stayed";
  }

  // The text of a box as a person reads it, its line breaks left out (a
  // long name is broken to fit the box).
  std::string TextOf(unsigned long box) {
    session_->WaitForStill(box, 15s, [](const Screenshot& s) { return s; });
    std::string text = session_->MessageText(box);
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
  }

  static std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  }

  static std::string Named(const std::string& path) { return "\"\u2068" + platform::DisplayText(path) + "\u2069\""; }

  // The program started on a.dng of a folder that also holds b.dng; its main
  // window once the picture is drawn.
  unsigned long StartOnTheFirstOfTwo() {
    for (const char* name : {"a.dng", "b.dng"})
      test_support::WriteBytes(session_->pictures() + "/" + name,
                               test_support::MakeTestDng(test_support::TestDngOptions{}));
    const unsigned long window = StartShowing(session_->pictures() + "/a.dng");
    if (window != 0 && !session_->WaitForDrawn(window, 30s)) ADD_FAILURE() << "a.dng was not drawn";
    return window;
  }

  // The toolbar's options button, pressed again should the first press come
  // before the toolbar is live; the dialog, or 0 when none came.
  unsigned long OpenSaveOptions(unsigned long window) {
    const auto g = session_->Geometry(window);
    if (!g) return 0;
    unsigned long dialog = 0;
    for (int attempt = 0; attempt < 5 && dialog == 0; ++attempt) {
      session_->Tool({"xdotool", "mousemove", std::to_string(g->x + 67),
                      std::to_string(g->y + g->height - kStripHeight + 11), "click", "1"});
      dialog = session_->WaitForWindow("Save options", 5s);
    }
    return dialog;
  }
};

// A box that comes while the photographer holds a mouse button waits for
// the release: the brightness slider dragged slowly over a picture whose
// sidecar is a link into a folder that is not there, so that its write
// fails while the button is held. As long as the button is held no box is
// shown and the slider goes on following the hand; once the button is let
// go the box comes and says that the adjustments could not be saved.
TEST_F(BoxesWindow, ABoxThatComesWhileAButtonIsHeldWaitsForItsRelease) {
  const std::string folder = session_->pictures();
  test_support::WriteBytes(folder + "/a.dng", test_support::MakeTestDng(test_support::TestDngOptions{}));
  fs::create_symlink(folder + "/missing/a.xmp", folder + "/a.xmp");
  const unsigned long window = StartShowing(folder + "/a.dng");
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForDrawn(window, 30s)) << session_->EndReport();
  ASSERT_TRUE(ShowAdjustmentsTab(*session_, window));
  const auto g = session_->Geometry(window);
  ASSERT_TRUE(g.has_value());
  const auto x = [&](int along) { return std::to_string(g->x + g->width - kSideColumn + along); };
  const std::string y = std::to_string(g->y + 97);
  // The brightness slider's row of the side panel.
  const auto slider = [](const Screenshot& shot) {
    return shot.Crop(shot.width - kSideColumn, 97 - 8, shot.width, 97 + 9);
  };
  const std::optional<Screenshot> before = session_->Capture(window);
  ASSERT_TRUE(before.has_value());
  Screenshot drawn = slider(*before);
  const auto followed = [&](const Screenshot& shot) {
    Screenshot now = slider(shot);
    if (now.pixels == drawn.pixels) return false;
    drawn = std::move(now);
    return true;
  };

  session_->Tool({"xdotool", "mousemove", x(158), y, "mousedown", "1", "sleep", "0.2", "mousemove", x(178), y});
  std::string fault;
  if (!session_->Until(
          30s, [&] { return session_->Log().find("Warning: Failed to save adjustments.\n") != std::string::npos; }))
    fault = "the sidecar write did not fail while the button was held";
  // The hand goes on moving, each place drawn before the next, for a while
  // in which the program looks for the buttons' release many times (every
  // 50 ms): a box shown meanwhile would take the slider's moves.
  const auto said = Clock::now();
  const int places[] = {198, 168, 208, 188, 213, 178};
  for (int move = 0; fault.empty() && (move < 3 || Clock::now() - said < 1s); ++move) {
    session_->Tool({"xdotool", "mousemove", x(places[move % 6]), y});
    if (!session_->WaitForScreen(window, 10s, followed)) fault = "the slider stopped following the held button";
    if (!OtherWindows(*session_, window).empty()) fault = "a box came while the button was held";
  }
  session_->Tool({"xdotool", "mouseup", "1"});
  ASSERT_EQ(fault, "") << session_->Log();
  const unsigned long box = WaitForBox(window);
  ASSERT_NE(box, 0u) << "no box came once the button was let go\n" << session_->Log();
  EXPECT_EQ(TitleOf(box), "Warning");
  EXPECT_NE(TextOf(box).find("Failed to save adjustments."), std::string::npos);
  CloseBox(window, box, "Return");
  // The close names the picture whose adjustments could not be saved.
  session_->CloseByWindowManager(window);
  const unsigned long closing = WaitForBox(window, {box});
  ASSERT_NE(closing, 0u) << "the close did not name the edit not saved\n" << session_->Log();
  EXPECT_NE(TextOf(closing).find("could not be saved"), std::string::npos);
  CloseBox(window, closing, "Return");
  const std::optional<int> status = session_->WaitExit(30s);
  ASSERT_TRUE(status.has_value()) << "still running 30 s after the close\n" << session_->EndReport();
  EXPECT_EQ(*status, 0) << session_->EndReport();
}

// The save options open as one window, the dialog itself: no second window
// of a pixel titled "Save Options" stands beside it in the window manager's
// list, and none is left once the dialog is closed.
TEST_F(BoxesWindow, TheSaveOptionsAreOneWindow) {
  const std::string picture = session_->pictures() + "/a.dng";
  test_support::WriteBytes(picture, test_support::MakeTestDng(test_support::TestDngOptions{}));
  const unsigned long window = StartShowing(picture);
  ASSERT_NE(window, 0u);
  const unsigned long dialog = OpenSaveOptions(window);
  ASSERT_NE(dialog, 0u) << "no save options\n" << session_->Log();
  ASSERT_TRUE(session_->WaitForActive(dialog, 10s));
  std::string listed;
  int windows = 0;
  for (const Listed& w : ListedWithSizes()) {
    if (Lower(w.title).find("save options") == std::string::npos) continue;
    ++windows;
    listed += w.title + " " + std::to_string(w.width) + " x " + std::to_string(w.height) + "\n";
    EXPECT_GT(w.width, 100) << w.title;
    EXPECT_GT(w.height, 100) << w.title;
  }
  EXPECT_EQ(windows, 1) << listed;
  session_->CloseByWindowManager(dialog);
  ASSERT_TRUE(WaitUntilGone(*session_, "Save options", 10s));
  for (const Listed& w : ListedWithSizes())
    EXPECT_EQ(Lower(w.title).find("save options"), std::string::npos) << w.title;
  EXPECT_EQ(CloseFault(*session_, window), "");
}

// The boxes that say another program renamed, moved or deleted the picture
// carry a title, as every box does: the window manager shows no blank title
// bar and lists no nameless window.
TEST_F(BoxesWindow, TheBoxesAboutAPictureMovedOrGoneHaveATitle) {
  const std::string folder = session_->pictures();
  test_support::WriteBytes(folder + "/a.dng", test_support::MakeTestDng(test_support::TestDngOptions{}));
  const unsigned long window = StartShowing(folder + "/a.dng");
  ASSERT_NE(window, 0u);
  session_->WaitForDrawn(window, 30s);

  fs::rename(folder + "/a.dng", folder + "/b.dng");
  ASSERT_TRUE(session_->WaitForTitle(TitleShowing(folder + "/b.dng"), 20s)) << session_->MainTitle();
  unsigned long box = WaitForBox(window);
  ASSERT_NE(box, 0u) << "the move was not said\n" << session_->Log();
  EXPECT_EQ(TitleOf(box), "Message");
  EXPECT_NE(TextOf(box).find("was renamed or moved by another program"), std::string::npos);
  CloseBox(window, box, "Return");

  fs::remove(folder + "/b.dng");
  box = WaitForBox(window);
  ASSERT_NE(box, 0u) << "the picture gone was not said\n" << session_->Log();
  EXPECT_EQ(TitleOf(box), "Message");
  EXPECT_NE(TextOf(box).find("is no longer there"), std::string::npos);
  CloseBox(window, box, "Return");
  EXPECT_EQ(CloseFault(*session_, window), "");
}

// The Delete question names the picture it moves to the trash, shown as
// UTF-8 whatever bytes its name holds (a byte that is no UTF-8 shows as
// U+FFFD); No, the default, keeps it.
TEST_F(BoxesWindow, TheDeleteQuestionNamesThePicture) {
  std::vector<test_support::NameCase> names = test_support::PhotographerNames();
  names.push_back({"a name that reads as a variable", "Fotos", "$HOME"});
  for (const test_support::NameCase& c : names) {
    SCOPED_TRACE(c.title);
    session_ = std::make_unique<HalvexSession>(*server_);
    const std::string picture = session_->pictures() + "/" + c.folder + "/" + c.base + ".dng";
    fs::create_directories(fs::path(picture).parent_path());
    test_support::WriteBytes(picture, test_support::MakeTestDng(test_support::TestDngOptions{}));
    const unsigned long window = StartShowing(picture);
    ASSERT_NE(window, 0u);
    const unsigned long question = AskToDelete(window);
    ASSERT_NE(question, 0u) << "no question before deleting\n" << session_->Log();
    const std::string text = TextOf(question);
    EXPECT_NE(text.find("delete the picture " + Named(picture) + "?"), std::string::npos) << text;
    EXPECT_NE(text.find("trash"), std::string::npos) << text;
    CloseBox(window, question, "alt+n");
    EXPECT_TRUE(fs::exists(picture)) << "No deleted the picture";
    EXPECT_EQ(CloseFault(*session_, window), "");
  }
}

// A Delete of a picture on a disk that cannot be written (a card mounted
// read-only, a folder bound read-only onto itself, whose trash the system
// would put on another mount) says that the picture could not be moved to
// the trash and why, in the system's words, and moves nothing.
TEST_F(BoxesWindow, ADeleteOnAReadOnlyDiskSaysWhyAndMovesNothing) {
  const struct {
    const char* what;
    const char* script;  // $1: the card's folder, $2: the picture to put there
  } disks[] = {
      {"a read-only card",
       "mount -t tmpfs -o size=8m halvex-card \"$1\" && cp \"$2\" \"$1/a.dng\" && mount -o remount,ro \"$1\""},
      {"a folder bound read-only", "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\""},
  };
  for (const auto& disk : disks) {
    SCOPED_TRACE(disk.what);
    session_ = std::make_unique<HalvexSession>(*server_);
    const std::string card = session_->pictures() + "/card", staged = session_->home() + "/staged.dng";
    fs::create_directories(card);
    const auto bytes = test_support::MakeTestDng(test_support::TestDngOptions{});
    test_support::WriteBytes(staged, bytes);
    test_support::WriteBytes(card + "/a.dng", bytes);
    const std::vector<std::string> launcher = PrivateMountLauncher(disk.script, {card, staged});
    if (launcher.empty()) GTEST_SKIP() << "this system refuses a private mount over " << card;
    const std::string picture = card + "/a.dng";
    const unsigned long window = StartShowing(picture, launcher);
    ASSERT_NE(window, 0u);
    // The picture as the program's own mounts show it.
    const std::string seen = "/proc/" + std::to_string(session_->pid()) + "/root" + picture;
    const unsigned long question = AskToDelete(window);
    ASSERT_NE(question, 0u) << "no question before deleting\n" << session_->Log();
    CloseBox(window, question, "alt+y");
    const unsigned long box = WaitForBox(window, {question});
    ASSERT_NE(box, 0u) << "the Delete said nothing\n" << session_->Log();
    EXPECT_EQ(TitleOf(box), kProductBox);
    const std::string text = TextOf(box);
    EXPECT_NE(text.find("The picture " + Named(picture) + " could not be moved to the trash"), std::string::npos)
        << text;
    EXPECT_NE(text.find(": Read-only file system."), std::string::npos) << text;
    EXPECT_EQ(text.find("cross-device"), std::string::npos) << text;
    CloseBox(window, box, "Return");
    EXPECT_TRUE(fs::exists(seen)) << "the picture was moved";
    EXPECT_EQ(session_->MainTitle(), TitleShowing(picture));
    EXPECT_EQ(CloseFault(*session_, window), "");
  }
}

// Delete pressed, and at once the next picture asked for or the window
// closed, before the question has come, or as it comes (given the keys, or
// while the main window still has them): the key never answers the
// question (Right would move its choice from No to Yes, and the Return meant
// for No would then move the picture to the trash); once the question is
// answered, the next picture is shown or the window closes.
TEST_F(BoxesWindow, TheNextPictureOrTheCloseAskedForAtOnceAfterDeleteWaitsForTheQuestion) {
  enum class Then { kNextPicture, kNextPictureByAQuickHand, kNextPictureAsItComes, kClose };
  const struct {
    const char* what;
    Then then;
  } cases[] = {
      {"the next picture", Then::kNextPicture},
      // A few milliseconds after Delete, the program running: the question
      // may just have come and have the keys.
      {"the next picture by a quick hand", Then::kNextPictureByAQuickHand},
      {"the next picture as the question comes", Then::kNextPictureAsItComes},
      {"the close", Then::kClose},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    session_ = std::make_unique<HalvexSession>(*server_);
    const unsigned long window = StartOnTheFirstOfTwo();
    ASSERT_NE(window, 0u);
    const std::string picture = session_->pictures() + "/a.dng";
    const auto g = session_->Geometry(window);
    ASSERT_TRUE(g.has_value());
    // A click into the picture gives it the keys. The program is held still
    // while Delete and what follows are given, so that it finds them
    // together, as a busy one does.
    session_->Tool({"xdotool", "windowactivate", "--sync", std::to_string(window), "mousemove",
                    std::to_string(g->x + (g->width - kSideColumn) / 2),
                    std::to_string(g->y + (g->height - kStripHeight) / 2), "click", "1"});
    if (c.then == Then::kNextPictureByAQuickHand) {
      session_->Tool({"xdotool", "key", "--clearmodifiers", "Delete", "Right"});
    } else {
      session_->Signal(SIGSTOP);
      session_->Tool({"xdotool", "key", "--clearmodifiers", "Delete"});
      if (c.then == Then::kClose) session_->CloseByWindowManager(window);
      if (c.then == Then::kNextPicture) session_->Tool({"xdotool", "key", "--clearmodifiers", "Right"});
      session_->Signal(SIGCONT);
    }
    const unsigned long question = session_->WaitForWindow(kProductBox, 30s);
    ASSERT_NE(question, 0u) << "no question before deleting\n" << session_->EndReport();
    // Once the window manager has given the question the keys, the main
    // window takes them back, as it has them while the question comes.
    if (c.then == Then::kNextPictureAsItComes) {
      EXPECT_TRUE(session_->WaitForActive(question, 10s));
      session_->Tool({"xdotool", "windowfocus", "--sync", std::to_string(window)});
      session_->Tool({"xdotool", "key", "--clearmodifiers", "Right"});
    }
    session_->Key(question, "Return");
    ASSERT_TRUE(WaitUntilGone(*session_, kProductBox, 10s)) << "the question stayed";
    if (c.then == Then::kClose) {
      const std::optional<int> status = session_->WaitExit(15s);
      EXPECT_TRUE(status.has_value()) << "the close was not carried out\n" << session_->EndReport();
      EXPECT_EQ(status.value_or(-1), 0) << session_->EndReport();
    } else {
      EXPECT_TRUE(session_->WaitForTitle(TitleShowing(session_->pictures() + "/b.dng"), 30s))
          << "the next picture was not shown: " << session_->MainTitle();
    }
    EXPECT_TRUE(fs::exists(picture)) << "the key answered Yes: the picture was moved to the trash";
    if (c.then != Then::kClose) {
      EXPECT_EQ(CloseFault(*session_, window), "");
    }
  }
}

// While the save options are open, the main window given the keys (a click
// on it) takes Right and the window manager's close: both wait for the
// dialog, and once it is closed the next picture is shown, or the window
// closes.
TEST_F(BoxesWindow, TheWindowsKeysAndCloseWaitForTheSaveOptions) {
  const unsigned long window = StartOnTheFirstOfTwo();
  ASSERT_NE(window, 0u);
  unsigned long dialog = OpenSaveOptions(window);
  ASSERT_NE(dialog, 0u) << "no save options\n" << session_->Log();
  ASSERT_TRUE(session_->WaitForActive(dialog, 10s));
  session_->Key(window, "Right");
  session_->CloseByWindowManager(dialog);
  ASSERT_TRUE(WaitUntilGone(*session_, "Save options", 10s));
  EXPECT_TRUE(session_->WaitForTitle(TitleShowing(session_->pictures() + "/b.dng"), 30s))
      << "the next picture was not shown: " << session_->MainTitle();

  dialog = OpenSaveOptions(window);
  ASSERT_NE(dialog, 0u) << "no save options\n" << session_->Log();
  ASSERT_TRUE(session_->WaitForActive(dialog, 10s));
  session_->CloseByWindowManager(window);
  session_->CloseByWindowManager(dialog);
  const std::optional<int> status = session_->WaitExit(15s);
  EXPECT_TRUE(status.has_value()) << "the close was not carried out\n" << session_->EndReport();
  EXPECT_EQ(status.value_or(-1), 0) << session_->EndReport();
}

}  // namespace
}  // namespace halvex::gui_test
