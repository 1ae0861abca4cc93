// The typed-value popups in the running program, typed into as a person
// types: a comma reads as the decimal mark, and an entry that is no number
// (empty, letters, "NaN", an exponent), taken by Return or by a click
// elsewhere, leaves the row's value as it was. The values are read from the
// sidecar the program writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "raw_converter/gui_session.h"
#include "rawconverterlib/colour/colormath.h"
#include "rawconverterlib/settings/xmp_sidecar.h"
#include "support/engine_files.h"

namespace halvex::gui_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Rows of the adjustments tab (window pixels from the top) and where their
// values are printed, from the side column's left edge.
constexpr int kBrightnessRow = 97;
constexpr int kContrastRow = 117;
constexpr int kTemperatureRow = 272;
constexpr int kSaturationRow = 332;
constexpr int kValueColumn = 240;

// A number the program's namespace holds in the sidecar text, written as an
// element or as an attribute; none when it is not there.
std::optional<double> SidecarNumber(const std::string& text, const std::string& name) {
  const std::string element = "<qvx:" + name + ">", attribute = "qvx:" + name + "=\"";
  size_t at = text.find(element);
  if (at != std::string::npos) {
    at += element.size();
  } else if ((at = text.find(attribute)) != std::string::npos) {
    at += attribute.size();
  } else {
    return std::nullopt;
  }
  char* end = nullptr;
  const double value = std::strtod(text.c_str() + at, &end);
  if (end == text.c_str() + at) return std::nullopt;
  return value;
}

class TypedValuePopupWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<XServer>();
    if (!server_->failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server_->failure();
    session_ = std::make_unique<HalvexSession>(*server_);
    picture_ = session_->pictures() + "/typed.dng";
    test_support::TestDngOptions options;
    options.cols = 640;
    options.rows = 480;
    test_support::WriteBytes(picture_, test_support::MakeTestDng(options));
    sidecar_ = SidecarPathFor(picture_).string();
  }

  // Starts on the picture at 1200 x 800 and shows the adjustments once the
  // picture is drawn.
  bool Start() {
    if (!session_->Start({picture_})) return false;
    window_ = session_->WaitForMainWindow(20s);
    if (window_ == 0) return false;
    session_->SizeWindow(window_, 1200, 800);
    const bool drawn = session_->WaitForScreen(window_, 30s, [](const Screenshot& shot) {
      return shot.width == 1200 && shot.ShareNear(10, 10, 900, 600, Rgb{0, 0, 0}, 8) < 0.9;
    });
    if (!drawn || !session_->WaitForDrawn(window_, 20s, 1200) || !ShowAdjustmentsTab(*session_, window_)) return false;
    geometry_ = *session_->Geometry(window_);
    return true;
  }

  void ClickAt(int x, int y) {
    session_->Tool(
        {"xdotool", "mousemove", std::to_string(geometry_.x + x), std::to_string(geometry_.y + y), "click", "1"});
  }

  // Clicks a row's value and waits until the field shows over it; keeps
  // the field's popup window.
  bool OpenField(int row) {
    const int right = geometry_.width;
    const auto field = [&](const Screenshot& shot) { return shot.Crop(right - 45, row - 14, right, row + 16).pixels; };
    const auto before = session_->Capture(window_);
    if (!before) return false;
    const std::vector<unsigned long> popups_before = session_->ShownPopups();
    ClickAt(geometry_.width - kSideColumn + kValueColumn, row);
    if (!session_->WaitForScreen(window_, 5s, [&](const Screenshot& shot) { return field(shot) != field(*before); }))
      return false;
    field_ = session_->PopupsSince(popups_before);
    EXPECT_FALSE(field_.empty()) << "the field over the row at " << row << " is no popup window";
    return true;
  }

  // Waits until the open field has closed: until then it holds the pointer
  // and the keys, and the next click or key would be lost in it.
  void WaitForFieldClosed() { EXPECT_TRUE(session_->WaitUntilHidden(field_, 10s)) << "the field stayed open"; }

  // Clears the field of a row, types into it and ends the entry with a key,
  // or with a click on the picture when `key` is empty; returns once the
  // field has closed.
  void Enter(int row, const std::string& text, const std::string& key) {
    ASSERT_TRUE(OpenField(row)) << "no field opened over the row at " << row;
    session_->Tool({"xdotool", "key", "BackSpace"});
    if (!text.empty()) session_->Tool({"xdotool", "type", "--delay", "40", "--", text});
    if (key.empty()) {
      ClickAt(300, 300);
    } else {
      session_->Tool({"xdotool", "key", key});
    }
    WaitForFieldClosed();
  }

  // Waits until the sidecar holds the number near the value.
  bool WaitForSidecar(const std::string& name, double value) {
    return session_->Until(
        15s,
        [&] {
          const std::optional<double> stored = SidecarNumber(ReadFile(sidecar_), name);
          return stored && std::fabs(*stored - value) < 1e-4;
        },
        100ms);
  }

  std::optional<double> Stored(const std::string& name) { return SidecarNumber(ReadFile(sidecar_), name); }

  std::unique_ptr<XServer> server_;
  std::unique_ptr<HalvexSession> session_;
  std::string picture_, sidecar_;
  unsigned long window_ = 0;
  WindowGeometry geometry_;
  std::vector<unsigned long> field_;
};

TEST_F(TypedValuePopupWindow, ACommaIsTheDecimalMarkAndAnEntryThatIsNoNumberKeepsTheValue) {
  ASSERT_TRUE(Start()) << session_->Log();

  // "5000,5" in Temperature: the white of 5000.5 K, where the field once
  // dropped the comma and took 50005 K, held to 40000.
  float r = 0, g = 0, b = 0;
  ColorTemperatureToRgb(ColorTemperatureIndex(5000.5f), r, g, b);
  Enter(kTemperatureRow, "5000,5", "KP_Enter");
  EXPECT_TRUE(WaitForSidecar("TemperatureB", b))
      << "the white's blue stored as " << Stored("TemperatureB").value_or(-1);
  EXPECT_NEAR(Stored("TemperatureR").value_or(-1), r, 1e-4);

  // Entries that are no number: "1e400" and Return in Brightness (once read
  // as 1400, the maximum), an empty field and Return in Saturation (once 0,
  // a grey picture), "NaN" and a click on the picture in Temperature (once
  // its minimum). Then a number in Contrast, whose write carries every
  // value: the three rows kept theirs.
  ASSERT_TRUE(Stored("Brightness") && Stored("TemperatureR") && Stored("TemperatureB") && Stored("Saturation"));
  const double brightness = *Stored("Brightness"), red = *Stored("TemperatureR"), blue = *Stored("TemperatureB"),
               saturation = *Stored("Saturation");
  Enter(kBrightnessRow, "1e400", "Return");
  Enter(kSaturationRow, "", "Return");
  Enter(kTemperatureRow, "NaN", "");
  Enter(kContrastRow, "0.25", "Return");
  ASSERT_TRUE(WaitForSidecar("Contrast", 0.25)) << "Contrast stored as " << Stored("Contrast").value_or(-1);
  EXPECT_NEAR(Stored("Brightness").value_or(-1), brightness, 1e-6) << "\"1e400\" changed the brightness";
  EXPECT_NEAR(Stored("Saturation").value_or(-1), saturation, 1e-6) << "an empty field changed the saturation";
  EXPECT_NEAR(Stored("TemperatureR").value_or(-1), red, 1e-6) << "\"NaN\" changed the temperature";
  EXPECT_NEAR(Stored("TemperatureB").value_or(-1), blue, 1e-6) << "\"NaN\" changed the temperature";

  // "0,5" in Brightness: half a stop, stored as the factor 2^0.5, once 05.
  Enter(kBrightnessRow, "0,5", "Return");
  EXPECT_TRUE(WaitForSidecar("Brightness", std::sqrt(2.0)))
      << "Brightness stored as " << Stored("Brightness").value_or(-1);

  session_->CloseByWindowManager(window_);
  EXPECT_TRUE(session_->WaitExit(10s).has_value());
}

// The runs of columns holding the field's letters (light pixels) in a band
// of the screenshot, each as its first and last column; runs of one column
// (the text cursor, a frame's edge) are left out.
std::vector<std::pair<int, int>> LetterRuns(const Screenshot& shot, int x0, int x1, int y0, int y1) {
  std::vector<std::pair<int, int>> runs = LitColumns(shot, x0, x1, y0, y1, [](Rgb p) {
    return std::min({p.r, p.g, p.b}) >= 150;
  });
  std::erase_if(runs, [](const std::pair<int, int>& run) { return run.first == run.second; });
  return runs;
}

std::string RunsText(const std::vector<std::pair<int, int>>& runs) {
  std::string text;
  for (const auto& [first, last] : runs)
    text.append(" ").append(std::to_string(first)).append("-").append(std::to_string(last));
  return text.empty() ? " none" : text;
}

// The field shows what is typed whole, over the row's value: one "8" typed
// over "6500" shows as the only letter in the row's value area (the field
// once opened 35 px wide at the window's edge, the old value's first digit
// beside it), and eight of them stand side by side in full (the field once
// scrolled them, four in sight).
TEST_F(TypedValuePopupWindow, TheFieldShowsTheWholeValueAsTypedOverTheOldOne) {
  ASSERT_TRUE(Start()) << session_->Log();
  const int left = geometry_.width - kSideColumn;
  // The value area of the row: right of the slider's handle, left of the
  // panel's scroll bar.
  const int x0 = left + 150, x1 = left + 258, y0 = kTemperatureRow - 8, y1 = kTemperatureRow + 8;
  ASSERT_TRUE(OpenField(kTemperatureRow));
  session_->Tool({"xdotool", "type", "--delay", "40", "8"});
  std::vector<std::pair<int, int>> one;
  EXPECT_TRUE(session_->WaitForScreen(window_, 10s,
                                      [&](const Screenshot& shot) {
                                        one = LetterRuns(shot, x0, x1, y0, y1);
                                        return one.size() == 1;
                                      }))
      << "the row shows letters at columns" << RunsText(one);
  ASSERT_FALSE(one.empty());
  const int glyph = one.back().second - one.back().first + 1;
  session_->Tool({"xdotool", "type", "--delay", "40", "8888888"});
  std::vector<std::pair<int, int>> eight;
  EXPECT_TRUE(session_->WaitForScreen(window_, 10s,
                                      [&](const Screenshot& shot) {
                                        eight = LetterRuns(shot, x0, x1, y0, y1);
                                        return !eight.empty() &&
                                               eight.back().second - eight.front().first + 1 >= 7 * glyph;
                                      }))
      << "one 8 is " << glyph << " px wide; the eight typed show at columns" << RunsText(eight);
  session_->Tool({"xdotool", "key", "Escape"});
  WaitForFieldClosed();
  session_->CloseByWindowManager(window_);
  EXPECT_TRUE(session_->WaitExit(10s).has_value());
}

// The window manager's close with a field open and a value half typed (no
// Return): the field ends as Escape ends it, keeping the row's value, and the
// window closes; once nothing happened, however often it was asked.
TEST_F(TypedValuePopupWindow, ClosingTheWindowEndsAnOpenFieldAsEscapeAndThenTheWindow) {
  ASSERT_TRUE(Start()) << session_->Log();
  ASSERT_TRUE(OpenField(kBrightnessRow));
  session_->Tool({"xdotool", "type", "--delay", "40", "2,5"});
  // The field has taken the text before the close comes.
  const int right = geometry_.width;
  const auto field = [&](const Screenshot& shot) {
    return LetterRuns(shot, right - kSideColumn + 150, right - 11, kBrightnessRow - 8, kBrightnessRow + 8).size();
  };
  ASSERT_TRUE(session_->WaitForScreen(window_, 10s, [&](const Screenshot& shot) { return field(shot) >= 2; }));
  session_->CloseByWindowManager(window_);
  const auto status = session_->WaitExit(30s);
  ASSERT_TRUE(status.has_value()) << "still running 30 s after the close";
  EXPECT_EQ(*status, 0) << session_->Log();
  // Brightness 2.5 would be stored as the factor 2^2.5.
  const std::optional<double> brightness = Stored("Brightness");
  EXPECT_TRUE(!brightness || std::fabs(*brightness - 1.0) < 1e-6) << "the brightness was stored as " << *brightness;
}

}  // namespace
}  // namespace halvex::gui_test
