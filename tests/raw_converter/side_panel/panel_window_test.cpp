// The side panel and the crop dialog in the running program, read from its
// screenshots: the histogram drawn in the panel is the one of the picture in
// the image view, the crop ratios shape the frame drawn over the picture, and
// a load that ends while a dialog is open reaches the panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "raw_converter/gui_session.h"
#include "rawconverterlib/settings/xmp_sidecar.h"
#include "support/engine_files.h"

namespace halvex::gui_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The panel's column from the window's right edge.
constexpr int kPanelWidth = kSideColumn;
// Height of the histogram's bar area.
constexpr double kBarArea = 256 * 0.618034;

struct Started {
  unsigned long window = 0;
  WindowGeometry geometry;
  int left = 0;  // the panel's first column
};

// Starts the program on the first picture and waits for its window.
Started Start(HalvexSession& session, const std::string& picture) {
  Started s;
  if (!session.Start({picture})) return s;
  s.window = session.WaitForMainWindow(20s);
  if (s.window == 0) return s;
  // The window settles to its stored size first, drawn whole.
  if (!session.WaitForDrawn(s.window, 20s)) return s;
  if (auto g = session.Geometry(s.window)) s.geometry = *g;
  s.left = s.geometry.width - kPanelWidth;
  return s;
}

void Click(HalvexSession& session, const WindowGeometry& g, int x, int y) {
  session.Tool({"xdotool", "mousemove", std::to_string(g.x + x), std::to_string(g.y + y), "click", "1"});
}

// The image view: everything left of the panel and above the strip.
Screenshot ImageView(const Screenshot& shot, int left) {
  return shot.Crop(0, 0, left - 2, shot.height - kStripHeight - 1);
}

// The picture's rectangle in the image view (empty when none shows).
std::vector<int> PictureBox(const Screenshot& view) { return view.ContentBox(Rgb{0, 0, 0}, 12); }

// Waits until two screenshots in a row agree in the image view and the
// panel: the picture and the panel have settled.
std::optional<Screenshot> Settled(HalvexSession& session, unsigned long window, milliseconds timeout) {
  std::optional<Screenshot> last;
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    auto shot = session.Capture(window);
    if (shot && last && shot->pixels == last->pixels &&
        !PictureBox(ImageView(*shot, shot->width - kPanelWidth)).empty())
      return shot;
    last = shot;
    HalvexSession::Pause(400ms);
  }
  return std::nullopt;
}

// Shares of the 256 bins of each channel, as the panel divides them: its
// counts are a sample of one pixel in 32, doubled, over the pixel count.
struct Bins {
  double share[3][256] = {};
};

// Counts the picture's pixels into the bins.
Bins CountPicture(const Screenshot& picture) {
  Bins bins;
  const double n = static_cast<double>(picture.width) * picture.height;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const Rgb p = picture.At(x, y);
      bins.share[0][p.r] += 1;
      bins.share[1][p.g] += 1;
      bins.share[2][p.b] += 1;
    }
  }
  for (auto& channel : bins.share)
    for (double& v : channel) v = v / n / 16;
  return bins;
}

// Where the histogram sits in the panel: its lowest row and the column of
// its first bin.
struct HistogramPlace {
  int bottom = -1;
  int first = -1;
};

HistogramPlace FindHistogram(const Screenshot& shot, int left) {
  HistogramPlace place;
  // The lowest row that is lit across the bar area (the read-out texts below
  // it are short).
  for (int y = shot.height - kStripHeight - 1; y > shot.height - kStripHeight - 80 && place.bottom < 0; --y) {
    int lit = 0, first = -1;
    for (int x = left; x < shot.width; ++x) {
      const Rgb p = shot.At(x, y);
      if (p.r + p.g + p.b > 60) {
        ++lit;
        if (first < 0) first = x;
      }
    }
    if (lit > 200) {
      place.bottom = y;
      place.first = first;
    }
  }
  return place;
}

// The bar heights read back into shares: a bar of height v stands for
// v / (1200 (H - v)).
Bins ReadHistogram(const Screenshot& shot, const HistogramPlace& place) {
  Bins bins;
  for (int c = 0; c < 3; ++c) {
    for (int j = 0; j < 256; ++j) {
      int v = 0;
      for (int y = place.bottom; y > place.bottom - 170; --y) {
        const Rgb p = shot.At(place.first + j, y);
        const int value = c == 0 ? p.r : c == 1 ? p.g : p.b;
        if (value > 90) ++v;
      }
      const double height = std::min(static_cast<double>(v), kBarArea - 0.5);
      bins.share[c][j] = height / (1200 * (kBarArea - height));
    }
  }
  return bins;
}

double MeanLevel(const double* share) {
  double sum = 0, weighted = 0;
  for (int j = 0; j < 256; ++j) {
    sum += share[j];
    weighted += share[j] * j;
  }
  return sum > 0 ? weighted / sum : 0;
}

// Differences of two histograms, per channel: the shares of sixteen groups of
// sixteen bins apart (relative to the counted total) and the mean levels apart.
struct Difference {
  double groups[3];
  double mean[3];
};

Difference Compare(const Bins& drawn, const Bins& counted) {
  Difference d{};
  for (int c = 0; c < 3; ++c) {
    double apart = 0, total = 0;
    for (int g = 0; g < 16; ++g) {
      double a = 0, b = 0;
      for (int j = g * 16; j < g * 16 + 16; ++j) {
        a += drawn.share[c][j];
        b += counted.share[c][j];
      }
      apart += std::fabs(a - b);
      total += b;
    }
    d.groups[c] = total > 0 ? apart / total : 1;
    d.mean[c] = MeanLevel(drawn.share[c]) - MeanLevel(counted.share[c]);
  }
  return d;
}

// The lines of text in a column of the panel: each its first and last row,
// the rows that hold a lit pixel between x0 and x1, from y0 down to y1.
std::vector<std::pair<int, int>> TextLines(const Screenshot& shot, int x0, int x1, int y0, int y1) {
  return LitRows(shot, x0, x1, y0, y1, [](Rgb p) { return std::max({p.r, p.g, p.b}) >= 40; });
}

// Every row of the metadata tab is readable whole: the labels' letters are
// solid grey from their tops to the foot of their "p"s, the first row's as
// the second's. (The first row, "Exposure", once lay under the shadow drawn
// below the tabs: its foot was cut off and its "p" dimmed.)
TEST(PanelWindow, EveryRowOfTheInfoTabIsReadableWhole) {
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  const std::string picture = session.pictures() + "/info.dng";
  test_support::WriteBytes(picture, test_support::MakeTestDng(test_support::TestDngOptions{}));
  ASSERT_TRUE(session.Start({picture}));
  Started s;
  s.window = session.WaitForMainWindow(20s);
  ASSERT_NE(s.window, 0u) << session.Log();
  ASSERT_TRUE(session.WaitForDrawn(s.window, 20s)) << session.Log();
  const auto g = session.Geometry(s.window);
  ASSERT_TRUE(g);
  s.geometry = *g;
  s.left = s.geometry.width - kPanelWidth;

  // The labels' column, below the tab row; the label grey is 128.
  const int x0 = s.left + 20, x1 = s.left + 130, y0 = 20, y1 = s.geometry.height - kStripHeight - 20;
  std::vector<std::pair<int, int>> lines;
  std::optional<Screenshot> shot;
  // The third tab; a click before the panel is built does nothing. Read
  // once the column is the same in two captures in a row: a capture made
  // while a redraw reaches the server shows part of the rows.
  for (int attempt = 0; attempt < 5 && lines.size() < 4; ++attempt) {
    Click(session, s.geometry, s.left + 143, 8);
    session.WaitForStill(
        s.window, 5s, [&](const Screenshot& screen) { return screen.Crop(x0, y0, x1, y1); },
        [&](const Screenshot& screen) {
          shot = screen;
          lines = TextLines(screen, x0, x1, y0, y1);
          return lines.size() >= 4;
        });
  }
  ASSERT_GE(lines.size(), 4u) << "the metadata tab shows no rows";
  // "Exposure" and "Aperture": a capital's top to a "p"'s foot each.
  const int first = lines[0].second - lines[0].first + 1, second = lines[1].second - lines[1].first + 1;
  EXPECT_EQ(first, second) << "the first row is " << first << " px high, the second " << second;
  int dimmed = 0;
  for (int y = y0; y < lines[1].second; ++y)
    for (int x = x0; x < x1; ++x) {
      const int value = std::max({shot->At(x, y).r, shot->At(x, y).g, shot->At(x, y).b});
      dimmed += value >= 40 && value < 110;
    }
  EXPECT_EQ(dimmed, 0) << "pixels of the first rows' letters are dimmed";
  session.CloseByWindowManager(s.window);
  EXPECT_TRUE(session.WaitExit(15s).has_value());
}

TEST(PanelWindow, HistogramIsThePictureShownAndMovesWithTheExposure) {
  const std::string sample = SamplesFolder() + "/dng/rggb-10bit-ljpeg-tiles.dng";
  if (!fs::exists(sample)) GTEST_SKIP() << "no samples at " << SamplesFolder();
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  const std::string picture = session.pictures() + "/histogram.dng";
  CopyFile(sample, picture);
  const Started s = Start(session, picture);
  ASSERT_NE(s.window, 0u) << session.Log();

  // The adjustments tab shows the histogram; a click into it (100 pixels
  // above the panel's bottom) hides the exposure summary drawn over the bars.
  ASSERT_TRUE(ShowAdjustmentsTab(session, s.window));
  Click(session, s.geometry, s.left + 30, s.geometry.height - kStripHeight - 100);
  struct Reading {
    Bins drawn, counted;
  };
  auto read = [&](const Screenshot& screen) {
    Reading r;
    const Screenshot view = ImageView(screen, s.left);
    const std::vector<int> box = PictureBox(view);
    if (box.empty()) return r;  // no picture: nothing matches
    // Inside the picture's edges, which blend with the background.
    const Screenshot inner = view.Crop(box[0] + 3, box[1] + 3, box[2] - 3, box[3] - 3);
    r.counted = CountPicture(inner);
    r.drawn = ReadHistogram(screen, FindHistogram(screen, s.left));
    return r;
  };
  auto check = [&](const Reading& r, const char* when) {
    const Difference d = Compare(r.drawn, r.counted);
    for (int c = 0; c < 3; ++c) {
      SCOPED_TRACE(std::string(when) + ", channel " + "RGB"[c]);
      std::printf("%s channel %c: groups apart %.3f, mean levels apart %.1f\n", when, "RGB"[c], d.groups[c], d.mean[c]);
      EXPECT_LT(d.groups[c], 0.3) << "the bars drawn do not hold the picture's shares";
      EXPECT_LT(std::fabs(d.mean[c]), 10.0) << "the bars drawn sit elsewhere than the picture's levels";
    }
  };

  auto shot = Settled(session, s.window, 20s);
  ASSERT_TRUE(shot.has_value()) << "no settled picture";
  const HistogramPlace place = FindHistogram(*shot, s.left);
  ASSERT_GE(place.bottom, 0) << "no histogram in the panel";
  // The summary's white text (the bars add up to grey at most) must be gone;
  // a click that came before the panel was ready is repeated.
  auto summary_shown = [&](const Screenshot& screen) {
    return screen.ShareNear(s.left, place.bottom - 170, screen.width, place.bottom, Rgb{255, 255, 255}, 20) > 0.002;
  };
  for (int attempt = 0; attempt < 3 && summary_shown(*shot); ++attempt) {
    Click(session, s.geometry, s.left + 30, place.bottom - 84);
    shot = Settled(session, s.window, 10s);
    ASSERT_TRUE(shot.has_value());
  }
  ASSERT_FALSE(summary_shown(*shot)) << "the exposure summary still covers the histogram";
  const Reading before = read(*shot);
  check(before, "as shot");

  // One stop brighter, typed into the brightness row.
  const int brightness_y = 97;
  // The value's field opens over the row.
  auto row = [&](const Screenshot& screen) {
    return screen.Crop(s.left + 200, brightness_y - 9, screen.width, brightness_y + 10);
  };
  const std::vector<unsigned long> popups = session.ShownPopups();
  Click(session, s.geometry, s.left + 240, brightness_y);
  ASSERT_TRUE(session.WaitForScreen(s.window, 5s, [&](const Screenshot& screen) {
    return row(screen).pixels != row(*shot).pixels;
  })) << "no field for the brightness";
  const std::vector<unsigned long> field = session.PopupsSince(popups);
  EXPECT_FALSE(field.empty()) << "the field is no popup window";
  session.Tool({"xdotool", "type", "--delay", "50", "1"});
  session.Tool({"xdotool", "key", "Return"});
  // Until it closes, the field holds the pointer the clicks below need.
  EXPECT_TRUE(session.WaitUntilHidden(field, 10s)) << "the field stayed open";
  const Screenshot histogram_before = shot->Crop(s.left, place.bottom - 170, shot->width, place.bottom + 1);
  const bool moved = session.WaitForScreen(s.window, 10s, [&](const Screenshot& screen) {
    return screen.Crop(s.left, place.bottom - 170, screen.width, place.bottom + 1).pixels != histogram_before.pixels;
  });
  ASSERT_TRUE(moved) << "the histogram did not change with the exposure";
  shot = Settled(session, s.window, 15s);
  ASSERT_TRUE(shot.has_value());
  const Reading after = read(*shot);
  check(after, "one stop up");
  for (int c = 0; c < 3; ++c) {
    const double drawn = MeanLevel(after.drawn.share[c]) - MeanLevel(before.drawn.share[c]);
    const double counted = MeanLevel(after.counted.share[c]) - MeanLevel(before.counted.share[c]);
    std::printf("channel %c moved: drawn %.1f, counted %.1f levels\n", "RGB"[c], drawn, counted);
    SCOPED_TRACE(std::string("channel ") + "RGB"[c]);
    EXPECT_GT(counted, 5);
    EXPECT_GT(drawn, 5);
    EXPECT_LT(std::fabs(drawn - counted), 8);
  }
  session.CloseByWindowManager(s.window);
  EXPECT_TRUE(session.WaitExit(5s).has_value());
}

// The crop frame drawn over the picture: the white outline that a screenshot
// without the frame does not have (x0, y0, x1, y1; empty when none).
std::vector<int> CropFrame(const Screenshot& view, const Screenshot& plain) {
  auto white = [&](int x, int y) {
    const Rgb p = view.At(x, y), q = plain.At(x, y);
    return p.r >= 245 && p.g >= 245 && p.b >= 245 && !(q.r >= 245 && q.g >= 245 && q.b >= 245);
  };
  int x0 = -1, x1 = -1, y0 = -1, y1 = -1;
  for (int y = 0; y < view.height; ++y) {
    int n = 0;
    for (int x = 0; x < view.width; ++x) n += white(x, y);
    if (n >= 15) {
      if (y0 < 0) y0 = y;
      y1 = y;
    }
  }
  for (int x = 0; x < view.width; ++x) {
    int n = 0;
    for (int y = 0; y < view.height; ++y) n += white(x, y);
    if (n >= 15) {
      if (x0 < 0) x0 = x;
      x1 = x;
    }
  }
  if (x0 < 0 || y0 < 0 || x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1, y1};
}

TEST(PanelWindow, CropRatiosShapeTheFrameAndTheDialogClosesWithTheNextImage) {
  const std::string first = SamplesFolder() + "/dng/rggb-10bit-ljpeg-tiles.dng";
  const std::string second = SamplesFolder() + "/dng/bggr-12bit-linearization.dng";
  if (!fs::exists(first) || !fs::exists(second)) GTEST_SKIP() << "no samples at " << SamplesFolder();
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  CopyFile(first, session.pictures() + "/a.dng");
  CopyFile(second, session.pictures() + "/b.dng");
  const Started s = Start(session, session.pictures() + "/a.dng");
  ASSERT_NE(s.window, 0u) << session.Log();
  // The picture without a frame, for telling the frame's outline apart.
  const std::optional<Screenshot> plain = Settled(session, s.window, 20s);
  ASSERT_TRUE(plain.has_value()) << "no settled picture";
  const Screenshot plain_view = ImageView(*plain, s.left);
  const std::vector<int> box = PictureBox(plain_view);
  ASSERT_FALSE(box.empty());

  // The crop button of the strip's toolbar opens the dialog.
  Click(session, s.geometry, s.geometry.width - 513, s.geometry.height - kStripHeight + 11);
  const unsigned long dialog = session.WaitForWindow("Crop", 5s);
  ASSERT_NE(dialog, 0u) << "the crop tool opened no dialog";
  const auto dialog_geometry = session.Geometry(dialog);
  ASSERT_TRUE(dialog_geometry.has_value());

  // A frame of 120 x 100 pixels drawn in the middle of the picture.
  const int cx = (box[0] + box[2]) / 2, cy = (box[1] + box[3]) / 2;
  // A drag that came while the window was still being activated draws
  // nothing: a person drags again.
  std::vector<int> frame;
  for (int attempt = 0; attempt < 3 && frame.empty(); ++attempt) {
    session.Drag(s.window, cx - 60, cy - 50, cx + 60, cy + 50);
    session.WaitForScreen(s.window, 3s, [&](const Screenshot& shot) {
      frame = CropFrame(ImageView(shot, s.left), plain_view);
      return !frame.empty();
    });
  }
  ASSERT_FALSE(frame.empty()) << "no crop frame drawn";

  // Each ratio chosen in the list shapes the frame.
  struct Case {
    const char* text;
    int index;  // in the list
    double ratio;
  };
  const Case cases[] = {{"3 : 2", 6, 1.5}, {"1 : 1", 11, 1.0}, {"9 : 16", 19, 9.0 / 16}, {"2 : 1", 2, 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The list opens on a click; Home, Down to the entry and Return choose it.
    const auto closed_list = session.Capture(dialog);
    ASSERT_TRUE(closed_list.has_value());
    const std::vector<unsigned long> popups = session.ShownPopups();
    Click(session, *dialog_geometry, 105, 14);
    // The list is a popup of its own, which takes the keys once shown.
    std::vector<unsigned long> list;
    ASSERT_TRUE(session.WaitForScreen(dialog, 5s, [&](const Screenshot& shot) {
      list = session.PopupsSince(popups);
      return shot.pixels != closed_list->pixels && !list.empty();
    })) << "the list did not open";
    std::vector<std::string> keys = {"xdotool", "key", "--delay", "30", "Home"};
    for (int i = 1; i < c.index; ++i) keys.push_back("Down");
    keys.push_back("Return");
    session.Tool(keys);
    // The next click on the dialog comes once the list has closed.
    EXPECT_TRUE(session.WaitUntilHidden(list, 10s)) << "the list stayed open";
    double ratio = 0;
    const bool shaped = session.WaitForScreen(s.window, 5s, [&](const Screenshot& shot) {
      frame = CropFrame(ImageView(shot, s.left), plain_view);
      if (frame.empty()) return false;
      ratio = static_cast<double>(frame[2] - frame[0]) / (frame[3] - frame[1]);
      return std::fabs(ratio / c.ratio - 1) < 0.05;
    });
    EXPECT_TRUE(shaped) << "frame width to height " << ratio << ", wanted " << c.ratio;
  }

  // A typed-value field of the panel hides the dialog; it returns with the
  // main window once the field is gone.
  ASSERT_TRUE(ShowAdjustmentsTab(session, s.window));
  const std::vector<unsigned long> popups = session.ShownPopups();
  Click(session, s.geometry, s.left + 240, 97);
  // The dialog is hidden before the field shows: the Escape waits for the
  // field, which takes the keys.
  std::vector<unsigned long> field;
  EXPECT_TRUE(session.Until(3s, [&] { return !(field = session.PopupsSince(popups)).empty(); })) << "no field opened";
  EXPECT_EQ(session.FindWindow("Crop"), 0u) << "the crop dialog stayed over the typed-value field";
  session.Tool({"xdotool", "key", "Escape"});
  EXPECT_TRUE(session.WaitUntilHidden(field, 10s)) << "the field stayed open";
  EXPECT_NE(session.WaitForWindow("Crop", 5s), 0u) << "the crop dialog did not return";

  // Clear removes the frame and the shade around it.
  Click(session, *dialog_geometry, 181, 14);
  const bool cleared = session.WaitForScreen(s.window, 5s, [&](const Screenshot& shot) {
    const Screenshot view = ImageView(shot, s.left);
    return CropFrame(view, plain_view).empty() && std::abs(view.Mean(box[0], box[1], box[2], box[3]).g -
                                                           plain_view.Mean(box[0], box[1], box[2], box[3]).g) < 4;
  });
  EXPECT_TRUE(cleared) << "Clear left the frame or its shade";

  // The next image closes the dialog.
  session.Key(s.window, "Right");
  ASSERT_TRUE(session.WaitForTitle("b.dng - Quillan Halvex 2.28", 10s)) << session.MainTitle();
  bool closed = false;
  const auto end = Clock::now() + Patient(5s);
  while (!closed && Clock::now() < end) {
    closed = session.FindWindow("Crop") == 0;
    if (!closed) HalvexSession::Pause(100ms);
  }
  EXPECT_TRUE(closed) << "the crop dialog stayed open on the next image";
  session.CloseByWindowManager(s.window);
  EXPECT_TRUE(session.WaitExit(5s).has_value());
}

// A white-balance pick moves the temperature; the temperature slider's
// reset (a double click) and the Reset button bring back the camera's
// as-shot temperature and picture, not the picked one.
TEST(PanelWindow, AfterAWhiteBalancePickBothResetsReturnToTheAsShotTemperature) {
  const std::string sample = SamplesFolder() + "/dng/rggb-10bit-ljpeg-tiles.dng";
  if (!fs::exists(sample)) GTEST_SKIP() << "no samples at " << SamplesFolder();
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  const std::string picture = session.pictures() + "/dune.dng";
  CopyFile(sample, picture);
  const Started s = Start(session, picture);
  ASSERT_NE(s.window, 0u) << session.Log();
  // The adjustments tab; the temperature row and its value.
  Click(session, s.geometry, s.left + 85, 8);
  const int temperature_y = 271;
  auto value = [&](const Screenshot& shot) {
    return shot.Crop(s.left + 222, temperature_y - 9, s.left + 268, temperature_y + 9);
  };
  const std::optional<Screenshot> as_shot = Settled(session, s.window, 20s);
  ASSERT_TRUE(as_shot.has_value()) << "no settled picture";
  const Screenshot as_shot_value = value(*as_shot);
  const Screenshot as_shot_view = ImageView(*as_shot, s.left);
  const std::vector<int> box = PictureBox(as_shot_view);
  ASSERT_FALSE(box.empty());
  // The sky in the picture's upper left is far from grey.
  const int sky_x = box[0] + (box[2] - box[0]) / 3, sky_y = box[1] + (box[3] - box[1]) / 6;
  // How far the picture's mean colour is from the as-shot picture's, once
  // the picture has settled.
  auto apart = [&]() {
    const std::optional<Screenshot> settled = Settled(session, s.window, 10s);
    if (!settled) return 1000;
    const Screenshot view = ImageView(*settled, s.left);
    const Rgb a = view.Mean(box[0], box[1], box[2], box[3]);
    const Rgb b = as_shot_view.Mean(box[0], box[1], box[2], box[3]);
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
  };
  // The picker stays on after a pick: the button is pressed once.
  auto pick = [&](const char* when, bool press_button) {
    if (press_button) {
      auto button = [&](const Screenshot& shot) { return shot.Crop(s.left + 96, 236, s.left + 117, 257); };
      const auto up = session.Capture(s.window);
      ASSERT_TRUE(up.has_value());
      Click(session, s.geometry, s.left + 106, 246);
      ASSERT_TRUE(session.WaitForScreen(s.window, 5s, [&](const Screenshot& shot) {
        return button(shot).pixels != button(*up).pixels;
      })) << "the picker's button did not show pressed";
    }
    Click(session, s.geometry, sky_x, sky_y);
    const bool picked = session.WaitForScreen(
        s.window, 10s, [&](const Screenshot& shot) { return value(shot).pixels != as_shot_value.pixels; });
    ASSERT_TRUE(picked) << "the pick " << when << " did not change the temperature";
    EXPECT_GT(apart(), 20) << "the pick " << when << " left the picture as shot";
  };
  auto back_to_as_shot = [&](const char* how) {
    const bool returned = session.WaitForScreen(
        s.window, 10s, [&](const Screenshot& shot) { return value(shot).pixels == as_shot_value.pixels; });
    EXPECT_TRUE(returned) << how << " did not return to the as-shot temperature";
    EXPECT_LE(apart(), 6) << how << ": the picture is not the as-shot one";
  };

  pick("first", true);
  session.Tool({"xdotool", "mousemove", std::to_string(s.geometry.x + s.left + 130),
                std::to_string(s.geometry.y + temperature_y), "click", "--repeat", "2", "--delay", "80", "1"});
  back_to_as_shot("the temperature slider's reset");
  pick("second", false);
  Click(session, s.geometry, s.left + 147, 35);
  back_to_as_shot("the Reset button");
  session.CloseByWindowManager(s.window);
  EXPECT_TRUE(session.WaitExit(5s).has_value());
}

TEST(PanelWindow, ALoadThatEndsUnderADialogReachesThePanelWhenItCloses) {
  const std::string sample = SamplesFolder() + "/dng/rggb-10bit-ljpeg-tiles.dng";
  if (!fs::exists(sample)) GTEST_SKIP() << "no samples at " << SamplesFolder();
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  CopyFile(sample, session.pictures() + "/a.dng");
  // The next image takes a while (one lossless strip of 12 megapixels,
  // decoded on one thread), and its sidecar sets the contrast that the panel
  // must show once it has loaded.
  test_support::TestDngOptions options;
  options.cols = 4000;
  options.rows = 3000;
  options.lossless = true;
  options.oneStrip = true;
  test_support::WriteBytes(session.pictures() + "/b.dng", test_support::MakeTestDng(options));
  std::ofstream(session.pictures() + "/b.xmp")
      << "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<rdf:Description rdf:about='' xmlns:qvx='"
      << kSidecarNamespace
      << "'><qvx:Version>2</qvx:Version><qvx:Contrast>0.5</qvx:Contrast></rdf:Description></rdf:RDF></x:xmpmeta>";
  const Started s = Start(session, session.pictures() + "/a.dng");
  ASSERT_NE(s.window, 0u) << session.Log();
  Click(session, s.geometry, s.left + 85, 8);
  std::optional<Screenshot> shot;
  ASSERT_TRUE(session.WaitForScreen(s.window, 20s, [&](const Screenshot& screen) {
    return !PictureBox(ImageView(screen, s.left)).empty() && FindHistogram(screen, s.left).bottom >= 0;
  })) << "no picture";
  shot = Settled(session, s.window, 20s);
  ASSERT_TRUE(shot.has_value());
  const HistogramPlace place = FindHistogram(*shot, s.left);
  ASSERT_GE(place.bottom, 0) << "no histogram in the panel";
  // The contrast slider (its handle shows the value the panel reloaded), and
  // the histogram with the exposure summary.
  auto contrast = [&](const Screenshot& screen) { return screen.Crop(s.left + 96, 108, s.left + 221, 126); };
  auto summary = [&](const Screenshot& screen) {
    return screen.Crop(s.left, place.bottom - 170, screen.width, place.bottom + 1);
  };
  const Screenshot contrast_before = contrast(*shot), summary_before = summary(*shot);
  // A corner of the picture, away from the dialog and the loading sign.
  const std::vector<int> box = PictureBox(ImageView(*shot, s.left));
  ASSERT_FALSE(box.empty());
  auto corner = [&](const Screenshot& screen) {
    return screen.Crop(box[0] + 4, box[1] + 4, box[0] + 200, box[1] + 120);
  };
  const Screenshot corner_before = corner(*shot);

  // The next image, and at once the preferences from the panel's cog button.
  session.Key(s.window, "Right");
  Click(session, s.geometry, s.left + 241, 35);
  const unsigned long preferences = session.WaitForWindow("Preferences", 5s);
  ASSERT_NE(preferences, 0u) << "no preferences dialog";
  // The view is cleared while a picture loads: a black corner is no picture yet.
  auto next_shows = [&](const Screenshot& screen) {
    const Screenshot c = corner(screen);
    return !PictureBox(c).empty() && LuminanceCorrelation(c, corner_before) < 0.5;
  };
  auto under = session.Capture(s.window);
  ASSERT_TRUE(under.has_value());
  if (next_shows(*under)) GTEST_SKIP() << "the next image had loaded before the dialog opened";
  // The load ends while the dialog is open: the picture changes behind it.
  ASSERT_TRUE(session.WaitForScreen(s.window, 20s, next_shows)) << "the next image did not show";
  // The panel's update is posted in the frame that shows the preview, which
  // shows no sign while the dialog holds the window: a second of the
  // program's time is many frames.
  session.LetRun(1s);
  ASSERT_NE(session.FindWindow("Preferences"), 0u) << "the dialog closed by itself";

  // Closed, the panel shows the new image's contrast and summary without any
  // other input.
  session.CloseByWindowManager(preferences);
  Screenshot contrast_after, summary_after;
  const bool updated = session.WaitForScreen(s.window, 5s, [&](const Screenshot& screen) {
    contrast_after = contrast(screen);
    summary_after = summary(screen);
    return contrast_after.pixels != contrast_before.pixels && summary_after.pixels != summary_before.pixels;
  });
  EXPECT_TRUE(updated) << (contrast_after.pixels == contrast_before.pixels
                               ? "the panel kept the previous image's contrast"
                               : "the panel kept the previous image's summary");
  session.CloseByWindowManager(s.window);
  EXPECT_TRUE(session.WaitExit(10s).has_value());
}

}  // namespace
}  // namespace halvex::gui_test
