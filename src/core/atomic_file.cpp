#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/file_names.h"

namespace halvex {

namespace {

constexpr size_t kSuffixLength = 8;

// The temporary files of the writes going on, for the signal handlers, by
// their folder's descriptor and their name in it (found wherever another
// program moved the folder meanwhile): a slot is taken (1) while the name is
// copied in, live (2) while the file exists under it.
struct TemporaryName {
  std::atomic<int> state{0};
  int folder = -1;
  char name[NAME_MAX + 1];
};
constexpr int kTemporaryNames = 64;
TemporaryName g_temporaryNames[kTemporaryNames];

int KeepTemporaryName(int folder, const std::string& name) {
  if (name.size() >= sizeof g_temporaryNames[0].name) return -1;
  for (int i = 0; i < kTemporaryNames; ++i) {
    int expected = 0;
    if (!g_temporaryNames[i].state.compare_exchange_strong(expected, 1)) continue;
    g_temporaryNames[i].folder = folder;
    std::memcpy(g_temporaryNames[i].name, name.c_str(), name.size() + 1);
    g_temporaryNames[i].state.store(2);
    return i;
  }
  return -1;
}

void ForgetTemporaryName(int slot) {
  if (slot >= 0) g_temporaryNames[slot].state.store(0);
}

extern "C" void RemoveTemporaryFilesAndEnd(int signal_number) {
  const int saved = errno;
  RemoveUnfinishedTemporaryFiles();
  errno = saved;
  // The handler was reset on entry: the signal, raised again, ends the
  // process once this returns.
  ::raise(signal_number);
}

// The folder's own entry must reach the disk too, or the rename may be lost.
void SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void (*g_writeStepHook)(WriteStep step, const std::filesystem::path& finalPath) = nullptr;

std::string RandomFileSuffix() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (size_t i = 0; i < kSuffixLength; ++i) suffix += kDigits[generator() % (sizeof kDigits - 1)];
  return suffix;
}

AtomicFile::AtomicFile(std::filesystem::path finalPath) : m_finalPath(std::move(finalPath)) {}

AtomicFile::~AtomicFile() {
  if (!m_committed) Discard();
}

void AtomicFile::SetErrno(int err) {
  if (!m_error.empty()) return;
  m_error = std::string(std::strerror(err)) + ": " + platform::DisplayName(m_finalPath);
}

void AtomicFile::Fail(const std::string& message) {
  if (m_error.empty()) m_error = message.empty() ? "write failed" : message;
}

bool AtomicFile::Open() {
  if (m_fd >= 0) return true;
  if (m_finalPath.empty() || !m_finalPath.has_filename()) {
    Fail("no file name given");
    return false;
  }
  const std::filesystem::path folder = m_finalPath.parent_path();
  // The temporary name holds as much of the final one as fits beside the
  // dot, the random part and ".tmp": a final name as long as the system
  // allows still gets a temporary file.
  constexpr size_t kAddedBytes = sizeof ".." - 1 + kSuffixLength + sizeof ".tmp" - 1;
  const std::string name =
      platform::ShortenedName(m_finalPath.filename().native(), platform::kLongestName - kAddedBytes);
  // Keep the mode of a file that is being replaced. One its owner may not
  // write (a read-only file) is not replaced either: the rename would
  // replace it although no write to it is allowed. Only a regular file gives
  // its mode: a link to a device (/dev/null, writable by everyone) or a pipe
  // is replaced by a file made as any new one, under the user's umask.
  mode_t mode = 0666;
  struct stat existing {};
  const bool replacing = ::stat(m_finalPath.c_str(), &existing) == 0;
  const bool keepMode = replacing && S_ISREG(existing.st_mode);
  if (keepMode) mode = existing.st_mode & 07777;
  if (replacing && !S_ISDIR(existing.st_mode) && ::faccessat(AT_FDCWD, m_finalPath.c_str(), W_OK, AT_EACCESS) != 0) {
    SetErrno(errno);
    return false;
  }
  // The temporary file is made, renamed and removed through its folder as
  // it was opened, wherever another program moves the folder meanwhile: a
  // write that does not end in its file leaves nothing behind. Held for the
  // write only (a card must still eject), and no read of the folder needed.
  m_folderFd = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (m_folderFd < 0) {
    SetErrno(errno);
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = "." + name + "." + RandomFileSuffix() + ".tmp";
    // Kept before the file exists: a signal at any moment after finds it.
    const int slot = KeepTemporaryName(m_folderFd, candidate);
    const int fd = ::openat(m_folderFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) ForgetTemporaryName(slot);
    if (fd >= 0) {
      if (keepMode) ::fchmod(fd, mode);
      m_fd = fd;
      m_slot = slot;
      m_tempPath = folder / candidate;
      m_tempName = std::move(candidate);
      m_error.clear();
      AtWriteStep(WriteStep::kOpened, m_finalPath);
      return true;
    }
    if (errno != EEXIST) {
      // The folder's reason is the file's: a read-only disk, no permission.
      SetErrno(errno);
      CloseFolder();
      return false;
    }
  }
  Fail("No temporary file can be made beside it: " + platform::DisplayName(m_finalPath));
  CloseFolder();
  return false;
}

void AtomicFile::CloseFolder() {
  if (m_folderFd >= 0) ::close(m_folderFd);
  m_folderFd = -1;
}

bool AtomicFile::Write(const void* data, size_t size) {
  if (m_fd < 0) {
    Fail("Not open: " + platform::DisplayName(m_finalPath));
    return false;
  }
  if (Failed()) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(m_fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      SetErrno(errno);
      return false;
    }
    if (written == 0) {
      SetErrno(ENOSPC);
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool AtomicFile::Commit(const std::function<std::string()>& beforeRename) {
  if (m_fd < 0) {
    Fail("Not open: " + platform::DisplayName(m_finalPath));
    return false;
  }
  AtWriteStep(WriteStep::kAllWritten, m_finalPath);
  if (!Failed() && ::fsync(m_fd) != 0) SetErrno(errno);
  if (::close(m_fd) != 0 && !Failed()) SetErrno(errno);
  m_fd = -1;
  if (!Failed()) AtWriteStep(WriteStep::kFlushed, m_finalPath);
  if (!Failed() && beforeRename) {
    const std::string reason = beforeRename();
    if (!reason.empty()) Fail(reason);
  }
  // Into the final name the caller gave, from wherever the folder is now:
  // a folder moved away leaves no folder at that path, and the write fails.
  if (!Failed() && ::renameat(m_folderFd, m_tempName.c_str(), AT_FDCWD, m_finalPath.c_str()) != 0) SetErrno(errno);
  if (Failed()) {
    Discard();
    return false;
  }
  ForgetTemporaryName(m_slot);
  m_slot = -1;
  CloseFolder();
  m_committed = true;
  SyncFolder(m_finalPath.parent_path());
  return true;
}

void AtomicFile::Discard() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (!m_tempName.empty()) {
    ::unlinkat(m_folderFd, m_tempName.c_str(), 0);
    m_tempName.clear();
    m_tempPath.clear();
  }
  ForgetTemporaryName(m_slot);
  m_slot = -1;
  CloseFolder();
}

bool WriteFileAtomically(const std::filesystem::path& path, const void* data, size_t size, std::string* error) {
  AtomicFile file(path);
  const bool ok = file.Open() && file.Write(data, size) && file.Commit();
  if (!ok && error != nullptr) *error = file.Error();
  return ok;
}

bool FollowSymbolicLinks(const std::filesystem::path& name, std::filesystem::path* target, std::string* error) {
  // As many links as the system itself follows in one name.
  constexpr int kMostLinks = 40;
  std::filesystem::path at = name;
  for (int links = 0; links <= kMostLinks; ++links) {
    struct stat info {};
    // A name that is no link, or that cannot be looked at (its folder is
    // missing): the write there says what is wrong.
    if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      *target = at;
      return true;
    }
    std::error_code failed;
    const std::filesystem::path to = std::filesystem::read_symlink(at, failed);
    if (failed) {
      if (error != nullptr) *error = failed.message() + ": " + platform::DisplayName(at);
      return false;
    }
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
  if (error != nullptr) *error = std::string(std::strerror(ELOOP)) + ": " + platform::DisplayName(name);
  return false;
}

std::filesystem::path KeptAsidePath(const std::filesystem::path& path, int number, std::string_view mark) {
  std::string added(".");
  added.append(mark);
  if (number > 1) added.append("-").append(std::to_string(number));
  std::string name = path.filename().native();
  if (name.size() + added.size() > platform::kLongestName) {
    // A name as long as the system allows loses the end of its stem, as a
    // temporary name does, and keeps its extension: "photo.xmp.bad".
    std::string extension = path.filename().extension().native();
    if (extension.size() + added.size() >= platform::kLongestName) extension.clear();
    name = platform::ShortenedName(std::string_view(name).substr(0, name.size() - extension.size()),
                                   platform::kLongestName - added.size() - extension.size()) +
           extension;
  }
  return path.parent_path() / (name + added);
}

int RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the exclusive rename: a hard link cannot replace.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

namespace {

// Where the name leads in the end, through the real folders (a ".." taken
// from the folder a link is in, as the system takes it); the end need not
// exist. Empty when that cannot be told.
std::filesystem::path EndOfLinks(const std::filesystem::path& name) {
  std::filesystem::path target;
  if (!FollowSymbolicLinks(name, &target, nullptr)) return {};
  std::error_code failed;
  std::filesystem::path end = std::filesystem::weakly_canonical(target, failed);
  return failed ? std::filesystem::path() : end;
}

}  // namespace

int MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) return errno;
  if (!S_ISLNK(info.st_mode)) return RenameWithoutReplacing(from, to);
  std::error_code failed;
  const std::filesystem::path text = std::filesystem::read_symlink(from, failed);
  if (failed) return failed.value();
  const auto folderOf = [](const std::filesystem::path& name) {
    return name.has_parent_path() ? name.parent_path() : std::filesystem::path(".");
  };
  const std::filesystem::path oldFolder = std::filesystem::canonical(folderOf(from), failed);
  if (failed) return failed.value();
  const std::filesystem::path newFolder = std::filesystem::canonical(folderOf(to), failed);
  if (failed) return failed.value();
  // An absolute link, or one kept in its own folder, still leads where it
  // did: the link itself is renamed.
  if (text.is_absolute() || oldFolder == newFolder) return RenameWithoutReplacing(from, to);
  const std::filesystem::path end = EndOfLinks(from);
  if (end.empty()) return ELOOP;
  std::filesystem::path leads = end.lexically_relative(newFolder);
  if (leads.empty()) leads = end;
  if (::symlink(leads.c_str(), to.c_str()) != 0) return errno;
  // The new link leads to that file, and the old one goes: else the old one
  // stays as it was, and nothing was moved.
  int reason = EndOfLinks(to) != end ? ENOTSUP : 0;
  if (reason == 0 && ::unlink(from.c_str()) != 0 && errno != ENOENT) reason = errno;
  if (reason != 0) ::unlink(to.c_str());
  return reason;
}

bool KeepFileAside(const std::filesystem::path& path, std::filesystem::path* kept, std::string* error,
                   std::string_view mark) {
  constexpr int kKeptNames = 1000;
  int reason = 0;
  for (int number = 1; number <= kKeptNames; ++number) {
    const std::filesystem::path name = KeptAsidePath(path, number, mark);
    reason = RenameWithoutReplacing(path, name);
    if (reason == 0) {
      if (kept != nullptr) *kept = name;
      return true;
    }
    // Gone meanwhile (another program's rename): nothing is in the way.
    if (reason == ENOENT) return true;
    if (reason != EEXIST) break;
  }
  if (error != nullptr)
    *error = std::string(std::strerror(reason)) + ": " + platform::DisplayName(KeptAsidePath(path, 1, mark));
  return false;
}

void RemoveUnfinishedTemporaryFiles() {
  for (TemporaryName& name : g_temporaryNames)
    if (name.state.load() == 2) ::unlinkat(name.folder, name.name, 0);
}

void RemoveTemporaryFilesOnSignals(std::initializer_list<int> signals) {
  struct sigaction action = {};
  action.sa_handler = RemoveTemporaryFilesAndEnd;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal_number : signals) sigaction(signal_number, &action, nullptr);
}

void FailWritesBeyondTheFileSizeLimit() {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace halvex
