// An EXIF directory whose entry count runs past the end of the file: only
// the entries that start inside the file are read, so the count does not
// spend the walk's entry budget that later directories need.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/tiff_builder.h"

namespace halvex {
namespace {

using testing::DecoderFile;
using testing::fresh;

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
void entry(std::vector<uint8_t>& b, size_t at, uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
  put16(b, at, tag);
  put16(b, at + 2, type);
  put32(b, at + 4, count);
  put32(b, at + 8, value);
}

// A little-endian TIFF whose first directory points at two EXIF directories:
// the first (at the file's end) claims `claimed` entries and holds one, the
// exposure time 1/250; the second holds the f-number 2.8.
std::vector<uint8_t> file_with_exif_count(uint32_t claimed) {
  std::vector<uint8_t> b(86, 0);
  b[0] = b[1] = 'I';
  put16(b, 2, 42);
  put32(b, 4, 8);
  put16(b, 8, 2);
  entry(b, 10, 34665, 4, 1, 64);
  entry(b, 22, 34665, 4, 1, 38);
  put16(b, 38, 1);
  entry(b, 40, 33437, 5, 1, 56);
  put32(b, 56, 28);
  put32(b, 60, 10);
  put16(b, 64, claimed);
  entry(b, 66, 33434, 5, 1, 78);
  put32(b, 78, 1);
  put32(b, 82, 250);
  return b;
}

TEST(ExifEntryBounds, ACountPastTheEndReadsOnlyTheEntriesInTheFile) {
  struct Case {
    DecoderInstanceKind kind;
    uint32_t claimed;
  } cases[] = {{DecoderInstanceKind::main, 1},
               {DecoderInstanceKind::main, 65535},
               {DecoderInstanceKind::thumbnail, 1},
               {DecoderInstanceKind::thumbnail, 65535}};
  for (const Case& k : cases) {
    auto d = fresh(k.kind);
    DecoderFile f(*d, file_with_exif_count(k.claimed));
    ASSERT_EQ(d->parse_tiff_file(0), 1);
    EXPECT_FLOAT_EQ(d->exposure_time, 1.0f / 250) << k.claimed;
    // The second EXIF directory is still read.
    EXPECT_FLOAT_EQ(d->f_number, 2.8f) << k.claimed;
    // Two directory entries, at most two in the first EXIF directory (the
    // second straddles the end), one in the second.
    EXPECT_LE(d->tiff_entries_visited, 5u) << k.claimed;
  }
}

}  // namespace
}  // namespace halvex
