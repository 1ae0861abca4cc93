// What the TIFF walk reads of a file: the Canon colour-data block is read
// whole and once per walk however often the walk reaches it, with the values
// a read of one value at a time gives, up to the end of the file; an embedded
// TIFF is walked once however many entries name it, itself included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/counting_file.h"
#include "support/maker_note_builder.h"

namespace halvex {
namespace {

using namespace testing;  // builders and TIFF type names

using test_support::CountingFile;

struct CanonFile {
  std::vector<uint8_t> bytes;
  int64_t block_at = 0;  // where the colour data lies in the file
  int64_t block_end = 0;
};

// A Canon file whose first directory points at an EXIF directory holding a
// maker note with the colour data, as many times over as `pointers` says, so
// the walk reaches the same note again and again.
CanonFile canon_file(ByteOrder order, const std::vector<uint16_t>& color, int pointers) {
  constexpr uint32_t note_at = 0x800;
  ByteWriter w(order);
  std::vector<uint8_t> values;
  for (uint16_t v : color) w.put(values, v, 2);
  NoteBuilder note(order);
  note.entry(0x4001, kShort, uint32_t(color.size()), values);
  TiffBuilder t(order);
  TiffDir& exif = t.detached();
  const std::vector<uint8_t> block = note.build(note_at);
  exif.field(37500, kUndefined, uint32_t(block.size()), note_at);
  TiffDir& ifd = t.ifd();
  ifd.ascii(271, "Canon");
  for (int i = 0; i < pointers; ++i) ifd.pointer(34665, exif);
  t.blob(note_at, block);
  CanonFile f;
  f.bytes = t.build();
  f.block_at = note_at + note.value_position(0);
  f.block_end = f.block_at + int64_t(values.size());
  return f;
}

TEST(TiffWalkReads, ColorDataIsReadOncePerWalk) {
  struct Case {
    const char* name;
    ByteOrder order;
    uint32_t count;
    int pointers;
  };
  const Case cases[] = {
      {"little-endian, 582 values", ByteOrder::little, 582, 1},
      {"big-endian, 5120 values", ByteOrder::big, 5120, 1},
      {"little-endian, 5120 values, reached 40 times", ByteOrder::little, 5120, 40},
      {"big-endian, 653 values, reached 40 times", ByteOrder::big, 653, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CanonFile f = canon_file(c.order, canon_color_block(c.count), c.pointers);
    CountingFile counting(f.bytes);
    ASSERT_NE(counting.file(), nullptr);
    auto d = fresh(DecoderInstanceKind::thumbnail);
    d->input = DecoderInput(counting.file());
    ASSERT_EQ(d->parse_tiff_file(0), 1);
    d->input = DecoderInput();

    EXPECT_FLOAT_EQ(d->camera_multipliers[0], 2002);
    EXPECT_FLOAT_EQ(d->camera_multipliers[1], 1185);
    EXPECT_FLOAT_EQ(d->camera_multipliers[3], 1187);
    EXPECT_FLOAT_EQ(d->camera_multipliers[2], 2364);
    EXPECT_EQ(d->ycc_multipliers[1], 1170);
    EXPECT_EQ(d->white_level, 16383u);
    // Each pointer was followed to the note (an EXIF directory and a note each).
    EXPECT_EQ(d->tiff_directories_visited, 1u + 2u * uint32_t(c.pointers));
    // The block is fetched whole and once, however often the walk reaches it.
    EXPECT_EQ(counting.bytes_within(f.block_at, f.block_end), f.block_end - f.block_at);
  }
}

// A block cut off by the end of the file: values past the end read as
// 0xFFFF, a value cut in half as its one byte and 0xFF.
TEST(TiffWalkReads, ColorDataCutOffByTheEndOfTheFile) {
  struct Case {
    const char* name;
    ByteOrder order;
    std::vector<uint8_t> tail;  // bytes kept after the white-level marker
    uint32_t white;
  };
  const Case cases[] = {
      {"little-endian, nothing after the marker", ByteOrder::little, {}, 0xFFFF},
      {"big-endian, nothing after the marker", ByteOrder::big, {}, 0xFFFF},
      {"little-endian, half a value after the marker", ByteOrder::little, {0x12}, 0xFF12},
      {"big-endian, half a value after the marker", ByteOrder::big, {0x12}, 0x12FF},
      {"little-endian, a whole value after the marker", ByteOrder::little, {0x34, 0x12}, 0x1234},
  };
  constexpr uint32_t kMarker = 100;  // value index of the white-level marker
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> color(600, 0);
    color[63] = 2002, color[64] = 1185, color[65] = 1187, color[66] = 2364;
    color[kMarker] = 0x2CAB;
    CanonFile f = canon_file(c.order, color, 1);
    ASSERT_EQ(int64_t(f.bytes.size()), f.block_end);  // the block ends the file
    f.bytes.resize(size_t(f.block_at + 2 * (kMarker + 1)));
    f.bytes.insert(f.bytes.end(), c.tail.begin(), c.tail.end());
    for (auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
      auto d = fresh(kind);
      DecoderFile file(*d, f.bytes);
      ASSERT_EQ(d->parse_tiff_file(0), 1);
      EXPECT_EQ(d->white_level, c.white);
      EXPECT_FLOAT_EQ(d->camera_multipliers[0], 2002);
      // The passes ran on past the end without finding 1170.
      EXPECT_EQ(d->ycc_multipliers[0], 0xFFFF);
      EXPECT_EQ(d->ycc_multipliers[1], 0xFFFF);
    }
  }
}

// A TIFF header of two entries at `at`: an embedded TIFF at `points_at`
// (as an offset from this header) and a width that tells the walk was here.
std::vector<uint8_t> inner_tiff(uint32_t points_at, int copies) {
  TiffBuilder t;
  TiffDir& d = t.ifd();
  for (int i = 0; i < copies; ++i) d.field(50459, kUndefined, 8, points_at);
  return t.build();
}

TEST(TiffWalkReads, EmbeddedTiffsAreWalkedOnce) {
  struct Case {
    const char* name;
    int copies;        // entries naming the embedded TIFF in each directory
    bool second;       // the embedded TIFF is another one that names the first
    uint32_t entries;  // entries the walk reads
  };
  const Case cases[] = {
      // The file names itself from every entry of its first directory.
      {"a file that holds itself 500 times", 500, false, 500},
      // Two TIFFs each naming the other from every entry.
      {"two TIFFs that hold each other 20 times", 20, true, 20 + 20},
  };
  constexpr uint32_t kSecondAt = 0x1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder t;
    TiffDir& d0 = t.ifd();
    for (int i = 0; i < c.copies; ++i) d0.field(50459, kUndefined, 8, c.second ? kSecondAt : 0);
    // The second TIFF's entries name the file's header: offsets count from the second's.
    if (c.second) t.blob(kSecondAt, inner_tiff(0u - kSecondAt, c.copies));
    for (auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
      auto d = fresh(kind);
      DecoderFile f(*d, t.build());
      ASSERT_EQ(d->parse_tiff_file(0), 1);
      EXPECT_EQ(d->tiff_entries_visited, c.entries);
      EXPECT_EQ(d->tiff_directory_count, 1u);
      EXPECT_EQ(d->white_level, 0xFFFFu);  // an embedded TIFF was read
    }
  }
}

// Directories whose entry counts claim more entries than the file holds:
// the walk reads the entries up to the end of the file and stops there.
TEST(TiffWalkReads, DirectoriesEndWithTheFile) {
  struct Case {
    const char* name;
    std::vector<uint8_t> (*build)();
    uint32_t entries;  // entries the walk reads
    void (*check)(const Decoder&);
  };
  const Case cases[] = {
      {"a first directory claiming 500 entries, 3 in the file",
       [] {
         TiffBuilder t;
         t.ifd().shorts(256, {64}).shorts(257, {48}).shorts(274, {6}).entry_count(500);
         std::vector<uint8_t> b = t.build();
         b.resize(8 + 2 + 3 * 12);  // the file ends after the third entry
         return b;
       },
       3, [](const Decoder& d) { EXPECT_EQ(d.tiff_directories[0].height, 48); }},
      {"an EXIF directory claiming 65535 entries, 2 in the file",
       [] {
         TiffBuilder t;
         TiffDir& ifd = t.ifd();
         TiffDir& exif = t.detached();
         ifd.pointer(34665, exif);
         exif.shorts(34855, {200}).shorts(37385, {1}).entry_count(65535);
         std::vector<uint8_t> b = t.build();
         b.resize(exif.offset() + 2 + 2 * 12);
         return b;
       },
       1 + 2, [](const Decoder& d) { EXPECT_FLOAT_EQ(d.iso_speed, 200); }},
      // A file cut short before its EXIF directory: the first directory's
      // entries after the pointer are still read (the EXIF directory's
      // claimed entries once used up the walk's whole entry budget).
      {"an EXIF pointer past the end, then the DNG version",
       [] {
         TiffBuilder t;
         t.ifd().longs(34665, {0x7FFF0000}).bytes(50706, {1, 4, 0, 0}).shorts(50717, {15000});
         return t.build();
       },
       3,
       [](const Decoder& d) {
         EXPECT_EQ(d.dng_format_version, 0x01040000u);
         EXPECT_EQ(d.white_level, 15000u);
       }},
      // An offset that wraps below zero: entries there read as all ones
      // too (they once used up the budget in the main instance, whose input
      // keeps such a position where the thumbnail's parks at the end).
      {"an EXIF pointer before the start, then the DNG version",
       [] {
         TiffBuilder t;
         t.ifd().longs(34665, {0x80000000}).bytes(50706, {1, 4, 0, 0}).shorts(50717, {15000});
         return t.build();
       },
       3,
       [](const Decoder& d) {
         EXPECT_EQ(d.dng_format_version, 0x01040000u);
         EXPECT_EQ(d.white_level, 15000u);
       }},
      {"a maker note claiming 1000 entries, 2 in the file",
       [] {
         NoteBuilder note(ByteOrder::little);
         note.shorts(0xB001, {0x1234}).shorts(0x1017, {512}).entry_count(1000);
         std::vector<uint8_t> b = tiff_with_note(ByteOrder::little, "Canon", "", note, 0x200);
         b.resize(0x200 + 2 + 2 * 12);
         return b;
       },
       2 + 1 + 2, [](const Decoder& d) { EXPECT_EQ(d.camera_id, 0x1234u); }},
      // Preview notes past the end of the file or before its start: their
      // claimed entries once used up the budget the rest of the note needs.
      {"a preview note past the end, then the camera id",
       [] {
         NoteBuilder note(ByteOrder::little);
         note.longs(0xB028, {0x7FFF0000}).shorts(0xB001, {0x1234});
         return tiff_with_note(ByteOrder::little, "Canon", "", note, 0x200);
       },
       2 + 1 + 2, [](const Decoder& d) { EXPECT_EQ(d.camera_id, 0x1234u); }},
      {"a preview note before the start, then the camera id",
       [] {
         NoteBuilder note(ByteOrder::little);
         note.longs(0xB028, {0x80000000}).shorts(0xB001, {0x1234});
         return tiff_with_note(ByteOrder::little, "Canon", "", note, 0x200);
       },
       2 + 1 + 2, [](const Decoder& d) { EXPECT_EQ(d.camera_id, 0x1234u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
      auto d = fresh(kind);
      DecoderFile f(*d, c.build());
      ASSERT_EQ(d->parse_tiff_file(0), 1);
      EXPECT_EQ(d->tiff_entries_visited, c.entries);
      c.check(*d);
    }
  }
}

// Directories of many entries with inline values, walked from a C stream
// with the C library's buffer: the buffer is refilled a few times for the
// whole walk. A seek back to each entry's value, and one on to the next
// entry, each dropped the buffer and fetched it again, several kilobytes
// twice for every entry.
TEST(TiffWalkReads, InlineEntriesAreReadFromTheBuffer) {
  struct Case {
    const char* name;
    std::vector<uint8_t> (*build)();
    void (*check)(const Decoder&);
  };
  const Case cases[] = {
      {"a first directory of 400 entries",
       [] {
         TiffBuilder t;
         TiffDir& ifd = t.ifd();
         for (int i = 0; i < 199; ++i) ifd.shorts(uint16_t(40000 + i), {uint16_t(i)});
         ifd.shorts(274, {6});
         for (int i = 0; i < 200; ++i) ifd.shorts(256, {uint16_t(100 + i)});
         return t.build();
       },
       [](const Decoder& d) { EXPECT_EQ(d.tiff_directories[0].width, 299); }},
      {"a maker note of 600 entries",
       [] {
         NoteBuilder note(ByteOrder::little);
         for (int i = 0; i < 599; ++i) note.shorts(uint16_t(0x7000 + i), {uint16_t(i)});
         note.shorts(0xB001, {0x1234});
         return tiff_with_note(ByteOrder::little, "Canon", "", note, 0x200);
       },
       [](const Decoder& d) { EXPECT_EQ(d.camera_id, 0x1234u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = c.build();
    CountingFile counting(bytes, 0);
    ASSERT_NE(counting.file(), nullptr);
    auto d = fresh(DecoderInstanceKind::thumbnail);
    d->input = DecoderInput(counting.file());
    ASSERT_EQ(d->parse_tiff_file(0), 1);
    d->input = DecoderInput();
    c.check(*d);
    EXPECT_LE(counting.fetches(), 32);
  }
}

// A black-level block of 64 x 64 values of which the file holds three: the
// values past the end all read alike, so they are read once, not 4093 times.
TEST(TiffWalkReads, BlackLevelsPastTheEndAreReadOnce) {
  struct Case {
    const char* name;
    ByteOrder order;
    uint16_t type;
    std::vector<uint8_t> (*values)(const ByteWriter&);
    uint32_t in_file[3];
    uint32_t past_end;
  };
  const Case cases[] = {
      {"shorts",
       ByteOrder::little,
       kShort,
       [](const ByteWriter& w) {
         return w.u16({10, 11, 12});
       },
       {10, 11, 12},
       0xFFFF},
      {"longs",
       ByteOrder::big,
       kLong,
       [](const ByteWriter& w) {
         return w.u32({10, 11, 12});
       },
       {10, 11, 12},
       0xFFFFFFFFu},
      // All ones over all ones is just under one.
      {"rationals",
       ByteOrder::little,
       kRational,
       [](const ByteWriter& w) {
         return w.u32({20, 2, 33, 3, 48, 4});
       },
       {10, 11, 12},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder t(c.order);
    const std::vector<uint8_t> values = c.values(t.writer());
    const uint32_t per_value = uint32_t(values.size() / 3);
    // The block's three values are the last bytes of the file.
    t.ifd().shorts(50713, {64, 64}).raw_value(50714, c.type, 3, values);
    const std::vector<uint8_t> bytes = t.build();
    for (auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
      auto d = fresh(kind);
      std::unique_ptr<CountingFile> counting;
      std::unique_ptr<DecoderFile> file;
      if (kind == DecoderInstanceKind::thumbnail) {
        counting = std::make_unique<CountingFile>(bytes);
        ASSERT_NE(counting->file(), nullptr);
        d->input = DecoderInput(counting->file());
      } else {
        file = std::make_unique<DecoderFile>(*d, bytes);
      }
      ASSERT_EQ(d->parse_tiff_file(0), 1);
      if (counting) {
        d->input = DecoderInput();
        EXPECT_LE(counting->reads_past_end(), int64_t(per_value));
      }
      for (int i = 0; i < 3; ++i) EXPECT_EQ(d->channel_black[6 + i], c.in_file[i]);
      EXPECT_EQ(d->channel_black[6 + 3], c.past_end);
      EXPECT_EQ(d->channel_black[6 + 4095], c.past_end);
      EXPECT_EQ(d->black_level, c.in_file[0]);
    }
  }
}

}  // namespace
}  // namespace halvex
