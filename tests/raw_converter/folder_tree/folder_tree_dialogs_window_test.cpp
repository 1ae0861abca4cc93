// The save options and preferences dialogs in the running program: what a
// person sets or types there shapes the next export and is still set after a
// restart; resetting gives a first start's values; clearing the thumbnail
// cache leaves other files alone; a dialog stays one dialog when its button
// is pressed again or the main window is closed behind it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "raw_converter/gui_session.h"
#include "support/engine_files.h"

namespace halvex::gui_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTitle = std::string(" - ") + kProductTitle;

std::string Sample() { return SamplesFolder() + "/dng/rggb-10bit-ljpeg-tiles.dng"; }

struct Point {
  int x = 0, y = 0;
};

// The buttons, as placed in the window of the given size.
Point SaveButton(const WindowGeometry& g) { return {11, g.height - kStripHeight + 11}; }
Point OptionsButton(const WindowGeometry& g) { return {67, g.height - kStripHeight + 11}; }
Point PreferencesButton(const WindowGeometry& g) { return {g.width - kSideColumn + 241, 35}; }

// The two dialogs and the buttons that open them; the preferences button is
// on the adjustments tab.
struct DialogButton {
  const char* title;
  Point (*button)(const WindowGeometry&);
  bool on_adjustments_tab;
};
const DialogButton kDialogs[] = {{"Save options", OptionsButton, false}, {"Preferences", PreferencesButton, true}};

// What ImageMagick reads of a JPEG file: width, estimated quality, ICC
// profile name (empty without one).
struct JpegFacts {
  int width = 0;
  int quality = 0;
  std::string profile;
};

std::optional<JpegFacts> ReadJpegFacts(const std::string& path) {
  // Quiet: a file without a profile would put a warning before the facts.
  const CommandResult r = RunCommand({"identify", "-quiet", "-format", "%w %Q %[icc:description]", path}, {}, 20s);
  if (r.status != 0) return std::nullopt;
  JpegFacts facts;
  std::istringstream in(r.output);
  in >> facts.width >> facts.quality;
  std::getline(in >> std::ws, facts.profile);
  return facts;
}

class DialogWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<XServer>();
    if (!server_->failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server_->failure();
    session_ = std::make_unique<HalvexSession>(*server_);
    picture_ = session_->pictures() + "/shot.dng";
    // A camera's file where the samples are, else one made here.
    has_sample_ = fs::exists(Sample());
    if (has_sample_) {
      CopyFile(Sample(), picture_);
    } else {
      test_support::TestDngOptions options;
      options.cols = 640;
      options.rows = 480;
      test_support::WriteBytes(picture_, test_support::MakeTestDng(options));
    }
  }

  // Starts (or starts again) on the picture and waits until the window is
  // drawn: the picture's thumbnail in the strip.
  unsigned long StartOnPicture() {
    EXPECT_TRUE(session_->StartThrough({}, {picture_}));
    unsigned long window = 0;
    window = session_->WaitForMainWindow(20s);
    EXPECT_NE(window, 0u) << session_->Log();
    if (window == 0) return 0;
    EXPECT_TRUE(session_->WaitForTitle(std::string("shot.dng") + kTitle, 20s));
    const bool drawn = WaitForScreen(window, 20s, [](const Screenshot& shot) {
      // The thumbnail's bright picture on the strip's black.
      const Rgb m = shot.Mean(14, shot.height - kStripHeight + 40, 100, shot.height - kStripHeight + 90);
      return shot.height > kStripHeight && m.r + m.g + m.b > 150 &&
             shot.ShareNear(150, shot.height - kStripHeight + 40, 300, shot.height - kStripHeight + 90, Rgb{0, 0, 0},
                            8) > 0.9;
    });
    EXPECT_TRUE(drawn) << "the strip shows no thumbnail";
    geometry_ = *session_->Geometry(window);
    return window;
  }

  template <class Predicate>
  bool WaitForScreen(unsigned long window, std::chrono::milliseconds timeout, Predicate predicate) {
    return session_->WaitForQuickScreen(window, timeout, predicate);
  }

  // A click at a point of a window (the main window or a dialog).
  void Click(unsigned long window, Point p) {
    const auto g = session_->Geometry(window);
    ASSERT_TRUE(g.has_value());
    session_->Tool({"xdotool", "mousemove", std::to_string(g->x + p.x), std::to_string(g->y + p.y), "click", "1"});
  }
  void Keys(const std::string& keys) { session_->Tool({"xdotool", "key", "--clearmodifiers", keys}); }
  void Type(const std::string& text) { session_->Tool({"xdotool", "type", "--delay", "30", "--", text}); }

  unsigned long OpenDialog(unsigned long window, Point button, const std::string& title) {
    Click(window, button);
    const unsigned long dialog = session_->WaitForWindow(title, 10s);
    EXPECT_NE(dialog, 0u) << "no \"" << title << "\" dialog";
    // Shown and given the keys.
    if (dialog != 0) {
      EXPECT_TRUE(session_->WaitForActive(dialog, 5s)) << "the \"" << title << "\" dialog did not take the keys";
      // A text field's caret blinks until the toolkit stops it after ten
      // seconds without a key, and captures can fall on either side of a
      // blink: the bound is past that.
      EXPECT_TRUE(session_->WaitForStill(dialog, 15s, [](const Screenshot& s) { return s; }));
    }
    return dialog;
  }

  // The dialog by its button, on the adjustments tab when it is there.
  unsigned long OpenDialogOf(unsigned long window, const DialogButton& d) {
    if (d.on_adjustments_tab) {
      EXPECT_TRUE(ShowAdjustmentsTab(*session_, window));
    }
    return OpenDialog(window, d.button(geometry_), d.title);
  }

  // Waits until the window's place and size pass the predicate.
  template <class Predicate>
  bool WaitForGeometry(unsigned long window, Predicate predicate) {
    return session_->Until(5s, [&] {
      const auto g = session_->Geometry(window);
      return g && predicate(*g);
    });
  }

  bool WaitUntilGone(const std::string& title) { return gui_test::WaitUntilGone(*session_, title, 5s); }

  // Presses Save and reads the export once it is there.
  std::optional<JpegFacts> SaveAndRead(unsigned long window, const std::string& path) {
    Click(window, SaveButton(geometry_));
    std::optional<JpegFacts> facts;
    if (session_->Until(
            30s, [&] { return fs::exists(path) && (facts = ReadJpegFacts(path)).has_value(); }, 100ms))
      return facts;
    ADD_FAILURE() << "no export at " << path << "\n" << session_->Log();
    return std::nullopt;
  }

  void CloseAndExpectCleanExit(unsigned long window) { EXPECT_EQ(CloseFault(*session_, window), ""); }

  std::string Stored(const std::string& key) { return StoredIn(session_->config_file(), key); }
  static std::string StoredIn(const std::string& file, const std::string& key) {
    std::istringstream lines(ReadFile(file));
    std::string line;
    while (std::getline(lines, line))
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "<absent>";
  }

  std::unique_ptr<XServer> server_;
  std::unique_ptr<HalvexSession> session_;
  std::string picture_;
  bool has_sample_ = false;
  WindowGeometry geometry_;
};

TEST_F(DialogWindow, SaveOptionsShapeTheNextExportAndOutliveARestartWithThePreferences) {
  if (!has_sample_) GTEST_SKIP() << "no sample DNG files in " << SamplesFolder();
  // A cache entry of an earlier run and a file of someone else's.
  const std::string cache = session_->home() + "/.cache/Quillan Halvex";
  fs::create_directories(cache);
  std::ofstream(cache + "/Picturesold-0123456789abcdef.tm2") << "old thumbnail";
  std::ofstream(cache + "/notes.txt") << "not the program's";

  unsigned long window = StartOnPicture();
  ASSERT_NE(window, 0u);
  const unsigned long options = OpenDialog(window, OptionsButton(geometry_), "Save options");
  ASSERT_NE(options, 0u);
  // Places in the dialog's fixed layout.
  const Point folder{200, 30}, width_radio{38, 190}, width_box{75, 191}, quality_box{350, 151}, jpeg_icc{290, 200};
  Click(options, folder);
  Keys("ctrl+a");
  Type("Out");
  Keys("Tab");  // to "In current directory"
  Keys("Tab");
  Type("pre-");
  Keys("Tab");
  Type("-post");
  Click(options, width_radio);
  Click(options, width_box);
  Keys("ctrl+a");
  Type("320");
  Click(options, quality_box);
  Keys("ctrl+a");
  Type("40");
  const auto unticked = session_->QuickCapture(options);
  ASSERT_TRUE(unticked.has_value());
  Click(options, jpeg_icc);
  auto tick = [&](const Screenshot& s) {
    return s.Crop(jpeg_icc.x - 20, jpeg_icc.y - 8, jpeg_icc.x + 20, jpeg_icc.y + 8);
  };
  ASSERT_TRUE(WaitForScreen(options, 5s, [&](const Screenshot& s) { return tick(s).pixels != tick(*unticked).pixels; }))
      << "the box was not ticked";
  session_->CloseByWindowManager(options);
  ASSERT_TRUE(WaitUntilGone("Save options"));
  ASSERT_TRUE(WaitUntilGone("Save Options")) << "the toolkit's dialog around it stayed";

  // Adobe RGB and VNG, by keys as the dialog opens on its first list.
  ASSERT_TRUE(ShowAdjustmentsTab(*session_, window));
  unsigned long preferences = OpenDialog(window, PreferencesButton(geometry_), "Preferences");
  ASSERT_NE(preferences, 0u);
  const auto fresh = session_->QuickCapture(preferences);
  ASSERT_TRUE(fresh.has_value());
  Keys("Down");
  Keys("Tab");
  Type("v");
  // Both lists show the choices.
  auto list = [](const Screenshot& s, int y) { return s.Crop(24, y + 4, 130, y + 18).pixels; };
  ASSERT_TRUE(WaitForScreen(preferences, 5s, [&](const Screenshot& s) {
    return list(s, 30) != list(*fresh, 30) && list(s, 80) != list(*fresh, 80);
  })) << "the lists did not take the keys";
  session_->CloseByWindowManager(preferences);
  ASSERT_TRUE(WaitUntilGone("Preferences"));

  const std::string exported = session_->pictures() + "/Out/pre-shot-post.jpg";
  auto facts = SaveAndRead(window, exported);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->width, 320);
  EXPECT_NEAR(facts->quality, 40, 2);
  EXPECT_NE(facts->profile.find("Adobe RGB"), std::string::npos) << facts->profile;
  CloseAndExpectCleanExit(window);
  const struct {
    const char* key;
    const char* value;
  } stored[] = {{"OutputDirectory", "Out"},   {"Prefix", "pre-"},  {"Suffix", "-post"},    {"JPEGQuality", "40"},
                {"JPEGEmbedICCProfile", "1"}, {"ColorSpace", "1"}, {"DemosaicMethod", "4"}};
  for (const auto& s : stored) EXPECT_EQ(Stored(s.key), s.value) << s.key;

  // Started again: the same options, the same colour space; the size is
  // this run's own and starts at the full picture again.
  fs::remove(exported);
  window = StartOnPicture();
  ASSERT_NE(window, 0u);
  facts = SaveAndRead(window, exported);
  ASSERT_TRUE(facts.has_value());
  EXPECT_GT(facts->width, 700) << "the size of the last run came back";
  EXPECT_NEAR(facts->quality, 40, 2);
  EXPECT_NE(facts->profile.find("Adobe RGB"), std::string::npos) << facts->profile;

  // The dialog shows the stored choices: both lists differ from the first
  // run's fresh dialog.
  ASSERT_TRUE(ShowAdjustmentsTab(*session_, window));
  preferences = OpenDialog(window, PreferencesButton(geometry_), "Preferences");
  ASSERT_NE(preferences, 0u);
  const auto restarted = session_->QuickCapture(preferences);
  ASSERT_TRUE(restarted.has_value());
  EXPECT_NE(list(*restarted, 30), list(*fresh, 30)) << "the colour space shows as in the first run";
  EXPECT_NE(list(*restarted, 80), list(*fresh, 80)) << "the demosaic method shows as in the first run";

  // Clearing the cache takes the program's thumbnails, this run's too, and
  // nothing else.
  ASSERT_TRUE(fs::exists(cache + "/Picturesold-0123456789abcdef.tm2"));
  Click(preferences, Point{90, 131});
  const auto end = Clock::now() + Patient(5s);
  auto cache_files = [&] {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(cache)) n += entry.path().extension() == ".tm2";
    return n;
  };
  while (Clock::now() < end && cache_files() > 0) HalvexSession::Pause(50ms);
  EXPECT_EQ(cache_files(), 0);
  EXPECT_EQ(ReadFile(cache + "/notes.txt"), "not the program's");
  session_->CloseByWindowManager(preferences);
  ASSERT_TRUE(WaitUntilGone("Preferences"));
  CloseAndExpectCleanExit(window);
}

// While a dialog is open, its button pressed again and the main window
// closed behind it leave one dialog, and the close waits for it: once the
// dialog is closed, the program ends cleanly.
TEST_F(DialogWindow, ADialogStaysOneDialogWhenPressedAgainOrWhenTheWindowIsClosedBehindIt) {
  if (!has_sample_) GTEST_SKIP() << "no sample DNG files in " << SamplesFolder();
  for (const auto& d : kDialogs) {
    SCOPED_TRACE(d.title);
    const unsigned long window = StartOnPicture();
    ASSERT_NE(window, 0u);
    const unsigned long dialog = OpenDialogOf(window, d);
    ASSERT_NE(dialog, 0u);
    Click(window, d.button(geometry_));
    session_->CloseByWindowManager(window);
    // That nothing happens is what is looked for, and an absence gives no
    // sign to wait for: the program takes a click and a close request well
    // within this much of its time.
    session_->LetRun(800ms);
    ASSERT_TRUE(session_->Running()) << session_->Log();
    EXPECT_EQ(session_->FindWindow(d.title), dialog) << "the dialog was replaced or closed";
    const std::string listed = session_->Tool({"wmctrl", "-l"}).output;
    int shown = 0;
    for (size_t at = listed.find(d.title); at != std::string::npos; at = listed.find(d.title, at + 1)) ++shown;
    EXPECT_EQ(shown, 1) << "the dialog opened twice:\n" << listed;
    session_->CloseByWindowManager(dialog);
    const std::optional<int> status = session_->WaitExit(15s);
    ASSERT_TRUE(status.has_value()) << "the close given behind the dialog was not carried out\n" << session_->Log();
    EXPECT_EQ(*status, 0) << session_->EndReport();
  }
}

// Every value a box shows can be typed and is kept as typed (a JPEG quality
// of 100 stays 100, stored or typed), "Reset to defaults" gives what a first
// start gives, and the toolbar's Save of a first start writes into the
// "Converted" folder beside the picture. The export and the preferences file
// are read back.
TEST_F(DialogWindow, TypedValuesAreKeptAsTypedAndResetGivesAFirstStart) {
  // A first start: no preferences file (it once saved beside the raw file).
  unsigned long window = StartOnPicture();
  ASSERT_NE(window, 0u);
  const std::string exported = session_->pictures() + "/Converted/shot.jpg";
  const Point quality_box{350, 151}, reset_to_defaults{90, 171};

  // 100 typed into the quality box is taken (the box once stopped at 99, and
  // the keys gave 10).
  unsigned long options = OpenDialog(window, OptionsButton(geometry_), "Save options");
  ASSERT_NE(options, 0u);
  Click(options, quality_box);
  Keys("ctrl+a");
  Type("100");
  Keys("Tab");
  session_->CloseByWindowManager(options);
  ASSERT_TRUE(WaitUntilGone("Save options"));
  auto facts = SaveAndRead(window, exported);
  EXPECT_EQ(facts ? facts->quality : -1, 100);
  EXPECT_FALSE(fs::exists(session_->pictures() + "/shot.jpg")) << "the first start's Save wrote beside the raw file";

  // The demosaic method VNG, then "Reset to defaults": a first start's method.
  ASSERT_TRUE(ShowAdjustmentsTab(*session_, window));
  unsigned long preferences = OpenDialog(window, PreferencesButton(geometry_), "Preferences");
  ASSERT_NE(preferences, 0u);
  auto method_list = [](const Screenshot& s) { return s.Crop(24, 84, 130, 98).pixels; };
  const auto opened = session_->QuickCapture(preferences);
  ASSERT_TRUE(opened.has_value());
  Keys("Tab");
  Type("v");
  std::optional<Screenshot> typed;
  ASSERT_TRUE(WaitForScreen(preferences, 5s, [&](const Screenshot& s) {
    typed = s;
    return method_list(s) != method_list(*opened);
  })) << "the method's list did not take the key";
  Click(preferences, reset_to_defaults);
  ASSERT_TRUE(WaitForScreen(preferences, 5s, [&](const Screenshot& s) {
    return method_list(s) != method_list(*typed);
  })) << "the reset did not show";
  session_->CloseByWindowManager(preferences);
  ASSERT_TRUE(WaitUntilGone("Preferences"));
  CloseAndExpectCleanExit(window);
  const std::string method = Stored("DemosaicMethod"), space = Stored("ColorSpace");
  EXPECT_EQ(Stored("JPEGQuality"), "100");
  EXPECT_EQ(Stored("OutputDirectory"), "Converted");

  // What a first start writes without the dialogs: the reset's values.
  {
    HalvexSession fresh(*server_);
    ASSERT_TRUE(fresh.Start({}));
    unsigned long fresh_window = 0;
    fresh_window = fresh.WaitForMainWindow(20s);
    ASSERT_NE(fresh_window, 0u) << fresh.Log();
    fresh.CloseByWindowManager(fresh_window);
    ASSERT_TRUE(fresh.WaitExit(15s).has_value());
    EXPECT_EQ(method, StoredIn(fresh.config_file(), "DemosaicMethod")) << "the reset's demosaic method";
    EXPECT_EQ(space, StoredIn(fresh.config_file(), "ColorSpace")) << "the reset's colour space";
    EXPECT_NE(method, "<absent>");
  }

  // Started again with the stored 100: opening the options keeps it (it once
  // became 99), and so do the next export and the next close.
  fs::remove(exported);
  window = StartOnPicture();
  ASSERT_NE(window, 0u);
  options = OpenDialog(window, OptionsButton(geometry_), "Save options");
  ASSERT_NE(options, 0u);
  session_->CloseByWindowManager(options);
  ASSERT_TRUE(WaitUntilGone("Save options"));
  facts = SaveAndRead(window, exported);
  EXPECT_EQ(facts ? facts->quality : -1, 100);
  CloseAndExpectCleanExit(window);
  EXPECT_EQ(Stored("JPEGQuality"), "100");
}

// The window manager's frame around a window: its title bar as shown, from
// the frame's left edge to its right one.
std::optional<Screenshot> TitleBar(HalvexSession& session, const XServer& server, unsigned long window) {
  const auto g = session.Geometry(window);
  if (!g) return std::nullopt;
  std::istringstream extents(session.Tool({"xprop", "-id", std::to_string(window), "_NET_FRAME_EXTENTS"}).output);
  std::string word;
  int left = 0, right = 0, top = 0;
  char comma;
  while (extents >> word && word != "=") {
  }
  if (!(extents >> left >> comma >> right >> comma >> top) || top <= 4) return std::nullopt;
  const std::string path = session.home() + "/title.ppm";
  const std::string crop = std::to_string(g->width + left + right) + "x" + std::to_string(top - 2) + "+" +
                           std::to_string(g->x - left) + "+" + std::to_string(g->y - top + 1);
  if (session
          .Tool({"import", "-display", server.display(), "-window", "root", "-crop", crop, "+repage", "-depth", "8",
                 "ppm:" + path},
                10s)
          .status != 0)
    return std::nullopt;
  return ReadPpm(path);
}

// Columns of the title bar's text: from the first to the last column that
// holds a pixel unlike the bar's background (as the bar shows it just right
// of the window icon) between the icon at the left and the buttons at the
// right, which the margins leave out.
int TitleTextWidth(const Screenshot& bar, int left_margin, int right_margin) {
  int first = -1, last = -1;
  for (int x = left_margin; x < bar.width - right_margin; ++x)
    for (int y = 1; y + 1 < bar.height; ++y) {
      const Rgb c = bar.At(x, y), b = bar.At(left_margin - 4, y);
      if (std::abs(c.r - b.r) + std::abs(c.g - b.g) + std::abs(c.b - b.b) > 90) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  return first < 0 ? 0 : last - first + 1;
}

// Each dialog opens at a size that shows its whole title and every control,
// goes on the window manager's close request, and opens again where the
// person left it.
TEST_F(DialogWindow, DialogsShowTheirTitleCloseOnTheWindowManagersRequestAndReopenWhereTheyWere) {
  if (!has_sample_) GTEST_SKIP() << "no sample DNG files in " << SamplesFolder();
  const unsigned long window = StartOnPicture();
  ASSERT_NE(window, 0u);
  for (const auto& d : kDialogs) {
    SCOPED_TRACE(d.title);
    unsigned long dialog = OpenDialogOf(window, d);
    ASSERT_NE(dialog, 0u);
    const auto opened = session_->Geometry(dialog);
    ASSERT_TRUE(opened.has_value());
    // Every control lies inside the dialog: its content reaches no edge.
    const std::optional<Screenshot> shot = session_->Capture(dialog);
    ASSERT_TRUE(shot.has_value());
    const std::vector<int> box = shot->ContentBox(shot->At(1, 1), 24);
    ASSERT_EQ(box.size(), 4u) << "the dialog shows nothing";
    EXPECT_GT(box[0], 2);
    EXPECT_GT(box[1], 2);
    EXPECT_LT(box[2], shot->width - 3) << "a control runs off the right edge";
    EXPECT_LT(box[3], shot->height - 3) << "a control runs off the bottom edge";
    // The title as opened is the title shown when the dialog is wide.
    const std::optional<Screenshot> bar = TitleBar(*session_, *server_, dialog);
    ASSERT_TRUE(bar.has_value());
    session_->ResizeWindow(dialog, opened->width + 400, opened->height);
    // A dialog of a fixed size (its largest size the one it opened with)
    // keeps it; any other one widens.
    const std::string hints = session_->Tool({"xprop", "-id", std::to_string(dialog), "WM_NORMAL_HINTS"}).output;
    if (hints.find("maximum size: " + std::to_string(opened->width) + " by") == std::string::npos) {
      ASSERT_TRUE(WaitForGeometry(dialog, [&](const WindowGeometry& g) { return g.width > opened->width; }))
          << "the dialog did not widen\n"
          << hints;
    }
    const std::optional<Screenshot> wide_bar = TitleBar(*session_, *server_, dialog);
    ASSERT_TRUE(wide_bar.has_value());
    session_->ResizeWindow(dialog, opened->width, opened->height);
    EXPECT_GE(TitleTextWidth(*bar, 24, 62) + 2, TitleTextWidth(*wide_bar, 24, 62)) << "the title is cut";

    // Moved by the person, closed by the window manager, opened again.
    session_->Tool({"xdotool", "windowmove", std::to_string(dialog), std::to_string(opened->x + 60),
                    std::to_string(opened->y + 40)});
    ASSERT_TRUE(WaitForGeometry(dialog, [&](const WindowGeometry& g) { return g.x != opened->x; }));
    const auto moved = session_->Geometry(dialog);
    ASSERT_TRUE(moved.has_value());
    session_->Tool({"wmctrl", "-c", d.title});
    EXPECT_TRUE(WaitUntilGone(d.title)) << "the close request left the dialog open";
    ASSERT_TRUE(session_->Running());
    dialog = OpenDialog(window, d.button(geometry_), d.title);
    ASSERT_NE(dialog, 0u);
    const auto reopened = session_->Geometry(dialog);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_NEAR(reopened->x, moved->x, 2);
    EXPECT_NEAR(reopened->y, moved->y, 2);
    session_->CloseByWindowManager(dialog);
    ASSERT_TRUE(WaitUntilGone(d.title));
  }
  CloseAndExpectCleanExit(window);
}

}  // namespace
}  // namespace halvex::gui_test
