/*
 * Stores thumbnails as sealed JPEG files and finds them again by name. MakeThumbnailCachePath
 * derives the name from the image's path, size and modification time; WriteThumbnailCacheJpeg
 * seals the bytes and renames them into place, and ReadThumbnailCacheFile hands them back once
 * seal and picture pass. Clearing and pruning both go through ForEachCacheFile, which picks
 * entries by their names, so the name built, the temporary name and IsThumbnailCacheFileName must
 * change together.
 */
#include "raw_converter/browse/thumbnail_cache.h"

#include "core/atomic_file.h"
#include "platform/file_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace halvex {

namespace {

constexpr const char* kExtension = ".tm2";
constexpr long kPruneAgeMinutes = 12960;
// The seal after the JPEG: the mark, the JPEG's length (32 bits) and its
// checksum (64 bits), little-endian.
constexpr char kSealMark[4] = {'Q', 'H', 'T', '1'};
// 4 bytes of mark, 4 of length and 8 of checksum, at offsets 0, 4 and 8 for writer and reader
// alike.
constexpr size_t kSealBytes = 16;

// Xors in each byte, then multiplies, modulo 2^64. Passing an earlier result as `hash` continues
// it, which is how one key covers two strings. Other constants would make stored seals fail and
// rename the entries.
uint64_t Fnv1a(const uint8_t* data, size_t size, uint64_t hash = 1469598103934665603ull) {
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  return hash;
}

uint64_t Fnv1a(const std::string& text, uint64_t hash = 1469598103934665603ull) {
  return Fnv1a(reinterpret_cast<const uint8_t*>(text.data()), text.size(), hash);
}

std::string BaseNameWithoutExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

// "/photos/trip/a.raw" gives "trip". A file directly under "/" gives an empty name; that test also
// keeps slash - 1 from wrapping.
std::string ParentFolderName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return {};
  const size_t before = path.find_last_of('/', slash - 1);
  return path.substr(before == std::string::npos ? 0 : before + 1,
                     slash - (before == std::string::npos ? 0 : before + 1));
}

void PutLittleEndian(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}

uint64_t GetLittleEndian(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= uint64_t(at[i]) << (8 * i);
  return value;
}

// write() may take only part of the data, so the loop goes on from there. A return of 0 counts as
// failure, so it cannot spin.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= size_t(written);
  }
  return true;
}

// Creates the last folder level only, so a missing parent makes it fail. An existing folder is
// accepted with the mode it has.
bool EnsureFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) == 0) return true;
  struct stat st;
  return errno == EEXIST && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Collects the names first and unlinks afterwards, so its own deletions do not change the folder
// under readdir. A folder that cannot be opened gives 0, and a failed unlink is not counted.
template <typename Remove>
int ForEachCacheFile(const std::string& folder, Remove should_remove) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // Cache files, and the temporary files of writes that never finished
    // (".<cache file>.<random>.tmp").
    const size_t temp = name.rfind(std::string(kExtension) + ".");
    // For ".a-0123456789abcdef.tm2.x.tmp", temp is 19 and substr(1, 22) is
    // "a-0123456789abcdef.tm2", which must itself be an entry name.
    const bool leftover = name.size() > 5 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
                          temp != std::string::npos && IsThumbnailCacheFileName(name.substr(1, temp + 3));
    if (IsThumbnailCacheFileName(name) || leftover) names.push_back(name);
  }
  closedir(dir);
  int removed = 0;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    struct stat st;
    // Only plain files: a link or folder of the same name is not ours.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (should_remove(st) && unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace

std::string ThumbnailCacheFolder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && home[0] ? home : "/tmp") + "/.cache";
  }
  return base + "/Quillan Halvex";
}

std::string MakeThumbnailCachePath(const std::string& image_path, const std::string& cache_folder) {
  struct stat st;
  if (image_path.empty() || stat(image_path.c_str(), &st) != 0) return {};
  uint64_t key = Fnv1a(image_path);
  // A rewritten image thus gets a new name; its old entry stays behind until pruned or cleared.
  key = Fnv1a(std::to_string(uint64_t(st.st_size)) + ":" + std::to_string(int64_t(st.st_mtim.tv_sec)) + "." +
                  std::to_string(int64_t(st.st_mtim.tv_nsec)),
              key);
  char hex[24];
  std::snprintf(hex, sizeof hex, "-%016llx", static_cast<unsigned long long>(key));
  // The readable part may repeat, as for a.nef and a.cr2 in one folder; the key, taken over the
  // full path, tells them apart.
  const std::string readable = platform::ShortenedName(
      ParentFolderName(image_path) + BaseNameWithoutExtension(image_path), kCacheNameReadableBytes);
  return cache_folder + "/" + readable + hex + kExtension;
}

std::string MakeThumbnailCachePath(const std::string& image_path) {
  return MakeThumbnailCachePath(image_path, ThumbnailCacheFolder());
}

bool IsThumbnailCacheFileName(const std::string& name) {
  // <readable part>-<16 hex digits>.tm2
  const size_t n = name.size();
  const size_t ext = std::char_traits<char>::length(kExtension);
  // The shortest name accepted has 21 characters and an empty readable part; this test also keeps
  // the indexes below from wrapping.
  if (n < 17 + ext || name.compare(n - ext, ext, kExtension) != 0) return false;
  if (name[n - ext - 17] != '-') return false;
  for (size_t i = n - ext - 16; i < n - ext; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A JPEG of 100 bytes becomes 116: mark at 100, length at 104, checksum at 108.
std::vector<uint8_t> SealedCacheEntry(const std::vector<uint8_t>& jpeg) {
  std::vector<uint8_t> sealed(jpeg);
  uint8_t seal[kSealBytes];
  std::memcpy(seal, kSealMark, 4);
  PutLittleEndian(seal + 4, jpeg.size(), 4);
  PutLittleEndian(seal + 8, Fnv1a(jpeg.data(), jpeg.size()), 8);
  sealed.insert(sealed.end(), seal, seal + kSealBytes);
  return sealed;
}

// The outputs are assigned only after the last check, so a false return leaves both untouched.
// O_NONBLOCK keeps the open from waiting on a FIFO, and fstat examines the very file that is read.
bool ReadThumbnailCacheFile(const std::string& cache_path, std::vector<uint8_t>* jpeg, RgbImage* fitted) {
  if (cache_path.empty()) return false;
  // Only a plain file of a plausible size: a link or a huge (perhaps sparse)
  // file under the entry's name is not ours to read.
  const int fd = ::open(cache_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::vector<uint8_t> bytes;
  bool read_whole = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > off_t(kSealBytes) &&
      uint64_t(st.st_size) <= kMaxCacheFileBytes) {
    // One byte more than the size found: a file that grew meanwhile shows.
    bytes.resize(size_t(st.st_size) + 1);
    size_t have = 0;
    for (;;) {
      const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      have += size_t(got);
      if (have == bytes.size()) break;
    }
    // With 5000 bytes found, the buffer holds 5001: a file that grew fills it and one that shrank
    // ends early, and both are refused.
    read_whole = have == size_t(st.st_size);
    bytes.resize(have);
  }
  ::close(fd);
  if (!read_whole) return false;
  const uint8_t* seal = bytes.data() + bytes.size() - kSealBytes;
  const size_t length = bytes.size() - kSealBytes;
  if (std::memcmp(seal, kSealMark, 4) != 0 || GetLittleEndian(seal + 4, 4) != length ||
      GetLittleEndian(seal + 8, 8) != Fnv1a(bytes.data(), length))
    return false;
  bytes.resize(length);
  RgbImage picture;
  // What the cache writes: a fitted thumbnail, 256 px on its long side.
  if (!DecodeJpegScaled(bytes.data(), bytes.size(), &picture) || picture.width > kThumbnailSide ||
      picture.height > kThumbnailSide || std::max(picture.width, picture.height) != kThumbnailSide)
    return false;
  *jpeg = std::move(bytes);
  *fitted = std::move(picture);
  return true;
}

// A path without a slash fails, including the empty one for an image that cannot be examined. The
// size limit counts the seal, so the largest JPEG stored is 1048560 bytes.
bool WriteThumbnailCacheJpeg(const std::vector<uint8_t>& jpeg, const std::string& cache_path) {
  const size_t slash = cache_path.find_last_of('/');
  if (jpeg.empty() || slash == std::string::npos || !EnsureFolder(cache_path.substr(0, slash))) return false;
  const std::vector<uint8_t> sealed = SealedCacheEntry(jpeg);
  if (sealed.size() > kMaxCacheFileBytes) return false;
  // The temporary file is named as the pruning and the clearing know it. No
  // flush to the disk: an entry cut short by a crash fails its seal and is
  // made again.
  const std::string temporary =
      cache_path.substr(0, slash + 1) + "." + cache_path.substr(slash + 1) + "." + RandomFileSuffix() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, sealed.data(), sealed.size());
  // Closed even after a failed write, and its result counts, since some file systems report write
  // errors only here.
  const bool closed = ::close(fd) == 0;
  // The rename replaces whatever had the name, a link included, not what it points to.
  if (written && closed && ::rename(temporary.c_str(), cache_path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

bool WriteThumbnailCacheFile(const RgbImage& fitted, const std::string& cache_path) {
  std::vector<uint8_t> jpeg;
  return EncodeJpeg(fitted, &jpeg) && WriteThumbnailCacheJpeg(jpeg, cache_path);
}

// Takes leftovers of any age, even the temporary file of a write in progress, whose rename then
// fails.
int DeleteThumbnailCacheFiles(const std::string& cache_folder) {
  return ForEachCacheFile(cache_folder, [](const struct stat&) { return true; });
}

int DeleteThumbnailCacheFiles() { return DeleteThumbnailCacheFiles(ThumbnailCacheFolder()); }

// The age counts from when the entry was written, as reading does not renew it. Minutes are
// rounded toward zero, so 12959 min 59 s stays, as does a time in the future.
int PruneThumbnailCache(const std::string& cache_folder, std::time_t now) {
  return ForEachCacheFile(cache_folder, [now](const struct stat& st) {
    const long long age_minutes = (static_cast<long long>(now) - static_cast<long long>(st.st_mtime)) / 60;
    return age_minutes >= kPruneAgeMinutes;
  });
}

int PruneThumbnailCache() { return PruneThumbnailCache(ThumbnailCacheFolder(), std::time(nullptr)); }

ThumbnailCacheWriter::~ThumbnailCacheWriter() { Join(); }

void ThumbnailCacheWriter::Start(std::vector<uint8_t> jpeg, std::string cache_path) {
  // Needed before the assignment: assigning to a std::thread that is still joinable ends the
  // program. The new thread owns the moved bytes and path, so the caller may go on at once.
  Join();
  thread_ = std::thread([bytes = std::move(jpeg), path = std::move(cache_path)] {
    // Nothing thrown here may end the program: the entry is then just not stored.
    try {
      WriteThumbnailCacheJpeg(bytes, path);
    } catch (...) {
    }
  });
}

void ThumbnailCacheWriter::Join() {
  // Not joinable before the first Start or after a Join, so repeated calls do nothing.
  if (thread_.joinable()) thread_.join();
}

}  // namespace halvex
