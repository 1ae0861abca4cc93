// Format detection: the header tests, the file-size table and the clean-up of
// make and model.
#include <gtest/gtest.h>

#include <cstring>

#include "decoder/identify/identification_tables.h"
#include "support/ident_fixtures.h"

namespace halvex {
namespace {

using testing::DecoderOnBytes;
using testing::FileBytes;
using testing::routine_name;

// The input stands at 57 and byte_order says "II" beforehand, so the results prove that
// read_file_header seeks by itself and replaces the old order. The 26 is stored big-endian at
// offset 2: read with the stale order it would come out as 0x1A000000.
TEST(IdentifyHeader, ByteOrderAndLengthComeFromTheFileWhereverTheInputStood) {
  FileBytes f(100);
  f.text(0, "MM").u32be(2, 26);
  DecoderOnBytes d(f);
  d->input.seek(57, SEEK_SET);
  d->byte_order = 0x4949;
  EXPECT_EQ(d->read_file_header(), 26u);
  EXPECT_EQ(d->byte_order, 0x4D4D);
  EXPECT_EQ(d->file_length, 100);
  EXPECT_EQ(d->size_key, 100);
  EXPECT_EQ(std::memcmp(d->file_header, "MM", 2), 0);
}

// The 0xAB fill makes sure that zeros in the header were put there by this read and are not left
// over. The file has three bytes, so everything from index 3 to the last one, 31, must be cleared.
TEST(IdentifyHeader, ShortFileLeavesTheRestOfTheHeaderZero) {
  FileBytes f;
  f.text(0, "qkt");
  DecoderOnBytes d(f);
  std::memset(d->file_header, 0xAB, sizeof d->file_header);
  d->read_file_header();
  EXPECT_EQ(d->file_header[3], 0);
  EXPECT_EQ(d->file_header[31], 0);
}

TEST(IdentifyHeader, PhaseOneMarkerWinsOverCiffAndTiff) {
  // "IIII" at 0: the Phase One header test comes first, so the CIFF test
  // that "HEAPCCDR" would satisfy never runs.
  FileBytes f(64);
  f.text(0, "IIII").text(6, "HEAPCCDR");
  DecoderOnBytes d(f);
  d.header_tests();
  EXPECT_EQ(d->load_raw, nullptr);
  EXPECT_EQ(d->data_offset, 0);

  // Without the marker the same bytes are a CIFF file.
  FileBytes g(64);
  // The 26 stored after "II" is the CIFF header length, and it comes back as data_offset.
  g.text(0, "II").u32le(2, 26).text(6, "HEAPCCDR");
  DecoderOnBytes e(g);
  e.header_tests();
  EXPECT_EQ(routine_name(e->load_raw), "canon_compressed_load_raw");
  EXPECT_EQ(e->data_offset, 26);
}

// The bytes differ from the accepted CIFF file above in the first two only, so it is the byte
// order mark alone that turns the file away.
TEST(IdentifyHeader, CiffNeedsATiffByteOrder) {
  FileBytes f(64);
  f.text(0, "XX").u32le(2, 26).text(6, "HEAPCCDR");
  DecoderOnBytes d(f);
  d.header_tests();
  EXPECT_EQ(d->load_raw, nullptr);
}

TEST(IdentifyHeader, ExifJpegSetsDataOffsetAfterTheSegmentAndNoPreview) {
  // The segment length 16 stands at offset 4, so the segment ends at 4 + 16 = 20. The byte found
  // there may be 0xFF, as at the start of another marker, or something else; both must give the
  // same offsets.
  for (uint8_t after : {uint8_t(0xFF), uint8_t(0x12)}) {
    FileBytes f(64);
    f.bytes(0, {0xFF, 0xD8, 0xFF, 0xE1}).u16be(4, 16).text(6, "Exif").u8(20, after);
    DecoderOnBytes d(f);
    // A preset of 99 shows that the header test itself writes the zero.
    d->thumb_offset = 99;
    d.header_tests();
    EXPECT_EQ(d->data_offset, 20);
    EXPECT_EQ(d->thumb_offset, 0);
  }
}

TEST(IdentifyHeader, ContaxHeaderGivesNamesAndMultipliersInTheirOrder) {
  FileBytes f(80);
  // The words are stored in the order 1, 2, 3, 4 but land in elements 0, 1, 3, 2: the last two
  // change places. Distinct values make a wrong order visible.
  f.text(25, "ARECOYK").u32be(60, 1).u32be(64, 2).u32be(68, 3).u32be(72, 4);
  DecoderOnBytes d(f);
  d.header_tests();
  EXPECT_STREQ(d->make, "Contax");
  EXPECT_STREQ(d->model, "N Digital");
  EXPECT_FLOAT_EQ(d->camera_multipliers[0], 1);
  EXPECT_FLOAT_EQ(d->camera_multipliers[1], 2);
  EXPECT_FLOAT_EQ(d->camera_multipliers[3], 3);
  EXPECT_FLOAT_EQ(d->camera_multipliers[2], 4);
}

struct NamedHeader {
  const char* bytes;
  // The length is kept apart because the byte strings may hold a zero that counts: strlen would
  // give 3 for "PXN\0", and the terminator under test would be lost.
  size_t length;
  const char* make;
  const char* model;
  const char* loader;
};

// Each accepted header is recognised with its closing zero byte. "PXN1" and "qktkX" differ from an
// accepted one in that byte alone and must leave make, model and loader unset.
TEST(IdentifyHeader, TextHeadersNameTheCameraOnlyWithTheirExactBytes) {
  const NamedHeader cases[] = {
      {"PXN\0", 4, "Logitech", "Fotoman Pixtura", "none"},
      {"PXN1", 4, "", "", "none"},
      {"qktk\0", 5, "Apple", "QuickTake 100", "quicktake_load_raw"},
      {"qktkX", 5, "", "", "none"},
      {"qktn\0", 5, "Apple", "QuickTake 150", "kodak_radc_blocks_load_raw"},
  };
  for (const NamedHeader& c : cases) {
    SCOPED_TRACE(std::string(c.bytes, c.length));
    FileBytes f(64);
    f.raw(0, c.bytes, c.length);
    DecoderOnBytes d(f);
    d.header_tests();
    EXPECT_STREQ(d->make, c.make);
    EXPECT_STREQ(d->model, c.model);
    EXPECT_EQ(routine_name(d->load_raw), c.loader);
  }
}

// A raw_image_count of 1 after header_tests is no verdict, only the value that holds until
// something rejects the file. A full identify() of unrecognised bytes still ends at 0, as
// UnknownSmallFileIsNotRaw shows.
TEST(IdentifyHeader, QuickTimeNeedsAllThreeBlanksAndIsNeverRaw) {
  FileBytes f(64);
  f.text(4, "ftypqt   ");
  DecoderOnBytes d(f);
  d.header_tests();
  EXPECT_EQ(d->raw_image_count, 0u);

  FileBytes g(64);
  g.text(4, "ftypqt  X");
  DecoderOnBytes e(g);
  e.header_tests();
  EXPECT_EQ(e->raw_image_count, 1u);
}

// Offsets 84 and 88 hold the preview's place and length, 100 the data offset, and 120 a nonzero
// word that goes with a second image. Nothing in these bytes gives a sample depth, so 14 bits and
// the unpacked loader are what remains when the file says nothing.
TEST(IdentifyHeader, FujifilmHeaderCountsASecondImageAndDefaultsTo14BitUnpacked) {
  FileBytes f(256);
  f.text(0, "FUJIFILM").u32be(84, 200).u32be(88, 40).u32be(100, 160).u32be(120, 1);
  DecoderOnBytes d(f);
  d.header_tests();
  EXPECT_EQ(d->raw_image_count, 2u);
  EXPECT_EQ(d->thumb_offset, 200);
  EXPECT_EQ(d->thumb_length, 40u);
  EXPECT_EQ(d->data_offset, 160);
  EXPECT_EQ(d->bits_per_sample, 14u);
  EXPECT_EQ(routine_name(d->load_raw), "unpacked_load_raw");

  // No second image when the preview does not lie beyond offset 120.
  f.u32be(84, 100);
  DecoderOnBytes e(f);
  e.header_tests();
  EXPECT_EQ(e->raw_image_count, 1u);
}

TEST(IdentifyHeader, NokiaBinaryHeaderReadsFixedFields) {
  FileBytes f(64);
  f.bytes(0, {0x00, 0x01, 0x00, 0x01, 0x00, 0x40})
      .text(6, "NOKIAXYZ")  // 8 bytes without a terminator
      .text0(14, "N9")
      .text0(22, "fw 1.0")
      .u16be(38, 0x1234)
      .u16be(40, 7)
      .u16be(42, 2608)
      .u16be(44, 1960);
  DecoderOnBytes d(f);
  d.header_tests();
  // The make fills bytes 6 to 13 completely and the model follows at 14. A copy that looked for a
  // terminator would run on and give "NOKIAXYZN9".
  EXPECT_STREQ(d->make, "NOKIAXYZ");
  EXPECT_STREQ(d->model, "N9");
  EXPECT_STREQ(d->firmware_text, "fw 1.0");
  // Multi-byte fields are big-endian here, since the first two bytes of the file are not "II".
  EXPECT_EQ(d->data_offset, 0x1234);
  EXPECT_EQ(d->raw_width, 2608);
  EXPECT_EQ(d->raw_height, 1960);
  EXPECT_EQ(routine_name(d->load_raw), "nokia_load_raw");
  EXPECT_EQ(d->cfa_pattern, 0x61616161u);
}

// Builds a 320-byte file that ends shortly after its little-endian size fields at 300 to 310. The
// data offset and size are claims only: no image data stands behind them, which is enough for
// tests that stop at the header.
FileBytes nokiaraw(uint32_t data_offset, uint32_t data_size, uint16_t w, uint16_t h) {
  FileBytes f(320);
  f.text(0, "NOKIARAW").u32le(300, data_offset).u32le(304, data_size).u16le(308, w).u16le(310, h);
  return f;
}

TEST(IdentifyHeader, NokiaRawDerivesBitsAndMarginFromTheDataSize) {
  // 100 x 50 visible, 10 bits, two more rows of 125 bytes above.
  DecoderOnBytes d(nokiaraw(4096, 6500, 100, 50));
  d.header_tests();
  EXPECT_STREQ(d->make, "NOKIA");
  // The file starts with "NO", so the little-endian order cannot come from its first two bytes;
  // the header test has to set it before it reads the fields at 300.
  EXPECT_EQ(d->byte_order, 0x4949);
  EXPECT_EQ(d->data_offset, 4096);
  // 6500 bytes x 8 / (100 x 50) is 10.4, and the fraction is dropped. The surplus comes from the
  // extra rows, not from wider samples.
  EXPECT_EQ(d->bits_per_sample, 10u);
  EXPECT_EQ(routine_name(d->load_raw), "nokia_load_raw");
  // A row of 100 samples at 10 bits takes 125 bytes, and 6500 / 125 = 52 rows. The 2 beyond the
  // visible 50 become the top margin.
  EXPECT_EQ(d->top_margin, 2);
  EXPECT_EQ(d->raw_height, 52);
  EXPECT_EQ(d->masked_areas[0][3], 1);

  // Here 5000 x 8 / (100 x 50) is exactly 8, which selects the other loader.
  DecoderOnBytes e(nokiaraw(4096, 5000, 100, 50));
  e.header_tests();
  EXPECT_EQ(e->bits_per_sample, 8u);
  EXPECT_EQ(routine_name(e->load_raw), "eight_bit_load_raw");
}

// The sizes from the file end up as divisors. A zero width or height makes the pixel count 0, and
// one pixel with no data makes the bit count 0 and with it the row length. In the last case 65535
// x 65535 = 4294836225 no longer fits a signed 32-bit integer. All four must end as "not raw"
// rather than in a crash.
TEST(IdentifyHeader, NokiaRawWithZeroSizesDoesNotStopTheProgram) {
  for (auto [w, h, n] : {std::tuple{0, 50, 6500u}, std::tuple{100, 0, 6500u}, std::tuple{1, 1, 0u},
                         std::tuple{65535, 65535, 0xFFFFFFFFu}}) {
    DecoderOnBytes d(nokiaraw(4096, n, uint16_t(w), uint16_t(h)));
    d.identify();
    EXPECT_EQ(d->raw_image_count, 0u);
  }
}

TEST(IdentifyHeader, ArriHeader) {
  FileBytes f(800);
  // 64 letters without a terminator: 63 are kept, so that the model still ends in a zero.
  f.text(0, "ARRI").u32le(20, 2880).u32le(24, 1620).text(668, std::string(64, 'A'));
  DecoderOnBytes d(f);
  d.header_tests();
  EXPECT_STREQ(d->make, "ARRI");
  EXPECT_EQ(std::strlen(d->model), 63u);
  EXPECT_EQ(d->width, 2880);
  EXPECT_EQ(d->height, 1620);
  EXPECT_EQ(d->loader_flags, 88u);
  // Neither the data offset nor the loader flags are in the bytes written above; they are fixed
  // for this header.
  EXPECT_EQ(d->data_offset, 4096);
  EXPECT_EQ(routine_name(d->load_raw), "bit_packed_load_raw");
}

TEST(IdentifyHeader, RmfHeader) {
  FileBytes f(2200);
  // The height stands before the width, both little-endian and at odd offsets. The file does not
  // begin with "II", so its first bytes do not supply that order.
  f.text(0, "XPDS").text0(2048, "Canon").u16le(2089, 2048).u16le(2091, 3072).text0(2149, "EOS C300");
  DecoderOnBytes d(f);
  d.header_tests();
  EXPECT_STREQ(d->make, "Canon");
  EXPECT_STREQ(d->model, "EOS C300");
  EXPECT_EQ(d->raw_height, 2048);
  EXPECT_EQ(d->raw_width, 3072);
  // This offset is fixed as well and lies far beyond the 2200 bytes present: header_tests does not
  // compare it with the file's length.
  EXPECT_EQ(d->data_offset, 0x10000);
  EXPECT_EQ(routine_name(d->load_raw), "canon_rmf_packed_load_raw");
}

TEST(IdentifyHeader, RedFileIsRecognisedButNeverLoadable) {
  // No tail: the header chunk, then one frame chunk.
  FileBytes f(128);
  // Each chunk begins with its length and a four-letter tag: 64 and "RED1" at 0, then 64 and
  // "REDV" at 64, which ends exactly at the file's 128 bytes.
  f.u32be(0, 64).text(4, "RED1").u32be(52, 4096).u32be(56, 2160).u32be(64, 64).text(68, "REDV");
  DecoderOnBytes d(f, DecoderInstanceKind::thumbnail);
  ::testing::internal::CaptureStderr();
  d.identify();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_STREQ(d->make, "Red");
  EXPECT_STREQ(d->model, "One");
  // The loader stays set although the file is refused, so a set load_raw alone does not mean that
  // the file can be loaded; raw_image_count decides.
  EXPECT_EQ(routine_name(d->load_raw), "red_cine_load_raw");
  EXPECT_EQ(d->raw_image_count, 0u);
  EXPECT_EQ(err, ": Tail is missing, parsing from head...\n: You must link nobra with libjasper!!\n");
}

TEST(IdentifyHeader, UnknownSmallFileIsNotRaw) {
  FileBytes f(1000, 0x5A);
  DecoderOnBytes d(f);
  // Two different leftovers from an earlier use. The final 0 matches neither, so identify() has to
  // discard both.
  d->orientation = 5;
  d->tiff_orientation = 7;
  d.identify();
  EXPECT_EQ(d->raw_image_count, 0u);
  EXPECT_STREQ(d->make, "");
  // The orientation step still ends the identification.
  EXPECT_EQ(d->orientation, 0u);
}

TEST(IdentifyHeader, EmptyFileIsNotRaw) {
  FileBytes f;
  DecoderOnBytes d(f);
  d.identify();
  EXPECT_EQ(d->raw_image_count, 0u);
  EXPECT_EQ(d->file_length, 0);
}

// The thumbnail instance is compared with the main one; the values themselves are pinned in
// NokiaBinaryHeaderReadsFixedFields.
TEST(IdentifyHeader, ThumbnailInstanceReadsTheSameHeader) {
  FileBytes f(64);
  f.bytes(0, {0x00, 0x01, 0x00, 0x01, 0x00, 0x40}).text0(6, "NOKIA").text0(14, "N9").u16be(42, 2608);
  DecoderOnBytes main(f);
  DecoderOnBytes thumb(f, DecoderInstanceKind::thumbnail);
  main.header_tests();
  thumb.header_tests();
  EXPECT_STREQ(thumb->make, main->make);
  EXPECT_STREQ(thumb->model, main->model);
  EXPECT_EQ(thumb->raw_width, main->raw_width);
  EXPECT_EQ(thumb->file_length, 64);
}

// --- identification by file size ---

struct SizeCase {
  uint32_t size;
  const char* make;
  const char* model;
  // Right and bottom margins have no column, but follow from the others: for the DC20 256 - 1 -
  // 249 = 6 columns on the right and 244 - 1 - 242 = 1 row at the bottom.
  uint16_t raw_width, raw_height, width, height, left_margin, top_margin;
  uint32_t cfa_pattern;  // before the second green is renumbered
  uint32_t channel_count;
  // The division drops its remainder: for the EX-S20, 2937856 x 8 / (1621 x 1208) is a little over
  // 12 and gives 12. A 16-bit result is then reduced by the unused bits.
  uint32_t bits;
  uint32_t loader_flags;
  const char* loader;
  // 0 means that the row makes no statement about the order, and the test skips the comparison.
  uint16_t byte_order;
  // Two to the power of bits, less two to the power of the row's white shift: 1024 - 1 = 1023 with
  // shift 0, 4096 - 128 = 3968 with shift 7.
  uint32_t white_level;
  uint32_t orientation;
  uint32_t zero_means_defect;
  int32_t data_offset;
};

// Expected values worked out by hand from the table rows: bits =
// (size - offset) * 8 / (raw width x raw height), then the loader by bits.
const SizeCase kSizeCases[] = {
    // 16 bits, row flags 96: little-endian, bits 16 - 6 = 10.
    {6291456, "RoverShot", "3320AF", 2048, 1536, 2048, 1536, 0, 0, 0x61616161, 3, 10, 0, "unpacked_load_raw", 0x4949,
     1023, 0, 0, 0},
    // 16 bits, row flags 9: big-endian, loader flags 4, bits 12.
    {10134608, "AVT", "F-510C", 2588, 1958, 2588, 1958, 0, 0, 0x94949494, 3, 12, 4, "unpacked_load_raw", 0x4D4D, 4095,
     0, 0, 0},
    // 12 bits of a Canon: 8 | 512 | 256.
    {5298000, "Canon", "PowerShot SD300", 2400, 1766, 2344, 1752, 12, 12, 0x94949494, 3, 10, 776, "bit_packed_load_raw",
     0, 1023, 0, 2, 0},
    // 8 bits, four colours, margins on all sides.
    {62464, "Kodak", "DC20", 256, 244, 249, 242, 1, 1, 0x8D8D8D8D, 4, 8, 0, "eight_bit_load_raw", 0, 255, 0, 0, 0},
    // 6 bits after a 513-byte header.
    {1138688, "Minolta", "RD175", 1534, 986, 1534, 986, 0, 0, 0x61616161, 3, 6, 0, "minolta_rd_tiles_load_raw", 0, 63,
     0, 0, 513},
    // White shift 7 and flags 13: orientation 3, companion JPEG, no defects.
    {2937856, "Casio", "EX-S20", 1621, 1208, 1620, 1208, 0, 0, 0x94949494, 3, 12, 512, "bit_packed_load_raw", 0,
     4096 - 128, 3, 0, 0},
    // Flags 8: orientation 2.
    {311696, "ST Micro", "STV680 VGA", 644, 484, 644, 484, 0, 0, 0x16161616, 3, 8, 0, "eight_bit_load_raw", 0, 255, 2,
     0, 0},
};

TEST(IdentifyBySize, RowsSetGeometryPatternBitsAndLoader) {
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(c.size);
    DecoderOnBytes d(FileBytes(c.size));
    // Rows that read a companion JPEG need the raw file's name; none exists
    // beside this one.
    d->input_path = "/nonexistent/CIMG0001.RAW";
    // Has to run before the size lookup, because it measures the file and sets size_key. These
    // files carry no known header, so make is still empty when the table is consulted.
    d.header_tests();
    d->identify_by_file_size();
    EXPECT_STREQ(d->make, c.make);
    EXPECT_STREQ(d->model, c.model);
    EXPECT_EQ(d->raw_width, c.raw_width);
    EXPECT_EQ(d->raw_height, c.raw_height);
    EXPECT_EQ(d->width, c.width);
    EXPECT_EQ(d->height, c.height);
    EXPECT_EQ(d->left_margin, c.left_margin);
    EXPECT_EQ(d->top_margin, c.top_margin);
    EXPECT_EQ(d->cfa_pattern, c.cfa_pattern);
    EXPECT_EQ(d->channel_count, c.channel_count);
    EXPECT_EQ(d->bits_per_sample, c.bits);
    EXPECT_EQ(d->loader_flags, c.loader_flags);
    EXPECT_EQ(routine_name(d->load_raw), c.loader);
    if (c.byte_order) {
      EXPECT_EQ(d->byte_order, c.byte_order);
    }
    EXPECT_EQ(d->white_level, c.white_level);
    EXPECT_EQ(d->orientation, c.orientation);
    EXPECT_EQ(d->zero_means_defect, c.zero_means_defect);
    EXPECT_EQ(d->data_offset, c.data_offset);
    EXPECT_EQ(d->size_key, int32_t(c.size));
    EXPECT_EQ(d->raw_image_count, 1u);
  }
}

// The PowerShot SD300 row above also comes to 10 bits but ends with 776 = 512 | 256 | 8. The 256
// belongs to Canon, the 8 to that row, and only 512 is common to both.
TEST(IdentifyBySize, PackedRowOfAnotherMakeGetsOnlyTheCommonFlag) {
  // Casio EX-Z60: a 10-bit result, make not Canon: row flags 0 | 512.
  DecoderOnBytes d(FileBytes(7816704));
  d->input_path = "/nonexistent/CIMG0001.RAW";
  d.header_tests();
  d->identify_by_file_size();
  EXPECT_STREQ(d->make, "Casio");
  EXPECT_EQ(d->loader_flags, 512u);
}

TEST(IdentifyBySize, CompanionJpegRowWithoutAFileNameAbandonsTheFile) {
  // Casio EX-Z60 reads its metadata from the JPEG beside it; without the raw
  // file's name there is none to find.
  DecoderOnBytes d(FileBytes(7816704));
  ::testing::internal::CaptureStderr();
  // identify() leaves by throwing an int, so a direct caller must be ready to catch it.
  // raw_image_count is already 0 at that point.
  EXPECT_THROW(d.identify(), int);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(d->raw_image_count, 0u);
}

TEST(IdentifyBySize, ExactSizeOnly) {
  // One byte more than the RoverShot row's 6291456: the lookup allows no tolerance.
  DecoderOnBytes d(FileBytes(6291457));
  d.identify();
  EXPECT_STREQ(d->make, "");
  EXPECT_EQ(d->raw_image_count, 0u);
}

TEST(IdentifyBySize, WholeIdentificationOfAHeaderlessFile) {
  DecoderOnBytes d(FileBytes(6291456));
  d.identify();
  EXPECT_STREQ(d->make, "RoverShot");
  EXPECT_STREQ(d->model, "3320AF");
  EXPECT_EQ(d->raw_image_count, 1u);
  EXPECT_EQ(routine_name(d->load_raw), "unpacked_load_raw");
  // The table's 0x61 reads, in pairs of bits from the lowest, 1, 0, 2, 1. Full identification
  // turns the second green into colour 3, giving 1, 0, 2, 3 = 0xE1, which fits the letters "RGBG".
  EXPECT_EQ(d->cfa_pattern, 0xE1E1E1E1u);
  EXPECT_STREQ(d->color_letters, "RGBG");
  EXPECT_EQ(d->white_level, 1023u);
  EXPECT_EQ(d->orientation, 0u);
}

TEST(IdentifyBySize, AHeaderNamingTheMakerClearsTheSizeKey) {
  // The size is that of the RoverShot row, so only the header's claim keeps the table from naming
  // this file. A cleared size_key records that the size played no part.
  FileBytes f(6291456);
  f.text0(0, "PXN");
  DecoderOnBytes d(f);
  d.header_tests();
  d->identify_by_file_size();
  EXPECT_STREQ(d->make, "Logitech");
  EXPECT_EQ(d->size_key, 0);
}

TEST(IdentifyBySize, TableHasTheRowsInOrderWithUniqueSizes) {
  using namespace ident;
  // An assertion that stops the test, since the fixed indices up to 101 below rely on this count.
  ASSERT_EQ(kFileSizeTableRows, 102u);
  EXPECT_EQ(kFileSizeTable[0].file_size, 786432u);
  EXPECT_STREQ(kFileSizeTable[0].model, "F-080C");
  EXPECT_EQ(kFileSizeTable[101].file_size, 17496000u);
  EXPECT_STREQ(kFileSizeTable[101].make, "Xiro");
  EXPECT_STREQ(kFileSizeTable[101].model, "Xplorer V");
  EXPECT_EQ(kFileSizeTable[101].loader_flags, 224);
  EXPECT_EQ(kFileSizeTable[10].data_offset, 1078);  // Baumer TXG14
  for (size_t i = 0; i < kFileSizeTableRows; ++i) {
    // Raw width and height are divisors when the bits are worked out from the file size, so a zero
    // in a row would divide by zero.
    EXPECT_GT(kFileSizeTable[i].raw_width, 0);
    EXPECT_GT(kFileSizeTable[i].raw_height, 0);
    // The size is the whole key: with two rows of one size, the lookup could not tell the cameras
    // apart.
    for (size_t j = i + 1; j < kFileSizeTableRows; ++j) {
      EXPECT_NE(kFileSizeTable[i].file_size, kFileSizeTable[j].file_size) << i << " " << j;
    }
  }
}

// --- make and model clean-up ---

struct NameCase {
  const char* make_in;
  const char* model_in;
  const char* make_out;
  const char* model_out;
};

// The make is settled first, then taken off the front of the model. "Asahi" has to become "Pentax"
// before "PENTAX K10D" can lose its prefix. The prefix is matched without regard to case, but only
// as a whole word: "CanonEOS" stays as it is.
TEST(NormaliseNames, MakersModelsAndPrefixes) {
  const NameCase cases[] = {
      {"NIKON CORPORATION", "NIKON D3", "Nikon", "D3"},
      {"OLYMPUS IMAGING CORP.  ", "E-M5", "Olympus", "E-M5"},
      {"KONICA MINOLTA", "DYNAX 5D", "Minolta", "DYNAX 5D"},
      {"Foo Cameras  ", "Model X  ", "Foo Cameras", "Model X"},
      {"Canon", "Canon EOS 5D", "Canon", "EOS 5D"},
      {"FUJIFILM", "FinePix S2Pro", "Fujifilm", "S2Pro"},
      {"FUJIFILM", "FinePix Digital Camera X1", "Fujifilm", "X1"},
      {"", " lead", "", "lead"},
      {"EASTMAN KODAK COMPANY", "KODAK DCS Pro 14N DIGITAL CAMERA", "Kodak", "DCS Pro 14N"},
      {"Kodak", "DC50 FILE VERSION 2", "Kodak", "DC50"},
      {"Kodak", "DCS520 digital camera x", "Kodak", "DCS520"},
      {"Asahi", "PENTAX K10D", "Pentax", "K10D"},
      {"SAMSUNG", "Samsung NX1", "Samsung", "NX1"},
      {"Canon", "CanonEOS", "Canon", "CanonEOS"},
      {"   ", "   ", "", ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(std::string(c.make_in) + " / " + c.model_in);
    // No input is attached: the clean-up works on the name fields alone.
    auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
    std::strcpy(d->make, c.make_in);
    std::strcpy(d->model, c.model_in);
    d->normalise_make_and_model();
    EXPECT_STREQ(d->make, c.make_out);
    EXPECT_STREQ(d->model, c.model_out);
  }
}

// All three fields are filled to the last byte, as a file without terminators could leave them.
// The clean-up must write a zero into the last byte of each; otherwise the strlen calls below
// would run into whatever follows.
TEST(NormaliseNames, UnterminatedFieldsEndInsideTheirFields) {
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  std::memset(d->make, 'x', sizeof d->make);
  std::memset(d->model, 'y', sizeof d->model);
  std::memset(d->description, 'z', sizeof d->description);
  d->normalise_make_and_model();
  EXPECT_EQ(std::strlen(d->make), sizeof d->make - 1);
  EXPECT_EQ(std::strlen(d->model), sizeof d->model - 1);
  EXPECT_EQ(d->description[sizeof d->description - 1], 0);
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

TEST(IdentifySamples, ContaxHeaderOfARealFile) {
  const std::string path = std::string(HALVEX_SAMPLES_DIR) + "/exiftool/KyoceraRaw.raw";
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) GTEST_SKIP() << "no sample " << path;
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::thumbnail);
  d->input = DecoderInput(file);
  d->identify_guarded();
  // Detaches the decoder before the file is closed, so that it does not keep a handle that is no
  // longer valid. The test opened the file and closes it itself.
  d->input = DecoderInput();
  std::fclose(file);
  EXPECT_STREQ(d->make, "Contax");
  EXPECT_STREQ(d->model, "N Digital");
  EXPECT_EQ(d->file_length, 166);
  // Four big-endian words at 60: 84, 64, 64, 86 into elements 0, 1, 3, 2
  // (red 84/64 = 1.3125 and blue 86/64 = 1.34375, as other readers report).
  EXPECT_FLOAT_EQ(d->camera_multipliers[0], 84);
  EXPECT_FLOAT_EQ(d->camera_multipliers[1], 64);
  EXPECT_FLOAT_EQ(d->camera_multipliers[3], 64);
  EXPECT_FLOAT_EQ(d->camera_multipliers[2], 86);
}

TEST(IdentifySamples, CanonCiffFileOfARealCamera) {
  const std::string path = std::string(HALVEX_SAMPLES_DIR) + "/digicam_corpus/Canon_PowerShot_G2_CRW_0304.CRW";
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) GTEST_SKIP() << "no sample " << path;
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::thumbnail);
  d->input = DecoderInput(file);
  // Runs the whole identification rather than header_tests alone, so the names checked below have
  // already been through the clean-up.
  d->identify_guarded();
  d->input = DecoderInput();
  std::fclose(file);
  // "II", header length 0x1A, "HEAPCCDR" at 6; make "Canon", model
  // "Canon PowerShot G2" less the make.
  EXPECT_EQ(d->byte_order, 0x4949);
  EXPECT_EQ(d->data_offset, 0x1A);
  EXPECT_STREQ(d->make, "Canon");
  EXPECT_STREQ(d->model, "PowerShot G2");
  EXPECT_EQ(routine_name(d->load_raw), "canon_compressed_load_raw");
  EXPECT_EQ(d->raw_image_count, 1u);
}

}  // namespace
}  // namespace halvex
