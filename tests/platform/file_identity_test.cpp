// Finding a picture after another program renamed, moved, replaced or
// deleted it.
#include "platform/file_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/file_faults.h"
#include "support/file_name_cases.h"
#include "support/file_number_reuse.h"

namespace halvex::platform {
namespace {

namespace fs = std::filesystem;

FileIdentity IdentityOf(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const FileIdentity identity = IdentityOfFile(fd);
  if (fd >= 0) ::close(fd);
  return identity;
}

// The photograph a test file holds: its first line (what follows stands for
// its metadata, which a metadata tool rewrites).
std::string PhotographIn(const fs::path& path) {
  const std::string text = testing::FileText(path);
  return text.substr(0, text.find('\n'));
}
PhotographCheck Holding(const std::string& photograph) {
  return [photograph](const fs::path& path) { return PhotographIn(path) == photograph; };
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
    EXPECT_EQ(FindMovedFile(picture, identity, Holding("the shown picture")), went);
  }
  // Without an identity nothing is looked for.
  EXPECT_TRUE(FindMovedFile(shoot / "IMG_0010.dng", FileIdentity{}).empty());
}

// The picture filed into dated folders made for it (`mkdir -p 2026/12/17;
// mv IMG_0101.dng 2026/12/17/`, or a tool that files a shoot by capture
// date), where the search near it does not reach: two and three levels
// down inside its folder or beside it, elsewhere in the home folder, under a
// name that is not UTF-8: found by its identity once it is shown to hold the
// photograph. Not taken: into a trash, out of the home folder, deleted, and
// the file itself written over with another photograph.
TEST(FindMovedFileFarther, APictureFiledAnywhereBelowTheFoldersAboveItIsFoundByItsIdentityAndPhotograph) {
  const struct {
    const char* what;
    const char* to;     // below the home folder; null: deleted
    const char* found;  // where it is found; null: nowhere
    const char* photograph = "the shown picture";
  } cases[] = {
      {"two levels down inside its folder", "Pictures/shoot/2026/12/IMG_0101.dng",
       "Pictures/shoot/2026/12/IMG_0101.dng"},
      {"three levels down inside its folder", "Pictures/shoot/2026/12/17/IMG_0101.dng",
       "Pictures/shoot/2026/12/17/IMG_0101.dng"},
      {"two levels down beside its folder", "Pictures/2026/12/IMG_0101.dng", "Pictures/2026/12/IMG_0101.dng"},
      {"three levels down beside its folder", "Pictures/2026/12/17/IMG_0101.dng", "Pictures/2026/12/17/IMG_0101.dng"},
      {"elsewhere in the home folder", "Documents/a/b/c/IMG_0101.dng", "Documents/a/b/c/IMG_0101.dng"},
      {"renamed, under a name that is not UTF-8", "Pictures/2026/\xFF\xFE/IMG_\xE9.dng",
       "Pictures/2026/\xFF\xFE/IMG_\xE9.dng"},
      {"into a trash", ".local/share/Trash/files/2026/IMG_0101.dng", nullptr},
      {"out of the home folder", "../elsewhere/2026/12/IMG_0101.dng", nullptr},
      {"deleted", nullptr, nullptr},
      {"written over with another photograph", "Pictures/2026/12/IMG_0101.dng", nullptr, "another photograph"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchFolder scratch;
    const fs::path home = scratch / "home";
    for (const char* folder :
         {"Pictures/shoot", "Pictures/2025/11/trip", "Documents/a/b/c", ".local/share/Trash/files", "../elsewhere"})
      fs::create_directories(home / folder);
    const fs::path picture = home / "Pictures/shoot/IMG_0101.dng";
    testing::WriteFileText(picture, "the shown picture\nmetadata");
    testing::WriteFileText(home / "Pictures/2025/11/trip/IMG_0001.dng", "a picture beside\n");
    const FileIdentity identity = IdentityOf(picture);
    ASSERT_TRUE(identity.known);
    if (c.to != nullptr) {
      fs::create_directories((home / c.to).parent_path());
      fs::rename(picture, home / c.to);
      if (std::string(c.photograph) != "the shown picture")
        testing::WriteFileText(home / c.to, std::string(c.photograph) + "\nmetadata");
    } else {
      fs::remove(picture);
    }
    EXPECT_EQ(FindMovedFile(picture, identity, Holding("the shown picture")), fs::path())
        << "found near where it was: not a case for the search farther";
    FolderSearchCost cost;
    const fs::path found =
        FindMovedFileFarther(picture, identity, Holding("the shown picture"), home, {}, nullptr, &cost);
    EXPECT_EQ(found, c.found ? home / c.found : fs::path());
    EXPECT_FALSE(cost.cut_short);
  }
}

// The picture's folder filed by another program deep below a folder above
// it (`mkdir -p 2026/12; mv shoot 2026/12/`), and found there by the folder's
// watcher: the picture is found in it from its old name, also after the
// folder moved on again; deleted there, it is not taken for the file of its
// name in another folder made in its place.
TEST(FindMovedFile, InAFolderFoundMovedThePictureIsFoundHoweverDeepItWent) {
  testing::ScratchFolder scratch;
  const fs::path shoot = scratch / "lib" / "shoot";
  fs::create_directories(shoot);
  const fs::path picture = shoot / "IMG_0010.dng";
  std::ofstream(picture) << "the shown picture";
  const FileIdentity identity = IdentityOf(picture);
  ASSERT_TRUE(identity.known);
  const fs::path dated = scratch / "lib" / "2026" / "12" / "shoot";
  fs::create_directories(dated.parent_path());
  fs::rename(shoot, dated);
  EXPECT_EQ(FindMovedFile(picture, identity), fs::path()) << "two folders down, before the folder was found";
  RememberFolderMoved(shoot, dated);
  EXPECT_EQ(FindMovedFile(picture, identity), dated / "IMG_0010.dng");
  const FileWhereabouts now = LocateFile(picture, identity);
  EXPECT_EQ(now.kind, FileWhereabouts::kMoved);
  EXPECT_EQ(now.path, dated / "IMG_0010.dng");

  const fs::path archived = scratch / "archive" / "2026-12 \xE6\x92\xAE\xE5\xBD\xB1";
  fs::create_directories(archived.parent_path());
  fs::rename(dated, archived);
  RememberFolderMoved(dated.string() + "/", archived);
  EXPECT_EQ(FindMovedFile(picture, identity), archived / "IMG_0010.dng") << "moved on";

  fs::remove_all(archived);
  fs::create_directories(archived);
  std::ofstream(archived / "IMG_0010.dng") << "another picture";
  EXPECT_EQ(FindMovedFile(picture, identity), fs::path()) << "another folder made where it was found";
}

// The picture renamed and written again in place by another program (the
// same file, changed) while a backup tool's snapshots beside its folder
// hold links to that file: its content is read once in a search, however
// many names it has. Written with another photograph, it is found nowhere.
TEST(FindMovedFile, AFileChangedSinceHasItsPhotographReadOnceWhateverItsNames) {
  testing::ScratchFolder scratch;
  const fs::path shoot = scratch / "2019" / "Berlin";
  fs::create_directories(shoot);
  constexpr int kSnapshots = 5;
  for (const std::string photograph : {"photograph A", "photograph B"}) {
    SCOPED_TRACE(photograph);
    const fs::path picture = shoot / "IMG_0010.dng";
    testing::WriteFileText(picture, "photograph A\nmetadata");
    const FileIdentity opened = IdentityOf(picture);
    for (int i = 0; i < kSnapshots; ++i) {
      const fs::path snapshot = scratch / "2019" / ("snapshot-" + std::to_string(i));
      fs::create_directories(snapshot);
      fs::create_hard_link(picture, snapshot / "IMG_0010.dng");
    }
    fs::rename(picture, shoot / "IMG_0010_best.dng");
    testing::WriteFileText(shoot / "IMG_0010_best.dng", photograph + "\nwritten again, longer");
    int reads = 0;
    const PhotographCheck counted = [&](const fs::path& path) {
      ++reads;
      return Holding("photograph A")(path);
    };
    const fs::path found = photograph == "photograph A" ? shoot / "IMG_0010_best.dng" : fs::path();
    EXPECT_EQ(FindMovedFile(picture, opened, counted), found);
    EXPECT_EQ(reads, 1);
    reads = 0;
    const FileWhereabouts now = LocateFile(picture, opened, counted);
    EXPECT_EQ(now.kind, found.empty() ? FileWhereabouts::kGone : FileWhereabouts::kMoved);
    EXPECT_EQ(reads, 1);
    for (const fs::directory_entry& left : fs::directory_iterator(scratch / "2019"))
      if (left.path() != shoot) fs::remove_all(left.path());
    fs::remove(shoot / "IMG_0010_best.dng");
  }
}

// The shown picture's name as another program leaves it: still the picture
// (also through a link, as it was opened), renamed while another file takes
// its name (a second card with the same counter, a sync tool keeping both
// copies), rewritten by a metadata tool (a new file renamed over it, the
// file written again in place: the same photograph, other metadata, or a new
// file under its name with the file opened kept as the tool's backup: the
// name is the picture, never the backup), replaced by another photograph
// (copied over it, which keeps its number, a new file renamed over it, or a
// link to it put in its place), deleted, or deleted and another file put
// under its name. Only the file that was opened is the picture, and a file
// is taken for it rewritten only while it holds the same photograph: another
// photograph under its name leaves it gone, its name taken.
TEST(LocateFile, ThePictureIsTheFileThatWasOpenedOrItsPhotographNotItsName) {
  testing::ScratchFolder scratch;
  const fs::path shoot = scratch / "shoot";
  const fs::path picture = shoot / "b.dng";
  const fs::path other = scratch / "other.dng";
  struct Case {
    const char* what;
    std::function<void()> change;
    FileWhereabouts::Kind kind;
    fs::path path;       // where it is, for kInPlace and kMoved
    bool holds;          // NameHoldsFile
    bool taken = false;  // gone, another photograph under its name
  };
  const Case cases[] = {
      {"left alone", [] {}, FileWhereabouts::kInPlace, picture, true},
      {"renamed, a link to it left under its name",
       [&] {
         fs::rename(picture, shoot / "real.dng");
         fs::create_symlink("real.dng", picture);
       },
       FileWhereabouts::kRewritten, picture, false},
      {"renamed, another file under its name",
       [&] {
         fs::rename(picture, shoot / "b_old.dng");
         testing::WriteFileText(picture, "photograph B\n");
       },
       FileWhereabouts::kMoved, shoot / "b_old.dng", false},
      {"a new file of the same photograph renamed over it",
       [&] {
         testing::WriteFileText(shoot / ".b.dng.tmp", "photograph A\nnew metadata, longer");
         fs::rename(shoot / ".b.dng.tmp", picture);
       },
       FileWhereabouts::kRewritten, picture, false},
      {"kept by a metadata tool as its backup, the same photograph written anew under its name",
       [&] {
         fs::rename(picture, shoot / "b.dng_original");
         testing::WriteFileText(picture, "photograph A\nits capture time shifted");
       },
       FileWhereabouts::kRewritten, picture, false},
      {"the same photograph written again in place",
       [&] { testing::WriteFileText(picture, "photograph A\nwritten again, longer"); }, FileWhereabouts::kRewritten,
       picture, false},
      {"another photograph copied over it, of the same size",
       [&] { fs::copy_file(other, picture, fs::copy_options::overwrite_existing); }, FileWhereabouts::kGone, fs::path(),
       false, true},
      {"a new file of another photograph renamed over it",
       [&] {
         fs::copy_file(other, shoot / ".b.dng.tmp");
         fs::rename(shoot / ".b.dng.tmp", picture);
       },
       FileWhereabouts::kGone, fs::path(), false, true},
      {"a link to another photograph put in its place",
       [&] {
         fs::remove(picture);
         fs::create_symlink(other, picture);
       },
       FileWhereabouts::kGone, fs::path(), false, true},
      {"deleted", [&] { fs::remove(picture); }, FileWhereabouts::kGone, fs::path(), false},
      {"deleted, a folder under its name",
       [&] {
         fs::remove(picture);
         fs::create_directory(picture);
       },
       FileWhereabouts::kGone, fs::path(), false},
  };
  testing::WriteFileText(other, "photograph B\nmetadata");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(shoot);
    fs::create_directories(shoot);
    testing::WriteFileText(picture, "photograph A\nmetadata");
    const FileIdentity opened = IdentityOf(picture);
    ASSERT_TRUE(opened.known);
    c.change();
    const FileWhereabouts now = LocateFile(picture, opened, Holding("photograph A"));
    EXPECT_EQ(now.kind, c.kind);
    EXPECT_EQ(now.nameTaken, c.taken);
    EXPECT_EQ(NameHoldsFile(picture, opened), c.holds);
    if (c.kind == FileWhereabouts::kInPlace || c.kind == FileWhereabouts::kMoved) {
      EXPECT_EQ(now.path, c.path);
    }
    // Moved or written over: the file as it is now, by which it is found
    // from then on.
    if (c.kind == FileWhereabouts::kMoved || c.kind == FileWhereabouts::kRewritten) {
      EXPECT_EQ(now.identity, IdentityOf(now.path));
      EXPECT_TRUE(NameHoldsFile(now.path, now.identity));
    }
    if (c.kind == FileWhereabouts::kRewritten) {
      EXPECT_EQ(now.path, picture);
      EXPECT_NE(now.identity, opened);
    }
    // Without a check of what it holds, a file changed since is not taken
    // for the picture.
    if (c.kind == FileWhereabouts::kRewritten) {
      EXPECT_EQ(LocateFile(picture, opened).kind, FileWhereabouts::kGone);
    }
  }
  // Opened through a link, as the picture's name holds it.
  fs::remove_all(shoot);
  fs::create_directories(shoot);
  testing::WriteFileText(shoot / "real.dng", "photograph A\nmetadata");
  fs::create_symlink("real.dng", picture);
  const FileIdentity linked = IdentityOf(picture);
  EXPECT_TRUE(NameHoldsFile(picture, linked));
  EXPECT_EQ(LocateFile(picture, linked).kind, FileWhereabouts::kInPlace);
  // Without an identity, any file under the name holds it.
  fs::remove(picture);
  testing::WriteFileText(picture, "a picture");
  EXPECT_TRUE(NameHoldsFile(picture, FileIdentity{}));
  EXPECT_FALSE(NameHoldsFile(shoot / "none.dng", FileIdentity{}));
}

// The picture deleted and another photograph of its size made, which the
// system gives its number, and given its times (`cp -p a.dng ref; rm a.dng;
// cp other.dng c.dng; touch -r ref c.dng`): the new file is not the picture,
// under any name, though its disk, number, size and times are the picture's.
// A case the disk gives no number for is left out, saying why, and the
// other still runs.
TEST(LocateFile, AFileGivenTheDeletedPicturesNumberSizeAndTimesIsNotThePicture) {
  testing::ScratchFolder scratch;
  const fs::path picture = scratch / "a.dng";
  testing::WriteFileText(picture, "photograph A\nmetadata");
  const FileIdentity opened = IdentityOf(picture);
  ASSERT_TRUE(opened.known);
  std::string left_out;
  for (const fs::path& made : {scratch / "c.dng", scratch / "a.dng"}) {
    SCOPED_TRACE(made.filename().string());
    if (!fs::exists(picture)) testing::WriteFileText(picture, "photograph A\nmetadata");
    const FileIdentity again = IdentityOf(picture);
    const test_support::NumberTaken taken =
        test_support::ReplaceTakingItsNumber(picture, made, "photograph B\nmetadata");
    if (!taken) {
      left_out += "\n  made as " + made.filename().string() + ": " + taken.failure;
      continue;
    }
    const FileIdentity now = IdentityOf(made);
    ASSERT_EQ(now.inode, again.inode);
    ASSERT_EQ(now.size, again.size);
    ASSERT_EQ(now.modified_ns, again.modified_ns);
    EXPECT_NE(now, again);
    EXPECT_EQ(FindMovedFile(picture, again), fs::path());
    EXPECT_EQ(LocateFile(picture, again).kind, FileWhereabouts::kGone);
    EXPECT_FALSE(NameHoldsFile(made, again));
    fs::remove(made);
  }
  if (!left_out.empty())
    GTEST_SKIP() << "cases left out, the disk giving no file the deleted one's number:" << left_out;
}

}  // namespace
}  // namespace halvex::platform
