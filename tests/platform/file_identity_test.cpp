// Finding a picture after another program renamed, moved, replaced or
// deleted it.
#include "platform/file_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/file_faults.h"
#include "support/file_name_cases.h"

namespace halvex::platform {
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
// shoot beside it or up into the year's folder is found there; so is one
// whose folder, or a folder above that, was renamed (`mv 2019 2019-Italy`)
// or moved into a folder beside it, and one followed into a folder of picks
// and moved on into the shoot beside. One deleted, moved into a trash (a
// hidden folder) or two folders away is not, and neither is another file
// made after it was deleted.
TEST(FindMovedFile, ThePictureIsFoundBesideOrJustInsideOrAboveItsFolderAndNowhereElse) {
  testing::ScratchFolder scratch;
  const fs::path year = scratch / "2019";
  const fs::path shoot = year / "Urlaub \xC3\x86r\xC3\xB8";
  const std::string long_name = test_support::LongBaseName(255, ".dng") + ".dng";
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path& picture)> move;  // where it went; empty: not to be found
    const char* inside = "";                                // the folder of the shoot it was in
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
      {"its folder renamed",
       [&](const fs::path&) {
         fs::rename(shoot, year / "Urlaub 2019");
         return year / "Urlaub 2019" / "IMG_0010.dng";
       }},
      {"the year's folder renamed",
       [&](const fs::path&) {
         fs::rename(year, scratch / "2019 Italia \xE6\x97\x85");
         return scratch / "2019 Italia \xE6\x97\x85" / shoot.filename() / "IMG_0010.dng";
       }},
      {"the year's folder renamed, and the picture too",
       [&](const fs::path& p) {
         fs::rename(p, shoot / "IMG_0010_best.dng");
         fs::rename(year, scratch / "2019-old");
         return scratch / "2019-old" / shoot.filename() / "IMG_0010_best.dng";
       }},
      {"the year's folder moved into an archive beside it",
       [&](const fs::path&) {
         fs::create_directories(scratch / "Archive");
         fs::rename(year, scratch / "Archive" / "2019");
         return scratch / "Archive" / "2019" / shoot.filename() / "IMG_0010.dng";
       }},
      {"the year's folder renamed, and another made under its name",
       [&](const fs::path&) {
         fs::rename(year, scratch / "2019-old");
         fs::create_directories(year / "Berlin");
         return scratch / "2019-old" / shoot.filename() / "IMG_0010.dng";
       }},
      {"the year's folder moved into a trash",
       [&](const fs::path&) {
         fs::create_directories(scratch / ".Trash-1000");
         fs::rename(year, scratch / ".Trash-1000" / "2019");
         return fs::path();
       }},
      {"followed into a folder of picks, then moved into the shoot beside",
       [&](const fs::path& p) {
         fs::rename(p, year / "Berlin" / "IMG_0010.dng");
         return year / "Berlin" / "IMG_0010.dng";
       },
       "picks"},
      {"followed into a folder of picks, then moved beside the year's folder",
       [&](const fs::path& p) {
         fs::create_directories(scratch / "2020");
         fs::rename(p, scratch / "2020" / "IMG_0010.dng");
         return fs::path();
       },
       "picks"},
      {"deleted, and another file made, which the system may give its number",
       [&](const fs::path& p) {
         fs::remove(p);
         std::ofstream(shoot / "IMG_0011.dng") << "another picture";
         return fs::path();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::directory_entry& left : fs::directory_iterator(scratch.path())) fs::remove_all(left.path());
    fs::create_directories(shoot / c.inside);
    fs::create_directories(year / "Berlin");
    const fs::path picture = shoot / c.inside / "IMG_0010.dng";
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

// The shown picture's name as another program leaves it: still the picture
// (also through a link, as it was opened), renamed while another file takes
// its name (a second card with the same counter, a sync tool keeping both
// copies), rewritten by a metadata tool (a new file renamed over it, or the
// file written again in place), deleted, or deleted and another file put
// under its name. Only the file that was opened is the picture: a file that
// took its name is never taken for it while the picture is found elsewhere,
// and one written over it is the picture from then on when it is nowhere
// else.
TEST(LocateFile, ThePictureIsTheFileThatWasOpenedNotItsName) {
  testing::ScratchFolder scratch;
  const fs::path shoot = scratch / "shoot";
  const fs::path picture = shoot / "b.dng";
  struct Case {
    const char* what;
    std::function<void()> change;
    FileWhereabouts::Kind kind;
    fs::path path;  // where it is, for kInPlace and kMoved
    bool holds;     // NameHoldsFile
  };
  const Case cases[] = {
      {"left alone", [] {}, FileWhereabouts::kInPlace, picture, true},
      {"opened through a link",
       [&] {
         fs::rename(picture, shoot / "real.dng");
         fs::create_symlink("real.dng", picture);
       },
       FileWhereabouts::kInPlace, picture, true},
      {"renamed, another file under its name",
       [&] {
         fs::rename(picture, shoot / "b_old.dng");
         std::ofstream(picture) << "another photograph";
       },
       FileWhereabouts::kMoved, shoot / "b_old.dng", false},
      {"a new file renamed over it",
       [&] {
         std::ofstream(shoot / ".b.dng.tmp") << "the picture with new metadata";
         fs::rename(shoot / ".b.dng.tmp", picture);
       },
       FileWhereabouts::kRewritten, picture, false},
      {"written again in place", [&] { std::ofstream(picture, std::ios::trunc) << "written again, longer"; },
       FileWhereabouts::kRewritten, picture, false},
      {"deleted", [&] { fs::remove(picture); }, FileWhereabouts::kGone, fs::path(), false},
      {"deleted, a folder under its name",
       [&] {
         fs::remove(picture);
         fs::create_directory(picture);
       },
       FileWhereabouts::kGone, fs::path(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(shoot);
    fs::create_directories(shoot);
    std::ofstream(picture) << "the shown picture";
    const FileIdentity opened = IdentityOf(picture);
    ASSERT_TRUE(opened.known);
    c.change();
    const FileWhereabouts now = LocateFile(picture, opened);
    EXPECT_EQ(now.kind, c.kind);
    EXPECT_EQ(NameHoldsFile(picture, opened), c.holds);
    if (c.kind == FileWhereabouts::kInPlace || c.kind == FileWhereabouts::kMoved) {
      EXPECT_EQ(now.path, c.path);
      EXPECT_EQ(now.identity, opened);
    }
    // Written over: the file now under the name, by which it is found from then on.
    if (c.kind == FileWhereabouts::kRewritten) {
      EXPECT_EQ(now.path, picture);
      EXPECT_EQ(now.identity, IdentityOf(picture));
      EXPECT_NE(now.identity, opened);
      EXPECT_TRUE(NameHoldsFile(picture, now.identity));
    }
  }
  // Without an identity, any file under the name holds it.
  fs::remove(picture);
  std::ofstream(picture) << "a picture";
  EXPECT_TRUE(NameHoldsFile(picture, FileIdentity{}));
  EXPECT_FALSE(NameHoldsFile(shoot / "none.dng", FileIdentity{}));
}

}  // namespace
}  // namespace halvex::platform
