// Opening a file for reading without waiting on it. A FIFO named like a
// picture blocks a plain open until some other program opens it for
// writing, and a device may never answer: every file the program reads is
// opened without blocking and refused unless it is a regular file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace halvex::platform {

// A descriptor of the regular file at path, opened read-only (blocking
// reads, close-on-exec), and its size in *size when given. -1 with errno set
// otherwise: the open's own error, EISDIR for a folder, ENODEV for anything
// else that is not a regular file (a FIFO, a device, a socket).
int OpenRegularFile(const std::filesystem::path& path, int64_t* size = nullptr);

// The same file as a C stream for binary reading; null with errno set.
FILE* OpenRegularFileStream(const std::filesystem::path& path);

// Why the path could not be opened as a regular file, as a sentence for a
// message, from the errno of the failed open: what the name is when it is no
// file (a named pipe, a device, a socket, a folder, a link to nothing), else
// the system's reason ("Permission denied.").
std::string OpenFailureReason(const std::filesystem::path& path, int error);

// True when the open regular file says it holds 0 bytes but has bytes to
// read: a file the system makes as it is read (those of /proc and /sys), whose
// size is not known beforehand. Reads nothing the caller would miss.
bool SizeNotKnown(int fd);

// The whole regular file, read up to its size when opened (a file that
// shrinks meanwhile gives what is left); false with errno set when it cannot
// be opened or read, EFBIG when it holds more than max_bytes (nothing read).
bool ReadRegularFile(const std::filesystem::path& path, std::vector<uint8_t>* bytes, uint64_t max_bytes);
bool ReadRegularFile(const std::filesystem::path& path, std::string* text, uint64_t max_bytes);
// The same of a file OpenRegularFile opened, of that size, from its start:
// what is read is that file, whatever its name holds meanwhile.
bool ReadOpenRegularFile(int fd, int64_t size, std::string* text, uint64_t max_bytes);

}  // namespace halvex::platform
