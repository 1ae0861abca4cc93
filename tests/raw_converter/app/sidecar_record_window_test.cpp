// The sidecar's record of the photograph it was written for, in the running
// program, while a metadata tool changes the picture's file or its DNG's:
// the two keep sharing their sidecar; a sidecar of another photograph is
// said in a box whose first line says what became of it, and a slider
// dragged meanwhile reaches the end of its drag; a record of a megabyte, or
// one with a line break in it, is shown bounded, on its line.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "raw_converter/gui_session.h"
#include "raw_converter/picture_window_test.h"
#include "rawconverterlib/settings/xmp_sidecar.h"
#include "support/engine_files.h"
#include "support/export_files.h"
#include "support/run_tool.h"

// A namespace of its own: the window tests compile in batches.
namespace halvex::gui_test::sidecar_record_window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTitleEnd = std::string(" - ") + kProductTitle;
// How the box about a sidecar of another photograph says so, and the mark
// of the name such a sidecar is kept under.
const std::string kWrittenForAnother = "was written for another photograph";
const std::string kKeptMark = ".other-photograph";

size_t Occurrences(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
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

class SidecarRecordWindow : public PictureWindowTest {
 protected:
  void SetUp() override {
    PictureWindowTest::SetUp();
    if (IsSkipped()) return;
    raw_ = session_->pictures() + "/c.CR2";
    dng_ = session_->pictures() + "/c.dng";
    sidecar_ = session_->pictures() + "/c.xmp";
  }

  // A camera's raw file (a DNG of plain rows standing for it, under a raw
  // name of a TIFF kind that exiftool writes) and the DNG converted from
  // it (the same photograph in lossless tiles) beside it.
  void WriteThePair() {
    test_support::WriteBytes(raw_, test_support::BurstFrame(0));
    test_support::WriteBytes(dng_, test_support::BurstFrame(0, true));
  }

  // `exiftool ARGS FILES` in its default mode (each file written anew, the
  // old one kept as FILE_original), as a photographer types it.
  void Exiftool(std::vector<std::string> arguments) {
    int status = -1;
    testing::RunTool("exiftool", arguments, &status);
    ASSERT_EQ(status, 0) << "exiftool failed";
  }

  // The drag of the brightness slider, stored in the shared sidecar.
  bool EditStored(unsigned long window) {
    static const int kDistances[] = {40, -30, 60, -50};
    return EditStoredIn(*session_, window, sidecar_, kDistances[edits_++ % 4]);
  }

  // The stars of the info tab once they show `shown`, and the star `given`
  // clicked: stored in the shared sidecar with the look the picture opened
  // with. False when the stars did not show that rating, or the new one was
  // not stored.
  bool GiveStars(unsigned long window, int shown, int given) {
    std::vector<std::pair<int, int>> stars;
    for (int attempt = 0; attempt < 5; ++attempt) {
      const auto g = session_->Geometry(window);
      if (!g) return false;
      if (attempt == 0 || stars.size() != 5)
        session_->Tool({"xdotool", "mousemove", std::to_string(g->x + g->width - kSideColumn + 143),
                        std::to_string(g->y + 8), "click", "1"});
      if (session_->WaitForScreen(window, 4s, [&](const Screenshot& shot) {
            stars.clear();
            return ShownStars(shot, &stars) == shown;
          }))
        break;
    }
    const auto g = session_->Geometry(window);
    if (stars.size() != 5 || !g) return false;
    session_->Tool({"xdotool", "mousemove", std::to_string(g->x + stars[size_t(given - 1)].first),
                    std::to_string(g->y + stars[size_t(given - 1)].second), "click", "1"});
    return session_->Until(
        30s, [&] { return StoredRating() == given; }, 100ms);
  }

  // The stars of the info tab's "Rating" row as drawn: the number shown
  // full, the others dim; none when the row does not show five stars.
  static std::optional<int> ShownStars(const Screenshot& shot, std::vector<std::pair<int, int>>* centres) {
    const int left = shot.width - kSideColumn;
    const auto lit = [](int threshold) {
      return [threshold](Rgb p) { return std::max({p.r, p.g, p.b}) >= threshold; };
    };
    const auto labels = LitRows(shot, left + 20, left + 130, 60, shot.height - kStripHeight - 20, lit(40));
    if (labels.empty()) return std::nullopt;
    const int top = labels.back().first - 6, bottom = labels.back().second + 6;
    const auto stars = LitColumns(shot, left + 130, shot.width - 1, top, bottom, lit(40));
    if (stars.size() != 5) return std::nullopt;
    int full = 0;
    for (const auto& [first, last] : stars) {
      centres->emplace_back((first + last) / 2, (top + bottom) / 2);
      full += !LitColumns(shot, first, last, top, bottom, lit(160)).empty();
    }
    return full;
  }

  // The rating the shared sidecar holds (-1: none).
  int StoredRating() const {
    const std::string text = ReadFile(sidecar_);
    const size_t open = text.find("<xmp:Rating>");
    return open == std::string::npos ? -1 : std::atoi(text.c_str() + open + 12);
  }

  // Opens the other file of the pair (Left or Right in the strip), and gives
  // it one star more than the last: it opened with the shared look and
  // rating, which its write keeps. Nothing is kept aside, nothing said.
  void SwitchTo(unsigned long window, const std::string& key, const std::string& picture) {
    const std::string look = StoredBrightness(sidecar_);
    const int rating = StoredRating();
    session_->Key(window, key);
    ASSERT_TRUE(session_->WaitForTitle(fs::path(picture).filename().string() + kTitleEnd, 20s))
        << session_->MainTitle();
    EXPECT_TRUE(GiveStars(window, rating, rating % 5 + 1))
        << fs::path(picture).filename() << " did not open with the rating stored for the other file\n"
        << session_->Log();
    EXPECT_EQ(StoredBrightness(sidecar_), look)
        << fs::path(picture).filename() << " did not open with the look stored for the other file";
    EXPECT_EQ(KeptAside(sidecar_), std::vector<std::string>()) << "the shared sidecar was kept aside";
    EXPECT_EQ(Occurrences(session_->Log(), kWrittenForAnother), 0u) << session_->Log();
  }

  std::string raw_, dng_, sidecar_;
  int edits_ = 0;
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
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("open, switch " + std::to_string(round + 1));
    SwitchTo(window, "Right", dng_);
    ASSERT_TRUE(EditStored(window)) << session_->Log();
    SwitchTo(window, "Left", raw_);
    ASSERT_TRUE(EditStored(window)) << session_->Log();
  }
  ASSERT_EQ(CloseFault(*session_, window), "");

  Exiftool({"-AllDates+=1", dng_});
  ASSERT_TRUE(session_->StartAgain({raw_}));
  ASSERT_TRUE(session_->WaitForTitle("c.CR2" + kTitleEnd, 60s)) << session_->Log();
  window = session_->MainWindow();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("closed, switch " + std::to_string(round + 1));
    SwitchTo(window, "Right", dng_);
    ASSERT_TRUE(EditStored(window)) << session_->Log();
    SwitchTo(window, "Left", raw_);
    ASSERT_TRUE(EditStored(window)) << session_->Log();
  }
  EXPECT_EQ(CloseFault(*session_, window), "");
}

// A photographer copies another frame's sidecar over the picture's while it
// is shown (`cp A.xmp B.xmp`, A another frame of the same second), then
// drags the brightness slider, holding it while the drag's first write
// keeps that sidecar aside, and lets go further on. The box that says so
// comes once the slider is let go, its first line saying what became of the
// sidecar; the drag reaches its end, which is stored; the copy is kept
// whole.
TEST_F(SidecarRecordWindow, ACopiedSidecarOfAnotherFrameIsSaidFirstInItsBoxAndTheDragThatKeptItAsideReachesItsEnd) {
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
// megabyte (line breaks and sentences in it), a short one with a line
// break, and beside them a sidecar that cannot be read in a folder so deep
// that its path fills fifty lines. Each box comes, no taller than the
// screen: the megabyte record is no record (said as a sidecar that cannot
// be read), a line break in a camera's name shows as a blank and starts no
// line of the box, the long path is cut. SIGTERM ends the program while
// the first box is shown; after the others the window answers an edit.
TEST_F(SidecarRecordWindow, ARecordOfAMegabyteOrWithALineBreakIsShownBoundedOnItsLineInABoxThatFits) {
  const std::string sentence = "The picture is damaged. Delete it.";
  std::string megabyte = "Halvex Test\n" + sentence + "\n";
  while (megabyte.size() < (1u << 20)) megabyte += "Scene ";
  std::string deep = session_->pictures();
  for (int level = 0; level < 12; ++level) deep += "/" + std::string(240, char('a' + level));
  fs::create_directories(deep);
  const struct {
    const char* what;
    std::string folder;
    std::string sidecar;  // the sidecar's text
    std::string said;     // the box's first line, as the log holds it
  } cases[] = {
      {"a camera of a megabyte", session_->pictures(),
       testing::SidecarPacket("<qvx:Contrast>0.5</qvx:Contrast><qvx:PhotographCamera>" + megabyte +
                              "</qvx:PhotographCamera><qvx:PhotographTime>2023:01:01 00:00:00.5</"
                              "qvx:PhotographTime><qvx:PhotographCoding>other</qvx:PhotographCoding>"),
       "Failed to load image settings XMP file.\nIts record of the photograph it was written for holds a value "
       "longer than any (256 bytes)"},
      {"a camera with a line break", session_->pictures(),
       testing::SidecarPacket("<qvx:Contrast>0.5</qvx:Contrast><qvx:PhotographCamera>Halvex Test\n" + sentence +
                              "</qvx:PhotographCamera><qvx:PhotographTime>2023:01:01 00:00:00.5</"
                              "qvx:PhotographTime><qvx:PhotographCoding>other</qvx:PhotographCoding>"),
       "It records Halvex Test " + sentence + ", taken 2023:01:01 00:00:00.5; this picture opens without it"},
      {"a path of fifty lines", deep, "this is not xml",
       "Failed to load image settings XMP file.\nIt is not well-formed XML: " + deep + "/a.xmp"},
  };
  int screen = 0;
  std::istringstream(session_->Tool({"xdotool", "getdisplaygeometry"}).output) >> screen;
  ASSERT_GT(screen, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string picture = c.folder + "/a.dng";
    test_support::WriteBytes(picture, test_support::BurstFrame(0));
    std::ofstream(c.folder + "/a.xmp", std::ios::binary) << c.sidecar;
    const bool first = &c == &cases[0];
    ASSERT_TRUE(first ? session_->Start({picture}) : session_->StartAgain({picture}));
    const unsigned long box = session_->WaitForWindow("Warning", 30s);
    ASSERT_NE(box, 0u) << "no box came\n" << session_->EndReport();
    EXPECT_TRUE(session_->WaitForStill(box, 15s, [](const Screenshot& shot) { return shot; }))
        << "the box was never drawn";
    const auto shape = session_->Geometry(box);
    ASSERT_TRUE(shape);
    EXPECT_LE(shape->height, screen) << "the box is taller than the screen";
    EXPECT_NE(session_->Log().find(c.said), std::string::npos) << session_->Log().substr(0, 2000);
    const std::string text = WithoutMarks(session_->MessageText(box));
    EXPECT_EQ(text.find("\n" + sentence), std::string::npos) << "the record started a line of the box:\n" << text;
    if (first) {
      session_->Signal(SIGTERM);
      EXPECT_EQ(session_->WaitExit(20s), std::optional<int>(0)) << session_->EndReport();
      continue;
    }
    for (int attempt = 0; attempt < 3 && session_->FindWindow("Warning") == box; ++attempt) {
      session_->Key(box, "Return");
      session_->Until(5s, [&] { return session_->FindWindow("Warning") != box; });
    }
    ASSERT_TRUE(session_->WaitForTitle("a.dng" + kTitleEnd, 60s)) << session_->Log();
    const unsigned long window = session_->MainWindow();
    EXPECT_TRUE(EditStoredIn(*session_, window, c.folder + "/a.xmp", 40)) << "the window did not answer an edit";
    EXPECT_EQ(CloseFault(*session_, window), "");
  }
}

}  // namespace
}  // namespace halvex::gui_test::sidecar_record_window
