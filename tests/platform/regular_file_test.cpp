#include "platform/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_faults.h"

namespace halvex::platform {
namespace {

using testing::ScratchFolder;

// Names a photographer may be handed that are no file to read: each open is
// refused at once, and the reason says what the name is, or the system's
// reason when it is a file (missing, not to be read).
TEST(RegularFile, AnOpenThatIsRefusedSaysWhatTheNameIs) {
  ScratchFolder folder;
  std::filesystem::create_symlink(folder / "deleted.dng", folder / "gone.dng");
  std::filesystem::create_symlink("/dev/null", folder / "null.dng");
  std::filesystem::create_directories(folder / "folder.dng");
  ASSERT_EQ(::mkfifo((folder / "pipe.dng").c_str(), 0600), 0);
  const int socket = testing::BindUnixSocket(folder / "socket.dng");
  ASSERT_GE(socket, 0);
  struct Case {
    std::filesystem::path path;
    std::string reason;
  };
  const Case cases[] = {
      {folder / "missing.dng", "No such file or directory."},
      {folder / "missing" / "a.dng", "No such file or directory."},
      {folder / "gone.dng", "It is a link to \"" + (folder / "deleted.dng").native() + "\", which does not exist."},
      {folder / "null.dng", "It is a device, not a file."},
      {"/dev/null", "It is a device, not a file."},
      {folder / "folder.dng", "It is a folder, not a file."},
      {folder / "pipe.dng", "It is a named pipe (FIFO), not a file."},
      {folder / "socket.dng", "It is a socket, not a file."},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(OpenRegularFile(c.path), -1) << c.path;
    const int error = errno;
    EXPECT_EQ(OpenFailureReason(c.path, error), c.reason) << c.path;
  }
  ::close(socket);
}

// A file of /proc says it holds nothing and gives its bytes when read: its
// size is not known. An empty file and a file with bytes are not such files.
TEST(RegularFile, AFileOfProcHasNoKnownSizeAndAnEmptyFileIsEmpty) {
  ScratchFolder folder;
  std::ofstream(folder / "empty.dng").close();
  std::ofstream(folder / "full.dng") << "bytes";
  for (const auto& [path, unknown] : {std::pair{std::filesystem::path("/proc/self/status"), true},
                                      std::pair{folder / "empty.dng", false}, std::pair{folder / "full.dng", false}}) {
    const int fd = OpenRegularFile(path);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(SizeNotKnown(fd), unknown) << path;
    // Nothing read away: the file reads from its start.
    char first = 0;
    if (unknown) {
      EXPECT_EQ(::read(fd, &first, 1), 1);
      EXPECT_EQ(first, 'N') << "/proc/self/status starts with \"Name:\"";
    }
    ::close(fd);
  }
}

}  // namespace
}  // namespace halvex::platform
