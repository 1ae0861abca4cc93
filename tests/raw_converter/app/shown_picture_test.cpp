// Finding the picture shown after another program renamed or moved it.
#include "raw_converter/app/shown_picture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/file_faults.h"
#include "support/file_name_cases.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

FileIdentity IdentityOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          true};
}

// A shoot's folder inside a year's folder, beside the other shoots: the
// picture renamed in its folder (a file manager's rename, names as
// photographers write them), moved into a folder of picks inside it, into a
// shoot beside it or up into the year's folder is found there; one deleted,
// moved into a trash (a hidden folder) or two folders away is not, and
// neither is another file made after it was deleted.
TEST(FindMovedFile, ThePictureIsFoundBesideOrJustInsideOrAboveItsFolderAndNowhereElse) {
  testing::ScratchFolder scratch;
  const fs::path year = scratch / "2019";
  const fs::path shoot = year / "Urlaub \xC3\x86r\xC3\xB8";
  const std::string long_name = test_support::LongBaseName(255, ".dng") + ".dng";
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path& picture)> move;  // where it went; empty: not to be found
  };
  const Case cases[] = {
      {"renamed",
       [&](const fs::path& p) {
         fs::rename(p, shoot / "IMG_0010_best.dng");
         return shoot / "IMG_0010_best.dng";
       }},
      {"renamed to 255 bytes",
       [&](const fs::path& p) {
         fs::rename(p, shoot / long_name);
         return shoot / long_name;
       }},
      {"renamed to bytes that are not UTF-8",
       [&](const fs::path& p) {
         fs::rename(p, shoot / "bad\xFF\xFE.dng");
         return shoot / "bad\xFF\xFE.dng";
       }},
      {"into a folder of picks",
       [&](const fs::path& p) {
         fs::create_directories(shoot / "picks");
         fs::rename(p, shoot / "picks" / "IMG_0010.dng");
         return shoot / "picks" / "IMG_0010.dng";
       }},
      {"into the shoot beside",
       [&](const fs::path& p) {
         fs::rename(p, year / "Berlin" / "IMG_0010.dng");
         return year / "Berlin" / "IMG_0010.dng";
       }},
      {"up into the year's folder",
       [&](const fs::path& p) {
         fs::rename(p, year / "IMG_0010.dng");
         return year / "IMG_0010.dng";
       }},
      {"deleted",
       [&](const fs::path& p) {
         fs::remove(p);
         return fs::path();
       }},
      {"into a hidden trash",
       [&](const fs::path& p) {
         fs::create_directories(shoot / ".Trash-1000");
         fs::rename(p, shoot / ".Trash-1000" / "IMG_0010.dng");
         return fs::path();
       }},
      {"two folders away",
       [&](const fs::path& p) {
         fs::create_directories(year / "Berlin" / "picks");
         fs::rename(p, year / "Berlin" / "picks" / "IMG_0010.dng");
         return fs::path();
       }},
      {"deleted, and another file made, which the system may give its number",
       [&](const fs::path& p) {
         fs::remove(p);
         std::ofstream(shoot / "IMG_0011.dng") << "another picture";
         return fs::path();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(year);
    fs::create_directories(shoot);
    fs::create_directories(year / "Berlin");
    const fs::path picture = shoot / "IMG_0010.dng";
    std::ofstream(picture) << "the shown picture";
    std::ofstream(year / "Berlin" / "IMG_0001.dng") << "a picture beside";
    const FileIdentity identity = IdentityOf(picture);
    ASSERT_TRUE(identity.known);
    const fs::path went = c.move(picture);
    EXPECT_EQ(FindMovedFile(picture, identity), went);
  }
  // Without an identity nothing is looked for.
  EXPECT_TRUE(FindMovedFile(shoot / "IMG_0010.dng", FileIdentity{}).empty());
}

}  // namespace
}  // namespace halvex
