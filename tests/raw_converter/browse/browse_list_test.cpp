// The browsed folder's raw files, their order and the selection after a deletion.
#include "raw_converter/browse/browse_list.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

namespace halvex {
namespace {

namespace fs = std::filesystem;

// A held thumbnail of that many bytes (its content is not looked at).
ThumbnailJpeg Jpeg(size_t bytes = 100) { return std::make_shared<const std::vector<uint8_t>>(bytes, uint8_t(7)); }

class BrowseListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/halvex-browse-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(folder_); }
  void Touch(const std::string& name) { std::ofstream(folder_ + "/" + name) << "x"; }
  FileStamp Stamp(const std::string& name) { return StampOf(folder_ + "/" + name); }
  std::vector<std::string> Names(const BrowseList& list) {
    std::vector<std::string> names;
    for (int i = 0; i < list.count(); ++i) names.push_back(list.name(i).ToStdString());
    return names;
  }
  std::string folder_;
};

TEST_F(BrowseListTest, ListsRawFilesOfAnyCaseInNameOrder) {
  for (const char* name : {"c.NEF", "a.dng", "B.cr2", "notes.txt", "b.xmp", "d.jpg"}) Touch(name);
  fs::create_directories(folder_ + "/sub.dng");
  BrowseList list;
  list.SetFolder(folder_);
  // The strip's order: exact comparison, upper-case names first.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"B.cr2", "a.dng", "c.NEF"}));
  EXPECT_EQ(list.selected(), 0);
  EXPECT_EQ(list.path(2), folder_ + "/c.NEF");
  EXPECT_TRUE(list.SelectByName("c.NEF"));
  EXPECT_EQ(list.selected(), 2);
  EXPECT_FALSE(list.SelectByName("notes.txt"));
}

TEST_F(BrowseListTest, AfterARemovalTheFollowingFileIsSelectedEvenWhenNewFilesSortedInBefore) {
  for (const char* name : {"b.dng", "d.dng", "f.dng"}) Touch(name);
  BrowseList list;
  list.SetFolder(folder_);
  ASSERT_TRUE(list.SelectByName("d.dng"));
  Touch("a.dng");
  Touch("c.dng");
  EXPECT_EQ(list.Rescan().added, 2);
  fs::remove(folder_ + "/d.dng");
  list.Remove("d.dng");
  EXPECT_EQ(list.name(list.selected()), "f.dng");
  // The last entry removed: the new last one.
  fs::remove(folder_ + "/f.dng");
  list.Remove("f.dng");
  EXPECT_EQ(list.name(list.selected()), "c.dng");
  // A file that was never listed (a JPEG opened directly): the entry after
  // its name.
  list.Remove("b.jpg");
  EXPECT_EQ(list.name(list.selected()), "c.dng");
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a.dng", "b.dng", "c.dng"}));
}

// The watcher's rescan puts new files at their places and the keys step
// onto them from the file that stays selected.
TEST_F(BrowseListTest, NewFilesJoinInOrderAndTheSelectedFileStaysSelected) {
  for (const char* name : {"b.dng", "d.dng"}) Touch(name);
  BrowseList list;
  list.SetFolder(folder_);
  ASSERT_TRUE(list.SelectByName("d.dng"));
  ASSERT_TRUE(list.SetThumbnail("b.dng", 7, Jpeg(), Stamp("b.dng")));
  EXPECT_EQ(list.Rescan().added, 0);
  for (const char* name : {"a.dng", "c.dng", "e.NEF", "notes.txt"}) Touch(name);
  EXPECT_EQ(list.Rescan().added, 3);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a.dng", "b.dng", "c.dng", "d.dng", "e.NEF"}));
  EXPECT_EQ(list.name(list.selected()), "d.dng");
  // Thumbnails stay with their files.
  EXPECT_EQ(list.Entries()[1].texture, 7u);
  EXPECT_EQ(list.Entries()[0].texture, 0u);
  // One thumbnail per entry: a second one for the same file is refused.
  EXPECT_FALSE(list.SetThumbnail("b.dng", 8, Jpeg(), Stamp("b.dng")));
  EXPECT_FALSE(list.SetThumbnail("gone.dng", 9, Jpeg(), Stamp("gone.dng")));
  ASSERT_TRUE(list.Step(+1));
  EXPECT_EQ(list.SelectedPath(), folder_ + "/e.NEF");
  EXPECT_FALSE(list.Step(+1)) << "past the last entry";
  EXPECT_EQ(list.name(list.selected()), "e.NEF");
  ASSERT_TRUE(list.Step(-4));
  EXPECT_EQ(list.name(list.selected()), "a.dng");
  EXPECT_FALSE(list.Step(-1)) << "before the first entry";
  // The loader's next file is one without a thumbnail, the first visible
  // ones first.
  wxString next;
  EXPECT_EQ(list.NextWithoutThumbnail(1, &next), 2);
  EXPECT_EQ(next, "c.dng");
  // Removing a file returns its thumbnail for deletion.
  EXPECT_EQ(list.Remove("b.dng"), 7u);
  // A new folder starts over and hands back the thumbnails it drops.
  ASSERT_TRUE(list.SetThumbnail("c.dng", 5, Jpeg(), Stamp("c.dng")));
  EXPECT_EQ(list.SetFolder(folder_), (std::vector<uint32_t>{5}));
  EXPECT_EQ(list.selected(), 0);
}

// Another program deletes, rewrites and keeps copying into files of the
// listed folder: the rescan drops the deleted ones, and a file that changed
// since its thumbnail was made (or tried, while it was still being copied in)
// waits for a new one. The selection stays on its file.
TEST_F(BrowseListTest, TheRescanDropsDeletedFilesAndMakesChangedOnesAgain) {
  for (const char* name : {"a.dng", "b.dng", "c.dng", "d.dng", "e.dng"}) Touch(name);
  BrowseList list;
  list.SetFolder(folder_);
  ASSERT_TRUE(list.SelectByName("c.dng"));
  ASSERT_TRUE(list.SetThumbnail("a.dng", 11, Jpeg(), Stamp("a.dng")));
  ASSERT_TRUE(list.SetThumbnail("b.dng", 12, Jpeg(), Stamp("b.dng")));
  // Tried while still growing: no picture.
  ASSERT_TRUE(list.SetThumbnail("c.dng", 0, nullptr, Stamp("c.dng")));
  ASSERT_TRUE(list.SetThumbnail("d.dng", 14, Jpeg(), Stamp("d.dng")));
  wxString next;
  EXPECT_EQ(list.NextWithoutThumbnail(0, &next), 4);

  fs::remove(folder_ + "/b.dng");
  std::ofstream(folder_ + "/a.dng", std::ios::trunc) << "rewritten";
  std::ofstream(folder_ + "/c.dng", std::ios::app) << "the rest of the copy";
  const FolderChanges changes = list.Rescan();
  EXPECT_EQ(changes.removed, 1);
  EXPECT_EQ(changes.changed, 2);
  EXPECT_EQ(changes.added, 0);
  std::vector<uint32_t> textures = changes.textures;
  std::sort(textures.begin(), textures.end());
  EXPECT_EQ(textures, (std::vector<uint32_t>{11, 12})) << "the textures of the deleted and the changed file";
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a.dng", "c.dng", "d.dng", "e.dng"}));
  EXPECT_EQ(list.name(list.selected()), "c.dng");
  const std::vector<ThumbnailEntry> entries = list.Entries();
  EXPECT_FALSE(entries[0].made) << "rewritten";
  EXPECT_FALSE(entries[1].made) << "grown since its failed try";
  EXPECT_TRUE(entries[2].made) << "unchanged";
  EXPECT_EQ(entries[2].texture, 14u);
  EXPECT_EQ(list.NextWithoutThumbnail(0, &next), 0);
  EXPECT_EQ(list.HeldBytes(), 100u) << "only d's thumbnail is held";
  EXPECT_FALSE(list.Rescan().any()) << "nothing changed since";

  // The selected file deleted: the entry now at its place.
  fs::remove(folder_ + "/c.dng");
  EXPECT_EQ(list.Rescan().removed, 1);
  EXPECT_EQ(list.name(list.selected()), "d.dng");
  // A file the loader found gone leaves; the selection stays on its file.
  ASSERT_TRUE(list.SelectByName("e.dng"));
  EXPECT_EQ(list.Forget("a.dng"), 0u);
  EXPECT_EQ(list.name(list.selected()), "e.dng");
  EXPECT_EQ(list.Forget("e.dng"), 0u);
  EXPECT_EQ(list.name(list.selected()), "d.dng");
}

// While a download or a sync tool keeps one file changing, a rescan that
// another file's settling brings leaves the busy file as it was listed: not
// added while it is new, not made again while it changes; the files that
// settled are taken in. Once the busy file settles, it is.
TEST_F(BrowseListTest, TheRescanLeavesFilesStillChangingAsTheyWere) {
  for (const char* name : {"a.dng", "b.dng"}) Touch(name);
  BrowseList list;
  list.SetFolder(folder_);
  ASSERT_TRUE(list.SetThumbnail("a.dng", 11, Jpeg(), Stamp("a.dng")));
  ASSERT_TRUE(list.SetThumbnail("b.dng", 12, Jpeg(), Stamp("b.dng")));
  std::ofstream(folder_ + "/a.dng", std::ios::app) << " still growing";
  std::ofstream(folder_ + "/b.dng", std::ios::app) << " rewritten";
  Touch("c.dng");
  Touch("new.dng");
  const std::set<std::string> busy = {"a.dng", "c.dng"};
  const FolderChanges changes = list.Rescan(busy);
  EXPECT_EQ(changes.added, 1);
  EXPECT_EQ(changes.changed, 1);
  EXPECT_EQ(changes.textures, (std::vector<uint32_t>{12}));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a.dng", "b.dng", "new.dng"}));
  EXPECT_TRUE(list.Entries()[0].made) << "still changing: keeps what it shows";
  EXPECT_EQ(list.Entries()[0].texture, 11u);

  const FolderChanges settled = list.Rescan();
  EXPECT_EQ(settled.added, 1);
  EXPECT_EQ(settled.changed, 1);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a.dng", "b.dng", "c.dng", "new.dng"}));
  EXPECT_FALSE(list.Entries()[0].made);
}

// Thousands of thumbnails are held within a bound: past it the farthest from
// the view are let go, textures are kept only near the view, and a thumbnail
// let go is made again when the view comes back to it, never before.
TEST_F(BrowseListTest, ThumbnailsHeldStayWithinTheBoundWhateverTheFolderSize) {
  constexpr int kFiles = 3000;
  constexpr size_t kJpegBytes = 9000;
  for (int i = 0; i < kFiles; ++i) Touch("IMG_" + std::to_string(10000 + i) + ".dng");
  BrowseList list;
  list.SetFolder(folder_);
  list.SetNearRange(2000, 2030);
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "IMG_" + std::to_string(10000 + i) + ".dng";
    ASSERT_TRUE(list.SetThumbnail(name, i >= 2000 && i < 2030 ? 100000 + i : 0, Jpeg(kJpegBytes), Stamp(name)));
    ASSERT_LE(list.HeldBytes(), kHeldThumbnailBytes) << i;
  }
  EXPECT_GT(list.HeldBytes(), kHeldThumbnailBytes / 2);
  std::vector<ThumbnailEntry> entries = list.Entries();
  for (int i = 2000; i < 2030; ++i) EXPECT_TRUE(entries[i].jpeg && entries[i].texture) << i;
  EXPECT_FALSE(entries[0].jpeg) << "the farthest are let go first";
  EXPECT_TRUE(entries[1990].jpeg);
  wxString next;
  EXPECT_EQ(list.NextWithoutThumbnail(2000, &next), -1) << "nothing let go is made again out of view";

  // Scrolled back to the start: the textures left behind are handed back, the
  // entries now near want theirs made again.
  list.SetNearRange(0, 30);
  std::vector<uint32_t> far = list.TakeFarTextures();
  EXPECT_EQ(far.size(), 30u);
  EXPECT_EQ(list.NextWithoutThumbnail(0, &next), 0);
  EXPECT_EQ(next, "IMG_10000.dng");
  EXPECT_FALSE(list.SetTexture("IMG_12000.dng", 5)) << "no texture out of view";
  ASSERT_TRUE(list.SetThumbnail("IMG_10000.dng", 7, Jpeg(kJpegBytes), Stamp("IMG_10000.dng")));
  EXPECT_LE(list.HeldBytes(), kHeldThumbnailBytes);
  EXPECT_EQ(list.WantingTextures().size(), 0u) << "the near ones with a thumbnail held";
}

// The browsed folder moved by another program: a rescan while it is on its
// way keeps every entry, the selection and the thumbnails, and calls the
// folder nothing unreadable; at its new path the list goes on with them.
TEST_F(BrowseListTest, AFolderOnItsWayElsewhereKeepsItsEntriesAndGoesOnAtItsNewPath) {
  for (const char* name : {"a.dng", "b.dng", "c.dng"}) Touch(name);
  BrowseList list;
  list.SetFolder(folder_);
  ASSERT_TRUE(list.SelectByName("b.dng"));
  ASSERT_TRUE(list.SetThumbnail("b.dng", 7, Jpeg(), Stamp("b.dng")));
  const std::string moved = folder_ + "-moved";
  fs::rename(folder_, moved);
  const FolderChanges away = list.Rescan();
  EXPECT_TRUE(away.folder_missing);
  EXPECT_FALSE(away.any());
  EXPECT_EQ(list.ListingError(), 0);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a.dng", "b.dng", "c.dng"}));

  list.MoveFolder(moved);
  std::ofstream(moved + "/d.dng") << "x";
  const FolderChanges there = list.Rescan();
  EXPECT_FALSE(there.folder_missing);
  EXPECT_EQ(there.added, 1);
  EXPECT_EQ(there.removed + there.changed, 0);
  EXPECT_EQ(list.SelectedPath(), moved + "/b.dng");
  EXPECT_EQ(list.Entries()[1].texture, 7u);
  fs::rename(moved, folder_);
}

// The picture shown gone from the list (deleted, moved out of reach): no
// entry is selected, and Left and Right step to the entries beside the
// place it left, past a file that took its name; with no place, nowhere.
TEST_F(BrowseListTest, WithThePictureShownGoneTheKeysStepFromThePlaceItLeft) {
  for (const char* name : {"a.dng", "b.dng", "c.dng", "d.dng"}) Touch(name);
  BrowseList list;
  list.SetFolder(folder_);
  ASSERT_TRUE(list.SelectByName("b.dng"));
  fs::remove(folder_ + "/b.dng");
  list.Rescan();
  list.ClearSelection("b.dng");
  EXPECT_EQ(list.selected(), -1);
  list.Rescan();
  ASSERT_TRUE(list.Step(+1));
  EXPECT_EQ(list.name(list.selected()), "c.dng");
  list.ClearSelection("b.dng");
  ASSERT_TRUE(list.Step(-1));
  EXPECT_EQ(list.name(list.selected()), "a.dng");

  // Another file under its name stands at the place, not beside it.
  Touch("b.dng");
  list.Rescan();
  list.ClearSelection("b.dng");
  ASSERT_TRUE(list.Step(+1));
  EXPECT_EQ(list.name(list.selected()), "c.dng");
  list.ClearSelection("b.dng");
  ASSERT_TRUE(list.Step(-1));
  EXPECT_EQ(list.name(list.selected()), "a.dng");

  // At either end there is nothing beside it.
  list.ClearSelection("0.dng");
  EXPECT_FALSE(list.Step(-1));
  EXPECT_EQ(list.selected(), -1);
  ASSERT_TRUE(list.Step(+1));
  EXPECT_EQ(list.name(list.selected()), "a.dng");
  list.ClearSelection("e.dng");
  EXPECT_FALSE(list.Step(+1));
  ASSERT_TRUE(list.Step(-1));
  EXPECT_EQ(list.name(list.selected()), "d.dng");
  // A step taken is from the entry then: the place is forgotten.
  ASSERT_TRUE(list.Step(-1));
  EXPECT_EQ(list.name(list.selected()), "c.dng");

  // The picture shown was never one of the entries: no place to step from.
  list.ClearSelection();
  EXPECT_FALSE(list.Step(+1));
  EXPECT_FALSE(list.Step(-1));
  // A folder listed anew starts at its first entry.
  list.ClearSelection("c.dng");
  list.SetFolder(folder_);
  EXPECT_EQ(list.selected(), 0);
  ASSERT_TRUE(list.Step(+1));
  EXPECT_EQ(list.name(list.selected()), "b.dng");
}

TEST_F(BrowseListTest, EmptyOrMissingFolderHasNoSelection) {
  BrowseList list;
  list.SetFolder(folder_);
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.selected(), -1);
  EXPECT_EQ(list.path(0), "");
  EXPECT_EQ(list.SelectedPath(), "");
  list.Remove("a.dng");
  EXPECT_EQ(list.selected(), -1);
  EXPECT_FALSE(list.Step(0));
  list.SetFolder(folder_ + "/missing");
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.Rescan().added, 0);
}

// A folder that cannot be read is told apart from an empty one, with the
// system's reason: missing, not a folder, no permission to list it (a user
// without the superuser's power lists it). A folder read again says nothing.
TEST_F(BrowseListTest, AFolderThatCannotBeReadKeepsTheReason) {
  Touch("a.dng");
  fs::create_directories(folder_ + "/locked");
  std::ofstream(folder_ + "/locked/b.dng") << "x";
  fs::permissions(folder_, fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(folder_ + "/locked", fs::perms::owner_write | fs::perms::owner_exec | fs::perms::others_exec);
  BrowseList list;
  list.SetFolder(folder_);
  EXPECT_EQ(list.ListingError(), 0);
  list.SetFolder(folder_ + "/missing");
  EXPECT_EQ(list.ListingError(), ENOENT);
  list.SetFolder(folder_ + "/a.dng");
  EXPECT_EQ(list.ListingError(), ENOTDIR);
  list.SetFolder(folder_);
  EXPECT_EQ(list.ListingError(), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    BrowseList locked;
    locked.SetFolder(folder_ + "/locked");
    _exit(locked.ListingError() == EACCES && locked.count() == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the folder without permission was not told apart";
  fs::permissions(folder_ + "/locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace halvex
