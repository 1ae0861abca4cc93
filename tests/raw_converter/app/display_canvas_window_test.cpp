// The image view as a photographer watches it: a newly opened picture is
// fitted from its very first frame, and the half-size preview and the
// full-size picture that replaces it lie on the same pixels at every zoom,
// turn and crop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "raw_converter/gui_session.h"
#include "support/engine_files.h"

namespace halvex::gui_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int Luminance(const Rgb& c) { return (c.r * 3 + c.g * 6 + c.b) / 10; }

// An RGGB mosaic of 16-bit samples of one level with white squares (all four
// colours at the top).
struct Square {
  int x, y, size;
};
test_support::RawImage Mosaic(int cols, int rows, uint16_t level, std::initializer_list<Square> squares) {
  test_support::RawImage img;
  img.rows = rows;
  img.cols = cols;
  img.data.assign(size_t(rows) * cols, level);
  for (const Square& s : squares)
    for (int y = s.y; y < s.y + s.size; ++y)
      for (int x = s.x; x < s.x + s.size; ++x) img.data[size_t(y) * cols + x] = 65000;
  return img;
}

// Lossless: one strip, which one thread decodes, taking its time.
void WriteMosaicDng(const std::string& path, const test_support::RawImage& mosaic, bool lossless = false) {
  test_support::TestDngOptions options;
  options.bits = 16;
  options.lossless = lossless;
  options.oneStrip = lossless;
  test_support::WriteBytes(path, test_support::MakeDngOfMosaic(mosaic, options));
}

// The image view's part of a window shot: left of the side column, above the strip.
struct View {
  int width, height;
};
View ViewOf(const Screenshot& shot) { return {shot.width - kSideColumn, shot.height - kStripHeight}; }

// The bright spots of the view (pixels brighter than the threshold, joined
// by their edges), largest first.
struct Mark {
  double x = 0, y = 0;
  int count = 0;
};
std::vector<Mark> FindMarks(const Screenshot& shot, int threshold) {
  const View v = ViewOf(shot);
  std::vector<int> seen(size_t(v.width) * v.height, 0);
  std::vector<Mark> marks;
  for (int y0 = 0; y0 < v.height; ++y0)
    for (int x0 = 0; x0 < v.width; ++x0) {
      if (seen[size_t(y0) * v.width + x0] || Luminance(shot.At(x0, y0)) <= threshold) continue;
      Mark m;
      std::vector<std::pair<int, int>> stack = {{x0, y0}};
      seen[size_t(y0) * v.width + x0] = 1;
      while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        m.x += x;
        m.y += y;
        ++m.count;
        for (const auto& [nx, ny] : {std::pair{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}}) {
          if (nx < 0 || ny < 0 || nx >= v.width || ny >= v.height) continue;
          int& s = seen[size_t(ny) * v.width + nx];
          if (s || Luminance(shot.At(nx, ny)) <= threshold) continue;
          s = 1;
          stack.push_back({nx, ny});
        }
      }
      m.x /= m.count;
      m.y /= m.count;
      marks.push_back(m);
    }
  std::sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.count > b.count; });
  return marks;
}

class DisplayCanvasWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<XServer>();
    if (!server_->failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server_->failure();
    session_ = std::make_unique<HalvexSession>(*server_);
  }

  unsigned long StartOn(const std::string& picture, const std::string& title) {
    EXPECT_TRUE(session_->Start({picture}));
    unsigned long window = 0;
    window = session_->WaitForMainWindow(20s);
    EXPECT_NE(window, 0u) << session_->Log();
    if (window == 0) return 0;
    session_->SizeWindow(window, 1200, 800);
    EXPECT_TRUE(session_->WaitForTitle(title + " - " + kProductTitle, 20s));
    EXPECT_TRUE(session_->WaitForDrawn(window, 20s, 1200));
    return window;
  }

  // Waits until two shots a second apart are alike: the full-size picture is
  // drawn and nothing moves. A second, as the full size can follow the
  // preview by that much on a busy machine: shots closer together can both
  // show the preview.
  std::optional<Screenshot> Settled(unsigned long window) {
    std::optional<Screenshot> last = session_->Capture(window);
    const auto end = Clock::now() + Patient(30s);
    while (last && Clock::now() < end) {
      HalvexSession::Pause(1s);
      std::optional<Screenshot> next = session_->Capture(window);
      if (next && next->width == last->width && next->pixels == last->pixels) return next;
      last = next;
    }
    return std::nullopt;
  }

  void Click(unsigned long window, int x, int y) {
    const auto g = session_->Geometry(window);
    ASSERT_TRUE(g.has_value());
    session_->Tool({"xdotool", "mousemove", std::to_string(g->x + x), std::to_string(g->y + y), "click", "1"});
  }

  std::unique_ptr<XServer> server_;
  std::unique_ptr<HalvexSession> session_;
};

// Browsing between a landscape and a portrait picture with Fit on: every
// frame that shows the portrait picture shows it fitted, never at the zoom
// the landscape picture had.
TEST_F(DisplayCanvasWindow, ANewPictureIsFittedFromItsFirstFrame) {
  WriteMosaicDng(session_->pictures() + "/a.dng", Mosaic(1536, 1024, 500, {{460, 350, 24}}));
  WriteMosaicDng(session_->pictures() + "/b.dng", Mosaic(800, 1400, 40000, {}));
  const unsigned long window = StartOn(session_->pictures() + "/a.dng", "a.dng");
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(Settled(window).has_value());
  for (int round = 0; round < 3; ++round) {
    session_->Key(window, "Right");
    // Each frame until the title and picture settle; the portrait picture is
    // the bright one.
    int frames = 0, fitted = 0;
    std::string widths;
    const auto end = Clock::now() + Patient(15s);
    while (Clock::now() < end && fitted < 5) {
      const std::optional<Screenshot> shot = session_->QuickCapture(window);
      if (!shot) continue;
      const View v = ViewOf(*shot);
      if (Luminance(shot->At(v.width / 2, v.height / 2)) < 60) continue;
      // Its extent along the middle row and the middle column of the view:
      // fitted, the portrait picture spans the view's height (from its top) with
      // its own proportions.
      // The bright run through the middle of the view, in one direction.
      auto extent = [&](bool across) {
        const int middle = across ? v.width / 2 : v.height / 2, limit = across ? v.width : shot->height;
        auto bright = [&](int i) {
          return Luminance(across ? shot->At(i, v.height / 2) : shot->At(v.width / 2, i)) >= 60;
        };
        int first = middle, last = middle;
        while (first > 0 && bright(first - 1)) --first;
        while (last + 1 < limit && bright(last + 1)) ++last;
        return std::pair{first, last - first + 1};
      };
      const auto [left, width] = extent(true);
      const auto [top, height] = extent(false);
      ++frames;
      widths.push_back(' ');
      widths.append(std::to_string(width) + "x" + std::to_string(height));
      if (top <= 1 && std::abs(double(width) / height - 800.0 / 1400) < 0.01) {
        ++fitted;
      } else {
        ADD_FAILURE() << "round " << round << ": a frame shows b.dng " << width << " x " << height << " px at (" << left
                      << ", " << top << "), not fitted to the view's height";
      }
    }
    EXPECT_GE(fitted, 5) << "widths seen:" << widths;
    session_->Key(window, "Left");
    ASSERT_TRUE(session_->WaitForTitle(std::string("a.dng - ") + kProductTitle, 20s));
    ASSERT_TRUE(Settled(window).has_value());
  }
  session_->CloseByWindowManager(window);
  EXPECT_TRUE(session_->WaitExit(15s).has_value());
}

// The preview, shown while a slider of the side panel is held, and the
// full-size picture put sharp marks on the same pixels: fitted, at 1:1 and
// 1:2, turned a quarter, and with a crop selection shown.
TEST_F(DisplayCanvasWindow, PreviewAndFullSizePictureLieOnTheSamePixels) {
  // Odd sizes: the half-size preview rounds them down, its level up.
  WriteMosaicDng(session_->pictures() + "/mark.dng", Mosaic(1539, 1023, 5000, {{601, 403, 20}, {1201, 803, 12}}));
  const unsigned long window = StartOn(session_->pictures() + "/mark.dng", "mark.dng");
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(Settled(window).has_value());
  const auto g = session_->Geometry(window);
  ASSERT_TRUE(g.has_value());
  const int left = g->width - kSideColumn;
  const int toolbar = g->height - kStripHeight + 11;
  // The adjustments tab, with the brightness slider.
  ASSERT_TRUE(ShowAdjustmentsTab(*session_, window));

  struct Step {
    const char* what;
    int button_from_right;  // 0: none
    bool crop;              // then a crop selection around both marks
  } steps[] = {
      {"fitted", 0, false},         {"1:1", 463, false},          {"1:2", 443, false},
      {"turned right", 553, false}, {"fitted again", 423, false}, {"cropped", 513, true},
  };
  std::optional<Screenshot> before_step;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The crop button shows pressed once the crop tool is on.
    auto button = [&](const Screenshot& shot) {
      const int x = g->width - step.button_from_right;
      return shot.Crop(x - 9, toolbar - 9, x + 10, toolbar + 10);
    };
    const std::optional<Screenshot> unpressed = session_->Capture(window);
    ASSERT_TRUE(unpressed.has_value());
    if (step.button_from_right != 0) Click(window, g->width - step.button_from_right, toolbar);
    if (step.crop) {
      ASSERT_TRUE(session_->WaitForScreen(window, 10s, [&](const Screenshot& shot) {
        return button(shot).pixels != button(*unpressed).pixels;
      })) << "the crop button did not show pressed";
      session_->Drag(window, 40, 40, left - 60, g->height - kStripHeight - 40);
      // Outside the selection the picture is shaded; a busy machine can draw
      // it after a second without a change.
      if (before_step) {
        const int x = ViewOf(*before_step).width / 2;
        const int lit = Luminance(before_step->At(x, 20));
        EXPECT_TRUE(session_->WaitForScreen(window, 20s, [&](const Screenshot& shot) {
          return Luminance(shot.At(x, 20)) < lit * 4 / 5;
        })) << "no crop selection shown";
      }
    }
    const std::optional<Screenshot> full = Settled(window);
    ASSERT_TRUE(full.has_value());
    before_step = full;
    const std::vector<Mark> full_marks = FindMarks(*full, 200);
    ASSERT_FALSE(full_marks.empty()) << "no mark in the full-size picture";

    // Holding a slider shows the preview until the button is let go. A busy
    // machine can take the press after the first move, which then moves
    // nothing: the hold is tried again. The hand's pace between the press and
    // the small moves is the test's own: nothing shows between them to wait for.
    std::vector<Mark> preview_marks;
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
      const std::string x = std::to_string(g->x + left + 130), y = std::to_string(g->y + 97);
      session_->Tool({"xdotool", "mousemove", x, y, "mousedown", "1", "sleep", "0.3", "mousemove",
                      std::to_string(g->x + left + 133), y, "sleep", "0.3", "mousemove",
                      std::to_string(g->x + left + 136), y});
      shown = session_->WaitForScreen(window, 10s, [&](const Screenshot& shot) {
        if (shot.pixels == full->pixels) return false;
        preview_marks = FindMarks(shot, 200);
        return preview_marks.size() == full_marks.size();
      });
      session_->Tool({"xdotool", "mouseup", "1"});
      if (!shown) {
        // Back to where the slider was before the next hold.
        session_->Tool({"xdotool", "mousemove", x, y, "click", "--repeat", "2", "--delay", "80", "1"});
        ASSERT_TRUE(Settled(window).has_value());
      }
    }
    auto listed = [](const std::vector<Mark>& marks) {
      std::string text;
      for (const Mark& m : marks)
        text += " (" + std::to_string(m.x) + ", " + std::to_string(m.y) + ": " + std::to_string(m.count) + ")";
      return text;
    };
    ASSERT_TRUE(shown) << "no preview with the marks while the slider was held; full size:" << listed(full_marks)
                       << ", preview:" << listed(preview_marks);
    for (size_t i = 0; i < full_marks.size(); ++i) {
      EXPECT_NEAR(preview_marks[i].x, full_marks[i].x, 1.0) << "mark " << i;
      EXPECT_NEAR(preview_marks[i].y, full_marks[i].y, 1.0) << "mark " << i;
    }
    // Let go, the slider returns to where it was (a double click resets it).
    session_->Tool({"xdotool", "mousemove", std::to_string(g->x + left + 130), std::to_string(g->y + 97), "click",
                    "--repeat", "2", "--delay", "80", "1"});
  }
  session_->CloseByWindowManager(window);
  EXPECT_TRUE(session_->WaitExit(15s).has_value());
}

// A quarter turn clicked in the strip's tool bar shortly after stepping onto
// a large picture, while it still loads, turns that picture: once loaded it
// is shown turned, and its sidecar holds the turn.
TEST_F(DisplayCanvasWindow, AQuarterTurnClickedWhileALargePictureLoadsTurnsIt) {
  WriteMosaicDng(session_->pictures() + "/a.dng", Mosaic(1536, 1024, 500, {}));
  // 24 megapixels in one lossless strip: seconds to load. A white square in
  // its top left quarter shows which way the picture lies.
  WriteMosaicDng(session_->pictures() + "/b.dng", Mosaic(6016, 4016, 4000, {{700, 500, 900}}), true);
  const unsigned long window = StartOn(session_->pictures() + "/a.dng", "a.dng");
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(Settled(window).has_value());
  const auto g = session_->Geometry(window);
  ASSERT_TRUE(g.has_value());
  session_->Key(window, "Right");
  ASSERT_TRUE(session_->WaitForTitle(std::string("b.dng - ") + kProductTitle, 20s));
  // The loaded picture's square, fitted: thousands of white pixels (the
  // loading picture has but a few).
  auto squareShows = [](const Screenshot& s) {
    const std::vector<Mark> marks = FindMarks(s, 200);
    return !marks.empty() && marks[0].count > 3000;
  };
  // A person's click a moment after the step: nothing shows when that is.
  HalvexSession::Pause(300ms);
  Click(window, g->width - 553, g->height - kStripHeight + 11);
  const std::optional<Screenshot> atClick = session_->QuickCapture(window);
  ASSERT_TRUE(atClick.has_value());
  ASSERT_FALSE(squareShows(*atClick)) << "the picture had loaded before the click";

  // Loaded and settled: fitted upright, as a portrait picture, with the
  // square in its top right quarter. The turn reaches the picture in the
  // frame after the one that first shows it, which on a busy machine may be
  // a second or more later: the view is read once it stands upright and
  // still (the last still view when it never does).
  ASSERT_TRUE(session_->WaitForScreen(window, 120s, squareShows)) << "the picture never showed\n" << session_->Log();
  const auto viewPart = [](const Screenshot& s) {
    const View v = ViewOf(s);
    return s.Crop(0, 0, v.width, v.height);
  };
  const auto contentBox = [&](const Screenshot& s) {
    const Screenshot view = viewPart(s);
    return view.ContentBox(view.At(1, 1), 12);
  };
  std::optional<Screenshot> shot;
  session_->WaitForStill(window, 60s, viewPart, [&](const Screenshot& s) {
    shot = s;
    const std::vector<int> box = contentBox(s);
    return box.size() == 4 && box[2] > box[0] &&
           std::fabs(double(box[3] - box[1]) / (box[2] - box[0]) - 6016.0 / 4016) <= 0.05;
  });
  ASSERT_TRUE(shot.has_value()) << "the view never stood still";
  const std::vector<int> box = contentBox(*shot);
  ASSERT_EQ(box.size(), 4u) << "no picture shown";
  const int width = box[2] - box[0], height = box[3] - box[1];
  EXPECT_NEAR(double(height) / width, 6016.0 / 4016, 0.05) << width << " x " << height << " shown";
  const std::vector<Mark> marks = FindMarks(*shot, 200);
  ASSERT_FALSE(marks.empty()) << "no white square shown";
  EXPECT_GT(marks[0].x, box[0] + width / 2) << "the square is not on the right";
  EXPECT_LT(marks[0].y, box[1] + height / 2) << "the square is not at the top";

  // The sidecar, written once the turn has reached the picture.
  const std::string sidecar = session_->pictures() + "/b.xmp";
  double angle = 0;
  const auto end = Clock::now() + Patient(20s);
  for (; Clock::now() < end; HalvexSession::Pause(100ms)) {
    const std::string text = FileExists(sidecar) ? ReadFile(sidecar) : std::string();
    const size_t at = text.find("<qvx:Angle>");
    if (at != std::string::npos && (angle = std::atof(text.c_str() + at + 11)) != 0) break;
  }
  EXPECT_NEAR(angle, M_PI / 2, 1e-3) << (FileExists(sidecar) ? ReadFile(sidecar) : "no sidecar");
  session_->CloseByWindowManager(window);
  EXPECT_TRUE(session_->WaitExit(15s).has_value());
}

// The brightness slider held and moved to and fro: every step redraws the
// side panel on the GUI thread while the render thread uploads the step's
// colour table and swaps the view, both drawing at once. The program runs
// with the C library giving freed memory back to the system at once, so that
// a read of memory one thread's drawing freed under the other ends the
// program (as it did now and then on a busy machine) instead of reading
// stale bytes. It draws every step and closes cleanly. This is the guard of
// the view's X connection of its own (XWindowSurface): with the view's
// context made on the toolkit's connection instead, the program dies of
// SIGSEGV within the first steps, run after run.
TEST_F(DisplayCanvasWindow, ASliderMovedToAndFroWhileBothThreadsDrawKeepsTheProgramRunning) {
  session_->SetEnvironment("GLIBC_TUNABLES",
                           "glibc.malloc.arena_max=1:glibc.malloc.trim_threshold=0:glibc.malloc.top_pad=0");
  test_support::WriteBytes(session_->pictures() + "/a.dng", test_support::MakeTestDng(test_support::TestDngOptions{}));
  const unsigned long window = StartOn(session_->pictures() + "/a.dng", "a.dng");
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(ShowAdjustmentsTab(*session_, window)) << session_->Log();
  const auto g = session_->Geometry(window);
  ASSERT_TRUE(g.has_value());
  const int left = g->width - kSideColumn;
  const auto at = [&](int x, int y) {
    return std::vector<std::string>{std::to_string(g->x + x), std::to_string(g->y + y)};
  };
  // The picture's brightness in the middle of the view.
  const auto shown = [](const Screenshot& shot) {
    const View v = ViewOf(shot);
    return Luminance(shot.Mean(v.width / 2 - 20, v.height / 2 - 20, v.width / 2 + 20, v.height / 2 + 20));
  };
  std::vector<std::string> press = {"xdotool", "mousemove"};
  for (const std::string& w : at(left + 158, 97)) press.push_back(w);
  press.insert(press.end(), {"mousedown", "1"});
  session_->Tool(press);
  std::optional<Screenshot> shot = session_->QuickCapture(window);
  ASSERT_TRUE(shot.has_value());
  constexpr int kSteps = 40;
  int before = shown(*shot), steps = 0;
  for (; steps < kSteps && session_->Running(); ++steps) {
    // Darker at the track's left, brighter at its right; first darker than
    // the middle the press starts from.
    const bool brighter = steps % 2 == 1;
    std::vector<std::string> move = {"xdotool", "mousemove"};
    for (const std::string& w : at(left + (brighter ? 205 : 110), 97)) move.push_back(w);
    session_->Tool(move);
    const bool drawn = session_->WaitForQuickScreen(window, 10s, [&](const Screenshot& now) {
      const int level = shown(now);
      if (brighter ? level < before + 8 : level > before - 8) return false;
      before = level;
      return true;
    });
    if (!drawn) break;
  }
  session_->Tool({"xdotool", "mouseup", "1"});
  EXPECT_TRUE(session_->Running()) << "the program ended at step " << steps << "\n" << session_->Log();
  EXPECT_EQ(steps, kSteps) << "the view did not follow the slider at step " << steps << "\n" << session_->Log();
  EXPECT_EQ(CloseFault(*session_, window), "");
}

}  // namespace
}  // namespace halvex::gui_test
