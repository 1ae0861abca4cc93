/*
 * Checks user folder lookup, mount table parsing, volume labels and folder renames against input
 * the tests make themselves: literal text, or small trees in a temporary folder that lives as long
 * as its test. Paths such as the home folder are passed in as arguments, so the expected results
 * don't depend on who runs the tests. The one exception is the last check on mounts, which asks
 * the running system.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/drives.h"
#include "platform/folder_rename.h"
#include "platform/user_folders.h"

namespace fs = std::filesystem;

namespace halvex::platform {
namespace {

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer.
    std::string pattern = (fs::temp_directory_path() / "halvex-folders-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // With an error code, a failed removal can't throw out of the destructor, which would end the
    // test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(UserFolders, ReadsTheUserDirsFileWithDefaults) {
  TempFolder t;
  const std::string file = t.path() + "/user-dirs.dirs";
  std::ofstream(file) << "# written by xdg-user-dirs-update\n"
                         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                         "XDG_PICTURES_DIR=\"/data/Bilder mit \\\"Quote\\\"/\"\n"
                         "XDG_DOCUMENTS_DIR=\"$HOME\"\n";
  EXPECT_EQ(GetUserFolder(UserFolder::desktop, file, "/home/anna"), "/home/anna/Schreibtisch");
  // In the file the inner quotes carry backslashes and the path ends in a slash; the result has
  // neither.
  EXPECT_EQ(GetUserFolder(UserFolder::pictures, file, "/home/anna"), "/data/Bilder mit \"Quote\"");
  EXPECT_EQ(GetUserFolder(UserFolder::documents, file, "/home/anna"), "/home/anna");
  EXPECT_EQ(GetUserFolder(UserFolder::home, file, "/home/anna/"), "/home/anna");
  EXPECT_EQ(GetUserFolder(UserFolder::pictures, t.path() + "/missing", "/home/anna"), "/home/anna/Pictures");
}

TEST(Drives, UserVisibleMountsFromTheMountTable) {
  // Five of the nine lines survive: proc, the tmpfs, the repeated /mnt/backup and the garbage line
  // drop out. The card's line has an extra field, shared:5, before the lone dash, so type and
  // device can't be read at fixed positions from the start. Its \040 is an octal space.
  const std::string table =
      "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
      "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "40 27 8:17 / /media/anna/CARD\\040ONE rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
      "41 27 0:50 / /home/anna/share rw - nfs4 server:/photos rw\n"
      "42 27 8:33 / /mnt/backup rw - ext4 /dev/sdc1 rw\n"
      "43 27 8:33 / /mnt/backup rw - ext4 /dev/sdc1 rw\n"
      "44 27 0:60 / /run/media/anna/USB rw - exfat /dev/sdd1 rw\n"
      "45 27 0:61 / /mnt rw - tmpfs tmpfs rw\n"
      "garbage line\n";
  const std::vector<MountedDrive> drives = ParseUserVisibleMounts(table);
  ASSERT_EQ(drives.size(), 5u);
  EXPECT_EQ(drives[0].path, "/");
  EXPECT_EQ(drives[1].path, "/media/anna/CARD ONE");
  EXPECT_EQ(drives[1].device, "/dev/sdb1");
  EXPECT_EQ(drives[2].path, "/home/anna/share");
  EXPECT_TRUE(drives[2].network);
  EXPECT_EQ(drives[3].path, "/mnt/backup");
  EXPECT_EQ(drives[4].path, "/run/media/anna/USB");
  EXPECT_EQ(ListUserVisibleMounts().front().path, "/");
}

TEST(Drives, LabelFromTheLabelLinks) {
  TempFolder t;
  const std::string device = t.path() + "/sdb1";
  std::ofstream(device) << "";
  fs::create_directory(t.path() + "/by-label");
  // The target is relative to by-label, so ../sdb1 is the file made above. In the link's name \x20
  // is a space and takes just two digits, leaving 2024 intact.
  fs::create_symlink("../sdb1", t.path() + "/by-label/Holiday\\x202024");
  EXPECT_EQ(VolumeLabelOfDevice(device, t.path() + "/by-label"), "Holiday 2024");
  EXPECT_EQ(VolumeLabelOfDevice(t.path() + "/other", t.path() + "/by-label"), "");
  EXPECT_EQ(VolumeLabelOfDevice("server:/photos", t.path() + "/by-label"), "");
}

TEST(FolderRename, NameChecks) {
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a:b", "a?", "<a>", "a|b", "say \"hi\""})
    EXPECT_FALSE(IsValidFolderName(bad)) << bad;
  for (const char* good : {"Holiday", "a*b", " leading", "x.y", "..."}) EXPECT_TRUE(IsValidFolderName(good)) << good;
  // Trailing spaces are dropped and leading ones kept; a slash after the old path doesn't put the
  // new name inside it.
  EXPECT_EQ(RenamedFolderPath("/home/anna/Old", "New  "), "/home/anna/New");
  EXPECT_EQ(RenamedFolderPath("/home/anna/Old/", " New"), "/home/anna/ New");
}

TEST(FolderRename, NeverReplacesAnExistingName) {
  TempFolder t;
  fs::create_directory(t.path() + "/old");
  std::ofstream(t.path() + "/old/photo.dng") << "raw";
  fs::create_directory(t.path() + "/empty");
  std::ofstream(t.path() + "/file") << "x";
  // A plain POSIX rename would silently replace an empty folder. Both refused attempts must also
  // leave the source in place, as the successful rename below still needs it.
  EXPECT_EQ(RenameWithoutReplacing(t.path() + "/old", t.path() + "/empty"), RenameResult::failed);
  EXPECT_EQ(RenameWithoutReplacing(t.path() + "/old", t.path() + "/file"), RenameResult::failed);
  EXPECT_TRUE(fs::exists(t.path() + "/empty"));
  EXPECT_EQ(RenameWithoutReplacing(t.path() + "/old", t.path() + "/new"), RenameResult::renamed);
  EXPECT_TRUE(fs::exists(t.path() + "/new/photo.dng"));
  EXPECT_EQ(RenameWithoutReplacing(t.path() + "/gone", t.path() + "/other"), RenameResult::failed);
}

}  // namespace
}  // namespace halvex::platform
