// The picture shown while another program renames, moves or deletes it, in
// the running program: the window follows it with its sidecar and says so
// once; a deleted one is said, and nothing is written for it; a save of a
// picture that did not load leaves nothing behind.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "raw_converter/gui_session.h"
#include "raw_converter/picture_window_test.h"
#include "support/engine_files.h"
#include "support/file_number_reuse.h"
#include "support/run_tool.h"

namespace halvex::gui_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTitleEnd = std::string(" - ") + kProductTitle;
// The title of the boxes that say where the picture went.
const std::string kBoxTitle = "Message";

size_t Occurrences(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

class ShownPictureWindow : public PictureWindowTest {
 protected:
  // The picture written (a test DNG), shown, and a first edit of it stored
  // in its sidecar; 0 when any of that failed.
  unsigned long StartEditedOn(const std::string& picture) {
    test_support::WriteBytes(picture, test_support::MakeTestDng(test_support::TestDngOptions{}));
    const unsigned long window = StartOn(picture);
    if (window == 0) return 0;
    if (EditStoredIn(window, Sidecar(picture))) return window;
    ADD_FAILURE() << "the first edit was not stored\n" << session_->Log();
    return 0;
  }

  // Waits for a box of that title, reads the log for the text, and closes it.
  // Return goes to the box once it is drawn; a person presses again when a
  // busy machine let the first one pass before the box took the keys.
  bool SaidInABox(const std::string& title, const std::string& text) {
    const unsigned long box = session_->WaitForWindow(title, 20s);
    if (box == 0) return false;
    const bool said = session_->Log().find(text) != std::string::npos;
    session_->WaitForStill(box, 15s, [](const Screenshot& s) { return s; });
    for (int attempt = 0; attempt < 3 && session_->FindWindow(title) == box; ++attempt) {
      session_->Key(box, "Return");
      session_->Until(5s, [&] { return session_->FindWindow(title) != box; });
    }
    return session_->FindWindow(title) != box && said;
  }

  // The text of a box the toolkit draws itself (its lines joined), read
  // once it is drawn; the box is closed by the keys `answer` gives for its
  // text (Return when none). Empty when none comes.
  std::string BoxText(const std::string& title,
                      const std::function<std::string(const std::string&)>& answer = nullptr) {
    const unsigned long box = session_->WaitForWindow(title, 20s);
    if (box == 0) return {};
    session_->WaitForStill(box, 15s, [](const Screenshot& s) { return s; });
    std::string text = session_->MessageText(box);
    std::replace(text.begin(), text.end(), '\n', ' ');
    const std::string keys = answer ? answer(text) : std::string("Return");
    for (int attempt = 0; attempt < 3 && session_->FindWindow(title) == box; ++attempt) {
      session_->Key(box, keys);
      session_->Until(5s, [&] { return session_->FindWindow(title) != box; });
    }
    return text;
  }

  // A drag of the brightness slider, stored in the sidecar: its brightness
  // changes from what it was. Each drag ends at a place of its own (a press
  // beside the handle moves it there first). The window is drawn still
  // before (the picture has loaded) and after the drag: the frame that drew
  // the drag's last value wrote it.
  bool EditStoredIn(unsigned long window, const std::string& sidecar) {
    return gui_test::EditStoredIn(*session_, window, sidecar, NextDistance());
  }

  // Another program renames or moves the picture shown from `from` to `to`
  // without its sidecar: the title follows, it is said once, the sidecar
  // goes along beside it, whole, none is left under the old name, and the
  // next edit is stored beside the picture.
  // False when the window did not follow it at all.
  bool ExpectFollowed(unsigned long window, const std::string& from, const std::string& to) {
    SCOPED_TRACE(from + " -> " + to);
    const std::string left_behind = Sidecar(from);
    const std::string stored = StoredBrightness(left_behind);
    const std::string kept = ReadFile(left_behind);
    fs::rename(from, to);
    if (!session_->WaitForTitle(fs::path(to).filename().string() + kTitleEnd, 20s)) {
      ADD_FAILURE() << "the title stayed " << session_->MainTitle() << "\n" << session_->Log();
      return false;
    }
    EXPECT_TRUE(SaidInABox(kBoxTitle, MovedText(from, to))) << session_->Log();
    EXPECT_TRUE(WaitForFileWith(*session_, Sidecar(to), "<qvx:Brightness>" + stored + "<", 20s))
        << "the adjustments did not go with the picture\n"
        << session_->Log();
    EXPECT_EQ(ReadFile(Sidecar(to)), kept) << "the sidecar did not go along whole";
    EXPECT_FALSE(FileExists(left_behind)) << "the sidecar stayed under the old name";
    EXPECT_TRUE(EditStoredIn(window, Sidecar(to))) << "the edit was not stored beside the picture\n" << session_->Log();
    EXPECT_FALSE(FileExists(left_behind)) << "a sidecar was written under the old name";
    return true;
  }

  static std::string MovedText(const std::string& from, const std::string& to) {
    return "The picture \"\u2068" + from + "\u2069\" was renamed or moved by another program; it is now \"\u2068" + to +
           "\u2069\".";
  }
  static std::string GoneText(const std::string& picture) {
    return "The picture \"\u2068" + picture +
           "\u2069\" is no longer there: another program moved or deleted it. Its adjustments are no longer saved.";
  }
  static std::string NameTakenText(const std::string& picture) {
    return "The picture \"\u2068" + picture +
           "\u2069\" is no longer there: the file under its name now holds another photograph. Its adjustments are "
           "no longer saved.";
  }

  // Closing the window names these pictures as not stored (none: it closes
  // at once, with status 0).
  void CloseExpectingUnsaved(unsigned long window, const std::vector<std::string>& pictures) {
    if (pictures.empty()) return CloseAndExpectCleanExit(window);
    session_->CloseByWindowManager(window);
    const unsigned long named = session_->WaitForWindow("Warning", 20s);
    EXPECT_NE(named, 0u) << "the close did not name the pictures whose edits were not stored\n" << session_->Log();
    std::string list = "The adjustments of these pictures could not be saved:";
    for (const std::string& picture : pictures) list += "\n" + picture;
    EXPECT_NE(session_->Log().find(list), std::string::npos) << session_->Log();
    if (named != 0) session_->Key(named, "Return");
    const auto status = session_->WaitExit(Patient(15s));
    ASSERT_TRUE(status.has_value()) << "still running after the close\n" << session_->Log();
    EXPECT_EQ(*status, 0);
  }

  // A drag of the brightness slider that shows in the picture.
  bool EditShown(unsigned long window) {
    const auto view = [](const Screenshot& s) { return s.Crop(0, 0, s.width - kSideColumn, s.height - kStripHeight); };
    session_->WaitForStill(window, 30s, [](const Screenshot& s) { return s; });
    const auto before = session_->Capture(window);
    if (!before || !EditBrightness(*session_, window, NextDistance())) return false;
    return session_->WaitForScreen(window, 10s,
                                   [&](const Screenshot& s) { return view(s).pixels != view(*before).pixels; });
  }

  static std::string Sidecar(const std::string& picture) { return fs::path(picture).replace_extension(".xmp"); }

  int NextDistance() {
    static const int kDistances[] = {30, 60, -40, -20, 45};
    return kDistances[edits_++ % 5];
  }

  void CloseAndExpectCleanExit(unsigned long window) { EXPECT_EQ(CloseFault(*session_, window), ""); }

  // Closes the window, answering the box that names pictures whose edits
  // were not stored should it come, and expects a clean end.
  void CloseAnsweringAndExpectCleanExit(unsigned long window) {
    session_->CloseByWindowManager(window);
    unsigned long named = 0;
    session_->Until(20s, [&] { return (named = session_->FindWindow("Warning")) != 0 || !session_->Running(); });
    if (named != 0) session_->Key(named, "Return");
    const auto status = session_->WaitExit(Patient(15s));
    ASSERT_TRUE(status.has_value()) << "still running after the close\n" << session_->Log();
    EXPECT_EQ(*status, 0);
  }

  // The picture is found gone, as another photograph now stands in its
  // place: it is said once, as it was seen (another photograph under its
  // name, `nameTaken`, or nothing there), a drag writes nothing into its
  // sidecar or `otherSidecar`, and Delete moves nothing to the trash (the
  // file under its name, `stays`, stays), saying so as seen.
  void ExpectGoneAndNothingWrittenOrDeleted(unsigned long window, const std::string& picture,
                                            const std::string& otherSidecar, const std::string& stays, bool nameTaken) {
    const std::string kept = ReadFile(Sidecar(picture));
    const std::string otherKept = ReadFile(otherSidecar);
    const std::string gone = nameTaken ? NameTakenText(picture) : GoneText(picture);
    EXPECT_TRUE(SaidInABox(kBoxTitle, gone)) << session_->Log();
    const auto whole = [](const Screenshot& s) { return s; };
    session_->WaitForStill(window, 30s, whole);
    EXPECT_TRUE(EditBrightness(*session_, window, NextDistance()));
    session_->WaitForStill(window, 30s, whole);
    EXPECT_TRUE(ReadFile(Sidecar(picture)) == kept) << "the edit was written for the other photograph";
    EXPECT_TRUE(ReadFile(otherSidecar) == otherKept) << "the other photograph's sidecar was written";
    // Asked whether to delete it, the photographer says Yes.
    session_->Key(window, "Delete");
    const std::string said = BoxText("Quillan Halvex", [](const std::string& text) {
      return text.find("Are you sure") != std::string::npos ? "alt+y" : "Return";
    });
    EXPECT_NE(said.find(nameTaken ? "is no longer there: the file under its name now holds another photograph. "
                                    "Nothing was moved to the trash."
                                  : "is no longer there: nothing was moved to the trash."),
              std::string::npos)
        << said;
    if (said.find("Are you sure") != std::string::npos) {
      session_->Until(
          20s, [&] { return !FileExists(stays); }, 100ms);
    }
    EXPECT_TRUE(FileExists(stays)) << "the other photograph was deleted";
    EXPECT_FALSE(fs::exists(session_->trash_files()) && !fs::is_empty(session_->trash_files()))
        << "something was moved to the trash";
    EXPECT_EQ(Occurrences(session_->Log(), gone), 1u) << session_->Log();
    // Another program is named only where nothing is under its name.
    EXPECT_EQ(Occurrences(session_->Log(), "another program"), nameTaken ? 0u : 1u) << session_->Log();
  }

  // A metadata tool shifts the capture time of the picture shown by an hour
  // (`exiftool "-AllDates+=0:0:0 1:0:0" -overwrite_original`, as a camera's
  // clock is mended while the converter is open): the picture, already
  // edited, is the same photograph. It stays shown and nothing is said, the
  // next edit is stored beside it, Delete moves it to the trash with its
  // sidecar, and the close names nothing.
  void ExpectCaptureTimeShiftKeepsIt(const std::string& picture) {
    const unsigned long window = StartOn(picture);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(EditStoredIn(window, Sidecar(picture))) << "the first edit was not stored\n" << session_->Log();
    const std::string before = ReadFile(picture);
    int status = -1;
    testing::RunTool("exiftool", {"-overwrite_original", "-AllDates+=0:0:0 1:0:0", picture}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(ReadFile(picture), before);

    EXPECT_TRUE(EditStoredIn(window, Sidecar(picture))) << "the edit was not stored beside the picture\n"
                                                        << session_->Log();
    EXPECT_EQ(session_->MainTitle(), fs::path(picture).filename().string() + kTitleEnd);
    ExpectDeletedWithItsSidecarAndNothingSaid(window, picture);
    CloseAndExpectCleanExit(window);
  }

  // Delete, answered Yes, moves the picture and its sidecar to the trash,
  // and nothing was said of the picture gone or followed.
  void ExpectDeletedWithItsSidecarAndNothingSaid(unsigned long window, const std::string& picture) {
    session_->Key(window, "Delete");
    const std::string said = BoxText("Quillan Halvex", [](const std::string& text) {
      return text.find("Are you sure") != std::string::npos ? "alt+y" : "Return";
    });
    EXPECT_NE(said.find("Are you sure"), std::string::npos) << said;
    const std::string trash = session_->trash_files() + "/";
    const std::string name = fs::path(picture).filename().string();
    const std::string sidecar = fs::path(Sidecar(picture)).filename().string();
    session_->Until(
        20s, [&] { return FileExists(trash + name) && FileExists(trash + sidecar); }, 100ms);
    EXPECT_TRUE(FileExists(trash + name)) << "the picture was not deleted\n" << session_->Log();
    EXPECT_TRUE(FileExists(trash + sidecar)) << "its sidecar did not go with it";
    EXPECT_FALSE(FileExists(picture)) << "the picture is still in its folder";
    EXPECT_EQ(Occurrences(session_->Log(), "another program"), 0u) << session_->Log();
    EXPECT_EQ(Occurrences(session_->Log(), "no longer there"), 0u) << session_->Log();
  }

  // The picture shown, edited, was filed by another program to `to`: it is
  // followed there. The box says once where it went, it stays shown under
  // its name, its sidecar is there whole (`kept`) and none is left where it
  // was, and the next edit is stored there.
  void ExpectFollowedThere(unsigned long window, const std::string& from, const std::string& to,
                           const std::string& kept) {
    EXPECT_TRUE(SaidInABox(kBoxTitle, MovedText(from, to))) << session_->Log();
    EXPECT_TRUE(WaitForFileWith(*session_, Sidecar(to), kept, 20s)) << "the sidecar did not go along whole\n"
                                                                    << session_->Log();
    EXPECT_FALSE(FileExists(Sidecar(from))) << "the sidecar stayed where the picture was";
    EXPECT_EQ(session_->MainTitle(), fs::path(to).filename().string() + kTitleEnd);
    EXPECT_TRUE(EditShown(window)) << "the picture is no longer shown\n" << session_->Log();
    EXPECT_TRUE(EditStoredIn(window, Sidecar(to))) << "the edit was not stored where the picture is\n"
                                                   << session_->Log();
    EXPECT_FALSE(FileExists(Sidecar(from))) << "a sidecar was written where the picture was";
    EXPECT_EQ(Occurrences(session_->Log(), "no longer there"), 0u) << session_->Log();
  }

  // The strip browsed `folder` to the end: the preferences name it.
  void ExpectBrowsed(const std::string& folder) {
    const std::string preferences =
        FileExists(session_->config_file()) ? ReadFile(session_->config_file()) : "no preferences file";
    EXPECT_NE(preferences.find("PicturesPath=" + folder + "\n"), std::string::npos) << preferences;
  }

  int edits_ = 0;
};

// A file manager renames the picture shown and its sidecar (IMG_0010.dng to
// IMG_0010_best.dng): the title follows, it is said once, and the next edit
// goes into the renamed sidecar; no IMG_0010.xmp appears beside no picture.
// Then the picture and its sidecar are deleted: that is said, an edit and
// the step to the next picture write nothing for it, and the close names it
// as not stored.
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
  EXPECT_TRUE(SaidInABox(kBoxTitle, renamed)) << session_->Log();
  EXPECT_TRUE(EditStoredIn(window, folder + "/IMG_0010_best.xmp")) << "the edit did not reach the renamed sidecar\n"
                                                                   << session_->Log();
  EXPECT_FALSE(FileExists(folder + "/IMG_0010.xmp")) << "a sidecar was written beside no picture";

  fs::remove(folder + "/IMG_0010_best.dng");
  fs::remove(folder + "/IMG_0010_best.xmp");
  const std::string gone = "The picture \"\u2068" + folder +
                           "/IMG_0010_best.dng\u2069\" is no longer there: another program " +
                           "moved or deleted it. Its adjustments are no longer saved.";
  EXPECT_TRUE(SaidInABox(kBoxTitle, gone)) << session_->Log();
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
  CloseExpectingUnsaved(window, {folder + "/IMG_0010_best.dng"});
}

// A photographer files the picture shown into dated folders with a shell
// (`mkdir -p 2026/12/17; mv IMG_0101.dng [IMG_0101.xmp] 2026/12/17/`), two
// or three levels down inside its folder or beside it, with its sidecar or
// without: the window finds it there by its identity, however far below
// the folders above it it went, and follows it (ExpectFollowedThere). The
// strip stays on the browsed folder: Delete, answered Yes, moves the
// picture from where it is to the trash with its sidecar and opens the
// picture beside it in the browsed folder; or an edit that cannot be stored
// where it is (its sidecar made a link into a missing folder) is named at
// the close under its new path.
struct DatedFiling {
  const char* what;
  const char* dated;  // from the picture's folder
  bool sidecar_too;
  bool deleted;  // else its last edit cannot be stored, and the close names it
};

class DatedFilingWindow : public ShownPictureWindow {
 protected:
  void ExpectFollowedIntoDatedFolders(const std::vector<DatedFiling>& cases) {
    bool first = true;
    for (const DatedFiling& c : cases) {
      SCOPED_TRACE(c.what);
      if (!std::exchange(first, false)) {
        session_.reset();
        session_ = std::make_unique<HalvexSession>(*server_);
      }
      ExpectFollowedIntoADatedFolder(c);
    }
  }

 private:
  void ExpectFollowedIntoADatedFolder(const DatedFiling& c) {
    const std::string shoot = session_->pictures() + "/Urlaub \xC3\x86r\xC3\xB8";
    fs::create_directories(shoot);
    const std::string picture = shoot + "/IMG_0101.dng";
    test_support::WriteBytes(shoot + "/IMG_0102.dng", test_support::MakeTestDng(test_support::TestDngOptions{}));
    const unsigned long window = StartEditedOn(picture);
    ASSERT_NE(window, 0u);
    const std::string kept = ReadFile(Sidecar(picture));
    const std::string to = (fs::path(shoot) / c.dated / "IMG_0101.dng").lexically_normal().string();
    const CommandResult filed = RunCommand({"sh", "-c",
                                            std::string("cd \"$1\" && mkdir -p \"$2\" && mv IMG_0101.dng ") +
                                                (c.sidecar_too ? "IMG_0101.xmp " : "") + "\"$2/\"",
                                            "sh", shoot, c.dated},
                                           {}, 60s);
    ASSERT_EQ(filed.status, 0) << filed.output;
    ExpectFollowedThere(window, picture, to, kept);
    if (c.deleted) {
      session_->Key(window, "Delete");
      const std::string said = BoxText("Quillan Halvex", [](const std::string& text) {
        return text.find("Are you sure") != std::string::npos ? "alt+y" : "Return";
      });
      EXPECT_NE(said.find("Are you sure"), std::string::npos) << said;
      const std::string trash = session_->trash_files() + "/";
      EXPECT_TRUE(session_->Until(
          20s, [&] { return FileExists(trash + "IMG_0101.dng") && FileExists(trash + "IMG_0101.xmp"); }, 100ms))
          << "the picture and its sidecar were not moved to the trash\n"
          << session_->Log();
      EXPECT_FALSE(FileExists(to));
      EXPECT_FALSE(FileExists(Sidecar(to)));
      EXPECT_TRUE(session_->WaitForTitle("IMG_0102.dng" + kTitleEnd, 20s))
          << "the picture beside it in the browsed folder was not opened: " << session_->MainTitle();
      CloseAndExpectCleanExit(window);
    } else {
      fs::remove(Sidecar(to));
      fs::create_symlink("missing/IMG_0101.xmp", Sidecar(to));
      session_->WaitForStill(window, 30s, [](const Screenshot& s) { return s; });
      EXPECT_TRUE(EditBrightness(*session_, window, NextDistance()));
      const std::string failed = BoxText("Warning");
      EXPECT_NE(failed.find("missing"), std::string::npos) << failed << "\n" << session_->Log();
      CloseExpectingUnsaved(window, {to});
    }
    ExpectBrowsed(shoot);
  }
};

TEST_F(DatedFilingWindow, APictureFiledIntoDatedFoldersInsideItsFolderIsFollowedThere) {
  ExpectFollowedIntoDatedFolders({{"two levels down, with its sidecar", "2026/12", true, true},
                                  {"three levels down, without its sidecar", "2026/12/17", false, false}});
}

TEST_F(DatedFilingWindow, APictureFiledIntoDatedFoldersBesideItsFolderIsFollowedThere) {
  ExpectFollowedIntoDatedFolders({{"two levels down, without its sidecar", "../2026/12", false, true},
                                  {"three levels down, with its sidecar", "../2026/12/17", true, false}});
}

// exiftool files a shoot by capture date (`exiftool '-Directory<DateTimeOriginal'
// -d %Y/%m/%d .` in its folder) while a picture of it is shown: each raw
// file goes into the folder of its own date, 2026/12/17 and 2026/12/18, and
// the sidecars, which hold no date, stay. The picture shown is followed
// into its dated folder with its sidecar (ExpectFollowedThere), the strip
// stays on the shoot's folder, and the close names nothing.
TEST_F(ShownPictureWindow, APictureFiledByCaptureDateWithExiftoolIsFollowedWithItsSidecar) {
  if (!testing::ToolAvailable("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const std::string shoot = session_->pictures() + "/shoot";
  fs::create_directories(shoot);
  test_support::TestDngOptions shot;
  shot.dateTaken = "2026:12:17 09:30:05";
  const std::string picture = shoot + "/IMG_0101.dng";
  test_support::WriteBytes(picture, test_support::MakeTestDng(shot));
  shot.dateTaken = "2026:12:18 10:00:00";
  test_support::WriteBytes(shoot + "/IMG_0102.dng", test_support::MakeTestDng(shot));
  const unsigned long window = StartOn(picture);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(EditStoredIn(window, Sidecar(picture))) << "the first edit was not stored\n" << session_->Log();
  const std::string kept = ReadFile(Sidecar(picture));

  const CommandResult filed = RunCommand(
      {"sh", "-c", "cd \"$1\" && exiftool '-Directory<DateTimeOriginal' -d %Y/%m/%d .", "sh", shoot}, {}, 120s);
  ASSERT_TRUE(FileExists(shoot + "/2026/12/18/IMG_0102.dng")) << filed.output;
  const std::string to = shoot + "/2026/12/17/IMG_0101.dng";
  ASSERT_TRUE(FileExists(to)) << filed.output;
  ExpectFollowedThere(window, picture, to, kept);
  CloseAndExpectCleanExit(window);
  ExpectBrowsed(shoot);
}

// The picture is looked for farther off the window's thread: while that
// search is held (a hold point on its thread), the window goes on: no box
// opens, a slider moved then changes the picture on screen, and Delete,
// answered Yes, says the picture is still being looked for and moves
// nothing to the trash. Once the search ends, the move is said and the edit
// made meanwhile is stored beside the picture where it went.
TEST_F(ShownPictureWindow, APictureLookedForFartherLeavesTheWindowFreeAndKeepsTheEditMadeMeanwhile) {
  const std::string held = session_->home() + "/held";
  session_->SetEnvironment("HALVEX_TEST_HOLD", "file-search:" + held);
  const std::string shoot = session_->pictures() + "/shoot";
  fs::create_directories(shoot);
  const std::string picture = shoot + "/IMG_0101.dng", to = shoot + "/2026/12/17/IMG_0101.dng";
  const unsigned long window = StartEditedOn(picture);
  ASSERT_NE(window, 0u);
  const std::string stored = StoredBrightness(Sidecar(picture));
  fs::create_directories(fs::path(to).parent_path());
  fs::rename(picture, to);
  ASSERT_TRUE(session_->Until(
      20s, [&] { return FileExists(held); }, 20ms))
      << "the program never looked for the picture farther\n"
      << session_->Log();
  EXPECT_TRUE(EditShown(window)) << "the picture did not change with the slider while it was looked for";
  EXPECT_TRUE(OtherWindows(*session_, window).empty()) << "a box opened while the picture was looked for";
  session_->Key(window, "Delete");
  std::string said;
  for (int box = 0; box < 2; ++box)
    said = BoxText("Quillan Halvex", [](const std::string& text) {
      return text.find("Are you sure") != std::string::npos ? "alt+y" : "Return";
    });
  EXPECT_NE(said.find("still being looked for"), std::string::npos) << said;
  EXPECT_TRUE(FileExists(to)) << "the picture was deleted while it was looked for";
  EXPECT_TRUE(FileExists(held)) << "the search went on before the test let it: the window waited for it";

  fs::remove(held);
  EXPECT_TRUE(SaidInABox(kBoxTitle, MovedText(picture, to))) << session_->Log();
  EXPECT_TRUE(session_->Until(
      30s,
      [&] {
        const std::string now = StoredBrightness(Sidecar(to));
        return !now.empty() && now != stored;
      },
      100ms))
      << "the edit made while the picture was looked for was not stored where it went: "
      << StoredBrightness(Sidecar(to)) << " where " << stored << " was\n"
      << session_->Log();
  EXPECT_FALSE(FileExists(Sidecar(picture)));
  EXPECT_EQ(Occurrences(session_->Log(), "no longer there"), 0u) << session_->Log();
  CloseAndExpectCleanExit(window);
}

// A picture moved by a shell into a folder of picks inside its own folder,
// without its sidecar: the window follows it there, and its sidecar goes
// with it, whole; none stays beside no picture.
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
  EXPECT_TRUE(SaidInABox(kBoxTitle, "it is now \"\u2068" + folder + "/picks/IMG_0020.dng\u2069\".")) << session_->Log();
  EXPECT_TRUE(WaitForFileWith(*session_, folder + "/picks/IMG_0020.xmp", "<qvx:Brightness>" + stored + "<", 20s))
      << "the adjustments did not go with the picture\n"
      << session_->Log();
  EXPECT_EQ(ReadFile(folder + "/picks/IMG_0020.xmp"), left);
  EXPECT_FALSE(FileExists(folder + "/IMG_0020.xmp")) << "the sidecar stayed behind";
  EXPECT_TRUE(EditStoredIn(window, folder + "/picks/IMG_0020.xmp")) << session_->Log();
  EXPECT_FALSE(FileExists(folder + "/IMG_0020.xmp")) << "a sidecar was written beside no picture";
  CloseAndExpectCleanExit(window);
}

// A picture moved by a shell out of the browsed folder into a folder inside
// it, renamed there, moved on into the folder beside that one (where nothing
// watched it before) and renamed there: every move is followed like the
// first, and every edit is stored beside the picture where it is now. The
// last rename is seen only by a watch that moved on with the picture.
TEST_F(ShownPictureWindow, APictureFollowedOutOfTheBrowsedFolderIsFollowedThroughEachLaterMove) {
  const std::string folder = session_->pictures();
  test_support::WriteBytes(folder + "/one.dng", test_support::MakeTestDng(test_support::TestDngOptions{}));
  const unsigned long window = StartOn(folder + "/one.dng");
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(EditStoredIn(window, folder + "/one.xmp")) << session_->Log();
  fs::create_directories(folder + "/sub");
  fs::create_directories(folder + "/picks");

  ASSERT_TRUE(ExpectFollowed(window, folder + "/one.dng", folder + "/sub/one.dng"));
  ASSERT_TRUE(ExpectFollowed(window, folder + "/sub/one.dng", folder + "/sub/tres.dng"));
  ASSERT_TRUE(ExpectFollowed(window, folder + "/sub/tres.dng", folder + "/picks/cuatro.dng"));
  ASSERT_TRUE(ExpectFollowed(window, folder + "/picks/cuatro.dng", folder + "/picks/cinco.dng"));
  EXPECT_EQ(Occurrences(session_->Log(), "another program"), 4u) << session_->Log();
  CloseAndExpectCleanExit(window);
}

// The same out of the browsed folder into a folder beside it, and a rename
// there: the slider's edit goes beside the renamed picture, and its sidecar
// goes with it each time.
TEST_F(ShownPictureWindow, APictureMovedBesideTheBrowsedFolderAndRenamedThereKeepsItsEdits) {
  const std::string folder = session_->pictures();
  const std::string beside = session_->home() + "/Elsewhere";
  fs::create_directories(beside);
  test_support::WriteBytes(folder + "/one.dng", test_support::MakeTestDng(test_support::TestDngOptions{}));
  const unsigned long window = StartOn(folder + "/one.dng");
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(EditStoredIn(window, folder + "/one.xmp")) << session_->Log();

  ASSERT_TRUE(ExpectFollowed(window, folder + "/one.dng", beside + "/one.dng"));
  ASSERT_TRUE(ExpectFollowed(window, beside + "/one.dng", beside + "/dos.dng"));
  CloseAndExpectCleanExit(window);
}

// The picture shown renamed while another photograph takes its old name (a
// second card imported with the same counter, a sync tool keeping both
// copies): `mv b.dng b_old.dng && cp other.dng b.dng`, and an edit made right
// then. The window follows the renamed file, its sidecar goes with it, and
// its edits go into it: no sidecar with its edits stays beside the other
// photograph, which would open with them.
TEST_F(ShownPictureWindow, APictureRenamedWhileAnotherFileTakesItsNameKeepsItsEdits) {
  const std::string folder = session_->pictures();
  test_support::WriteBytes(folder + "/b.dng", test_support::MakeTestDng(test_support::TestDngOptions{}));
  test_support::TestDngOptions other;
  other.cols = 80;
  other.rows = 48;
  test_support::WriteBytes(session_->home() + "/other.dng", test_support::MakeTestDng(other));
  const unsigned long window = StartOn(folder + "/b.dng");
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(EditStoredIn(window, folder + "/b.xmp")) << session_->Log();
  const std::string stored = StoredBrightness(folder + "/b.xmp");

  // The program held while the files change and the slider is dragged, as a
  // busy machine holds it: the drag comes before its folder watcher's word
  // of the change, whose box would otherwise take the mouse from the drag.
  session_->Signal(SIGSTOP);
  fs::rename(folder + "/b.dng", folder + "/b_old.dng");
  fs::copy_file(session_->home() + "/other.dng", folder + "/b.dng");
  const bool dragged = EditBrightness(*session_, window, NextDistance());
  session_->Signal(SIGCONT);
  ASSERT_TRUE(dragged);
  EXPECT_TRUE(session_->WaitForTitle("b_old.dng" + kTitleEnd, 20s)) << "the title stayed " << session_->MainTitle();
  EXPECT_TRUE(SaidInABox(kBoxTitle, "it is now \"\u2068" + folder + "/b_old.dng\u2069\".")) << session_->Log();
  session_->Until(
      20s,
      [&] {
        const std::string now = StoredBrightness(folder + "/b_old.xmp");
        return !now.empty() && now != stored;
      },
      100ms);
  EXPECT_NE(StoredBrightness(folder + "/b_old.xmp"), stored) << "the edit did not reach the renamed picture\n"
                                                             << session_->Log();
  EXPECT_FALSE(StoredBrightness(folder + "/b_old.xmp").empty());
  EXPECT_FALSE(FileExists(folder + "/b.xmp")) << "the picture's sidecar was left beside the other photograph";
  EXPECT_TRUE(EditStoredIn(window, folder + "/b_old.xmp")) << session_->Log();
  EXPECT_FALSE(FileExists(folder + "/b.xmp")) << "the edit was written beside the other photograph";
  CloseAndExpectCleanExit(window);
}

// The picture shown renamed while another file takes its name, as Yes is
// pressed to the question before its deletion and before the folder's
// watcher has looked (the program held up meanwhile, as a busy machine holds
// it): the picture that was opened goes to the trash with its sidecar, and
// the other photograph and its sidecar stay.
TEST_F(ShownPictureWindow, DeletingAPictureRenamedWhileAnotherFileTookItsNameTrashesThePictureOpened) {
  const std::string folder = session_->pictures();
  test_support::WriteBytes(folder + "/b.dng", test_support::MakeTestDng(test_support::TestDngOptions{}));
  test_support::TestDngOptions other;
  other.cols = 80;
  other.rows = 48;
  const std::vector<uint8_t> other_photograph = test_support::MakeTestDng(other);
  test_support::WriteBytes(session_->home() + "/other.dng", other_photograph);
  const unsigned long window = StartOn(folder + "/b.dng");
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(EditStoredIn(window, folder + "/b.xmp")) << session_->Log();

  session_->Key(window, "Delete");
  const unsigned long question = session_->WaitForWindow("Quillan Halvex", 20s);
  ASSERT_NE(question, 0u) << "no question before deleting";
  session_->WaitForStill(question, 15s, [](const Screenshot& s) { return s; });
  session_->WaitUntilItTakesKeys(question);
  // The question has the keys: Yes is typed to it as it is, while the
  // program is held.
  session_->Signal(SIGSTOP);
  fs::rename(folder + "/b.dng", folder + "/b_old.dng");
  fs::rename(folder + "/b.xmp", folder + "/b_old.xmp");
  fs::copy_file(session_->home() + "/other.dng", folder + "/b.dng");
  { std::ofstream(folder + "/b.xmp") << "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n"; }
  session_->Key(0, "alt+y");
  session_->Signal(SIGCONT);

  const std::string trash = session_->trash_files();
  // The picture goes to the trash first and its sidecar after it.
  session_->Until(
      20s,
      [&] {
        return (FileExists(trash + "/b_old.dng") && FileExists(trash + "/b_old.xmp")) || FileExists(trash + "/b.dng");
      },
      100ms);
  EXPECT_TRUE(FileExists(trash + "/b_old.dng")) << "the picture opened was not deleted\n" << session_->Log();
  EXPECT_TRUE(FileExists(trash + "/b_old.xmp")) << "its sidecar did not go with it";
  EXPECT_FALSE(FileExists(trash + "/b.dng")) << "the other photograph was deleted";
  ASSERT_TRUE(FileExists(folder + "/b.dng")) << "the other photograph is gone";
  EXPECT_TRUE(ReadFile(folder + "/b.dng") == std::string(other_photograph.begin(), other_photograph.end()));
  EXPECT_TRUE(FileExists(folder + "/b.xmp")) << "the other photograph's sidecar is gone";
  EXPECT_FALSE(FileExists(folder + "/b_old.dng"));
  // The next picture of the folder is opened: the other photograph.
  EXPECT_TRUE(session_->WaitForTitle("b.dng" + kTitleEnd, 20s)) << session_->MainTitle();
  session_->WaitForStill(window, 30s, [](const Screenshot& s) { return s; });
  EXPECT_TRUE(SaidInABox(kBoxTitle, "it is now \"\u2068" + folder + "/b_old.dng\u2069\".")) << session_->Log();
  // The other photograph is too small to be opened: its own box comes once
  // the follow's box is answered.
  EXPECT_NE(BoxText("ERROR").find("raw files below 300,000 bytes are not supported"), std::string::npos)
      << session_->Log();
  CloseAndExpectCleanExit(window);
}

// The photograph shown, and another of the same camera, capture time and
// size whose data differs in one byte past its middle.
test_support::TestDngOptions Photograph() {
  test_support::TestDngOptions options;
  options.dateTaken = "2024:05:01 10:00:00";
  return options;
}
std::vector<uint8_t> AnotherPhotographLikeIt() {
  std::vector<uint8_t> other = test_support::MakeTestDng(Photograph());
  other[other.size() * 3 / 4] ^= 0x01;
  return other;
}

// A metadata tool writes the picture shown anew, with other metadata and
// its raw data moved, and renames the new file over it (the project's own
// writer standing for it, and exiftool itself): the file under the name is
// the picture from then on. It stays shown, nothing is said, and the next
// edits are stored beside it, with what was stored before.
TEST_F(ShownPictureWindow, APictureWrittenAnewByAMetadataToolStaysShownAndItsEditsStayBesideIt) {
  for (const bool exiftool : {false, true}) {
    SCOPED_TRACE(exiftool ? "exiftool" : "a new file renamed over it");
    if (exiftool && !testing::ToolAvailable("exiftool")) continue;
    if (exiftool) {
      session_.reset();
      session_ = std::make_unique<HalvexSession>(*server_);
    }
    const std::string folder = session_->pictures();
    const std::vector<uint8_t> picture = test_support::MakeTestDng(Photograph());
    test_support::WriteBytes(folder + "/b.dng", picture);
    const unsigned long window = StartOn(folder + "/b.dng");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(EditStoredIn(window, folder + "/b.xmp")) << session_->Log();

    if (exiftool) {
      int status = -1;
      testing::RunTool("exiftool", {"-overwrite_original", "-Artist=Someone Else", folder + "/b.dng"}, &status);
      ASSERT_EQ(status, 0);
    } else {
      test_support::TestDngOptions relabelled = Photograph();
      relabelled.description = "keywords: sea, boat";
      relabelled.dataOffset = 12288;
      test_support::WriteBytes(folder + "/b.dng_exiftool_tmp", test_support::MakeTestDng(relabelled));
      fs::rename(folder + "/b.dng_exiftool_tmp", folder + "/b.dng");
    }
    ASSERT_FALSE(ReadFile(folder + "/b.dng") == std::string(picture.begin(), picture.end()));
    EXPECT_TRUE(EditStoredIn(window, folder + "/b.xmp")) << "the edit was not stored beside the picture\n"
                                                         << session_->Log();
    EXPECT_TRUE(EditStoredIn(window, folder + "/b.xmp")) << session_->Log();
    EXPECT_EQ(session_->MainTitle(), "b.dng" + kTitleEnd);
    EXPECT_EQ(Occurrences(session_->Log(), "another program"), 0u) << session_->Log();
    CloseAndExpectCleanExit(window);
  }
}

// A Canon G2's CRW (a real camera's file) whose capture time exiftool
// shifts while it is shown is still the picture.
TEST_F(ShownPictureWindow, ACanonCrwWhoseCaptureTimeAMetadataToolShiftedStaysThePicture) {
  const fs::path sample = fs::path(HALVEX_SAMPLES_DIR) / "digicam_corpus/Canon_PowerShot_G2_CRW_0304.CRW";
  if (!fs::exists(sample)) GTEST_SKIP() << "no sample " << sample.string();
  if (!testing::ToolAvailable("exiftool")) GTEST_SKIP() << "no exiftool to shift the capture time";
  const std::string picture = session_->pictures() + "/IMG_0304.CRW";
  fs::copy_file(sample, picture);
  fs::permissions(picture, fs::perms::owner_write, fs::perm_options::add);
  ExpectCaptureTimeShiftKeepsIt(picture);
}

// A DNG of lossless tiles whose capture time exiftool shifts while it is
// shown is still the picture, although exiftool moves its raw data in the
// file.
TEST_F(ShownPictureWindow, ADngWhoseCaptureTimeAMetadataToolShiftedStaysThePicture) {
  if (!testing::ToolAvailable("exiftool")) GTEST_SKIP() << "no exiftool to shift the capture time";
  const std::string picture = session_->pictures() + "/IMG_0305.dng";
  test_support::TestDngOptions options = Photograph();
  options.lossless = true;
  options.cols = 1200;
  options.rows = 800;
  test_support::WriteBytes(picture, test_support::MakeTestDng(options));
  const std::string offsets = testing::RunTool("exiftool", {"-b", "-TileOffsets", picture});
  ExpectCaptureTimeShiftKeepsIt(picture);
  if (!HasFailure()) {
    EXPECT_NE(testing::RunTool("exiftool", {"-b", "-TileOffsets", session_->trash_files() + "/IMG_0305.dng"}), offsets)
        << "exiftool left the raw data where they were";
  }
}

// A metadata tool in its default mode while the picture is shown
// (`exiftool -AllDates+=1 IMG_0306.dng`): it renames the file to
// "IMG_0306.dng_original", its backup, and writes the picture anew under
// its name. The name the photographer opened holds the photograph: it stays
// the picture, never the backup. The title keeps its name, the next edits
// are stored in its sidecar, also once the backup is deleted (`exiftool
// -delete_original!`, or `rm *_original`), Delete moves it to the trash with
// its sidecar and leaves a backup that is still there, and the close names
// nothing.
enum class Backup { kDeletedByTheTool, kRemoved, kKept };
struct BackupCase {
  const char* name;
  bool canonCrw;  // the samples' Canon G2 CRW, else a DNG of lossless tiles
  Backup backup;
  friend void PrintTo(const BackupCase& c, std::ostream* out) { *out << c.name; }
};

class ShownPictureBackedUp : public ShownPictureWindow, public ::testing::WithParamInterface<BackupCase> {};

TEST_P(ShownPictureBackedUp, TheNameOpenedStaysThePictureWhateverBecomesOfTheMetadataToolsBackup) {
  const BackupCase& row = GetParam();
  if (!testing::ToolAvailable("exiftool")) GTEST_SKIP() << "no exiftool to write the picture anew";
  std::string picture;
  if (row.canonCrw) {
    const fs::path sample = fs::path(HALVEX_SAMPLES_DIR) / "digicam_corpus/Canon_PowerShot_G2_CRW_0304.CRW";
    if (!fs::exists(sample)) GTEST_SKIP() << "no sample " << sample.string();
    picture = session_->pictures() + "/IMG_0304.CRW";
    fs::copy_file(sample, picture);
    fs::permissions(picture, fs::perms::owner_write, fs::perm_options::add);
  } else {
    picture = session_->pictures() + "/IMG_0306.dng";
    test_support::TestDngOptions options = Photograph();
    options.lossless = true;
    options.cols = 1200;
    options.rows = 800;
    test_support::WriteBytes(picture, test_support::MakeTestDng(options));
  }
  const std::string backup = picture + "_original";
  const std::string title = fs::path(picture).filename().string() + kTitleEnd;
  const unsigned long window = StartOn(picture);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(EditStoredIn(window, Sidecar(picture))) << "the first edit was not stored\n" << session_->Log();
  const std::string opened = ReadFile(picture);
  int status = -1;
  testing::RunTool("exiftool", {"-AllDates+=1", picture}, &status);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(ReadFile(backup) == opened) << "exiftool kept no backup";
  ASSERT_FALSE(ReadFile(picture) == opened);

  EXPECT_TRUE(EditStoredIn(window, Sidecar(picture))) << "the edit was not stored beside the picture\n"
                                                      << session_->Log();
  EXPECT_EQ(session_->MainTitle(), title);
  switch (row.backup) {
    case Backup::kDeletedByTheTool:
      testing::RunTool("exiftool", {"-delete_original!", picture}, &status);
      ASSERT_EQ(status, 0);
      break;
    case Backup::kRemoved:
      fs::remove(backup);
      break;
    case Backup::kKept:
      break;
  }
  ASSERT_EQ(FileExists(backup), row.backup == Backup::kKept);
  EXPECT_TRUE(EditStoredIn(window, Sidecar(picture))) << "the edit after the backup's removal was not stored\n"
                                                      << session_->Log();
  EXPECT_EQ(session_->MainTitle(), title);
  ExpectDeletedWithItsSidecarAndNothingSaid(window, picture);
  if (row.backup == Backup::kKept) {
    EXPECT_TRUE(ReadFile(backup) == opened) << "the metadata tool's backup did not stay as it was";
    EXPECT_FALSE(FileExists(session_->trash_files() + "/" + fs::path(backup).filename().string()))
        << "the backup was moved to the trash";
  }
  CloseAndExpectCleanExit(window);
}

INSTANTIATE_TEST_SUITE_P(MetadataToolDefaultMode, ShownPictureBackedUp,
                         ::testing::Values(BackupCase{"DngBackupDeletedByTheTool", false, Backup::kDeletedByTheTool},
                                           BackupCase{"DngBackupRemoved", false, Backup::kRemoved},
                                           BackupCase{"DngBackupKept", false, Backup::kKept},
                                           BackupCase{"CanonCrwBackupDeletedByTheTool", true,
                                                      Backup::kDeletedByTheTool}),
                         [](const ::testing::TestParamInfo<BackupCase>& info) { return info.param.name; });

// The picture shown deleted and another photograph of its size made beside
// it, which the system gives the picture's number, with the picture's times
// (`cp -p a.dng ref; rm a.dng; cp other.dng c.dng; touch -r ref c.dng`),
// c.xmp being that photograph's own sidecar: the picture is said to be gone
// (never "now c.dng"), a drag writes nothing into c.xmp, and Delete moves
// nothing to the trash, c.dng least of all.
TEST_F(ShownPictureWindow, AnotherPhotographGivenTheDeletedPicturesNumberAndTimesIsNotTakenForIt) {
  const std::string folder = session_->pictures();
  test_support::WriteBytes(folder + "/a.dng", test_support::MakeTestDng(Photograph()));
  std::ofstream(folder + "/c.xmp", std::ios::binary)
      << ("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
          "<rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Label=\"Other\"/></rdf:RDF></x:xmpmeta>\n");
  const unsigned long window = StartOn(folder + "/a.dng");
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(EditStoredIn(window, folder + "/a.xmp")) << session_->Log();

  const std::vector<uint8_t> other = AnotherPhotographLikeIt();
  const test_support::NumberTaken taken = test_support::ReplaceTakingItsNumber(folder + "/a.dng", folder + "/c.dng",
                                                                               std::string(other.begin(), other.end()));
  if (!taken) GTEST_SKIP() << taken.failure;
  ExpectGoneAndNothingWrittenOrDeleted(window, folder + "/a.dng", folder + "/c.xmp", folder + "/c.dng", false);
  CloseAnsweringAndExpectCleanExit(window);
}

// Another photograph put in the picture's place while it is shown: another
// camera's picture after the picture was deleted (`rm IMG_0001.CRW; cp
// IMG_0002.CRW IMG_0001.CRW`), a photograph of its size copied over it
// (which keeps its number), another photograph renamed over it (`mv
// IMG_0002.dng IMG_0001.dng`), or a link to another photograph. None is
// taken for the picture written anew: it is said to be gone, its file now
// holding another photograph, a drag writes nothing into its sidecar, and
// Delete moves nothing to the trash.
enum class Replacement { kAnotherCamerasPicture, kCopiedOverIt, kRenamedOverIt, kALinkToAnother };

class ShownPictureReplaced : public ShownPictureWindow, public ::testing::WithParamInterface<Replacement> {};

TEST_P(ShownPictureReplaced, AnotherPhotographInThePicturesPlaceIsNotTakenForIt) {
  const std::string folder = session_->pictures();
  const std::string picture = folder + "/IMG_0001.dng";
  test_support::WriteBytes(picture, test_support::MakeTestDng(Photograph()));
  test_support::TestDngOptions otherCamera = Photograph();
  otherCamera.model = "Scene Two";
  otherCamera.dateTaken = "2024:05:01 10:00:07";
  otherCamera.srgbPatches = true;
  const std::string elsewhere = session_->home() + "/other.dng";
  test_support::WriteBytes(elsewhere, AnotherPhotographLikeIt());
  const unsigned long window = StartOn(picture);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(EditStoredIn(window, Sidecar(picture))) << session_->Log();

  switch (GetParam()) {
    case Replacement::kAnotherCamerasPicture:
      fs::remove(picture);
      test_support::WriteBytes(picture, test_support::MakeTestDng(otherCamera));
      break;
    case Replacement::kCopiedOverIt:
      fs::copy_file(elsewhere, picture, fs::copy_options::overwrite_existing);
      break;
    case Replacement::kRenamedOverIt:
      fs::copy_file(elsewhere, folder + "/IMG_0002.dng");
      fs::rename(folder + "/IMG_0002.dng", picture);
      break;
    case Replacement::kALinkToAnother:
      fs::remove(picture);
      fs::create_symlink(elsewhere, picture);
      break;
  }
  ExpectGoneAndNothingWrittenOrDeleted(window, picture, Sidecar(elsewhere), picture, true);
  CloseAnsweringAndExpectCleanExit(window);
}

INSTANTIATE_TEST_SUITE_P(Replacements, ShownPictureReplaced,
                         ::testing::Values(Replacement::kAnotherCamerasPicture, Replacement::kCopiedOverIt,
                                           Replacement::kRenamedOverIt, Replacement::kALinkToAnother),
                         [](const ::testing::TestParamInfo<Replacement>& info) {
                           switch (info.param) {
                             case Replacement::kAnotherCamerasPicture:
                               return std::string("AnotherCamerasPicture");
                             case Replacement::kCopiedOverIt:
                               return std::string("CopiedOverIt");
                             case Replacement::kRenamedOverIt:
                               return std::string("RenamedOverIt");
                             case Replacement::kALinkToAnother:
                               return std::string("ALinkToAnother");
                           }
                           return std::string();
                         });

// The picture shown deleted by another program while an edit of it waits to
// be stored (the program held up meanwhile, as a busy machine holds it): the
// edit is stored nowhere, the photographer is told that the picture's
// adjustments are no longer saved, and closing the window names the picture.
TEST_F(ShownPictureWindow, AnEditOfAPictureDeletedMeanwhileIsNamedWhenTheWindowCloses) {
  const std::string folder = session_->pictures();
  const unsigned long window = StartEditedOn(folder + "/b.dng");
  ASSERT_NE(window, 0u);
  const std::string kept = ReadFile(folder + "/b.xmp");

  // The edit and the deletion wait together for the program to go on.
  session_->Signal(SIGSTOP);
  fs::remove(folder + "/b.dng");
  const bool edited = EditBrightness(*session_, window, NextDistance());
  session_->Signal(SIGCONT);
  ASSERT_TRUE(edited);
  const std::string gone = "The picture \"\u2068" + folder +
                           "/b.dng\u2069\" is no longer there: another program moved or deleted it. Its adjustments "
                           "are no longer saved.";
  EXPECT_TRUE(SaidInABox(kBoxTitle, gone)) << session_->Log();
  EXPECT_TRUE(ReadFile(folder + "/b.xmp") == kept) << "the edit was written beside no picture";

  CloseExpectingUnsaved(window, {folder + "/b.dng"});
  EXPECT_EQ(Occurrences(session_->Log(), "another program"), 1u) << session_->Log();
}

// The picture shown deleted by another program, said, and then edited on:
// every edit after the loss is stored nowhere, and closing the window names
// the picture, though no edit waited when the loss was found.
TEST_F(ShownPictureWindow, EditsMadeAfterThePictureWasSaidGoneAreNamedWhenTheWindowCloses) {
  const std::string folder = session_->pictures();
  const unsigned long window = StartEditedOn(folder + "/b.dng");
  ASSERT_NE(window, 0u);
  const std::string kept = ReadFile(folder + "/b.xmp");

  fs::remove(folder + "/b.dng");
  EXPECT_TRUE(SaidInABox(kBoxTitle, GoneText(folder + "/b.dng"))) << session_->Log();
  ASSERT_TRUE(EditShown(window)) << "the edit did not show\n" << session_->Log();
  ASSERT_TRUE(EditShown(window)) << "the edit did not show\n" << session_->Log();
  EXPECT_TRUE(ReadFile(folder + "/b.xmp") == kept) << "an edit was written beside no picture";
  CloseExpectingUnsaved(window, {folder + "/b.dng"});
}

// The browsed folder moved away by another program (a file manager puts it
// into the trash) with the picture shown: the folder's message says that the
// picture's adjustments are no longer saved, the edits made after it are
// stored nowhere, and closing the window names the picture.
TEST_F(ShownPictureWindow, EditsOfAPictureWhoseFolderWentAwayAreNamedWhenTheWindowCloses) {
  const std::string trip = session_->pictures() + "/Urlaub \xC3\x86r\xC3\xB8";
  fs::create_directories(trip);
  const unsigned long window = StartEditedOn(trip + "/b.dng");
  ASSERT_NE(window, 0u);

  const std::string trash = session_->trash_files();
  fs::create_directories(trash);
  fs::rename(trip, trash + "/Urlaub");
  EXPECT_TRUE(SaidInABox(kBoxTitle, "The folder \"\u2068" + trip +
                                        "\u2069\" is no longer there: another program moved or deleted it. \"\u2068" +
                                        session_->pictures() +
                                        "\u2069\" is shown instead. The adjustments of the "
                                        "picture \"\u2068" +
                                        trip + "/b.dng\u2069\" are no longer saved."))
      << session_->Log();
  const std::string kept = ReadFile(trash + "/Urlaub/b.xmp");
  // The folder above holds no picture: this one stays shown, and is edited on.
  ASSERT_TRUE(EditShown(window)) << "the edit did not show\n" << session_->Log();
  EXPECT_EQ(session_->MainTitle(), "b.dng" + kTitleEnd);
  EXPECT_TRUE(ReadFile(trash + "/Urlaub/b.xmp") == kept) << "an edit was written into the trash";
  EXPECT_FALSE(FileExists(trip + "/b.xmp"));
  CloseExpectingUnsaved(window, {trip + "/b.dng"});
}

// The shoot shown is in a year's folder that another program renames (`mv
// 2019 2019-Italia`, the strip browsing the shoot): the picture went along.
// The folder's move is said, the picture is not called gone, its title
// stays, and the next edit is stored beside it at its new place.
TEST_F(ShownPictureWindow, APictureWhoseFolderAboveIsRenamedIsFollowedThere) {
  const std::string year = session_->pictures() + "/2019";
  const std::string renamed = session_->pictures() + "/2019 Italia \xE6\x97\x85";
  fs::create_directories(year + "/E");
  const unsigned long window = StartEditedOn(year + "/E/e1.dng");
  ASSERT_NE(window, 0u);

  fs::rename(year, renamed);
  EXPECT_TRUE(SaidInABox(kBoxTitle, "The folder \"\u2068" + year +
                                        "/E\u2069\" was renamed or moved by another program; it is now \"\u2068" +
                                        renamed + "/E\u2069\"."))
      << session_->Log();
  EXPECT_TRUE(EditStoredIn(window, renamed + "/E/e1.xmp")) << "the edit was not stored beside the picture\n"
                                                           << session_->Log();
  EXPECT_EQ(session_->MainTitle(), "e1.dng" + kTitleEnd);
  EXPECT_EQ(session_->Log().find("is no longer there"), std::string::npos) << session_->Log();
  CloseAndExpectCleanExit(window);
}

// A picture followed out of the browsed folder into a folder inside it, then
// moved by a shell into a folder beside the browsed one: it is followed
// there too, with its sidecar, and its edits are stored beside it.
TEST_F(ShownPictureWindow, APictureFollowedIntoASubfolderAndMovedBesideTheBrowsedFolderIsFollowed) {
  const std::string a = session_->pictures() + "/A";
  const std::string b = session_->pictures() + "/B";
  fs::create_directories(a + "/sub");
  fs::create_directories(b);
  const unsigned long window = StartEditedOn(a + "/one.dng");
  ASSERT_NE(window, 0u);

  ASSERT_TRUE(ExpectFollowed(window, a + "/one.dng", a + "/sub/one.dng"));
  ASSERT_TRUE(ExpectFollowed(window, a + "/sub/one.dng", b + "/one.dng"));
  EXPECT_EQ(session_->Log().find("is no longer there"), std::string::npos) << session_->Log();
  CloseAndExpectCleanExit(window);
}

// The picture shown moved into the trash by another program, said gone, and
// edited on; then moved back where it was: it is the picture again. That is
// said, the edit made while it was away is stored beside it, with what
// another program put in its sidecar meanwhile, later edits are stored too,
// and the close names nothing.
TEST_F(ShownPictureWindow, APictureSaidGoneAndPutBackIsFollowedAgainAndItsEditsStored) {
  const std::string folder = session_->pictures();
  const unsigned long window = StartEditedOn(folder + "/b.dng");
  ASSERT_NE(window, 0u);
  const std::string stored = StoredBrightness(folder + "/b.xmp");

  const std::string trash = session_->trash_files();
  fs::create_directories(trash);
  fs::rename(folder + "/b.dng", trash + "/b.dng");
  EXPECT_TRUE(SaidInABox(kBoxTitle, GoneText(folder + "/b.dng"))) << session_->Log();
  ASSERT_TRUE(EditShown(window)) << "the edit did not show\n" << session_->Log();
  EXPECT_EQ(StoredBrightness(folder + "/b.xmp"), stored) << "an edit was stored while the picture was away";
  // Another program labels it meanwhile.
  {
    std::string text = ReadFile(folder + "/b.xmp");
    const size_t at = text.find("<qvx:Brightness>");
    ASSERT_NE(at, std::string::npos);
    text.insert(at, "<xmp:Label>Red</xmp:Label>");
    std::ofstream(folder + "/b.xmp", std::ios::trunc) << text;
  }

  fs::rename(trash + "/b.dng", folder + "/b.dng");
  EXPECT_TRUE(SaidInABox(kBoxTitle,
                         "The picture \"\u2068" + folder + "/b.dng\u2069\" is back: its adjustments are saved again."))
      << session_->Log();
  session_->Until(
      20s, [&] { return StoredBrightness(folder + "/b.xmp") != stored; }, 100ms);
  EXPECT_NE(StoredBrightness(folder + "/b.xmp"), stored) << "the edit made while it was away was not stored\n"
                                                         << session_->Log();
  EXPECT_NE(ReadFile(folder + "/b.xmp").find("Red"), std::string::npos) << "another program's label was lost";
  EXPECT_TRUE(EditStoredIn(window, folder + "/b.xmp")) << session_->Log();
  EXPECT_EQ(session_->MainTitle(), "b.dng" + kTitleEnd);
  CloseAndExpectCleanExit(window);
}

// The picture shown moved into the trash by another program and said gone,
// and edited on. Another photograph of its camera, capture time and size
// put under its name is not the picture back: Delete moves nothing to the
// trash, and nothing is stored for it. The picture written anew in the
// trash by a metadata tool (a new file renamed over it: the same
// photograph) and put back under its name is the picture back: that is
// said, and the edit made while it was away is stored beside it.
TEST_F(ShownPictureWindow, APictureSaidGoneIsBackOnlyWhereAFileHoldsItsPhotograph) {
  const std::string folder = session_->pictures();
  const std::string picture = folder + "/b.dng";
  test_support::WriteBytes(picture, test_support::MakeTestDng(Photograph()));
  const unsigned long window = StartOn(picture);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(EditStoredIn(window, folder + "/b.xmp")) << session_->Log();
  const std::string kept = ReadFile(folder + "/b.xmp");

  const std::string trash = session_->trash_files();
  fs::create_directories(trash);
  fs::rename(picture, trash + "/b.dng");
  EXPECT_TRUE(SaidInABox(kBoxTitle, GoneText(picture))) << session_->Log();
  ASSERT_TRUE(EditShown(window)) << "the edit did not show\n" << session_->Log();

  test_support::WriteBytes(picture, AnotherPhotographLikeIt());
  // Asked whether to delete it, the photographer says Yes.
  session_->Key(window, "Delete");
  const std::string said = BoxText("Quillan Halvex", [](const std::string& text) {
    return text.find("Are you sure") != std::string::npos ? "alt+y" : "Return";
  });
  EXPECT_NE(said.find("is no longer there: the file under its name now holds another photograph. Nothing was moved "
                      "to the trash."),
            std::string::npos)
      << said;
  if (said.find("Are you sure") != std::string::npos)
    session_->Until(
        20s, [&] { return !FileExists(picture); }, 100ms);
  EXPECT_TRUE(FileExists(picture)) << "the other photograph was deleted";
  EXPECT_TRUE(ReadFile(folder + "/b.xmp") == kept) << "an edit was stored for the other photograph";
  EXPECT_EQ(session_->Log().find("is back"), std::string::npos) << session_->Log();

  fs::remove(picture);
  test_support::TestDngOptions relabelled = Photograph();
  relabelled.description = "keywords: sea, boat";
  relabelled.dataOffset = 12288;
  test_support::WriteBytes(trash + "/b.dng_exiftool_tmp", test_support::MakeTestDng(relabelled));
  fs::rename(trash + "/b.dng_exiftool_tmp", trash + "/b.dng");
  fs::rename(trash + "/b.dng", picture);
  EXPECT_TRUE(
      SaidInABox(kBoxTitle, "The picture \"\u2068" + picture + "\u2069\" is back: its adjustments are saved again."))
      << session_->Log();
  EXPECT_TRUE(session_->Until(
      20s, [&] { return ReadFile(folder + "/b.xmp") != kept; }, 100ms))
      << "the edit made while it was away was not stored\n"
      << session_->Log();
  EXPECT_TRUE(EditStoredIn(window, folder + "/b.xmp")) << session_->Log();
  EXPECT_EQ(session_->MainTitle(), "b.dng" + kTitleEnd);
  CloseAndExpectCleanExit(window);
}

// Its sidecar goes with a picture another program renames (a.dng to b.dng):
// renamed whole, with the label another program put in it after the last
// edit, so that the next photograph named a.dng opens without the old one's
// adjustments. A picture whose sidecar another picture of its name still
// reads (c.dng converted from c.CRW) leaves it there and takes a copy along.
// A sidecar that waits at the new name is never written over: it is the
// picture's from then on.
TEST_F(ShownPictureWindow, TheSidecarGoesWithItsPictureUnlessAnotherPictureOfItsNameReadsIt) {
  const std::string folder = session_->pictures();
  const std::vector<uint8_t> picture = test_support::MakeTestDng(test_support::TestDngOptions{});
  for (const char* name : {"a.dng", "c.dng", "c.CRW", "e.dng"}) test_support::WriteBytes(folder + "/" + name, picture);
  const auto label = [&](const std::string& sidecar, const std::string& color) {
    std::string text = ReadFile(sidecar);
    const size_t at = text.find("<qvx:Brightness>");
    ASSERT_NE(at, std::string::npos) << sidecar;
    text.insert(at, "<xmp:Label>" + color + "</xmp:Label>");
    std::ofstream(sidecar, std::ios::trunc) << text;
  };

  unsigned long window = StartOn(folder + "/a.dng");
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(EditStoredIn(window, folder + "/a.xmp")) << session_->Log();
  label(folder + "/a.xmp", "Red");
  const std::string a_sidecar = ReadFile(folder + "/a.xmp");
  fs::rename(folder + "/a.dng", folder + "/b.dng");
  EXPECT_TRUE(SaidInABox(kBoxTitle, MovedText(folder + "/a.dng", folder + "/b.dng"))) << session_->Log();
  EXPECT_TRUE(WaitForFileWith(*session_, folder + "/b.xmp", "Red", 20s)) << session_->Log();
  EXPECT_EQ(ReadFile(folder + "/b.xmp"), a_sidecar) << "the sidecar did not go along whole";
  EXPECT_FALSE(FileExists(folder + "/a.xmp")) << "the next a.dng would open with these adjustments";
  EXPECT_TRUE(EditStoredIn(window, folder + "/b.xmp")) << session_->Log();
  EXPECT_NE(ReadFile(folder + "/b.xmp").find("Red"), std::string::npos);
  CloseAndExpectCleanExit(window);

  ASSERT_TRUE(session_->StartAgain({folder + "/c.dng"}));
  ASSERT_TRUE(session_->WaitForTitle("c.dng" + kTitleEnd, 60s)) << session_->Log();
  window = session_->MainWindow();
  ASSERT_TRUE(EditStoredIn(window, folder + "/c.xmp")) << session_->Log();
  label(folder + "/c.xmp", "Blue");
  const std::string c_sidecar = ReadFile(folder + "/c.xmp");
  fs::rename(folder + "/c.dng", folder + "/d.dng");
  EXPECT_TRUE(SaidInABox(kBoxTitle, MovedText(folder + "/c.dng", folder + "/d.dng"))) << session_->Log();
  EXPECT_TRUE(WaitForFileWith(*session_, folder + "/d.xmp", "Blue", 20s)) << "the copy lacks the label\n"
                                                                          << session_->Log();
  EXPECT_EQ(ReadFile(folder + "/c.xmp"), c_sidecar) << "c.CRW's sidecar changed";
  EXPECT_TRUE(EditStoredIn(window, folder + "/d.xmp")) << session_->Log();
  EXPECT_EQ(ReadFile(folder + "/c.xmp"), c_sidecar) << "c.CRW's sidecar changed";
  CloseAndExpectCleanExit(window);

  ASSERT_TRUE(session_->StartAgain({folder + "/e.dng"}));
  ASSERT_TRUE(session_->WaitForTitle("e.dng" + kTitleEnd, 60s)) << session_->Log();
  window = session_->MainWindow();
  ASSERT_TRUE(EditStoredIn(window, folder + "/e.xmp")) << session_->Log();
  const std::string waiting =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/"
      "02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe."
      "com/xap/1.0/\"><xmp:Label>Green</xmp:Label></rdf:Description></rdf:RDF></x:xmpmeta>\n";
  { std::ofstream(folder + "/f.xmp") << waiting; }
  const std::string e_sidecar = ReadFile(folder + "/e.xmp");
  fs::rename(folder + "/e.dng", folder + "/f.dng");
  EXPECT_TRUE(SaidInABox(kBoxTitle, MovedText(folder + "/e.dng", folder + "/f.dng"))) << session_->Log();
  EXPECT_TRUE(EditStoredIn(window, folder + "/f.xmp")) << session_->Log();
  EXPECT_NE(ReadFile(folder + "/f.xmp").find("Green"), std::string::npos) << "the waiting sidecar was written over";
  EXPECT_EQ(ReadFile(folder + "/e.xmp"), e_sidecar);
  CloseAndExpectCleanExit(window);
}

// Another program renames the picture shown again and again, each rename
// followed before the next (the title shows it), while no one closes the
// boxes: one box is open at a time, and the last one shown says where the
// picture is now.
TEST_F(ShownPictureWindow, RenamesFollowedOneAfterAnotherShowOneBoxAtATime) {
  const std::string folder = session_->pictures();
  test_support::WriteBytes(folder + "/r0.dng", test_support::MakeTestDng(test_support::TestDngOptions{}));
  const unsigned long window = StartOn(folder + "/r0.dng");
  ASSERT_NE(window, 0u);
  session_->WaitForStill(window, 30s, [](const Screenshot& s) { return s; });

  constexpr int kRenames = 8;
  size_t most = 0;
  const auto name = [](int i) {
    std::string text = "r";
    text += std::to_string(i);
    return text + ".dng";
  };
  for (int i = 1; i <= kRenames; ++i) {
    const std::string to = folder + "/" + name(i);
    fs::rename(folder + "/" + name(i - 1), to);
    ASSERT_TRUE(session_->WaitForTitle(name(i) + kTitleEnd, 20s)) << "the rename to " << to << " was not followed\n"
                                                                  << session_->Log();
    most = std::max(most, OtherWindows(*session_, window).size());
  }
  // Every follow's box has had the time to come: a second one would be
  // there by now.
  EXPECT_NE(session_->WaitForWindow(kBoxTitle, 10s), 0u) << "no box said the renames";
  session_->Until(
      3s, [&] { return OtherWindows(*session_, window).size() >= 2; }, 100ms);
  std::string last;
  int boxes = 0;
  for (;;) {
    const std::vector<unsigned long> open = OtherWindows(*session_, window);
    most = std::max(most, open.size());
    if (open.empty()) break;
    ++boxes;
    ASSERT_LE(boxes, kRenames) << "boxes keep coming";
    last = session_->MessageText(open.front());
    session_->Key(open.front(), "Return");
    // The next one, if any waited, comes in its place.
    session_->Until(5s, [&] {
      const std::vector<unsigned long> now = OtherWindows(*session_, window);
      return now.empty() || now.front() != open.front();
    });
    session_->Until(1s, [&] { return !OtherWindows(*session_, window).empty(); });
  }
  EXPECT_EQ(most, 1u) << "boxes open at once";
  EXPECT_LE(boxes, 2) << "a box for each follow";
  // The box breaks a long path into lines.
  last.erase(std::remove(last.begin(), last.end(), '\n'), last.end());
  EXPECT_NE(last.find("/" + name(kRenames)), std::string::npos)
      << "the last box does not say where the picture is now: " << last;
  CloseAndExpectCleanExit(window);
}

// The browsed folder is renamed by another program (`mv shoot shoot-2`),
// which a box says, and while that box is up the picture shown is deleted.
// The box on the screen takes its Return, and the box that says the picture
// is gone comes after it, on its own, and takes its Return too: no box comes
// over another to take the keys given to it. The close then ends the program.
TEST_F(ShownPictureWindow, ABoxThatComesWhileAnotherIsUpComesOnceThatOneIsAnsweredAndEachTakesItsReturn) {
  const std::string shoot = session_->pictures() + "/shoot";
  const std::string renamed = shoot + "-2";
  fs::create_directories(shoot);
  test_support::WriteBytes(shoot + "/a.dng", test_support::MakeTestDng(test_support::TestDngOptions{}));
  const unsigned long window = StartOn(shoot + "/a.dng");
  ASSERT_NE(window, 0u);
  session_->WaitForStill(window, 30s, [](const Screenshot& s) { return s; });

  fs::rename(shoot, renamed);
  const unsigned long first = session_->WaitForWindow(kBoxTitle, 20s);
  ASSERT_NE(first, 0u) << "the folder's move was not said\n" << session_->Log();
  const std::string moved = "The folder \"\u2068" + shoot + "\u2069\" was renamed or moved by another program";
  EXPECT_NE(session_->Log().find(moved), std::string::npos) << session_->Log();
  session_->WaitForStill(first, 15s, [](const Screenshot& s) { return s; });

  fs::remove(renamed + "/a.dng");
  const std::string gone = "The picture \"\u2068" + renamed + "/a.dng\u2069\" is no longer there";
  ASSERT_TRUE(session_->Until(
      20s, [&] { return session_->Log().find(gone) != std::string::npos; }, 100ms))
      << "the picture's deletion was not seen\n"
      << session_->Log();
  EXPECT_EQ(OtherWindows(*session_, window), std::vector<unsigned long>{first}) << "a box came over the first";

  session_->Key(first, "Return");
  const auto firstGone = [&] {
    const std::vector<unsigned long> open = OtherWindows(*session_, window);
    return std::find(open.begin(), open.end(), first) == open.end();
  };
  EXPECT_TRUE(session_->Until(10s, firstGone)) << "the box on the screen did not take its Return\n" << session_->Log();
  const unsigned long second = session_->WaitForWindow(kBoxTitle, 20s);
  ASSERT_NE(second, 0u) << "the picture's deletion was not said in a box\n" << session_->Log();
  ASSERT_NE(second, first);
  session_->WaitForStill(second, 15s, [](const Screenshot& s) { return s; });
  std::string text = session_->MessageText(second);
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  EXPECT_NE(text.find("/a.dng\u2069\" is no longer there"), std::string::npos) << text;
  session_->Key(second, "Return");
  EXPECT_TRUE(session_->Until(10s, [&] { return OtherWindows(*session_, window).empty(); }))
      << "the second box did not take its Return";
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
