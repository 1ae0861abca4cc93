// Deleted pictures go to the freedesktop.org trash, restorable from there.
#include "raw_converter/app/desktop_trash.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace halvex
