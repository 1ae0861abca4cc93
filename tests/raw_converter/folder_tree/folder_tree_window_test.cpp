// The folder tree in the running program, used as a person uses it: a click
// into the tree, Home, End, the arrows and typed initials to select folders;
// a slow second click on the selected folder, a new name and Enter to rename
// one. What the tree selects shows in the strip and the window title.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "raw_converter/gui_session.h"

namespace halvex::gui_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTitle = std::string(" - ") + kProductTitle;

std::string Sample() { return SamplesFolder() + "/dng/rggb-10bit-ljpeg-tiles.dng"; }

// A thumbnail in the strip: the middle of its columns and its mean luminance.
struct StripThumbnail {
  int x = 0;
  int mean = 0;
};

// Each thumbnail in the strip, left to right: runs of columns lit across the
// thumbnails' band below the toolbar. A picture is bright; the placeholder
// of a file that gave none is a dark grey frame. A run too wide for a
// thumbnail (no strip yet) has the mean -1.
std::vector<StripThumbnail> StripThumbnailPlaces(const Screenshot& shot) {
  const int top = shot.height - kStripHeight + 32, bottom = top + 60, right = shot.width - kSideColumn;
  std::vector<StripThumbnail> thumbnails;
  int run = 0;
  long sum = 0;
  auto close_run = [&](int x) {
    // A thumbnail is at most 256 pixels wide; a wider run is no strip yet.
    if (run >= 40 && run <= 260) thumbnails.push_back({x - run / 2, int(sum / (long(run) * (bottom - top)))});
    if (run > 260) thumbnails.push_back({x - run / 2, -1});
    run = 0;
    sum = 0;
  };
  for (int x = 0; x < right; ++x) {
    int lit = 0;
    long column = 0;
    for (int y = top; y < bottom; ++y) {
      const Rgb p = shot.At(x, y);
      const int luminance = (p.r * 3 + p.g * 6 + p.b) / 10;
      column += luminance;
      if (p.r + p.g + p.b > 60) ++lit;
    }
    if (lit > (bottom - top) / 2) {
      ++run;
      sum += column;
    } else {
      close_run(x);
    }
  }
  close_run(right);
  return thumbnails;
}

// The mean luminance of each thumbnail in the strip, left to right.
std::vector<int> StripThumbnails(const Screenshot& shot) {
  std::vector<int> means;
  for (const StripThumbnail& t : StripThumbnailPlaces(shot)) means.push_back(t.mean);
  return means;
}

int Pictures(const std::vector<int>& thumbnails) {
  int n = 0;
  for (int mean : thumbnails) n += mean > 90;  // not the placeholder's grey
  return n;
}

std::string Describe(const std::vector<int>& thumbnails) {
  std::ostringstream text;
  text << thumbnails.size() << " thumbnails, means";
  for (int mean : thumbnails) text << " " << mean;
  return text.str();
}

// Pixels of a row of the tree that differ between two pictures of it: the
// label editor opening over the row changes most of them.
int RowChange(const Screenshot& a, const Screenshot& b, int y) {
  int changed = 0;
  for (int yy = y - 10; yy <= y + 10; ++yy)
    for (int x = a.width - kSideColumn; x < a.width; ++x) {
      const Rgb p = a.At(x, yy), q = b.At(x, yy);
      changed += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 60;
    }
  return changed;
}

// A copy that takes a while, as over a slow link: the pauses between the
// chunks are the copy's own pace, which the test is about.
void CopyInChunks(const std::string& from, const std::string& to, int chunks, std::chrono::milliseconds pause) {
  const std::string data = ReadFile(from);
  std::ofstream out(to, std::ios::binary);
  const size_t step = data.size() / chunks + 1;
  for (size_t at = 0; at < data.size(); at += step) {
    out.write(data.data() + at, std::streamsize(std::min(step, data.size() - at)));
    out.flush();
    std::this_thread::sleep_for(pause);
  }
}

class TreeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(Sample())) GTEST_SKIP() << "no sample DNG files in " << SamplesFolder();
    server_ = std::make_unique<XServer>();
    if (!server_->failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server_->failure();
    session_ = std::make_unique<HalvexSession>(*server_);
    // Folders of the user's own naming: the tree must read them from the
    // user-dirs file, not assume the defaults.
    const std::string home = session_->home();
    std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                       "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n"
                                                       "XDG_PICTURES_DIR=\"$HOME/Bilder Test\"\n";
    for (const char* folder : {"Schreibtisch", "Papiere", "Bilder Test", "start"})
      fs::create_directories(home + "/" + folder);
    Put("start/s.dng");
  }

  std::string Path(const std::string& relative) const { return session_->home() + "/" + relative; }
  void Put(const std::string& relative) { CopyFile(Sample(), Path(relative)); }

  // Starts on the start folder's picture (so the image view has replaced the
  // start page) and waits for its title.
  unsigned long StartOnPicture(const std::vector<std::string>& launcher = {}) {
    EXPECT_TRUE(session_->StartThrough(launcher, {Path("start/s.dng")}));
    unsigned long window = 0;
    window = session_->WaitForMainWindow(20s);
    EXPECT_NE(window, 0u) << session_->Log();
    if (window == 0) return 0;
    // Laid out and drawn: the picture's thumbnail shows in the strip.
    ExpectListed(window, "s.dng", 1);
    return window;
  }

  // Waits until the predicate holds on a picture of the window.
  template <class Predicate>
  bool WaitForScreen(unsigned long window, std::chrono::milliseconds timeout, Predicate predicate) {
    return session_->WaitForQuickScreen(window, timeout, predicate);
  }

  void ClickAt(unsigned long window, int x, int y) {
    const auto g = session_->Geometry(window);
    ASSERT_TRUE(g.has_value());
    session_->Tool({"xdotool", "mousemove", std::to_string(g->x + x), std::to_string(g->y + y), "click", "1"});
  }

  // A click on the selected row (the browsed folder), then Home: the root
  // is selected and the tree has the keys.
  void FocusTreeRoot(unsigned long window) {
    // Where it settles: the tree scrolls to it once the window has its size.
    std::optional<TreeRow> row, last;
    const bool settled = WaitForScreen(window, 5s, [&](const Screenshot& shot) {
      last = row;
      row = SelectedRow(shot);
      return row && last && row->x == last->x && row->y == last->y;
    });
    ASSERT_TRUE(settled) << "the browsed folder is not in view in the tree";
    // The click and the key reach the tree in their order.
    ClickAt(window, row->x, row->y);
    session_->Key(0, "Home");
  }

  void Type(const std::string& text) { session_->Tool({"xdotool", "type", "--delay", "30", text}); }

  // Types a folder's initials into the tree, then lets the program run for
  // the tree's own pause (half a second, which shows nothing), so that it
  // has forgotten them before the next key.
  void TypeInitials(const std::string& initials) {
    Type(initials);
    session_->LetRun(1s);
  }

  // Chooses a folder with the keys until the folder's first picture is
  // shown and the strip lists its pictures, and so they stay once the
  // program has read every key. A busy program reads keys late: the tree,
  // which joins the letters it reads within its pause into one search, may
  // then take a word's letters apart (the last ones choosing another folder)
  // or join them with the word before (finding nothing). The keys are then
  // given again.
  bool ChooseFolder(unsigned long window, const std::function<void()>& keys, const std::string& first, int pictures) {
    const auto listed = [&] {
      if (session_->MainTitle() != first + kTitle) return false;
      const auto shot = session_->QuickCapture(window);
      if (!shot) return false;
      const std::vector<int> seen = StripThumbnails(*shot);
      return int(seen.size()) == pictures && Pictures(seen) == pictures;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
      keys();
      if (session_->Until(15s, listed, 100ms)) {
        session_->LetRun(1s);
        if (listed()) return true;
      }
    }
    ADD_FAILURE() << "the keys never chose the folder of " << first << "; shown: " << session_->MainTitle();
    return false;
  }

  // Waits for the title of the folder's first picture and for the strip to
  // show that many pictures.
  void ExpectListed(unsigned long window, const std::string& first, int pictures) {
    EXPECT_TRUE(session_->WaitForTitle(first + kTitle, 20s)) << "shown: " << session_->MainTitle();
    std::vector<int> seen;
    const bool shown = WaitForScreen(window, 10s, [&](const Screenshot& shot) {
      seen = StripThumbnails(shot);
      return int(seen.size()) == pictures && Pictures(seen) == pictures;
    });
    EXPECT_TRUE(shown) << "wanted " << pictures << " pictures in the strip; " << Describe(seen);
  }

  void CloseAndExpectCleanExit(unsigned long window) { EXPECT_EQ(CloseFault(*session_, window), ""); }

  std::string StoredPicturesPath() {
    const std::string text = ReadFile(session_->config_file());
    const size_t at = text.find("PicturesPath=");
    if (at == std::string::npos) return {};
    return text.substr(at + 13, text.find('\n', at) - at - 13);
  }

  // Starts on the start folder's picture, then goes with the keys to the
  // folder "Bilder Test/trip" (beside "other" and "notes.txt") and its picture.
  unsigned long StartOnTrip() {
    fs::create_directories(Path("Bilder Test/trip"));
    fs::create_directories(Path("Bilder Test/other"));
    std::ofstream(Path("Bilder Test/notes.txt")) << "keep\n";
    Put("Bilder Test/trip/x.dng");
    const unsigned long window = StartOnPicture();
    if (window == 0) return 0;
    // From the root, "Bilder Test", opened; then "trip" in it.
    ChooseFolder(
        window,
        [&] {
          FocusTreeRoot(window);
          TypeInitials("bild");
          session_->Key(0, "Right");
          TypeInitials("t");
        },
        "x.dng", 1);
    return window;
  }

  // The selected row, clicked again, opens the label editor. A click a few
  // pixels from the last one is never taken with it for a double click,
  // however close in time the busy server takes them.
  bool StartEditing(unsigned long window) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto shot = session_->QuickCapture(window);
      if (!shot) return false;
      const auto row = SelectedRow(*shot);
      if (!row) return false;
      ClickAt(window, row->x + (editClicks_++ % 2 == 0 ? -4 : 4), row->y);
      if (WaitForScreen(window, 3s, [&](const Screenshot& s) { return RowChange(*shot, s, row->y) > 150; }))
        return true;
    }
    return false;
  }

  std::string FolderState() {
    std::string state;
    for (const auto& entry : fs::recursive_directory_iterator(Path("Bilder Test")))
      state += entry.path().string().substr(Path("Bilder Test").size()) + "\n";
    return state + ReadFile(Path("Bilder Test/notes.txt"));
  }

  std::unique_ptr<XServer> server_;
  std::unique_ptr<HalvexSession> session_;
  int editClicks_ = 0;
};

// The desktop is the root; the documents and pictures folders follow under
// the names the user-dirs file gives them; each lists its own pictures.
TEST_F(TreeWindow, UserFoldersAreInTheTreeAndSelectingOneListsItInTheStrip) {
  // Enough folders before the browsed one that it lies below the tree's
  // first screenful: the tree scrolls it into view at start.
  for (int i = 0; i < 40; ++i) fs::create_directories(Path(std::string("a") + std::to_string(100 + i)));
  Put("Schreibtisch/desk.dng");
  Put("Papiere/doc.dng");
  for (const char* name : {"b1.dng", "b2.dng", "b3.dng"}) Put(std::string("Bilder Test/") + name);
  const unsigned long window = StartOnPicture();
  ASSERT_NE(window, 0u);
  ASSERT_NO_FATAL_FAILURE(FocusTreeRoot(window));
  ExpectListed(window, "desk.dng", 1);
  const struct {
    const char* typed;  // a person's initials of the folder's name
    const char* first;
    int pictures;
  } cases[] = {{"pap", "doc.dng", 1}, {"bild", "b1.dng", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ChooseFolder(
        window, [&] { TypeInitials(c.typed); }, c.first, c.pictures);
    ExpectListed(window, c.first, c.pictures);
  }
  CloseAndExpectCleanExit(window);
  EXPECT_EQ(StoredPicturesPath(), Path("Bilder Test/"));
}

// The launcher that gives the program a mount of its own: a folder of the
// test bound under the removable-media folder in a private mount namespace.
std::vector<std::string> MountingLauncher(const std::string& card, const std::string& media, bool user_namespace) {
  std::vector<std::string> launcher = {"unshare"};
  if (user_namespace) launcher.push_back("--map-root-user");
  for (const char* word : {"--mount", "--propagation", "private", "sh", "-c"}) launcher.push_back(word);
  launcher.push_back(
      "mount -t tmpfs -o size=64k,mode=755 halvex-test \"$2\" && mkdir \"$2/HalvexCard\" && "
      "mount --bind \"$1\" \"$2/HalvexCard\" && shift 2 && exec \"$@\"");
  launcher.push_back("sh");
  launcher.push_back(card);
  launcher.push_back(media);
  return launcher;
}

TEST_F(TreeWindow, AMountedFolderIsADriveOfTheComputerAndListsItsPictures) {
  const std::string card = fs::path(session_->home()).parent_path() / "card";
  fs::create_directories(card);
  CopyFile(Sample(), card + "/c1.dng");
  CopyFile(Sample(), card + "/c2.dng");
  const std::string media = fs::is_directory("/media") ? "/media" : "/mnt";
  // The system may refuse mount namespaces (a container without the right);
  // then there is nothing to show.
  std::vector<std::string> launcher;
  for (bool user_namespace : {geteuid() != 0, geteuid() == 0}) {
    auto candidate = MountingLauncher(card, media, user_namespace);
    candidate.push_back("true");
    if (RunCommand(candidate, {}, 10s).status == 0) {
      candidate.pop_back();
      launcher = candidate;
      break;
    }
  }
  if (launcher.empty()) GTEST_SKIP() << "this system refuses a private mount of a test folder under " << media;
  const unsigned long window = StartOnPicture(launcher);
  ASSERT_NE(window, 0u);
  // The schreibtisch has no folders, so the computer is the root's last item
  // and its last drive, the newest mount, is the tree's last row: End.
  ASSERT_NO_FATAL_FAILURE(FocusTreeRoot(window));
  session_->Key(0, "End");
  ExpectListed(window, "c1.dng", 2);
  CloseAndExpectCleanExit(window);
  EXPECT_EQ(StoredPicturesPath(), media + "/HalvexCard/");
}

TEST_F(TreeWindow, RenamingAFolderInTheTreeRenamesItOnDiskAndRefusesClashes) {
  const unsigned long window = StartOnTrip();
  ASSERT_NE(window, 0u);

  auto start_editing = [&] { return StartEditing(window); };
  auto folder_state = [&] { return FolderState(); };
  const std::string before = folder_state();

  // Each refused name shows its message and changes nothing on disk.
  const char* refused[] = {
      "other",      // a folder of that name
      "notes.txt",  // a file of that name: the same message
      "bad:name",   // not a name: another message
  };
  std::map<std::string, Screenshot> dialogs;
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(start_editing()) << "no label editor after a slow click on the selected folder";
    Type(name);
    session_->Key(0, "Return");
    const unsigned long dialog = session_->WaitForWindow("Error", 10s);
    ASSERT_NE(dialog, 0u) << "no refusal";
    EXPECT_TRUE(session_->WaitForStill(dialog, 5s, [&](const Screenshot& shot) {
      dialogs[name] = shot;
      return shot;
    })) << "the refusal was not drawn";
    session_->Key(dialog, "Return");
    WaitUntilGone(*session_, "Error", 5s);
    EXPECT_EQ(session_->FindWindow("Error"), 0u);
    EXPECT_EQ(folder_state(), before) << "the folder changed on disk";
  }
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs["notes.txt"].pixels, dialogs["other"].pixels) << "a file and a folder of the name differ";
  EXPECT_NE(dialogs["bad:name"].pixels, dialogs["other"].pixels) << "an invalid name shows the clash's message";

  ASSERT_TRUE(start_editing());
  Type("journey");
  session_->Key(0, "Return");
  session_->Until(10s, [&] { return fs::exists(Path("Bilder Test/journey/x.dng")); });
  EXPECT_TRUE(fs::exists(Path("Bilder Test/journey/x.dng")));
  EXPECT_FALSE(fs::exists(Path("Bilder Test/trip")));
  EXPECT_EQ(session_->FindWindow("Error"), 0u);
  EXPECT_EQ(session_->FindWindow("Error Renaming Folder"), 0u);
  // The strip follows the folder under its new name.
  ExpectListed(window, "x.dng", 1);
  CloseAndExpectCleanExit(window);
  EXPECT_EQ(StoredPicturesPath(), Path("Bilder Test/journey"));
}

// A name the system refuses (longer than a name may be) is refused at once
// with the system's reason, the window answering all along; a name of blanks
// is not a name. Nothing is renamed.
TEST_F(TreeWindow, ARenameTheSystemRefusesSaysWhyAtOnceAndABlankNameIsNotAName) {
  const unsigned long window = StartOnTrip();
  ASSERT_NE(window, 0u);
  const std::string before = FolderState();
  const struct {
    std::string name;
    const char* caption;
    std::string message;
  } cases[] = {
      {std::string(300, 'n'), "Error Renaming Folder",
       "The folder cannot be renamed.\nFile name too long: " + Path("Bilder Test/" + std::string(300, 'n'))},
      {"   ", "Error", "Not a valid directory name."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    ASSERT_TRUE(StartEditing(window)) << "no label editor after a slow click on the selected folder";
    session_->Tool({"xdotool", "type", "--delay", "2", c.name}, 20s);
    session_->Key(0, "Return");
    const unsigned long dialog = session_->WaitForWindow(c.caption, 10s);
    ASSERT_NE(dialog, 0u) << "no refusal";
    EXPECT_NE(session_->Log().find(std::string(c.caption) + ": " + c.message), std::string::npos) << session_->Log();
    session_->Key(dialog, "Return");
    WaitUntilGone(*session_, c.caption, 5s);
    EXPECT_EQ(FolderState(), before) << "the folder changed on disk";
  }
  EXPECT_EQ(session_->Log().find("Access denied"), std::string::npos);
  EXPECT_EQ(session_->Log().find("already exists"), std::string::npos);
  CloseAndExpectCleanExit(window);
}

// Pixels of the image view (left of the side column, above the strip) that
// differ between two pictures of the window.
int ViewChange(const Screenshot& a, const Screenshot& b) {
  int changed = 0;
  for (int y = 0; y < a.height - kStripHeight; y += 2)
    for (int x = 0; x < a.width - kSideColumn; x += 2) {
      const Rgb p = a.At(x, y), q = b.At(x, y);
      changed += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 60;
    }
  return changed;
}

// After a click on a thumbnail, into the picture or on a folder of the tree,
// the keys belong to the picture: Right and Left step through the folder and
// D shows the diagnostics, where before they moved the tree's selection and
// D type-selected "Desktop". Folders chosen with the keys leave the keys with
// the tree, so typing goes on choosing folders.
TEST_F(TreeWindow, ClicksOnAThumbnailThePictureOrAFolderLeaveTheKeysWithThePicture) {
  for (const char* name :
       {"Papiere/d1.dng", "Papiere/d2.dng", "Bilder Test/b1.dng", "Bilder Test/b2.dng", "Bilder Test/b3.dng"})
    Put(name);
  const unsigned long window = StartOnPicture();
  ASSERT_NE(window, 0u);
  const auto g = session_->Geometry(window);
  ASSERT_TRUE(g);
  ASSERT_NO_FATAL_FAILURE(FocusTreeRoot(window));
  ChooseFolder(
      window, [&] { TypeInitials("pap"); }, "d1.dng", 2);
  ExpectListed(window, "d1.dng", 2);
  std::optional<TreeRow> papers;
  ASSERT_TRUE(
      WaitForScreen(window, 5s, [&](const Screenshot& shot) { return (papers = SelectedRow(shot)).has_value(); }));

  // A click into the picture, then Right: the second picture.
  ClickAt(window, (g->width - kSideColumn) / 2, (g->height - kStripHeight) / 2);
  session_->Key(0, "Right");
  EXPECT_TRUE(session_->WaitForTitle("d2.dng" + kTitle, 10s))
      << "Right did not step on; shown: " << session_->MainTitle();

  // Back in the tree, the keys choose "Bilder Test"; a click on its second
  // thumbnail, then Right: the third picture.
  ASSERT_NO_FATAL_FAILURE(FocusTreeRoot(window));
  ChooseFolder(
      window, [&] { TypeInitials("bild"); }, "b1.dng", 3);
  ExpectListed(window, "b1.dng", 3);
  std::vector<StripThumbnail> places;
  ASSERT_TRUE(WaitForScreen(window, 5s, [&](const Screenshot& shot) {
    places = StripThumbnailPlaces(shot);
    return places.size() == 3;
  }));
  ClickAt(window, places[1].x, g->height - kStripHeight + 62);
  ASSERT_TRUE(session_->WaitForTitle("b2.dng" + kTitle, 10s)) << "shown: " << session_->MainTitle();
  session_->Key(0, "Right");
  EXPECT_TRUE(session_->WaitForTitle("b3.dng" + kTitle, 10s))
      << "Right did not step on; shown: " << session_->MainTitle();

  // D shows the diagnostics over the picture; the tree keeps its folder.
  std::optional<Screenshot> before;
  ASSERT_TRUE(session_->WaitForStill(
      window, 20s, [](const Screenshot& s) { return s.Crop(0, 0, s.width - kSideColumn, s.height - kStripHeight); },
      [&](const Screenshot& s) { return (before = s, true); }))
      << "the picture did not settle";
  session_->Key(0, "d");
  EXPECT_TRUE(WaitForScreen(window, 5s, [&](const Screenshot& shot) { return ViewChange(*before, shot) > 50; }))
      << "D showed no diagnostics";
  // That the folder stays is an absence, with no sign to wait for: a folder
  // chosen would have opened its first picture within this much of the
  // program's time.
  session_->LetRun(500ms);
  EXPECT_EQ(session_->MainTitle(), "b3.dng" + kTitle);
  session_->Key(0, "d");

  // A click on a folder in the tree opens its first picture; Right steps on.
  ClickAt(window, papers->x, papers->y);
  ASSERT_TRUE(session_->WaitForTitle("d1.dng" + kTitle, 10s)) << "shown: " << session_->MainTitle();
  session_->Key(0, "Right");
  EXPECT_TRUE(session_->WaitForTitle("d2.dng" + kTitle, 10s))
      << "Right did not step on; shown: " << session_->MainTitle();
  CloseAndExpectCleanExit(window);
}

// Files copied into the browsed folder join the strip with their pictures,
// also when the copy takes a while.
TEST_F(TreeWindow, FilesCopiedIntoTheBrowsedFolderAppearInTheStrip) {
  const unsigned long window = StartOnPicture();
  ASSERT_NE(window, 0u);
  const struct {
    const char* name;
    int chunks;  // written in that many pieces, 150 ms apart
    int pictures;
  } cases[] = {{"b.dng", 1, 2}, {"c.dng", 8, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Other files arrive too and stay out of the strip.
    std::ofstream(Path(std::string("start/") + c.name + ".txt")) << "notes\n";
    CopyInChunks(Sample(), Path(std::string("start/") + c.name), c.chunks, 150ms);
    std::vector<int> seen;
    const bool shown = WaitForScreen(window, 10s, [&](const Screenshot& shot) {
      seen = StripThumbnails(shot);
      return int(seen.size()) == c.pictures && Pictures(seen) == c.pictures;
    });
    EXPECT_TRUE(shown) << "wanted " << c.pictures << " pictures; " << Describe(seen);
  }
  CloseAndExpectCleanExit(window);
}

}  // namespace
}  // namespace halvex::gui_test
