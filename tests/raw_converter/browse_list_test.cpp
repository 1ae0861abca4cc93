// The browsed folder's raw files, their order and the selection after a deletion.
#include "raw_converter/browse_list.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "raw_converter/shell_state.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder, so the exact counts and name lists below can't be
// upset by files from another test. TearDown also runs after a failed ASSERT, so the folder goes
// either way.
class BrowseListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (g_rawExtensions.empty()) RawExtensionList();
    // mkdtemp writes the real name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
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
  // A folder with a raw extension must stay out of the list: the expected names below don't hold
  // sub.dng.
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
  // These two arrive after the folder was read. Once d.dng is gone the folder holds a, b, c and f:
  // its old index 1 would now give b.dng, while the next name after d.dng is f.dng at index 3.
  Touch("a.dng");
  Touch("c.dng");
  fs::remove(folder_ + "/d.dng");
  list.RefreshAfterRemoval("d.dng");
  EXPECT_EQ(list.name(list.selected()), "f.dng");
  // The last entry removed: the new last one.
  fs::remove(folder_ + "/f.dng");
  list.RefreshAfterRemoval("f.dng");
  EXPECT_EQ(list.name(list.selected()), "c.dng");
}

TEST_F(BrowseListTest, EmptyOrMissingFolderHasNoSelection) {
  BrowseList list;
  list.SetFolder(folder_);
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.selected(), -1);
  EXPECT_EQ(list.path(0), "");
  // The removed name was not in the list, and there is nothing to move on to, so the selection
  // stays -1.
  list.RefreshAfterRemoval("a.dng");
  EXPECT_EQ(list.selected(), -1);
  list.SetFolder(folder_ + "/missing");
  EXPECT_EQ(list.count(), 0);
}

}  // namespace
}  // namespace halvex
