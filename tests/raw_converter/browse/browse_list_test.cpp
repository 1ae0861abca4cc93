// The browsed folder's raw files, their order and the selection after a deletion.
#include "raw_converter/browse/browse_list.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace halvex {
namespace {

namespace fs = std::filesystem;

class BrowseListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/halvex-browse-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(folder_); }
  void Touch(const std::string& name) { std::ofstream(folder_ + "/" + name) << "x"; }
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
  EXPECT_EQ(list.AddNewFiles(), 2);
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
  ASSERT_TRUE(list.SetThumbnail("b.dng", 7, false));
  EXPECT_EQ(list.AddNewFiles(), 0);
  for (const char* name : {"a.dng", "c.dng", "e.NEF", "notes.txt"}) Touch(name);
  EXPECT_EQ(list.AddNewFiles(), 3);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a.dng", "b.dng", "c.dng", "d.dng", "e.NEF"}));
  EXPECT_EQ(list.name(list.selected()), "d.dng");
  // Thumbnails stay with their files.
  EXPECT_EQ(list.Entries()[1].texture, 7u);
  EXPECT_EQ(list.Entries()[0].texture, 0u);
  // One thumbnail per entry: a second one for the same file is refused.
  EXPECT_FALSE(list.SetThumbnail("b.dng", 8, false));
  EXPECT_FALSE(list.SetThumbnail("gone.dng", 9, false));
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
  ASSERT_TRUE(list.SetThumbnail("c.dng", 5, false));
  EXPECT_EQ(list.SetFolder(folder_), (std::vector<uint32_t>{5}));
  EXPECT_EQ(list.selected(), 0);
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
  EXPECT_EQ(list.AddNewFiles(), 0);
}

}  // namespace
}  // namespace halvex
