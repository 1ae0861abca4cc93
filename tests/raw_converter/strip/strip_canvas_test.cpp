#include "raw_converter/strip/strip_canvas.h"

#include <GL/freeglut.h>
#include <QApplication>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "raw_converter/app/open_image.h"
#include "raw_converter/browse/browse_list.h"
#include "raw_converter/browse/strip_state.h"
#include "raw_converter/state/app_state.h"

namespace fs = std::filesystem;

namespace halvex {
namespace {

// The caption as it reads: a left-to-right mark, then the name set apart
// (first strong isolate ... pop directional isolate), then what follows it.
wxString Isolated(const wxString& name, const char* after = "") {
  return wxString::FromUTF8("\u200E\u2068") + name + wxString::FromUTF8("\u2069") + after;
}

// Cut between whole letters, whatever bytes a letter takes; the "..." stays
// outside the name, so that it follows a name written right to left too.
TEST(StripCaption, CutsBetweenLettersWhereTheCaptionReaches90Pixels) {
  auto six = [](const wxString& text) { return int(6 * text.length()); };
  EXPECT_EQ(StripCaption("IMG_0001.CR2", six), Isolated("IMG_0001.CR2"));  // 72 px
  EXPECT_EQ(StripCaption("a_rather_long_name.dng", six), Isolated("a_rather_long_", "..."));
  EXPECT_EQ(StripCaption("", six), "");
  EXPECT_EQ(StripCaption(wxString::FromUTF8("\xC3\x86r\xC3\xB8sk\xC3\xB8"
                                            "bing_stra\xC3\x9F"
                                            "e.dng"),
                         six),
            Isolated(wxString::FromUTF8("\xC3\x86r\xC3\xB8sk\xC3\xB8"
                                        "bing_str"),
                     "..."));
  const wxString cjk = wxString::FromUTF8("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE5\x86\x99\xE7\x9C\x9F");
  EXPECT_EQ(StripCaption(cjk + cjk + cjk, six), Isolated(cjk + cjk + cjk.Left(2), "..."));
  // Arabic: "beach photos of the summer".
  const wxString arabic =
      wxString::FromUTF8("\u0635\u0648\u0631 \u0634\u0627\u0637\u0626 \u0627\u0644\u0635\u064A\u0641");
  EXPECT_EQ(StripCaption(arabic + ".dng", six), Isolated(arabic.Left(14), "..."));
}

// OpenGL 1.2 is the least the program draws with; an ATI driver whose build
// (after the version's second dot) is below 8494 runs without framebuffers.
TEST(StripOpenGLCheck, RefusesBelowOneTwoAndFlagsOldAtiDrivers) {
  struct Case {
    const char* vendor;
    const char* version;
    bool too_old, outdated_ati;
  } cases[] = {
      {"Mesa", "4.5 (Compatibility Profile) Mesa 22.3.6", false, false},
      {"Mesa", "1.2 Mesa 22.3.6", false, false},
      {"Mesa", "1.1 Mesa 22.3.6", true, false},
      {"Microsoft Corporation", "1.1.0", true, false},
      {"Mesa", "", true, false},
      {"Mesa", nullptr, true, false},
      {"ATI Technologies Inc.", "2.1.8400 Release", false, true},
      {"ATI Technologies Inc.", "2.1.8494 Release", false, false},
      {"ATI Technologies Inc.", "3.3", false, false},
      {"NVIDIA Corporation", "2.1.2 NVIDIA 8000", false, false},
  };
  for (const Case& c : cases) {
    const StripOpenGLCheck check = CheckStripOpenGL(c.vendor, c.version);
    EXPECT_EQ(check.too_old, c.too_old) << c.vendor << " / " << (c.version ? c.version : "(none)");
    EXPECT_EQ(check.outdated_ati_driver, c.outdated_ati) << c.vendor << " / " << (c.version ? c.version : "(none)");
  }
}

// A file that gives no ISO speed, exposure time, aperture or focal length
// leaves zeros behind: the status line leaves those out instead of showing
// "ISO 0" or "1/0 sec".
TEST(StripStatusLine, ShowsOnlyTheValuesTheFileGives) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float focal, aperture, time, iso;
    const char* line;
  } cases[] = {
      {50, 5.6f, 1 / 250.0f, 200, "50.0 mm   f/5.6  1/250 sec   ISO 200"},
      {24, 2.8f, 2.5f, 1600, "24.0 mm   f/2.8  2.5 sec   ISO 1600"},
      {50, 5.6f, 1 / 250.0f, 0, "50.0 mm   f/5.6  1/250 sec"},
      {50, 0, 0, 100, "50.0 mm   ISO 100"},
      {0, 4, 1 / 60.0f, 400, "f/4.0  1/60 sec   ISO 400"},
      {0, 0, 0, 800, "ISO 800"},
      {35, 8, 1 / 125.0f, 1, "35.0 mm   f/8.0  1/125 sec"},
      {35, nan, -1, inf, "35.0 mm"},
      {0, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExposureStatusLine(c.focal, c.aperture, c.time, c.iso), c.line)
        << c.focal << " mm, f/" << c.aperture << ", " << c.time << " s, ISO " << c.iso;
  }
}

// The Fit toggle and the flag the view's resizes follow are one state: a zoom
// preset or the zoom slider turns both off (so a resize keeps the chosen
// zoom), the toggle turns both on and off.
TEST(StripToolbar, ZoomPresetsAndTheSliderTurnFitOffAndTheToggleSetsIt) {
  GLToggleButton fit;
  g_pFitButton = &fit;
  struct Case {
    const char* what;
    void (*command)(void*, GLControl*);
  };
  const Case cases[] = {{"1:1", ZoomFullCommand}, {"1:2", ZoomHalfCommand}};
  for (const Case& c : cases) {
    fit.m_checked = true;
    g_bFitToggle = true;
    c.command(nullptr, nullptr);
    EXPECT_FALSE(g_bFitToggle) << c.what;
    EXPECT_FALSE(fit.m_checked) << c.what;
  }
  GLPlainSlider zoom;
  zoom.m_minimum = -4;
  zoom.m_maximum = 1;
  zoom.m_value = 1;
  g_bFitToggle = true;
  OnZoomSlider(nullptr, &zoom);
  EXPECT_FALSE(g_bFitToggle) << "zoom slider";
  // The toggle has flipped its state before its command runs.
  fit.m_checked = true;
  FitToggleCommand(nullptr, &fit);
  EXPECT_TRUE(g_bFitToggle);
  fit.m_checked = false;
  FitToggleCommand(nullptr, &fit);
  EXPECT_FALSE(g_bFitToggle);
  g_pFitButton = nullptr;
  g_bFitToggle = true;
}

// A real strip in a frame on the test's X display, listing a folder of raw
// files (samples, a broken file and an empty one) while its loader runs.
class StripCanvas : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display: run under xvfb-run";
    const fs::path samples = HALVEX_SAMPLES_DIR;
    if (!fs::exists(samples / "digicam_corpus")) GTEST_SKIP() << "sample files not present";
    std::string pattern = (fs::temp_directory_path() / "halvex-stripcanvas-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    setenv("XDG_CACHE_HOME", (folder_ + "/cache").c_str(), 1);
    fs::create_directory(folder_ + "/photos");
    fs::copy_file(samples / "digicam_corpus/Canon_PowerShot_G2_CRW_0304.CRW", folder_ + "/photos/b.crw");
    fs::copy_file(samples / "dng/rggb-10bit-ljpeg-tiles.dng", folder_ + "/photos/A.DNG");
    std::ofstream(folder_ + "/photos/broken.nef") << std::string(5000, 'x');
    std::ofstream(folder_ + "/photos/notes.txt") << "not listed";
    static bool started = [] {
      static int argc = 1;
      static char name[] = "halvex-tests";
      static char* argv[] = {name, nullptr};
      glutInit(&argc, argv);  // the captions use freeglut's bitmap fonts
      wxApp::SetInstance(new wxApp);
      const bool ok = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
      new QApplication(argc, argv);  // the folder watcher is Qt's
      return ok;
    }();
    ASSERT_TRUE(started);
    frame_ = new wxFrame(nullptr, wxID_ANY, "strip", wxDefaultPosition, wxSize(900, 151));
    wxGLAttributes attributes;
    attributes.PlatformDefaults().RGBA().DoubleBuffer().Depth(24).EndList();
    canvas_ = new ThumbnailCanvas(frame_, attributes, "GUICanvas2");
    frame_->Show();
    Pump(200);
  }
  void TearDown() override {
    if (canvas_) canvas_->StopLoader();
    if (frame_) frame_->Destroy();
    canvas_ = nullptr;
    Pump(50);
    if (!folder_.empty()) fs::remove_all(folder_);
  }
  void Pump(int milliseconds) {
    if (!wxTheApp) return;  // skipped before the toolkit started
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
      wxTheApp->ProcessPendingEvents();
      wxYield();
      if (canvas_) {
        canvas_->Refresh(false);
        canvas_->Update();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  bool AllMade() {
    const std::vector<ThumbnailEntry> entries = g_browseList.Entries();
    for (const ThumbnailEntry& e : entries)
      if (!e.made) return false;
    return !entries.empty();
  }

  std::string folder_;
  wxFrame* frame_ = nullptr;
  ThumbnailCanvas* canvas_ = nullptr;
};

TEST_F(StripCanvas, ListsTheFolderAndMakesEveryThumbnailOnce) {
  canvas_->SetThumbnailFolder(wxString::FromUTF8(folder_ + "/photos"));
  ASSERT_EQ(g_browseList.count(), 3);
  EXPECT_EQ(g_browseList.name(0), "A.DNG");
  EXPECT_EQ(g_browseList.name(1), "b.crw");
  EXPECT_EQ(g_browseList.name(2), "broken.nef");
  for (int i = 0; i < 400 && !AllMade(); ++i) Pump(25);
  EXPECT_TRUE(AllMade()) << "every entry, the broken one included, is made once";
  const std::vector<ThumbnailEntry> entries = g_browseList.Entries();
  EXPECT_FALSE(entries[0].empty);
  EXPECT_NE(entries[0].texture, 0u) << "in view: it has its texture";
  EXPECT_FALSE(entries[1].empty);
  EXPECT_TRUE(entries[2].empty) << "the broken file shows the placeholder";
  EXPECT_EQ(entries[2].texture, 0u);
  EXPECT_EQ(g_picturesPath, wxString::FromUTF8(folder_ + "/photos"));

  // The thumbnails made from previews went to the cache.
  canvas_->StopLoader();
  int cached = 0;
  for (const auto& entry : fs::directory_iterator(folder_ + "/cache/Quillan Halvex")) cached += entry.is_regular_file();
  EXPECT_EQ(cached, 2);
}

TEST_F(StripCanvas, SelectionAndScrolling) {
  canvas_->SetThumbnailFolder(wxString::FromUTF8(folder_ + "/photos"));
  canvas_->SelectThumbnailByPath("b.crw");
  EXPECT_EQ(g_browseList.selected(), 1);
  EXPECT_EQ(canvas_->m_scrollOffset.load(), 0.0f) << "the first entries scroll to 0, never below";
  canvas_->SelectThumbnailByPath("missing.nef");
  EXPECT_EQ(g_browseList.selected(), 1);
  std::ofstream(folder_ + "/photos/C.arw") << "new";
  canvas_->FollowFolderChanges();
  ASSERT_EQ(g_browseList.count(), 4);
  EXPECT_EQ(g_browseList.name(1), "C.arw");
  EXPECT_EQ(g_browseList.name(g_browseList.selected()), "b.crw") << "the selected file stays selected";
  canvas_->RemoveEntryNamed("C.arw");
  ASSERT_EQ(g_browseList.count(), 3);
  EXPECT_EQ(g_browseList.name(1), "b.crw");
}

}  // namespace
}  // namespace halvex
