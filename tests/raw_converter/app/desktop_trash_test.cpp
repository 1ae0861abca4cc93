// Deleted pictures go to the freedesktop.org trash, restorable from there.
#include "raw_converter/app/desktop_trash.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "support/file_name_cases.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

class DesktopTrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/halvex-trash-XXXXXX";
    root_ = mkdtemp(pattern);
    trash_ = root_ + "/data/Trash";
    const char* old = getenv("XDG_DATA_HOME");
    if (old != nullptr) saved_ = old;
    had_ = old != nullptr;
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    fs::create_directories(root_ + "/pictures");
  }
  void TearDown() override {
    if (had_) {
      setenv("XDG_DATA_HOME", saved_.c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    fs::remove_all(root_);
  }
  std::string Picture(const std::string& folder, const std::string& name, const std::string& content) {
    fs::create_directories(root_ + "/" + folder);
    const std::string path = root_ + "/" + folder + "/" + name;
    std::ofstream(path) << content;
    return path;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string root_, trash_, saved_;
  bool had_ = false;
};

TEST_F(DesktopTrashTest, MovesTheFileAndRecordsWhereItCameFrom) {
  const std::string path = Picture("pictures", "beach day.dng", "raw");
  std::string error;
  ASSERT_TRUE(MoveToTrash(path, &error)) << error;
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(Read(trash_ + "/files/beach day.dng"), "raw");
  const std::string info = Read(trash_ + "/info/beach day.dng.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
  EXPECT_NE(info.find("Path=" + TrashInfoPath(path) + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("%20"), std::string::npos);
  EXPECT_NE(info.find("\nDeletionDate="), std::string::npos);
}

TEST_F(DesktopTrashTest, SecondFileOfTheSameNameKeepsTheFirst) {
  std::string error;
  ASSERT_TRUE(MoveToTrash(Picture("pictures", "a.dng", "first"), &error)) << error;
  ASSERT_TRUE(MoveToTrash(Picture("other", "a.dng", "second"), &error)) << error;
  EXPECT_EQ(Read(trash_ + "/files/a.dng"), "first");
  EXPECT_EQ(Read(trash_ + "/files/a.dng.2"), "second");
  EXPECT_TRUE(fs::exists(trash_ + "/info/a.dng.2.trashinfo"));
}

TEST_F(DesktopTrashTest, MissingFileIsAnErrorAndLeavesNoRecord) {
  std::string error;
  EXPECT_FALSE(MoveToTrash(root_ + "/pictures/gone.dng", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(trash_ + "/info/gone.dng.trashinfo"));
}

TEST(TrashInfoPathTest, EncodesEverythingButPlainPathCharacters) {
  EXPECT_EQ(TrashInfoPath("/home/ann/Pictures/IMG_0001.CR2"), "/home/ann/Pictures/IMG_0001.CR2");
  EXPECT_EQ(TrashInfoPath("/a b/%/\xC3\xBC.dng"), "/a%20b/%25/%C3%BC.dng");
}

// Pictures of every name go to the trash, the longest too, whose entry gets
// a shorter name (the info file's name adds ".trashinfo" to it); the info
// file records the whole path in ASCII, each other byte percent-encoded.
TEST_F(DesktopTrashTest, PicturesOfEveryNameGoToTheTrashAndTheirPathsAreRecordedWhole) {
  for (const test_support::NameCase& c : test_support::PhotographerNames()) {
    SCOPED_TRACE(c.title);
    const std::string path = Picture(c.folder, c.base + ".dng", "raw");
    std::string error;
    ASSERT_TRUE(MoveToTrash(path, &error)) << error;
    EXPECT_FALSE(fs::exists(path));
    bool found = false;
    for (const auto& entry : fs::directory_iterator(trash_ + "/info")) {
      const std::string info = Read(entry.path());
      const size_t at = info.find("Path=");
      ASSERT_NE(at, std::string::npos) << info;
      const std::string recorded = info.substr(at + 5, info.find('\n', at) - at - 5);
      for (char ch : recorded) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << recorded;
      std::string decoded;
      for (size_t i = 0; i < recorded.size(); ++i) {
        if (recorded[i] == '%' && i + 2 < recorded.size()) {
          decoded += char(std::stoi(recorded.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          decoded += recorded[i];
        }
      }
      if (decoded != path) continue;
      found = true;
      const std::string name = entry.path().filename().native();
      const std::string trashed = name.substr(0, name.size() - std::string(".trashinfo").size());
      EXPECT_EQ(Read(trash_ + "/files/" + trashed), "raw");
    }
    EXPECT_TRUE(found) << "no info file records " << path;
  }
}

// Runs the body in a child process with a mount namespace of its own (in a
// user namespace where the test does not run as root), where it mounts disks
// that end with it; what it found wrong comes back as text. No value when the
// system refuses such a namespace.
std::optional<std::string> InPrivateMounts(const std::function<void(std::string& faults)>& body) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "no pipe";
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    const auto write_file = [](const char* path, const std::string& text) { std::ofstream(path) << text; };
    if (unshare(CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0) _exit(77);
    if (uid != 0) {
      write_file("/proc/self/setgroups", "deny");
      write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
      write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    std::string faults;
    body(faults);
    if (!faults.empty() && write(pipe_ends[1], faults.data(), faults.size()) < 0) _exit(1);
    _exit(0);
  }
  close(pipe_ends[1]);
  if (child < 0) {
    close(pipe_ends[0]);
    return "no child process";
  }
  std::string faults;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) faults.append(buffer, size_t(n));
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) faults += "the child process ended badly\n";
  return faults;
}

bool MountTmpfs(const std::string& at) {
  std::filesystem::create_directories(at);
  return mount("halvex-disk", at.c_str(), "tmpfs", 0, "size=4m") == 0;
}
bool Bind(const std::string& from, const std::string& at) {
  std::filesystem::create_directories(at);
  return mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
}
// A picture's file (its folders made), its path.
std::string PictureAt(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "raw";
  return path;
}
void FolderOfMode(const std::string& path, mode_t mode) {
  std::filesystem::create_directories(path);
  chmod(path.c_str(), mode);
}
bool MakeReadOnly(const std::string& at, bool bind) {
  return mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | (bind ? MS_BIND : 0), nullptr) == 0;
}

// A picture on a disk other than the home trash's (a memory card, a second
// drive, a folder bound somewhere else): it goes to the trash at the top of
// its own disk, as the freedesktop.org trash has it, and records its path
// from there; the home trash is neither used nor made. A disk that cannot be
// written keeps the picture and says why in the system's words.
TEST_F(DesktopTrashTest, APictureOnAnotherDiskGoesToTheTrashAtThatDisksTop) {
  const struct Case {
    const char* what;
    // Mounts what the case needs under the root and gives the picture's
    // path as the photographer reaches it; empty when a mount failed.
    std::function<std::string(const std::string& root)> setup;
    // The disk's top below the root, the trash folder below the top (""
    // when nothing moves) and the path its info file records.
    const char* top;
    const char* trash;
    const char* recorded;
  } cases[] = {
      {"a memory card",
       [](const std::string& root) { return MountTmpfs(root + "/card") ? PictureAt(root + "/card/DCIM/a.dng") : ""; },
       "card", ".Trash-$uid", "DCIM/a.dng"},
      {"a disk whose administrator set up a shared trash",
       [](const std::string& root) {
         if (!MountTmpfs(root + "/card")) return std::string();
         FolderOfMode(root + "/card/.Trash", 01777);
         return PictureAt(root + "/card/a.dng");
       },
       "card", ".Trash/$uid", "a.dng"},
      {"a shared trash without the sticky bit, which anyone could take over",
       [](const std::string& root) {
         if (!MountTmpfs(root + "/card")) return std::string();
         FolderOfMode(root + "/card/.Trash", 0777);
         return PictureAt(root + "/card/a.dng");
       },
       "card", ".Trash-$uid", "a.dng"},
      {"a shared trash that is a link",
       [](const std::string& root) {
         if (!MountTmpfs(root + "/card")) return std::string();
         FolderOfMode(root + "/card/elsewhere", 01777);
         std::filesystem::create_directory_symlink("elsewhere", root + "/card/.Trash");
         return PictureAt(root + "/card/a.dng");
       },
       "card", ".Trash-$uid", "a.dng"},
      {"a card reached through a link to one of its folders",
       [](const std::string& root) {
         if (!MountTmpfs(root + "/card")) return std::string();
         PictureAt(root + "/card/DCIM/100CANON/a.dng");
         std::filesystem::create_directory_symlink(root + "/card/DCIM", root + "/pictures/camera");
         return root + "/pictures/camera/100CANON/a.dng";
       },
       "card", ".Trash-$uid", "DCIM/100CANON/a.dng"},
      {"a folder of the home's disk bound to another place",
       [](const std::string& root) {
         PictureAt(root + "/pictures/trip/a.dng");
         return Bind(root + "/pictures/trip", root + "/bound") ? root + "/bound/a.dng" : "";
       },
       "bound", ".Trash-$uid", "a.dng"},
      {"a read-only card",
       [](const std::string& root) {
         if (!MountTmpfs(root + "/card")) return std::string();
         const std::string picture = PictureAt(root + "/card/a.dng");
         return MakeReadOnly(root + "/card", false) ? picture : "";
       },
       "", "", ""},
      {"a folder of the home's disk bound read-only onto itself",
       [](const std::string& root) {
         const std::string folder = root + "/pictures/archive", picture = PictureAt(folder + "/a.dng");
         return Bind(folder, folder) && MakeReadOnly(folder, true) ? picture : "";
       },
       "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> faults = InPrivateMounts([&](std::string& faults) {
      const auto expect = [&faults](bool holds, const std::string& what) {
        if (!holds) faults += what + "\n";
      };
      const std::string picture = c.setup(root_);
      if (picture.empty()) {
        faults += "the case's mounts failed\n";
        return;
      }
      const std::string uid = std::to_string(geteuid());
      std::string trash = c.trash;
      if (const size_t at = trash.find("$uid"); at != std::string::npos) trash.replace(at, 4, uid);
      std::string error;
      const bool moved = MoveToTrash(picture, &error);
      expect(!fs::exists(trash_), "the home trash was made");
      if (trash.empty()) {
        expect(!moved, "moved");
        expect(fs::exists(picture), "the picture is gone");
        expect(error.find(": Read-only file system.") != std::string::npos, "not said why: " + error);
        expect(error.find("Trash-" + uid) != std::string::npos, "the trash folder not named: " + error);
        return;
      }
      expect(moved, "not moved: " + error);
      expect(!fs::exists(picture), "the picture is still there");
      const std::string at = root_ + "/" + c.top + "/" + trash;
      expect(Read(at + "/files/a.dng") == "raw", "not in " + at);
      const std::string info = Read(at + "/info/a.dng.trashinfo");
      expect(info.find("\nPath=" + std::string(c.recorded) + "\n") != std::string::npos, "recorded: " + info);
    });
    if (!faults) GTEST_SKIP() << "this system refuses a mount namespace of the test's own";
    EXPECT_EQ(*faults, "");
  }
}

}  // namespace
}  // namespace halvex
