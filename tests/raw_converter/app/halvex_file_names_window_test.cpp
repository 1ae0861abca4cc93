// Names as photographers write them, in the running program: pictures whose
// file or folder names hold accented or Asian letters, an emoji, bytes that
// are not UTF-8 or 255 bytes open from the command line, the folder tree and
// the keys, in the "C" locale as in a UTF-8 one; Save As takes such a name
// typed into its dialog; the strip's captions show the names' own letters;
// the thumbnail cache serves such names at the next start.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/file_names.h"
#include "raw_converter/gui_session.h"
#include "support/file_name_cases.h"
#include "support/window_pictures.h"

namespace halvex::gui_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTitleEnd = std::string(" - ") + kProductTitle;

std::string TitleOf(const std::string& file_name) { return platform::DisplayText(file_name) + kTitleEnd; }

// The file names of the table, in the strip's order (their bytes).
std::vector<std::string> SortedNames(const std::vector<test_support::NameCase>& cases) {
  std::vector<std::string> names;
  for (const test_support::NameCase& c : cases) names.push_back(c.base + ".dng");
  std::sort(names.begin(), names.end());
  return names;
}

class NamesWindow : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<XServer>();
    if (!server_->failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server_->failure();
    session_ = std::make_unique<HalvexSession>(*server_);
  }

  std::string Locale() const { return GetParam(); }
  std::string Pictures(const std::string& relative) const { return session_->pictures() + "/" + relative; }

  // The pictures, each showing the colour of its place in the list.
  void Put(const std::string& folder, const std::vector<std::string>& names) {
    fs::create_directories(folder);
    for (size_t i = 0; i < names.size(); ++i)
      WriteDng(folder + "/" + names[i], MakeDng(kLayouts[0], EntryColor(int(i))));
  }

  // The program in the locale of the test (the tools keep a UTF-8 one to
  // read the titles).
  unsigned long Start(const std::vector<std::string>& args) {
    EXPECT_TRUE(session_->StartThrough({"env", "LC_ALL=" + Locale(), "LANG=" + Locale()}, args));
    const unsigned long window = session_->WaitForMainWindow(20s);
    EXPECT_NE(window, 0u) << session_->Log();
    return window;
  }

  void PointerAway(unsigned long window) {
    const auto g = session_->Geometry(window);
    if (g) session_->Tool({"xdotool", "mousemove", std::to_string(g->x + 200), std::to_string(g->y + 100)});
  }

  void ClickAt(unsigned long window, int x, int y) {
    const auto g = session_->Geometry(window);
    if (!g) return;
    session_->Tool({"xdotool", "windowactivate", "--sync", std::to_string(window), "mousemove",
                    std::to_string(g->x + x), std::to_string(g->y + y), "click", "1"});
  }

  bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end && !fs::exists(path)) HalvexSession::Pause(100ms);
    return fs::exists(path);
  }

  // Waits until the strip shows the entries 0 to count - 1 with their colours.
  bool WaitForThumbnails(unsigned long window, int count) {
    return session_->WaitForScreen(window, 20s, [&](const Screenshot& shot) {
      for (int i = 0; i < count; ++i)
        if (XOf(shot, i) < 0) return false;
      return true;
    });
  }

  void CloseAndExpectCleanExit(unsigned long window) { EXPECT_EQ(CloseFault(*session_, window), ""); }

  std::unique_ptr<XServer> server_;
  std::unique_ptr<HalvexSession> session_;
};

// From the command line, by the keys through the whole folder, from the tree
// into a folder whose name is not UTF-8; the folder last browsed is browsed
// again at the next start.
TEST_P(NamesWindow, PicturesOfEveryNameOpenFromTheCommandLineTheKeysAndTheTree) {
  const std::vector<std::string> names = SortedNames(test_support::PhotographerNames());
  const std::string holiday = Pictures("Urlaub \xC3\x86r\xC3\xB8");  // Urlaub Ærø
  Put(holiday, names);
  const std::string card = Pictures("Karte \xC4");  // Latin-1 "Ä"
  Put(card, {"caf\xC3\xA9.dng", "z.dng"});

  // The picture whose name is not UTF-8 on the command line; the keys go to
  // the first picture and on to the last.
  const int odd = int(
      std::find_if(names.begin(), names.end(), [](const std::string& name) { return !platform::IsValidUtf8(name); }) -
      names.begin());
  ASSERT_LT(odd, int(names.size()));
  const unsigned long window = Start({holiday + "/" + names[size_t(odd)]});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(TitleOf(names[size_t(odd)]), 20s))
      << "shown: " << session_->MainTitle() << session_->Log();
  ASSERT_TRUE(WaitForThumbnails(window, int(names.size()))) << "the strip does not list the whole folder";
  auto step = [&](const char* key, size_t to) {
    session_->Key(0, key);
    EXPECT_TRUE(session_->WaitForTitle(TitleOf(names[to]), 20s))
        << key << " did not open " << platform::DisplayText(names[to]) << "; shown: " << session_->MainTitle();
  };
  for (int i = odd - 1; i >= 0; --i) step("Left", size_t(i));
  for (size_t i = 1; i < names.size(); ++i) step("Right", i);

  // The tree: the browsed folder's row, a click on it, the root, and the
  // first letters of the card's folder.
  std::optional<TreeRow> row, last;
  ASSERT_TRUE(session_->WaitForQuickScreen(window, 10s, [&](const Screenshot& shot) {
    last = row;
    row = SelectedRow(shot);
    return row && last && row->x == last->x && row->y == last->y;
  })) << "the browsed folder is not in view in the tree";
  // The click and the key reach the tree in their order.
  ClickAt(window, row->x, row->y);
  session_->Key(0, "Home");
  session_->Tool({"xdotool", "type", "--delay", "30", "kar"});
  EXPECT_TRUE(session_->WaitForTitle(TitleOf("caf\xC3\xA9.dng"), 20s)) << "shown: " << session_->MainTitle();
  ASSERT_TRUE(WaitForThumbnails(window, 2));
  CloseAndExpectCleanExit(window);

  // The next start browses the card's folder again.
  const unsigned long again = Start({});
  ASSERT_NE(again, 0u);
  EXPECT_TRUE(WaitForThumbnails(again, 2)) << "the folder last browsed is not listed";
  CloseAndExpectCleanExit(again);
}

// A name with accents and Asian letters typed into Save As's dialog saves
// the picture under that name; the Save button saves into an output folder
// of an accented name beside a picture of an accented folder.
TEST_P(NamesWindow, SaveAsTakesATypedNameWithAccentsAndAsianLetters) {
  const std::string holiday = Pictures("Urlaub \xC3\x86r\xC3\xB8");
  const std::string picture =
      "\xC3\x86r\xC3\xB8sk\xC3\xB8"
      "bing.dng";  // Ærøskøbing.dng
  Put(holiday, {picture});
  fs::create_directories(fs::path(session_->config_file()).parent_path());
  std::ofstream(session_->config_file()) << "OutputDirectory=Ausgabe \xC3\x9C\n";  // Ausgabe Ü
  const unsigned long window = Start({holiday + "/" + picture});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(TitleOf(picture), 20s)) << "shown: " << session_->MainTitle();
  ASSERT_TRUE(WaitForThumbnails(window, 1));
  const auto g = session_->Geometry(window);
  ASSERT_TRUE(g);

  // Save As: the dialog opens in the browsed folder.
  const std::string typed = "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.png";  // café 日本.png
  unsigned long dialog = 0;
  for (int attempt = 0; attempt < 2 && dialog == 0; ++attempt) {
    ClickAt(window, 23 + 8, g->height - kStripHeight + 3 + 8);
    dialog = session_->WaitForWindow("Choose file name", 5s);
  }
  ASSERT_NE(dialog, 0u) << "no Save As dialog";
  session_->Key(dialog, "ctrl+a");
  session_->TypeText(typed);
  session_->Key(0, "Return");
  EXPECT_TRUE(WaitForFile(holiday + "/" + typed, 20s)) << "nothing saved as " << typed << session_->Log();
  EXPECT_EQ(ReadFile(holiday + "/" + typed).substr(1, 3), "PNG");

  // Save: the output folder inside the picture's folder. The window manager
  // now and then keeps the first click on the strip for itself: a person
  // clicks again when nothing happened.
  const std::string saved = holiday +
                            "/Ausgabe \xC3\x9C/\xC3\x86r\xC3\xB8sk\xC3\xB8"
                            "bing.jpg";
  for (int attempt = 0; attempt < 2 && !WaitForFile(saved, 3s); ++attempt)
    ClickAt(window, 3 + 8, g->height - kStripHeight + 3 + 8);
  EXPECT_TRUE(WaitForFile(saved, 20s)) << "Save wrote nothing" << session_->Log();

  EXPECT_TRUE(session_->Running());
  EXPECT_EQ(session_->MainTitle(), TitleOf(picture));
  CloseAndExpectCleanExit(window);
}

INSTANTIATE_TEST_SUITE_P(Locales, NamesWindow, ::testing::Values("C", "C.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "C" ? std::string("C") : std::string("CUtf8");
                         });

// ---------------------------------------------------------------- names that look like variables

using VariableNamesWindow = NamesWindow;

// Names a shell would read as variables are the files they name: with
// XPIC=sun set, a click on "$(XPIC)x.dng" beside "sunx.dng" opens it and its
// edits go into its own sidecar; a name holding a lone "$(" is stepped on and
// off without any box; the folder "Trip $HOME" is browsed again at the next
// start as itself, not as the home folder.
TEST_P(VariableNamesWindow, NamesHoldingDollarsAndTildesAreNeverReadAsTheEnvironment) {
  const std::string trip = Pictures("Trip $HOME");
  // In the strip's order, each picture showing the colour of its place.
  const std::vector<std::string> names = {"$(XPIC)x.dng", "a$(b.dng", "sunx.dng", "~x.dng"};
  Put(trip, names);
  fs::create_directories(session_->pictures());
  WriteDng(Pictures("elsewhere.dng"), MakeDng(kLayouts[0], EntryColor(7)));
  session_->SetEnvironment("XPIC", "sun");
  const unsigned long window = Start({trip + "/sunx.dng"});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(TitleOf("sunx.dng"), 20s)) << "shown: " << session_->MainTitle();
  PointerAway(window);
  ASSERT_TRUE(WaitForThumbnails(window, int(names.size())));
  const auto shot = session_->Capture(window);
  ASSERT_TRUE(shot.has_value());
  ClickAt(window, XOf(*shot, 0), shot->height - kStripHeight + 65);
  EXPECT_TRUE(session_->WaitForTitle(TitleOf(names[0]), 20s)) << "shown: " << session_->MainTitle();
  ASSERT_TRUE(EditBrightness(*session_, window, 40));
  EXPECT_TRUE(WaitForFileWith(*session_, trip + "/$(XPIC)x.xmp", "qvx:Brightness", 20s)) << session_->Log();
  EXPECT_FALSE(fs::exists(trip + "/sunx.xmp")) << "the edit went to another picture";
  const char* steps[][2] = {
      {"Right", "a$(b.dng"}, {"Right", "sunx.dng"}, {"Left", "a$(b.dng"}, {"Right", "sunx.dng"}, {"Right", "~x.dng"}};
  for (const auto& [key, name] : steps) {
    session_->Key(window, key);
    EXPECT_TRUE(session_->WaitForTitle(TitleOf(name), 20s)) << key << ": " << session_->MainTitle();
  }
  // Only the main window: no box about an expansion that failed.
  const std::string windows = session_->Tool({"wmctrl", "-l"}).output;
  EXPECT_EQ(std::count(windows.begin(), windows.end(), '\n'), 1) << windows;
  CloseAndExpectCleanExit(window);

  const unsigned long again = Start({});
  ASSERT_NE(again, 0u);
  PointerAway(again);
  EXPECT_TRUE(WaitForThumbnails(again, int(names.size()))) << "\"Trip $HOME\" is not browsed again";
  const auto next = session_->Capture(again);
  ASSERT_TRUE(next.has_value());
  EXPECT_LT(XOf(*next, 7), 0) << "another folder is browsed";
  CloseAndExpectCleanExit(again);
}

INSTANTIATE_TEST_SUITE_P(Locales, VariableNamesWindow, ::testing::Values("C.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>&) { return std::string("CUtf8"); });

// ---------------------------------------------------------------- captions

// A caption as the program's own renderer draws it, from the test helper.
struct Cover {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

std::optional<Cover> RenderedCaption(HalvexSession& session, const std::string& name, const std::string& scratch) {
  const std::string out = scratch + "/caption.pgm";
  const CommandResult r =
      session.Tool({std::string(HALVEX_BINARY_DIR) + "/tests/halvex-strip-caption-render", name, out});
  if (r.status != 0) return std::nullopt;
  std::ifstream in(out, std::ios::binary);
  std::string magic, comment;
  Cover cover;
  int most = 0;
  in >> magic;
  in >> std::ws;
  std::getline(in, comment);
  in >> cover.width >> cover.height >> most;
  in.get();
  if (magic != "P5" || cover.width <= 0 || cover.height <= 0 || most != 255) return std::nullopt;
  cover.pixels.resize(size_t(cover.width) * cover.height);
  in.read(reinterpret_cast<char*>(cover.pixels.data()), std::streamsize(cover.pixels.size()));
  return cover;
}

// How well the caption under a thumbnail matches the rendered one: the
// overlap of the letters' pixels (intersection over union) at the best
// place near where the caption belongs.
double CaptionMatch(const Screenshot& shot, int x, const Cover& cover, Rgb color) {
  const int top = shot.height - kStripHeight;
  // Letters: pixels at least half way from the black band to the colour, and
  // of the colour (its share of each channel alike). A font with a tall
  // ascent (an Asian font) gives a caption taller than its letters, whose
  // place then reaches up to the thumbnail above, of another colour.
  auto lit_on_screen = [&](int px, int py) {
    const Rgb p = shot.At(px, py);
    const int most = std::max({color.r, color.g, color.b}), seen = std::max({p.r, p.g, p.b});
    if (seen * 2 <= most) return false;
    auto along = [&](int channel, int full) { return std::abs(channel * most - full * seen) <= 24 * most; };
    return along(p.r, color.r) && along(p.g, color.g) && along(p.b, color.b);
  };
  auto lit_in_cover = [&](int cx, int cy) { return cover.pixels[size_t(cy) * cover.width + cx] >= 128; };
  double best = 0;
  for (int dy = 90; dy <= 122 - cover.height; ++dy)
    for (int dx = -48; dx <= -32; ++dx) {
      int both = 0, either = 0;
      for (int cy = -2; cy < cover.height + 2; ++cy)
        for (int cx = -2; cx < cover.width + 2; ++cx) {
          const bool in_cover = cx >= 0 && cy >= 0 && cx < cover.width && cy < cover.height && lit_in_cover(cx, cy);
          const int sx = x + dx + cx, sy = top + dy + cy;
          const bool on_screen = sx >= 0 && sy >= 0 && sx < shot.width && sy < shot.height && lit_on_screen(sx, sy);
          both += in_cover && on_screen;
          either += in_cover || on_screen;
        }
      if (either > 0) best = std::max(best, double(both) / either);
    }
  return best;
}

class CaptionsWindow : public NamesWindow {};

// Each caption is the name's own letters as the fonts draw them (a letter
// the fonts lack shows as its code in a box, U+FFFD for a byte that is not
// UTF-8), not the letters of its bytes taken one by one; and the caption of
// "Café" is not the caption of "CafÃ©", which reading the bytes one by one
// would draw.
TEST_P(CaptionsWindow, TheStripsCaptionsShowTheLettersOfTheNames) {
  const std::vector<std::string> names = {"Caf\xC3\xA9.dng", "\xC3\x86r\xC3\xB8.dng", "\xE6\x97\xA5\xE6\x9C\xAC.dng",
                                          "p\xC6.dng", "\xF0\x9F\x93\xB7.dng"};
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  const std::string folder = Pictures("Namen");
  Put(folder, sorted);
  const unsigned long window = Start({folder + "/" + sorted[0]});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session_->WaitForTitle(TitleOf(sorted[0]), 20s)) << "shown: " << session_->MainTitle();
  PointerAway(window);
  ASSERT_TRUE(WaitForThumbnails(window, int(sorted.size())));
  // The captions drawn with the thumbnails: the strip the same twice in a row.
  std::optional<Screenshot> shot;
  ASSERT_TRUE(session_->WaitForStill(
      window, 10s, [](const Screenshot& s) { return s.Crop(0, s.height - kStripHeight, s.width, s.height); },
      [&](const Screenshot& s) {
        shot = s;
        return true;
      }));
  const std::string scratch = session_->home();
  for (size_t i = 0; i < sorted.size(); ++i) {
    SCOPED_TRACE(platform::DisplayText(sorted[i]));
    const auto cover = RenderedCaption(*session_, sorted[i], scratch);
    ASSERT_TRUE(cover.has_value()) << "the caption helper failed";
    const Rgb color = i == 0 ? kSelectedCaption : kCaption;
    EXPECT_GT(CaptionMatch(*shot, XOf(*shot, int(i)), *cover, color), 0.8);
  }
  // The letters of the bytes, one by one: "CafÃ©.dng" in UTF-8.
  const auto bytewise = RenderedCaption(*session_, "Caf\xC3\x83\xC2\xA9.dng", scratch);
  ASSERT_TRUE(bytewise.has_value());
  const size_t cafe = size_t(std::find(sorted.begin(), sorted.end(), names[0]) - sorted.begin());
  EXPECT_LT(CaptionMatch(*shot, XOf(*shot, int(cafe)), *bytewise, cafe == 0 ? kSelectedCaption : kCaption), 0.8);
  CloseAndExpectCleanExit(window);
}

INSTANTIATE_TEST_SUITE_P(Locales, CaptionsWindow, ::testing::Values("C"));

// ---------------------------------------------------------------- cache

class CacheWindow : public NamesWindow {
 protected:
  std::string CacheFolder() const { return session_->home() + "/.cache/Quillan Halvex"; }
  // Each cache file with its modification time.
  std::map<std::string, int64_t> CacheFiles() const {
    std::map<std::string, int64_t> files;
    if (!fs::exists(CacheFolder())) return files;
    for (const auto& entry : fs::directory_iterator(CacheFolder())) {
      struct stat st {};
      if (::stat(entry.path().c_str(), &st) == 0)
        files[entry.path().filename().native()] = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return files;
  }
};

// Every picture of the table gets a cache entry at the first start, and the
// second start shows them all from the cache: no entry is made again.
TEST_P(CacheWindow, TheThumbnailCacheServesEveryNameAtTheSecondStart) {
  const std::vector<std::string> names = SortedNames(test_support::PhotographerNames());
  const std::string holiday = Pictures("Urlaub \xC3\x86r\xC3\xB8");
  Put(holiday, names);
  const unsigned long window = Start({holiday + "/" + names[0]});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(WaitForThumbnails(window, int(names.size())));
  session_->Until(
      20s, [&] { return CacheFiles().size() >= names.size(); }, 100ms);
  const std::map<std::string, int64_t> first = CacheFiles();
  EXPECT_EQ(first.size(), names.size()) << "not every picture was cached";
  CloseAndExpectCleanExit(window);

  const unsigned long again = Start({holiday + "/" + names[0]});
  ASSERT_NE(again, 0u);
  EXPECT_TRUE(WaitForThumbnails(again, int(names.size())));
  // A cache entry made again is an absence with no sign to wait for: a write
  // after the thumbnails show would come within this much of its time.
  session_->LetRun(1s);
  EXPECT_EQ(CacheFiles(), first) << "the second start made cache entries again";
  CloseAndExpectCleanExit(again);
}

INSTANTIATE_TEST_SUITE_P(Locales, CacheWindow, ::testing::Values("C"));

}  // namespace
}  // namespace halvex::gui_test
