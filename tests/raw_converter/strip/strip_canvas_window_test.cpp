// The thumbnail strip of the running program over a folder of 200 raw files,
// and the toolbar's Save and Save As, driven as a person does.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "raw_converter/browse/thumbnail_cache.h"
#include "raw_converter/browse/thumbnail_making.h"
#include "raw_converter/gui_session.h"
#include "support/window_pictures.h"

namespace halvex::gui_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = kProductTitle;

// ---------------------------------------------------------------- files

// What one entry of the folder is.
struct Entry {
  std::string name;
  bool picture = true;  // shows its own colour, else the placeholder
};

// The folder of 200 files: generated DNGs of the layouts (some with
// upper-case extensions), DNGs without a preview, copies of the camera
// samples when present, and files that give no picture: empty, truncated,
// not raw at all.
std::vector<Entry> MakeFolder(const std::string& folder) {
  const std::string samples = SamplesFolder() + "/digicam_corpus/";
  const std::map<int, std::string> copies = {
      {30, "Canon_PowerShot_G2_CRW_0304.CRW"}, {31, "Kodak_DC50_DC0008L.KDC"}, {120, "Kodak_DC50_DC0010S.KDC"}};
  std::vector<Entry> entries;
  for (int i = 0; i < 200; ++i) {
    char stem[32];
    std::snprintf(stem, sizeof stem, "IMG_%04d", i);
    const std::string base = folder + "/" + stem;
    const auto copy = copies.find(i);
    if (copy != copies.end() && FileExists(samples + copy->second)) {
      const std::string ext = fs::path(copy->second).extension().string();
      CopyFile(samples + copy->second, base + ext);
      // Their own previews: no colour of ours, only "a picture".
      entries.push_back({stem + ext, true});
      continue;
    }
    if (i == 2) {
      WriteFile(base + ".cr2", {});
      entries.push_back({std::string(stem) + ".cr2", false});
    } else if (i == 5) {
      std::vector<uint8_t> noise(3000);
      for (size_t k = 0; k < noise.size(); ++k) noise[k] = uint8_t(k * 7919 >> 3);
      WriteFile(base + ".NEF", noise);
      entries.push_back({std::string(stem) + ".NEF", false});
    } else if (i == 7) {
      // Cut inside its preview.
      std::vector<uint8_t> dng = MakeDng(kLayouts[0], EntryColor(i));
      dng.resize(dng.size() - 500);
      WriteFile(base + ".dng", dng);
      entries.push_back({std::string(stem) + ".dng", false});
    } else if (i % 50 == 9) {
      DngLayout none = kLayouts[0];
      none.preview = Preview::none;
      WriteDng(base + ".dng", MakeDng(none, {}));
      entries.push_back({std::string(stem) + ".dng", false});
    } else {
      const std::string ext = i % 7 == 3 ? ".DNG" : ".dng";
      WriteDng(base + ext, MakeDng(kLayouts[i % 5], EntryColor(i)));
      entries.push_back({stem + ext, true});
    }
  }
  return entries;
}

TEST(StripFolderFiles, EveryLayoutGivesItsColorAndTheBrokenOnesNothing) {
  std::string pattern = (fs::temp_directory_path() / "halvex-stripfiles-XXXXXX").string();
  const std::string folder = mkdtemp(pattern.data());
  const std::vector<Entry> entries = MakeFolder(folder);
  int pictures = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::optional<Thumbnail> t = MakeThumbnail(folder + "/" + entries[i].name, "", nullptr);
    EXPECT_EQ(t.has_value(), entries[i].picture) << entries[i].name;
    if (!t || fs::path(entries[i].name).extension() == ".KDC" || fs::path(entries[i].name).extension() == ".CRW")
      continue;
    ++pictures;
    const RgbImage& f = t->fitted;
    const uint8_t* middle = &f.pixels[(size_t(f.height / 2) * f.width + f.width / 2) * 3];
    EXPECT_EQ(EntryOfColor({middle[0], middle[1], middle[2]}), int(i))
        << entries[i].name << ": " << int(middle[0]) << ", " << int(middle[1]) << ", " << int(middle[2]);
    const DngLayout& layout = kLayouts[i % 5];
    EXPECT_EQ(f.width > f.height, layout.preview_cols > layout.preview_rows) << entries[i].name;
  }
  EXPECT_GT(pictures, 180);
  fs::remove_all(folder);
}

// ---------------------------------------------------------------- window

class StripWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<XServer>();
    if (!server_->failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server_->failure();
    session_ = std::make_unique<HalvexSession>(*server_);
  }

  unsigned long StartAndWait(const std::vector<std::string>& args, bool again = false, const std::string& folder = {}) {
    EXPECT_TRUE(again ? session_->StartAgain(args, folder) : session_->Start(args, folder));
    return WaitForMainWindow();
  }
  // The same through a launcher (unshare, setpriv); 0 when no window came.
  unsigned long StartThroughAndWait(const std::vector<std::string>& launcher, const std::vector<std::string>& args) {
    if (!session_->StartThrough(launcher, args)) return 0;
    return WaitForMainWindow();
  }
  unsigned long WaitForMainWindow() {
    unsigned long window = 0;
    window = session_->WaitForMainWindow(20s);
    EXPECT_NE(window, 0u) << session_->Log();
    return window;
  }

  void CloseAndExpectCleanExit(unsigned long window) { EXPECT_EQ(CloseFault(*session_, window), ""); }

  // The pointer away from the strip, so that nothing is magnified.
  void PointerAway(unsigned long window) {
    const auto g = session_->Geometry(window);
    if (g) session_->Tool({"xdotool", "mousemove", std::to_string(g->x + 200), std::to_string(g->y + 100)});
  }

  // Waits for the picture's title and, as a person waits before using the
  // buttons, for the picture on screen instead of the start page.
  bool WaitForPicture(unsigned long window, const std::string& name) {
    if (!session_->WaitForTitle(name + " - " + kTitle, 20s)) return false;
    const Rgb start_page_green{0xB8, 0xCA, 0x92};
    return session_->WaitForScreen(window, 20s, [&](const Screenshot& s) {
      return s.ShareNear(10, 10, s.width - 300, s.height - 170, start_page_green, 3) < 0.01 &&
             s.ShareNear(10, 10, s.width - 300, s.height - 170, Rgb{0, 0, 0}, 3) < 0.9;
    });
  }

  // Into the active window, so that the window manager does not take the click.
  void ClickInWindow(unsigned long window, int x, int y) {
    const auto g = session_->Geometry(window);
    if (!g) return;
    session_->Tool({"xdotool", "windowactivate", "--sync", std::to_string(window), "mousemove",
                    std::to_string(g->x + x), std::to_string(g->y + y), "click", "1"});
  }

  // Save As: the toolbar button, a path typed into the file dialog's name
  // field, Enter. False when no dialog came.
  bool SaveAs(unsigned long window, const std::string& path) {
    const auto g = session_->Geometry(window);
    if (!g) return false;
    unsigned long dialog = 0;
    for (int attempt = 0; attempt < 2 && dialog == 0; ++attempt) {
      ClickInWindow(window, 23 + 8, g->height - kStripHeight + 3 + 8);
      dialog = session_->WaitForWindow("Choose file name", 5s);
    }
    if (dialog == 0) return false;
    session_->Key(dialog, "ctrl+a");
    session_->Tool({"xdotool", "type", "--delay", "10", path});
    session_->Key(0, "Return");
    WaitUntilGone(*session_, "Choose file name", 10s);
    return true;
  }

  // A move of the browsed folder, or of a folder above it, made by another
  // program with a picture shown and edited in the folder (see
  // TheBrowsedFolderRenamedElsewhereKeepsThePictureShownAndItsEdits).
  struct FolderMove {
    const char* what;
    const char* browsed;      // below the pictures folder, before and after
    const char* made_before;  // a folder made before the program starts, or null
    const char* move;         // the shell's commands, run in the pictures folder
    const char* browsed_after;
    const char* other;  // a picture beside the moved folder, never opened
    // How many folders deeper the folder is then: the tree's selected row is
    // that many steps further right (where it may scroll); 0: the same row.
    int deeper = 0;
  };
  void FollowFolderMove(const FolderMove& c);

  std::string CacheFolder() const { return session_->home() + "/.cache/Quillan Halvex"; }
  int CacheFiles() const {
    if (!fs::exists(CacheFolder())) return 0;
    return int(std::distance(fs::directory_iterator(CacheFolder()), fs::directory_iterator()));
  }

  std::unique_ptr<XServer> server_;
  std::unique_ptr<HalvexSession> session_;
};

// Checks what the strip shows against the folder: the thumbnails in view are
// neighbours evenly apart, each the entry its place names, showing its
// own colour or, for a file without a picture, the placeholder. Describes
// what is wrong; counts the thumbnails seen.
std::string CheckStrip(const Screenshot& shot, const std::vector<Entry>& entries, int* shown) {
  const std::vector<Seen> seen = SeenThumbnails(shot);
  const double distance = Spacing(shot);
  // The place of the leftmost thumbnail of one of our colours anchors the others.
  const auto anchor = std::find_if(seen.begin(), seen.end(), [](const Seen& s) { return s.entry >= 0; });
  *shown = 0;
  if (anchor == seen.end()) return "no thumbnail of a known colour; ";
  std::string problems;
  for (const Seen& s : seen) {
    const double place = anchor->entry + (s.x - anchor->x) / distance;
    const int k = int(std::lround(place));
    if (std::abs(place - k) > 0.05 || k < 0 || k >= int(entries.size())) {
      problems += "a thumbnail at x " + std::to_string(s.x) + " between entries; ";
      continue;
    }
    ++*shown;
    const std::string ext = fs::path(entries[k].name).extension().string();
    const bool sample = ext == ".CRW" || ext == ".KDC";
    if (!entries[k].picture && !s.placeholder) problems += entries[k].name + " shows no placeholder; ";
    else if (entries[k].picture && sample && s.placeholder) problems += entries[k].name + " shows the placeholder; ";
    else if (entries[k].picture && !sample && s.entry != k)
      problems += entries[k].name + " shows the colour of entry " + std::to_string(s.entry) + "; ";
  }
  return problems;
}

TEST_F(StripWindowTest, TwoHundredFilesGetTheirThumbnailsAndTheSecondStartReadsThemFromTheCache) {
  const std::vector<Entry> entries = MakeFolder(session_->pictures());
  const int pictures = int(std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.picture; }));
  const unsigned long window = StartAndWait({});
  ASSERT_NE(window, 0u);
  PointerAway(window);

  // Every file with a picture is made into a thumbnail (and cached), also
  // those after the broken ones: the loader went through the whole folder.
  session_->Until(
      30s, [&] { return CacheFiles() >= pictures; }, 100ms);
  EXPECT_EQ(CacheFiles(), pictures);

  // The first page, from the folder's start.
  std::string problems;
  int shown = 0;
  std::optional<Screenshot> shot;
  EXPECT_TRUE(session_->WaitForScreen(window, 10s,
                                      [&](const Screenshot& s) {
                                        problems = CheckStrip(s, entries, &shown);
                                        shot = s;
                                        return problems.empty() && shown >= 9 && XOf(s, 0) > 0 && XOf(s, 8) > 0;
                                      }))
      << problems << shown << " thumbnails";
  ASSERT_TRUE(shot);
  const int width = shot->width, top = shot->height - kStripHeight;
  // The first thumbnail's centre is half a distance from the left edge.
  double distance = Spacing(*shot);
  EXPECT_NEAR(XOf(*shot, 0), distance / 2, 2);
  // Captions: the first entry is the selected one (white), the others yellow.
  EXPECT_GT(CaptionShare(*shot, XOf(*shot, 0), kSelectedCaption), 0.05);
  EXPECT_EQ(CaptionShare(*shot, XOf(*shot, 0), kCaption), 0);
  EXPECT_GT(CaptionShare(*shot, XOf(*shot, 1), kCaption), 0.05);
  // The status line: the zoom and the count of raw files, in white.
  EXPECT_GT(shot->ShareNear(width - 250, top + 3, width - 170, top + 14, kSelectedCaption, 40), 0.05);
  EXPECT_GT(shot->ShareNear(width - 316, top + 3, width - 280, top + 14, kSelectedCaption, 40), 0.05);
  EXPECT_EQ(session_->Tool({"wmctrl", "-l"}).output.find("Message"), std::string::npos)
      << "files without a picture raise no message";

  // The scroll bar's handle dragged to the right end shows the last page:
  // the last entry ends half a distance before the strip's right edge.
  session_->Tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});
  session_->Drag(window, 25, shot->height - 4, width - 2, shot->height - 4);
  PointerAway(window);
  EXPECT_TRUE(session_->WaitForScreen(window, 10s,
                                      [&](const Screenshot& s) {
                                        problems = CheckStrip(s, entries, &shown);
                                        shot = s;
                                        return std::abs(XOf(s, 199) - (width - Spacing(s) / 2)) < 3 &&
                                               problems.empty() && shown >= 9;
                                      }))
      << problems << "the last entry at x " << XOf(*shot, 199);
  // Four wheel notches towards the user go back by four steps of 25 px.
  const int before = XOf(*shot, 195);
  session_->Wheel(window, width / 2, top + 65, -4);
  PointerAway(window);
  EXPECT_TRUE(session_->WaitForScreen(window, 10s,
                                      [&](const Screenshot& s) {
                                        problems = CheckStrip(s, entries, &shown);
                                        shot = s;
                                        return std::abs(XOf(s, 195) - (before + 100)) < 3 && problems.empty() &&
                                               shown >= 9;
                                      }))
      << problems << "entry 195 at x " << XOf(*shot, 195) << " from " << before;

  // A click on a thumbnail opens its image and selects it.
  const int clicked = 190;
  const int clicked_x = XOf(*shot, clicked);
  ASSERT_GT(clicked_x, 0);
  const auto g = session_->Geometry(window);
  ASSERT_TRUE(g);
  session_->Tool(
      {"xdotool", "mousemove", std::to_string(g->x + clicked_x), std::to_string(g->y + top + 65), "click", "1"});
  EXPECT_TRUE(session_->WaitForTitle(entries[clicked].name + " - " + kTitle, 20s)) << session_->MainTitle();
  PointerAway(window);
  EXPECT_TRUE(session_->WaitForScreen(window, 10s, [&](const Screenshot& s) {
    return CaptionShare(s, clicked_x, kSelectedCaption) > 0.05 &&
           CaptionShare(s, int(clicked_x - distance), kSelectedCaption) == 0;
  }));

  // The keys step through the folder; the strip keeps the selection in view,
  // 200 px from its left edge.
  session_->Key(window, "Left");
  session_->Tool({"xdotool", "key", "--delay", "100", "Left", "Left", "Left", "Left", "Left", "Left", "Left"});
  const int stepped = clicked - 8;
  EXPECT_TRUE(session_->WaitForTitle(entries[stepped].name + " - " + kTitle, 20s)) << session_->MainTitle();
  EXPECT_TRUE(session_->WaitForScreen(window, 10s,
                                      [&](const Screenshot& s) {
                                        problems = CheckStrip(s, entries, &shown);
                                        shot = s;
                                        return std::abs(XOf(s, stepped) - (Spacing(s) / 2 + 200)) < 3 &&
                                               problems.empty() &&
                                               CaptionShare(s, XOf(s, stepped), kSelectedCaption) > 0.05;
                                      }))
      << problems << "the selected entry at x " << XOf(*shot, stepped);
  CloseAndExpectCleanExit(window);

  // Between the runs: entry 10 gets another preview of the same size and
  // keeps its modification time, entry 13 gets another preview and a new time.
  const std::string kept = session_->pictures() + "/" + entries[10].name;
  const std::string touched = session_->pictures() + "/" + entries[13].name;
  const auto kept_time = fs::last_write_time(kept);
  const auto kept_size = fs::file_size(kept);
  WriteDng(kept, MakeDng(kLayouts[10 % 5], EntryColor(160)));
  fs::last_write_time(kept, kept_time);
  ASSERT_EQ(fs::file_size(kept), kept_size);
  WriteDng(touched, MakeDng(kLayouts[13 % 5], EntryColor(163)));
  fs::last_write_time(touched, fs::last_write_time(touched) + 10s);

  // Started with entry 10's image, the strip shows it selected, 200 px from
  // its left edge; the kept file shows its old thumbnail from the cache, the
  // touched one its new preview.
  const unsigned long again = StartAndWait({kept}, true);
  ASSERT_NE(again, 0u);
  PointerAway(again);
  EXPECT_TRUE(session_->WaitForScreen(again, 10s,
                                      [&](const Screenshot& s) {
                                        shot = s;
                                        const int x = XOf(s, 10);
                                        const double d = Spacing(s);
                                        return std::abs(x - (d / 2 + 200)) < 3 && std::abs(XOf(s, 11) - (x + d)) < 3 &&
                                               std::abs(XOf(s, 163) - (x + 3 * d)) < 3 &&
                                               CaptionShare(s, x, kSelectedCaption) > 0.05;
                                      }))
      << "entry 10 at x " << XOf(*shot, 10) << ", entry 13 with its new colour at x " << XOf(*shot, 163);
  session_->Until(
      10s, [&] { return CacheFiles() >= pictures + 1; }, 100ms);
  // A further entry is an absence with no sign to wait for: one made with
  // the touched file's would be written within this much of its time.
  session_->LetRun(300ms);
  EXPECT_EQ(CacheFiles(), pictures + 1) << "only the touched file was made anew";
  CloseAndExpectCleanExit(again);
}

// Two pictures alike: the same size, mean colours within the tolerance and
// the same shapes (luminance correlation on a coarse grid at least the one given). Empty when they
// are; else what differs.
std::string Differences(const Screenshot& a, const Screenshot& b, int tolerance, double least_correlation = 0.95) {
  if (a.width != b.width || a.height != b.height)
    return "sizes " + std::to_string(a.width) + " x " + std::to_string(a.height) + " and " + std::to_string(b.width) +
           " x " + std::to_string(b.height);
  const Rgb p = a.Mean(0, 0, a.width, a.height), q = b.Mean(0, 0, b.width, b.height);
  const double correlation = LuminanceCorrelation(a.Reduced(16, 12), b.Reduced(16, 12));
  if (std::abs(p.r - q.r) > tolerance || std::abs(p.g - q.g) > tolerance || std::abs(p.b - q.b) > tolerance ||
      correlation < least_correlation)
    return "means " + std::to_string(p.r) + " " + std::to_string(p.g) + " " + std::to_string(p.b) + " and " +
           std::to_string(q.r) + " " + std::to_string(q.g) + " " + std::to_string(q.b) + ", correlation " +
           std::to_string(correlation);
  return {};
}

bool WaitForFile(const std::string& path, milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end && !(fs::is_regular_file(path) && fs::file_size(path) > 0)) HalvexSession::Pause(50ms);
  // A write in progress goes to a temporary file and is renamed: what is
  // there is whole.
  return fs::is_regular_file(path) && fs::file_size(path) > 0;
}

TEST_F(StripWindowTest, SaveWritesIntoTheOutputFolderAndSaveAsAsksBeforeReplacing) {
  const std::string a = session_->pictures() + "/a.dng", b = session_->pictures() + "/b.dng";
  WriteDng(a, MakeDng(kLayouts[0], EntryColor(1)));
  WriteDng(b, MakeDng(kLayouts[0], EntryColor(2)));
  fs::create_directories(fs::path(session_->config_file()).parent_path());
  std::ofstream(session_->config_file()) << "OutputDirectory=Converted\nPrefix=web_\n";
  const std::string out = session_->home() + "/out";
  fs::create_directories(out);
  // What the engine itself writes for the image, as JPEG.
  const std::string reference_file = session_->home() + "/reference.jpg";
  const CommandResult run =
      RunCommand({std::string(HALVEX_BINARY_DIR) + "/tools/halvex-engine-run", "--export", reference_file, a}, {}, 60s);
  ASSERT_EQ(run.status, 0) << run.output;
  const auto reference = ReadPicture(reference_file, session_->home());
  ASSERT_TRUE(reference);

  const unsigned long window = StartAndWait({a});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(WaitForPicture(window, "a.dng"));
  const auto g = session_->Geometry(window);
  ASSERT_TRUE(g);
  const int top = g->height - kStripHeight;
  auto click = [&](int x, int y) { ClickInWindow(window, x, y); };
  // The window manager now and then keeps the first click on the strip for
  // itself: a person clicks again when nothing came of it for a long while
  // (sooner, a save still being written on a busy machine would find its own
  // file at the second click and ask whether to replace it).
  auto save = [&](const std::string& expected) {
    for (int attempt = 0; attempt < 2 && !WaitForFile(expected, attempt == 0 ? 3s : 30s); ++attempt)
      click(3 + 8, top + 3 + 8);
  };
  auto save_as = [&](const std::string& path) { return SaveAs(window, path); };

  // Save: into the output folder beside the image, made for it.
  const std::string saved = session_->pictures() + "/Converted/web_a.jpg";
  save(saved);
  ASSERT_TRUE(WaitForFile(saved, 30s)) << session_->Log();
  const auto picture = ReadPicture(saved, session_->home());
  ASSERT_TRUE(picture);
  // The engine's own export of the same file and settings is the same picture.
  EXPECT_EQ(Differences(*picture, *reference, 3), "");

  // Save As a PNG through the dialog.
  const std::string as_png = out + "/as.png";
  ASSERT_TRUE(save_as(as_png)) << "no file dialog";
  ASSERT_TRUE(WaitForFile(as_png, 30s));
  const auto png = ReadPicture(as_png, session_->home());
  ASSERT_TRUE(png);
  EXPECT_EQ(Differences(*png, *picture, 6), "");

  // Onto an existing file: the question's default answer is No, which keeps
  // the file as it was; Yes replaces it.
  const std::string old_file = out + "/old.tif";
  std::ofstream(old_file) << "the old contents";
  ASSERT_TRUE(save_as(old_file));
  unsigned long question = session_->WaitForWindow("Quillan Halvex", 10s);
  ASSERT_NE(question, 0u) << "no question before replacing a file";
  session_->Key(question, "Return");
  WaitUntilGone(*session_, "Quillan Halvex", 10s);
  // The file kept is an absence with no sign to wait for: a save that went
  // on would have written the small picture within this much of its time.
  session_->LetRun(1s);
  EXPECT_EQ(ReadFile(old_file), "the old contents");
  ASSERT_TRUE(save_as(old_file));
  question = session_->WaitForWindow("Quillan Halvex", 10s);
  ASSERT_NE(question, 0u);
  session_->Key(question, "alt+y");
  session_->Until(30s, [&] { return ReadFile(old_file) != "the old contents"; });
  const auto tiff = ReadPicture(old_file, session_->home());
  ASSERT_TRUE(tiff) << "not replaced by a picture";
  EXPECT_EQ(Differences(*tiff, *png, 2), "");

  // A save that cannot be written is reported with the system's reason and
  // the path under the message: the output file's name is taken by a folder.
  fs::create_directories(session_->pictures() + "/Converted/web_b.jpg");
  session_->Key(window, "Right");
  ASSERT_TRUE(session_->WaitForTitle(std::string("b.dng - ") + kTitle, 20s));
  unsigned long error = 0;
  for (int attempt = 0; attempt < 2 && error == 0; ++attempt) {
    click(3 + 8, top + 3 + 8);
    error = session_->WaitForWindow("ERROR", 10s);
  }
  EXPECT_NE(error, 0u) << "the failed save was not reported";
  if (error != 0) session_->Key(error, "Return");
  EXPECT_NE(session_->Log().find("ERROR: The image could not be saved.\nIs a directory: " + session_->pictures() +
                                 "/Converted/web_b.jpg"),
            std::string::npos)
      << session_->Log();
  EXPECT_TRUE(fs::is_directory(session_->pictures() + "/Converted/web_b.jpg"));
  CloseAndExpectCleanExit(window);
}

// Waits until no window has the title, five seconds at most.
void WaitForNoWindow(HalvexSession& session, const std::string& title) { WaitUntilGone(session, title, 5s); }

// Save As onto the picture's own name (the camera original), its sidecar or
// another camera original of the folder is refused with its message, which
// names the file, before any question, and the file stays. A save into a
// folder on a read-only disk says why under the message: the system's reason
// and the path on the next line, so its box is as tall as a refusal's.
TEST_F(StripWindowTest, SaveAsRefusesOriginalsAndSidecarsAndSaysWhyASaveFailed) {
  const std::string a = session_->pictures() + "/a.dng";
  WriteDng(a, MakeDng(kLayouts[0], EntryColor(1)));
  const std::string sidecar = session_->pictures() + "/a.xmp", other = session_->pictures() + "/other.NEF";
  std::ofstream(sidecar) << "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
  std::ofstream(other) << "another camera original";
  // The program sees `locked` on a private read-only mount; a system that
  // refuses mount namespaces runs it without, and that part is left out.
  const std::string locked = session_->home() + "/locked";
  fs::create_directories(locked);
  std::vector<std::string> launcher = {"unshare"};
  if (geteuid() != 0) launcher.push_back("--map-root-user");
  for (const char* word : {"--mount", "--propagation", "private", "sh", "-c"}) launcher.push_back(word);
  launcher.push_back("mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift && exec \"$@\"");
  launcher.push_back("sh");
  launcher.push_back(locked);
  std::vector<std::string> probe = launcher;
  probe.push_back("true");
  const bool read_only_disk = RunCommand(probe, {}, 10s).status == 0;
  if (!read_only_disk) launcher.clear();

  const unsigned long window = StartThroughAndWait(launcher, {a});
  ASSERT_NE(window, 0u) << session_->Log();
  ASSERT_TRUE(WaitForPicture(window, "a.dng"));

  const struct {
    std::string target;
    std::string message;
  } refused[] = {
      {a, "The picture cannot be saved over its own raw file."},
      {sidecar, "The picture cannot be saved over a sidecar: an .xmp file holds a picture's adjustments."},
      {other, "The picture cannot be saved under a raw file's extension: that name belongs to camera originals."},
  };
  // The first refusal's box: its sentence on one line, the path on the next.
  std::optional<WindowGeometry> one_refusal;
  for (const auto& r : refused) {
    SCOPED_TRACE(r.target);
    const std::string before = ReadFile(r.target);
    ASSERT_TRUE(SaveAs(window, r.target)) << "no file dialog";
    const unsigned long refusal = session_->WaitForWindow("ERROR", 10s);
    EXPECT_NE(refusal, 0u) << "the save was not refused";
    EXPECT_EQ(session_->FindWindow("Quillan Halvex"), 0u) << "asked to overwrite instead";
    if (refusal != 0) {
      // Its size is the one it is drawn at.
      EXPECT_TRUE(session_->WaitForStill(refusal, 15s, [](const Screenshot& shot) { return shot; }));
      if (!one_refusal) one_refusal = session_->Geometry(refusal);
      session_->Key(refusal, "Return");
    }
    WaitForNoWindow(*session_, "ERROR");
    EXPECT_NE(session_->Log().find("ERROR: " + r.message + "\n" + r.target), std::string::npos) << session_->Log();
    // The file kept is an absence with no sign to wait for: an export, had
    // one been queued, would have run within this much of its time.
    session_->LetRun(2s);
    EXPECT_EQ(ReadFile(r.target), before) << "the file was replaced";
  }

  if (!read_only_disk) {
    CloseAndExpectCleanExit(window);
    GTEST_SKIP() << "this system refuses a private read-only mount; the failed save is left out";
  }
  const std::string target = locked + "/a.tif";
  ASSERT_TRUE(SaveAs(window, target)) << "no file dialog";
  const unsigned long failure = session_->WaitForWindow("ERROR", 30s);
  ASSERT_NE(failure, 0u) << "the failed save was not reported";
  // Its size is the one it is drawn at.
  EXPECT_TRUE(session_->WaitForStill(failure, 15s, [](const Screenshot& shot) { return shot; }));
  const auto two_lines = session_->Geometry(failure);
  session_->Key(failure, "Return");
  EXPECT_NE(session_->Log().find("ERROR: The image could not be saved.\nRead-only file system: " + target),
            std::string::npos)
      << session_->Log();
  ASSERT_TRUE(one_refusal && two_lines);
  EXPECT_GE(two_lines->height, one_refusal->height) << "the reason is not on a line of its own";
  EXPECT_FALSE(fs::exists(target));
  CloseAndExpectCleanExit(window);
}

// A folder the program may not list says so in the strip, and why, where its
// thumbnails would be, instead of "No raw files found"; the picture named on
// the command line still opens. (The superuser reads any folder: the program
// runs without that power.)
TEST_F(StripWindowTest, AFolderThatCannotBeReadSaysSoAndWhy) {
  const std::string locked = session_->pictures() + "/locked";
  fs::create_directories(locked);
  WriteDng(locked + "/a.dng", MakeDng(kLayouts[0], EntryColor(1)));
  fs::permissions(locked,
                  fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  std::vector<std::string> launcher;
  if (geteuid() == 0)
    launcher = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--inh-caps",
                "-dac_override,-dac_read_search"};
  const unsigned long window = StartThroughAndWait(launcher, {locked + "/a.dng"});
  ASSERT_NE(window, 0u) << session_->Log();
  ASSERT_TRUE(WaitForPicture(window, "a.dng"));
  // The reason in the strip's yellow, in the strip's empty thumbnail row.
  const Rgb yellow{242, 209, 25};
  const bool said = session_->WaitForScreen(window, 10s, [&](const Screenshot& shot) {
    const int top = shot.height - kStripHeight;
    return shot.ShareNear(0, top + 40, std::min(shot.width - 300, 500), top + 120, yellow, 60) > 0.01;
  });
  EXPECT_TRUE(said) << "the strip does not say the folder cannot be read";
  EXPECT_NE(session_->Log().find("the folder " + locked + " cannot be read: Permission denied"), std::string::npos)
      << session_->Log();
  CloseAndExpectCleanExit(window);
  fs::permissions(locked, fs::perms::owner_all);
}

// ---------------------------------------------------------------- one list

// The colour that names one of the letter-named files below.
Rgb LetterColor(char letter) { return EntryColor(20 + (letter - 'a')); }

bool Near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// What each thumbnail of a strip of letter-named files shows, left to right,
// the strip scrolled to its start: the file's letter when it shows the
// colour of that file's embedded preview, '*' when it shows anything else (a
// processed preview), '?' for the placeholder. Empty when the thumbnails are
// not evenly apart from the strip's start.
std::string StripLetters(const Screenshot& shot, const std::string& files) {
  const std::vector<Seen> seen = SeenThumbnails(shot);
  if (seen.size() != files.size()) return "";
  const double distance = Spacing(shot);
  std::string letters;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (std::abs(seen[i].x - (i + 0.5) * distance) > 3) return "";
    letters += seen[i].placeholder ? '?' : Near(seen[i].color, LetterColor(files[i]), 6) ? files[i] : '*';
  }
  return letters;
}

// Keys, clicks, the folder watcher and the thumbnails' processed previews all
// work on one list of the folder: files copied in are stepped onto with the
// keys, the keys go on from a clicked thumbnail, and the processed preview of
// an adjusted picture lands on the thumbnail of its own file, never on a
// neighbour's nor, for a picture that is not a raw file, on any.
TEST_F(StripWindowTest, FilesCopiedInAreSteppedOntoAndEachThumbnailStaysWithItsFile) {
  const std::string folder = session_->pictures();
  auto put = [&](char letter) { WriteDng(folder + "/" + letter + ".dng", MakeDng(kLayouts[0], LetterColor(letter))); };
  for (char letter : std::string("bdf")) put(letter);
  // A picture given directly, not a raw file: it has no entry in the strip.
  RgbImage red{64, 48, {}};
  for (int i = 0; i < 64 * 48; ++i) red.pixels.insert(red.pixels.end(), {230, 30, 30});
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(EncodeJpeg(red, &jpeg));
  WriteFile(folder + "/photo.jpg", jpeg);

  const unsigned long window = StartAndWait({folder + "/photo.jpg"});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("photo.jpg - ") + kTitle, 20s)) << session_->MainTitle();
  const auto g = session_->Geometry(window);
  ASSERT_TRUE(g);
  const int top = g->height - kStripHeight;

  std::string files = "bdf";
  std::string letters;
  // Waits until the strip shows the letters: a file's own letter for its
  // embedded preview, '*' for a processed preview.
  auto expect_strip = [&](const std::string& wanted) {
    PointerAway(window);
    const bool shown = session_->WaitForScreen(window, 15s, [&](const Screenshot& s) {
      letters = StripLetters(s, files);
      return letters == wanted;
    });
    EXPECT_TRUE(shown) << "the strip shows \"" << letters << "\" for the files \"" << files << "\", wanted \"" << wanted
                       << "\"";
  };
  auto click_entry = [&](int index, char expected) {
    const int x = int((index + 0.5) * 100 * kStripHeight / 123.0);
    session_->Tool({"xdotool", "mousemove", std::to_string(g->x + x), std::to_string(g->y + top + 65), "click", "1"});
    EXPECT_TRUE(session_->WaitForTitle(std::string(1, expected) + ".dng - " + kTitle, 20s)) << session_->MainTitle();
  };
  auto key = [&](const char* name, char expected) {
    session_->Key(window, name);
    EXPECT_TRUE(session_->WaitForTitle(std::string(1, expected) + ".dng - " + kTitle, 20s))
        << name << ": " << session_->MainTitle();
  };
  // A brightness typed into the adjustment panel changes the picture: the
  // strip then shows its processed preview. A value typed while the picture
  // still loads is overtaken by the picture's own settings; a person types
  // another.
  const int left = g->width - kSideColumn;
  ASSERT_TRUE(ShowAdjustmentsTab(*session_, window)) << "no adjustments tab\n" << session_->Log();
  int typed = 0;
  auto type_brightness = [&] {
    ++typed;
    // Only onto the brightness row: a click elsewhere could start editing a
    // folder's name in the tree.
    const auto shot = session_->Capture(window);
    if (!shot || shot->ShareNear(left + 190, 90, left + 219, 180, Rgb{230, 0, 0}, 60) <= 0.02) {
      ADD_FAILURE() << "the adjustments tab is gone";
      return;
    }
    const auto value = [&](const Screenshot& s) { return s.Crop(left + 222, 88, left + 268, 106).pixels; };
    const std::vector<unsigned long> popups = session_->ShownPopups();
    session_->Tool(
        {"xdotool", "mousemove", std::to_string(g->x + left + 240), std::to_string(g->y + 97), "click", "1"});
    EXPECT_TRUE(session_->WaitForScreen(window, 5s, [&](const Screenshot& s) { return value(s) != value(*shot); }))
        << "no field over the brightness value";
    const std::vector<unsigned long> field = session_->PopupsSince(popups);
    session_->Tool({"xdotool", "type", "--delay", "50", std::to_string(typed % 4 + 1)});
    session_->Tool({"xdotool", "key", "Return"});
    // The field holds the pointer and the keys until it has closed.
    EXPECT_TRUE(session_->WaitUntilHidden(field, 10s)) << "the field stayed open";
  };
  auto adjust = [&](const std::string& wanted) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      type_brightness();
      PointerAway(window);
      if (session_->WaitForScreen(window, 5s, [&](const Screenshot& s) {
            letters = StripLetters(s, files);
            return letters == wanted;
          }))
        return;
    }
    ADD_FAILURE() << "the strip shows \"" << letters << "\" for the files \"" << files << "\", wanted \"" << wanted
                  << "\"";
  };

  // A typed brightness shown in the picture, and the strip settled after it:
  // a processed preview goes to the strip with the picture that shows it.
  auto type_and_settle = [&] {
    const auto view = [&](const Screenshot& s) { return s.Crop(0, 0, left, top); };
    const auto before = session_->Capture(window);
    ASSERT_TRUE(before.has_value());
    type_brightness();
    PointerAway(window);
    EXPECT_TRUE(session_->WaitForScreen(window, 15s, [&](const Screenshot& s) {
      return view(s).pixels != view(*before).pixels;
    })) << "the typed brightness did not show";
    EXPECT_TRUE(session_->WaitForStill(window, 15s, [&](const Screenshot& s) {
      return s.Crop(0, top, s.width, s.height);
    })) << "the strip did not settle";
  };
  // The JPEG's processed preview goes on no raw file's thumbnail.
  expect_strip("bdf");
  type_and_settle();
  expect_strip("bdf");

  click_entry(1, 'd');
  adjust("b*f");

  // Files copied in join the list at their places, while d stays the selected
  // file: the keys step from it onto the new files.
  for (char letter : std::string("acgh")) put(letter);
  files = "abcdfgh";
  expect_strip("abc*fgh");
  // d, opened as the second file, is the fourth now: its next processed
  // preview still goes on its own thumbnail.
  type_and_settle();
  expect_strip("abc*fgh");
  key("Right", 'f');
  adjust("abc**gh");
  key("Right", 'g');
  key("Right", 'h');
  adjust("abc**g*");
  // Right on the last file changes nothing: the Left after it comes to g.
  session_->Key(window, "Right");
  key("Left", 'g');

  // The keys go on from a clicked thumbnail.
  click_entry(2, 'c');
  adjust("ab***g*");
  key("Left", 'b');
  key("Right", 'c');
  key("Right", 'd');
  // The selected caption is the shown file's.
  EXPECT_TRUE(session_->WaitForScreen(window, 10s, [&](const Screenshot& s) {
    const double d = Spacing(s);
    return CaptionShare(s, int(3.5 * d), kSelectedCaption) > 0.05 &&
           CaptionShare(s, int(2.5 * d), kSelectedCaption) == 0;
  })) << "the caption of d is not the selected one";
  expect_strip("ab***g*");
  CloseAndExpectCleanExit(window);
}

// A click on a thumbnail opens the thumbnail shown under the pointer, also
// when it comes right after a key that stepped to another picture, before
// the strip is drawn again: the key scrolls the strip to the selection,
// which a strip short enough to show every file undoes when it is drawn, and
// the click was once placed by that scroll and opened the key's picture.
TEST_F(StripWindowTest, AClickRightAfterAKeyOpensTheThumbnailUnderThePointer) {
  const std::string folder = session_->pictures();
  const std::string files = "abcdefg";
  for (char letter : files) WriteDng(folder + "/" + letter + ".dng", MakeDng(kLayouts[0], LetterColor(letter)));
  const unsigned long window = StartAndWait({folder + "/g.dng"});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("g.dng - ") + kTitle, 20s)) << session_->MainTitle();
  const auto g = session_->Geometry(window);
  ASSERT_TRUE(g);
  PointerAway(window);
  std::string letters;
  ASSERT_TRUE(session_->WaitForScreen(window, 20s,
                                      [&](const Screenshot& s) {
                                        letters = StripLetters(s, files);
                                        return letters == files;
                                      }))
      << "the strip shows \"" << letters << "\"";
  ASSERT_EQ(session_->Tool({"xdotool", "windowactivate", "--sync", std::to_string(window)}).status, 0);

  // Held, the program finds the key and the click waiting together, as it
  // does when it is busy: it draws nothing between them.
  session_->Signal(SIGSTOP);
  session_->Tool({"xdotool", "key", "Left"});
  const int c = int(2.5 * 100 * kStripHeight / 123.0);
  session_->Tool({"xdotool", "mousemove", std::to_string(g->x + c),
                  std::to_string(g->y + g->height - kStripHeight + 65), "click", "1"});
  session_->Signal(SIGCONT);
  EXPECT_TRUE(session_->WaitForTitle(std::string("c.dng - ") + kTitle, 20s)) << session_->MainTitle();
  CloseAndExpectCleanExit(window);
}

// A raw file dropped on the window from another folder is opened, selected
// and scrolled into view in the strip, 200 pixels from its left edge as the
// keys leave a selection.
TEST_F(StripWindowTest, ADroppedFileIsScrolledIntoView) {
  const std::string trip = session_->pictures() + "/trip";
  fs::create_directories(trip);
  std::vector<Entry> entries;
  for (int i = 0; i < 30; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.dng", i);
    WriteDng(trip + "/" + name, MakeDng(kLayouts[0], EntryColor(i)));
    entries.push_back({name, true});
  }
  WriteDng(session_->pictures() + "/start.dng", MakeDng(kLayouts[0], EntryColor(99)));
  const unsigned long window = StartAndWait({session_->pictures() + "/start.dng"});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("start.dng - ") + kTitle, 20s)) << session_->MainTitle();

  const int dropped = 12;
  std::string error;
  ASSERT_TRUE(session_->DropFileOn(window, trip + "/" + entries[dropped].name, &error)) << error;
  EXPECT_TRUE(session_->WaitForTitle(entries[dropped].name + " - " + kTitle, 20s)) << session_->MainTitle();
  PointerAway(window);
  std::string problems;
  int shown = 0, x = -1;
  EXPECT_TRUE(session_->WaitForScreen(window, 15s,
                                      [&](const Screenshot& s) {
                                        problems = CheckStrip(s, entries, &shown);
                                        x = XOf(s, dropped);
                                        return problems.empty() && std::abs(x - (Spacing(s) / 2 + 200)) < 3 &&
                                               CaptionShare(s, x, kSelectedCaption) > 0.05;
                                      }))
      << problems << "the dropped file's thumbnail at x " << x;
  CloseAndExpectCleanExit(window);
}

// The rows from the top to the foot of a caption's letters in columns x0 to
// x1 of the caption band (0 when nothing is lit there).
int InkHeight(const Screenshot& shot, int x0, int x1, Rgb color) {
  const int top = shot.height - kStripHeight;
  int first = -1, last = -1;
  for (int y = top + 95; y < top + 124; ++y)
    for (int x = x0; x <= x1; ++x) {
      const Rgb p = shot.At(x, y);
      if (std::max({p.r, p.g, p.b}) * 2 > std::max({color.r, color.g, color.b})) {
        if (first < 0) first = y;
        last = y;
      }
    }
  return first < 0 ? 0 : last - first + 1;
}

// A long name written right to left is cut with "..." after it, as the
// strip reads, left to right: the dots end the caption at its right, low on
// the line, and the name's letters stand to their left. (Without the name
// set apart the caption took the name's direction and the dots came first,
// at the left.)
TEST_F(StripWindowTest, ACutNameWrittenRightToLeftEndsWithItsDotsOnTheRight) {
  // "Beach photos of the summer" in Arabic.
  const std::string name =
      "\u0635\u0648\u0631 \u0634\u0627\u0637\u0626 \u0627\u0644\u0628\u062D\u0631 \u0641\u064A "
      "\u0627\u0644\u0635\u064A\u0641.dng";
  WriteDng(session_->pictures() + "/a.dng", MakeDng(kLayouts[0], EntryColor(0)));
  WriteDng(session_->pictures() + "/" + name, MakeDng(kLayouts[0], EntryColor(1)));
  const unsigned long window = StartAndWait({session_->pictures() + "/a.dng"});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("a.dng - ") + kTitle, 20s)) << session_->MainTitle();
  PointerAway(window);
  // The caption's letters: the columns lit in the band under the thumbnail.
  int left = -1, right = -1, left_height = 0, right_height = 0;
  const bool drawn = session_->WaitForScreen(window, 20s, [&](const Screenshot& s) {
    const int x = XOf(s, 1);
    if (x < 0 || CaptionShare(s, x, kCaption) < 0.02) return false;
    left = right = -1;
    for (int column = x - 45; column <= x + 55; ++column)
      if (InkHeight(s, column, column, kCaption) > 0) {
        if (left < 0) left = column;
        right = column;
      }
    if (right - left < 40) return false;
    left_height = InkHeight(s, left, left + 9, kCaption);
    right_height = InkHeight(s, right - 9, right, kCaption);
    return true;
  });
  ASSERT_TRUE(drawn) << "no caption under the second thumbnail";
  EXPECT_LE(right_height, 4) << "the caption's right end is " << right_height << " px high: not the dots";
  EXPECT_GT(left_height, right_height + 2) << "the caption's left end is " << left_height << " px high";
  CloseAndExpectCleanExit(window);
}

// ---------------------------------------------------------------- under change

// The entries the strip shows, left to right: each thumbnail's entry by its
// colour, -1 for another picture, -2 for the placeholder.
std::vector<int> ShownEntries(const Screenshot& shot) {
  std::vector<int> shown;
  for (const Seen& s : SeenThumbnails(shot)) shown.push_back(s.placeholder ? -2 : s.entry);
  return shown;
}

std::string Describe(const std::vector<int>& entries) {
  std::string text;
  for (int e : entries) text += std::to_string(e) + " ";
  return text;
}

// Waits until the strip, scrolled to its start, shows these entries.
bool WaitForEntries(HalvexSession& session, unsigned long window, const std::vector<int>& wanted,
                    std::vector<int>* seen, milliseconds timeout = milliseconds(20000)) {
  return session.WaitForScreen(window, timeout, [&](const Screenshot& s) {
    *seen = ShownEntries(s);
    return *seen == wanted;
  });
}

RgbImage SolidPicture(int width, int height, Rgb color) {
  RgbImage image{width, height, {}};
  for (int i = 0; i < width * height; ++i)
    image.pixels.insert(image.pixels.end(), {uint8_t(color.r), uint8_t(color.g), uint8_t(color.b)});
  return image;
}

// The process behind the window.
std::string ProcessOf(HalvexSession& session, unsigned long window) {
  std::string pid = session.Tool({"xdotool", "getwindowpid", std::to_string(window)}).output;
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  return pid;
}

// Cache entries that are huge (a sparse terabyte), cut short or a link to a
// large file end no start of the program: each is passed over, its thumbnail
// made again from the raw file and stored whole in a plain file of the
// cache's own mode; a whole entry is still used.
TEST_F(StripWindowTest, DamagedOrHugeCacheEntriesAreMadeAgainAndNeverEndTheProgram) {
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(session_->pictures() + "/IMG_000" + std::to_string(i) + ".dng");
    WriteDng(files.back(), MakeDng(kLayouts[0], EntryColor(i)));
  }
  fs::create_directories(CacheFolder());
  std::vector<std::string> entries;
  for (int i = 0; i < 4; ++i) {
    entries.push_back(MakeThumbnailCachePath(files[i], CacheFolder()));
    // A whole entry of another colour: when it shows, the entry was used.
    ASSERT_TRUE(WriteThumbnailCacheFile(SolidPicture(256, 192, EntryColor(50 + i)), entries[i]));
  }
  fs::resize_file(entries[0], uintmax_t(1) << 40);
  fs::resize_file(entries[1], fs::file_size(entries[1]) * 2 / 5);
  const std::string big = session_->home() + "/big";
  fs::copy_file(entries[2], big);
  fs::resize_file(big, uintmax_t(2) << 30);
  fs::remove(entries[2]);
  fs::create_symlink(big, entries[2]);

  const unsigned long window = StartAndWait({});
  ASSERT_NE(window, 0u);
  PointerAway(window);
  std::vector<int> seen;
  EXPECT_TRUE(WaitForEntries(*session_, window, {0, 1, 2, 53}, &seen)) << Describe(seen) << session_->Log();
  ASSERT_TRUE(session_->Running()) << session_->Log();
  for (int i = 0; i < 3; ++i) {
    struct stat st;
    session_->Until(10s,
                    [&] { return lstat(entries[i].c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 100000; });
    ASSERT_EQ(lstat(entries[i].c_str(), &st), 0) << i;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << i;
    EXPECT_LT(st.st_size, 100000) << i;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << i;
  }
  EXPECT_EQ(fs::file_size(big), uintmax_t(2) << 30) << "the file the link pointed to is left alone";
  CloseAndExpectCleanExit(window);
}

// Another program deletes a file of the browsed folder, rewrites one in place
// and copies one in slowly, in chunks with pauses longer than the watcher's
// settling: the strip drops the deleted file, shows the rewritten one's new
// picture and, once the slow copy is whole, its picture.
TEST_F(StripWindowTest, FilesDeletedRewrittenOrCopiedInSlowlyElsewhereAreFollowed) {
  auto name = [&](int i) { return session_->pictures() + "/IMG_000" + std::to_string(i) + ".dng"; };
  for (int i = 0; i < 5; ++i) WriteDng(name(i), MakeDng(kLayouts[0], EntryColor(i)));
  const unsigned long window = StartAndWait({});
  ASSERT_NE(window, 0u);
  PointerAway(window);
  std::vector<int> seen;
  ASSERT_TRUE(WaitForEntries(*session_, window, {0, 1, 2, 3, 4}, &seen)) << Describe(seen);

  fs::remove(name(2));
  EXPECT_TRUE(WaitForEntries(*session_, window, {0, 1, 3, 4}, &seen)) << "deleted: " << Describe(seen);

  // Rewritten in place (the same file, not a new one put in its place).
  WriteDng(name(3), MakeDng(kLayouts[0], EntryColor(33)));
  EXPECT_TRUE(WaitForEntries(*session_, window, {0, 1, 33, 4}, &seen)) << "rewritten: " << Describe(seen);

  std::vector<uint8_t> copy = MakeDng(kLayouts[0], EntryColor(5));
  copy.resize(std::max<size_t>(copy.size(), 300000));
  {
    std::ofstream out(name(5), std::ios::binary);
    const size_t chunk = copy.size() / 4 + 1;
    for (size_t at = 0; at < copy.size(); at += chunk) {
      out.write(reinterpret_cast<const char*>(copy.data() + at), std::streamsize(std::min(chunk, copy.size() - at)));
      out.flush();
      // A slow card or network: longer than the watcher waits for a file to settle.
      HalvexSession::Pause(800ms);
    }
  }
  EXPECT_TRUE(WaitForEntries(*session_, window, {0, 1, 33, 4, 5}, &seen)) << "copied in slowly: " << Describe(seen);
  CloseAndExpectCleanExit(window);
}

// Waits for the message boxes (untitled) to show and closes them, counting them.
int CloseMessages(HalvexSession& session, unsigned long main) {
  session.Until(
      5s, [&] { return !OtherWindows(session, main).empty(); }, 100ms);
  // A second box is an absence with no sign to wait for: had there been
  // one, it would have come within this much of the program's time.
  session.LetRun(500ms);
  const std::vector<unsigned long> boxes = OtherWindows(session, main);
  for (unsigned long box : boxes) session.Key(box, "Return");
  session.Until(
      5s, [&] { return OtherWindows(session, main).empty(); }, 100ms);
  return int(boxes.size());
}

size_t Occurrences(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// Waits for the box that says the folder was renamed or moved from `from`
// to `to` (its trace in the log); false when it never comes.
bool SaysFolderMoved(HalvexSession& session, const std::string& from, const std::string& to) {
  const std::string moved = "The folder \"\u2068" + from +
                            "\u2069\" was renamed or moved by another program; it is now \"\u2068" + to + "\u2069\".";
  return session.Until(
      15s, [&] { return session.Log().find(moved) != std::string::npos; }, 100ms);
}

// The browsed folder renamed by another program: the program says so once
// and follows it to its new name (files copied there appear); deleted: says
// so once and goes to the folder above it, with no toolkit error.
TEST_F(StripWindowTest, TheBrowsedFolderRenamedOrDeletedElsewhereIsFollowedAndSaidOnce) {
  const std::string trip = session_->pictures() + "/Urlaub \xC3\x86r\xC3\xB8";
  const std::string renamed = session_->pictures() + "/Urlaub 2019";
  fs::create_directories(trip);
  WriteDng(trip + "/a.dng", MakeDng(kLayouts[0], EntryColor(0)));
  WriteDng(trip + "/b.dng", MakeDng(kLayouts[0], EntryColor(1)));
  WriteDng(session_->pictures() + "/p.dng", MakeDng(kLayouts[0], EntryColor(7)));
  const unsigned long window = StartAndWait({trip + "/b.dng"});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("b.dng - ") + kTitle, 20s)) << session_->MainTitle();
  PointerAway(window);
  std::vector<int> seen;
  ASSERT_TRUE(session_->WaitForScreen(window, 20s, [&](const Screenshot& s) {
    seen = ShownEntries(s);
    return seen.size() == 2 && seen[0] == 0;
  })) << Describe(seen);

  fs::rename(trip, renamed);
  EXPECT_TRUE(SaysFolderMoved(*session_, trip, renamed)) << session_->Log();
  EXPECT_EQ(CloseMessages(*session_, window), 1);
  // The strip and its watcher follow the folder under its new name.
  WriteDng(renamed + "/c.dng", MakeDng(kLayouts[0], EntryColor(2)));
  PointerAway(window);
  EXPECT_TRUE(session_->WaitForScreen(window, 20s,
                                      [&](const Screenshot& s) {
                                        seen = ShownEntries(s);
                                        return seen.size() == 3 && seen[2] == 2;
                                      }))
      << "a file copied into the renamed folder: " << Describe(seen);

  fs::remove_all(renamed);
  const std::string gone = "The folder \"\u2068" + renamed +
                           "\u2069\" is no longer there: another program moved or deleted it. \"\u2068" +
                           session_->pictures() + "\u2069\" is shown instead.";
  session_->Until(
      15s, [&] { return session_->Log().find(gone) != std::string::npos; }, 100ms);
  EXPECT_NE(session_->Log().find(gone), std::string::npos) << session_->Log();
  EXPECT_TRUE(session_->WaitForTitle(std::string("p.dng - ") + kTitle, 20s)) << session_->MainTitle();
  EXPECT_EQ(CloseMessages(*session_, window), 1);
  EXPECT_EQ(Occurrences(session_->Log(), "another program"), 2u) << session_->Log();
  EXPECT_EQ(session_->Log().find("working directory"), std::string::npos) << session_->Log();
  EXPECT_EQ(session_->Tool({"wmctrl", "-l"}).output.find("Error"), std::string::npos);
  CloseAndExpectCleanExit(window);
}

// The entries whose caption shows selected (white, not yellow), by the
// colour of their pictures; a short name has few lit pixels.
std::vector<int> HighlightedEntries(const Screenshot& shot) {
  std::vector<int> highlighted;
  for (const Seen& s : SeenThumbnails(shot)) {
    const double white = CaptionShare(shot, s.x, kSelectedCaption);
    if (white > 0.01 && white > CaptionShare(shot, s.x, kCaption)) highlighted.push_back(s.entry);
  }
  return highlighted;
}

// The picture shown moved by another program into a folder inside the
// browsed one: it stays on screen, its entry leaves the strip, and no other
// entry is highlighted as if it were shown. Moved back, its entry is
// highlighted again.
TEST_F(StripWindowTest, TheStripHighlightsThePictureShownOrNothing) {
  const std::string trip = session_->pictures() + "/trip";
  fs::create_directories(trip + "/picks");
  const char* const names[] = {"a.dng", "b.dng", "c.dng"};
  for (int i = 0; i < 3; ++i) WriteDng(trip + "/" + names[i], MakeDng(kLayouts[0], EntryColor(i)));
  const unsigned long window = StartAndWait({trip + "/b.dng"});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(WaitForPicture(window, "b.dng")) << session_->MainTitle();
  // The strip comes to show these entries, these highlighted.
  const auto expect_strip = [&](const std::vector<int>& entries, const std::vector<int>& lit) {
    PointerAway(window);
    std::vector<int> seen, highlighted;
    EXPECT_TRUE(session_->WaitForScreen(window, 20s,
                                        [&](const Screenshot& s) {
                                          seen = ShownEntries(s);
                                          highlighted = HighlightedEntries(s);
                                          return seen == entries && highlighted == lit;
                                        }))
        << "shown: " << Describe(seen) << " highlighted: " << Describe(highlighted);
  };
  expect_strip({0, 1, 2}, {1});

  fs::rename(trip + "/b.dng", trip + "/picks/b.dng");
  EXPECT_EQ(CloseMessages(*session_, window), 1);
  expect_strip({0, 2}, {});
  EXPECT_EQ(session_->MainTitle(), std::string("b.dng - ") + kTitle);

  fs::rename(trip + "/picks/b.dng", trip + "/b.dng");
  EXPECT_EQ(CloseMessages(*session_, window), 1);
  expect_strip({0, 1, 2}, {1});
  CloseAndExpectCleanExit(window);
}

// The program's boxes closed as they come, one after another, until none
// comes within a moment: how many, and the most that were open at once.
struct BoxesClosed {
  int closed = 0;
  size_t most = 0;
};
BoxesClosed CloseBoxesAsTheyCome(HalvexSession& session, unsigned long main) {
  BoxesClosed boxes;
  // Each box once, however many Returns it took on a busy machine.
  std::set<unsigned long> counted;
  for (int looks = 0; looks < 40; ++looks) {
    // The next box, if one waited, comes in the place of the one closed.
    session.Until(
        1s, [&] { return !OtherWindows(session, main).empty(); }, 100ms);
    const std::vector<unsigned long> open = OtherWindows(session, main);
    boxes.most = std::max(boxes.most, open.size());
    if (open.empty()) return boxes;
    if (counted.insert(open.front()).second) ++boxes.closed;
    // Drawn, it takes the keys.
    session.WaitForStill(open.front(), 15s, [](const Screenshot& shot) { return shot; });
    for (int attempt = 0; attempt < 3; ++attempt) {
      session.Key(open.front(), "Return");
      if (session.Until(5s, [&] {
            const std::vector<unsigned long> now = OtherWindows(session, main);
            return now.empty() || now.front() != open.front();
          }))
        break;
    }
  }
  return boxes;
}

// Where the last box about a move of the folder said it is now; empty when
// none was said.
std::string SaidNow(const std::string& log) {
  // The name stands apart in the sentence (U+2068 ... U+2069).
  const std::string mark = "by another program; it is now \"\u2068";
  const size_t at = log.rfind(mark);
  if (at == std::string::npos) return "";
  const size_t from = at + mark.size();
  return log.substr(from, log.find("\u2069\".", from) - from);
}

// The places along the strip (0 the leftmost thumbnail in view) whose
// caption shows selected: an edited picture's thumbnail no longer has its
// entry's colour, but keeps its place.
std::vector<int> HighlightedPlaces(const Screenshot& shot) {
  std::vector<int> places;
  const std::vector<Seen> seen = SeenThumbnails(shot);
  for (size_t i = 0; i < seen.size(); ++i) {
    const double white = CaptionShare(shot, seen[i].x, kSelectedCaption);
    if (white > 0.01 && white > CaptionShare(shot, seen[i].x, kCaption)) places.push_back(int(i));
  }
  return places;
}

// The browsed folder moved by another program and moved back, or on, within
// moments (a sync tool, a hurried rename in a shell): the program follows
// it by its identity to where it comes to rest and goes on showing the files
// copied there; it says where only when that is a new place, and never that
// the folder cannot be read. A folder deleted and made again at once is
// followed too.
TEST_F(StripWindowTest, TheBrowsedFolderMovedAndMovedBackQuicklyIsStillFollowed) {
  const std::string trip = session_->pictures() + "/trip";
  fs::create_directories(trip);
  WriteDng(trip + "/a.dng", MakeDng(kLayouts[0], EntryColor(0)));
  WriteDng(trip + "/b.dng", MakeDng(kLayouts[0], EntryColor(1)));
  const unsigned long window = StartAndWait({trip + "/a.dng"});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(std::string("a.dng - ") + kTitle, 20s)) << session_->MainTitle();
  PointerAway(window);
  std::vector<int> seen;
  ASSERT_TRUE(WaitForEntries(*session_, window, {0, 1}, &seen)) << Describe(seen);
  auto shell = [&](const std::string& script) {
    const CommandResult result = RunCommand({"sh", "-c", script, "sh", trip}, {}, 60s);
    EXPECT_EQ(result.status, 0) << script << ": " << result.output;
  };
  // What was said of the moves, box by box, once every box is closed: one
  // at a time, the last saying where the folder rests (nothing when it
  // rests where it was). A machine so busy that a move waits half a second
  // between its steps sees the folder rest in between, and may say so.
  auto expect_said = [&](const std::string& where, const char* what) {
    const BoxesClosed boxes = CloseBoxesAsTheyCome(*session_, window);
    EXPECT_LE(boxes.most, 1u) << what << ": boxes open at once";
    const std::string said = SaidNow(session_->Log());
    EXPECT_TRUE(said.empty() || said == where) << what << ": said it is now " << said << "\n" << session_->Log();
  };

  shell(
      "mv \"$1\" \"$1-x\"; sleep 0.02; mv \"$1-x\" \"$1\"; sleep 0.02; mv \"$1\" \"$1-x\"; sleep 0.02; "
      "mv \"$1-x\" \"$1\"");
  WriteDng(trip + "/c.dng", MakeDng(kLayouts[0], EntryColor(2)));
  EXPECT_TRUE(WaitForEntries(*session_, window, {0, 1, 2}, &seen)) << "out and back twice: " << Describe(seen);
  expect_said(trip, "out and back twice");

  shell("for i in $(seq 30); do mv \"$1\" \"$1-x\"; sleep 0.1; mv \"$1-x\" \"$1\"; sleep 0.1; done");
  WriteDng(trip + "/d.dng", MakeDng(kLayouts[0], EntryColor(3)));
  EXPECT_TRUE(WaitForEntries(*session_, window, {0, 1, 2, 3}, &seen)) << "30 times out and back: " << Describe(seen);
  expect_said(trip, "30 times out and back");
  const size_t before = Occurrences(session_->Log(), "by another program; it is now");

  shell("mv \"$1\" \"$1-x\"; sleep 0.02; mv \"$1-x\" \"$1-y\"");
  EXPECT_NE(session_->WaitForWindow("Message", 20s), 0u) << "the move was not said";
  expect_said(trip + "-y", "on to a third name");
  EXPECT_EQ(SaidNow(session_->Log()), trip + "-y") << session_->Log();
  WriteDng(trip + "-y/e.dng", MakeDng(kLayouts[0], EntryColor(4)));
  PointerAway(window);
  EXPECT_TRUE(WaitForEntries(*session_, window, {0, 1, 2, 3, 4}, &seen)) << "on to a third name: " << Describe(seen);

  // Emptied by deleting it and making it again, then given a new file. The
  // picture shown went with it, which is said in a box of its own.
  shell("rm -r \"$1-y\" && mkdir \"$1-y\"");
  WriteDng(trip + "-y/f.dng", MakeDng(kLayouts[0], EntryColor(5)));
  EXPECT_TRUE(WaitForEntries(*session_, window, {5}, &seen)) << "deleted and made again: " << Describe(seen);
  const std::string picture_gone = "The picture \"\u2068" + trip + "-y/a.dng\u2069\" is no longer there";
  session_->Until(
      20s, [&] { return session_->Log().find(picture_gone) != std::string::npos; }, 100ms);
  EXPECT_NE(session_->Log().find(picture_gone), std::string::npos) << session_->Log();
  EXPECT_EQ(CloseMessages(*session_, window), 1);

  // The last move said where it came to rest (with the place it rested at
  // on the way, on a machine that slow), and nothing of a folder gone or
  // unreadable.
  EXPECT_LE(Occurrences(session_->Log(), "by another program; it is now"), before + 2) << session_->Log();
  EXPECT_EQ(session_->Log().find("The folder \"\u2068" + trip + "-y\u2069\" is no longer there"), std::string::npos)
      << session_->Log();
  EXPECT_EQ(session_->Log().find("cannot be read"), std::string::npos) << session_->Log();
  CloseAndExpectCleanExit(window);
}

// The browsed folder renamed by another program with a picture shown and
// edited in it (`mv shoot shoot2`), or a folder above it (`mv p3 p4`, p3/e
// browsed, the folder holding p3 holding another picture): it is said once,
// and the strip and the folder tree show the folder where it went. The
// picture shown stays shown (its title, its highlighted thumbnail beside
// the folder's other picture), no other picture is opened, and its next
// edit is stored beside it at its new place, from what its sidecar held.
// The picture's first edit: a press on the brightness slider's track,
// `offset` from its middle, which moves the handle there, one value with no
// steps of a drag between. What the sidecar stores then (a write of the
// defaults, a factor of 1, may come first); empty when nothing was stored.
std::string FirstEditStored(HalvexSession& session, unsigned long window, const std::string& sidecar, int offset) {
  session.WaitForStill(window, 30s, [](const Screenshot& s) { return s; });
  const auto g = session.Geometry(window);
  if (!g || !ShowAdjustmentsTab(session, window)) return "";
  const int x = g->width - kSideColumn + 158 + offset;
  session.Drag(window, x, 97, x, 97);
  std::string stored;
  session.Until(
      30s,
      [&] {
        stored = StoredBrightness(sidecar);
        return !stored.empty() && stored != "1.000000";
      },
      100ms);
  return stored == "1.000000" ? "" : stored;
}

void StripWindowTest::FollowFolderMove(const FolderMove& c) {
  SCOPED_TRACE(c.what);
  session_ = std::make_unique<HalvexSession>(*server_);
  const std::string pictures = session_->pictures();
  const std::string browsed = pictures + "/" + c.browsed, after = pictures + "/" + c.browsed_after;
  fs::create_directories(browsed);
  if (c.made_before) fs::create_directories(pictures + "/" + c.made_before);
  WriteDng(browsed + "/a0.dng", MakeDng(kLayouts[0], EntryColor(0)));
  WriteDng(browsed + "/b.dng", MakeDng(kLayouts[0], EntryColor(1)));
  if (c.other) WriteDng(pictures + "/" + c.other, MakeDng(kLayouts[0], EntryColor(7)));
  const unsigned long window = StartAndWait({browsed + "/b.dng"});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(WaitForPicture(window, "b.dng")) << session_->MainTitle();
  PointerAway(window);
  std::vector<int> seen, lit;
  ASSERT_TRUE(session_->WaitForScreen(window, 20s,
                                      [&](const Screenshot& s) {
                                        seen = ShownEntries(s);
                                        lit = HighlightedPlaces(s);
                                        return seen == std::vector<int>{0, 1} && lit == std::vector<int>{1};
                                      }))
      << "shown: " << Describe(seen) << " highlighted: " << Describe(lit);
  // Each edit ends at a place of its own, within the slider's track.
  const std::string stored = FirstEditStored(*session_, window, browsed + "/b.xmp", 30);
  ASSERT_FALSE(stored.empty()) << session_->Log();
  // Back on the folder tab, the tree's selected row, once it has settled
  // where the tree shows the folder.
  const auto g = session_->Geometry(window);
  ASSERT_TRUE(g.has_value());
  session_->Drag(window, g->width - kSideColumn + 30, 8, g->width - kSideColumn + 30, 8);
  std::optional<TreeRow> row, last;
  ASSERT_TRUE(session_->WaitForScreen(window, 10s, [&](const Screenshot& s) {
    last = row;
    row = SelectedRow(s);
    return row && last && row->y == last->y;
  })) << "no folder selected in the tree";

  const CommandResult moved_by_shell =
      RunCommand({"sh", "-c", std::string("cd \"$1\" && ") + c.move, "sh", pictures}, {}, 60s);
  ASSERT_EQ(moved_by_shell.status, 0) << c.move << ": " << moved_by_shell.output;
  EXPECT_TRUE(SaysFolderMoved(*session_, browsed, after)) << session_->Log();
  EXPECT_EQ(CloseBoxesAsTheyCome(*session_, window).closed, 1) << session_->Log();
  EXPECT_EQ(session_->Log().find("is no longer there"), std::string::npos) << session_->Log();
  EXPECT_EQ(session_->MainTitle(), std::string("b.dng - ") + kTitle) << "another picture was opened";
  PointerAway(window);
  EXPECT_TRUE(session_->WaitForScreen(window, 20s,
                                      [&](const Screenshot& s) {
                                        seen = ShownEntries(s);
                                        lit = HighlightedPlaces(s);
                                        return seen.size() == 2 && seen[0] == 0 && lit == std::vector<int>{1};
                                      }))
      << "the strip does not show the folder with the picture highlighted; shown: " << Describe(seen)
      << " highlighted: " << Describe(lit);
  // A folder deeper is further right, a step for each folder (the tree
  // scrolls to show it); at the same depth it is in the same row.
  std::optional<TreeRow> now;
  const auto where = [&] {
    return c.deeper == 0 ? std::abs(now->y - row->y) <= 2
                         : now->x - row->x >= 8 * c.deeper && now->x - row->x <= 40 * c.deeper;
  };
  EXPECT_TRUE(
      session_->WaitForScreen(window, 10s, [&](const Screenshot& s) { return (now = SelectedRow(s)) && where(); }))
      << "the tree selects the row at (" << (now ? now->x : -1) << ", " << (now ? now->y : -1)
      << "), not the folder's, " << c.deeper << " folders deeper than the row at (" << row->x << ", " << row->y << ")";
  EXPECT_EQ(StoredBrightness(after + "/b.xmp"), stored) << "the sidecar did not go along";
  EXPECT_TRUE(EditStoredIn(*session_, window, after + "/b.xmp", -40))
      << "the next edit was not stored beside the picture\n"
      << session_->Log();
  EXPECT_EQ(session_->MainTitle(), std::string("b.dng - ") + kTitle);
  EXPECT_FALSE(FileExists(after + "/a0.xmp")) << "the edit went to the folder's other picture";
  if (c.other) {
    EXPECT_FALSE(FileExists(pictures + "/" + fs::path(c.other).replace_extension(".xmp").string()))
        << "the edit went to the picture beside the folder";
  }
  EXPECT_EQ(session_->Log().find("cannot be read"), std::string::npos) << session_->Log();
  CloseAndExpectCleanExit(window);
}

// The browsed folder renamed by another program with a picture shown and
// edited in it (`mv shoot shoot2`), or a folder above it (`mv p3 p4`, p3/e
// browsed, the folder holding p3 holding another picture): it is said once,
// and the strip and the folder tree show the folder where it went. The
// picture shown stays shown (its title, its highlighted thumbnail beside
// the folder's other picture), no other picture is opened, and its next
// edit is stored beside it at its new place, from what its sidecar held.
TEST_F(StripWindowTest, TheBrowsedFolderRenamedElsewhereKeepsThePictureShownAndItsEdits) {
  const FolderMove cases[] = {
      {"the folder itself", "shoot", nullptr, "mv shoot shoot2", "shoot2", nullptr},
      {"a folder above it", "p3/e", nullptr, "mv p3 p4", "p4/e", "variant.dng"},
  };
  for (const FolderMove& c : cases) {
    FollowFolderMove(c);
    if (HasFatalFailure()) return;
  }
}

// The shoot filed by another program into a dated folder or an archive below
// the folders above it, with a picture shown and edited in it: made for it
// two levels down (`mkdir -p 2026/12; mv shoot 2026/12/`), an archive
// beside it one level down, a dated tree made before beside its parent, and
// its parent moved into a dated tree beside it (`mv lib/events lib/2026/12/`).
// Each is followed as a rename is: said once with where it went, the strip
// and the tree show it there, and the picture stays shown and takes its
// next edit at its new place.
TEST_F(StripWindowTest, TheBrowsedFolderFiledIntoADatedFolderKeepsThePictureShownAndItsEdits) {
  const FolderMove cases[] = {
      {"two levels down, made for it", "lib/shoot", nullptr, "mkdir -p lib/2026/12 && mv lib/shoot lib/2026/12/",
       "lib/2026/12/shoot", nullptr, 2},
      {"one level down, into an archive beside it", "lib/shoot", "lib/archive", "mv lib/shoot lib/archive/",
       "lib/archive/shoot", nullptr, 1},
      {"into a dated tree beside its parent", "lib/shoot", "2026/12", "mv lib/shoot 2026/12/", "2026/12/shoot",
       "other.dng", 1},
      {"its parent moved into a dated tree", "lib/events/shoot", "lib/2026/12", "mv lib/events lib/2026/12/",
       "lib/2026/12/events/shoot", nullptr, 2},
  };
  for (const FolderMove& c : cases) {
    FollowFolderMove(c);
    if (HasFatalFailure()) return;
  }
}

// The moved folder is looked for off the window's thread: while the search
// is held (a hold point on its thread), the window goes on as before: the
// strip shows the folder's thumbnails as they were, with the picture's
// highlighted, no box is open, and a slider moved then changes the picture
// on screen. Once the folder is found, that edit is stored beside the
// picture at its new place.
TEST_F(StripWindowTest, TheMovedFolderIsLookedForWhileTheWindowGoesOnAndKeepsTheEditMadeMeanwhile) {
  const std::string pictures = session_->pictures();
  const std::string browsed = pictures + "/lib/shoot", after = pictures + "/lib/2026/12/shoot";
  const std::string held = session_->home() + "/held";
  fs::create_directories(browsed);
  WriteDng(browsed + "/a0.dng", MakeDng(kLayouts[0], EntryColor(0)));
  WriteDng(browsed + "/b.dng", MakeDng(kLayouts[0], EntryColor(1)));
  session_->SetEnvironment("HALVEX_TEST_HOLD", "folder-search:" + held);
  const unsigned long window = StartAndWait({browsed + "/b.dng"});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(WaitForPicture(window, "b.dng")) << session_->MainTitle();
  const std::string stored = FirstEditStored(*session_, window, browsed + "/b.xmp", 30);
  ASSERT_FALSE(stored.empty()) << session_->Log();
  const auto strip_as_before = [&](const char* when) {
    PointerAway(window);
    std::vector<int> seen, lit;
    EXPECT_TRUE(session_->WaitForScreen(window, 20s,
                                        [&](const Screenshot& s) {
                                          seen = ShownEntries(s);
                                          lit = HighlightedPlaces(s);
                                          return seen.size() == 2 && seen[0] == 0 && lit == std::vector<int>{1};
                                        }))
        << when << ": shown " << Describe(seen) << " highlighted " << Describe(lit);
  };
  strip_as_before("before the move");

  const CommandResult moved_by_shell = RunCommand(
      {"sh", "-c", "cd \"$1\" && mkdir -p lib/2026/12 && mv lib/shoot lib/2026/12/", "sh", pictures}, {}, 60s);
  ASSERT_EQ(moved_by_shell.status, 0) << moved_by_shell.output;
  ASSERT_TRUE(session_->Until(
      20s, [&] { return FileExists(held); }, 20ms))
      << "the program never looked for the folder\n"
      << session_->Log();
  strip_as_before("while the folder is looked for");
  EXPECT_TRUE(OtherWindows(*session_, window).empty()) << "a box opened while the folder was looked for";
  const auto view = [](const Screenshot& s) { return s.Crop(0, 0, s.width - kSideColumn, s.height - kStripHeight); };
  const auto before_edit = session_->Capture(window);
  ASSERT_TRUE(before_edit);
  ASSERT_TRUE(EditBrightness(*session_, window, -40));
  EXPECT_TRUE(session_->WaitForScreen(window, 20s, [&](const Screenshot& s) {
    return view(s).pixels != view(*before_edit).pixels;
  })) << "the picture did not change with the slider while the folder was looked for";
  EXPECT_EQ(session_->MainTitle(), std::string("b.dng - ") + kTitle);
  // Delete, answered Yes, says the picture's folder is still looked for and
  // moves nothing to the trash.
  session_->Key(window, "Delete");
  std::string said;
  for (const char* keys : {"alt+y", "Return"}) {
    const unsigned long box = session_->WaitForWindow("Quillan Halvex", 20s);
    ASSERT_NE(box, 0u) << session_->Log();
    session_->WaitForStill(box, 15s, [](const Screenshot& s) { return s; });
    said = session_->MessageText(box);
    for (int attempt = 0; attempt < 3 && session_->FindWindow("Quillan Halvex") == box; ++attempt) {
      session_->Key(box, keys);
      session_->Until(5s, [&] { return session_->FindWindow("Quillan Halvex") != box; });
    }
  }
  EXPECT_NE(said.find("still being looked for"), std::string::npos) << said;
  EXPECT_TRUE(FileExists(browsed + "/b.dng") || FileExists(after + "/b.dng"));
  EXPECT_FALSE(FileExists(session_->trash_files() + "/b.dng"))
      << "the picture was deleted while its folder was looked for";
  // A hold that runs out (ten minutes) removes its file.
  EXPECT_TRUE(FileExists(held)) << "the search went on before the test let it: the window waited for it";

  fs::remove(held);
  EXPECT_TRUE(SaysFolderMoved(*session_, browsed, after)) << session_->Log();
  EXPECT_EQ(CloseBoxesAsTheyCome(*session_, window).closed, 1) << session_->Log();
  EXPECT_TRUE(session_->Until(
      30s,
      [&] {
        const std::string now = StoredBrightness(after + "/b.xmp");
        return !now.empty() && now != stored;
      },
      100ms))
      << "the edit made while the folder was looked for was not stored beside the picture: "
      << StoredBrightness(after + "/b.xmp") << " where " << stored << " was\n"
      << session_->Log();
  EXPECT_EQ(session_->Log().find("is no longer there"), std::string::npos) << session_->Log();
  strip_as_before("once found");
  EXPECT_EQ(session_->MainTitle(), std::string("b.dng - ") + kTitle);
  CloseAndExpectCleanExit(window);
}

// Once the picture shown is gone (another program deleted it, or moved it
// out of reach into the trash), Left and Right step to the pictures beside
// the place it left in the strip.
TEST_F(StripWindowTest, LeftAndRightStepFromThePlaceOfAPictureGone) {
  const std::string folder = session_->pictures();
  const char* const names[] = {"a.dng", "b.dng", "c.dng", "d.dng"};
  for (int i = 0; i < 4; ++i) WriteDng(folder + "/" + names[i], MakeDng(kLayouts[0], EntryColor(i)));
  const unsigned long window = StartAndWait({folder + "/b.dng"});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(WaitForPicture(window, "b.dng")) << session_->MainTitle();
  PointerAway(window);
  std::vector<int> seen;
  ASSERT_TRUE(WaitForEntries(*session_, window, {0, 1, 2, 3}, &seen)) << Describe(seen);

  fs::remove(folder + "/b.dng");
  EXPECT_EQ(CloseBoxesAsTheyCome(*session_, window).closed, 1) << "the picture gone was not said\n" << session_->Log();
  EXPECT_TRUE(WaitForEntries(*session_, window, {0, 2, 3}, &seen)) << Describe(seen);
  session_->Key(window, "Right");
  EXPECT_TRUE(session_->WaitForTitle(std::string("c.dng - ") + kTitle, 20s))
      << "Right after the deleted b.dng: " << session_->MainTitle();
  ASSERT_TRUE(WaitForPicture(window, "c.dng")) << session_->MainTitle();

  const std::string trash = session_->trash_files();
  fs::create_directories(trash);
  fs::rename(folder + "/c.dng", trash + "/c.dng");
  EXPECT_EQ(CloseBoxesAsTheyCome(*session_, window).closed, 1) << "the picture gone was not said\n" << session_->Log();
  EXPECT_TRUE(WaitForEntries(*session_, window, {0, 3}, &seen)) << Describe(seen);
  session_->Key(window, "Left");
  EXPECT_TRUE(session_->WaitForTitle(std::string("a.dng - ") + kTitle, 20s))
      << "Left after c.dng moved into the trash: " << session_->MainTitle();
  CloseAndExpectCleanExit(window);
}

// The browsed folder moved by another program while the program looks for
// it: found at its new name, and moved back before the program acts on that
// (a hold point keeps the program between the two looks). Its files are
// still shown and followed, and nothing is said of a move, nor that a folder
// cannot be read. Then moves that each come to rest, with no one closing
// the box: one box at a time, the one waiting taken on by each later move,
// and said no more once the folder is back where the open box left it.
TEST_F(StripWindowTest, AFolderMovedAwayAndBackWhileTheProgramLooksIsSaidOnlyWhereItRests) {
  const std::string trip = session_->pictures() + "/trip";
  const std::string held = session_->home() + "/held";
  fs::create_directories(trip);
  WriteDng(trip + "/a.dng", MakeDng(kLayouts[0], EntryColor(0)));
  WriteDng(trip + "/b.dng", MakeDng(kLayouts[0], EntryColor(1)));
  session_->SetEnvironment("HALVEX_TEST_HOLD", "folder-found:" + held);
  const unsigned long window = StartAndWait({trip + "/a.dng"});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(WaitForPicture(window, "a.dng")) << session_->MainTitle();
  PointerAway(window);
  std::vector<int> seen;
  ASSERT_TRUE(WaitForEntries(*session_, window, {0, 1}, &seen)) << Describe(seen);

  fs::rename(trip, trip + "-x");
  ASSERT_TRUE(session_->Until(
      20s, [&] { return FileExists(held); }, 20ms))
      << "the program never found the folder moved\n"
      << session_->Log();
  fs::rename(trip + "-x", trip);
  WriteDng(trip + "/c.dng", MakeDng(kLayouts[0], EntryColor(2)));
  fs::remove(held);
  EXPECT_TRUE(WaitForEntries(*session_, window, {0, 1, 2}, &seen)) << "moved away and back: " << Describe(seen);
  EXPECT_EQ(CloseBoxesAsTheyCome(*session_, window).closed, 0) << session_->Log();
  EXPECT_EQ(session_->Log().find("renamed or moved"), std::string::npos) << session_->Log();
  EXPECT_EQ(session_->Log().find("cannot be read"), std::string::npos) << session_->Log();
  EXPECT_EQ(session_->MainTitle(), std::string("a.dng - ") + kTitle);

  size_t most = 0;
  const auto move_and_show = [&](const std::string& from, const std::string& to, const std::string& name, int entry,
                                 const std::vector<int>& wanted) {
    fs::rename(from, to);
    WriteDng(to + "/" + name, MakeDng(kLayouts[0], EntryColor(entry)));
    PointerAway(window);
    EXPECT_TRUE(WaitForEntries(*session_, window, wanted, &seen)) << "moved to " << to << ": " << Describe(seen);
    most = std::max(most, OtherWindows(*session_, window).size());
  };
  move_and_show(trip, trip + "-1", "d.dng", 3, {0, 1, 2, 3});
  EXPECT_NE(session_->WaitForWindow("Message", 20s), 0u) << "the move was not said";
  EXPECT_EQ(SaidNow(session_->Log()), trip + "-1");
  // The box stays open meanwhile.
  move_and_show(trip + "-1", trip + "-2", "e.dng", 4, {0, 1, 2, 3, 4});
  move_and_show(trip + "-2", trip + "-1", "f.dng", 5, {0, 1, 2, 3, 4, 5});
  const BoxesClosed boxes = CloseBoxesAsTheyCome(*session_, window);
  EXPECT_EQ(boxes.closed, 1) << "a move that ended where the open box left the folder was said\n" << session_->Log();
  EXPECT_EQ(std::max(most, boxes.most), 1u) << "boxes open at once";
  EXPECT_EQ(SaidNow(session_->Log()), trip + "-1");
  EXPECT_EQ(session_->Log().find("cannot be read"), std::string::npos) << session_->Log();
  EXPECT_EQ(session_->MainTitle(), std::string("a.dng - ") + kTitle);
  CloseAndExpectCleanExit(window);
}

// A file of the browsed folder that keeps changing (a sync tool touching it
// every 0.3 s, a slow download) holds back no other: a picture copied in
// beside it shows as soon as it has settled, and keeps showing.
TEST_F(StripWindowTest, AFileThatKeepsChangingHoldsBackNoNewPicture) {
  const std::string folder = session_->pictures();
  WriteDng(folder + "/a.dng", MakeDng(kLayouts[0], EntryColor(0)));
  WriteDng(folder + "/b.dng", MakeDng(kLayouts[0], EntryColor(1)));
  const unsigned long window = StartAndWait({folder + "/a.dng"});
  ASSERT_NE(window, 0u);
  PointerAway(window);
  std::vector<int> seen;
  ASSERT_TRUE(WaitForEntries(*session_, window, {0, 1}, &seen)) << Describe(seen);
  std::atomic<bool> stop{false};
  std::thread toucher([&] {
    const std::string busy = folder + "/b.dng";
    while (!stop) {
      const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
      utimensat(AT_FDCWD, busy.c_str(), now, 0);
      std::this_thread::sleep_for(300ms);
    }
  });
  // The busy file is seen changing for a while first.
  HalvexSession::Pause(1500ms);
  WriteDng(folder + "/c.dng", MakeDng(kLayouts[0], EntryColor(2)));
  EXPECT_TRUE(WaitForEntries(*session_, window, {0, 1, 2}, &seen)) << "beside a busy file: " << Describe(seen);
  WriteDng(folder + "/d.dng", MakeDng(kLayouts[0], EntryColor(3)));
  EXPECT_TRUE(WaitForEntries(*session_, window, {0, 1, 2, 3}, &seen)) << "and another: " << Describe(seen);
  stop = true;
  toucher.join();
  CloseAndExpectCleanExit(window);
}

// With the system's limit of watched folders reached, the browsed folder
// cannot be watched: the program says once that it cannot follow changes to
// this folder, and why, and shows the folder's pictures all the same. The
// limit is lowered for the program alone, in a user namespace of its own
// where the system allows one.
TEST_F(StripWindowTest, AFolderThatCannotBeWatchedSaysSoOnceAndWhy) {
  const std::string folder = session_->pictures();
  WriteDng(folder + "/a.dng", MakeDng(kLayouts[0], EntryColor(0)));
  WriteDng(folder + "/b.dng", MakeDng(kLayouts[0], EntryColor(1)));
  const std::vector<std::string> launcher = {
      "unshare", "--user", "--map-root-user", "sh", "-c", "echo 0 > /proc/sys/user/max_inotify_watches && exec \"$@\"",
      "sh"};
  std::vector<std::string> probe = launcher;
  probe.push_back("true");
  if (RunCommand(probe, {}, 10s).status != 0)
    GTEST_SKIP() << "this system gives no user namespace in which to lower the watch limit";
  const unsigned long window = StartThroughAndWait(launcher, {folder + "/a.dng"});
  ASSERT_NE(window, 0u) << session_->Log();
  const std::string said = "Changes to the folder \"\u2068" + folder +
                           "\u2069\" cannot be followed: the system's limit of watched folders is reached";
  session_->Until(
      20s, [&] { return session_->Log().find(said) != std::string::npos; }, 100ms);
  EXPECT_NE(session_->Log().find(said), std::string::npos) << session_->Log();
  EXPECT_EQ(CloseMessages(*session_, window), 1);
  PointerAway(window);
  std::vector<int> seen;
  EXPECT_TRUE(WaitForEntries(*session_, window, {0, 1}, &seen)) << Describe(seen);
  EXPECT_EQ(Occurrences(session_->Log(), "cannot be followed"), 1u) << session_->Log();
  CloseAndExpectCleanExit(window);
}

// Started from inside the browsed folder (a card), with a picture of it open
// and its strip filled, the program holds no working folder, descriptor or
// mapping there: the card could be unmounted.
TEST_F(StripWindowTest, TheProgramKeepsNothingOpenOrCurrentInTheBrowsedFolder) {
  const std::string card = session_->home() + "/card";
  fs::create_directories(card);
  for (int i = 0; i < 3; ++i)
    WriteDng(card + "/IMG_000" + std::to_string(i) + ".dng", MakeDng(kLayouts[0], EntryColor(i)));
  const unsigned long window = StartAndWait({card + "/IMG_0001.dng"}, false, card);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(WaitForPicture(window, "IMG_0001.dng"));
  PointerAway(window);
  std::vector<int> seen;
  ASSERT_TRUE(session_->WaitForScreen(window, 20s, [&](const Screenshot& s) {
    seen = ShownEntries(s);
    return seen.size() == 3 && seen[0] == 0 && seen[2] == 2;
  })) << Describe(seen);
  const std::string pid = ProcessOf(*session_, window);
  ASSERT_FALSE(pid.empty());
  std::string held;
  auto check = [&](const fs::path& link) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    if (!error && target.string().rfind(card, 0) == 0) held += link.string() + " -> " + target.string() + "\n";
  };
  const auto held_now = [&] {
    held.clear();
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + pid + "/task", error)) check(task.path() / "cwd");
    for (const auto& fd : fs::directory_iterator("/proc/" + pid + "/fd", error)) check(fd.path());
    std::istringstream maps(ReadFile("/proc/" + pid + "/maps"));
    for (std::string line; std::getline(maps, line);)
      if (line.find(" " + card + "/") != std::string::npos) held += line + "\n";
    return held;
  };
  // The picture is read while its full size loads behind the shown preview;
  // once that read ends nothing stays open there.
  EXPECT_TRUE(session_->Until(
      30s, [&] { return held_now().empty(); }, 100ms))
      << "held in the browsed folder:\n"
      << held;
  CloseAndExpectCleanExit(window);
}

// The resident memory of a process, in KiB.
long ResidentKiB(const std::string& pid) {
  std::istringstream status(ReadFile("/proc/" + pid + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// A folder of 3,000 pictures fills the strip in no more memory than one of
// 100 and a small constant. With software OpenGL (as here) textures live in
// the process, where every thumbnail's texture once took 0.6 MB. Prints the
// resident memory after each fill and the fill's time.
TEST_F(StripWindowTest, AFolderOfThousandsOfPicturesFillsTheStripInBoundedMemory) {
  struct Figures {
    long resident_kib = 0;
    double fill_seconds = 0;
  };
  auto measure = [&](int count) -> Figures {
    Figures figures;
    fs::remove_all(CacheFolder());
    for (const auto& entry : fs::directory_iterator(session_->pictures())) fs::remove_all(entry.path());
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/IMG_%04d.dng", i);
      WriteDng(session_->pictures() + name, MakeDng(kLayouts[i % 5], EntryColor(i % 200)));
    }
    const unsigned long window = StartAndWait({}, count != 100);
    if (window == 0) return figures;
    PointerAway(window);
    const auto start = Clock::now();
    const auto end = start + 600s;
    int cached = 0;
    while (Clock::now() < end && session_->Running() && (cached = CacheFiles()) < count) HalvexSession::Pause(100ms);
    figures.fill_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(cached, count) << "not filled";
    // To the strip's end and back, as a person looks it over: the pictures
    // at either end show.
    const auto g = session_->Geometry(window);
    std::vector<int> seen;
    if (g) {
      session_->Tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});
      // The handle is six pixels wide at the least: taken at its middle.
      session_->Drag(window, 3, g->height - 4, g->width - 2, g->height - 4);
      PointerAway(window);
      EXPECT_TRUE(session_->WaitForScreen(window, 20s,
                                          [&](const Screenshot& s) {
                                            seen = ShownEntries(s);
                                            return !seen.empty() && seen.back() == (count - 1) % 200;
                                          }))
          << count << " at the end: " << Describe(seen);
      session_->Drag(window, g->width - 3, g->height - 4, 2, g->height - 4);
    }
    PointerAway(window);
    EXPECT_TRUE(session_->WaitForScreen(window, 20s,
                                        [&](const Screenshot& s) {
                                          seen = ShownEntries(s);
                                          return seen.size() >= 5 && seen[0] == 0 && seen[1] == 1;
                                        }))
        << count << " at the start: " << Describe(seen);
    figures.resident_kib = ResidentKiB(ProcessOf(*session_, window));
    CloseAndExpectCleanExit(window);
    return figures;
  };
  const Figures hundred = measure(100);
  const Figures thousands = measure(3000);
  std::printf(
      "strip memory: 100 pictures %.1f MB resident, filled in %.1f s; 3000 pictures %.1f MB, filled in %.1f s\n",
      hundred.resident_kib / 1024.0, hundred.fill_seconds, thousands.resident_kib / 1024.0, thousands.fill_seconds);
  ASSERT_GT(hundred.resident_kib, 0);
  ASSERT_GT(thousands.resident_kib, 0);
  EXPECT_LT(thousands.resident_kib - hundred.resident_kib, 40 * 1024) << "the larger folder's memory is not bounded";
}

// ---------------------------------------------------------------- while hidden

// What the program writes when a check of the window toolkit fails.
constexpr const char* kFailedCheck = "a check of the window toolkit failed";
// The title of the program's questions.
constexpr const char* kQuestionTitle = "Quillan Halvex";

// The question Delete asks, answered with the keys; its text, empty when none came.
std::string AnswerDeleteQuestion(HalvexSession& session, const std::string& keys) {
  const unsigned long question = session.WaitForWindow(kQuestionTitle, 20s);
  if (question == 0) return {};
  session.WaitForStill(question, 15s, [](const Screenshot& s) { return s; });
  const std::string text = session.MessageText(question);
  for (int attempt = 0; attempt < 3 && session.FindWindow(kQuestionTitle) == question; ++attempt) {
    session.Key(question, keys);
    session.Until(5s, [&] { return session.FindWindow(kQuestionTitle) != question; });
  }
  return text;
}

// The photographer reviews a shoot in the image-only full screen (Space: the
// strip and the side column hidden) while pictures leave its folder: a shell
// files one into a dated folder, one is removed, exiftool files one by its
// capture date, one is rewritten in place, and the picture shown is deleted
// with Delete answered Yes. No box comes but the question, the toolkit says
// no failed check, the picture beside the deleted one is shown, the strip
// shows the pictures left once the full screen ends, and SIGTERM ends the
// program with status 0. (The strip let go of each thumbnail through its
// hidden canvas, which the toolkit refused in a programmer's box; its Stop,
// or a second refusal while it was up, ended the program by a trap.)
TEST_F(StripWindowTest, PicturesLeavingWhileTheImageOnlyFullScreenHidesTheStripBringNoBox) {
  const std::string folder = session_->pictures();
  auto name = [&](int i) { return folder + "/IMG_000" + std::to_string(i) + ".dng"; };
  for (int i = 1; i <= 7; ++i)
    WriteDng(name(i), MakeDng(kLayouts[0], EntryColor(i), "2026:12:1" + std::to_string(i) + " 09:30:05"));
  const unsigned long window = StartAndWait({name(1)});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(WaitForPicture(window, "IMG_0001.dng")) << session_->MainTitle();
  PointerAway(window);
  std::vector<int> seen;
  ASSERT_TRUE(WaitForEntries(*session_, window, {1, 2, 3, 4, 5, 6, 7}, &seen)) << Describe(seen);
  session_->Key(window, "space");
  ASSERT_TRUE(session_->Until(30s, [&] { return session_->ShownPanes(window).size() == 1; }))
      << "the strip and the side column stayed";

  const CommandResult shell = RunCommand(
      {"sh", "-c", "cd \"$1\" && mkdir -p 2026/12/13 && mv IMG_0003.dng 2026/12/13/", "sh", folder}, {}, 60s);
  ASSERT_EQ(shell.status, 0) << shell.output;
  fs::remove(name(5));
  // Where exiftool is not installed, a shell files the picture as it would.
  const bool exiftool = RunCommand({"sh", "-c", "command -v exiftool"}, {}, 10s).status == 0;
  const CommandResult dated =
      RunCommand({"sh", "-c",
                  exiftool ? "cd \"$1\" && exiftool '-Directory<DateTimeOriginal' -d %Y/%m/%d IMG_0004.dng"
                           : "cd \"$1\" && mkdir -p 2026/12/14 && mv IMG_0004.dng 2026/12/14/",
                  "sh", folder},
                 {}, 120s);
  ASSERT_TRUE(FileExists(folder + "/2026/12/14/IMG_0004.dng")) << dated.output;
  // The rewritten picture's thumbnail made anew: the folder was read after
  // every change above.
  WriteDng(name(2), MakeDng(kLayouts[0], EntryColor(22)));
  const std::string remade = MakeThumbnailCachePath(name(2), CacheFolder());
  EXPECT_TRUE(session_->Until(
      30s, [&] { return FileExists(remade); }, 100ms))
      << "the rewritten picture's thumbnail was not made again\n"
      << session_->Log();

  session_->Key(window, "Delete");
  const std::string asked = AnswerDeleteQuestion(*session_, "alt+y");
  EXPECT_NE(asked.find("Are you sure"), std::string::npos) << asked << "\n" << session_->Log();
  EXPECT_TRUE(session_->WaitForTitle(std::string("IMG_0002.dng - ") + kTitle, 20s)) << session_->MainTitle();
  EXPECT_TRUE(FileExists(session_->trash_files() + "/IMG_0001.dng"));
  EXPECT_EQ(session_->ShownPanes(window).size(), 1u) << "the full screen ended";
  EXPECT_TRUE(OtherWindows(*session_, window).empty()) << "a box came over the picture\n" << session_->Log();

  session_->Key(window, "Escape");
  ASSERT_TRUE(session_->Until(30s, [&] { return session_->ShownPanes(window).size() == 3; }))
      << "the strip and the side column did not come back";
  EXPECT_TRUE(WaitForEntries(*session_, window, {22, 6, 7}, &seen)) << Describe(seen) << "\n" << session_->Log();
  EXPECT_EQ(session_->Log().find(kFailedCheck), std::string::npos) << session_->Log();
  EXPECT_TRUE(OtherWindows(*session_, window).empty()) << session_->Log();
  session_->Signal(SIGTERM);
  const std::optional<int> status = session_->WaitExit(Patient(30s));
  EXPECT_EQ(status, std::optional<int>(0)) << session_->EndReport();
}

// Pictures arrive, leave and change while a view hides the strip or the side
// column, or holds the window: the image-only full screen, the full screen
// with the strip, the window minimised, and Delete's question open. The
// strip makes the changed picture's thumbnail anew meanwhile, no box comes
// but the question, the toolkit says no failed check, and once the view ends
// the strip shows the folder as it is.
TEST_F(StripWindowTest, PicturesArrivingLeavingOrChangingWhileAViewHidesTheStripShowOnceItEnds) {
  const std::string folder = session_->pictures();
  std::map<std::string, int> colors;  // each picture's, by name as the strip sorts them
  auto put = [&](const std::string& name, int color) {
    WriteDng(folder + "/" + name, MakeDng(kLayouts[0], EntryColor(color)));
    colors[name] = color;
  };
  auto listed = [&] {
    std::vector<int> shown;
    for (const auto& [name, color] : colors) shown.push_back(color);
    return shown;
  };
  put("p10.dng", 10);
  put("p11.dng", 11);
  put("p12.dng", 12);
  const unsigned long window = StartAndWait({folder + "/p10.dng"});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(WaitForPicture(window, "p10.dng")) << session_->MainTitle();
  PointerAway(window);
  std::vector<int> seen;
  ASSERT_TRUE(WaitForEntries(*session_, window, listed(), &seen)) << Describe(seen);

  auto panes = [&](size_t count) {
    return session_->Until(30s, [&] { return session_->ShownPanes(window).size() == count; });
  };
  auto full_screen = [&](bool full) {
    return session_->Until(30s, [&] {
      const auto g = session_->Geometry(window);
      return g && (g->width == 1280 && g->height == 800) == full && session_->ShownPanes(window).size() == 3;
    });
  };
  struct View {
    const char* what;
    std::function<bool()> enter, leave;
    size_t boxes = 0;  // the view's own
  };
  const View views[] = {
      {"the image-only full screen",
       [&] {
         session_->Key(window, "space");
         return panes(1);
       },
       [&] {
         session_->Key(window, "Escape");
         return panes(3);
       }},
      {"the full screen with the strip",
       [&] {
         session_->Key(window, "alt+Return");
         return full_screen(true);
       },
       [&] {
         session_->Key(window, "alt+Return");
         return full_screen(false);
       }},
      {"the window minimised",
       [&] {
         session_->Tool({"xdotool", "windowminimize", std::to_string(window)});
         return panes(0);
       },
       [&] {
         session_->Tool({"wmctrl", "-i", "-a", std::to_string(window)});
         return panes(3) && session_->WaitForActive(window, 20s);
       }},
      {"Delete's question open",
       [&] {
         session_->Key(window, "Delete");
         return session_->WaitForWindow(kQuestionTitle, 20s) != 0;
       },
       [&] {
         // Its default answer, No: the picture stays.
         return AnswerDeleteQuestion(*session_, "Return").find("Are you sure") != std::string::npos &&
                FileExists(folder + "/p10.dng");
       },
       1},
  };
  std::string leaving = "p12.dng";
  int color = 50;
  for (const View& view : views) {
    SCOPED_TRACE(view.what);
    ASSERT_TRUE(view.enter()) << session_->Log();
    fs::remove(folder + "/" + leaving);
    colors.erase(leaving);
    put("p11.dng", color++);  // rewritten in place
    const std::string remade = MakeThumbnailCachePath(folder + "/p11.dng", CacheFolder());
    leaving = "p" + std::to_string(color) + ".dng";
    put(leaving, color++);
    EXPECT_TRUE(session_->Until(
        30s, [&] { return FileExists(remade); }, 100ms))
        << "the rewritten picture's thumbnail was not made again\n"
        << session_->Log();
    EXPECT_EQ(OtherWindows(*session_, window).size(), view.boxes) << "a box came\n" << session_->Log();
    ASSERT_TRUE(view.leave()) << session_->Log();
    PointerAway(window);
    EXPECT_TRUE(WaitForEntries(*session_, window, listed(), &seen)) << Describe(seen) << "\n" << session_->Log();
  }
  EXPECT_EQ(session_->Log().find(kFailedCheck), std::string::npos) << session_->Log();
  EXPECT_TRUE(OtherWindows(*session_, window).empty()) << session_->Log();
  CloseAndExpectCleanExit(window);
}

}  // namespace
}  // namespace halvex::gui_test
