// Writes a user's file (an export, a sidecar, the preferences, a cache entry)
// so that the file under its final name is either the old one or the whole new
// one: the data goes into a temporary file in the same folder, is flushed to
// the disk, and the temporary file is renamed over the final name. The
// folder is held open (without reading it) from Open to the end of the
// write only: a temporary file is removed wherever another program moved
// the folder meanwhile.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace halvex {

class AtomicFile {
 public:
  explicit AtomicFile(std::filesystem::path finalPath);
  // Removes the temporary file when it was not committed.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file beside the final name. False with Error() set
  // when the folder is missing or not writable, or when a file under the
  // final name may not be written (read-only to this user).
  bool Open();
  // Descriptor of the open temporary file (-1 before Open or after Commit).
  int Descriptor() const { return m_fd; }
  // Where the temporary file was made (its folder may have moved since).
  const std::filesystem::path& TemporaryPath() const { return m_tempPath; }
  const std::filesystem::path& FinalPath() const { return m_finalPath; }

  // Appends bytes; false with Error() set on any failure (a full disk, a file
  // size limit). Once a write failed, Commit fails too.
  bool Write(const void* data, size_t size);
  // Records a failure of a writer that used the descriptor directly.
  void Fail(const std::string& message);

  // Flushes the temporary file, closes it and renames it to the final name.
  // False with Error() set when anything failed; the final name is then left
  // as it was and the temporary file is removed. `beforeRename`, when given,
  // is asked once the data is on the disk, just before the rename: a reason
  // it gives calls the rename off, as a failure with that reason.
  bool Commit(const std::function<std::string()>& beforeRename = {});
  // Drops the temporary file; the final name is left as it was.
  void Discard();

  bool Failed() const { return !m_error.empty(); }
  // The reason and the path, as "No space left on device: /photos/out.tif".
  const std::string& Error() const { return m_error; }

 private:
  void SetErrno(int err);
  void CloseFolder();

  std::filesystem::path m_finalPath;
  std::filesystem::path m_tempPath;
  std::string m_tempName;  // in the folder, wherever it is now
  int m_fd = -1;
  int m_folderFd = -1;  // the folder the temporary file was made in, while it exists
  int m_slot = -1;      // where the temporary name is kept for the signal handlers
  bool m_committed = false;
  std::string m_error;
};

// The steps of a file's write at which a test acts on the writer (a signal
// it raises there): the temporary file made, a band of rows written (by a
// writer that writes in bands; the last one as kLastBandWritten), every byte
// written, and the data flushed and the file closed before the rename.
enum class WriteStep { kOpened, kBandWritten, kLastBandWritten, kAllWritten, kFlushed };
// Called at each step with the final name of the file written; null: none.
extern void (*g_writeStepHook)(WriteStep step, const std::filesystem::path& finalPath);
inline void AtWriteStep(WriteStep step, const std::filesystem::path& finalPath) {
  if (g_writeStepHook != nullptr) g_writeStepHook(step, finalPath);
}

// Eight random lower-case letters and digits, for a temporary file's name.
std::string RandomFileSuffix();

// The whole file in one call; false with *error set (when given) on failure.
bool WriteFileAtomically(const std::filesystem::path& path, const void* data, size_t size,
                         std::string* error = nullptr);

// The file a write under the name changes when the name is a symbolic link
// (a sidecar shared by several pictures): the end of its chain of links, a
// relative link read from its own folder. The end need not exist: a link to
// a file not yet made is written where it points. The name itself when it
// is no link. False with *error ("Too many levels of symbolic links: path")
// when the chain goes round or is longer than the system follows.
bool FollowSymbolicLinks(const std::filesystem::path& name, std::filesystem::path* target, std::string* error);

// Where a file that cannot be used is kept when a new one takes its name:
// "name.bad" for number 1, else "name.bad-2", "name.bad-3", ...; the end of
// the name's stem is cut where the whole would be longer than a name may be.
// Another `mark` says why it was kept ("name.other-photograph").
std::filesystem::path KeptAsidePath(const std::filesystem::path& path, int number, std::string_view mark = "bad");
// Renames the file to the first of those names that no file has (none is
// ever replaced); its new name in *kept. True also when the file is gone;
// false with *error ("reason: path") when no name can be taken.
bool KeepFileAside(const std::filesystem::path& path, std::filesystem::path* kept, std::string* error,
                   std::string_view mark = "bad");

// Renames the file to `to` unless a file of that name exists, which is never
// replaced, not even for a moment; where the file system has no such rename,
// through a hard link. 0 when renamed, else the errno (EEXIST: a file is in
// the way).
int RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves the name to `to` as RenameWithoutReplacing does, a symbolic link
// too, itself and never the file it leads to: a relative link moved into
// another folder is made anew there, by a path from its new folder to the
// same file (the end of its chain of links), and the old link is removed.
// 0 when moved, else the errno (EEXIST: a file is in the way); a link that
// cannot lead there from its new place is left as it was.
int MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the temporary files of the writes going on now, wherever their
// folders went. Safe in a signal handler: it only unlinks names kept in
// fixed slots, each in its write's folder descriptor.
void RemoveUnfinishedTemporaryFiles();
// Handlers for these signals (SIGTERM, SIGINT, SIGHUP) that remove the
// temporary files and then end the process as the signal would have.
void RemoveTemporaryFilesOnSignals(std::initializer_list<int> signals);
// A write beyond the file-size limit (ulimit -f) fails with EFBIG and is
// reported as "File too large", as a full disk is, instead of ending the
// process through SIGXFSZ with its temporary file left behind.
void FailWritesBeyondTheFileSizeLimit();

}  // namespace halvex
