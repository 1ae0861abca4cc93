// The picture's sidecar in the running program while other programs work
// on the picture and its sidecar: a rating a cataloguing program sets is
// kept and shown by the stars, a picture replaced in the last instant
// before its sidecar's rename gets no sidecar beside the other photograph,
// a raw file and its DNG keep sharing theirs while a metadata tool changes
// either, and what a sidecar records is shown bounded, on its line.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "raw_converter/gui_session.h"
#include "raw_converter/picture_window_test.h"
#include "rawconverterlib/settings/xmp_sidecar.h"
#include "support/drawn_direction.h"
#include "support/engine_files.h"
#include "support/export_files.h"
#include "support/run_tool.h"

// A namespace of its own: the window tests compile in batches.
namespace halvex::gui_test::sidecar_window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTitleEnd = std::string(" - ") + kProductTitle;

// The stars of the info tab's "Rating" row as drawn: the number shown full
// (white), the others dim; none when the row does not show five stars. The
// place of each star in *centres (x in the window, and the row's y).
std::optional<int> ShownRating(const Screenshot& shot, std::vector<std::pair<int, int>>* centres = nullptr) {
  const int left = shot.width - kSideColumn;
  const auto lit = [](int threshold) { return [threshold](Rgb p) { return std::max({p.r, p.g, p.b}) >= threshold; }; };
  // The labels' column, grey 128: "Rating" is its last row.
  const auto labels = LitRows(shot, left + 20, left + 130, 60, shot.height - kStripHeight - 20, lit(40));
  if (labels.empty()) return std::nullopt;
  const int top = labels.back().first - 6, bottom = labels.back().second + 6;
  // A full star peaks white, a dim one at a quarter of it.
  const auto stars = LitColumns(shot, left + 130, shot.width - 1, top, bottom, lit(40));
  if (stars.size() != 5) return std::nullopt;
  int full = 0;
  for (const auto& [first, last] : stars) {
    if (centres) centres->emplace_back((first + last) / 2, (top + bottom) / 2);
    full += !LitColumns(shot, first, last, top, bottom, lit(160)).empty();
  }
  return full;
}

class SidecarWindow : public PictureWindowTest {
 protected:
  // A drag of the brightness slider once the window is drawn still (the
  // picture has loaded); each drag ends at a place of its own.
  bool Edit(unsigned long window) {
    static const int kDistances[] = {40, -30, 60, -50};
    const auto whole = [](const Screenshot& s) { return s; };
    session_->WaitForStill(window, 30s, whole);
    return EditBrightness(*session_, window, kDistances[edits_++ % 4]);
  }

  // The same drag, once the window is drawn still after it too (the frame
  // that drew the drag's last value wrote it), stored in that sidecar.
  bool EditStored(unsigned long window, const std::string& sidecar) {
    static const int kDistances[] = {40, -30, 60, -50};
    return EditStoredIn(*session_, window, sidecar, kDistances[edits_++ % 4]);
  }

  // IMG_0304 (a frame of a burst) edited and the program closed, then its
  // raw files renamed by a renamer (`mv IMG_0304.dng IMG_0999.dng; mv
  // IMG_0101.dng IMG_0304.dng`, the other frame of the same second): the
  // sidecar IMG_0304.xmp left beside the other frame, as written; empty
  // when the edit was not stored.
  std::string EditThenRenameTheRawFilesWhileClosed();

  // Waits until the sidecar holds a brightness other than `before`: the
  // edit is stored.
  bool StoredOtherThan(const std::string& sidecar, const std::string& before) {
    return session_->Until(
        30s,
        [&] {
          const std::string now = StoredBrightness(sidecar);
          return !now.empty() && now != before;
        },
        100ms);
  }

  // Shows the info tab (a click before the panel is built does nothing) and
  // waits until its stars show `rating`; the last count seen otherwise.
  std::optional<int> StarsShown(unsigned long window, int rating, std::vector<std::pair<int, int>>* centres = nullptr) {
    std::optional<int> seen;
    for (int attempt = 0; attempt < 5 && seen != rating; ++attempt) {
      const auto g = session_->Geometry(window);
      if (!g) break;
      if (!seen) {
        session_->Tool({"xdotool", "mousemove", std::to_string(g->x + g->width - kSideColumn + 143),
                        std::to_string(g->y + 8), "click", "1"});
      }
      session_->WaitForScreen(window, 4s, [&](const Screenshot& shot) {
        std::vector<std::pair<int, int>> at;
        seen = ShownRating(shot, &at);
        if (centres) *centres = std::move(at);
        return seen == rating;
      });
    }
    return seen;
  }

  // What another program sets with exiftool (the sidecar rewritten through
  // a new file, as exiftool writes it), or the same rewrite made here where
  // exiftool is missing.
  void SetRatingElsewhere(const std::string& sidecar, int rating) {
    if (session_->Tool({"exiftool", "-ver"}).status == 0) {
      const CommandResult set = session_->Tool(
          {"exiftool", "-q", "-overwrite_original", "-XMP-xmp:Rating=" + std::to_string(rating), sidecar}, 20s);
      ASSERT_EQ(set.status, 0) << set.output;
      return;
    }
    std::string text = ReadFile(sidecar);
    const size_t open = text.find("<xmp:Rating>"), close = text.find("</xmp:Rating>");
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << text;
    text.replace(open + 12, close - open - 12, std::to_string(rating));
    std::ofstream(sidecar + ".catalogue", std::ios::binary) << text;
    fs::rename(sidecar + ".catalogue", sidecar);
  }

  // The rating the sidecar holds as the program writes it ("" when none).
  static std::string StoredRating(const std::string& sidecar) {
    const std::string text = ReadFile(sidecar);
    const size_t open = text.find("<xmp:Rating>");
    if (open == std::string::npos) return {};
    const size_t close = text.find('<', open + 12);
    return close == std::string::npos ? std::string() : text.substr(open + 12, close - open - 12);
  }

  // Waits for a box of the title whose text the log holds, and closes it;
  // false when none came or it said something else.
  bool SaidInABox(const std::string& title, const std::string& text) {
    const unsigned long box = session_->WaitForWindow(title, 20s);
    if (box == 0) return false;
    session_->WaitForStill(box, 15s, [](const Screenshot& shot) { return shot; });
    for (int attempt = 0; attempt < 3 && session_->FindWindow(title) == box; ++attempt) {
      session_->Key(box, "Return");
      session_->Until(5s, [&] { return session_->FindWindow(title) != box; });
    }
    return session_->Log().find(text) != std::string::npos;
  }

  // Stars given to the picture shown on its info tab, once they show the
  // rating it opened with (`shown`): the sidecar is written with the
  // adjustments the picture has. False when the stars did not show that
  // rating, or the one given was not stored.
  bool GiveStars(unsigned long window, const std::string& sidecar, int shown, int given) {
    std::vector<std::pair<int, int>> stars;
    if (StarsShown(window, shown, &stars) != shown) return false;
    const auto g = session_->Geometry(window);
    if (stars.size() != 5 || !g) return false;
    session_->Tool({"xdotool", "mousemove", std::to_string(g->x + stars[size_t(given - 1)].first),
                    std::to_string(g->y + stars[size_t(given - 1)].second), "click", "1"});
    return session_->Until(
        30s, [&] { return StoredRating(sidecar) == std::to_string(given); }, 100ms);
  }

  // Opens the picture beside the one shown in the strip (Left or Right).
  bool Step(unsigned long window, const std::string& key, const std::string& picture) {
    session_->Key(window, key);
    return session_->WaitForTitle(fs::path(picture).filename().string() + kTitleEnd, 20s);
  }

  // The program held while a renamer moves the raw files (`mv` after `mv`),
  // as a busy machine holds it: the window sees the moves done.
  void WhileHeld(const std::function<void()>& moves) {
    session_->Signal(SIGSTOP);
    moves();
    session_->Signal(SIGCONT);
  }

  static std::string Moved(const std::string& from, const std::string& to) {
    return "The picture \"\u2068" + from + "\u2069\" was renamed or moved by another program; it is now \"\u2068" + to +
           "\u2069\".";
  }

  int edits_ = 0;
};

// The default brightness as the sidecar stores it (the factor 2^0).
const std::string kDefaultBrightness = "1.000000";
// How the reason of a sidecar written for another photograph begins, and
// the mark of the name it is kept under.
const std::string kWrittenForAnother = "was written for another photograph";
const std::string kKeptMark = ".other-photograph";

// The first line of a box about a sidecar of another photograph: what
// became of it.
std::string KeptWhole(const std::string& sidecar, const std::string& kept) {
  return "The sidecar \"\u2068" + sidecar +
         "\u2069\" was written for another photograph and is kept whole as \"\u2068" + kept + "\u2069\"";
}

size_t Occurrences(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// A renamer moves the raw files only while IMG_0304 is shown (`mv
// IMG_0304.dng IMG_0999.dng; mv IMG_0101.dng IMG_0304.dng`), IMG_0101 being
// another photograph, or another frame of the same second of one camera: the
// window follows the picture to IMG_0999 and its sidecar goes with it,
// whole; none is left with its values beside the photograph that took the
// name, and the next edit is stored beside the picture. Opened, IMG_0304
// shows its own defaults (two stars given store them).
TEST_F(SidecarWindow, ARawOnlyRenameWhileShownTakesTheSidecarAlongAndLeavesNoneBesideTheOther) {
  for (const bool burst : {false, true}) {
    SCOPED_TRACE(burst ? "a frame of the same second" : "another photograph");
    if (burst) {
      session_.reset();
      session_ = std::make_unique<HalvexSession>(*server_);
    }
    const std::string folder = session_->pictures();
    const std::string picture = folder + "/IMG_0304.dng", other = folder + "/IMG_0101.dng";
    const std::string renamed = folder + "/IMG_0999.dng";
    test_support::WriteBytes(picture, test_support::BurstFrame(0));
    // Another photograph: a later time, and raw data of its own (the same
    // data under another time is the picture, its time shifted by a tool).
    test_support::TestDngOptions later;
    later.dateTaken = "2024:05:01 10:07:31";
    std::vector<uint8_t> another = test_support::MakeTestDng(later);
    another[8192 + 64 * 2 + 1] ^= 2;
    test_support::WriteBytes(other, burst ? test_support::BurstFrame(1) : another);
    const unsigned long window = StartOn(picture);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(EditStored(window, folder + "/IMG_0304.xmp")) << session_->Log();
    const std::string sidecar = ReadFile(folder + "/IMG_0304.xmp");

    WhileHeld([&] {
      fs::rename(picture, renamed);
      fs::rename(other, picture);
    });
    ASSERT_TRUE(session_->WaitForTitle("IMG_0999.dng" + kTitleEnd, 20s)) << session_->MainTitle() << session_->Log();
    EXPECT_TRUE(SaidInABox("Message", Moved(picture, renamed))) << session_->Log();
    EXPECT_TRUE(session_->Until(
        20s, [&] { return ReadFile(folder + "/IMG_0999.xmp") == sidecar; }, 100ms))
        << "the sidecar did not go with the picture, whole: brightness " << StoredBrightness(folder + "/IMG_0999.xmp");
    EXPECT_FALSE(FileExists(folder + "/IMG_0304.xmp"))
        << "the picture's sidecar was left beside the other photograph: brightness "
        << StoredBrightness(folder + "/IMG_0304.xmp");
    EXPECT_TRUE(EditStored(window, folder + "/IMG_0999.xmp")) << "the edit was not stored beside the picture";
    EXPECT_FALSE(FileExists(folder + "/IMG_0304.xmp")) << "an edit was written beside the other photograph";

    ASSERT_TRUE(Step(window, "Left", picture)) << session_->MainTitle();
    EXPECT_TRUE(GiveStars(window, folder + "/IMG_0304.xmp", 0, 2)) << session_->Log();
    EXPECT_EQ(StoredBrightness(folder + "/IMG_0304.xmp"), kDefaultBrightness)
        << "the other photograph opened with the picture's brightness";
    EXPECT_EQ(Occurrences(session_->Log(), kWrittenForAnother), 0u) << session_->Log();
    EXPECT_EQ(CloseFault(*session_, window), "");
  }
}

// Two frames of one second swapped by a renamer while the first is shown
// (`mv B05.dng t; mv B06.dng B05.dng; mv t B06.dng`), each with its own
// adjustments in its sidecar: the window follows the picture to B06, the
// sidecars change places with their frames, and the picture's next edit
// goes into its own; the other frame's adjustments are neither lost nor
// written over, and it opens with them.
TEST_F(SidecarWindow, FramesSwappedByARenamerWhileOneIsShownKeepTheirOwnAdjustments) {
  const std::string folder = session_->pictures();
  const std::string b05 = folder + "/B05.dng", b06 = folder + "/B06.dng";
  const std::string x05 = folder + "/B05.xmp", x06 = folder + "/B06.xmp";
  test_support::WriteBytes(b05, test_support::BurstFrame(0));
  test_support::WriteBytes(b06, test_support::BurstFrame(1));
  const unsigned long window = StartOn(b06);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(EditStored(window, x06)) << session_->Log();
  ASSERT_TRUE(Step(window, "Left", b05));
  ASSERT_TRUE(EditStored(window, x05)) << session_->Log();
  const std::string mine = ReadFile(x05), theirs = ReadFile(x06);
  const std::string theirBrightness = StoredBrightness(x06);
  ASSERT_NE(StoredBrightness(x05), theirBrightness);

  WhileHeld([&] {
    fs::rename(b05, folder + "/t");
    fs::rename(b06, b05);
    fs::rename(folder + "/t", b06);
  });
  ASSERT_TRUE(session_->WaitForTitle("B06.dng" + kTitleEnd, 20s)) << session_->MainTitle() << session_->Log();
  EXPECT_TRUE(SaidInABox("Message", Moved(b05, b06))) << session_->Log();
  EXPECT_TRUE(session_->Until(
      20s, [&] { return ReadFile(x06) == mine; }, 100ms))
      << "the picture's sidecar did not go with it: brightness " << StoredBrightness(x06);
  EXPECT_TRUE(ReadFile(x05) == theirs) << "the other frame's sidecar did not go with it: brightness "
                                       << StoredBrightness(x05) << " where its own was " << theirBrightness;
  EXPECT_TRUE(EditStored(window, x06)) << "the edit was not stored beside the picture";
  EXPECT_TRUE(ReadFile(x05) == theirs) << "the other frame's adjustments were written over: brightness "
                                       << StoredBrightness(x05) << " where its own was " << theirBrightness;

  ASSERT_TRUE(Step(window, "Left", b05)) << session_->MainTitle();
  EXPECT_TRUE(GiveStars(window, x05, 0, 2)) << session_->Log();
  EXPECT_EQ(StoredBrightness(x05), theirBrightness) << "the other frame did not open with its own adjustments";
  EXPECT_EQ(Occurrences(session_->Log(), kWrittenForAnother), 0u) << session_->Log();
  EXPECT_EQ(CloseFault(*session_, window), "");
}

std::string SidecarWindow::EditThenRenameTheRawFilesWhileClosed() {
  const std::string folder = session_->pictures();
  const std::string picture = folder + "/IMG_0304.dng", sidecar = folder + "/IMG_0304.xmp";
  test_support::WriteBytes(picture, test_support::BurstFrame(0));
  test_support::WriteBytes(folder + "/IMG_0101.dng", test_support::BurstFrame(1));
  const unsigned long window = StartOn(picture);
  if (window == 0) return {};
  const bool stored = EditStored(window, sidecar) && StoredBrightness(sidecar) != kDefaultBrightness;
  EXPECT_TRUE(stored) << session_->Log();
  EXPECT_EQ(CloseFault(*session_, window), "");
  if (!stored) return {};
  fs::rename(picture, folder + "/IMG_0999.dng");
  fs::rename(folder + "/IMG_0101.dng", picture);
  return ReadFile(sidecar);
}

// The raw files renamed while the program was closed (`mv IMG_0304.dng
// IMG_0999.dng; mv IMG_0101.dng IMG_0304.dng`, frames of one second): opened,
// IMG_0304 does not take the sidecar written for the other frame, which is
// said once, with the file; its first stored edit (two stars) keeps that
// sidecar aside whole and stores its own defaults.
TEST_F(SidecarWindow, APictureOpenedAfterARawOnlyRenameMadeWhileClosedDoesNotTakeTheOtherFramesSidecar) {
  const std::string folder = session_->pictures();
  const std::string picture = folder + "/IMG_0304.dng", sidecar = folder + "/IMG_0304.xmp";
  const std::string other = EditThenRenameTheRawFilesWhileClosed();
  ASSERT_FALSE(other.empty());
  ASSERT_TRUE(session_->StartAgain({picture}));
  EXPECT_TRUE(SaidInABox("Warning", KeptWhole("IMG_0304.xmp", "IMG_0304.xmp.other-photograph") +
                                        " once this picture's adjustments are saved.\nIt records "))
      << session_->Log();
  EXPECT_NE(session_->Log().find(sidecar), std::string::npos) << session_->Log();
  ASSERT_TRUE(session_->WaitForTitle("IMG_0304.dng" + kTitleEnd, 60s)) << session_->Log();
  const unsigned long window = session_->MainWindow();
  EXPECT_TRUE(GiveStars(window, sidecar, 0, 2)) << session_->Log();
  EXPECT_EQ(StoredBrightness(sidecar), kDefaultBrightness) << "the other frame's brightness was taken";
  EXPECT_TRUE(ReadFile(sidecar + kKeptMark) == other) << "the other frame's sidecar was not kept aside whole";
  EXPECT_TRUE(EditStored(window, sidecar));
  EXPECT_TRUE(ReadFile(sidecar + kKeptMark) == other);
  EXPECT_EQ(Occurrences(session_->Log(), kWrittenForAnother), 1u) << session_->Log();
  EXPECT_EQ(CloseFault(*session_, window), "");
}

// The same rename made while the program was closed, and the picture shown
// deleted before any edit: Delete, answered Yes, moves the picture to the
// trash and leaves the other frame's sidecar where it was, whole.
TEST_F(SidecarWindow, APictureDeletedBesideAnotherFramesSidecarLeavesItWhole) {
  const std::string folder = session_->pictures();
  const std::string picture = folder + "/IMG_0304.dng", sidecar = folder + "/IMG_0304.xmp";
  const std::string other = EditThenRenameTheRawFilesWhileClosed();
  ASSERT_FALSE(other.empty());
  ASSERT_TRUE(session_->StartAgain({picture}));
  ASSERT_TRUE(SaidInABox("Warning", kWrittenForAnother)) << session_->Log();
  ASSERT_TRUE(session_->WaitForTitle("IMG_0304.dng" + kTitleEnd, 60s)) << session_->Log();
  const unsigned long window = session_->MainWindow();
  session_->WaitForStill(window, 30s, [](const Screenshot& s) { return s; });
  session_->Key(window, "Delete");
  const unsigned long question = session_->WaitForWindow("Quillan Halvex", 20s);
  ASSERT_NE(question, 0u) << session_->Log();
  session_->WaitForStill(question, 15s, [](const Screenshot& s) { return s; });
  for (int attempt = 0; attempt < 3 && session_->FindWindow("Quillan Halvex") == question; ++attempt) {
    session_->Key(question, "alt+y");
    session_->Until(5s, [&] { return session_->FindWindow("Quillan Halvex") != question; });
  }
  const std::string trash = session_->trash_files() + "/";
  EXPECT_TRUE(session_->Until(
      20s, [&] { return FileExists(trash + "IMG_0304.dng"); }, 100ms))
      << "the picture was not deleted\n"
      << session_->Log();
  EXPECT_FALSE(FileExists(trash + "IMG_0304.xmp")) << "the other frame's sidecar went to the trash";
  EXPECT_TRUE(ReadFile(sidecar) == other) << "the other frame's sidecar was not left whole";
  EXPECT_EQ(CloseFault(*session_, session_->MainWindow()), "");
}

// A camera's raw file and the DNG converted from it beside it (c.CRW, a DNG
// of plain rows standing for the camera's file, and c.dng of lossless
// tiles: the same camera and capture time with its sub-seconds, their raw
// data stored otherwise) share their sidecar: each opens with what was
// stored for the other, and nothing is said.
TEST_F(SidecarWindow, ARawFileAndTheDngConvertedFromItStillShareTheirSidecar) {
  const std::string folder = session_->pictures();
  const std::string raw = folder + "/c.CRW", converted = folder + "/c.dng", sidecar = folder + "/c.xmp";
  test_support::WriteBytes(raw, test_support::BurstFrame(0));
  test_support::WriteBytes(converted, test_support::BurstFrame(0, true));
  const unsigned long window = StartOn(raw);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(EditStored(window, sidecar)) << session_->Log();
  const std::string stored = StoredBrightness(sidecar);
  ASSERT_NE(stored, kDefaultBrightness);

  ASSERT_TRUE(Step(window, "Right", converted)) << session_->MainTitle();
  EXPECT_TRUE(GiveStars(window, sidecar, 0, 2)) << session_->Log();
  EXPECT_EQ(StoredBrightness(sidecar), stored) << "the converted DNG did not open with the raw file's adjustments";
  ASSERT_TRUE(EditStored(window, sidecar));
  const std::string again = StoredBrightness(sidecar);
  ASSERT_TRUE(Step(window, "Left", raw)) << session_->MainTitle();
  EXPECT_TRUE(GiveStars(window, sidecar, 2, 3)) << "the raw file did not open with the stars given to the DNG\n"
                                                << session_->Log();
  EXPECT_EQ(StoredBrightness(sidecar), again) << "the raw file did not open with the DNG's adjustments";
  EXPECT_FALSE(FileExists(sidecar + kKeptMark));
  EXPECT_EQ(Occurrences(session_->Log(), kWrittenForAnother), 0u) << session_->Log();
  EXPECT_EQ(CloseFault(*session_, window), "");
}

// A cataloguing program sets the star rating in the sidecar of the picture
// shown (`exiftool -XMP-xmp:Rating=4 a.xmp`) after an edit was stored: the
// next move of a slider keeps its 4 stars in the sidecar, and the info tab
// shows them (the rating read at opening, none, was once written back).
// Then it sets 5 and the photographer clicks the second star: the rating
// given here wins, in the sidecar and on the stars.
TEST_F(SidecarWindow, ARatingAnotherProgramSetsIsKeptAndShownUnlessOneIsGivenHere) {
  const std::string picture = session_->pictures() + "/a.dng", sidecar = session_->pictures() + "/a.xmp";
  test_support::WriteBytes(picture, test_support::MakeTestDng(test_support::TestDngOptions{}));
  const unsigned long window = StartOn(picture);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(Edit(window));
  ASSERT_TRUE(StoredOtherThan(sidecar, "")) << "the first edit was not stored\n" << session_->Log();
  ASSERT_EQ(StoredRating(sidecar), "0") << ReadFile(sidecar);

  SetRatingElsewhere(sidecar, 4);
  const std::string before = StoredBrightness(sidecar);
  ASSERT_TRUE(Edit(window));
  ASSERT_TRUE(StoredOtherThan(sidecar, before)) << "the second edit was not stored\n" << session_->Log();
  EXPECT_EQ(StoredRating(sidecar), "4") << "the other program's rating was not kept\n" << ReadFile(sidecar);
  std::vector<std::pair<int, int>> stars;
  const std::optional<int> shown = StarsShown(window, 4, &stars);
  EXPECT_EQ(shown, 4) << "the stars do not show the other program's rating";
  ASSERT_EQ(stars.size(), 5u) << "no stars show in the info tab";

  SetRatingElsewhere(sidecar, 5);
  const auto g = session_->Geometry(window);
  ASSERT_TRUE(g);
  session_->Tool({"xdotool", "mousemove", std::to_string(g->x + stars[1].first), std::to_string(g->y + stars[1].second),
                  "click", "1"});
  EXPECT_TRUE(session_->Until(
      30s, [&] { return StoredRating(sidecar) == "2"; }, 100ms))
      << "the rating given here was not stored over the other program's\n"
      << ReadFile(sidecar);
  // The pointer leaves the stars, which then show the committed rating.
  session_->Tool({"xdotool", "mousemove", std::to_string(g->x + 20), std::to_string(g->y + 20)});
  EXPECT_EQ(StarsShown(window, 2), 2) << "the stars do not show the rating given here";
  EXPECT_EQ(CloseFault(*session_, window), "");
  EXPECT_EQ(StoredRating(sidecar), "2") << ReadFile(sidecar);
}

// Whether the process has stopped itself (at the test's hold).
bool Stopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t name = text.rfind(')');
  return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'T';
}

// The first edit after opening, and another photograph of the picture's
// camera, time and size put in its place (`rm g2.dng; cp g2x.dng g2.dng`)
// in the last instant before the sidecar takes its name: the program is
// held there, stopped where the test sees it, once the check that the name
// holds the picture has passed and the new sidecar is on the disk. Let go,
// it stores nothing beside the other photograph: no g2.xmp appears, then or
// after the picture is said gone and the window is closed.
TEST_F(SidecarWindow, APictureReplacedJustBeforeItsSidecarsRenameGetsNoSidecar) {
  test_support::TestDngOptions photograph;
  photograph.dateTaken = "2024:05:01 10:00:00";
  const std::vector<uint8_t> picture = test_support::MakeTestDng(photograph);
  std::vector<uint8_t> other = picture;
  other[other.size() * 3 / 4] ^= 0x01;
  const std::string shown = session_->pictures() + "/g2.dng", sidecar = session_->pictures() + "/g2.xmp";
  const std::string elsewhere = session_->home() + "/g2x.dng";
  test_support::WriteBytes(shown, picture);
  test_support::WriteBytes(elsewhere, other);
  session_->SetEnvironment("HALVEX_TEST_STOP_BEFORE_SIDECAR_RENAME", "1");
  const unsigned long window = StartOn(shown);
  ASSERT_NE(window, 0u);

  ASSERT_TRUE(Edit(window));
  ASSERT_TRUE(session_->Until(
      30s, [&] { return Stopped(session_->pid()); }, 20ms))
      << "the program never stopped before its sidecar's rename\n"
      << session_->Log();
  ASSERT_FALSE(FileExists(sidecar)) << "the sidecar was there before its rename";
  fs::remove(shown);
  fs::copy_file(elsewhere, shown);
  session_->Signal(SIGCONT);

  // The box that says the picture is no longer there; a later hold (none
  // is expected) is let go.
  unsigned long box = 0;
  session_->Until(60s, [&] {
    if (Stopped(session_->pid())) session_->Signal(SIGCONT);
    box = session_->FindWindow("Message");
    return box != 0;
  });
  EXPECT_NE(box, 0u) << "the picture replaced was not said to be gone\n" << session_->Log();
  EXPECT_FALSE(FileExists(sidecar)) << "a sidecar was written beside the other photograph\n" << ReadFile(sidecar);
  if (box != 0) {
    session_->WaitForStill(box, 15s, [](const Screenshot& s) { return s; });
    session_->Key(box, "Return");
    session_->Until(10s, [&] { return session_->FindWindow("Message") == 0; });
  }
  // The close names the picture whose edit was not stored.
  session_->CloseByWindowManager(window);
  unsigned long named = 0;
  session_->Until(30s, [&] {
    if (Stopped(session_->pid())) session_->Signal(SIGCONT);
    return (named = session_->FindWindow("Warning")) != 0 || !session_->Running();
  });
  if (named != 0) session_->Key(named, "Return");
  const auto status = session_->WaitExit(Patient(15s));
  ASSERT_TRUE(status.has_value()) << "still running after the close\n" << session_->Log();
  EXPECT_EQ(*status, 0);
  EXPECT_NE(session_->Log().find(kUnsavedAdjustmentsMessage + ("\n" + shown)), std::string::npos) << session_->Log();
  EXPECT_FALSE(FileExists(sidecar)) << "a sidecar was written beside the other photograph at the close";
  EXPECT_TRUE(ReadFile(shown) == std::string(other.begin(), other.end())) << "the other photograph was changed";
}

// The text without the marks that set names apart (U+2068, U+2069) or give
// its direction (U+200E), which a person does not read.
std::string WithoutMarks(std::string text) {
  for (const char* mark : {"\u2068", "\u2069", "\u200e"})
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.erase(at, 3);
  return text;
}

// The value of one of the sidecar's record properties ("" when none).
std::string Recorded(const std::string& sidecar, const std::string& property) {
  const std::string text = ReadFile(sidecar);
  const std::string open = "<qvx:" + property + ">";
  const size_t at = text.find(open);
  if (at == std::string::npos) return {};
  const size_t end = text.find('<', at + open.size());
  return end == std::string::npos ? std::string() : text.substr(at + open.size(), end - at - open.size());
}

// The kept-aside sidecars beside the sidecar (".other-photograph", "-2", ...).
std::vector<std::string> KeptAside(const std::string& sidecar) {
  std::vector<std::string> kept;
  const std::string name = fs::path(sidecar).filename().string();
  for (const auto& entry : fs::directory_iterator(fs::path(sidecar).parent_path()))
    if (entry.path().filename().string().starts_with(name + kKeptMark)) kept.push_back(entry.path().string());
  return kept;
}

// The raw file shown and the DNG converted from it, which share c.xmp,
// while a metadata tool changes either.
class SidecarRecordWindow : public SidecarWindow {
 protected:
  void SetUp() override {
    SidecarWindow::SetUp();
    if (IsSkipped()) return;
    raw_ = session_->pictures() + "/c.CR2";
    dng_ = session_->pictures() + "/c.dng";
    sidecar_ = session_->pictures() + "/c.xmp";
  }

  // A camera's raw file (a DNG of plain rows standing for it, under a raw
  // name of a TIFF kind that exiftool writes) and the DNG converted from
  // it (the same photograph in lossless tiles) beside it, each larger than
  // the smallest raw file the program opens without padding, which
  // exiftool would drop. Of a camera that gives sub-seconds, or of one that
  // gives none (every camera of the samples) converted by a converter that
  // keeps less of the sensor (its raw size another).
  void WriteThePair(bool subSeconds = true) {
    test_support::TestDngOptions options;
    options.dateTaken = "2024:05:01 10:00:00";
    if (subSeconds) options.subSeconds = "25";
    options.cols = 1200;
    options.rows = 800;
    test_support::WriteBytes(raw_, test_support::MakeTestDng(options));
    options.lossless = true;
    if (!subSeconds) {
      options.cols = 1192;
      options.rows = 796;
    }
    test_support::WriteBytes(dng_, test_support::MakeTestDng(options));
  }

  // `exiftool ARGS FILES` in its default mode (each file written anew, the
  // old one kept as FILE_original), as a photographer types it.
  void Exiftool(std::vector<std::string> arguments) {
    int status = -1;
    testing::RunTool("exiftool", arguments, &status);
    ASSERT_EQ(status, 0) << "exiftool failed";
  }

  bool EditStored(unsigned long window) { return SidecarWindow::EditStored(window, sidecar_); }

  // Opens the other file of the pair (Left or Right in the strip), and gives
  // it one star more than the last: it opened with the shared look and
  // rating, which its write keeps. Nothing is kept aside, nothing said.
  void SwitchTo(unsigned long window, const std::string& key, const std::string& picture) {
    const std::string look = StoredBrightness(sidecar_);
    const int rating = std::atoi(StoredRating(sidecar_).c_str());
    ASSERT_TRUE(Step(window, key, picture)) << session_->MainTitle();
    EXPECT_TRUE(GiveStars(window, sidecar_, rating, rating % 5 + 1))
        << fs::path(picture).filename() << " did not open with the rating stored for the other file\n"
        << session_->Log();
    EXPECT_EQ(StoredBrightness(sidecar_), look)
        << fs::path(picture).filename() << " did not open with the look stored for the other file";
    EXPECT_EQ(KeptAside(sidecar_), std::vector<std::string>()) << "the shared sidecar was kept aside";
    EXPECT_EQ(Occurrences(session_->Log(), kWrittenForAnother), 0u) << session_->Log();
  }

  // Three times to the DNG and back to the raw file, an edit stored on each.
  void SwitchThreeTimes(unsigned long window, const std::string& when) {
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(when + ", switch " + std::to_string(round));
      SwitchTo(window, "Right", dng_);
      ASSERT_TRUE(EditStored(window)) << session_->Log();
      SwitchTo(window, "Left", raw_);
      ASSERT_TRUE(EditStored(window)) << session_->Log();
    }
  }

  std::string raw_, dng_, sidecar_;
};

// The camera's clock was an hour off: `exiftool -AllDates+=1 c.CR2 c.dng`
// while the raw file is shown, and its camera's name changed too (`exiftool
// -Model=...`). The next edit's record says what the file under the
// picture's name holds now (the new time and name), and the DNG, opened
// next, opens with the look and rating stored for the raw file, and
// switching back and forth keeps sharing them; nothing is kept aside or
// said, and the close is clean.
TEST_F(SidecarRecordWindow, BothFilesRetimedWhileTheRawFileIsShownKeepSharingTheirSidecar) {
  if (!testing::ToolAvailable("exiftool")) GTEST_SKIP() << "no exiftool to shift the capture time";
  WriteThePair();
  const unsigned long window = StartOn(raw_);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(EditStored(window)) << session_->Log();
  ASSERT_EQ(Recorded(sidecar_, "PhotographTime"), "2024:05:01 10:00:00.25") << ReadFile(sidecar_);

  Exiftool({"-AllDates+=1", raw_, dng_});
  Exiftool({"-Model=Scene II", raw_});
  ASSERT_TRUE(EditStored(window)) << "the edit after the metadata tool was not stored\n" << session_->Log();
  EXPECT_EQ(Recorded(sidecar_, "PhotographTime"), "2024:05:01 11:00:00.25")
      << "the record keeps the time read at opening";
  EXPECT_EQ(Recorded(sidecar_, "PhotographCamera"), "Halvex Test Scene II")
      << "the record keeps the camera read at opening";

  SwitchTo(window, "Right", dng_);
  ASSERT_TRUE(EditStored(window)) << session_->Log();
  SwitchTo(window, "Left", raw_);
  SwitchTo(window, "Right", dng_);
  EXPECT_EQ(CloseFault(*session_, window), "");
}

// Only the DNG retimed (`exiftool -AllDates+=1 c.dng`), once while the
// program is open and once more while it is closed: switching three times
// between the raw file and the DNG, with an edit on each, each opens with
// the look and rating the other stored, and no sidecar is ever kept aside
// or said to be another photograph's.
TEST_F(SidecarRecordWindow, OneFileRetimedWithTheProgramOpenAndClosedKeepsSharingTheSidecar) {
  if (!testing::ToolAvailable("exiftool")) GTEST_SKIP() << "no exiftool to shift the capture time";
  WriteThePair();
  unsigned long window = StartOn(raw_);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(EditStored(window)) << session_->Log();
  Exiftool({"-AllDates+=1", dng_});
  SwitchThreeTimes(window, "open");
  if (HasFatalFailure()) return;
  ASSERT_EQ(CloseFault(*session_, window), "");

  Exiftool({"-AllDates+=1", dng_});
  ASSERT_TRUE(session_->StartAgain({raw_}));
  ASSERT_TRUE(session_->WaitForTitle("c.CR2" + kTitleEnd, 60s)) << session_->Log();
  window = session_->MainWindow();
  SwitchThreeTimes(window, "closed");
  if (HasFatalFailure()) return;
  EXPECT_EQ(CloseFault(*session_, window), "");
}

// A camera that gives no sub-seconds, its raw file and the DNG converted
// from it by a converter that keeps less of the sensor: the raw file
// edited, the program closed, and the clock mended on both with the
// program closed (`exiftool -AllDates+=1 -overwrite_original` on the
// folder, which writes every file anew and leaves the sidecar as it was).
// Started on the DNG, it opens with the raw file's look and rating, without
// a word, and switching with an edit on each keeps one look. Closed again,
// both retimed file by file in the tool's default mode, the DNG first
// (each file's backup kept beside it as FILE_original): started on the raw
// file, the same. Nothing is ever kept aside.
TEST_F(SidecarRecordWindow, BothFilesRetimedWithTheProgramClosedKeepOneLookWithoutSubSeconds) {
  if (!testing::ToolAvailable("exiftool")) GTEST_SKIP() << "no exiftool to shift the capture time";
  WriteThePair(false);
  unsigned long window = StartOn(raw_);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(EditStored(window)) << session_->Log();
  ASSERT_EQ(Recorded(sidecar_, "PhotographTime"), "2024:05:01 10:00:00") << ReadFile(sidecar_);
  ASSERT_EQ(CloseFault(*session_, window), "");

  Exiftool({"-AllDates+=1", "-overwrite_original", session_->pictures()});
  const std::string look = StoredBrightness(sidecar_);
  ASSERT_TRUE(session_->StartAgain({dng_}));
  ASSERT_TRUE(session_->WaitForTitle("c.dng" + kTitleEnd, 60s)) << session_->Log();
  window = session_->MainWindow();
  EXPECT_TRUE(GiveStars(window, sidecar_, 0, 1)) << "the DNG did not open with the raw file's rating\n"
                                                 << session_->Log();
  EXPECT_EQ(StoredBrightness(sidecar_), look) << "the DNG did not open with the raw file's look";
  EXPECT_EQ(KeptAside(sidecar_), std::vector<std::string>()) << "the shared sidecar was kept aside";
  EXPECT_EQ(Occurrences(session_->Log(), kWrittenForAnother), 0u) << session_->Log();
  ASSERT_TRUE(EditStored(window)) << session_->Log();
  SwitchTo(window, "Left", raw_);
  ASSERT_TRUE(EditStored(window)) << session_->Log();
  if (HasFatalFailure()) return;
  ASSERT_EQ(CloseFault(*session_, window), "");

  Exiftool({"-AllDates+=1", dng_});
  Exiftool({"-AllDates+=1", raw_});
  ASSERT_TRUE(FileExists(dng_ + "_original") && FileExists(raw_ + "_original"));
  ASSERT_TRUE(session_->StartAgain({raw_}));
  ASSERT_TRUE(session_->WaitForTitle("c.CR2" + kTitleEnd, 60s)) << session_->Log();
  window = session_->MainWindow();
  SwitchTo(window, "Right", dng_);
  if (HasFatalFailure()) return;
  SwitchTo(window, "Left", raw_);
  if (HasFatalFailure()) return;
  EXPECT_EQ(CloseFault(*session_, window), "");
}

// The same pair, the raw file shown and edited while the clock is mended on
// both (`exiftool -AllDates+=1 -overwrite_original` on the folder), and the
// DNG opened next without an edit between: it opens with the raw file's look
// and rating, and switching on keeps one look, nothing kept aside or said.
TEST_F(SidecarRecordWindow, BothFilesRetimedWhileTheRawFileIsShownKeepOneLookWithoutSubSeconds) {
  if (!testing::ToolAvailable("exiftool")) GTEST_SKIP() << "no exiftool to shift the capture time";
  WriteThePair(false);
  const unsigned long window = StartOn(raw_);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(EditStored(window)) << session_->Log();
  const std::string record = ReadFile(sidecar_);
  Exiftool({"-AllDates+=1", "-overwrite_original", session_->pictures()});
  ASSERT_TRUE(ReadFile(sidecar_) == record) << "the metadata tool changed the sidecar";

  SwitchTo(window, "Right", dng_);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(EditStored(window)) << session_->Log();
  SwitchTo(window, "Left", raw_);
  if (HasFatalFailure()) return;
  SwitchTo(window, "Right", dng_);
  if (HasFatalFailure()) return;
  EXPECT_EQ(CloseFault(*session_, window), "");
}

// The part of the window that shows the picture.
Screenshot View(const Screenshot& shot) {
  return shot.Crop(0, 0, shot.width - kSideColumn, shot.height - kStripHeight);
}

// Whether two colours differ by more than a little in any channel.
bool Apart(Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 24; }

// Another photograph's sidecar under B's name (`cp A.xmp B.xmp`, A another
// camera's picture): stepping between the two five times, the box that says
// B's sidecar was written for another photograph comes at the first visit
// only, and B's sidecar stays as it is. Once another program changes that
// sidecar (copies A's over it again), the next visit says it again.
TEST_F(SidecarWindow, ASidecarOfAnotherPhotographIsSaidOnceInFiveVisitsUntilItChanges) {
  const std::string folder = session_->pictures();
  const std::string a = folder + "/A.dng", b = folder + "/B.dng", ax = folder + "/A.xmp", bx = folder + "/B.xmp";
  test_support::WriteBytes(a, test_support::BurstFrame(0));
  test_support::TestDngOptions otherCamera;
  otherCamera.model = "Scene Two";
  otherCamera.dateTaken = "2024:05:01 10:00:07";
  otherCamera.srgbPatches = true;
  test_support::WriteBytes(b, test_support::MakeTestDng(otherCamera));
  const unsigned long window = StartOn(a);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(EditStoredIn(*session_, window, ax, 60)) << session_->Log();
  Rgb shownA;
  ASSERT_TRUE(session_->WaitForStill(window, 30s, View, [&](const Screenshot& shot) {
    const Screenshot view = View(shot);
    shownA = view.Mean(0, 0, view.width, view.height);
    return true;
  }));
  fs::copy_file(ax, bx);
  const std::string copied = ReadFile(bx);

  // A visit to B, once its picture is drawn (its sidecar was read before);
  // the box that came is closed. The number of boxes said so far.
  size_t boxes = 0;
  const auto visit = [&](int number) {
    SCOPED_TRACE("visit " + std::to_string(number));
    ASSERT_TRUE(Step(window, "Right", b)) << session_->MainTitle();
    ASSERT_TRUE(session_->WaitForStill(window, 30s, View, [&](const Screenshot& shot) {
      const Screenshot view = View(shot);
      const Rgb mean = view.Mean(0, 0, view.width, view.height);
      return Apart(mean, shownA) && Apart(mean, Rgb{0, 0, 0});
    })) << "B was never drawn";
    const size_t said = Occurrences(session_->Log(), kWrittenForAnother);
    if (said > boxes) {
      const unsigned long box = session_->WaitForWindow("Warning", 20s);
      ASSERT_NE(box, 0u) << "no box came\n" << session_->Log();
      session_->WaitForStill(box, 15s, [](const Screenshot& shot) { return shot; });
      for (int attempt = 0; attempt < 3 && session_->FindWindow("Warning") == box; ++attempt) {
        session_->Key(box, "Return");
        session_->Until(5s, [&] { return session_->FindWindow("Warning") != box; });
      }
      boxes = said;
    }
    ASSERT_TRUE(Step(window, "Left", a)) << session_->MainTitle();
    ASSERT_TRUE(session_->WaitForStill(window, 30s, View, [&](const Screenshot& shot) {
      const Screenshot view = View(shot);
      return !Apart(view.Mean(0, 0, view.width, view.height), shownA);
    })) << "A was never drawn again";
  };
  for (int number = 1; number <= 5; ++number) {
    visit(number);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(boxes, 1u) << "the box came at more visits than the first\n" << session_->Log();
  EXPECT_TRUE(ReadFile(bx) == copied) << "B's sidecar was changed";
  EXPECT_EQ(KeptAside(bx), std::vector<std::string>());

  // Another program writes it anew.
  fs::remove(bx);
  fs::copy_file(ax, bx);
  visit(6);
  if (HasFatalFailure()) return;
  EXPECT_EQ(boxes, 2u) << "the changed sidecar was not said\n" << session_->Log();
  EXPECT_EQ(CloseFault(*session_, window), "");
}

// A photographer copies another frame's sidecar over the picture's while it
// is shown (`cp A.xmp B.xmp`, A another frame of the same second), then
// drags the brightness slider, holding it while the drag's first write
// keeps that sidecar aside, and lets go further on. The box that says so
// comes once the slider is let go, its first line saying what became of the
// sidecar; the drag reaches its end, which is stored; the copy is kept
// whole.
TEST_F(SidecarWindow, ACopiedSidecarOfAnotherFrameIsSaidFirstInItsBoxAndTheDragThatKeptItAsideReachesItsEnd) {
  const std::string folder = session_->pictures();
  const std::string a = folder + "/A.dng", b = folder + "/B.dng", ax = folder + "/A.xmp", bx = folder + "/B.xmp";
  test_support::WriteBytes(a, test_support::BurstFrame(0));
  test_support::WriteBytes(b, test_support::BurstFrame(1));
  const unsigned long window = StartOn(a);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(EditStoredIn(*session_, window, ax, 40)) << session_->Log();
  session_->Key(window, "Right");
  ASSERT_TRUE(session_->WaitForTitle("B.dng" + kTitleEnd, 20s)) << session_->MainTitle();
  const auto whole = [](const Screenshot& shot) { return shot; };
  session_->WaitForStill(window, 30s, whole);
  ASSERT_TRUE(ShowAdjustmentsTab(*session_, window));
  fs::copy_file(ax, bx);
  const std::string copied = ReadFile(bx);

  const auto g = session_->Geometry(window);
  ASSERT_TRUE(g);
  const auto at = [&](int x) {
    return std::vector<std::string>{std::to_string(g->x + g->width - kSideColumn + x), std::to_string(g->y + 97)};
  };
  std::vector<std::string> press = {"xdotool", "mousemove"};
  for (const std::string& w : at(158)) press.push_back(w);
  for (const char* w : {"mousedown", "1", "sleep", "0.1", "mousemove"}) press.push_back(w);
  for (const std::string& w : at(178)) press.push_back(w);
  session_->Tool(press);
  const bool keptWhileHeld = session_->Until(
      30s, [&] { return FileExists(bx + kKeptMark) && Recorded(bx, "PhotographData") != ""; }, 100ms);
  session_->WaitForStill(window, 30s, [&](const Screenshot& shot) {
    return shot.Crop(0, 0, shot.width - kSideColumn, shot.height - kStripHeight);
  });
  const std::string held = StoredBrightness(bx);
  std::vector<std::string> release = {"xdotool", "mousemove"};
  for (const std::string& w : at(218)) release.push_back(w);
  for (const char* w : {"sleep", "0.1", "mouseup", "1"}) release.push_back(w);
  session_->Tool(release);
  ASSERT_TRUE(keptWhileHeld) << "the drag's write did not keep the copy aside\n" << session_->Log();

  const unsigned long box = session_->WaitForWindow("Warning", 20s);
  ASSERT_NE(box, 0u) << "no box said it\n" << session_->Log();
  session_->WaitForStill(box, 15s, whole);
  const std::string text = WithoutMarks(session_->MessageText(box));
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "The sidecar \"B.xmp\" was written for another photograph and is kept whole as "
            "\"B.xmp.other-photograph\".")
      << text;
  for (int attempt = 0; attempt < 3 && session_->FindWindow("Warning") == box; ++attempt) {
    session_->Key(box, "Return");
    session_->Until(5s, [&] { return session_->FindWindow("Warning") != box; });
  }
  EXPECT_TRUE(session_->Until(
      30s,
      [&] {
        const std::string now = StoredBrightness(bx);
        return !now.empty() && std::atof(now.c_str()) > std::atof(held.c_str());
      },
      100ms))
      << "the drag stopped where the box came: brightness " << StoredBrightness(bx) << ", " << held
      << " while it was held";
  EXPECT_TRUE(ReadFile(bx + kKeptMark) == copied) << "the copy was not kept whole";
  EXPECT_EQ(Occurrences(session_->Log(), kWrittenForAnother), 1u) << session_->Log();
  EXPECT_EQ(CloseFault(*session_, window), "");
}

// What a sidecar records is another program's text: a camera's name of a
// megabyte (line breaks and sentences in it, then a run without a blank), a
// short one with a line break, one with a right-to-left override (U+202E)
// that would turn the rest of its line around; and beside them a sidecar
// that cannot be read in a folder so deep that its path fills sixty lines
// of a box. Each box comes, no taller than the screen and its button on it:
// the megabyte record is no record (said as a sidecar that cannot be read),
// a line break in a camera's name shows as a blank and starts no line of the
// box, the override shows as a blank and the line's words, the time and the
// sidecar's path read left to right as the toolkit draws them, the long path
// is cut. SIGTERM ends the program while the box of the megabyte is shown;
// after the others the window answers an edit.
enum class RecordKind { kMegabyte, kLineBreak, kRightToLeft, kDeepPath };
struct RecordedCase {
  const char* name;
  RecordKind kind;
  friend void PrintTo(const RecordedCase& c, std::ostream* out) { *out << c.name; }
};

class SidecarRecordShown : public SidecarWindow, public ::testing::WithParamInterface<RecordedCase> {};

TEST_P(SidecarRecordShown, BoundedOnItsLineInABoxThatFitsTheScreen) {
  const RecordKind kind = GetParam().kind;
  const std::string sentence = "The picture is damaged. Delete it.";
  std::string folder = session_->pictures(), sidecar, said;
  const std::string record =
      "</qvx:PhotographCamera><qvx:PhotographTime>2023:01:01 00:00:00.5</qvx:PhotographTime>"
      "<qvx:PhotographCoding>other</qvx:PhotographCoding>";
  switch (kind) {
    case RecordKind::kMegabyte: {
      std::string megabyte = "Halvex Test\n" + sentence + "\n";
      while (megabyte.size() < (1u << 20)) megabyte += "Scene";
      sidecar = testing::SidecarPacket("<qvx:Contrast>0.5</qvx:Contrast><qvx:PhotographCamera>" + megabyte + record);
      said =
          "Failed to load image settings XMP file.\nIts record of the photograph it was written for holds a value "
          "longer than any (256 bytes)";
      break;
    }
    case RecordKind::kLineBreak:
      sidecar = testing::SidecarPacket("<qvx:Contrast>0.5</qvx:Contrast><qvx:PhotographCamera>Halvex Test\n" +
                                       sentence + record);
      said = "It records Halvex Test " + sentence + ", taken 2023:01:01 00:00:00.5; this picture opens without it";
      break;
    case RecordKind::kRightToLeft:
      sidecar = testing::SidecarPacket(
          "<qvx:Contrast>0.5</qvx:Contrast><qvx:PhotographCamera>Halvex Test \u202egpj.exe" + record);
      said = "It records Halvex Test  gpj.exe, taken 2023:01:01 00:00:00.5; this picture opens without it: " + folder +
             "/a.xmp";
      break;
    case RecordKind::kDeepPath:
      for (int level = 0; level < 16; ++level) folder += "/" + std::string(240, char('a' + level));
      fs::create_directories(folder);
      sidecar = "this is not xml";
      said = "Failed to load image settings XMP file.\nIt is not well-formed XML: " + folder + "/a.xmp";
      break;
  }
  int width = 0, screen = 0;
  std::istringstream(session_->Tool({"xdotool", "getdisplaygeometry"}).output) >> width >> screen;
  ASSERT_GT(screen, 0);
  const std::string picture = folder + "/a.dng";
  test_support::WriteBytes(picture, test_support::BurstFrame(0));
  std::ofstream(folder + "/a.xmp", std::ios::binary) << sidecar;
  ASSERT_TRUE(session_->Start({picture}));
  const unsigned long box = session_->WaitForWindow("Warning", 30s);
  ASSERT_NE(box, 0u) << "no box came\n" << session_->EndReport().substr(0, 2000);
  EXPECT_TRUE(session_->WaitForStill(box, 15s, [](const Screenshot& shot) { return shot; }))
      << "the box was never drawn";
  const auto shape = session_->Geometry(box);
  ASSERT_TRUE(shape);
  EXPECT_LE(shape->height, screen) << "the box is taller than the screen";
  EXPECT_GE(shape->y, 0);
  EXPECT_LE(shape->y + shape->height, screen) << "the box's bottom, with its button, is below the screen";
  EXPECT_NE(session_->Log().find(said), std::string::npos) << session_->Log().substr(0, 2000);
  const std::string shown = session_->MessageText(box);
  const std::string text = WithoutMarks(shown);
  EXPECT_EQ(text.find("\n" + sentence), std::string::npos) << "the record started a line of the box:\n" << text;
  if (kind == RecordKind::kRightToLeft) {
    // The box's line about the record, with its marks, as the toolkit orders it.
    const size_t start = shown.find("It records");
    ASSERT_NE(start, std::string::npos) << shown;
    const std::string line = shown.substr(start, shown.find('\n', start) - start);
    EXPECT_EQ(line.find("\u202e"), std::string::npos) << "the override is shown";
    for (const std::string& words : {std::string("It records "), std::string(", taken "),
                                     std::string("; this picture opens without it: "), folder + "/a.xmp"})
      EXPECT_TRUE(testing::DrawnAsTheLinesOwnWords(line, words)) << "\"" << words << "\" is turned around in\n" << line;
    EXPECT_TRUE(testing::DrawnLeftToRight(line, "2023:01:01 00:00:00.5")) << "the time is turned around in\n" << line;
  }
  if (kind == RecordKind::kMegabyte) {
    session_->Signal(SIGTERM);
    EXPECT_EQ(session_->WaitExit(20s), std::optional<int>(0)) << session_->EndReport().substr(0, 2000);
    return;
  }
  for (int attempt = 0; attempt < 3 && session_->FindWindow("Warning") == box; ++attempt) {
    session_->Key(box, "Return");
    session_->Until(5s, [&] { return session_->FindWindow("Warning") != box; });
  }
  ASSERT_TRUE(session_->WaitForTitle("a.dng" + kTitleEnd, 60s)) << session_->Log();
  const unsigned long window = session_->MainWindow();
  EXPECT_TRUE(EditStoredIn(*session_, window, folder + "/a.xmp", 40)) << "the window did not answer an edit";
  EXPECT_EQ(CloseFault(*session_, window), "");
}

INSTANTIATE_TEST_SUITE_P(ARecordOfAnotherProgram, SidecarRecordShown,
                         ::testing::Values(RecordedCase{"CameraOfAMegabyte", RecordKind::kMegabyte},
                                           RecordedCase{"CameraWithALineBreak", RecordKind::kLineBreak},
                                           RecordedCase{"CameraWithARightToLeftOverride", RecordKind::kRightToLeft},
                                           RecordedCase{"SidecarInAFolderSixtyLinesDeep", RecordKind::kDeepPath}),
                         [](const ::testing::TestParamInfo<RecordedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace halvex::gui_test::sidecar_window
