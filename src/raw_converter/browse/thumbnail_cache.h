// The thumbnail cache: one small JPEG per raw file whose thumbnail was made
// from its embedded preview, so that the next visit to a folder needs no raw
// file opened. It lives in the user's cache folder, holds nothing but its own
// files, and is pruned when the main window closes.
#pragma once

#include <ctime>
#include <string>
#include <thread>

#include "raw_converter/browse/thumbnail_making.h"

namespace halvex {

// "$XDG_CACHE_HOME/Quillan Halvex" (or "~/.cache/Quillan Halvex").
std::string ThumbnailCacheFolder();

// The cache file of an image: its parent folder's name and its base name for
// the eye, then a key of its full path, size and modification time, so that
// two folders of the same name never share an entry and an edited file gets a
// new one. Pure: creates nothing. Empty when the image cannot be examined.
std::string MakeThumbnailCachePath(const std::string& image_path, const std::string& cache_folder);
std::string MakeThumbnailCachePath(const std::string& image_path);

// True for the names this cache writes (the only files it ever deletes).
bool IsThumbnailCacheFileName(const std::string& name);

// Stores a fitted thumbnail as the cache file (created with mode 0700 for the
// folder; written through a temporary file and a rename, so a half-written
// entry never shows). False when it could not be stored.
bool WriteThumbnailCacheFile(const RgbImage& fitted, const std::string& cache_path);

// Deletes every cache file in the folder; returns how many.
int DeleteThumbnailCacheFiles(const std::string& cache_folder);
int DeleteThumbnailCacheFiles();

// Deletes cache files whose age at `now` is 12960 minutes (nine days) or more;
// returns how many. An entry whose time cannot be read stays.
int PruneThumbnailCache(const std::string& cache_folder, std::time_t now);
int PruneThumbnailCache();

// One writer at a time: Start joins the previous write, then stores the
// thumbnail on a short-lived thread so the loader can go on.
class ThumbnailCacheWriter {
 public:
  ThumbnailCacheWriter() = default;
  ~ThumbnailCacheWriter();
  ThumbnailCacheWriter(const ThumbnailCacheWriter&) = delete;
  ThumbnailCacheWriter& operator=(const ThumbnailCacheWriter&) = delete;

  void Start(RgbImage fitted, std::string cache_path);
  // Waits for the write in progress, if any.
  void Join();

 private:
  std::thread thread_;
};

}  // namespace halvex
