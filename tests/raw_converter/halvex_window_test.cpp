// The program's main window, driven from outside as a person uses it.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "raw_converter/gui_session.h"
#include "support/engine_files.h"

namespace halvex::gui_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the real program on a private X server and checks what a user would notice: window titles,
// pixels on screen, exit status, saved preferences and files on disk. SetUp gives each test a
// fresh server and session. A test first puts its pictures in the session's folder, then starts
// the program, sends keys, clicks, drops or signals, and waits for the result by polling up to a
// deadline, because the program answers in its own time. Preferences are read only after the
// program has ended.
constexpr const char* kTitle = kProductTitle;
const Rgb kStartPageGreen{0xB8, 0xCA, 0x92};

class HalvexWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session is built on this server, so a failed server start must skip here; the test body
    // then does not run and may rely on session_ being set.
    server_ = std::make_unique<XServer>();
    if (!server_->failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server_->failure();
    session_ = std::make_unique<HalvexSession>(*server_);
  }

  // Starts the program and waits for its main window.
  unsigned long StartAndWait(const std::vector<std::string>& args, const std::string& folder = {}) {
    EXPECT_TRUE(session_->Start(args, folder));
    // The deadline is an upper bound, not a fixed wait: the loop ends as soon as a window appears,
    // and also when the program dies, so a crash at start does not cost 20 seconds.
    const auto end = Clock::now() + 20s;
    unsigned long window = 0;
    while (Clock::now() < end && session_->Running() && (window = session_->MainWindow()) == 0) {
      HalvexSession::Pause(50ms);
    }
    // ASSERT macros need a function returning void, so this only records the failure and returns
    // 0. Callers must assert on the window themselves before using it.
    EXPECT_NE(window, 0u) << session_->Log();
    return window;
  }

  // Copies sample DNG files into the session's picture folder under new names.
  std::vector<std::string> CopySamples(const std::vector<std::string>& names) {
    const std::string folder = SamplesFolder() + "/dng";
    // Every name gets a copy of this one sample, so pictures in a test differ by name only and the
    // title is what tells them apart.
    const fs::path first = fs::path(folder) / "rggb-10bit-ljpeg-tiles.dng";
    std::vector<std::string> paths;
    for (const std::string& name : names) {
      // A name may contain a subfolder, as in "trip/beach.dng", but that folder must exist before
      // the copy. Paths come back in the order of the names.
      paths.push_back(session_->pictures() + "/" + name);
      CopyFile(first.string(), paths.back());
    }
    return paths;
  }

  // Looks for the very file that CopySamples copies. Tests ask this first, so a machine without
  // samples skips instead of failing in the copy.
  bool HaveSamples() const { return fs::exists(SamplesFolder() + "/dng/rggb-10bit-ljpeg-tiles.dng"); }

  // Twenty window sizes 0.1 s apart, in one xdotool run.
  void TwentyResizes(unsigned long window) {
    // One xdotool run takes the whole chain of commands, so the spacing is set by its own sleeps
    // and not by the cost of starting twenty processes.
    std::vector<std::string> resizes = {"xdotool"};
    for (int i = 0; i < 20; ++i) {
      // Widths cycle through 700 to 1100 and heights through 500, 580 and 660, so neighbouring
      // steps always differ. Step 7 gives 900 x 580, and the last, step 19, gives 1100 x 580.
      for (const std::string& word : {std::string("windowsize"), std::to_string(window),
                                      std::to_string(700 + (i % 5) * 100), std::to_string(500 + (i % 3) * 80),
                                      std::string("sleep"), std::string("0.1")}) {
        resizes.push_back(word);
      }
    }
    // The sleeps alone add up to 2 seconds; the 20 second limit leaves room for a busy machine.
    EXPECT_EQ(session_->Tool(resizes, 20s).status, 0);
  }

  // Closes through the window manager and expects a clean end. The bound is
  // wide because a loaded two-core machine may still be stopping a full-size
  // load when the close arrives.
  void CloseAndExpectCleanExit(unsigned long window) {
    session_->CloseByWindowManager(window);
    // An empty status means the program was still running at the deadline. It is asserted before
    // being read, and that assertion leaves only this helper, not the calling test.
    const auto status = session_->WaitExit(15s);
    ASSERT_TRUE(status.has_value()) << "still running 15 s after the window manager closed it\n" << session_->Log();
    EXPECT_EQ(*status, 0) << session_->Log();
  }

  // Declared before session_ so that it is destroyed after it: the session refers to this server.
  std::unique_ptr<XServer> server_;
  std::unique_ptr<HalvexSession> session_;
};

TEST_F(HalvexWindowTest, WithoutArgumentsShowsTheStartPage) {
  const unsigned long window = StartAndWait({});
  ASSERT_NE(window, 0u);
  // With no picture open the title is the bare product title, without the "name - " prefix the
  // other tests wait for.
  EXPECT_EQ(session_->MainTitle(), kTitle);
  // The start page fills the image area left of the side panel, above the strip.
  Rgb seen;
  const bool shown = session_->WaitForScreen(window, 10s, [&](const Screenshot& shot) {
    // Kept outside the lambda so the failure message can report the mean of the last screenshot
    // taken. The rectangle stays inside the image area, clear of its borders.
    seen = shot.Mean(10, 10, shot.width - 300, shot.height - 170);
    // A share of 0.6 leaves room for text or drawings on the page, while the tolerance of 3 keeps
    // other greens from counting.
    return shot.ShareNear(10, 10, shot.width - 300, shot.height - 170, kStartPageGreen, 3) > 0.6;
  });
  EXPECT_TRUE(shown) << "no start page colour in the image area; its mean is " << seen.r << ", " << seen.g << ", "
                     << seen.b;
  CloseAndExpectCleanExit(window);
}

TEST_F(HalvexWindowTest, ClosingByTheWindowManagerEndsWithStatusZeroAndWritesThePreferences) {
  const unsigned long window = StartAndWait({});
  ASSERT_NE(window, 0u);
  HalvexSession::Pause(300ms);
  CloseAndExpectCleanExit(window);
  // Read after the exit has been seen, since the test is about what the program leaves behind when
  // it closes.
  const std::string preferences = ReadFile(session_->config_file());
  EXPECT_NE(preferences.find("WindowSizeX="), std::string::npos) << "no preferences at " << session_->config_file();
  // No file was given on the command line, so the saved folder has to be the session's own picture
  // folder.
  EXPECT_NE(preferences.find("PicturesPath=" + session_->pictures()), std::string::npos) << preferences;
}

TEST_F(HalvexWindowTest, TerminateSignalEndsWithStatusZeroAndWritesThePreferences) {
  const unsigned long window = StartAndWait({});
  ASSERT_NE(window, 0u);
  HalvexSession::Pause(300ms);
  // By default SIGTERM kills a process without an exit status of its own, so status 0 together
  // with written preferences shows that the program handles the signal and shuts down in order.
  session_->Signal(SIGTERM);
  const auto status = session_->WaitExit(5s);
  ASSERT_TRUE(status.has_value()) << "still running 5 s after SIGTERM";
  EXPECT_EQ(*status, 0) << session_->Log();
  EXPECT_NE(ReadFile(session_->config_file()).find("DemosaicMethod="), std::string::npos);
}

TEST_F(HalvexWindowTest, MissingFileIsReportedAndTheProgramStaysUsable) {
  // The name contains blanks and is passed as one argument; the main window must come up although
  // the file does not exist.
  const unsigned long window = StartAndWait({session_->pictures() + "/no such picture.dng"});
  ASSERT_NE(window, 0u);
  // The message box has the bare product name as its title. The later check that no such window is
  // left relies on this search not matching the main window, which is still open under kTitle.
  const unsigned long message = session_->WaitForWindow("Quillan Halvex", 20s);
  ASSERT_NE(message, 0u) << "no message about the missing file";
  session_->Key(message, "Return");
  // The key press is only sent here; the box closes some time later, so its disappearance is
  // polled for.
  const auto end = Clock::now() + 15s;
  while (Clock::now() < end && session_->FindWindow("Quillan Halvex") != 0) HalvexSession::Pause(50ms);
  EXPECT_EQ(session_->FindWindow("Quillan Halvex"), 0u);
  EXPECT_TRUE(session_->Running());
  // The title must still be the plain one: a file that could not be opened must not be named as
  // the current picture.
  EXPECT_EQ(session_->MainTitle(), kTitle);
  CloseAndExpectCleanExit(window);
}

// A raw file cut short, as an interrupted copy leaves it: the part that could
// be read is shown, and a message says once that the rest could not be.
TEST_F(HalvexWindowTest, ARawFileCutShortIsShownWithOneWarning) {
  test_support::TestDngOptions options;
  options.cols = 640;
  options.rows = 480;
  options.bits = 16;
  std::vector<uint8_t> bytes = test_support::MakeTestDng(options);
  // Cutting the finished file keeps its start and drops the last third; a file of 600,000 bytes
  // would keep 400,000.
  bytes.resize(bytes.size() * 2 / 3);
  const std::string path = session_->pictures() + "/cut.dng";
  test_support::WriteBytes(path, bytes);
  const unsigned long window = StartAndWait({path});
  ASSERT_NE(window, 0u);
  // The damaged file still counts as opened, so the title names it like any other picture.
  ASSERT_TRUE(session_->WaitForTitle(std::string("cut.dng - ") + kTitle, 20s));
  const unsigned long message = session_->WaitForWindow("Warning", 30s);
  ASSERT_NE(message, 0u) << "no message about the damaged file\n" << session_->Log();
  // The window search only knows titles, so the wording of the message is checked in the program's
  // log.
  EXPECT_NE(session_->Log().find("Part of this picture could not be read: the file is damaged or incomplete."),
            std::string::npos)
      << session_->Log();
  session_->Key(message, "Return");
  auto end = Clock::now() + 15s;
  while (Clock::now() < end && session_->FindWindow("Warning") != 0) HalvexSession::Pause(50ms);
  EXPECT_EQ(session_->FindWindow("Warning"), 0u);
  // What was read is on screen; and the message does not come again.
  EXPECT_TRUE(session_->WaitForScreen(window, 20s, [&](const Screenshot& shot) {
    // An empty view would be almost entirely black. At least a tenth of the area must differ from
    // black by more than the tolerance, which leaves room for the unread part and for margins.
    return shot.ShareNear(10, 10, shot.width - 300, shot.height - 170, Rgb{0, 0, 0}, 8) < 0.9;
  })) << "no picture in the image view";
  // Absence cannot be waited for, so a repeated message gets two seconds to turn up before the
  // last look.
  HalvexSession::Pause(2s);
  EXPECT_EQ(session_->FindWindow("Warning"), 0u) << "the message came twice";
  CloseAndExpectCleanExit(window);
}

TEST_F(HalvexWindowTest, ImageOnTheCommandLineTitlesTheWindow) {
  if (!HaveSamples()) GTEST_SKIP() << "no sample DNG files in " << SamplesFolder();
  const auto paths = CopySamples({"dune.dng"});
  const unsigned long window = StartAndWait({paths[0]});
  ASSERT_NE(window, 0u);
  EXPECT_TRUE(session_->WaitForTitle(std::string("dune.dng - ") + kTitle, 20s)) << session_->MainTitle();
  CloseAndExpectCleanExit(window);
}

TEST_F(HalvexWindowTest, TwentyResizesWhileTheImageLoadsLeaveAWorkingWindow) {
  if (!HaveSamples()) GTEST_SKIP() << "no sample DNG files in " << SamplesFolder();
  const auto paths = CopySamples({"dune.dng"});
  const unsigned long window = StartAndWait({paths[0]});
  ASSERT_NE(window, 0u);
  // Sent as soon as the window exists, without waiting for the title, so that the resizes overlap
  // the opening of the picture.
  TwentyResizes(window);
  session_->ResizeWindow(window, 1000, 700);
  ASSERT_TRUE(session_->Running()) << session_->Log();
  EXPECT_TRUE(session_->WaitForTitle(std::string("dune.dng - ") + kTitle, 20s));
  const auto end = Clock::now() + 15s;
  // Holds the last geometry polled. The burst ends at 1100 x 580, so waiting for width 1000 waits
  // for the final request to take effect.
  std::optional<WindowGeometry> g;
  while (Clock::now() < end && (!(g = session_->Geometry(window)) || g->width != 1000)) HalvexSession::Pause(50ms);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->width, 1000);
  // None of the burst's heights is 700, so this value can only come from the last resize.
  EXPECT_EQ(g->height, 700);
  CloseAndExpectCleanExit(window);
}

// Built with -DHALVEX_TSAN=ON, this session is the program's thread check.
TEST_F(HalvexWindowTest, ScriptedSessionOfOpenResizeDragWheelAndCloseRaisesNoThreadReport) {
  if (!HaveSamples()) GTEST_SKIP() << "no sample DNG files in " << SamplesFolder();
  const auto paths = CopySamples({"a.dng", "b.dng"});
  // The parallel loops' runtime synchronises where ThreadSanitizer cannot see
  // it; one thread per loop keeps the check on the program's own threads.
  session_->SetEnvironment("OMP_NUM_THREADS", "1");
  const unsigned long window = StartAndWait({paths[0]});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("a.dng - ") + kTitle, 20s));
  // Two sizes in direct succession, with no wait between them, so the second can arrive while the
  // first is still being handled.
  session_->ResizeWindow(window, 900, 650);
  session_->ResizeWindow(window, 1100, 720);
  HalvexSession::Pause(500ms);
  session_->Drag(window, 300, 250, 380, 300);
  // Two steps one way and two back at the same point, which exercises zooming in both directions.
  session_->Wheel(window, 300, 250, 2);
  session_->Wheel(window, 300, 250, -2);
  // Moves on to the second file soon after the drag and wheel, so work for the first picture may
  // still be under way when the next one is opened.
  session_->Key(window, "Right");
  ASSERT_TRUE(session_->WaitForTitle(std::string("b.dng - ") + kTitle, 20s));
  session_->Drag(window, 200, 200, 260, 240);
  HalvexSession::Pause(1s);
  session_->CloseByWindowManager(window);
  // ThreadSanitizer slows a program several times over, hence a longer bound here than the one in
  // CloseAndExpectCleanExit.
  const auto status = session_->WaitExit(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << session_->Log();
  // Read after the exit, so that races during shutdown are included as well.
  EXPECT_EQ(session_->ThreadSanitizerReports(), "");
}

TEST_F(HalvexWindowTest, ClosingWhileTheImageLoadsEndsWithStatusZero) {
  if (!HaveSamples()) GTEST_SKIP() << "no sample DNG files in " << SamplesFolder();
  const auto paths = CopySamples({"dune.dng"});
  const unsigned long window = StartAndWait({paths[0]});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("dune.dng - ") + kTitle, 20s));
  // The end is requested by signal, not through the window manager, as soon as the title names the
  // file and without waiting for the picture to be drawn.
  session_->Signal(SIGTERM);
  const auto status = session_->WaitExit(5s);
  ASSERT_TRUE(status.has_value()) << "still running 5 s after SIGTERM";
  EXPECT_EQ(*status, 0) << session_->Log();
  // The closing newline pins the whole value; without it a subfolder such as pictures/trip would
  // match too.
  EXPECT_NE(ReadFile(session_->config_file()).find("PicturesPath=" + session_->pictures() + "\n"), std::string::npos);
}

// Waits until the image view shows the reference picture, fitted: shape and
// tones alike (correlation of their luminance on a 32 x 24 grid), the picture
// filling the view's width or height with the reference's aspect ratio.
void ExpectFittedPicture(HalvexSession& session, unsigned long window, const Screenshot& reference) {
  // This and box are written by the polling lambda and read afterwards, so they hold the values of
  // the last screenshot.
  double correlation = 0;
  std::vector<int> box;
  // Waits for the fitted picture, not only a recognisable one: a frame drawn
  // before the last resize reached the view shows the picture at its old size.
  const auto fitted = [](const std::vector<int>& b, int view_width, int view_height) {
    // One side is enough, since a fitted picture touches the view in one direction and leaves
    // margins in the other. In a view of 831 x 609 a 4:3 picture is 812 x 609: the width is 19
    // short, but the height matches.
    return std::abs((b[2] - b[0]) - view_width) <= 4 || std::abs((b[3] - b[1]) - view_height) <= 4;
  };
  const bool shown = session.WaitForScreen(window, 60s, [&](const Screenshot& shot) {
    // The image view: left of the side panel, above the strip.
    const Screenshot view = shot.Crop(0, 0, shot.width - 269, shot.height - 151);
    // The pixel near the corner is taken as the background colour, and the box encloses what
    // differs from it. An empty box means nothing is drawn yet, so polling goes on.
    box = view.ContentBox(view.At(1, 1), 24);
    if (box.empty()) return false;
    const Screenshot picture = view.Crop(box[0], box[1], box[2], box[3]);
    // Both pictures are brought to the same small grid, which makes them comparable whatever their
    // sizes. Correlation ignores an overall change of brightness or contrast and responds to where
    // light and dark lie.
    correlation = LuminanceCorrelation(picture.Reduced(32, 24), reference.Reduced(32, 24));
    return correlation > 0.9 && fitted(box, view.width, view.height);
  });
  EXPECT_TRUE(shown) << "the view does not show the picture; correlation " << correlation;
  if (!shown || box.empty()) return;
  // The size is asked for again from the window itself, so the fit is also checked against the
  // real geometry and not only against the screenshot's.
  const auto g = session.Geometry(window);
  ASSERT_TRUE(g.has_value());
  const int view_width = g->width - 269, view_height = g->height - 151;
  const int width = box[2] - box[0], height = box[3] - box[1];
  EXPECT_TRUE(fitted(box, view_width, view_height))
      << width << " x " << height << " in " << view_width << " x " << view_height;
  // The cast avoids integer division. For 812 x 609 the ratio is 1.333; a height wrong by 20
  // pixels would give 1.379 and fail.
  EXPECT_NEAR(static_cast<double>(width) / height, static_cast<double>(reference.width) / reference.height, 0.03);
}

// Against the engine's own export of the same file.
TEST_F(HalvexWindowTest, ImageOnTheCommandLineIsShownFittedInTheImageView) {
  const std::string sample = SamplesFolder() + "/digicam_corpus/Canon_PowerShot_S40_CRW_0101.CRW";
  if (!fs::exists(sample)) GTEST_SKIP() << "no sample " << sample;
  const std::string path = session_->pictures() + "/chart.crw";
  CopyFile(sample, path);
  // Written to the home folder, not the picture folder, so the export does not become a neighbour
  // of chart.crw there.
  const std::string exported = session_->home() + "/reference.tif";
  const CommandResult run = RunCommand(
      {std::string(HALVEX_BINARY_DIR) + "/tools/halvex-engine-run", "--export", exported, path}, {}, 120s);
  // The reference must exist before the program is started; without it there is nothing to compare
  // with.
  ASSERT_EQ(run.status, 0) << run.output;
  const auto reference = ReadPicture(exported, session_->home());
  ASSERT_TRUE(reference.has_value());
  const unsigned long window = StartAndWait({path});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("chart.crw - ") + kTitle, 20s));
  ExpectFittedPicture(*session_, window, *reference);
  // Twenty resizes later the picture is fitted to the new size.
  TwentyResizes(window);
  // The view becomes 831 x 609. A 4:3 picture still drawn for the burst's last size, 1100 x 580,
  // would measure 572 x 429 and miss both sides, so a stale frame is not accepted.
  session_->ResizeWindow(window, 1100, 760);
  HalvexSession::Pause(500ms);
  ExpectFittedPicture(*session_, window, *reference);
  CloseAndExpectCleanExit(window);
}

// The same with a shared sample DNG against its reference rendering.
TEST_F(HalvexWindowTest, SampleDngIsShownFittedInTheImageView) {
  if (!HaveSamples()) GTEST_SKIP() << "no sample DNG files in " << SamplesFolder();
  const auto paths = CopySamples({"dune.dng"});
  // The rendering belongs to the sample that CopySamples copies, whatever name the copy is given.
  const auto reference = ReadPicture(SamplesFolder() + "/dng/rggb-10bit-ljpeg-tiles.ref.png", session_->home());
  ASSERT_TRUE(reference.has_value());
  const unsigned long window = StartAndWait({paths[0]});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("dune.dng - ") + kTitle, 20s));
  ExpectFittedPicture(*session_, window, *reference);
  CloseAndExpectCleanExit(window);
}

TEST_F(HalvexWindowTest, RelativePathWithABlankIsOneFileOfTheCurrentFolder) {
  if (!HaveSamples()) GTEST_SKIP() << "no sample DNG files in " << SamplesFolder();
  CopySamples({"beach day.dng", "zebra.dng"});
  // Only the bare name is passed, together with the folder to start in. Split at the blank, it
  // would become two arguments, and the title would not read "beach day.dng".
  const unsigned long window = StartAndWait({"beach day.dng"}, session_->pictures());
  ASSERT_NE(window, 0u);
  EXPECT_TRUE(session_->WaitForTitle(std::string("beach day.dng - ") + kTitle, 20s)) << session_->MainTitle();
  // Its folder is the browsed one: Right steps to the next file there.
  session_->Key(window, "Right");
  EXPECT_TRUE(session_->WaitForTitle(std::string("zebra.dng - ") + kTitle, 20s)) << session_->MainTitle();
  CloseAndExpectCleanExit(window);
  EXPECT_NE(ReadFile(session_->config_file()).find("PicturesPath=" + session_->pictures() + "\n"), std::string::npos);
}

TEST_F(HalvexWindowTest, LeftAndRightBrowseTheFolder) {
  if (!HaveSamples()) GTEST_SKIP() << "no sample DNG files in " << SamplesFolder();
  const auto paths = CopySamples({"a.dng", "b.dng", "c.dng"});
  // Starting on the middle file leaves a neighbour on both sides.
  const unsigned long window = StartAndWait({paths[1]});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("b.dng - ") + kTitle, 20s));
  session_->Key(window, "Right");
  EXPECT_TRUE(session_->WaitForTitle(std::string("c.dng - ") + kTitle, 20s)) << session_->MainTitle();
  // Right on the last entry changes nothing.
  session_->Key(window, "Right");
  // No change is expected, so there is no title to wait for and a fixed pause has to do.
  HalvexSession::Pause(300ms);
  EXPECT_EQ(session_->MainTitle(), std::string("c.dng - ") + kTitle);
  // Two steps back from c.dng must reach a.dng. Had the extra Right been counted past the end,
  // they would stop at b.dng.
  session_->Key(window, "Left");
  session_->Key(window, "Left");
  EXPECT_TRUE(session_->WaitForTitle(std::string("a.dng - ") + kTitle, 20s)) << session_->MainTitle();
  CloseAndExpectCleanExit(window);
}

TEST_F(HalvexWindowTest, SpaceTogglesTheImageOnlyViewAndEscapeLeavesIt) {
  if (!HaveSamples()) GTEST_SKIP() << "no sample DNG files in " << SamplesFolder();
  const auto paths = CopySamples({"dune.dng"});
  const unsigned long window = StartAndWait({paths[0]});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("dune.dng - ") + kTitle, 20s));
  const auto normal = session_->Geometry(window);
  ASSERT_TRUE(normal.has_value());
  auto full_screen = [&] {
    const auto g = session_->Geometry(window);
    // 1280 x 800 is the size at which the window fills the test screen.
    return g && g->width == 1280 && g->height == 800;
  };
  auto wait_for = [&](bool wanted) {
    const auto end = Clock::now() + 15s;
    while (Clock::now() < end && full_screen() != wanted) HalvexSession::Pause(50ms);
    // Measured once more after the loop, so the result is right whether the loop ended by success
    // or by timeout.
    return full_screen() == wanted;
  };
  session_->Key(window, "space");
  EXPECT_TRUE(wait_for(true)) << "Space did not fill the screen";
  // In the image-only view the panels are out of sight: the middle of the
  // strip's black band gives way to the picture.
  auto panels_shown = [&](const Screenshot& shot) {
    // On the full 1280 x 800 screen this is the rectangle from 490, 700 to 790, 780.
    return shot.ShareNear(shot.width / 2 - 150, shot.height - 100, shot.width / 2 + 150, shot.height - 20,
                          Rgb{0, 0, 0}, 2) > 0.3;
  };
  EXPECT_TRUE(session_->WaitForScreen(window, 10s, [&](const Screenshot& shot) { return !panels_shown(shot); }));
  session_->Key(window, "space");
  EXPECT_TRUE(wait_for(false)) << "second Space did not return to the window";
  session_->Key(window, "space");
  EXPECT_TRUE(wait_for(true));
  session_->Key(window, "Escape");
  EXPECT_TRUE(wait_for(false)) << "Escape did not leave the image-only view";
  CloseAndExpectCleanExit(window);
}

TEST_F(HalvexWindowTest, DeleteAsksFirstAndNoKeepsThePicture) {
  if (!HaveSamples()) GTEST_SKIP() << "no sample DNG files in " << SamplesFolder();
  const auto paths = CopySamples({"a.dng", "b.dng"});
  const unsigned long window = StartAndWait({paths[0]});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("a.dng - ") + kTitle, 20s));
  session_->Key(window, "Delete");
  const unsigned long question = session_->WaitForWindow("Quillan Halvex", 20s);
  ASSERT_NE(question, 0u) << "no question before deleting";
  // Enter takes the default answer, which is No.
  session_->Key(question, "Return");
  const auto end = Clock::now() + 15s;
  while (Clock::now() < end && session_->FindWindow("Quillan Halvex") != 0) HalvexSession::Pause(50ms);
  // Return was the only answer given, so a file that is still there shows that deleting needs an
  // explicit Yes.
  EXPECT_TRUE(FileExists(paths[0]));
  EXPECT_EQ(session_->MainTitle(), std::string("a.dng - ") + kTitle);
  CloseAndExpectCleanExit(window);
}

TEST_F(HalvexWindowTest, DeleteWithYesMovesTheShownPictureAndItsSidecarToTheTrash) {
  if (!HaveSamples()) GTEST_SKIP() << "no sample DNG files in " << SamplesFolder();
  // The names leave room for a.dng, which is added later and sorts in front of both.
  const auto paths = CopySamples({"b.dng", "d.dng"});
  { std::ofstream(session_->pictures() + "/b.xmp") << "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n"; }
  const unsigned long window = StartAndWait({paths[0]});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("b.dng - ") + kTitle, 20s));
  // A file that sorts in before the shown one after the folder was listed.
  CopyFile(paths[0], session_->pictures() + "/a.dng");
  session_->Key(window, "Delete");
  const unsigned long question = session_->WaitForWindow("Quillan Halvex", 20s);
  ASSERT_NE(question, 0u);
  // Chooses Yes by its keyboard shortcut, because plain Return would answer No.
  session_->Key(question, "alt+y");
  // b.dng was first in the list, but a.dng holds that place once the folder is read again.
  // Deleting or stepping on by position alone would hit the wrong file; the next picture has to be
  // d.dng.
  EXPECT_TRUE(session_->WaitForTitle(std::string("d.dng - ") + kTitle, 20s)) << session_->MainTitle();
  EXPECT_FALSE(FileExists(paths[0]));
  EXPECT_FALSE(FileExists(session_->pictures() + "/b.xmp"));
  EXPECT_TRUE(FileExists(session_->pictures() + "/a.dng"));
  EXPECT_TRUE(FileExists(paths[1]));
  EXPECT_TRUE(FileExists(session_->trash_files() + "/b.dng"));
  EXPECT_TRUE(FileExists(session_->trash_files() + "/b.xmp"));
  // The desktop trash convention keeps a .trashinfo record beside the files folder, which lets a
  // file manager restore the item.
  EXPECT_TRUE(FileExists(session_->home() + "/.local/share/Trash/info/b.dng.trashinfo"));
  CloseAndExpectCleanExit(window);
}

TEST_F(HalvexWindowTest, DroppedRawFileOpensAndOtherFilesOnlyChangeTheFolder) {
  if (!HaveSamples()) GTEST_SKIP() << "no sample DNG files in " << SamplesFolder();
  // Has to come before CopySamples, which writes into this subfolder.
  fs::create_directories(session_->pictures() + "/trip");
  const auto paths = CopySamples({"a.dng", "trip/beach.dng"});
  { std::ofstream(session_->pictures() + "/trip/notes.txt") << "sunny\n"; }
  const unsigned long window = StartAndWait({paths[0]});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("a.dng - ") + kTitle, 20s));
  std::string error;
  // A text file is no picture: the drop has to be accepted, yet the shown picture and its title
  // stay.
  ASSERT_TRUE(session_->DropFileOn(window, session_->pictures() + "/trip/notes.txt", &error)) << error;
  HalvexSession::Pause(300ms);
  EXPECT_EQ(session_->MainTitle(), std::string("a.dng - ") + kTitle);
  ASSERT_TRUE(session_->DropFileOn(window, paths[1], &error)) << error;
  EXPECT_TRUE(session_->WaitForTitle(std::string("beach.dng - ") + kTitle, 20s)) << session_->MainTitle();
  // The folder of the dropped file is the browsed one now.
  CloseAndExpectCleanExit(window);
  EXPECT_NE(ReadFile(session_->config_file()).find("PicturesPath=" + session_->pictures() + "/trip\n"),
            std::string::npos);
}

TEST_F(HalvexWindowTest, OKeyOpensThePictureFolderInTheFileManager) {
  if (!HaveSamples()) GTEST_SKIP() << "no sample DNG files in " << SamplesFolder();
  const auto paths = CopySamples({"a.dng"});
  const unsigned long window = StartAndWait({paths[0]});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("a.dng - ") + kTitle, 20s));
  session_->Key(window, "o");
  const auto end = Clock::now() + 15s;
  while (Clock::now() < end && session_->XdgOpenLog().empty()) HalvexSession::Pause(50ms);
  // Exact equality also shows that the folder was passed, not the picture, and that it was opened
  // once.
  EXPECT_EQ(session_->XdgOpenLog(), session_->pictures() + "\n");
  CloseAndExpectCleanExit(window);
}

}  // namespace
}  // namespace halvex::gui_test
