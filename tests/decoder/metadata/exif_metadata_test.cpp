/*
 * Runs the decoder's EXIF directory reader over small TIFF files built in memory and checks the
 * fields it leaves in the decoder. A test makes a decoder with fresh(), presets the fields whose
 * old value matters, parses, then compares. parse_with_exif() covers the plain case of one EXIF
 * directory; tests that need offsets, several directories or a padded file build the TIFF
 * themselves. The timestamp and identification tests call those routines directly on raw bytes.
 * Several tests repeat a directory for other decoder instances, because the thumbnail instance
 * reads and stores less than the main one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/counting_file.h"
#include "support/tiff_builder.h"
#include "support/time_zones.h"

namespace halvex {
namespace {

using testing::ByteOrder;
using testing::DecoderFile;
using testing::fresh;
using testing::TiffBuilder;
using testing::TiffDir;

// Parses a TIFF whose first directory points at the EXIF directory that
// fill() writes.
template <class Fill>
void parse_with_exif(Decoder& d, ByteOrder order, Fill fill) {
  TiffBuilder t(order);
  TiffDir& exif = t.detached();
  fill(exif);
  t.ifd().pointer(34665, exif);
  // The file object ends with this helper, so a test that looks at the file's bytes after the
  // parse has to build its own. A failed ASSERT below leaves only the helper; the calling test
  // runs on.
  DecoderFile f(d, t.build());
  ASSERT_EQ(d.parse_tiff_file(0), 1);
}

// A capture time is the camera's own clock in every zone.
class ExifTimes : public testing::EveryZoneTest {};
HALVEX_IN_EVERY_ZONE(ExifTimes);

// The shutter speed is an exponent: 7965784/1000000 gives 2^-7.965784 seconds, about 1/250.
TEST(ExifMetadata, ShutterSpeedOverwritesExposureTimeUnlessTooLong) {
  auto d = fresh();
  parse_with_exif(*d, ByteOrder::little, [](TiffDir& e) {
    e.rationals(33434, {{1, 250}}).srationals(37377, {{7965784, 1000000}});
  });
  EXPECT_NEAR(d->exposure_time, std::pow(2.0, -7.965784), 1e-9);
  // The exposure also lands in the directory that pointed here.
  EXPECT_NEAR(d->tiff_directories[0].exposure, std::pow(2.0, -7.965784), 1e-9);

  auto d2 = fresh();
  // An exponent of -128 would mean 2^128 seconds, more than a float can hold, so the entry is
  // passed over and the 1/250 read before it stays.
  parse_with_exif(*d2, ByteOrder::little, [](TiffDir& e) {
    e.rationals(33434, {{1, 250}}).srationals(37377, {{-128, 1}});
  });
  EXPECT_FLOAT_EQ(d2->exposure_time, 0.004f);
}

// The f-number 28/10 comes first, then an aperture value of 3, which stands for 2^(3/2), about
// 2.83. Main and calibration keep 2.8, while the thumbnail instance lets the aperture value
// replace it. The negative focal length ends as 0 in the first two and as -5 in the thumbnail
// instance.
TEST(ExifMetadata, ApertureValueAndFocalLengthDifferByInstance) {
  struct Case {
    DecoderInstanceKind kind;
    float f_number;
    float focal_length;
  };
  const Case cases[] = {
      {DecoderInstanceKind::main, 2.8f, 0.0f},
      {DecoderInstanceKind::calibration, 2.8f, 0.0f},
      {DecoderInstanceKind::thumbnail, float(std::pow(2.0, 1.5)), -5.0f},
  };
  for (const Case& c : cases) {
    auto d = fresh(c.kind);
    parse_with_exif(*d, ByteOrder::little, [](TiffDir& e) {
      e.rationals(33437, {{28, 10}}).rationals(37378, {{3, 1}}).srationals(37386, {{-5, 1}});
    });
    EXPECT_FLOAT_EQ(d->f_number, c.f_number) << int(c.kind);
    EXPECT_FLOAT_EQ(d->focal_length, c.focal_length) << int(c.kind);
  }
}

TEST(ExifMetadata, CapturesSmallEntriesForTheExport) {
  std::vector<uint8_t> note_small(1000), note_large(5000);
  for (size_t i = 0; i < note_small.size(); ++i) note_small[i] = uint8_t(i * 7);
  const std::string ascii = "2019:07:14 18:30:05";  // 19 characters and the NUL
  auto d = fresh();
  parse_with_exif(*d, ByteOrder::big, [&](TiffDir& e) {
    e.shorts(34855, {100, 200})
        .longs(40962, {0x01020304})
        .ascii(36867, ascii)
        .undefined(37500, note_small)
        .undefined(37500, note_large)
        .longs(40965, {8})
        .longs(254, {0});
  });
  // Seven entries go in and four come out, in directory order: the 5000-byte note, tag 40965 and
  // tag 254 are left out.
  ASSERT_EQ(d->exif_tags.size(), 4u);
  const CapturedExifTag& iso = d->exif_tags[0];
  EXPECT_EQ(iso.tag, 34855);
  EXPECT_EQ(iso.type, 3);
  EXPECT_EQ(iso.count, 2u);
  EXPECT_EQ(iso.length, 4u);
  uint16_t shorts[2];
  // The file is big-endian, but the captured bytes are compared as host numbers, so the capture
  // has to convert the byte order of multi-byte values.
  std::memcpy(shorts, iso.value.data(), 4);
  EXPECT_EQ(shorts[0], 100);
  EXPECT_EQ(shorts[1], 200);

  const CapturedExifTag& width = d->exif_tags[1];
  uint32_t host;
  ASSERT_EQ(width.value.size(), 4u);
  std::memcpy(&host, width.value.data(), 4);
  EXPECT_EQ(host, 0x01020304u);

  const CapturedExifTag& date = d->exif_tags[2];
  EXPECT_EQ(date.length, 20u);
  EXPECT_EQ(std::string(date.value.begin(), date.value.end() - 1), ascii);

  const CapturedExifTag& note = d->exif_tags[3];
  EXPECT_EQ(note.tag, 37500);
  EXPECT_EQ(note.value, note_small);
  EXPECT_EQ(d->exif_big_endian, 1);
}

TEST(ExifMetadata, OnlyTheLastDirectoryStaysCapturedAndZeroCountsAreSkipped) {
  TiffBuilder t;
  TiffDir& first = t.detached();
  first.shorts(41991, {1}).shorts(37385, {1});
  TiffDir& second = t.detached();
  // The entry with count 0 sits between two good ones, so skipping it must not end the walk: flash
  // and f-number are both captured, and nothing from the first directory remains.
  second.shorts(37385, {16}).field(41728, testing::kUndefined, 0, 0).rationals(33437, {{4, 1}});
  t.ifd().pointer(34665, first);
  t.add_ifd().pointer(34665, second);
  auto d = fresh();
  DecoderFile f(*d, t.build());
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  ASSERT_EQ(d->exif_tags.size(), 2u);
  EXPECT_EQ(d->exif_tags[0].tag, 37385);
  EXPECT_EQ(d->exif_tags[1].tag, 33437);
  EXPECT_EQ(d->flash, 16);
  EXPECT_FLOAT_EQ(d->f_number, 4.0f);
  // Each directory starts from no gain control.
  EXPECT_EQ(d->gain_control, 0);
  EXPECT_EQ(d->exif_big_endian, 0);
}

TEST(ExifMetadata, ThumbnailInstanceCapturesNothingAndSkipsTheExportFields) {
  auto d = fresh(DecoderInstanceKind::thumbnail);
  // Values the directory does not contain, so an overwrite would show. The ISO speed is still
  // read, but its file position is not recorded.
  d->flash = 3;
  d->baseline_exposure = 0.25;
  parse_with_exif(*d, ByteOrder::little, [](TiffDir& e) {
    e.shorts(37385, {1}).shorts(41991, {2}).srationals(50730, {{1, 2}}).shorts(34855, {400});
  });
  EXPECT_TRUE(d->exif_tags.empty());
  EXPECT_EQ(d->flash, 3);
  EXPECT_EQ(d->gain_control, 0);
  EXPECT_DOUBLE_EQ(d->baseline_exposure, 0.25);
  EXPECT_FLOAT_EQ(d->iso_speed, 400);
  EXPECT_EQ(d->iso_position, 0);

  auto m = fresh();
  m->flash_level = 7.9f;
  // There is no flash entry here: flash comes from flash_level, cut from 7.9 to 7.
  parse_with_exif(*m, ByteOrder::little, [](TiffDir& e) { e.shorts(41991, {2}).srationals(50730, {{1, 2}}); });
  EXPECT_EQ(m->flash, 7);
  EXPECT_EQ(m->gain_control, 2);
  EXPECT_DOUBLE_EQ(m->baseline_exposure, 0.5);
}

TEST(ExifMetadata, IsoPositionPointsAtTheValue) {
  auto d = fresh();
  TiffBuilder t;
  TiffDir& exif = t.detached();
  // One short takes two bytes and fits the entry's four-byte value field, so the value lies inside
  // the directory and not at an offset.
  exif.shorts(34855, {320});
  t.ifd().pointer(34665, exif);
  DecoderFile f(*d, t.build());
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  EXPECT_FLOAT_EQ(d->iso_speed, 320);
  // Directory, entry count, entry header: the value follows.
  EXPECT_EQ(d->iso_position, int32_t(exif.offset() + 2 + 8));
  EXPECT_EQ(f.bytes()[size_t(d->iso_position)], 320 & 0xFF);
}

TEST(ExifMetadata, CfaPatternAndKodakSizes) {
  auto d = fresh();
  std::snprintf(d->make, sizeof d->make, "EASTMAN KODAK COMPANY");
  parse_with_exif(*d, ByteOrder::big, [](TiffDir& e) {
    // Two big-endian shorts give a 2x2 pattern, then come the colours 0, 1, 1, 2. Packed two bits
    // each from the low end they make 0x94, repeated to fill 32 bits.
    e.undefined(41730, {0, 2, 0, 2, 0, 1, 1, 2}).longs(40962, {3000}).longs(40963, {2000});
  });
  EXPECT_EQ(d->exif_cfa_pattern, 0x94949494u);
  EXPECT_EQ(d->raw_width, 3000);
  EXPECT_EQ(d->raw_height, 2000);

  // The thumbnail instance reads Kodak sizes only in the first directories.
  TiffBuilder t;
  TiffDir& exif = t.detached();
  exif.longs(40962, {3000});
  t.ifd();
  t.add_ifd();
  // The EXIF pointer hangs on the third directory, too late for the thumbnail instance to take the
  // width.
  t.add_ifd().pointer(34665, exif);
  auto th = fresh(DecoderInstanceKind::thumbnail);
  std::snprintf(th->make, sizeof th->make, "EASTMAN KODAK COMPANY");
  DecoderFile f(*th, t.build());
  ASSERT_EQ(th->parse_tiff_file(0), 1);
  EXPECT_EQ(th->raw_width, 0);
}

// 1563129005 is 18:30:05 on that day counted as UTC, so the host's zone must not shift it.
TEST_P(ExifTimes, DateTextsSetTheCaptureTime) {
  auto d = fresh();
  parse_with_exif(*d, ByteOrder::little, [](TiffDir& e) { e.ascii(36867, "2019:07:14 18:30:05"); });
  EXPECT_EQ(d->capture_time, 1563129005);
  EXPECT_STREQ(d->timestamp_text, "2019:07:14 18:30:05");

  auto zero = fresh();
  // 77 is a marker: an all-zero date, and below a blank one, must leave an earlier capture time
  // alone.
  zero->capture_time = 77;
  parse_with_exif(*zero, ByteOrder::little, [](TiffDir& e) { e.ascii(36868, "0000:00:00 00:00:00"); });
  EXPECT_EQ(zero->capture_time, 77);

  auto text = fresh();
  text->capture_time = 77;
  parse_with_exif(*text, ByteOrder::little, [](TiffDir& e) { e.ascii(36867, "    :  :     :  :  "); });
  EXPECT_EQ(text->capture_time, 77);
}

TEST_P(ExifTimes, TimestampReaderForwardAndReversed) {
  struct Case {
    std::string bytes;
    int reversed;
    int64_t expected;
  };
  std::string reversed_text = "2019:07:14 18:30:05";
  // The reversed form stores the last character first; the reader has to turn it round before it
  // takes the fields.
  std::reverse(reversed_text.begin(), reversed_text.end());
  const Case cases[] = {
      {"2019:07:14 18:30:05", 0, 1563129005},
      {reversed_text, 1, 1563129005},
      {"1970:01:01 00:00:00", 0, -1},         // not after 1970: unchanged
      {"2019:07:14", 0, -1},                  // too few fields
      {"99999999999:07:14 18:30:05", 0, -1},  // no room for the time
      {"2019-07-14 18:30:05", 0, -1},         // wrong separators
  };
  for (const Case& c : cases) {
    auto d = fresh();
    d->capture_time = -1;
    std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    bytes.resize(32, 0);
    DecoderFile f(*d, bytes);
    d->read_exif_timestamp(c.reversed);
    EXPECT_EQ(d->capture_time, c.expected) << c.bytes;
  }
}

TEST(ExifMetadata, IdentificationDropsTheTagsOfThePreviousFile) {
  for (DecoderInstanceKind kind : {DecoderInstanceKind::main, DecoderInstanceKind::calibration}) {
    auto d = fresh(kind);
    d->exif_tags.push_back(CapturedExifTag{1, 3, 1, 2, {0, 0}});
    DecoderFile f(*d, std::vector<uint8_t>(64, 0));
    // Identifying 64 zero bytes may throw. Only the state left behind matters here: the old tag
    // must be gone either way.
    try {
      d->identify_guarded();
    } catch (...) {
    }
    EXPECT_TRUE(d->exif_tags.empty());
  }
}

TEST(ExifMetadata, HugeCountsAndTruncatedValuesAreHarmless) {
  TiffBuilder t;
  TiffDir& exif = t.detached();
  // The parse must still succeed when values lie past the end. In the second entry 0xFFFFFFFF
  // rationals of 8 bytes need 0x7FFFFFFF8 bytes, a size that does not fit in 32 bits.
  exif.field(37500, testing::kUndefined, 1500, 0xFFFFFF00u)  // value past the end: not captured
      .field(33434, testing::kRational, 0xFFFFFFFFu, 8)
      .field(36867, testing::kAscii, 20, 0x7FFFFFF0u);
  t.ifd().pointer(34665, exif);
  auto d = fresh();
  DecoderFile f(*d, t.build());
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  ASSERT_EQ(d->exif_tags.size(), 0u);
}

// The thumbnail instance reads the values of a few EXIF tags only: a
// directory of other tags whose values lie all over a large file costs it
// the directory's bytes, not a buffer refill there and back per entry.
TEST(ExifMetadata, ThumbnailInstanceSeeksOnlyToTheValuesItReads) {
  constexpr uint32_t kEntries = 300;
  constexpr uint32_t kSpread = 12000;  // further apart than the C library's buffer
  TiffBuilder t(ByteOrder::little);
  TiffDir& exif = t.detached();
  exif.rationals(33434, {{1, 250}});
  // Eight shorts are 16 bytes, too many for the entry itself, so each entry names an offset. Tags
  // 40000 to 40299 stay below the size tags at 40962.
  for (uint32_t i = 0; i < kEntries; ++i) exif.field(uint16_t(40000 + i), testing::kShort, 8, 8192 + i * kSpread);
  exif.rationals(33437, {{28, 10}});
  t.ifd().pointer(34665, exif);
  // The last value starts at 8192 + 299 * 12000 = 3596192; the padding keeps the offsets inside
  // the file, so a seek there would really refill the buffer.
  t.pad_to(8192 + kEntries * kSpread + 64);
  const std::vector<uint8_t> bytes = t.build();

  auto d = fresh(DecoderInstanceKind::thumbnail);
  // The C library's own buffer: its refills are what the walk costs.
  test_support::CountingFile file(bytes, 0);
  ASSERT_NE(file.file(), nullptr);
  d->input = DecoderInput(file.file());
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  // file was declared after d and is destroyed first, so the decoder lets go of it here.
  d->input = DecoderInput();
  // The tags it reads are still read, on both sides of the others.
  EXPECT_FLOAT_EQ(d->exposure_time, 0.004f);
  EXPECT_FLOAT_EQ(d->f_number, 2.8f);
  // A few 8 KiB buffer fills (file header, length, directory, the two values
  // read); seeking to each value and back would take two per entry.
  EXPECT_LT(file.bytes_read(), 20 * 8192) << "of " << bytes.size();
}

}  // namespace
}  // namespace halvex
