// Finding the browsed folder after another program filed it somewhere below
// the folders above it, within bounds.
#include "platform/folder_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_faults.h"

namespace halvex::platform {
namespace {

namespace fs = std::filesystem;

struct stat StatOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// The folders a whole search of the home folder reads: every one that is
// not hidden and not inside a hidden one, the home folder itself with them.
size_t FoldersToRead(const fs::path& home) {
  size_t folders = 1;
  for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string()[0] == '.') {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory() && !it->is_symlink()) ++folders;
  }
  return folders;
}

// A photographer's home folder: shoots in a library of Pictures, an archive,
// years beside the library, documents, a trash; ten files in each shoot.
void MakeHome(const fs::path& home) {
  for (const char* folder : {"Pictures/lib/archive", "Pictures/lib/2025/11/trip", "Pictures/2024/03",
                             "Documents/letters", ".local/share/Trash/files", ".cache/thumbnails"})
    fs::create_directories(home / folder);
  for (int i = 0; i < 10; ++i) std::ofstream(home / "Pictures/lib/2025/11/trip" / ("IMG_" + std::to_string(i))) << i;
}

// The shoot browsed (or a folder above it) filed by another program: beside
// it, one level down into an archive, into a dated folder made for it, six
// levels down, into a dated tree beside its parent, its parent moved into a
// dated tree, elsewhere in the home folder, under a name that is not UTF-8:
// found by its identity, every folder read once at most. Into a trash (a
// hidden folder), out of the home folder, or deleted: not found, and the
// search read each folder of the home folder once and nothing outside it.
TEST(FindMovedFolder, AShootFiledAnywhereBelowTheFoldersAboveItIsFoundAndNothingIsReadTwice) {
  const struct {
    const char* what;
    const char* browsed;  // below the home folder
    const char* from;     // what the other program moves, below the home folder
    const char* to;
    const char* found;  // where the browsed folder is then; null: not found
  } cases[] = {
      {"renamed beside", "Pictures/lib/shoot", "Pictures/lib/shoot", "Pictures/lib/shoot 2", "Pictures/lib/shoot 2"},
      {"one level down into an archive", "Pictures/lib/shoot", "Pictures/lib/shoot", "Pictures/lib/archive/shoot",
       "Pictures/lib/archive/shoot"},
      {"into a dated folder made for it", "Pictures/lib/shoot", "Pictures/lib/shoot", "Pictures/lib/2026/12/shoot",
       "Pictures/lib/2026/12/shoot"},
      {"six levels down", "Pictures/lib/shoot", "Pictures/lib/shoot", "Pictures/lib/a/b/c/d/e/f/shoot",
       "Pictures/lib/a/b/c/d/e/f/shoot"},
      {"into a dated tree beside its parent", "Pictures/lib/shoot", "Pictures/lib/shoot",
       "Pictures/2024/03/\xE6\x92\xAE\xE5\xBD\xB1", "Pictures/2024/03/\xE6\x92\xAE\xE5\xBD\xB1"},
      {"its parent moved into a dated tree", "Pictures/lib/events/shoot", "Pictures/lib/events",
       "Pictures/lib/2025/11/events", "Pictures/lib/2025/11/events/shoot"},
      {"elsewhere in the home folder", "Pictures/lib/shoot", "Pictures/lib/shoot", "Documents/letters/old shoot",
       "Documents/letters/old shoot"},
      {"a name that is not UTF-8", "Pictures/lib/shoot", "Pictures/lib/shoot", "Pictures/lib/2026/\xFF\xFE",
       "Pictures/lib/2026/\xFF\xFE"},
      {"into the trash", "Pictures/lib/shoot", "Pictures/lib/shoot", ".local/share/Trash/files/shoot", nullptr},
      {"out of the home folder", "Pictures/lib/shoot", "Pictures/lib/shoot", "../elsewhere/shoot", nullptr},
      {"deleted", "Pictures/lib/shoot", "Pictures/lib/shoot", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchFolder scratch;
    const fs::path home = scratch / "home";
    MakeHome(home);
    fs::create_directories(scratch / "elsewhere");
    const fs::path browsed = home / c.browsed;
    fs::create_directories(browsed);
    const struct stat st = StatOf(browsed);
    if (c.to != nullptr) {
      fs::create_directories((home / c.to).parent_path());
      fs::rename(home / c.from, home / c.to);
    } else {
      fs::remove_all(home / c.from);
    }
    const size_t all = FoldersToRead(home);
    FolderSearchCost cost;
    const fs::path found = FindMovedFolder(browsed, st.st_dev, st.st_ino, home, {}, nullptr, &cost);
    EXPECT_EQ(found, c.found ? home / c.found : fs::path());
    EXPECT_FALSE(cost.cut_short);
    if (c.found) EXPECT_LE(cost.folders, all);
    else EXPECT_EQ(cost.folders, all) << "folders read, of the home folder's " << all;
  }
}

// A search reads no more folders or entries than its bounds, and none once
// its caller stops it or its time is out: it says it was cut short, and
// finds nothing farther. A tree of 300 folders of ten files each, the
// folder filed below all of them.
TEST(FindMovedFolder, ASearchReadsNoMoreThanItsBoundsAndStopsWhenAsked) {
  testing::ScratchFolder scratch;
  const fs::path home = scratch / "home";
  for (int year = 0; year < 3; ++year)
    for (int month = 0; month < 100; ++month) {
      const fs::path shoot = home / std::to_string(year) / std::to_string(month);
      fs::create_directories(shoot);
      for (int i = 0; i < 10; ++i) std::ofstream(shoot / std::to_string(i)) << i;
    }
  const fs::path browsed = home / "shoot";
  fs::create_directories(browsed);
  const struct stat st = StatOf(browsed);
  const fs::path deep = home / "2" / "99" / "filed" / "shoot";
  fs::create_directories(deep.parent_path());
  fs::rename(browsed, deep);

  FolderSearchCost whole;
  EXPECT_EQ(FindMovedFolder(browsed, st.st_dev, st.st_ino, home, {}, nullptr, &whole), deep);
  EXPECT_FALSE(whole.cut_short);
  EXPECT_GT(whole.folders, 300u);
  EXPECT_GT(whole.entries, 3000u);

  const struct {
    const char* what;
    FolderSearchBounds bounds;
    bool stop;
    size_t most_folders, most_entries;
  } cases[] = {
      {"50 folders", {50, 1000000, std::chrono::milliseconds(60000)}, false, 50, 1000000},
      {"1000 entries", {20000, 1000, std::chrono::milliseconds(60000)}, false, 20000, 1000},
      {"stopped", {}, true, 0, 0},
      {"out of time", {20000, 1000000, std::chrono::milliseconds(0)}, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::atomic<bool> stop{c.stop};
    FolderSearchCost cost;
    EXPECT_EQ(FindMovedFolder(browsed, st.st_dev, st.st_ino, home, c.bounds, &stop, &cost), fs::path());
    EXPECT_TRUE(cost.cut_short);
    EXPECT_LE(cost.folders, c.most_folders);
    EXPECT_LE(cost.entries, c.most_entries);
    EXPECT_LT(cost.folders, whole.folders);
  }
}

// Links are not followed: a link in the home folder to a folder outside it
// (a card's folder, a network share), and one that leads back up into the
// home folder (a loop), are neither searched nor gone into. A shoot, and a
// picture, moved out of the home folder to where the first link leads are
// not found through it, and the search reads each folder of the home folder
// once, as many as there are without the links.
TEST(FindMovedEntry, LinksToFoldersAreNotFollowed) {
  testing::ScratchFolder scratch;
  const fs::path home = scratch / "home";
  MakeHome(home);
  const fs::path outside = scratch / "card";
  fs::create_directories(outside / "2026/12/17");
  fs::create_directories(home / "Pictures/lib/shoot");
  fs::create_directories(home / "Pictures/lib/other");
  std::ofstream(home / "Pictures/lib/other/IMG_0101.dng") << "the shown picture";
  const struct stat folder = StatOf(home / "Pictures/lib/shoot");
  const struct stat file = StatOf(home / "Pictures/lib/other/IMG_0101.dng");
  fs::rename(home / "Pictures/lib/shoot", outside / "2026/12/shoot");
  fs::rename(home / "Pictures/lib/other/IMG_0101.dng", outside / "2026/12/17/IMG_0101.dng");
  const size_t all = FoldersToRead(home);
  fs::create_directory_symlink(outside, home / "Pictures/lib/card");
  fs::create_directory_symlink(home, home / "Pictures/lib/other/back home");
  ASSERT_EQ(FoldersToRead(home), all);

  FolderSearchCost cost;
  EXPECT_EQ(FindMovedFolder(home / "Pictures/lib/shoot", folder.st_dev, folder.st_ino, home, {}, nullptr, &cost),
            fs::path());
  EXPECT_EQ(cost.folders, all) << "folders read, of the home folder's " << all;
  cost = {};
  EXPECT_EQ(FindMovedEntry(home / "Pictures/lib/other/IMG_0101.dng", {file.st_dev, file.st_ino, false, {}}, home, {},
                           nullptr, &cost),
            fs::path());
  EXPECT_EQ(cost.folders, all) << "folders read, of the home folder's " << all;
  EXPECT_FALSE(cost.cut_short);
}

// Another disk mounted in a folder searched (a card mounted in the home
// folder; a small tmpfs here, in a mount namespace of the test's own) is
// not read: a search for a folder, and one for a file, that find nothing
// read every folder of the home folder but the card's. Skipped where the
// system gives the test no mount namespace of its own.
TEST(FindMovedEntry, AnotherDiskMountedBelowIsNotSearched) {
  testing::ScratchFolder scratch;
  const fs::path home = scratch / "home";
  MakeHome(home);
  const fs::path card = home / "Pictures/card";
  fs::create_directories(card);
  fs::create_directories(home / "Pictures/lib/shoot");
  std::ofstream(home / "Pictures/lib/IMG_0101.dng") << "the shown picture";
  const struct stat folder = StatOf(home / "Pictures/lib/shoot");
  const struct stat file = StatOf(home / "Pictures/lib/IMG_0101.dng");
  fs::remove(home / "Pictures/lib/shoot");
  fs::remove(home / "Pictures/lib/IMG_0101.dng");
  // The card's folder, empty, is the one folder not read.
  const size_t all = FoldersToRead(home) - 1;

  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child alone: its answer, or why it could not give one, goes
    // through the pipe.
    ::close(pipe_fds[0]);
    const auto say = [&](const std::string& text) {
      (void)!::write(pipe_fds[1], text.data(), text.size());
      ::_exit(0);
    };
    const auto write_file = [](const char* path, const std::string& text) {
      const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
      const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
      if (fd >= 0) ::close(fd);
      return written;
    };
    if (uid != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) say(std::string("skip unshare: ") + std::strerror(errno));
      write_file("/proc/self/setgroups", "deny");
      if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        say(std::string("skip the user namespace's maps: ") + std::strerror(errno));
    } else if (::unshare(CLONE_NEWNS) != 0) {
      say(std::string("skip unshare: ") + std::strerror(errno));
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      say(std::string("skip private mounts: ") + std::strerror(errno));
    if (::mount("halvex-card", card.c_str(), "tmpfs", 0, "size=1m") != 0)
      say(std::string("skip mounting a tmpfs: ") + std::strerror(errno));
    std::error_code error;
    for (const char* inside : {"DCIM/100CANON", "DCIM/101CANON", "MISC", "2026/12/17"})
      fs::create_directories(card / inside, error);
    struct stat mounted {};
    if (::stat(card.c_str(), &mounted) != 0 || mounted.st_dev == folder.st_dev) say("skip: no tmpfs on the card");
    FolderSearchCost for_folder, for_file;
    const fs::path found_folder =
        FindMovedFolder(home / "Pictures/lib/shoot", folder.st_dev, folder.st_ino, home, {}, nullptr, &for_folder);
    const fs::path found_file = FindMovedEntry(home / "Pictures/lib/IMG_0101.dng",
                                               {file.st_dev, file.st_ino, false, {}}, home, {}, nullptr, &for_file);
    say(std::to_string(for_folder.folders) + " " + std::to_string(for_file.folders) + " " +
        std::to_string(found_folder.empty() && found_file.empty()));
  }
  ::close(pipe_fds[1]);
  std::string said;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(got));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  if (said.rfind("skip", 0) == 0) GTEST_SKIP() << "no mount namespace of the test's own: " << said;
  EXPECT_EQ(said, std::to_string(all) + " " + std::to_string(all) + " 1")
      << "folders read for a folder and for a file, of the home folder's " << all << " not on the card";
}

// The folders searched go up from the parent to the home folder, past the
// folders of the path that moved along, and never to the system's top.
TEST(FoldersAboveOnItsDisk, FromTheParentUpToTheHomeFolderOrTheDisksTopButNeverTheSystemsTop) {
  testing::ScratchFolder scratch;
  const fs::path home = scratch / "home";
  fs::create_directories(home / "Pictures/lib");
  const dev_t device = StatOf(home).st_dev;
  EXPECT_EQ(FoldersAboveOnItsDisk(home / "Pictures/lib/events/shoot", device, home),
            (std::vector<fs::path>{home / "Pictures/lib", home / "Pictures", home}))
      << "the folder of the path gone is passed over";
  EXPECT_EQ(FoldersAboveOnItsDisk(home / "Pictures/lib/shoot/", device, home.string() + "/"),
            (std::vector<fs::path>{home / "Pictures/lib", home / "Pictures", home}));
  // Not below the home folder: up to the top of its disk, short of "/".
  const std::vector<fs::path> above = FoldersAboveOnItsDisk(home / "Pictures/lib/shoot", device, scratch / "other");
  ASSERT_GE(above.size(), 4u);
  EXPECT_EQ(above[3], scratch.path());
  for (size_t i = 1; i < above.size(); ++i) EXPECT_EQ(above[i], above[i - 1].parent_path());
  EXPECT_NE(above.back(), fs::path("/"));
  const fs::path beyond = above.back().parent_path();
  EXPECT_TRUE(beyond == fs::path("/") || StatOf(beyond).st_dev != device) << beyond;
  // Another disk's folders are not its own.
  EXPECT_TRUE(FoldersAboveOnItsDisk(home / "Pictures/lib/shoot", device + 1, home).empty());
}

}  // namespace
}  // namespace halvex::platform
