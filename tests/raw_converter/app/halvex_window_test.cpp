// The program's main window, driven from outside as a person uses it.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "raw_converter/gui_session.h"
#include "support/engine_files.h"
#include "support/pictures_of_every_form.h"
#include "support/window_pictures.h"

namespace halvex::gui_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = kProductTitle;
const Rgb kStartPageGreen{0xB8, 0xCA, 0x92};

// A generated picture, bright all over, portrait.
std::vector<uint8_t> BrightDng(int cols = 800, int rows = 1400) {
  test_support::TestDngOptions options;
  options.bits = 16;
  options.cols = cols;
  options.rows = rows;
  test_support::RawImage mosaic;
  mosaic.cols = options.cols;
  mosaic.rows = options.rows;
  mosaic.data.assign(size_t(options.cols) * options.rows, 40000);
  return test_support::MakeDngOfMosaic(mosaic, options);
}

class HalvexWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<XServer>();
    if (!server_->failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server_->failure();
    session_ = std::make_unique<HalvexSession>(*server_);
  }

  // Starts the program and waits for its main window.
  unsigned long StartAndWait(const std::vector<std::string>& args, const std::string& folder = {}) {
    EXPECT_TRUE(session_->Start(args, folder));
    unsigned long window = 0;
    window = session_->WaitForMainWindow(20s);
    EXPECT_NE(window, 0u) << session_->Log();
    return window;
  }

  // Copies sample DNG files into the session's picture folder under new names.
  std::vector<std::string> CopySamples(const std::vector<std::string>& names) {
    const std::string folder = SamplesFolder() + "/dng";
    const fs::path first = fs::path(folder) / "rggb-10bit-ljpeg-tiles.dng";
    std::vector<std::string> paths;
    for (const std::string& name : names) {
      paths.push_back(session_->pictures() + "/" + name);
      CopyFile(first.string(), paths.back());
    }
    return paths;
  }

  bool HaveSamples() const { return fs::exists(SamplesFolder() + "/dng/rggb-10bit-ljpeg-tiles.dng"); }

  // Generated pictures in the session's picture folder: 800 x 600, 10-bit,
  // in lossless-JPEG tiles of 256 x 256 that the load decodes on several
  // threads, as a camera's DNG. Made here, they need no sample folder.
  std::vector<std::string> WriteTiledDngs(const std::vector<std::string>& names) {
    test_support::TestDngOptions options;
    options.cols = 800;
    options.rows = 600;
    options.bits = 10;
    options.lossless = true;
    const std::vector<uint8_t> bytes = test_support::MakeTestDng(options);
    std::vector<std::string> paths;
    for (const std::string& name : names) {
      paths.push_back(session_->pictures() + "/" + name);
      WriteDng(paths.back(), bytes);
    }
    return paths;
  }

  // The engine driver's save of a picture: what the view shows of it.
  std::optional<Screenshot> EngineExport(const std::string& path) {
    const std::string exported = session_->home() + "/" + fs::path(path).stem().string() + "-reference.tif";
    const CommandResult run =
        RunCommand({std::string(HALVEX_BINARY_DIR) + "/tools/halvex-engine-run", "--export", exported, path}, {}, 120s);
    EXPECT_EQ(run.status, 0) << run.output;
    return ReadPicture(exported, session_->home());
  }

  // Twenty window sizes 0.1 s apart, in one xdotool run: the pace of a
  // person's drag of the window's edge, which the test is about; nothing
  // comes between them to wait for.
  void TwentyResizes(unsigned long window) {
    std::vector<std::string> resizes = {"xdotool"};
    for (int i = 0; i < 20; ++i) {
      for (const std::string& word :
           {std::string("windowsize"), std::to_string(window), std::to_string(700 + (i % 5) * 100),
            std::to_string(500 + (i % 3) * 80), std::string("sleep"), std::string("0.1")}) {
        resizes.push_back(word);
      }
    }
    EXPECT_EQ(session_->Tool(resizes, 20s).status, 0);
  }

  // The start page drawn in the image area.
  bool StartPageShown(unsigned long window) {
    return session_->WaitForScreen(window, 10s, [&](const Screenshot& shot) {
      return shot.ShareNear(10, 10, shot.width - 300, shot.height - 170, kStartPageGreen, 3) > 0.6;
    });
  }

  // The image view the same in two captures in a row (a resize, a drag or a
  // load has been drawn), and, with `accept`, showing what it asks.
  template <class Predicate>
  bool ViewSettled(unsigned long window, Predicate accept) {
    return session_->WaitForStill(
        window, 30s, [](const Screenshot& s) { return s.Crop(0, 0, s.width - kSideColumn, s.height - kStripHeight); },
        accept);
  }
  bool ViewSettled(unsigned long window) {
    return ViewSettled(window, [](const Screenshot&) { return true; });
  }

  // Closes through the window manager and expects a clean end. The bound is
  // wide because a loaded two-core machine may still be stopping a full-size
  // load when the close arrives.
  void CloseAndExpectCleanExit(unsigned long window) { EXPECT_EQ(CloseFault(*session_, window), ""); }

  std::unique_ptr<XServer> server_;
  std::unique_ptr<HalvexSession> session_;
};

TEST_F(HalvexWindowTest, WithoutArgumentsShowsTheStartPage) {
  const unsigned long window = StartAndWait({});
  ASSERT_NE(window, 0u);
  EXPECT_EQ(session_->MainTitle(), kTitle);
  // The start page fills the image area left of the side panel, above the strip.
  Rgb seen;
  const bool shown = session_->WaitForScreen(window, 10s, [&](const Screenshot& shot) {
    seen = shot.Mean(10, 10, shot.width - 300, shot.height - 170);
    return shot.ShareNear(10, 10, shot.width - 300, shot.height - 170, kStartPageGreen, 3) > 0.6;
  });
  EXPECT_TRUE(shown) << "no start page colour in the image area; its mean is " << seen.r << ", " << seen.g << ", "
                     << seen.b;
  CloseAndExpectCleanExit(window);
}

TEST_F(HalvexWindowTest, ClosingByTheWindowManagerEndsWithStatusZeroAndWritesThePreferences) {
  const unsigned long window = StartAndWait({});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(StartPageShown(window));
  CloseAndExpectCleanExit(window);
  const std::string preferences = ReadFile(session_->config_file());
  EXPECT_NE(preferences.find("WindowSizeX="), std::string::npos) << "no preferences at " << session_->config_file();
  EXPECT_NE(preferences.find("PicturesPath=" + session_->pictures()), std::string::npos) << preferences;
}

TEST_F(HalvexWindowTest, TerminateSignalEndsWithStatusZeroAndWritesThePreferences) {
  const unsigned long window = StartAndWait({});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(StartPageShown(window));
  session_->Signal(SIGTERM);
  const auto status = session_->WaitExit(5s);
  ASSERT_TRUE(status.has_value()) << "still running 5 s after SIGTERM";
  EXPECT_EQ(*status, 0) << session_->Log();
  EXPECT_NE(ReadFile(session_->config_file()).find("DemosaicMethod="), std::string::npos);
}

// A missing file, and a FIFO named like a picture (whose plain open would
// wait for a writer for ever, with the window frozen), are reported and the
// program stays usable.
TEST_F(HalvexWindowTest, MissingFileOrFifoIsReportedAndTheProgramStaysUsable) {
  const std::string fifo = session_->pictures() + "/fifo.CRW";
  fs::create_directories(session_->pictures());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  bool first = true;
  for (const std::string& path : {session_->pictures() + "/no such picture.dng", fifo}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(first ? session_->Start({path}) : session_->StartAgain({path}));
    const unsigned long message = session_->WaitForWindow("Quillan Halvex", 20s);
    ASSERT_NE(message, 0u) << "no message about the file";
    session_->Key(message, "Return");
    WaitUntilGone(*session_, "Quillan Halvex", 15s);
    EXPECT_EQ(session_->FindWindow("Quillan Halvex"), 0u);
    EXPECT_TRUE(session_->Running());
    EXPECT_EQ(session_->MainTitle(), kTitle);
    CloseAndExpectCleanExit(session_->MainWindow());
    first = false;
  }
}

// A raw file cut short, as an interrupted copy leaves it: the part that could
// be read is shown, and a message says once that the rest could not be.
TEST_F(HalvexWindowTest, ARawFileCutShortIsShownWithOneWarning) {
  test_support::TestDngOptions options;
  options.cols = 640;
  options.rows = 480;
  options.bits = 16;
  std::vector<uint8_t> bytes = test_support::MakeTestDng(options);
  bytes.resize(bytes.size() * 2 / 3);
  const std::string path = session_->pictures() + "/cut.dng";
  test_support::WriteBytes(path, bytes);
  const unsigned long window = StartAndWait({path});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("cut.dng - ") + kTitle, 20s));
  const unsigned long message = session_->WaitForWindow("Warning", 30s);
  ASSERT_NE(message, 0u) << "no message about the damaged file\n" << session_->Log();
  EXPECT_NE(session_->Log().find("Part of this picture could not be read: the file is damaged or incomplete."),
            std::string::npos)
      << session_->Log();
  session_->Key(message, "Return");
  WaitUntilGone(*session_, "Warning", 15s);
  EXPECT_EQ(session_->FindWindow("Warning"), 0u);
  // What was read is on screen, the load over; and the message, which each
  // box also leaves on the error stream, came once.
  EXPECT_TRUE(ViewSettled(window, [&](const Screenshot& shot) {
    return shot.ShareNear(10, 10, shot.width - 300, shot.height - 170, Rgb{0, 0, 0}, 8) < 0.9;
  })) << "no picture in the image view";
  const std::string log = session_->Log();
  const std::string warning = "Part of this picture could not be read";
  EXPECT_EQ(log.find(warning), log.rfind(warning)) << "the message came twice\n" << log;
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

// A name written right to left stands apart from the text around it
// (U+2068 ... U+2069): the title reads "<name> - Quillan Halvex 2.28" (once
// ".dng - Quillan Halvex 2.28" came out after the Arabic, the name's
// direction taken for the whole title), and so does the message about a file
// that cannot be opened.
TEST_F(HalvexWindowTest, ANameWrittenRightToLeftStandsApartInTheTitleAndInMessages) {
  // "Beach photos" in Arabic.
  const std::string name = "\u0635\u0648\u0631 \u0634\u0627\u0637\u0626.dng";
  const std::string missing = session_->pictures() + "/\u0644\u0627 \u064A\u0648\u062C\u062F.dng";
  fs::create_directories(session_->pictures());
  ASSERT_TRUE(session_->Start({missing}));
  const unsigned long message = session_->WaitForWindow("Quillan Halvex", 20s);
  ASSERT_NE(message, 0u) << "no message about the missing file";
  EXPECT_EQ(session_->MessageText(message),
            "The file \"\u2068" + missing + "\u2069\" cannot be opened.\nNo such file or directory.");
  // A Return that reaches the box before its button has the keys is pressed again.
  for (int attempt = 0; attempt < 3 && session_->FindWindow("Quillan Halvex") != 0; ++attempt) {
    session_->Key(message, "Return");
    WaitUntilGone(*session_, "Quillan Halvex", 10s);
  }
  ASSERT_EQ(session_->FindWindow("Quillan Halvex"), 0u) << "the message stayed";
  CloseAndExpectCleanExit(session_->WaitForMainWindow(20s));

  // A picture the program opens: one it refuses would put up a box that the
  // close below waits for.
  test_support::WriteBytes(session_->pictures() + "/" + name, BrightDng());
  ASSERT_TRUE(session_->StartAgain({session_->pictures() + "/" + name}));
  ASSERT_TRUE(session_->WaitForTitle(name + " - " + kTitle, 20s)) << session_->MainTitle();
  // A left-to-right mark first: the title is the program's, read left to right.
  EXPECT_EQ(session_->MainTitleAsSet(), "\u200E\u2068" + name + "\u2069 - " + kTitle);
  CloseAndExpectCleanExit(session_->MainWindow());
}

TEST_F(HalvexWindowTest, TwentyResizesWhileTheImageLoadsLeaveAWorkingWindow) {
  if (!HaveSamples()) GTEST_SKIP() << "no sample DNG files in " << SamplesFolder();
  const auto paths = CopySamples({"dune.dng"});
  const unsigned long window = StartAndWait({paths[0]});
  ASSERT_NE(window, 0u);
  TwentyResizes(window);
  session_->ResizeWindow(window, 1000, 700);
  ASSERT_TRUE(session_->Running()) << session_->Log();
  EXPECT_TRUE(session_->WaitForTitle(std::string("dune.dng - ") + kTitle, 20s));
  const auto end = Clock::now() + Patient(15s);
  std::optional<WindowGeometry> g;
  while (Clock::now() < end && (!(g = session_->Geometry(window)) || g->width != 1000)) HalvexSession::Pause(50ms);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->width, 1000);
  EXPECT_EQ(g->height, 700);
  CloseAndExpectCleanExit(window);
}

// Built with -DHALVEX_TSAN=ON, this session is the program's thread check,
// and with -DHALVEX_SANITIZE=ON its memory check: the session fails the test
// on any report of the program.
TEST_F(HalvexWindowTest, ScriptedSessionOfOpenResizeDragWheelAndCloseRaisesNoThreadReport) {
  const auto paths = WriteTiledDngs({"a.dng", "b.dng"});
  // The parallel loops' runtime synchronises where ThreadSanitizer cannot see
  // it; one thread per loop keeps the check on the program's own threads.
  session_->SetEnvironment("OMP_NUM_THREADS", "1");
  const unsigned long window = StartAndWait({paths[0]});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("a.dng - ") + kTitle, 20s));
  session_->ResizeWindow(window, 900, 650);
  session_->ResizeWindow(window, 1100, 720);
  ASSERT_TRUE(ViewSettled(window));
  session_->Drag(window, 300, 250, 380, 300);
  session_->Wheel(window, 300, 250, 2);
  session_->Wheel(window, 300, 250, -2);
  session_->Key(window, "Right");
  ASSERT_TRUE(session_->WaitForTitle(std::string("b.dng - ") + kTitle, 20s));
  session_->Drag(window, 200, 200, 260, 240);
  ASSERT_TRUE(ViewSettled(window));
  session_->CloseByWindowManager(window);
  const auto status = session_->WaitExit(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << session_->Log();
}

TEST_F(HalvexWindowTest, ClosingWhileTheImageLoadsEndsWithStatusZero) {
  if (!HaveSamples()) GTEST_SKIP() << "no sample DNG files in " << SamplesFolder();
  const auto paths = CopySamples({"dune.dng"});
  const unsigned long window = StartAndWait({paths[0]});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("dune.dng - ") + kTitle, 20s));
  session_->Signal(SIGTERM);
  const auto status = session_->WaitExit(5s);
  ASSERT_TRUE(status.has_value()) << "still running 5 s after SIGTERM";
  EXPECT_EQ(*status, 0) << session_->Log();
  EXPECT_NE(ReadFile(session_->config_file()).find("PicturesPath=" + session_->pictures() + "\n"), std::string::npos);
}

// Waits until the image view shows the reference picture, fitted: shape and
// tones alike (correlation of their luminance on a 32 x 24 grid), the picture
// filling the view's width or height with the reference's aspect ratio.
void ExpectFittedPicture(HalvexSession& session, unsigned long window, const Screenshot& reference) {
  double correlation = 0;
  std::vector<int> box;
  // Waits for the fitted picture, not only a recognisable one: a frame drawn
  // before the last resize reached the view shows the picture at its old size.
  const auto fitted = [](const std::vector<int>& b, int view_width, int view_height) {
    return std::abs((b[2] - b[0]) - view_width) <= 4 || std::abs((b[3] - b[1]) - view_height) <= 4;
  };
  const bool shown = session.WaitForScreen(window, 60s, [&](const Screenshot& shot) {
    // The image view: left of the side panel, above the strip.
    const Screenshot view = shot.Crop(0, 0, shot.width - 269, shot.height - 151);
    box = view.ContentBox(view.At(1, 1), 24);
    if (box.empty()) return false;
    const Screenshot picture = view.Crop(box[0], box[1], box[2], box[3]);
    correlation = LuminanceCorrelation(picture.Reduced(32, 24), reference.Reduced(32, 24));
    return correlation > 0.9 && fitted(box, view.width, view.height);
  });
  EXPECT_TRUE(shown) << "the view does not show the picture; correlation " << correlation;
  if (!shown || box.empty()) return;
  const auto g = session.Geometry(window);
  ASSERT_TRUE(g.has_value());
  const int view_width = g->width - 269, view_height = g->height - 151;
  const int width = box[2] - box[0], height = box[3] - box[1];
  EXPECT_TRUE(fitted(box, view_width, view_height))
      << width << " x " << height << " in " << view_width << " x " << view_height;
  EXPECT_NEAR(static_cast<double>(width) / height, static_cast<double>(reference.width) / reference.height, 0.03);
}

// Against the engine's own export of the same file.
TEST_F(HalvexWindowTest, ImageOnTheCommandLineIsShownFittedInTheImageView) {
  const std::string sample = SamplesFolder() + "/digicam_corpus/Canon_PowerShot_S40_CRW_0101.CRW";
  if (!fs::exists(sample)) GTEST_SKIP() << "no sample " << sample;
  const std::string path = session_->pictures() + "/chart.crw";
  CopyFile(sample, path);
  const auto reference = EngineExport(path);
  ASSERT_TRUE(reference.has_value());
  const unsigned long window = StartAndWait({path});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("chart.crw - ") + kTitle, 20s));
  ExpectFittedPicture(*session_, window, *reference);
  // Twenty resizes later the picture is fitted to the new size.
  TwentyResizes(window);
  session_->SizeWindow(window, 1100, 760);
  ASSERT_TRUE(session_->WaitForDrawn(window, 20s, 1100));
  ASSERT_TRUE(ViewSettled(window));
  ExpectFittedPicture(*session_, window, *reference);
  CloseAndExpectCleanExit(window);
}

// A JPEG given on the command line is shown in its own colours: warm at the
// top, blue at the bottom, not black.
TEST_F(HalvexWindowTest, JpegOnTheCommandLineIsShownInItsOwnColors) {
  const std::string path = session_->pictures() + "/gradient.jpg";
  const CommandResult made = RunCommand({"convert", "-size", "480x360", "gradient:orange-navy", path}, {}, 20s);
  ASSERT_EQ(made.status, 0) << made.output;
  const auto reference = ReadPicture(path, session_->home());
  ASSERT_TRUE(reference.has_value());
  const unsigned long window = StartAndWait({path});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("gradient.jpg - ") + kTitle, 20s));
  ExpectFittedPicture(*session_, window, *reference);
  const auto shot = session_->Capture(window);
  ASSERT_TRUE(shot.has_value());
  const Screenshot view = shot->Crop(0, 0, shot->width - 269, shot->height - 151);
  const std::vector<int> box = view.ContentBox(view.At(1, 1), 24);
  ASSERT_FALSE(box.empty());
  const int band = (box[3] - box[1]) / 8;
  const Rgb top = view.Mean(box[0], box[1], box[2], box[1] + band);
  const Rgb bottom = view.Mean(box[0], box[3] - band, box[2], box[3]);
  const Rgb top_reference = reference->Mean(0, 0, reference->width, reference->height / 8);
  const Rgb bottom_reference = reference->Mean(0, reference->height * 7 / 8, reference->width, reference->height);
  for (const auto& [shown, wanted, where] :
       {std::tuple{top, top_reference, "top"}, {bottom, bottom_reference, "bottom"}}) {
    SCOPED_TRACE(where);
    // The default tone curve moves the levels a little, not the colour.
    EXPECT_NEAR(shown.r, wanted.r, 30);
    EXPECT_NEAR(shown.g, wanted.g, 30);
    EXPECT_NEAR(shown.b, wanted.b, 30);
  }
  CloseAndExpectCleanExit(window);
}

// A raw file whose sidecar cannot be parsed: the warning is shown, the
// picture is the one without a sidecar, and the file is left as it was.
// (The S40's as-shot light is far from the 6500 K a sidecar's default has.)
TEST_F(HalvexWindowTest, AnUnreadableSidecarIsReportedAndLeftAndThePictureIsAsShot) {
  const std::string sample = SamplesFolder() + "/digicam_corpus/Canon_PowerShot_S40_CRW_0101.CRW";
  if (!fs::exists(sample)) GTEST_SKIP() << "no sample " << sample;
  const std::string path = session_->pictures() + "/chart.crw";
  CopyFile(sample, path);
  const auto reference = EngineExport(path);
  ASSERT_TRUE(reference.has_value());
  const std::string sidecar = session_->pictures() + "/chart.xmp";
  const std::string bytes = "this is not xml";
  std::ofstream(sidecar, std::ios::binary) << bytes;

  const unsigned long window = StartAndWait({path});
  ASSERT_NE(window, 0u);
  const unsigned long warning = session_->WaitForWindow("Warning", 20s);
  ASSERT_NE(warning, 0u) << "no warning about the sidecar\n" << session_->Log();
  session_->Key(warning, "Return");
  ExpectFittedPicture(*session_, window, *reference);
  const auto shot = session_->Capture(window);
  ASSERT_TRUE(shot.has_value());
  const Screenshot view = shot->Crop(0, 0, shot->width - 269, shot->height - 151);
  const std::vector<int> box = view.ContentBox(view.At(1, 1), 24);
  ASSERT_FALSE(box.empty());
  // The colour of the whole picture is the as-shot export's.
  const Rgb shown = view.Mean(box[0], box[1], box[2], box[3]);
  const Rgb wanted = reference->Mean(0, 0, reference->width, reference->height);
  EXPECT_NEAR(shown.r - shown.b, wanted.r - wanted.b, 8);
  EXPECT_NEAR(shown.g - shown.b, wanted.g - wanted.b, 8);
  CloseAndExpectCleanExit(window);
  EXPECT_EQ(ReadFile(sidecar), bytes);
  EXPECT_FALSE(FileExists(sidecar + ".bad"));
}

// The same with a shared sample DNG against its reference rendering.
TEST_F(HalvexWindowTest, SampleDngIsShownFittedInTheImageView) {
  if (!HaveSamples()) GTEST_SKIP() << "no sample DNG files in " << SamplesFolder();
  const auto paths = CopySamples({"dune.dng"});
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
  const unsigned long window = StartAndWait({paths[1]});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("b.dng - ") + kTitle, 20s));
  session_->Key(window, "Right");
  EXPECT_TRUE(session_->WaitForTitle(std::string("c.dng - ") + kTitle, 20s)) << session_->MainTitle();
  // Right on the last entry changes nothing: the Left after it steps back
  // from c.dng to b.dng (the keys are taken in their order).
  session_->Key(window, "Right");
  session_->Key(window, "Left");
  EXPECT_TRUE(session_->WaitForTitle(std::string("b.dng - ") + kTitle, 20s)) << session_->MainTitle();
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
    return g && g->width == 1280 && g->height == 800;
  };
  auto wait_for = [&](bool wanted) {
    session_->Until(15s, [&] { return full_screen() == wanted; });
    return full_screen() == wanted;
  };
  session_->Key(window, "space");
  EXPECT_TRUE(wait_for(true)) << "Space did not fill the screen";
  // In the image-only view the panels are out of sight: the middle of the
  // strip's black band gives way to the picture.
  auto panels_shown = [&](const Screenshot& shot) {
    return shot.ShareNear(shot.width / 2 - 150, shot.height - 100, shot.width / 2 + 150, shot.height - 20, Rgb{0, 0, 0},
                          2) > 0.3;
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
  WaitUntilGone(*session_, "Quillan Halvex", 15s);
  EXPECT_TRUE(FileExists(paths[0]));
  EXPECT_EQ(session_->MainTitle(), std::string("a.dng - ") + kTitle);
  CloseAndExpectCleanExit(window);
}

TEST_F(HalvexWindowTest, DeleteWithYesMovesTheShownPictureAndItsSidecarToTheTrash) {
  if (!HaveSamples()) GTEST_SKIP() << "no sample DNG files in " << SamplesFolder();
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
  session_->Key(question, "alt+y");
  EXPECT_TRUE(session_->WaitForTitle(std::string("d.dng - ") + kTitle, 20s)) << session_->MainTitle();
  EXPECT_FALSE(FileExists(paths[0]));
  EXPECT_FALSE(FileExists(session_->pictures() + "/b.xmp"));
  EXPECT_TRUE(FileExists(session_->pictures() + "/a.dng"));
  EXPECT_TRUE(FileExists(paths[1]));
  EXPECT_TRUE(FileExists(session_->trash_files() + "/b.dng"));
  EXPECT_TRUE(FileExists(session_->trash_files() + "/b.xmp"));
  EXPECT_TRUE(FileExists(session_->home() + "/.local/share/Trash/info/b.dng.trashinfo"));
  CloseAndExpectCleanExit(window);
}

// A card copied from a camera whose raw files were converted to DNG beside
// them: photo.CR2 and photo.DNG share photo.xmp, whose edits the DNG opens
// with. Deleting the CR2 keeps the sidecar for the DNG, whatever the case of
// their extensions; deleting a picture alone with its sidecar "solo.XMP"
// takes the sidecar along to the trash.
TEST_F(HalvexWindowTest, DeletingAPictureKeepsTheSidecarAnotherPictureOfItsNameReads) {
  const std::string folder = session_->pictures();
  for (const char* name : {"photo.CR2", "photo.DNG", "solo.dng"})
    test_support::WriteBytes(folder + "/" + name, test_support::MakeTestDng(test_support::TestDngOptions{}));
  const std::string shared =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"><xmp:Label>Red</xmp:Label>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>\n";
  { std::ofstream(folder + "/photo.xmp") << shared; }
  { std::ofstream(folder + "/solo.XMP") << shared; }
  const unsigned long window = StartAndWait({folder + "/photo.CR2"});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("photo.CR2 - ") + kTitle, 20s)) << session_->MainTitle();
  auto remove = [&](const char* next) {
    session_->Key(window, "Delete");
    const unsigned long question = session_->WaitForWindow("Quillan Halvex", 20s);
    ASSERT_NE(question, 0u);
    session_->Key(question, "alt+y");
    EXPECT_TRUE(session_->WaitForTitle(std::string(next) + " - " + kTitle, 20s)) << session_->MainTitle();
  };
  remove("photo.DNG");
  EXPECT_TRUE(FileExists(session_->trash_files() + "/photo.CR2"));
  EXPECT_TRUE(FileExists(folder + "/photo.xmp")) << "the sidecar the DNG reads went to the trash";
  EXPECT_FALSE(FileExists(session_->trash_files() + "/photo.xmp"));
  EXPECT_NE(ReadFile(folder + "/photo.xmp").find("Red"), std::string::npos);

  session_->Key(window, "Right");
  ASSERT_TRUE(session_->WaitForTitle(std::string("solo.dng - ") + kTitle, 20s)) << session_->MainTitle();
  remove("photo.DNG");
  EXPECT_TRUE(FileExists(session_->trash_files() + "/solo.dng"));
  EXPECT_FALSE(FileExists(folder + "/solo.XMP")) << "the sidecar of the deleted picture was left behind";
  EXPECT_TRUE(FileExists(session_->trash_files() + "/solo.XMP"));
  CloseAndExpectCleanExit(window);
}

TEST_F(HalvexWindowTest, DroppedRawFileOpensAndOtherFilesOnlyChangeTheFolder) {
  if (!HaveSamples()) GTEST_SKIP() << "no sample DNG files in " << SamplesFolder();
  fs::create_directories(session_->pictures() + "/trip");
  const auto paths = CopySamples({"a.dng", "trip/beach.dng"});
  { std::ofstream(session_->pictures() + "/trip/notes.txt") << "sunny\n"; }
  const unsigned long window = StartAndWait({paths[0]});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("a.dng - ") + kTitle, 20s));
  // The strip shows a.dng's folder: once it shows another, the drop of the
  // text file has been taken.
  auto strip = [](const Screenshot& s) { return s.Crop(0, s.height - kStripHeight, s.width, s.height); };
  std::optional<Screenshot> folder;
  ASSERT_TRUE(session_->WaitForStill(window, 20s, strip, [&](const Screenshot& s) { return (folder = s, true); }));
  std::string error;
  ASSERT_TRUE(session_->DropFileOn(window, session_->pictures() + "/trip/notes.txt", &error)) << error;
  EXPECT_TRUE(session_->WaitForScreen(window, 10s, [&](const Screenshot& s) {
    return strip(s).pixels != strip(*folder).pixels;
  })) << "the strip did not change to the text file's folder";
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
  session_->Until(15s, [&] { return !session_->XdgOpenLog().empty(); });
  EXPECT_EQ(session_->XdgOpenLog(), session_->pictures() + "\n");
  CloseAndExpectCleanExit(window);
}

// The desktop's opener fails (no file manager to hand the folder to): the O
// key says so in a message box instead of doing nothing.
TEST_F(HalvexWindowTest, OKeyReportsWhenNoFileManagerTakesTheFolder) {
  test_support::WriteBytes(session_->pictures() + "/a.dng", BrightDng());
  std::ofstream(session_->home() + "/bin/xdg-open", std::ios::trunc) << "#!/bin/sh\nexit 3\n";
  const unsigned long window = StartAndWait({session_->pictures() + "/a.dng"});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("a.dng - ") + kTitle, 20s));
  session_->Key(window, "o");
  const unsigned long message = session_->WaitForWindow("Quillan Halvex", 10s);
  ASSERT_NE(message, 0u) << "no message about the folder that could not be opened";
  EXPECT_EQ(session_->MessageText(message),
            "The folder \"\u2068" + session_->pictures() + "\u2069\" could not be opened in the file manager.");
  session_->Key(message, "Return");
  WaitUntilGone(*session_, "Quillan Halvex", 10s);
  EXPECT_TRUE(session_->Running());
  CloseAndExpectCleanExit(window);
}

// A picture that opens, then a damaged one: once its message is read, the
// title names the damaged file and the view shows no picture, neither the
// earlier one under the damaged one's name; the message names the file.
TEST_F(HalvexWindowTest, AFileThatFailsToLoadLeavesNoOtherPictureUnderItsName) {
  test_support::WriteBytes(session_->pictures() + "/a.dng", BrightDng());
  test_support::WriteBytes(session_->pictures() + "/b.dng", std::vector<uint8_t>(400000, 0));
  const unsigned long window = StartAndWait({session_->pictures() + "/a.dng"});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("a.dng - ") + kTitle, 20s));
  session_->SizeWindow(window, 1200, 800);
  ASSERT_TRUE(session_->WaitForDrawn(window, 20s, 1200));
  // The bright picture fills the middle of the view.
  auto picture_shown = [](const Screenshot& shot) {
    const int w = shot.width - kSideColumn, h = shot.height - kStripHeight;
    return shot.ShareNear(w / 2 - 40, h / 2 - 40, w / 2 + 40, h / 2 + 40, Rgb{0, 0, 0}, 30) < 0.1;
  };
  ASSERT_TRUE(ViewSettled(window, picture_shown)) << "a.dng was not shown";
  session_->Key(window, "Right");
  EXPECT_TRUE(session_->WaitForTitle(std::string("b.dng - ") + kTitle, 20s)) << session_->MainTitle();
  const unsigned long message = session_->WaitForWindow("ERROR", 20s);
  ASSERT_NE(message, 0u) << "no message about the damaged file\n" << session_->Log();
  EXPECT_NE(session_->Log().find(session_->pictures() + "/b.dng"), std::string::npos) << session_->Log();
  session_->Key(message, "Return");
  WaitUntilGone(*session_, "ERROR", 10s);
  EXPECT_EQ(session_->MainTitle(), std::string("b.dng - ") + kTitle);
  // Once the window has settled again, a look at the view.
  ASSERT_TRUE(ViewSettled(window));
  const std::optional<Screenshot> shot = session_->Capture(window);
  ASSERT_TRUE(shot.has_value());
  const int w = shot->width - kSideColumn, h = shot->height - kStripHeight;
  const bool cleared = shot->ShareNear(w / 2 - 40, h / 2 - 40, w / 2 + 40, h / 2 + 40, Rgb{0, 0, 0}, 30) > 0.99;
  EXPECT_TRUE(cleared) << "the view still shows a picture under the name of b.dng";
  CloseAndExpectCleanExit(window);
}

// The next picture takes a while to load (one lossless strip of 12
// megapixels, decoded on one thread): from the step to it until its preview
// shows, the view shows no picture, never the one before it under the new
// name. Seen in quick captures of a patch of the view away from the loading
// sign, left of the middle and near the top; the diagnostics' frame counter
// tells the frames the program draws apart.
TEST_F(HalvexWindowTest, WhileTheNextPictureLoadsTheViewShowsNoPicture) {
  // Small enough to be drawn from its full size at any zoom of its fit.
  test_support::WriteBytes(session_->pictures() + "/a.dng", BrightDng(400, 600));
  test_support::TestDngOptions slow;
  slow.cols = 4000;
  slow.rows = 3000;
  slow.lossless = true;
  slow.oneStrip = true;
  test_support::WriteBytes(session_->pictures() + "/b.dng", test_support::MakeTestDng(slow));
  const unsigned long window = StartAndWait({session_->pictures() + "/a.dng"});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("a.dng - ") + kTitle, 20s));
  // The diagnostics on: each frame drawn shows its number, from the next one.
  session_->Key(window, "d");
  session_->SizeWindow(window, 1200, 800);
  ASSERT_TRUE(session_->WaitForDrawn(window, 20s, 1200));
  auto patch = [](const Screenshot& shot) {
    const int w = shot.width - kSideColumn;
    return shot.Crop(w / 2 - 150, 90, w / 2 - 70, 170);
  };
  // The diagnostics' lines at the view's left, on the black beside the
  // portrait picture: for one picture they differ from frame to frame by
  // the frame's number alone.
  auto frame_number = [](const Screenshot& shot) { return shot.Crop(0, 0, 200, shot.height - kStripHeight); };
  auto black = [](const Screenshot& p) { return p.ShareNear(0, 0, p.width, p.height, Rgb{0, 0, 0}, 30) > 0.99; };
  std::optional<Rgb> first;
  auto first_shown = [&](const Screenshot& p) {
    return first && p.ShareNear(0, 0, p.width, p.height, *first, 12) > 0.95;
  };
  // The bright portrait picture fitted to the resized window, as high as the
  // view, with the diagnostics, and the view settled on it.
  ASSERT_TRUE(ViewSettled(window, [&](const Screenshot& shot) {
    const Screenshot view = shot.Crop(0, 0, shot.width - kSideColumn, shot.height - kStripHeight);
    const std::vector<int> box = view.ContentBox(Rgb{0, 0, 0}, 30);
    const Screenshot p = patch(shot);
    first = p.Mean(0, 0, p.width, p.height);
    const Screenshot number = frame_number(shot);
    return shot.width == 1200 && !box.empty() && box[1] == 0 && !black(p) &&
           number.ShareNear(0, 0, number.width, number.height, Rgb{255, 255, 255}, 60) > 0.01;
  })) << "a.dng was not shown fitted with the diagnostics";

  session_->Key(window, "Right");
  // What the patch shows from the step on: the first picture (A), no picture
  // (0) or another (B), each change once. The title changes as the step
  // queues the load, which the render thread takes at the start of its next
  // frame: from then on it draws a.dng in no frame. Under the new name a.dng
  // may show in the frame on screen at the step and in the one being drawn
  // then, never in a later one, however long the load.
  const std::string next_title = std::string("b.dng - ") + kTitle;
  std::string seen;
  bool titled_while_empty = false;
  std::vector<std::vector<uint8_t>> frames_of_a_under_next;
  bool next_shown = false;
  for (const auto end = Clock::now() + Patient(60s); !next_shown && Clock::now() < end && session_->Running();) {
    // The title first: the capture after it shows what was drawn since.
    const bool renamed = session_->MainTitle() == next_title;
    const auto shot = session_->QuickCapture(window);
    if (!shot) continue;
    const Screenshot p = patch(*shot);
    const char state = black(p) ? '0' : first_shown(p) ? 'A' : 'B';
    if (state == 'A' && renamed) {
      const std::vector<uint8_t> number = frame_number(*shot).pixels;
      if (std::find(frames_of_a_under_next.begin(), frames_of_a_under_next.end(), number) ==
          frames_of_a_under_next.end())
        frames_of_a_under_next.push_back(number);
    }
    if (seen.empty() || seen.back() != state) seen += state;
    // The title may reach the X server a moment after the view's first
    // empty frame.
    if (state == '0' && !titled_while_empty) titled_while_empty = session_->MainTitle() == next_title;
    next_shown = state == 'B';
    if (!next_shown) HalvexSession::Pause(30ms);
  }
  ASSERT_TRUE(next_shown) << "b.dng was not shown; the view showed " << seen;
  EXPECT_TRUE(seen == "A0B" || seen == "0B") << "the view showed " << seen << " (A: a.dng, 0: no picture, B: b.dng)";
  EXPECT_TRUE(titled_while_empty) << "the title did not name b.dng while the view was empty";
  EXPECT_LE(frames_of_a_under_next.size(), 2u)
      << "a.dng was drawn in " << frames_of_a_under_next.size() << " frames under the name of b.dng";
  CloseAndExpectCleanExit(window);
}

// Files that give no picture say what they are, each in its box naming the
// file, and the keys step on: a JPEG named as a camera original is not a raw
// image, an empty file is empty, a raw image whose data is in a coding the
// program does not decode (as GoPro's GPR) is a raw format not supported.
TEST_F(HalvexWindowTest, AFileThatGivesNoPictureSaysWhatItIs) {
  const std::string folder = session_->pictures();
  ASSERT_EQ(
      session_->Tool({"convert", "-size", "1600x1200", "plasma:", "-quality", "95", folder + "/a.jpg"}, 60s).status, 0);
  fs::rename(folder + "/a.jpg", folder + "/a.CRW");
  test_support::WriteBytes(folder + "/b.dng", {});
  test_support::TestDngOptions vc5;
  vc5.compression = 9;
  test_support::WriteBytes(folder + "/c.dng", test_support::MakeTestDng(vc5));
  const struct {
    const char* name;
    const char* message;
  } files[] = {
      {"a.CRW", "The file is not a raw image."},
      {"b.dng", "The file is empty."},
      {"c.dng", "This raw format is not supported."},
  };
  const unsigned long window = StartAndWait({folder + "/a.CRW"});
  ASSERT_NE(window, 0u);
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    if (f.name != files[0].name) session_->Key(window, "Right");
    ASSERT_TRUE(session_->WaitForTitle(std::string(f.name) + " - " + kTitle, 20s)) << session_->MainTitle();
    const unsigned long message = session_->WaitForWindow("ERROR", 20s);
    ASSERT_NE(message, 0u) << "no message\n" << session_->Log();
    EXPECT_NE(session_->Log().find(std::string("ERROR: ") + f.message + "\n\n" + folder + "/" + f.name),
              std::string::npos)
        << session_->Log();
    session_->Key(message, "Return");
    WaitUntilGone(*session_, "ERROR", 10s);
  }
  CloseAndExpectCleanExit(window);
}

// A picture named on the command line that is not there, its name as long
// as the system allows and without a blank (tags joined by underscores): the
// box says why, with the name broken into lines so that it is narrower than
// the screen, and the start page stays in the view.
TEST_F(HalvexWindowTest, APictureThatCannotBeOpenedSaysWhyInABoxThatFitsAndTheStartPageStays) {
  std::string name;
  while (name.size() + 17 + 4 <= 255) name += "Urlaub_2019_Berg_";
  name += std::string(255 - 4 - name.size(), 'x') + ".dng";
  ASSERT_EQ(name.size(), 255u);
  const std::string picture = session_->pictures() + "/" + name;
  const unsigned long window = StartAndWait({picture});
  ASSERT_NE(window, 0u);
  const unsigned long box = session_->WaitForWindow("Quillan Halvex", 20s);
  ASSERT_NE(box, 0u) << "no message\n" << session_->Log();
  EXPECT_NE(
      session_->Log().find("The file \"\u2068" + picture + "\u2069\" cannot be opened.\nNo such file or directory."),
      std::string::npos)
      << session_->Log();
  ASSERT_TRUE(session_->WaitForStill(box, 15s, [](const Screenshot& s) { return s; }));
  const auto shape = session_->Geometry(box);
  ASSERT_TRUE(shape.has_value());
  int screen = 0;
  std::istringstream(session_->Tool({"xdotool", "getdisplaygeometry"}).output) >> screen;
  ASSERT_GT(screen, 0);
  EXPECT_LE(shape->width, screen) << "the box is wider than the screen";
  EXPECT_NE(session_->MessageText(box).find("No such file or directory."), std::string::npos);
  session_->Key(box, "Return");
  WaitUntilGone(*session_, "Quillan Halvex", 10s);
  EXPECT_TRUE(StartPageShown(window)) << "the view shows no start page";
  CloseAndExpectCleanExit(window);
}

// The start of the next write of the program's preferences, which its close
// begins with: their folder made, or a file made in it (the temporary file
// the preferences are written to). Watched from construction on.
class PreferencesWriteWatch {
 public:
  explicit PreferencesWriteWatch(const std::string& config_file) {
    const fs::path folder = fs::path(config_file).parent_path();
    m_folderName = folder.filename();
    m_fd = inotify_init1(IN_CLOEXEC);
    if (m_fd < 0) return;
    m_parentWatch = inotify_add_watch(m_fd, folder.parent_path().c_str(), IN_CREATE | IN_MOVED_TO);
    inotify_add_watch(m_fd, folder.c_str(), IN_CREATE | IN_MOVED_TO);  // none while the folder is not there
  }
  ~PreferencesWriteWatch() {
    if (m_fd >= 0) close(m_fd);
  }
  PreferencesWriteWatch(const PreferencesWriteWatch&) = delete;
  PreferencesWriteWatch& operator=(const PreferencesWriteWatch&) = delete;

  bool watching() const { return m_parentWatch >= 0; }

  // Returns at the write's start; false when none starts within the timeout.
  bool Wait(milliseconds timeout) {
    const auto end = Clock::now() + Patient(timeout);
    alignas(inotify_event) char buffer[4096];
    while (m_fd >= 0) {
      const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
      pollfd ready{m_fd, POLLIN, 0};
      if (left <= 0 || poll(&ready, 1, int(left)) != 1) return false;
      const ssize_t length = read(m_fd, buffer, sizeof buffer);
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // In the parent folder, only the preferences' own folder counts.
        if (event->wd != m_parentWatch || (event->len > 0 && m_folderName == event->name)) return true;
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
    return false;
  }

 private:
  int m_fd = -1;
  int m_parentWatch = -1;
  std::string m_folderName;
};

// How long the program's GUI thread has waited for a processor since the
// program started (the system's scheduler statistics); none when the system
// does not say or the program is gone.
std::optional<std::chrono::nanoseconds> GuiThreadWaitForAProcessor(pid_t pid) {
  std::ifstream stats("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
  long long on_processor = 0, waiting = 0;
  if (!(stats >> on_processor >> waiting)) return std::nullopt;
  return std::chrono::nanoseconds(waiting);
}

// Whether the program's GUI thread has ended (its process may still be
// tearing down its other threads and its memory).
bool GuiThreadEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(") ") == std::string::npos) return true;
  const char state = line[line.rfind(") ") + 2];
  return state == 'Z' || state == 'X';
}

// The GUI thread's own time over a stretch of time: the time gone by less the
// time it waited for a processor, which a busy machine stretches; what is
// left is its work and its own waits (for a timer, the X server, a lock,
// another thread).
milliseconds OwnTime(Clock::duration gone_by, std::chrono::nanoseconds waited) {
  return std::chrono::duration_cast<milliseconds>(gone_by - waited);
}

// SIGTERM (a logout, a timeout) ends the program with status 0 and writes the
// preferences, whatever dialog is open: the message box of a missing file
// (opened by the strip's first tick), the question before a deletion, the
// preferences dialog. The close starts at once: counted in the GUI thread's
// own waits from the signal to the start of the preferences' write, which
// the close begins with, and not on a clock a busy machine stretches. A
// prompt close waits at most some thirty times on the way (the signal is
// looked for every 50 ms; the strip may be drawing meanwhile), on a quiet
// machine and a busy one alike; the thread of an open dialog wakes for its
// timers and the X server twenty to a hundred times a second, so that a
// program that noticed the signal two seconds late fails. Its own time (the
// time gone by less its waits for a processor) is bounded against the same
// session's own time for its start, which a busy machine stretches alike:
// from the signal to the close at most that (two seconds at least), from the
// close to the end that and the three seconds the close may give the render
// thread, so that a thread held five seconds on the way, or a close that
// hangs after the preferences are written, fails.
TEST_F(HalvexWindowTest, TerminateSignalEndsTheProgramWhateverDialogIsOpen) {
  constexpr long kMostWaits = 60;
  constexpr milliseconds kRenderThreadAllowance = 3s;
  struct Case {
    const char* what;
    bool missing_file;
    const char* title;
  } cases[] = {{"missing file", true, "Quillan Halvex"},
               {"delete question", false, "Quillan Halvex"},
               {"preferences", false, "Preferences"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session_ = std::make_unique<HalvexSession>(*server_);
    const std::string picture = session_->pictures() + (c.missing_file ? "/gone.dng" : "/a.dng");
    if (!c.missing_file) test_support::WriteBytes(picture, BrightDng());
    const auto started = Clock::now();
    const unsigned long window = StartAndWait({picture});
    ASSERT_NE(window, 0u);
    const auto waited_at_start = GuiThreadWaitForAProcessor(session_->pid());
    ASSERT_TRUE(waited_at_start.has_value()) << "the system does not say how long a thread waited for a processor";
    const milliseconds start_time = std::max<milliseconds>(2s, OwnTime(Clock::now() - started, *waited_at_start));
    if (!c.missing_file) {
      ASSERT_TRUE(session_->WaitForTitle(std::string("a.dng - ") + kTitle, 20s));
      const auto g = session_->Geometry(window);
      ASSERT_TRUE(g.has_value());
      if (std::string(c.title) == "Preferences") {
        // The adjustments tab, then its preferences button; a click that
        // comes before the panel is built does nothing, so a person clicks again.
        ASSERT_TRUE(ShowAdjustmentsTab(*session_, window));
        for (int attempt = 0; attempt < 5 && session_->FindWindow(c.title) == 0; ++attempt) {
          session_->Tool({"xdotool", "mousemove", std::to_string(g->x + g->width - kSideColumn + 241),
                          std::to_string(g->y + 35), "click", "1"});
          session_->WaitForWindow(c.title, 2s);
        }
      } else {
        session_->Key(window, "Delete");
      }
    }
    const unsigned long dialog = session_->WaitForWindow(c.title, 20s);
    ASSERT_NE(dialog, 0u) << "no dialog";
    // Drawn: its loop runs. A text field's caret blinks until the toolkit
    // stops it after ten seconds without a key: the bound is past that.
    ASSERT_TRUE(session_->WaitForStill(dialog, 15s, [](const Screenshot& s) { return s; }));
    PreferencesWriteWatch preferences_write(session_->config_file());
    ASSERT_TRUE(preferences_write.watching()) << "the preferences' folder cannot be watched";
    const std::optional<long> waits_before = session_->GuiThreadWaits();
    ASSERT_TRUE(waits_before.has_value()) << "the system does not count the GUI thread's waits";
    const auto waited_before = GuiThreadWaitForAProcessor(session_->pid());
    ASSERT_TRUE(waited_before.has_value());
    const auto signalled = Clock::now();
    session_->Signal(SIGTERM);
    ASSERT_TRUE(preferences_write.Wait(10s)) << "no close after SIGTERM";
    const auto waited_at_close = GuiThreadWaitForAProcessor(session_->pid());
    const auto closing = Clock::now();
    const std::optional<long> waits_at_close = session_->GuiThreadWaits();
    ASSERT_TRUE(waits_at_close.has_value() && waited_at_close.has_value());
    EXPECT_LE(*waits_at_close - *waits_before, kMostWaits) << "the GUI thread waited that often before its close";
    const milliseconds to_close = OwnTime(closing - signalled, *waited_at_close - *waited_before);
    EXPECT_LE(to_close, start_time) << "the GUI thread took " << to_close.count()
                                    << " ms of its own from the signal to its close, against " << start_time.count()
                                    << " ms for its start (two seconds at least)";
    // The GUI thread's end, looked at until its own time since the close is
    // beyond its bound; then the process's, whose teardown is the system's.
    const milliseconds exit_bound = start_time + kRenderThreadAllowance;
    milliseconds to_exit{0};
    for (const auto end = Clock::now() + Patient(10s); Clock::now() < end && to_exit <= exit_bound;) {
      const auto now = Clock::now();
      const auto waited = GuiThreadWaitForAProcessor(session_->pid());
      if (!session_->Running() || GuiThreadEnded(session_->pid())) break;
      if (waited.has_value()) to_exit = OwnTime(now - closing, *waited - *waited_at_close);
      HalvexSession::Pause(10ms);
    }
    ASSERT_LE(to_exit, exit_bound) << "still running after SIGTERM, the GUI thread has taken " << to_exit.count()
                                   << " ms of its own since its close began, against " << exit_bound.count()
                                   << " ms (its start and the render thread's allowance)";
    const auto status = session_->WaitExit(10s);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
    EXPECT_EQ(*status, 0) << session_->Log();
    EXPECT_NE(ReadFile(session_->config_file()).find("DemosaicMethod="), std::string::npos);
    if (!c.missing_file) {
      EXPECT_TRUE(FileExists(picture)) << "the question was answered";
    }
  }
}

// Below OpenGL 1.2 nothing can be drawn: the program says so and ends.
TEST_F(HalvexWindowTest, OpenGLBelowOneTwoIsReportedAndEndsTheProgram) {
  session_->SetEnvironment("MESA_GL_VERSION_OVERRIDE", "1.1");
  const unsigned long window = StartAndWait({});
  ASSERT_NE(window, 0u);
  unsigned long message = 0;
  session_->Until(
      20s, [&] { return (message = session_->FindWindow("Message")) != 0; }, 100ms);
  ASSERT_NE(message, 0u) << "no message about the OpenGL version\n" << session_->Log();
  EXPECT_NE(message, window);
  EXPECT_EQ(session_->MessageText(message),
            "Quillan Halvex requires OpenGL 1.2 support. Updating your graphics drivers may solve the problem.");
  EXPECT_TRUE(session_->Running()) << "ended before the message was read";
  session_->Key(message, "Return");
  const auto status = session_->WaitExit(10s);
  ASSERT_TRUE(status.has_value()) << "still running after the message was read";
  EXPECT_EQ(*status, 0);
}

// The lines of the program's error output that GTK or GLib raised as
// criticals or warnings.
std::string ToolkitComplaints(const std::string& log) {
  std::string complaints;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line))
    if (line.find("-CRITICAL") != std::string::npos || line.find("Gtk-WARNING") != std::string::npos ||
        line.find("GLib-WARNING") != std::string::npos || line.find("GLib-GObject-WARNING") != std::string::npos)
      complaints += line + "\n";
  return complaints;
}

// A photographer's session over a folder of 30 files (camera files and DNGs
// of several kinds, generated DNGs and files the program cannot open): start
// on the start page, open the first picture from the strip, adjust it, step
// with the keys and paste the adjustments, a file copied in joins the folder
// and is stepped onto, one is deleted, close. The toolkits raise no critical
// and no warning on the way (nor a sanitizer build of the program any report:
// the session fails the test on one). The shared samples serve where they
// are; a generated stand-in of the same kind where they are not.
TEST_F(HalvexWindowTest, ScriptedSessionOverThirtyFilesRaisesNoToolkitComplaint) {
  const std::string folder = session_->pictures();
  const std::string dng = SamplesFolder() + "/dng/", corpus = SamplesFolder() + "/digicam_corpus/";
  auto generated = [](int cols, int rows, int bits, bool lossless, bool one_strip, uint16_t orientation, bool xtrans) {
    test_support::TestDngOptions o;
    o.cols = cols;
    o.rows = rows;
    o.bits = bits;
    o.lossless = lossless;
    o.oneStrip = one_strip;
    o.orientation = orientation;
    o.xtrans = xtrans;
    return test_support::MakeTestDng(o);
  };
  const std::vector<uint8_t> unreadable(4000, 7);
  struct Entry {
    std::string sample, name;
    std::vector<uint8_t> stand_in;  // written without the sample, as `stand_in_name` when one is given
    std::string stand_in_name;
    bool picture = true;  // false: a file the program cannot open
  };
  const std::vector<Entry> entries = {
      {dng + "rggb-10bit-ljpeg-tiles.dng", "IMG_0001.dng", generated(800, 600, 10, true, false, 1, false), ""},
      {dng + "bggr-12bit-linearization.dng", "IMG_0002.dng", generated(800, 600, 12, false, false, 1, false), ""},
      {dng + "gbrg-16bit-ljpeg-strip-orient8.dng", "IMG_0003.dng", generated(768, 512, 16, true, true, 8, false), ""},
      {dng + "grbg-12bit-packed-ifd0.dng", "IMG_0004.dng", generated(640, 480, 12, false, false, 1, false), ""},
      {corpus + "Canon_PowerShot_G2_CRW_0304.CRW", "IMG_0005.CRW", generated(600, 600, 12, false, false, 1, false),
       "IMG_0005.dng"},
      {corpus + "Canon_PowerShot_S40_CRW_0101.CRW", "IMG_0006.CRW", generated(640, 480, 14, true, false, 6, false),
       "IMG_0006.dng"},
      // Files it lists but cannot open, at the folder's end.
      {corpus + "Kodak_DC50_DC0008L.KDC", "z_0001.KDC", unreadable, "", false},
      {corpus + "Kodak_DC120_P003913_good.KDC", "z_0002.KDC", unreadable, "", false}};
  int files = 0;
  std::string fifth;
  for (const Entry& e : entries) {
    const std::string name = fs::exists(e.sample) || e.stand_in_name.empty() ? e.name : e.stand_in_name;
    if (fs::exists(e.sample)) {
      CopyFile(e.sample, folder + "/" + name);
    } else if (!e.picture) {
      WriteFile(folder + "/" + name, e.stand_in);
    } else {
      WriteDng(folder + "/" + name, e.stand_in);
    }
    if (name.rfind("IMG_0005", 0) == 0) fifth = name;
    ++files;
  }
  for (int i = 0; files < 29; ++i, ++files) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.dng", 10 + i);
    WriteDng(folder + "/" + name, MakeDng(kLayouts[i % 5], EntryColor(i)));
  }
  WriteFile(folder + "/z_0003.nef", std::vector<uint8_t>(4000, 7));
  ++files;
  ASSERT_EQ(files, 30);

  // The picture folder is the one browsed at the first start.
  const unsigned long window = StartAndWait({});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForScreen(window, 20s, [](const Screenshot& shot) { return XOf(shot, 0) > 0; }))
      << "no thumbnails in the strip";
  const auto g = session_->Geometry(window);
  ASSERT_TRUE(g.has_value());
  // The first thumbnail is IMG_0001.dng; the generated files of the strip's
  // colours follow the named ones.
  session_->Tool({"xdotool", "mousemove", std::to_string(g->x + int(50 * kStripHeight / 123.0)),
                  std::to_string(g->y + g->height - kStripHeight + 65), "click", "1"});
  ASSERT_TRUE(session_->WaitForTitle(std::string("IMG_0001.dng - ") + kTitle, 20s)) << session_->MainTitle();
  auto step = [&](const char* key, const std::string& expected) {
    session_->Key(window, key);
    ASSERT_TRUE(session_->WaitForTitle(expected + " - " + kTitle, 30s)) << key << ": " << session_->MainTitle();
  };

  // Brighter by a drag on the brightness slider; the adjustments copied.
  ASSERT_TRUE(ShowAdjustmentsTab(*session_, window));
  const int left = g->width - kSideColumn;
  const auto before = session_->Capture(window);
  ASSERT_TRUE(before.has_value());
  session_->Drag(window, left + 158, 97, left + 200, 97);
  EXPECT_TRUE(session_->WaitForScreen(window, 10s,
                                      [&](const Screenshot& shot) {
                                        return shot.Crop(left + 222, 88, left + 268, 106).pixels !=
                                               before->Crop(left + 222, 88, left + 268, 106).pixels;
                                      }))
      << "the brightness did not change\n"
      << session_->Log();
  session_->Key(window, "ctrl+c");

  // Through the folder with the keys, the adjustments pasted on the way.
  ASSERT_NO_FATAL_FAILURE(step("Right", "IMG_0002.dng"));
  ASSERT_NO_FATAL_FAILURE(step("Right", "IMG_0003.dng"));
  session_->Key(window, "ctrl+v");
  ASSERT_NO_FATAL_FAILURE(step("Right", "IMG_0004.dng"));
  ASSERT_NO_FATAL_FAILURE(step("Right", fifth));
  session_->Key(window, "ctrl+v");
  ASSERT_NO_FATAL_FAILURE(step("Left", "IMG_0004.dng"));

  // A file copied in joins the folder after the shown one: its thumbnail
  // shows, and Right steps onto it.
  WriteDng(folder + "/IMG_0004a.dng", MakeDng(kLayouts[1], EntryColor(99)));
  EXPECT_TRUE(session_->WaitForScreen(window, 10s, [](const Screenshot& shot) { return XOf(shot, 99) > 0; }))
      << "no thumbnail of the copied file";
  ASSERT_NO_FATAL_FAILURE(step("Right", "IMG_0004a.dng"));

  // Deleted after the question: the next file opens.
  session_->Key(window, "Delete");
  const unsigned long question = session_->WaitForWindow("Quillan Halvex", 20s);
  ASSERT_NE(question, 0u) << "no question before deleting";
  session_->Key(question, "alt+y");
  EXPECT_TRUE(session_->WaitForTitle(fifth + " - " + kTitle, 30s)) << session_->MainTitle();
  EXPECT_FALSE(FileExists(folder + "/IMG_0004a.dng"));
  EXPECT_TRUE(FileExists(session_->trash_files() + "/IMG_0004a.dng"));

  CloseAndExpectCleanExit(window);
  EXPECT_EQ(ToolkitComplaints(session_->Log()), "");
}

// The toolbar's Save and turn buttons as a person clicks them, and the
// pictures saved, for the tests of each picture on its own.
class OnItsOwnWindowTest : public HalvexWindowTest {
 protected:
  void SetUp() override {
    HalvexWindowTest::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(fs::path(session_->config_file()).parent_path());
    std::ofstream(session_->config_file()) << "OutputDirectory=Converted\n";
  }

  // Starts the program on the picture, in the same home folder each time,
  // and waits for its main window (0 when none came).
  unsigned long StartOn(const std::string& picture) {
    EXPECT_TRUE(session_->StartAgain({picture}));
    unsigned long window = 0;
    for (const auto end = Clock::now() + Patient(20s); Clock::now() < end && session_->Running();) {
      if ((window = session_->MainWindow()) != 0) break;
      HalvexSession::Pause(50ms);
    }
    return window;
  }

  void ClickInWindow(unsigned long window, int x, int y) {
    const auto g = session_->Geometry(window);
    if (!g) return;
    session_->Tool({"xdotool", "windowactivate", "--sync", std::to_string(window), "mousemove",
                    std::to_string(g->x + x), std::to_string(g->y + y), "click", "1"});
  }

  // Waits for the picture's name in the title and its view drawn and still.
  bool WaitForShown(unsigned long window, const std::string& name) {
    if (!session_->WaitForTitle(name + " - " + kTitle, 60s)) return false;
    return ViewSettled(window, [](const Screenshot& s) {
      return s.ShareNear(10, 10, s.width - 300, s.height - 170, kStartPageGreen, 3) < 0.01;
    });
  }

  // Saves the shown picture with the toolbar's Save into the output folder
  // and gives back the saved file's bytes (the file is then removed, so that
  // the next save of the same name asks nothing); empty when nothing came.
  // The window manager now and then keeps a click on the strip for itself:
  // a person clicks again when nothing happened.
  std::vector<uint8_t> SaveShown(unsigned long window, const std::string& name) {
    const std::string saved = session_->pictures() + "/Converted/" + fs::path(name).stem().string() + ".jpg";
    const auto g = session_->Geometry(window);
    if (!g) return {};
    for (int attempt = 0; attempt < 3 && !WaitForWholeFile(saved, attempt == 0 ? 0s : 20s); ++attempt)
      ClickInWindow(window, 3 + 8, g->height - kStripHeight + 3 + 8);
    if (!WaitForWholeFile(saved, 60s)) return {};
    std::vector<uint8_t> bytes;
    const std::string text = ReadFile(saved);
    bytes.assign(text.begin(), text.end());
    fs::remove(saved);
    return bytes;
  }

  // A save goes to a temporary file and is renamed: what is there is whole.
  static bool WaitForWholeFile(const std::string& path, milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (!(fs::is_regular_file(path) && fs::file_size(path) > 0) && Clock::now() < end) HalvexSession::Pause(50ms);
    return fs::is_regular_file(path) && fs::file_size(path) > 0;
  }
};

// Stepping through a folder with the keys, each picture saves as it does
// when the program opens it alone: once a DNG with one colour matrix took
// the second matrix of the picture before (17 of 255 less blue after a
// Canon CRW), and a mirrored DNG kept the turn of the picture before. Every
// picture of the folder (the forms that once left something behind, and the
// shared samples the engine opens) is saved alone, then stepping to the
// right through all of them and back to the left: every save is the
// picture's own, byte for byte.
TEST_F(OnItsOwnWindowTest, SteppingThroughAFolderEveryPictureSavesAsItDoesAlone) {
  const std::vector<fs::path> pictures = test_support::WritePicturesOfEveryForm(session_->pictures());
  std::map<std::string, std::vector<uint8_t>> alone;
  for (const fs::path& picture : pictures) {
    const std::string name = picture.filename().string();
    SCOPED_TRACE(name);
    const unsigned long window = StartOn(picture.string());
    ASSERT_NE(window, 0u) << session_->Log();
    ASSERT_TRUE(WaitForShown(window, name)) << session_->MainTitle() << "\n" << session_->Log();
    alone[name] = SaveShown(window, name);
    ASSERT_FALSE(alone[name].empty()) << "nothing saved\n" << session_->Log();
    ASSERT_NO_FATAL_FAILURE(CloseAndExpectCleanExit(window));
  }

  // One program, from the first picture in the strip's order to the last
  // and back.
  std::vector<fs::path> sorted = pictures;
  std::sort(sorted.begin(), sorted.end());
  const unsigned long window = StartOn(sorted.front().string());
  ASSERT_NE(window, 0u) << session_->Log();
  std::string shown = sorted.front().filename().string();
  size_t saves = 0;
  for (const char* key : {"Right", "Left"}) {
    for (size_t step = 0; step < sorted.size(); ++step) {
      SCOPED_TRACE(std::string(key) + " to " + shown);
      ASSERT_TRUE(WaitForShown(window, shown)) << session_->MainTitle() << "\n" << session_->Log();
      const std::vector<uint8_t> saved = SaveShown(window, shown);
      ASSERT_FALSE(saved.empty()) << "nothing saved\n" << session_->Log();
      EXPECT_TRUE(saved == alone[shown]) << shown << " saved otherwise than alone";
      ++saves;
      if (step + 1 == sorted.size()) break;
      const std::string before = session_->MainTitle();
      session_->Key(window, key);
      session_->Until(20s, [&] { return session_->MainTitle() != before; });
      const std::string title = session_->MainTitle();
      ASSERT_NE(title, before) << "the key did not step";
      shown = title.substr(0, title.find(" - "));
    }
  }
  EXPECT_EQ(saves, 2 * sorted.size());
  CloseAndExpectCleanExit(window);
}

// Four clicks of the turn button are no turn: the picture saves as the
// unturned one, byte for byte, and again after the program is started anew
// and reads the turn back from the sidecar. Four turns once stored
// 6.283185, read back as a free angle just under a full turn: every later
// save was a pixel larger each way, resampled.
TEST_F(OnItsOwnWindowTest, FourQuarterTurnsSaveAsNoneNowAndAfterARestart) {
  const std::string picture = session_->pictures() + "/photo.dng";
  test_support::TestDngOptions options;
  options.cols = 784 + 16;
  options.rows = 584 + 16;
  test_support::WriteBytes(picture, test_support::MakeTestDng(options));
  unsigned long window = StartOn(picture);
  ASSERT_NE(window, 0u) << session_->Log();
  ASSERT_TRUE(WaitForShown(window, "photo.dng")) << session_->Log();
  const std::vector<uint8_t> unturned = SaveShown(window, "photo.dng");
  ASSERT_FALSE(unturned.empty()) << session_->Log();

  // Four clicks of the right turn button, quick as a person's.
  const auto g = session_->Geometry(window);
  ASSERT_TRUE(g.has_value());
  const std::string x = std::to_string(g->x + g->width - 553), y = std::to_string(g->y + g->height - kStripHeight + 11);
  session_->Tool({"xdotool", "windowactivate", "--sync", std::to_string(window), "mousemove", x, y, "click", "--repeat",
                  "4", "--delay", "120", "1"});
  // The sidecar is written after each turn: the fourth has reached it once
  // its angle is a whole turn again.
  const std::string sidecar = session_->pictures() + "/photo.xmp";
  std::string stored;
  for (const auto end = Clock::now() + Patient(20s); Clock::now() < end; HalvexSession::Pause(100ms)) {
    stored = FileExists(sidecar) ? ReadFile(sidecar) : std::string();
    const size_t at = stored.find("<qvx:Angle>");
    if (at != std::string::npos && std::cos(std::atof(stored.c_str() + at + 11)) > 0.999) break;
  }
  EXPECT_NE(stored.find("<qvx:Angle>0.000000</qvx:Angle>"), std::string::npos) << stored;
  ASSERT_TRUE(ViewSettled(window));
  EXPECT_TRUE(SaveShown(window, "photo.dng") == unturned) << "four turns save otherwise than none";
  ASSERT_NO_FATAL_FAILURE(CloseAndExpectCleanExit(window));

  window = StartOn(picture);
  ASSERT_NE(window, 0u) << session_->Log();
  ASSERT_TRUE(WaitForShown(window, "photo.dng")) << session_->Log();
  EXPECT_TRUE(SaveShown(window, "photo.dng") == unturned) << "four turns read back save otherwise than none";
  CloseAndExpectCleanExit(window);
}

}  // namespace
}  // namespace halvex::gui_test
