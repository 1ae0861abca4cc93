// The main window as a person uses it: the crop dialog leaves and returns
// with the minimized window; the keys reach the picture after a click in the
// folder tree, on a thumbnail or in the picture; the wheel scrolls the side
// panel, the strip or zooms the picture by where it is turned and what holds it;
// a failed check of the window toolkit is said and the program goes on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "raw_converter/gui_session.h"
#include "support/engine_files.h"
#include "support/window_pictures.h"

namespace halvex::gui_test {
namespace {

using namespace std::chrono_literals;

// The crop button of the strip's toolbar; a click that comes before the
// toolbar is built does nothing, so a person clicks again. The crop window,
// or 0.
unsigned long OpenCropDialog(HalvexSession& session, unsigned long window) {
  unsigned long dialog = 0;
  for (int attempt = 0; attempt < 5 && dialog == 0; ++attempt) {
    const auto g = session.Geometry(window);
    if (!g) return 0;
    session.Tool({"xdotool", "mousemove", std::to_string(g->x + g->width - 513),
                  std::to_string(g->y + g->height - 151 + 11), "click", "1"});
    dialog = session.WaitForWindow("Crop", 2s);
  }
  return dialog;
}

TEST(MainFrameWindow, CropDialogLeavesAndReturnsWithTheMinimizedWindow) {
  const std::string picture = SamplesFolder() + "/dng/rggb-10bit-ljpeg-tiles.dng";
  if (!std::filesystem::exists(picture)) GTEST_SKIP() << "no samples at " << SamplesFolder();
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  CopyFile(picture, session.pictures() + "/a.dng");
  ASSERT_TRUE(session.Start({session.pictures() + "/a.dng"}));
  ASSERT_TRUE(session.WaitForTitle("a.dng - Quillan Halvex 2.28", 20s)) << session.Log();
  const unsigned long window = session.MainWindow();
  ASSERT_NE(window, 0u);

  unsigned long dialog = OpenCropDialog(session, window);
  ASSERT_NE(dialog, 0u) << "the crop tool opened no dialog";

  session.Tool({"xdotool", "windowminimize", std::to_string(window)});
  EXPECT_TRUE(WaitUntilGone(session, "Crop", 5s)) << "the crop dialog stayed with the window minimized";
  // The minimized window itself is still listed.
  EXPECT_EQ(session.MainWindow(), window);

  session.Tool({"wmctrl", "-i", "-a", std::to_string(window)});
  dialog = session.WaitForWindow("Crop", 5s);
  ASSERT_NE(dialog, 0u) << "the crop dialog did not return with the window";
  // It returns drawn: its list and buttons, not an empty square.
  const bool drawn = session.WaitForScreen(dialog, 5s, [](const Screenshot& shot) {
    return shot.ShareNear(0, 0, shot.width, shot.height, shot.At(1, 1), 8) < 0.9;
  });
  EXPECT_TRUE(drawn) << "the returned crop dialog shows nothing";

  session.CloseByWindowManager(window);
  EXPECT_TRUE(session.WaitExit(10s).has_value());
}

// Closing the window with the crop tool open: the floating crop window goes
// with the main window, not some time after it while the program stops its
// threads.
TEST(MainFrameWindow, ClosingTakesTheCropWindowAwayWithTheMainWindow) {
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  // A large picture, whose full-size work is still going on at the close, and
  // a thumbnail cache of many old entries, which the close prunes: the
  // program takes its time to end.
  test_support::TestDngOptions options;
  options.cols = 6016;
  options.rows = 4016;
  test_support::WriteBytes(session.pictures() + "/a.dng", test_support::MakeTestDng(options));
  const std::string cache = session.home() + "/.cache/Quillan Halvex";
  std::filesystem::create_directories(cache);
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  for (int i = 0; i < 20000; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/Picturesold%05d-%016x.tm2", i, i);
    const std::string path = cache + name;
    std::ofstream(path) << "x";
    std::filesystem::last_write_time(path, old);
  }
  ASSERT_TRUE(session.Start({session.pictures() + "/a.dng"}));
  ASSERT_TRUE(session.WaitForTitle("a.dng - Quillan Halvex 2.28", 20s)) << session.Log();
  const unsigned long window = session.MainWindow();
  ASSERT_NE(window, 0u);
  const unsigned long dialog = OpenCropDialog(session, window);
  ASSERT_NE(dialog, 0u) << "the crop tool opened no dialog";

  session.CloseByWindowManager(window);
  int polls_with_crop_alone = 0, polls = 0;
  const auto end = Clock::now() + Patient(15s);
  while (session.Running() && Clock::now() < end) {
    const bool main_listed = session.FindWindow("a.dng - Quillan Halvex 2.28") != 0;
    const bool crop_listed = session.FindWindow("Crop") != 0;
    ++polls;
    if (!main_listed && crop_listed && session.Running()) ++polls_with_crop_alone;
  }
  EXPECT_EQ(polls_with_crop_alone, 0) << "the crop window stayed after the main window went, in "
                                      << polls_with_crop_alone << " of " << polls << " looks";
  const auto status = session.WaitExit(15s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

// One run of the program in a fresh home with its own X server.
class MainFrameWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<XServer>();
    if (!server_->failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server_->failure();
    session_ = std::make_unique<HalvexSession>(*server_);
  }

  // Generated raw files named after their index, their previews of the
  // index's colour.
  void Put(const std::string& folder, const std::string& stem, int count) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i)
      WriteDng(folder + "/" + stem + std::to_string(i) + ".dng", MakeDng(kLayouts[0], EntryColor(i)));
  }

  unsigned long StartOn(const std::string& picture) {
    EXPECT_TRUE(session_->Start({picture}));
    const std::string name = std::filesystem::path(picture).filename().string();
    if (!session_->WaitForTitle(name + " - " + kProductTitle, 20s)) return 0;
    const unsigned long window = session_->MainWindow();
    // Laid out and drawn: the strip shows the folder's thumbnails, two of
    // them (the one of a folder of one picture).
    size_t pictures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(picture).parent_path()))
      pictures += entry.path().extension() == ".dng";
    session_->WaitForScreen(
        window, 10s, [&](const Screenshot& s) { return SeenThumbnails(s).size() >= std::min<size_t>(pictures, 2); });
    return window;
  }

  // A folder of `count` pictures, the first of them shown: large enough to
  // be fitted below the zoom's upper limit of 200 %.
  unsigned long StartOnALargePicture(int count) {
    Put(session_->pictures(), "pic", count);
    DngLayout large = kLayouts[0];
    large.raw_cols = 1200;
    large.raw_rows = 900;
    WriteDng(session_->pictures() + "/pic0.dng", MakeDng(large, EntryColor(0)));
    return StartOn(session_->pictures() + "/pic0.dng");
  }

  void Click(unsigned long window, int x, int y) {
    const auto g = session_->Geometry(window);
    if (g) session_->Tool({"xdotool", "mousemove", std::to_string(g->x + x), std::to_string(g->y + y), "click", "1"});
  }

  // The pointer over the picture, away from the strip and the panel.
  void PointerOverPicture(unsigned long window) {
    const auto g = session_->Geometry(window);
    if (g) session_->Tool({"xdotool", "mousemove", std::to_string(g->x + 300), std::to_string(g->y + 250)});
  }

  bool TitleIs(const std::string& name, milliseconds timeout = 10s) {
    return session_->WaitForTitle(name + " - " + kProductTitle, timeout);
  }

  void CloseAndExpectCleanExit(unsigned long window) { EXPECT_EQ(CloseFault(*session_, window), ""); }

  std::unique_ptr<XServer> server_;
  std::unique_ptr<HalvexSession> session_;
};

// The folder tree has the keys only while the user works in it: a folder
// clicked in the tree, a thumbnail or the picture clicked, and the keys of
// the main window work at once; a letter never type-selects in the tree.
TEST_F(MainFrameWindowTest, TheKeysReachThePictureAfterAClickInTheTreeOnAThumbnailOrInThePicture) {
  const std::string home = session_->home();
  Put(home + "/Desktop", "desk", 2);
  Put(home + "/Pictures", "pic", 2);
  // Folders without raw files: a click on one leaves the keys in the tree.
  std::filesystem::create_directories(home + "/notes");
  const unsigned long window = StartOn(home + "/Pictures/pic0.dng");
  ASSERT_NE(window, 0u) << session_->MainTitle();

  // The tree lists the home folder's folders by name: bin, Desktop, notes
  // and Pictures, which is selected.
  std::optional<TreeRow> pictures;
  ASSERT_TRUE(session_->WaitForScreen(window, 10s, [&](const Screenshot& s) { return (pictures = SelectedRow(s)); }))
      << "the browsed folder is not selected in the tree";
  const int row = pictures->bottom - pictures->top + 1;
  ASSERT_GT(row, 12);
  auto click_row = [&](int rows_above) { Click(window, pictures->x, pictures->y - rows_above * row); };

  // Keys that reach the tree instead of the picture select other folders of
  // the real file system, and a letter typed into a name being edited there
  // renames a folder: the test stops at the first key that goes astray.

  // A folder clicked in the tree: its first picture opens and the keys go to it.
  click_row(2);
  ASSERT_TRUE(TitleIs("desk0.dng", 20s)) << "the click did not open the desktop folder: " << session_->MainTitle();
  session_->Key(window, "Right");
  ASSERT_TRUE(TitleIs("desk1.dng")) << "Right after a click in the tree: " << session_->MainTitle();

  // A folder without pictures keeps the keys in the tree; a click in the
  // picture takes them back: O opens that folder in the file manager.
  click_row(1);
  ASSERT_TRUE(session_->WaitForScreen(window, 10s, [](const Screenshot& s) { return SeenThumbnails(s).empty(); }))
      << "the click did not list the empty folder";
  PointerOverPicture(window);
  Click(window, 300, 250);
  session_->Key(window, "o");
  session_->Until(10s, [&] { return !session_->XdgOpenLog().empty(); });
  ASSERT_EQ(session_->XdgOpenLog(), home + "/notes\n") << "O after a click in the picture";

  // In the tree again; a picture dropped from another folder and a click on
  // its thumbnail give the keys back to the picture. D (diagnostics) then
  // selects nothing in the tree: the strip keeps its folder.
  const auto shot = session_->Capture(window);
  ASSERT_TRUE(shot);
  const auto notes = SelectedRow(*shot);
  ASSERT_TRUE(notes && std::abs(notes->y - (pictures->y - row)) <= 2) << "the tree has moved";
  click_row(3);
  ASSERT_TRUE(session_->WaitForScreen(window, 5s, [&](const Screenshot& s) {
    const auto selected = SelectedRow(s);
    return selected && std::abs(selected->y - (pictures->y - 3 * row)) <= 2;
  })) << "the click did not select the folder";
  std::string error;
  ASSERT_TRUE(session_->DropFileOn(window, home + "/Pictures/pic0.dng", &error)) << error;
  ASSERT_TRUE(TitleIs("pic0.dng", 20s)) << session_->MainTitle();
  const auto g = session_->Geometry(window);
  ASSERT_TRUE(g);
  Click(window, int(0.5 * 100 * kStripHeight / 123.0), g->height - kStripHeight + 65);
  session_->Key(window, "Right");
  ASSERT_TRUE(TitleIs("pic1.dng")) << "Right after a click on a thumbnail: " << session_->MainTitle();
  const auto before_d = session_->Capture(window);
  ASSERT_TRUE(before_d);
  auto view = [](const Screenshot& s) { return s.Crop(0, 0, s.width - kSideColumn, s.height - kStripHeight); };
  session_->Key(window, "d");
  ASSERT_TRUE(session_->WaitForScreen(window, 5s, [&](const Screenshot& s) {
    return view(s).pixels != view(*before_d).pixels;
  })) << "D showed no diagnostics";
  PointerOverPicture(window);
  std::size_t thumbnails = 0;
  EXPECT_TRUE(session_->WaitForScreen(window, 5s,
                                      [&](const Screenshot& s) {
                                        thumbnails = SeenThumbnails(s).size();
                                        return thumbnails == 2;
                                      }))
      << "the strip shows " << thumbnails << " thumbnails after D";
  session_->Key(window, "Left");
  EXPECT_TRUE(TitleIs("pic0.dng")) << "Left after D: " << session_->MainTitle();
  CloseAndExpectCleanExit(window);
}

// How far the rows of the area moved up between two pictures of it (0 to
// most): the shift that makes them agree best.
int UpwardShift(const Screenshot& before, const Screenshot& after, int x0, int x1, int y0, int y1, int most) {
  int best = -1;
  double best_difference = 1e30;
  for (int shift = 0; shift <= most; ++shift) {
    double difference = 0;
    for (int y = y0; y + shift < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const Rgb p = before.At(x, y + shift), q = after.At(x, y);
        difference += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
      }
    difference /= double(y1 - y0 - shift) * (x1 - x0);
    if (difference < best_difference) {
      best_difference = difference;
      best = shift;
    }
  }
  return best;
}

// The picture's rectangle in the image view: left of the side column, above
// the strip, against the black around it.
std::vector<int> ViewPictureBox(const Screenshot& shot) {
  return shot.Crop(0, 0, shot.width - kSideColumn - 2, shot.height - kStripHeight - 1).ContentBox(Rgb{0, 0, 0}, 12);
}

// The wheel over the side panel scrolls its list, 20 pixels a notch, with no
// press on its thin scroll bar first; the picture keeps its zoom.
TEST_F(MainFrameWindowTest, TheWheelOverTheSidePanelScrollsIt) {
  Put(session_->pictures(), "pic", 2);
  const unsigned long window = StartOn(session_->pictures() + "/pic0.dng");
  ASSERT_NE(window, 0u) << session_->MainTitle();
  // A lower window, so that the list is longer than the panel.
  session_->SizeWindow(window, 1100, 640);
  auto end = Clock::now() + Patient(10s);
  std::optional<WindowGeometry> g;
  while (Clock::now() < end && (!(g = session_->Geometry(window)) || g->height != 640)) HalvexSession::Pause(50ms);
  ASSERT_TRUE(g && g->height == 640);
  ASSERT_TRUE(session_->WaitForDrawn(window, 20s, 1100));
  ASSERT_TRUE(ShowAdjustmentsTab(*session_, window)) << "no adjustments tab";
  const int left = g->width - kSideColumn;
  ASSERT_TRUE(session_->WaitForStill(window, 10s, [&](const Screenshot& s) {
    return s.Crop(left, 0, s.width, s.height - kStripHeight);
  })) << "the panel did not settle";
  const auto before = session_->Capture(window);
  ASSERT_TRUE(before);
  session_->Wheel(window, left + 130, 250, -3);
  int shift = 0;
  EXPECT_TRUE(session_->WaitForScreen(window, 5s,
                                      [&](const Screenshot& s) {
                                        shift = UpwardShift(*before, s, left + 5, left + 250, 60, 260, 100);
                                        return shift == 60;
                                      }))
      << "the list moved up by " << shift << " pixels";
  const auto after = session_->Capture(window);
  ASSERT_TRUE(after);
  EXPECT_EQ(ViewPictureBox(*after), ViewPictureBox(*before)) << "the picture zoomed";
  CloseAndExpectCleanExit(window);
}

// While the strip's scroll bar holds the wheel (it was dragged), the wheel
// over the picture scrolls the strip, 25 pixels a notch, and leaves the zoom;
// once a click in the picture has let go of the bar, the wheel zooms.
TEST_F(MainFrameWindowTest, TheWheelScrollsTheStripWhileItsBarHoldsItAndZoomsThePictureOtherwise) {
  const unsigned long window = StartOnALargePicture(20);
  ASSERT_NE(window, 0u) << session_->MainTitle();
  const auto g = session_->Geometry(window);
  ASSERT_TRUE(g);
  PointerOverPicture(window);
  // The strip has drawn its thumbnails.
  auto strip = [](const Screenshot& s) { return s.Crop(0, s.height - kStripHeight, s.width, s.height); };
  ASSERT_TRUE(session_->WaitForStill(window, 20s, strip)) << "the strip did not settle";
  // The first entry the strip shows in full and where: names the scroll.
  auto first_seen = [](const Screenshot& s) {
    for (const Seen& seen : SeenThumbnails(s))
      if (seen.entry >= 0) return std::make_pair(seen.entry, seen.x);
    return std::make_pair(-1, 0);
  };
  auto strip_offset = [&](const Screenshot& s) {
    const auto [entry, x] = first_seen(s);
    return entry < 0 ? -1.0 : (entry + 0.5) * Spacing(s) - x;
  };
  session_->Drag(window, 25, g->height - 4, g->width / 2, g->height - 4);
  PointerOverPicture(window);
  std::optional<Screenshot> dragged;
  ASSERT_TRUE(session_->WaitForScreen(window, 10s, [&](const Screenshot& s) {
    dragged = s;
    return strip_offset(s) > 150;
  })) << "the dragged scroll bar did not scroll the strip";
  ASSERT_TRUE(session_->WaitForStill(window, 10s, strip)) << "the strip did not settle after the drag";
  dragged = session_->Capture(window);
  ASSERT_TRUE(dragged);
  const double offset = strip_offset(*dragged);

  session_->Wheel(window, 300, 250, -4);
  double now = 0;
  EXPECT_TRUE(session_->WaitForScreen(window, 5s,
                                      [&](const Screenshot& s) {
                                        now = strip_offset(s);
                                        return std::abs(now - (offset - 100)) < 3;
                                      }))
      << "the strip scrolled from " << offset << " to " << now;
  auto shot = session_->Capture(window);
  ASSERT_TRUE(shot);
  const std::vector<int> fitted = ViewPictureBox(*dragged);
  EXPECT_EQ(ViewPictureBox(*shot), fitted) << "the picture zoomed while the strip's bar held the wheel";

  // A click in the picture lets go of the bar: the wheel zooms, by 10 % a
  // notch away from the user, and the strip stays.
  const double kept = strip_offset(*shot);
  // The click and the wheel reach the program in their order.
  Click(window, 300, 250);
  session_->Wheel(window, 300, 250, 2);
  std::vector<int> box;
  EXPECT_TRUE(session_->WaitForScreen(window, 5s,
                                      [&](const Screenshot& s) {
                                        box = ViewPictureBox(s);
                                        return box.size() == 4 && fitted.size() == 4 &&
                                               std::abs((box[2] - box[0]) - 0.81 * (fitted[2] - fitted[0])) <
                                                   0.02 * (fitted[2] - fitted[0]);
                                      }))
      << "the picture is " << (box.size() == 4 ? box[2] - box[0] : 0) << " wide, fitted "
      << (fitted.size() == 4 ? fitted[2] - fitted[0] : 0);
  shot = session_->Capture(window);
  ASSERT_TRUE(shot);
  EXPECT_NEAR(strip_offset(*shot), kept, 2) << "the strip scrolled with the zoom";
  CloseAndExpectCleanExit(window);
}

// A panel slider that was dragged holds the wheel: the wheel over the picture
// goes to the strip's routing, which has no control of the panel, and so
// neither zooms the picture nor moves the slider. Once a click
// in the picture has let go of the slider, two notches zoom by 10 % each:
// had the first notches zoomed too, the picture would end smaller still.
TEST_F(MainFrameWindowTest, TheWheelOverThePictureLeavesTheZoomWhileAPanelSliderHoldsIt) {
  const unsigned long window = StartOnALargePicture(3);
  ASSERT_NE(window, 0u) << session_->MainTitle();
  const auto g = session_->Geometry(window);
  ASSERT_TRUE(g);
  ASSERT_TRUE(ShowAdjustmentsTab(*session_, window)) << "no adjustments tab";
  const int left = g->width - kSideColumn;
  // The brightness slider's row: its track and the value beside it.
  auto brightness = [&](const Screenshot& s) { return s.Crop(left + 90, 88, left + 268, 106); };
  std::optional<Screenshot> fitted;
  ASSERT_TRUE(session_->WaitForScreen(window, 20s, [&](const Screenshot& s) {
    const bool same = fitted && ViewPictureBox(s).size() == 4 && ViewPictureBox(s) == ViewPictureBox(*fitted);
    fitted = s;
    return same;
  })) << "the picture did not settle";
  session_->Drag(window, left + 158, 97, left + 200, 97);
  std::optional<Screenshot> dragged;
  ASSERT_TRUE(session_->WaitForScreen(window, 10s, [&](const Screenshot& s) {
    dragged = s;
    return brightness(s).pixels != brightness(*fitted).pixels;
  })) << "the drag did not move the brightness slider";

  PointerOverPicture(window);
  session_->Wheel(window, 300, 250, 2);
  Click(window, 300, 250);
  session_->Wheel(window, 300, 250, 2);
  const std::vector<int> box0 = ViewPictureBox(*dragged);
  ASSERT_EQ(box0.size(), 4u);
  const int width0 = box0[2] - box0[0];
  std::vector<int> box;
  EXPECT_TRUE(session_->WaitForScreen(window, 5s,
                                      [&](const Screenshot& s) {
                                        box = ViewPictureBox(s);
                                        return box.size() == 4 &&
                                               std::abs((box[2] - box[0]) - 0.81 * width0) < 0.02 * width0;
                                      }))
      << "the picture is " << (box.size() == 4 ? box[2] - box[0] : 0) << " wide, " << width0
      << " before the wheel: the wheel zoomed while the slider held it";
  const auto shot = session_->Capture(window);
  ASSERT_TRUE(shot);
  EXPECT_EQ(brightness(*shot).pixels, brightness(*dragged).pixels) << "the wheel moved the brightness slider";
  CloseAndExpectCleanExit(window);
}

// Where the panes of a window of this size belong: the picture at the top
// left, the side column of 269 px along the right edge, the strip of 151 px
// along the bottom. What is wrong with the measured panes, or empty.
std::string GeometryText(const WindowGeometry& g) {
  char text[64];
  std::snprintf(text, sizeof text, "%dx%d+%d+%d", g.width, g.height, g.x, g.y);
  return text;
}

std::string LayoutFault(const WindowGeometry& window, const std::vector<WindowGeometry>& panes) {
  const int view_width = window.width - kSideColumn, view_height = window.height - kStripHeight;
  std::string fault;
  const auto text = GeometryText;
  if (panes.size() != 3) {
    fault = std::to_string(panes.size()) + " panes shown";
  } else {
    // Sorted from the top: the picture, the side column, the strip.
    const WindowGeometry &view = panes[0], &side = panes[1], &strip = panes[2];
    if (view.x != 0 || view.y != 0 || view.width != view_width || view.height != view_height)
      fault.append(" picture ").append(text(view));
    if (side.x != view_width || side.y != 0 || side.width != kSideColumn)
      fault.append(" side column ").append(text(side));
    if (strip.x != 0 || strip.y != view_height || strip.width != window.width || strip.height != kStripHeight)
      fault.append(" strip ").append(text(strip));
  }
  if (fault.empty()) return fault;
  return "in a window of " + std::to_string(window.width) + "x" + std::to_string(window.height) + ":" + fault;
}

// The window and its panes, as the X server has them now.
struct Layout {
  WindowGeometry window;
  std::vector<WindowGeometry> panes;
  bool operator==(const Layout& other) const {
    auto same = [](const WindowGeometry& a, const WindowGeometry& b) {
      return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    if (!same(window, other.window) || panes.size() != other.panes.size()) return false;
    for (size_t i = 0; i < panes.size(); ++i)
      if (!same(panes[i], other.panes[i])) return false;
    return true;
  }
};

std::optional<Layout> Measure(HalvexSession& session, unsigned long window) {
  const auto g = session.Geometry(window);
  if (!g) return std::nullopt;
  return Layout{*g, session.ShownPanes(window)};
}

std::string Describe(const std::optional<Layout>& layout) {
  if (!layout) return "no window";
  std::string text = GeometryText(layout->window) + ", panes";
  for (const WindowGeometry& p : layout->panes) text.append(" ").append(GeometryText(p));
  return text;
}

// Every way into a full-screen mode and out of it gives back the window as it
// was, ten times over: its size and place, the picture, the side column and
// the strip to the pixel. (Space then Escape once moved the strip 25 px up
// each time: the strip was put back at its place of the full screen's size
// before the window had shrunk.)
TEST_F(MainFrameWindowTest, LeavingAFullScreenModeGivesBackTheLayoutBeforeItEveryTime) {
  Put(session_->pictures(), "pic", 2);
  const unsigned long window = StartOn(session_->pictures() + "/pic0.dng");
  ASSERT_NE(window, 0u) << session_->MainTitle();
  ASSERT_TRUE(session_->WaitForDrawn(window, 30s));
  std::optional<Layout> before = Measure(*session_, window);
  ASSERT_TRUE(before);
  ASSERT_EQ(LayoutFault(before->window, before->panes), "");
  auto full_screen = [&] {
    const auto g = session_->Geometry(window);
    return g && g->x == 0 && g->y == 0 && g->width == 1280 && g->height == 800;
  };
  auto wait = [&](auto condition) {
    const auto end = Clock::now() + Patient(30s);
    while (!condition()) {
      if (Clock::now() > end) return false;
      HalvexSession::Pause(20ms);
    }
    return true;
  };
  const struct Way {
    std::vector<std::string> in, out;
  } ways[] = {
      {{"space"}, {"space"}},
      {{"space"}, {"Escape"}},
      {{"alt+Return"}, {"alt+Return"}},
      // Alt+Enter leaves the image-only view too.
      {{"space"}, {"alt+Return"}},
      // Space in plain full screen goes on to the image-only view.
      {{"alt+Return", "space"}, {"space"}},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.in.back() + " then " + way.out.back());
    for (int round = 1; round <= 10; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      for (const std::string& key : way.in) {
        session_->Key(window, key);
        ASSERT_TRUE(wait(full_screen)) << "not full screen after " << key;
      }
      for (const std::string& key : way.out) session_->Key(window, key);
      std::optional<Layout> after;
      ASSERT_TRUE(wait([&] { return (after = Measure(*session_, window)) && *after == *before; }))
          << "before: " << Describe(before) << "\nafter:  " << Describe(after);
    }
  }
  CloseAndExpectCleanExit(window);
}

// The window manager reports a window's full-screen state after it has
// changed the window, and on a busy machine a report can come late, after
// the next key. A late report that the window is not full screen (the last
// one of leaving it, here written by the test) must not make the program
// believe the picture already left the full screen: the key that leaves it
// still gives the window back.
TEST_F(MainFrameWindowTest, ALateReportOfTheFullScreenStateDoesNotKeepTheWindowFullScreen) {
  Put(session_->pictures(), "pic", 1);
  const unsigned long window = StartOn(session_->pictures() + "/pic0.dng");
  ASSERT_NE(window, 0u) << session_->MainTitle();
  ASSERT_TRUE(session_->WaitForDrawn(window, 30s));
  const auto before = session_->Geometry(window);
  ASSERT_TRUE(before);
  auto wait_for = [&](auto condition) {
    for (const auto end = Clock::now() + Patient(30s); !condition(); HalvexSession::Pause(20ms))
      if (Clock::now() > end) return false;
    return true;
  };
  auto full_screen = [&] {
    const auto g = session_->Geometry(window);
    return g && g->x == 0 && g->y == 0 && g->width == 1280 && g->height == 800;
  };
  for (const std::string key : {"space", "alt+Return"}) {
    SCOPED_TRACE(key);
    session_->Key(window, key);
    ASSERT_TRUE(wait_for(full_screen)) << "not full screen";
    session_->Tool({"xprop", "-id", std::to_string(window), "-f", "_NET_WM_STATE", "32a", "-set", "_NET_WM_STATE",
                    "_NET_WM_STATE_MAXIMIZED_VERT"});
    session_->Key(window, key);
    EXPECT_TRUE(wait_for([&] {
      const auto g = session_->Geometry(window);
      return g && g->width == before->width && g->height == before->height;
    })) << "the window stayed full screen";
  }
  CloseAndExpectCleanExit(window);
}

// Thirty starts in a row on a picture, each right after the last one ended:
// every one lays the window out as its stored size says, with the side
// column and the strip at their places. (One start in a few once put the
// picture's edge where the window had been while it was still the size its
// toolkit gives a new window, and the side column covered the window.)
TEST(MainFrameWindow, EveryStartLaysTheWindowOutAsItsStoredSizeSays) {
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  const std::string picture = session.pictures() + "/pic0.dng";
  WriteDng(picture, MakeDng(kLayouts[0], EntryColor(0)));
  WriteDng(session.pictures() + "/pic1.dng", MakeDng(kLayouts[0], EntryColor(1)));
  std::optional<WindowGeometry> first;
  for (int start = 1; start <= 30; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    ASSERT_TRUE(start == 1 ? session.Start({picture}) : session.StartAgain({picture}));
    ASSERT_TRUE(session.WaitForTitle(std::string("pic0.dng - ") + kProductTitle, 20s)) << session.Log();
    const unsigned long window = session.MainWindow();
    ASSERT_NE(window, 0u);
    // Drawn whole and settled: the window manager's placing and the
    // program's layout are done.
    ASSERT_TRUE(session.WaitForQuickDrawn(window, 20s)) << session.Log();
    std::optional<Layout> layout;
    auto laid_out = [&] {
      layout = Measure(session, window);
      return layout && LayoutFault(layout->window, layout->panes).empty() &&
             (!first || (layout->window.width == first->width && layout->window.height == first->height &&
                         layout->window.x == first->x && layout->window.y == first->y));
    };
    // A late word of a loaded window manager is waited for.
    const auto end = Clock::now() + Patient(10s);
    while (!laid_out() && Clock::now() < end) HalvexSession::Pause(50ms);
    ASSERT_TRUE(laid_out()) << (layout ? LayoutFault(layout->window, layout->panes) : "no window") << "\n"
                            << Describe(layout) << "; the first start: "
                            << (first ? std::to_string(first->width) + "x" + std::to_string(first->height) : "");
    if (!first) first = layout->window;
    const auto status = session.CloseAndWaitExit(window, 30s);
    ASSERT_TRUE(status.has_value()) << "still running 30 s after the close";
    ASSERT_EQ(*status, 0) << session.Log();
  }
}

// Clicks the strip toolbar's Save button, which saves into the output folder.
void ClickSave(HalvexSession& session, unsigned long window) {
  const auto g = session.Geometry(window);
  if (!g) return;
  session.Tool({"xdotool", "windowactivate", "--sync", std::to_string(window), "mousemove",
                std::to_string(g->x + 3 + 8), std::to_string(g->y + g->height - kStripHeight + 3 + 8), "click", "1"});
}

// Sidecars that cannot be written as they are: an unreadable one is kept
// aside under the first free name ("b.xmp.bad" is taken) and the edits are
// saved; a folder holding a sidecar's name is told with the system's reason
// and the path, and closing the window names the picture whose edits could
// not be stored before the program ends.
TEST(MainFrameWindow, SidecarsThatCannotBeWrittenAreToldTrulyAndNamedAtTheClose) {
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  const std::string a = session.pictures() + "/a.dng", b = session.pictures() + "/b.dng";
  test_support::WriteBytes(a, test_support::MakeTestDng(test_support::TestDngOptions{}));
  test_support::WriteBytes(b, test_support::MakeTestDng(test_support::TestDngOptions{}));
  std::ofstream(session.pictures() + "/b.xmp") << "not a sidecar";
  std::ofstream(session.pictures() + "/b.xmp.bad") << "kept before";
  std::filesystem::create_directories(session.pictures() + "/a.xmp");

  ASSERT_TRUE(session.Start({b}));
  ASSERT_TRUE(session.WaitForTitle("b.dng - " + std::string(kProductTitle), 20s)) << session.Log();
  const unsigned long window = session.MainWindow();
  ASSERT_NE(window, 0u);
  const unsigned long unreadable = session.WaitForWindow("Warning", 20s);
  ASSERT_NE(unreadable, 0u) << "the unreadable sidecar was not reported\n" << session.Log();
  session.Key(unreadable, "Return");
  ASSERT_TRUE(WaitUntilGone(session, "Warning", 10s));
  ASSERT_TRUE(EditBrightness(session, window, 40));
  EXPECT_TRUE(WaitForFileWith(session, session.pictures() + "/b.xmp", "qvx:Brightness", 20s))
      << "the edits of b.dng were not saved\n"
      << session.Log();
  EXPECT_EQ(ReadFile(session.pictures() + "/b.xmp.bad-2"), "not a sidecar");
  EXPECT_EQ(ReadFile(session.pictures() + "/b.xmp.bad"), "kept before");

  session.Key(window, "Left");
  ASSERT_TRUE(session.WaitForTitle("a.dng - " + std::string(kProductTitle), 20s)) << session.MainTitle();
  ASSERT_TRUE(EditBrightness(session, window, 30));
  const unsigned long failed = session.WaitForWindow("Warning", 20s);
  ASSERT_NE(failed, 0u) << "the failed save of the edits was not reported\n" << session.Log();
  EXPECT_NE(
      session.Log().find("Warning: Failed to save adjustments.\nIs a directory: " + session.pictures() + "/a.xmp"),
      std::string::npos)
      << session.Log();
  session.Key(failed, "Return");
  ASSERT_TRUE(WaitUntilGone(session, "Warning", 10s));

  session.CloseByWindowManager(window);
  const unsigned long named = session.WaitForWindow("Warning", 20s);
  EXPECT_NE(named, 0u) << "the close did not name the picture whose edits were not stored\n" << session.Log();
  EXPECT_NE(session.Log().find("The adjustments of these pictures could not be saved:\n" + a), std::string::npos)
      << session.Log();
  if (named != 0) session.Key(named, "Return");
  const auto status = session.WaitExit(15s);
  ASSERT_TRUE(status.has_value()) << "still running 15 s after the close\n" << session.Log();
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(std::filesystem::is_directory(session.pictures() + "/a.xmp"));
}

// Preferences that cannot be written at the close, their folder mounted
// read-only or its disk full: the close says so in one box, with the
// reason, the old file stays whole, and the program ends as a close does.
TEST(MainFrameWindow, PreferencesThatCannotBeWrittenAreToldOnceAtTheCloseAndTheOldFileStaysWhole) {
  const std::string before = "JPEGQuality=61\nColorSpace=1\n";
  const struct {
    const char* disk;
    const char* script;  // $1: the preferences' folder, $2: their file's name
    const char* reason;
  } disks[] = {
      {"read-only", "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\"", "Read-only file system"},
      {"full",
       "kept=$(cat \"$1/$2\") && mount -t tmpfs -o size=256k halvex-config \"$1\" && "
       "printf '%s\\n' \"$kept\" > \"$1/$2\" && { dd if=/dev/zero of=\"$1/filling\" bs=4k 2>/dev/null; true; }",
       "No space left on device"},
  };
  for (const auto& disk : disks) {
    SCOPED_TRACE(disk.disk);
    XServer server;
    if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
    HalvexSession session(server);
    const std::filesystem::path file = session.config_file();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << before;
    const std::vector<std::string> launcher =
        PrivateMountLauncher(disk.script, {file.parent_path().string(), file.filename().string()});
    if (launcher.empty()) GTEST_SKIP() << "this system refuses a private mount over " << file.parent_path();
    const std::string picture = session.pictures() + "/a.dng";
    test_support::WriteBytes(picture, test_support::MakeTestDng(test_support::TestDngOptions{}));

    ASSERT_TRUE(session.StartThrough(launcher, {picture}));
    ASSERT_TRUE(session.WaitForTitle("a.dng - " + std::string(kProductTitle), 20s)) << session.EndReport();
    const unsigned long window = session.MainWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(session.WaitForDrawn(window, 30s));
    // The file as the program sees it, on its own mounts.
    const std::string seen = "/proc/" + std::to_string(session.pid()) + "/root" + file.string();
    session.CloseByWindowManager(window);
    const unsigned long box = session.WaitForWindow("Warning", 20s);
    ASSERT_NE(box, 0u) << "the close did not say that the preferences were not saved\n" << session.EndReport();
    const std::string text = session.MessageText(box);
    EXPECT_NE(text.find("Failed to save the preferences."), std::string::npos) << text;
    EXPECT_NE(text.find(disk.reason), std::string::npos) << text;
    EXPECT_EQ(ReadFile(seen), before);
    session.Key(box, "Return");
    const auto status = session.WaitExit(15s);
    ASSERT_TRUE(status.has_value()) << "still running 15 s after the box was closed\n" << session.EndReport();
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(ReadFile(file), before);
    const std::string log = session.Log();
    const std::string line = "Halvex: the preferences were not saved: ";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
  }
}

// The number a sidecar holds for one of the program's values ("" when none).
std::string SidecarValue(const std::string& text, const std::string& name) {
  const std::string open = "<qvx:" + name + ">";
  const size_t at = text.find(open);
  if (at == std::string::npos) return {};
  const size_t end = text.find('<', at + open.size());
  return end == std::string::npos ? std::string() : text.substr(at + open.size(), end - at - open.size());
}

// A cataloguing program adds keywords to the sidecar of the picture that is
// shown, after an edit was stored (exiftool where it is installed, else a
// rewrite of the file as such a program makes it): the next move of a
// slider is stored and the keywords stay, through the close too.
TEST(MainFrameWindow, KeywordsAnotherProgramAddsWhileThePictureIsShownSurviveTheNextEdit) {
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  const std::string picture = session.pictures() + "/harbour.dng", sidecar = session.pictures() + "/harbour.xmp";
  test_support::WriteBytes(picture, test_support::MakeTestDng(test_support::TestDngOptions{}));
  ASSERT_TRUE(session.Start({picture}));
  ASSERT_TRUE(session.WaitForTitle("harbour.dng - " + std::string(kProductTitle), 20s)) << session.Log();
  const unsigned long window = session.MainWindow();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(EditBrightness(session, window, 40));
  ASSERT_TRUE(WaitForFileWith(session, sidecar, "qvx:Brightness", 20s)) << session.Log();

  if (session.Tool({"exiftool", "-ver"}).status == 0) {
    const CommandResult tagged = session.Tool(
        {"exiftool", "-q", "-overwrite_original", "-XMP-dc:Subject=Harbour", "-XMP-dc:Subject=Dusk", sidecar}, 20s);
    ASSERT_EQ(tagged.status, 0) << tagged.output;
  } else {
    std::string text = ReadFile(sidecar);
    const size_t at = text.rfind("</rdf:Description>");
    ASSERT_NE(at, std::string::npos) << text;
    text.insert(at,
                "<dc:subject xmlns:dc='http://purl.org/dc/elements/1.1/'><rdf:Bag><rdf:li>Harbour</rdf:li>"
                "<rdf:li>Dusk</rdf:li></rdf:Bag></dc:subject>");
    std::ofstream(sidecar + ".catalogue", std::ios::binary) << text;
    std::filesystem::rename(sidecar + ".catalogue", sidecar);
  }
  const std::string tagged = SidecarValue(ReadFile(sidecar), "Brightness");
  ASSERT_FALSE(tagged.empty()) << ReadFile(sidecar);

  ASSERT_TRUE(EditBrightness(session, window, -80));
  const auto end = Clock::now() + Patient(20s);
  std::string text;
  do {
    text = ReadFile(sidecar);
    const std::string now = SidecarValue(text, "Brightness");
    if (!now.empty() && now != tagged) break;
    HalvexSession::Pause(100ms);
  } while (Clock::now() < end);
  ASSERT_NE(SidecarValue(text, "Brightness"), tagged) << "the second edit was not stored\n" << text;
  EXPECT_NE(text.find("Harbour"), std::string::npos) << text;
  EXPECT_NE(text.find("Dusk"), std::string::npos) << text;

  session.CloseByWindowManager(window);
  const auto status = session.WaitExit(15s);
  ASSERT_TRUE(status.has_value()) << "still running 15 s after the close\n" << session.Log();
  EXPECT_EQ(*status, 0);
  text = ReadFile(sidecar);
  EXPECT_NE(text.find("Harbour"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(sidecar + ".bad"));
}

// A save beyond the file-size limit (ulimit -f, 64 KiB) is told as a full
// disk is: an "ERROR" box with the system's reason and the file. The
// program goes on, and no file of the save is left, hidden ones included.
TEST(MainFrameWindow, ASaveBeyondTheFileSizeLimitIsToldAndLeavesNothing) {
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  test_support::TestDngOptions options;
  options.cols = 1600;
  options.rows = 1200;
  const std::string picture = session.pictures() + "/large.dng", output = session.pictures() + "/Converted";
  test_support::WriteBytes(picture, test_support::MakeTestDng(options));
  std::filesystem::create_directories(output);
  std::filesystem::create_directories(std::filesystem::path(session.config_file()).parent_path());
  std::ofstream(session.config_file()) << "OutputDirectory=Converted\n";
  // The save is the one write that meets the limit: Mesa's shader cache
  // would be the first otherwise. The shell's limit counts blocks of 512 bytes.
  session.SetEnvironment("MESA_SHADER_CACHE_DISABLE", "true");
  ASSERT_TRUE(session.StartThrough({"sh", "-c", "ulimit -f 128; exec \"$0\" \"$@\""}, {picture}));
  ASSERT_TRUE(session.WaitForTitle("large.dng - " + std::string(kProductTitle), 20s)) << session.Log();
  const unsigned long window = session.MainWindow();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session.WaitForDrawn(window, 30s));
  // Again when the window manager kept the click (a save that ran says so
  // on the error stream as its box is shown).
  unsigned long box = 0;
  for (int attempt = 0; attempt < 5 && box == 0 && session.Running(); ++attempt) {
    if (session.Log().find("could not be saved") == std::string::npos) ClickSave(session, window);
    box = session.WaitForWindow("ERROR", 20s);
  }
  ASSERT_NE(box, 0u) << "the failed save was not told\n" << session.Log();
  const std::string file = output + "/large.jpg";
  EXPECT_NE(session.Log().find("ERROR: The image could not be saved.\nFile too large: " + file), std::string::npos)
      << session.Log();
  EXPECT_TRUE(std::filesystem::is_empty(output));
  session.Key(box, "Return");
  ASSERT_TRUE(WaitUntilGone(session, "ERROR", 10s));
  session.CloseByWindowManager(window);
  const auto status = session.WaitExit(15s);
  ASSERT_TRUE(status.has_value()) << "still running 15 s after the close\n" << session.Log();
  EXPECT_EQ(*status, 0) << session.Log();
}

// A signal that ends the program while a save writes its file leaves no
// temporary file beside it: SIGTERM closes the program as the close button
// does, and so do SIGINT (Ctrl+C in its terminal) and SIGHUP (a logout). The
// program is held still while the save's hidden file is there, so that the
// signal comes in the middle of the write.
TEST(MainFrameWindow, ASignalWhileASaveIsWrittenLeavesNoTemporaryFile) {
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  test_support::TestDngOptions options;
  options.cols = 6016;
  options.rows = 4016;
  options.bits = 14;
  options.lossless = true;
  const std::vector<uint8_t> large = test_support::MakeTestDng(options);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    HalvexSession session(server);
    const std::string picture = session.pictures() + "/large.dng", output = session.pictures() + "/Converted";
    test_support::WriteBytes(picture, large);
    std::filesystem::create_directories(std::filesystem::path(session.config_file()).parent_path());
    std::ofstream(session.config_file()) << "OutputDirectory=Converted\n";
    ASSERT_TRUE(session.Start({picture}));
    ASSERT_TRUE(session.WaitForTitle("large.dng - " + std::string(kProductTitle), 20s)) << session.Log();
    const unsigned long window = session.MainWindow();
    ASSERT_NE(window, 0u);
    const auto g = session.Geometry(window);
    ASSERT_TRUE(g.has_value());
    auto temporary = [&] {
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(output, error))
        if (entry.path().filename().string().ends_with(".tmp")) return true;
      return false;
    };
    // Save from the strip's toolbar, again when the window manager kept the
    // click; then held still at the first sight of the save's hidden file.
    bool caught = false;
    const auto end = Clock::now() + Patient(180s);
    auto clicked = Clock::now() - 10s;
    while (!caught && Clock::now() < end && session.Running()) {
      if (!std::filesystem::exists(std::filesystem::path(output) / "large.jpg") && Clock::now() - clicked > 5s &&
          !temporary()) {
        ClickSave(session, window);
        clicked = Clock::now();
      }
      if (temporary()) {
        session.Signal(SIGSTOP);
        caught = temporary();
        session.Signal(caught ? signal_number : SIGCONT);
        if (caught) session.Signal(SIGCONT);
      }
      HalvexSession::Pause(milliseconds(1));
    }
    ASSERT_TRUE(caught) << "the save's temporary file was never seen\n" << session.Log();
    const auto status = session.WaitExit(15s);
    ASSERT_TRUE(status.has_value()) << "still running 15 s after the signal\n" << session.Log();
    EXPECT_EQ(*status, 0) << session.Log();
    EXPECT_FALSE(temporary()) << "a temporary file is left";
  }
}

// A core the program dumps all the same stays small: the window program's
// whole one is about 500 MB.
void LimitCoreSize(pid_t pid) {
  rlimit limit{};
  if (prlimit(pid, RLIMIT_CORE, nullptr, &limit) != 0) return;
  constexpr rlim_t kCap = rlim_t(4) << 20;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= kCap) return;
  limit.rlim_cur = kCap;
  prlimit(pid, RLIMIT_CORE, &limit, nullptr);
}

// The core files the kernel would name after the process in its working
// folder (a pattern that hands cores to a program leaves none there) made
// since the given time.
std::vector<std::string> CoresSince(const std::string& folder, pid_t pid, std::time_t since) {
  std::vector<std::string> cores;
  for (const std::string& name : {std::string("core"), "core." + std::to_string(pid)}) {
    struct stat status {};
    const std::string path = folder + "/" + name;
    if (stat(path.c_str(), &status) == 0 && status.st_mtime >= since) cores.push_back(path);
  }
  return cores;
}

// The X server goes away (a session that ends, a remote display that
// drops) while a picture is shown, while the next one loads and while a
// slider is held in the middle of its drag: each time the program stores
// what its close stores (the edit in the picture's sidecar, the
// preferences) and ends by itself, with an error status, by no signal and
// with no core. The program is held still from the moment before the
// server goes until it has gone, so that each of its threads meets the loss
// where it stood: the GUI thread, the render thread with its own
// connection, the load thread and the thumbnail loader.
TEST(MainFrameWindow, TheXServerGoingAwayEndsTheProgramAsItsCloseDoesWhateverItIsDoing) {
  // 24 megapixels in one lossless strip: seconds to load.
  test_support::TestDngOptions slow = test_support::Options24Mp(true);
  slow.oneStrip = true;
  const std::vector<uint8_t> large = test_support::MakeTestDng(slow);
  for (const char* state : {"a picture shown", "a load under way", "a slider held"}) {
    SCOPED_TRACE(state);
    const std::string what = state;
    XServer server;
    if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
    HalvexSession session(server);
    const std::string picture = session.pictures() + "/a.dng", sidecar = session.pictures() + "/a.xmp";
    test_support::WriteBytes(picture, test_support::MakeTestDng(test_support::TestDngOptions{}));
    test_support::WriteBytes(session.pictures() + "/b.dng", large);
    const std::time_t started = std::time(nullptr);
    ASSERT_TRUE(session.Start({picture}));
    LimitCoreSize(session.pid());
    std::error_code error;
    const std::string folder =
        std::filesystem::read_symlink("/proc/" + std::to_string(session.pid()) + "/cwd", error).string();
    ASSERT_TRUE(session.WaitForTitle("a.dng - " + std::string(kProductTitle), 20s)) << session.Log();
    const unsigned long window = session.MainWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(session.WaitForDrawn(window, 30s));
    ASSERT_FALSE(std::filesystem::exists(session.config_file())) << "the preferences were written before the end";
    // The drag raises the brightness step by step: the first step stored
    // is its lowest.
    ASSERT_TRUE(EditBrightness(session, window, 40));
    ASSERT_TRUE(WaitForFileWith(session, sidecar, "qvx:Brightness", 20s)) << session.Log();
    std::string edited = StoredBrightness(sidecar);
    const double lowest_raised = std::stod(edited);

    const auto g = session.Geometry(window);
    ASSERT_TRUE(g.has_value());
    // A patch of the view left of the middle, away from the loading sign:
    // black from the frame that takes the next picture's load until that
    // picture shows.
    const auto no_picture = [](const Screenshot& shot) {
      const int w = shot.width - kSideColumn;
      return shot.ShareNear(w / 2 - 150, 90, w / 2 - 70, 170, Rgb{0, 0, 0}, 30) > 0.99;
    };
    if (what == "a load under way") {
      session.Key(window, "Right");
      ASSERT_TRUE(session.WaitForTitle("b.dng - " + std::string(kProductTitle), 20s)) << session.MainTitle();
      ASSERT_TRUE(session.WaitForQuickScreen(window, 20s, no_picture)) << "the load of b.dng never started";
    } else if (what == "a slider held") {
      // Pressed where the edit left the slider's knob and moved back below
      // where the edit began; the button stays down. The press and the move
      // may be stored apart: the brightness only falls.
      const int x = g->x + g->width - kSideColumn + 158 + 40, y = g->y + 97;
      session.Tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1", "sleep", "0.1",
                    "mousemove", std::to_string(x - 60), std::to_string(y)});
      const auto held_edit_stored = [&] {
        const std::string now = StoredBrightness(sidecar);
        if (now.empty() || std::stod(now) >= lowest_raised) return false;
        edited = now;
        return true;
      };
      ASSERT_TRUE(session.Until(20s, held_edit_stored)) << "the held slider's edit was not stored\n" << session.Log();
    }
    session.Signal(SIGSTOP);
    if (what == "a load under way") {
      const std::optional<Screenshot> shot = session.QuickCapture(window);
      ASSERT_TRUE(shot.has_value());
      ASSERT_TRUE(no_picture(*shot)) << "b.dng had loaded before the X server went";
    }
    server.Kill();
    session.Signal(SIGCONT);

    ASSERT_TRUE(session.WaitExit(30s).has_value()) << "still running 30 s after the X server went\n" << session.Log();
    const int how = session.WaitStatus();
    const bool ended_with_error_status = WIFEXITED(how) && WEXITSTATUS(how) != 0;
    EXPECT_TRUE(ended_with_error_status) << session.EndReport();
    const bool core_dumped = WIFSIGNALED(how) && WCOREDUMP(how);
    EXPECT_FALSE(core_dumped) << session.EndReport();
    EXPECT_TRUE(CoresSince(folder, session.pid(), started).empty()) << "a core was left in " << folder;
    // A sanitizer's report ends the program with status 1 too.
    EXPECT_EQ(session.Log().find("Sanitizer"), std::string::npos) << session.Log();
    EXPECT_EQ(session.Log().find("runtime error"), std::string::npos) << session.Log();
    // The edit stored before the server went, or a later step of its drag.
    const std::string stored = StoredBrightness(sidecar);
    ASSERT_FALSE(stored.empty()) << ReadFile(sidecar);
    if (what == "a slider held") {
      EXPECT_LE(std::stod(stored), std::stod(edited)) << ReadFile(sidecar);
    } else {
      EXPECT_GE(std::stod(stored), std::stod(edited)) << ReadFile(sidecar);
    }
    const std::string preferences =
        std::filesystem::exists(session.config_file()) ? ReadFile(session.config_file()) : "no preferences file";
    EXPECT_NE(preferences.find("PicturesPath=" + session.pictures() + "\n"), std::string::npos) << preferences;
    EXPECT_NE(preferences.find("WindowSizeX="), std::string::npos) << preferences;
  }
}

size_t TimesSaid(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// The toolkit fails one of its own checks twice, once the window is up (a
// test's hook: a colour never set asked for its red): one line on the error
// stream says where and why, no box comes, the program goes on drawing, and
// SIGTERM ends it with status 0. (The toolkit's box came over the picture,
// and its Stop, or a Return meant for another box, ended the program by a
// trap; a second check failed while it was up ended it so at once.)
TEST(MainFrameWindow, AFailedCheckOfTheWindowToolkitIsSaidOnceAndTheProgramGoesOn) {
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  const std::string picture = session.pictures() + "/a.dng";
  test_support::WriteBytes(picture, test_support::MakeTestDng(test_support::TestDngOptions{}));
  session.SetEnvironment("HALVEX_TEST_FAIL_TOOLKIT_CHECK", "1");
  ASSERT_TRUE(session.Start({picture}));
  ASSERT_TRUE(session.WaitForTitle("a.dng - " + std::string(kProductTitle), 30s)) << session.EndReport();
  const unsigned long window = session.MainWindow();
  ASSERT_NE(window, 0u);

  const std::string said = "Halvex: a check of the window toolkit failed; the program goes on: ";
  EXPECT_TRUE(session.Until(
      30s, [&] { return session.Log().find(said) != std::string::npos; }, 100ms))
      << session.EndReport();
  // Drawn whole after it: the box would have come first.
  EXPECT_TRUE(session.WaitForDrawn(window, 30s)) << session.EndReport();
  EXPECT_TRUE(OtherWindows(session, window).empty()) << "a box came\n" << session.Log();
  const std::string log = session.Log();
  EXPECT_EQ(TimesSaid(log, said), 1u) << log;
  const size_t at = log.find(said);
  const std::string line = at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
  // Where: the toolkit's source file and line; why: the condition and its words.
  EXPECT_NE(line.find("colour.cpp("), std::string::npos) << line;
  EXPECT_NE(line.find("assert \"IsOk()\" failed in Red()"), std::string::npos) << line;
  EXPECT_NE(line.find("invalid colour"), std::string::npos) << line;

  session.Signal(SIGTERM);
  const std::optional<int> status = session.WaitExit(Patient(30s));
  EXPECT_EQ(status, std::optional<int>(0)) << session.EndReport();
}

}  // namespace
}  // namespace halvex::gui_test
