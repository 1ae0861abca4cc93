#include "raw_converter/browse/thumbnail_cache.h"

#include "core/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace halvex {

namespace {

constexpr const char* kExtension = ".tm2";
constexpr long kPruneAgeMinutes = 12960;

uint64_t Fnv1a(const std::string& text, uint64_t hash = 1469598103934665603ull) {
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

std::string BaseNameWithoutExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

std::string ParentFolderName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return {};
  const size_t before = path.find_last_of('/', slash - 1);
  return path.substr(before == std::string::npos ? 0 : before + 1,
                     slash - (before == std::string::npos ? 0 : before + 1));
}

bool EnsureFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) == 0) return true;
  struct stat st;
  return errno == EEXIST && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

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
  key = Fnv1a(std::to_string(uint64_t(st.st_size)) + ":" + std::to_string(int64_t(st.st_mtim.tv_sec)) + "." +
                  std::to_string(int64_t(st.st_mtim.tv_nsec)),
              key);
  char hex[24];
  std::snprintf(hex, sizeof hex, "-%016llx", static_cast<unsigned long long>(key));
  return cache_folder + "/" + ParentFolderName(image_path) + BaseNameWithoutExtension(image_path) + hex + kExtension;
}

std::string MakeThumbnailCachePath(const std::string& image_path) {
  return MakeThumbnailCachePath(image_path, ThumbnailCacheFolder());
}

bool IsThumbnailCacheFileName(const std::string& name) {
  // <readable part>-<16 hex digits>.tm2
  const size_t n = name.size();
  const size_t ext = std::char_traits<char>::length(kExtension);
  if (n < 17 + ext || name.compare(n - ext, ext, kExtension) != 0) return false;
  if (name[n - ext - 17] != '-') return false;
  for (size_t i = n - ext - 16; i < n - ext; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool WriteThumbnailCacheFile(const RgbImage& fitted, const std::string& cache_path) {
  const size_t slash = cache_path.find_last_of('/');
  if (cache_path.empty() || slash == std::string::npos) return false;
  std::vector<uint8_t> jpeg;
  return EnsureFolder(cache_path.substr(0, slash)) && EncodeJpeg(fitted, &jpeg) &&
         WriteFileAtomically(cache_path, jpeg.data(), jpeg.size());
}

int DeleteThumbnailCacheFiles(const std::string& cache_folder) {
  return ForEachCacheFile(cache_folder, [](const struct stat&) { return true; });
}

int DeleteThumbnailCacheFiles() { return DeleteThumbnailCacheFiles(ThumbnailCacheFolder()); }

int PruneThumbnailCache(const std::string& cache_folder, std::time_t now) {
  return ForEachCacheFile(cache_folder, [now](const struct stat& st) {
    const long long age_minutes = (static_cast<long long>(now) - static_cast<long long>(st.st_mtime)) / 60;
    return age_minutes >= kPruneAgeMinutes;
  });
}

int PruneThumbnailCache() { return PruneThumbnailCache(ThumbnailCacheFolder(), std::time(nullptr)); }

ThumbnailCacheWriter::~ThumbnailCacheWriter() { Join(); }

void ThumbnailCacheWriter::Start(RgbImage fitted, std::string cache_path) {
  Join();
  thread_ =
      std::thread([image = std::move(fitted), path = std::move(cache_path)] { WriteThumbnailCacheFile(image, path); });
}

void ThumbnailCacheWriter::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace halvex
