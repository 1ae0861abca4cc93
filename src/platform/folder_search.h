// Where a folder or a file another program moved is now, wherever it went
// below the folders above it on its own disk (a shoot filed into 2026/12 of
// its parent, the parent itself moved into a dated tree beside it, a picture
// filed into 2026/12/17 by its capture date): found by its identity, never
// by its name, and within bounds of folders, entries and time, so that a
// home folder of many thousand files is read once at most. Nothing is kept
// open: each folder is read and closed before the next.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

namespace halvex::platform {

// The most a search reads before it gives up: enough for a home folder of
// 100,000 files in 10,000 folders, read whole.
struct FolderSearchBounds {
  size_t folders = 20000;    // folders listed
  size_t entries = 1000000;  // entries read from their listings
  std::chrono::milliseconds time{10000};
};

// What a search read.
struct FolderSearchCost {
  size_t folders = 0;  // folders listed
  size_t entries = 0;  // entries read from them (files, folders, links)
  // A bound or the caller's stop ended it before every folder was read.
  bool cut_short = false;
};

// The folders searched for a folder or file that left `folder`, nearest
// first: its parent, the parent's parent and so on up to and with the home folder (when
// it is below it) or its disk's top folder, never the system's top "/".
// Folders of the path that are gone (a folder above it that moved too) are
// passed over; none on another disk than `device` is taken.
std::vector<std::filesystem::path> FoldersAboveOnItsDisk(const std::filesystem::path& folder, dev_t device,
                                                         const std::filesystem::path& home);

// What a search looks for: the folder, or the regular file, of that disk
// and number.
struct SearchedEntry {
  dev_t device = 0;
  ino_t inode = 0;
  bool folder = true;
  // Whether the entry of that number at the path is the one looked for (a
  // file's birth and handle, what it holds); unset, any is. A search for a
  // file goes on past one that is not.
  std::function<bool(const std::filesystem::path&)> accept;
};

// Where the entry that was at `was` is now: looked for in each folder of
// FoldersAboveOnItsDisk(was) and every folder below it, breadth first
// (nearest first), each folder read once: a file first in its own folder
// and the folders in it, a folder first beside it. Hidden folders (a trash)
// are not gone into, nor links, nor other disks mounted below. Empty when
// it is in none of them, or when the bounds or `stop` ended the search
// first (`cost` says which).
std::filesystem::path FindMovedEntry(const std::filesystem::path& was, const SearchedEntry& wanted,
                                     const std::filesystem::path& home, const FolderSearchBounds& bounds = {},
                                     const std::atomic<bool>* stop = nullptr, FolderSearchCost* cost = nullptr);

// Where the folder of that disk and number, which was at `was`, is now:
// looked for in each folder of FoldersAboveOnItsDisk and every folder below
// it, breadth first (nearest first), each folder read once. Hidden folders
// (a trash) are not gone into, nor links, nor other disks mounted below.
// Empty when it is in none of them, or when the bounds or `stop` ended the
// search first (`cost` says which).
std::filesystem::path FindMovedFolder(const std::filesystem::path& was, dev_t device, ino_t inode,
                                      const std::filesystem::path& home, const FolderSearchBounds& bounds = {},
                                      const std::atomic<bool>* stop = nullptr, FolderSearchCost* cost = nullptr);

}  // namespace halvex::platform
