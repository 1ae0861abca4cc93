// The thumbnail cache: one small JPEG per raw file whose thumbnail was made
// from its embedded preview, so that the next visit to a folder needs no raw
// file opened. It lives in the user's cache folder, holds nothing but its own
// files, and is pruned when the main window closes.
#pragma once

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "raw_converter/browse/thumbnail_making.h"

namespace halvex {

// "$XDG_CACHE_HOME/Quillan Halvex" (or "~/.cache/Quillan Halvex").
std::string ThumbnailCacheFolder();

// The cache file of an image: its parent folder's name and its base name for
// the eye (cut to kCacheNameReadableBytes), then a key of its full path, size
// and modification time, so that two folders of the same name never share an
// entry, an edited file gets a new one and the name stays far below the file
// system's 255 bytes whatever the names. Pure: creates nothing. Empty when the
// image cannot be examined.
inline constexpr size_t kCacheNameReadableBytes = 80;
std::string MakeThumbnailCachePath(const std::string& image_path, const std::string& cache_folder);
std::string MakeThumbnailCachePath(const std::string& image_path);

// True for the names this cache writes (the only files it ever deletes).
bool IsThumbnailCacheFileName(const std::string& name);

// A cache file is the thumbnail's JPEG followed by a seal of its own: a mark,
// the JPEG's length and a checksum of it, so that an entry cut short, grown,
// damaged or from an older program is known before it is used. No entry is
// larger than this; a larger file is not read.
inline constexpr size_t kMaxCacheFileBytes = size_t(1) << 20;

// The sealed bytes of a JPEG, as a cache file holds them.
std::vector<uint8_t> SealedCacheEntry(const std::vector<uint8_t>& jpeg);
// Reads a cache file (a plain file only, never through a link) and checks
// its seal and its picture: the JPEG into *jpeg and its pixels into *fitted.
// False, with nothing read past kMaxCacheFileBytes, for a missing, damaged
// or foreign entry; the caller then makes the thumbnail anew.
bool ReadThumbnailCacheFile(const std::string& cache_path, std::vector<uint8_t>* jpeg, RgbImage* fitted);

// Stores a thumbnail's JPEG (or a fitted thumbnail, encoded first) as the
// cache file: the folder is created with mode 0700, the file with 0600
// whatever stood under its name before (a damaged entry, a link), through a
// temporary file and a rename, so a half-written entry never shows. False
// when it could not be stored.
bool WriteThumbnailCacheJpeg(const std::vector<uint8_t>& jpeg, const std::string& cache_path);
bool WriteThumbnailCacheFile(const RgbImage& fitted, const std::string& cache_path);

// Deletes every cache file in the folder; returns how many.
int DeleteThumbnailCacheFiles(const std::string& cache_folder);
int DeleteThumbnailCacheFiles();

// Deletes cache files whose age at `now` is 12960 minutes (nine days) or more;
// returns how many. An entry whose time cannot be read stays.
int PruneThumbnailCache(const std::string& cache_folder, std::time_t now);
int PruneThumbnailCache();

// One writer at a time: Start joins the previous write, then stores the
// thumbnail on a short-lived thread so the loader can go on. A failed write
// leaves no entry and ends the thread quietly.
class ThumbnailCacheWriter {
 public:
  ThumbnailCacheWriter() = default;
  ~ThumbnailCacheWriter();
  ThumbnailCacheWriter(const ThumbnailCacheWriter&) = delete;
  ThumbnailCacheWriter& operator=(const ThumbnailCacheWriter&) = delete;

  void Start(std::vector<uint8_t> jpeg, std::string cache_path);
  // Waits for the write in progress, if any.
  void Join();

 private:
  std::thread thread_;
};

}  // namespace halvex
