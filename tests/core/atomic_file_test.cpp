#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_faults.h"
#include "support/file_name_cases.h"
#include "support/sample_files.h"

namespace halvex {
namespace {

using testing::ScratchFolder;

std::string Read(const std::filesystem::path& path) {
  const auto bytes = testing::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(AtomicFile, WritesTheWholeFileAndLeavesNoTemporaryFile) {
  ScratchFolder folder;
  const std::string text = "exported bytes";
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(folder / "out.tif", text.data(), text.size(), &error)) << error;
  EXPECT_EQ(Read(folder / "out.tif"), text);
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.tif"});
}

TEST(AtomicFile, OldContentStaysUntilCommitAndItsModeIsKept) {
  ScratchFolder folder;
  const auto path = folder / "photo.xmp";
  ASSERT_TRUE(WriteFileAtomically(path, "old", 3));
  ::chmod(path.c_str(), 0640);

  AtomicFile file(path);
  ASSERT_TRUE(file.Open());
  ASSERT_TRUE(file.Write("new content", 11));
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(file.TemporaryPath().parent_path(), folder.path());
  ASSERT_TRUE(file.Commit()) << file.Error();
  EXPECT_EQ(Read(path), "new content");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(folder.entries().size(), 1u);
}

// An export written onto a name that is a link to /dev/null (a habit of
// scripts that throw output away), to a pipe, or that is a pipe: the new file
// is made as any new file, under the user's umask, never with the device's
// mode, which lets everyone write. A link to a regular file gives the mode
// of that file, as a plain file does.
TEST(AtomicFile, ANewFileTakesTheModeOfWhatItReplacesOnlyWhenThatIsARegularFile) {
  ScratchFolder folder;
  const mode_t umask_before = ::umask(022);
  std::filesystem::create_symlink("/dev/null", folder / "null.tif");
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0666), 0);
  std::filesystem::create_symlink(folder / "pipe", folder / "pipe.jpg");
  ASSERT_EQ(::mkfifo((folder / "fifo.png").c_str(), 0666), 0);
  // Pipes anyone may write to, as /dev/null is.
  ::chmod((folder / "pipe").c_str(), 0666);
  ::chmod((folder / "fifo.png").c_str(), 0666);
  ASSERT_TRUE(WriteFileAtomically(folder / "private", "old", 3));
  ::chmod((folder / "private").c_str(), 0600);
  std::filesystem::create_symlink(folder / "private", folder / "private.tif");
  ASSERT_TRUE(WriteFileAtomically(folder / "shared.tif", "old", 3));
  ::chmod((folder / "shared.tif").c_str(), 0664);
  const struct {
    const char* name;
    mode_t mode;
  } cases[] = {{"null.tif", 0644},    {"pipe.jpg", 0644},   {"fifo.png", 0644},
               {"private.tif", 0600}, {"shared.tif", 0664}, {"new.tif", 0644}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(folder / c.name, "exported", 8, &error)) << error;
    struct stat info {};
    ASSERT_EQ(::lstat((folder / c.name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    EXPECT_EQ(Read(folder / c.name), "exported");
  }
  ::umask(umask_before);
  // The device itself is untouched.
  struct stat null {};
  ASSERT_EQ(::stat("/dev/null", &null), 0);
  EXPECT_TRUE(S_ISCHR(null.st_mode));
}

TEST(AtomicFile, DroppedWithoutCommitLeavesTheOldFile) {
  ScratchFolder folder;
  const auto path = folder / "prefs";
  ASSERT_TRUE(WriteFileAtomically(path, "old", 3));
  {
    AtomicFile file(path);
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write("half", 4));
  }
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(folder.entries().size(), 1u);
}

TEST(AtomicFile, MissingFolderIsReported) {
  ScratchFolder folder;
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(folder / "no-such-folder" / "out.jpg", "x", 1, &error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_TRUE(folder.entries().empty());
}

TEST(AtomicFile, FolderWithoutWritePermissionIsReported) {
  ScratchFolder folder;
  const auto path = folder / "out.jpg";
  const bool failedAsExpected = testing::RunWithoutWritePermission(folder.path(), [&] {
    std::string error;
    return !WriteFileAtomically(path, "x", 1, &error) && error.find("Permission denied") != std::string::npos;
  });
  EXPECT_TRUE(failedAsExpected);
  EXPECT_TRUE(folder.entries().empty());
}

// A file its owner made read-only is not replaced, although the folder is
// writable and a rename would replace it: the write fails as a write into
// the file itself would, and the file keeps its contents.
TEST(AtomicFile, AReadOnlyFileIsNotReplaced) {
  ScratchFolder folder;
  const auto path = folder / "ro.tif";
  ASSERT_TRUE(WriteFileAtomically(path, "kept", 4));
  ::chmod(path.c_str(), 0444);
  const bool refused = testing::RunAsOrdinaryUser(folder.path(), [&] {
    std::string error;
    return !WriteFileAtomically(path, "new content", 11, &error) && error == "Permission denied: " + path.string() &&
           Read(path) == "kept";
  });
  EXPECT_TRUE(refused);
  EXPECT_EQ(Read(path), "kept");
  EXPECT_EQ(folder.entries().size(), 1u);
}

TEST(AtomicFile, RunningOutOfSpaceIsReportedAndKeepsTheOldFile) {
  ScratchFolder folder;
  const auto path = folder / "big.tif";
  ASSERT_TRUE(WriteFileAtomically(path, "old", 3));
  const std::vector<char> data(64 * 1024, 'x');
  std::string error;
  {
    testing::FileSizeLimit limit(4096);
    EXPECT_FALSE(WriteFileAtomically(path, data.data(), data.size(), &error));
  }
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(folder.entries().size(), 1u);
}

// Every name the system allows is written through its temporary file, the
// longest ones too; a name the system refuses is reported with the name as
// it is shown.
TEST(AtomicFile, EveryNameTheSystemAllowsIsWrittenAndTheReasonNamesTheFile) {
  ScratchFolder folder;
  for (const test_support::NameCase& c : test_support::PhotographerNames()) {
    for (const char* extension : {".tif", ".xmp"}) {
      const auto path = folder / (c.base + extension);
      std::string error;
      EXPECT_TRUE(WriteFileAtomically(path, "bytes", 5, &error)) << c.title << ": " << error;
      EXPECT_EQ(Read(path), "bytes") << c.title;
    }
  }
  for (const std::string& name : folder.entries()) EXPECT_NE(name[0], '.') << "a temporary file is left: " << name;

  // One byte more than the system allows.
  const std::string tooLong = test_support::LongBaseName(256, ".tif") + "\xFF.tif";
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(folder / tooLong, "bytes", 5, &error));
  EXPECT_NE(error.find("File name too long"), std::string::npos) << error;
  EXPECT_NE(error.find("\xEF\xBF\xBD.tif"), std::string::npos) << "the name is shown as UTF-8: " << error;
}

// A sidecar that is a symbolic link is written where the chain of links
// ends: each relative link is read from its own folder, names are bytes
// (never expanded, "$HOME" a folder like any other), the end need not exist
// yet, and a chain that goes round is told, with the name it started from.
TEST(AtomicFile, FollowsAChainOfLinksToTheFileAWriteChanges) {
  ScratchFolder folder;
  std::vector<test_support::NameCase> names = test_support::PhotographerNames();
  names.push_back({"a name that looks like a variable", "$HOME", "~look"});
  for (const test_support::NameCase& c : names) {
    SCOPED_TRACE(c.title);
    std::filesystem::create_directories(folder / c.folder);
    std::filesystem::create_directories(folder / "pictures");
    const std::filesystem::path end = folder / c.folder / (c.base + ".xmp");
    // pictures/a.xmp -> b.xmp -> ../<folder>/<name>.xmp, which is not made yet.
    const std::filesystem::path first = folder / "pictures" / "a.xmp";
    std::filesystem::create_symlink("b.xmp", first);
    std::filesystem::create_symlink("../" + c.folder + "/" + c.base + ".xmp", folder / "pictures" / "b.xmp");
    std::filesystem::path target;
    std::string error;
    ASSERT_TRUE(FollowSymbolicLinks(first, &target, &error)) << error;
    EXPECT_FALSE(std::filesystem::exists(target));
    ASSERT_TRUE(WriteFileAtomically(target, "shared", 6, &error)) << error;
    EXPECT_EQ(Read(end), "shared");
    EXPECT_TRUE(std::filesystem::is_symlink(first));
    EXPECT_EQ(Read(first), "shared");
    // A name that is no link is its own end.
    ASSERT_TRUE(FollowSymbolicLinks(end, &target, &error)) << error;
    EXPECT_EQ(target, end);
    std::filesystem::remove_all(folder / "pictures");
  }

  std::filesystem::create_symlink("round.xmp", folder / "loop.xmp");
  std::filesystem::create_symlink("loop.xmp", folder / "round.xmp");
  std::filesystem::create_symlink("self.xmp", folder / "self.xmp");
  for (const char* name : {"loop.xmp", "self.xmp"}) {
    SCOPED_TRACE(name);
    std::filesystem::path target;
    std::string error;
    EXPECT_FALSE(FollowSymbolicLinks(folder / name, &target, &error));
    EXPECT_EQ(error, "Too many levels of symbolic links: " + (folder / name).string());
  }
}

// A sidecar that is a link to a file several pictures share, moved with its
// picture: in its own folder, into a folder inside, above or beside it, its
// folder reached through a link, a link to a link, one to a shared file not
// made yet, an absolute one. The name it leaves is gone, the link at the new
// name leads to the same shared file, which never moves, and a write
// through it changes that file. A name in the way is never replaced.
TEST(AtomicFile, ALinkMovedIntoAnotherFolderStillLeadsToTheFileItShares) {
  namespace fs = std::filesystem;
  ScratchFolder folder;
  // "view" is a link to "deep/inside": a ".." of a link in view/shoot2 is
  // taken from deep/inside/shoot2, as the system takes it.
  const struct {
    const char* what;
    const char* from;  // the link, below the scratch folder
    const char* text;  // what it holds; "@" stands for the shared file, from the scratch folder
    const char* to;
    bool absolute = false;
    bool made = true;  // the shared file is there
  } cases[] = {
      {"renamed in its folder", "shoot/a.xmp", "../@", "shoot/b.xmp"},
      {"into a folder inside", "shoot/a.xmp", "../@", "shoot/picks/a.xmp"},
      {"into the folder above", "shoot/a.xmp", "../@", "a.xmp"},
      {"into a folder beside", "shoot/a.xmp", "../@", "other/a.xmp"},
      {"its folder reached through a link", "view/shoot2/a.xmp", "../../../@", "other/a.xmp"},
      {"into a folder reached through a link", "shoot/a.xmp", "../@", "view/shoot2/a.xmp"},
      {"a link to a link", "shoot/a.xmp", "hop.xmp", "other/a.xmp"},
      {"a link to a shared file not made yet", "shoot/a.xmp", "../@", "shoot/picks/a.xmp", false, false},
      {"an absolute link", "shoot/a.xmp", "@", "other/a.xmp", true},
  };
  for (const test_support::NameCase& name : test_support::PhotographerNames()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name.title) + ", " + c.what);
      for (const char* made : {"shoot/picks", "other", "deep/inside/shoot2"}) fs::create_directories(folder / made);
      fs::create_directory_symlink("deep/inside", folder / "view");
      const std::string shared = "shared/" + name.folder + "/" + name.base + ".xmp";
      fs::create_directories(folder / "shared" / name.folder);
      const fs::path end = folder / shared;
      if (c.made) std::ofstream(end) << "shared";
      fs::create_symlink("../" + shared, folder / "shoot" / "hop.xmp");
      const fs::path from = folder / c.from;
      const fs::path to = folder / c.to;
      std::string text = c.text;
      if (const size_t at = text.find('@'); at != std::string::npos)
        text.replace(at, 1, c.absolute ? end.string() : shared);
      fs::create_symlink(text, from);
      struct stat before {};
      ASSERT_EQ(::stat(from.c_str(), &before) == 0, c.made) << "the test's link leads elsewhere";

      ASSERT_EQ(MoveWithoutReplacing(from, to), 0);
      EXPECT_FALSE(fs::exists(fs::symlink_status(from))) << "the old link stayed";
      EXPECT_TRUE(fs::is_symlink(to));
      fs::path target;
      std::string error;
      ASSERT_TRUE(FollowSymbolicLinks(to, &target, &error)) << error;
      EXPECT_EQ(fs::weakly_canonical(target), fs::weakly_canonical(end)) << fs::read_symlink(to);
      if (c.made) {
        struct stat after {};
        ASSERT_EQ(::stat(to.c_str(), &after), 0) << fs::read_symlink(to);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the shared file moved";
      }
      ASSERT_TRUE(WriteFileAtomically(target, "changed", 7, &error)) << error;
      EXPECT_EQ(Read(end), "changed");
      for (const char* made : {"shoot", "other", "deep", "view", "shared", "a.xmp"}) fs::remove_all(folder / made);
    }
  }

  // A name in the way is never replaced: both stay as they were.
  fs::create_directories(folder / "shared");
  fs::create_directories(folder / "other");
  std::ofstream(folder / "shared" / "a.xmp") << "shared";
  std::ofstream(folder / "other" / "a.xmp") << "in the way";
  fs::create_symlink("shared/a.xmp", folder / "a.xmp");
  EXPECT_EQ(MoveWithoutReplacing(folder / "a.xmp", folder / "other" / "a.xmp"), EEXIST);
  EXPECT_EQ(Read(folder / "other" / "a.xmp"), "in the way");
  EXPECT_EQ(fs::read_symlink(folder / "a.xmp"), "shared/a.xmp");
  // A file that is no link is renamed.
  EXPECT_EQ(MoveWithoutReplacing(folder / "shared" / "a.xmp", folder / "other" / "b.xmp"), 0);
  EXPECT_EQ(Read(folder / "other" / "b.xmp"), "shared");
  EXPECT_FALSE(fs::exists(folder / "shared" / "a.xmp"));
}

// Another program's file waits at the new name (a sidecar it made beside a
// picture before this program moved its own there): neither rename replaces
// it, whatever is moved, a plain file, a link kept in its folder, an
// absolute link or a link into another folder, in the same folder or
// another. Both stay as they were, and EEXIST says why.
TEST(AtomicFile, AFileWaitingAtTheNewNameIsNeverReplaced) {
  namespace fs = std::filesystem;
  ScratchFolder folder;
  const struct {
    const char* what;
    const char* from;
    const char* link;  // what the moved name holds as a link; null: a plain file
    const char* to;
  } cases[] = {
      {"a file, in its folder", "shoot/a.xmp", nullptr, "shoot/b.xmp"},
      {"a file, into another folder", "shoot/a.xmp", nullptr, "other/a.xmp"},
      {"a link kept in its folder", "shoot/a.xmp", "../shared.xmp", "shoot/b.xmp"},
      {"an absolute link, into another folder", "shoot/a.xmp", "@", "other/a.xmp"},
      {"a relative link, into another folder", "shoot/a.xmp", "../shared.xmp", "other/a.xmp"},
  };
  for (const bool throughMove : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(throughMove ? "MoveWithoutReplacing, " : "RenameWithoutReplacing, ") + c.what);
      for (const char* made : {"shoot", "other"}) fs::create_directories(folder / made);
      std::ofstream(folder / "shared.xmp") << "shared";
      const fs::path from = folder / c.from, to = folder / c.to;
      if (c.link == nullptr) {
        std::ofstream(from) << "moved";
      } else {
        fs::create_symlink(std::string(c.link) == "@" ? (folder / "shared.xmp").string() : c.link, from);
      }
      std::ofstream(to) << "another program's";
      const fs::path leads = c.link != nullptr ? fs::read_symlink(from) : fs::path();
      EXPECT_EQ(throughMove ? MoveWithoutReplacing(from, to) : RenameWithoutReplacing(from, to), EEXIST);
      EXPECT_FALSE(fs::is_symlink(to));
      EXPECT_EQ(Read(to), "another program's");
      if (c.link == nullptr) {
        EXPECT_EQ(Read(from), "moved");
      } else {
        EXPECT_EQ(fs::read_symlink(from), leads);
      }
      EXPECT_EQ(Read(folder / "shared.xmp"), "shared");
      for (const char* made : {"shoot", "other", "shared.xmp"}) fs::remove_all(folder / made);
    }
  }
}

// A process ended by SIGTERM, SIGINT or SIGHUP while it writes leaves no
// temporary file: the handlers remove it and the process still ends by the
// signal. A file written whole is left alone, and the old file stays.
TEST(AtomicFile, ASignalThatEndsTheProcessRemovesItsTemporaryFiles) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    ScratchFolder folder;
    ASSERT_TRUE(WriteFileAtomically(folder / "out.tif", "old", 3));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RemoveTemporaryFilesOnSignals({SIGTERM, SIGINT, SIGHUP});
      WriteFileAtomically(folder / "kept.tif", "whole", 5);
      AtomicFile first(folder / "out.tif"), second(folder / "new.tif");
      if (!first.Open() || !first.Write("half", 4) || !second.Open()) ::_exit(3);
      ::kill(::getpid(), signal_number);
      ::_exit(4);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    std::vector<std::string> names = folder.entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept.tif", "out.tif"}));
    EXPECT_EQ(Read(folder / "out.tif"), "old");
  }
}

// Every file below the folder, by its path from it, hidden ones included.
std::vector<std::string> FilesBelow(const std::filesystem::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (!entry.is_directory()) files.push_back(entry.path().lexically_relative(folder).string());
  std::sort(files.begin(), files.end());
  return files;
}

// Another program files the folder of a write away while the write goes on
// (`mkdir -p 2026/12; mv shoot 2026/12/`, as an export or a sidecar is
// written into shoot): whether the write is called off at its last check,
// fails at the rename because no folder is at its path, is dropped, or its
// process is ended by a signal, no temporary file is left where the folder
// went, and the old file there stays. A folder made anew under the old name
// meanwhile gets the file the write named.
TEST(AtomicFile, AWriteWhoseFolderIsMovedMeanwhileLeavesNoTemporaryFileWhereverItWent) {
  enum class End { kCalledOff, kRenameFails, kDropped, kSignal, kNewFolderUnderTheName };
  const struct {
    const char* what;
    End end;
  } cases[] = {{"called off just before the rename", End::kCalledOff},
               {"renamed to where the folder was", End::kRenameFails},
               {"dropped", End::kDropped},
               {"ended by a signal", End::kSignal},
               {"a new folder made under the old name", End::kNewFolderUnderTheName}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder scratch;
    const std::filesystem::path shoot = scratch / "shoot", filed = scratch / "2026" / "12" / "shoot";
    std::filesystem::create_directories(shoot);
    std::filesystem::create_directories(filed.parent_path());
    ASSERT_TRUE(WriteFileAtomically(shoot / "a.tif", "old", 3));
    const auto fileAway = [&] {
      std::filesystem::rename(shoot, filed);
      if (c.end == End::kNewFolderUnderTheName) std::filesystem::create_directory(shoot);
    };
    {
      AtomicFile file(shoot / "a.tif");
      ASSERT_TRUE(file.Open());
      ASSERT_TRUE(file.Write("exported", 8));
      switch (c.end) {
        case End::kCalledOff:
          EXPECT_FALSE(file.Commit([&] {
            fileAway();
            return std::string("The picture is no longer under its name");
          }));
          EXPECT_EQ(file.Error(), "The picture is no longer under its name");
          break;
        case End::kRenameFails:
          EXPECT_FALSE(file.Commit([&] {
            fileAway();
            return std::string();
          }));
          EXPECT_EQ(file.Error(), "No such file or directory: " + (shoot / "a.tif").string());
          break;
        case End::kDropped:
          fileAway();
          file.Discard();
          break;
        case End::kSignal:
          fileAway();
          // What the handlers of a terminating signal run.
          RemoveUnfinishedTemporaryFiles();
          EXPECT_EQ(FilesBelow(filed), std::vector<std::string>{"a.tif"});
          break;
        case End::kNewFolderUnderTheName:
          EXPECT_TRUE(file.Commit([&] {
            fileAway();
            return std::string();
          })) << file.Error();
          break;
      }
    }
    EXPECT_EQ(FilesBelow(filed), std::vector<std::string>{"a.tif"});
    EXPECT_EQ(Read(filed / "a.tif"), "old");
    if (c.end == End::kNewFolderUnderTheName) {
      EXPECT_EQ(FilesBelow(shoot), std::vector<std::string>{"a.tif"});
      EXPECT_EQ(Read(shoot / "a.tif"), "exported");
    } else {
      EXPECT_FALSE(std::filesystem::exists(shoot));
    }
  }
}

}  // namespace
}  // namespace halvex
