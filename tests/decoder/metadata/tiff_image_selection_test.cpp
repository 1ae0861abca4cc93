// Choosing the raw image, its loader and the preview among TIFF directories.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "decoder/load_protocol.h"
#include "support/ident_fixtures.h"

namespace halvex {
namespace {

using testing::DecoderOnBytes;
using testing::FileBytes;
using testing::routine_name;

// Hands made-up directory records to select_tiff_image and checks which one becomes the raw image,
// which loader and preview writer go with it, and how the file is then classified. Records come
// from record(); Selection resets a decoder, sets its make and copies the records into its
// directory table, as the parsers would leave them. A test that needs further state sets it
// between building the Selection and calling select_tiff_image, because the constructor runs the
// reset. classify_identified_file is called after the selection, on what that left behind. Data
// offsets are mostly just numbers to compare, often far beyond the 64-byte default file.
TiffDirectoryRecord record(int32_t width, int32_t height, int32_t bits, uint32_t compression, int32_t samples = 1,
                           uint32_t length = 0, int32_t start = 0) {
  TiffDirectoryRecord r;
  r.width = width;
  r.height = height;
  r.sample_bits = bits;
  r.compression = compression;
  r.samples = samples;
  r.data_length = length;
  r.data_start = start;
  return r;
}

// A decoder after the reset whose parsers left these directories.
struct Selection {
  // The reset and the header read come first, so the make and the records are laid over a freshly
  // reset decoder. Neither copy checks its bounds: the make must fit d->make and the records must
  // fit tiff_directories.
  explicit Selection(std::initializer_list<TiffDirectoryRecord> records, const char* make_text = "Foo",
                     FileBytes file = FileBytes(64))
      : d(file) {
    d->reset_identification_fields();
    d->read_file_header();
    std::strcpy(d->make, make_text);
    for (const TiffDirectoryRecord& r : records) {
      d->tiff_directories[d->tiff_directory_count++] = r;
      // The depth is only ever raised, so it ends as the largest of all records, not that of the
      // raw image: depths 12, 12 and 8 leave 12. The cast makes a negative depth count as huge, so
      // -1 leaves 0xFFFFFFFF.
      if (uint32_t(r.sample_bits) > d->bits_per_sample) d->bits_per_sample = uint32_t(r.sample_bits);
    }
  }
  // Lets tests write s->field for the decoder's own members; classify_identified_file takes the
  // decoder itself, hence *s.d there.
  Decoder* operator->() { return d.operator->(); }
  DecoderOnBytes d;
};

TEST(SelectTiffImage, FirstOfTheLargestIsTakenAndTiesAreCounted) {
  // 4000 x 3000 samples of 12 bits take 18,000,000 bytes, exactly the stated length, which is why
  // the bit-packed loader is expected below.
  Selection s({record(4000, 3000, 12, 1, 1, 18000000, 1000), record(4000, 3000, 12, 1, 1, 18000000, 2000),
               record(160, 120, 8, 1, 3, 57600, 3000)});
  s->select_tiff_image();
  EXPECT_EQ(s->raw_width, 4000);
  EXPECT_EQ(s->raw_height, 3000);
  // Both large records tie, so 1000 rather than 2000 shows that an equal size does not replace the
  // earlier choice; the tie only raises raw_image_count to 2.
  EXPECT_EQ(s->data_offset, 1000);
  EXPECT_EQ(s->raw_image_count, 2u);
  EXPECT_EQ(s->bits_per_sample, 12u);
  EXPECT_EQ(routine_name(s->load_raw), "bit_packed_load_raw");
}

TEST(SelectTiffImage, ColorJpegIsNeverTheRawImage) {
  // The JPEG has 24 million pixels against 6 million, so it would win on size alone; three samples
  // under compression 6 rule it out.
  Selection s({record(6000, 4000, 8, 6, 3, 100000, 500), record(3000, 2000, 14, 7, 1, 5000000, 9000)});
  s->select_tiff_image();
  EXPECT_EQ(s->raw_width, 3000);
  EXPECT_EQ(s->data_offset, 9000);
  EXPECT_EQ(routine_name(s->load_raw), "ljpeg_load_raw");
}

TEST(SelectTiffImage, OversizedRecordsAreNotCandidates) {
  // A width of 0x10000 is one more than 16 bits can hold. With 655,360 pixels against 8,000 this
  // record would win if it were a candidate.
  Selection s({record(0x10000, 10, 12, 1), record(100, 80, 12, 1, 1, 12000)});
  s->select_tiff_image();
  EXPECT_EQ(s->raw_width, 100);
  EXPECT_EQ(s->raw_height, 80);
}

TEST(SelectTiffImage, TilesDefaultToOneTileAndOrientationOfTheFirstRecordWins) {
  TiffDirectoryRecord preview = record(160, 120, 8, 6, 3);
  preview.orientation_code = 6;
  TiffDirectoryRecord raw = record(400, 300, 16, 1, 1, 240000);
  raw.orientation_code = 3;
  // The raw image is the second record, yet the orientation expected is 6, from the first: it does
  // not follow the chosen image. No record sets a tile size, so both tile fields get the largest
  // signed 32-bit value.
  Selection s({preview, raw});
  s->select_tiff_image();
  EXPECT_EQ(s->tile_cols, 0x7FFFFFFFu);
  EXPECT_EQ(s->tile_rows, 0x7FFFFFFFu);
  EXPECT_EQ(s->tiff_orientation, 6u);
}

TEST(SelectTiffImage, ExposureOfARecordFillsTheRecordsBeforeIt) {
  TiffDirectoryRecord a = record(100, 80, 12, 1, 1, 12000);
  TiffDirectoryRecord b = record(50, 40, 8, 6, 3);
  b.exposure = 0.25f;
  TiffDirectoryRecord c = record(50, 40, 8, 6, 3);
  Selection s({a, b, c});
  // This is the starting value for a pass from the last record to the first. Record 2 has no
  // exposure and takes 0.5; record 1 keeps its 0.25, which becomes the value carried on; record 0
  // takes that 0.25.
  s->exposure_time = 0.5f;
  s->select_tiff_image();
  EXPECT_FLOAT_EQ(s->tiff_directories[2].exposure, 0.5f);
  EXPECT_FLOAT_EQ(s->tiff_directories[1].exposure, 0.25f);
  EXPECT_FLOAT_EQ(s->tiff_directories[0].exposure, 0.25f);
  EXPECT_FLOAT_EQ(s->exposure_time, 0.25f);  // the raw record's
}

// One row gives a single record and what selection must make of it. With 8,000 samples the length
// tells the packing: 16,000 bytes are two per sample, 14,000 are 14 bits, 12,000 are 12 bits,
// 12,800 are 16 bytes for every 10 samples, and 8,000 are one byte each. Rows with the same
// compression code differ in make, depth, photometric or length, so a new row should change one of
// these at a time.
struct LoaderCase {
  const char* make;
  uint32_t compression;
  int32_t bits;
  uint32_t photometric;
  uint32_t length;  // for a 100 x 80 raw image
  // The text routine_name gives; "none" is expected where no loader is chosen.
  const char* loader;
  uint32_t loader_flags;
  // Differs from bits where selection corrects the depth: the SONY row goes from 12 to 14, and 16
  // bits stored in 12,800 bytes become 12.
  uint32_t bits_after;
  // Zero means the file is not taken as raw, even where a loader is still named, as in the 8-bit
  // row for "Foo".
  uint32_t raw_image_count;
};

// Size is 100 x 80 = 8000 samples.
const LoaderCase kLoaderCases[] = {
    {"Foo", 1, 16, 1, 16000, "unpacked_load_raw", 0, 16, 1},
    {"OLYMPUS IMAGING", 1, 16, 1, 16000, "olympus_adaptive_load_raw", 0, 16, 1},
    {"OLYMPUS IMAGING", 1, 16, 1, 1142, "unpacked_load_raw", 0, 16, 1},
    {"OLYMPUS IMAGING", 1, 12, 1, 12000, "bit_packed_load_raw", 24, 12, 1},
    {"SONY", 1, 12, 1, 16000, "unpacked_load_raw", 0, 14, 1},
    {"Foo", 1, 16, 1, 12800, "bit_packed_load_raw", 81, 12, 1},
    {"Foo", 1, 12, 2, 12000, "bit_packed_load_raw", 6, 12, 1},
    {"Foo", 1, 14, 1, 14000, "bit_packed_load_raw", 0, 14, 1},
    {"Foo", 1, 14, 1, 16000, "unpacked_load_raw", 0, 14, 1},
    {"Foo", 1, 10, 1, 10000, "none", 0, 10, 1},
    {"Foo", 6, 12, 1, 5000, "ljpeg_load_raw", 0, 12, 1},
    {"Foo", 99, 12, 1, 5000, "ljpeg_load_raw", 0, 12, 1},
    {"Foo", 262, 12, 1, 5000, "kodak_262_load_raw", 0, 12, 1},
    {"Foo", 32767, 12, 1, 8000, "sony_arw2_load_raw", 0, 12, 1},
    {"Foo", 32767, 12, 1, 9000, "sony_arw1_load_raw", 0, 12, 1},
    {"Foo", 32767, 12, 1, 12000, "bit_packed_load_raw", 80, 12, 1},
    {"Foo", 32769, 16, 1, 16000, "unpacked_load_raw", 1, 16, 1},
    {"Foo", 32770, 12, 1, 12000, "bit_packed_load_raw", 0, 12, 1},
    {"Foo", 32867, 12, 1, 12000, "none", 0, 12, 1},
    {"Foo", 34892, 12, 1, 12000, "none", 0, 12, 1},
    {"Foo", 34713, 12, 1, 12800, "bit_packed_load_raw", 1, 12, 1},
    {"Foo", 34713, 12, 1, 12000, "bit_packed_load_raw", 0, 12, 1},
    {"Foo", 34713, 12, 1, 24000, "nikon_ycc_load_raw", 0, 12, 1},
    {"Foo", 34713, 12, 1, 16000, "unpacked_load_raw", 4, 12, 1},
    {"Foo", 34713, 12, 1, 5000, "nikon_compressed_load_raw", 0, 12, 1},
    {"Foo", 65000, 12, 2, 5000, "kodak_65000_rgb_load_raw", 0, 12, 1},
    {"Foo", 65000, 12, 6, 5000, "kodak_65000_ycc_load_raw", 0, 12, 1},
    {"Foo", 65000, 12, 32803, 5000, "kodak_65000_cfa_load_raw", 0, 12, 1},
    {"Foo", 65000, 12, 1, 5000, "none", 0, 12, 1},
    {"Foo", 65535, 12, 1, 5000, "pentax_huffman_load_raw", 0, 12, 1},
    {"Foo", 5, 12, 1, 5000, "none", 0, 12, 0},
    // 8-bit data is raw only for Kodak and Phase One files.
    {"Foo", 1, 8, 1, 8000, "eight_bit_load_raw", 0, 8, 0},
    {"EASTMAN KODAK", 1, 8, 1, 8000, "eight_bit_load_raw", 0, 8, 1},
    {"Phase One", 1, 8, 1, 8000, "eight_bit_load_raw", 0, 8, 1},
};

TEST(SelectTiffImage, LoaderByCompressionBitsAndLength) {
  for (const LoaderCase& c : kLoaderCases) {
    SCOPED_TRACE(::testing::Message() << c.make << " compression " << c.compression << " bits " << c.bits << " length "
                                      << c.length);
    // The data offset of 4096 lies past the end of the 64-byte file, so the loader has to follow
    // from the record and the make.
    TiffDirectoryRecord r = record(100, 80, c.bits, c.compression, 1, c.length, 4096);
    r.photometric = c.photometric;
    // Each row gets a decoder of its own, so flags or a depth changed by one row cannot reach the
    // next.
    Selection s({r}, c.make);
    s->select_tiff_image();
    EXPECT_EQ(routine_name(s->load_raw), c.loader);
    EXPECT_EQ(s->loader_flags, c.loader_flags);
    EXPECT_EQ(s->bits_per_sample, c.bits_after);
    EXPECT_EQ(s->raw_image_count, c.raw_image_count);
  }
}

TEST(SelectTiffImage, LoaderSideEffects) {
  // 8,000 bytes are one per sample, which picks the ARW2 loader; the white level becomes 4095, the
  // top of 12 bits.
  Selection arw2({record(100, 80, 12, 32767, 1, 8000)});
  arw2->select_tiff_image();
  EXPECT_EQ(arw2->white_level, 0xFFFu);

  // 9,000 bytes are not one per sample, so the ARW1 loader is taken, and 8 rows are added to the
  // 80 of the record.
  Selection arw1({record(100, 80, 12, 32767, 1, 9000)});
  arw1->select_tiff_image();
  EXPECT_EQ(arw1->raw_height, 88);

  Selection big_endian({record(100, 80, 12, 34713, 1, 16000)});
  // Starts as little-endian so that the switch to big-endian, made for two bytes per sample under
  // 34713, can be seen.
  big_endian->byte_order = 0x4949;
  big_endian->select_tiff_image();
  EXPECT_EQ(big_endian->byte_order, 0x4D4D);

  Selection ycc({record(100, 80, 12, 34713, 1, 24000)});
  // Three bytes per pixel pick the YCC loader. Pattern and black level start non-zero so that
  // their clearing shows.
  ycc->cfa_pattern = 0x94949494;
  ycc->channel_black[2] = 7;
  ycc->select_tiff_image();
  EXPECT_EQ(ycc->cfa_pattern, 0u);
  EXPECT_EQ(ycc->channel_black[2], 0u);

  Selection nikon_n({record(100, 80, 12, 34713, 1, 12000)});
  // The table expects flags of 0 for this same record without a model; the model "NX" alone turns
  // them into 80.
  std::strcpy(nikon_n->model, "NX");
  nikon_n->select_tiff_image();
  EXPECT_EQ(nikon_n->loader_flags, 80u);
}

TEST(SelectTiffImage, LoaderFromATagIsKept) {
  Selection s({record(100, 80, 12, 1, 1, 12000)});
  // By its 12-bit length this record would get bit_packed_load_raw, so the result shows that a
  // loader set earlier takes precedence.
  s->load_raw = &Decoder::panasonic_block_load_raw;
  s->select_tiff_image();
  EXPECT_EQ(routine_name(s->load_raw), "panasonic_block_load_raw");
}

TEST(SelectTiffImage, CompressedSixBySixLayoutGetsTheEmptyLoader) {
  // 100 x 80 samples of 12 bits fill exactly 12,000 bytes. One byte less cannot hold them
  // uncompressed, and that alone switches the loader.
  for (auto [length, loader] :
       {std::pair{12000u, "bit_packed_load_raw"}, std::pair{11999u, "xtrans_compressed_stub_load_raw"}}) {
    Selection s({record(100, 80, 12, 1, 1, length)});
    s->cfa_pattern = 9;
    s->select_tiff_image();
    EXPECT_EQ(routine_name(s->load_raw), loader) << length;
  }
}

TEST(SelectTiffImage, ProcessedThreeSampleImagesAreNotRaw) {
  // 100 x 80 x 3 samples of two bytes are 48,000 bytes. The three cases share size, depth and
  // length, so only the compression code or the DNG version can change the outcome.
  Selection rgb({record(100, 80, 16, 1, 3, 48000)});
  rgb->select_tiff_image();
  EXPECT_EQ(rgb->raw_image_count, 0u);

  // Codes 32768 to 32783 keep such a file raw, and so do 14 bits.
  Selection maker({record(100, 80, 16, 32770, 3, 48000)});
  maker->select_tiff_image();
  EXPECT_EQ(maker->raw_image_count, 1u);

  // DNG files are never declared processed here.
  Selection dng({record(100, 80, 16, 1, 3, 48000)});
  dng->dng_format_version = 0x01040000;
  dng->select_tiff_image();
  EXPECT_EQ(dng->raw_image_count, 1u);
}

// A DNG raw image whose samples the DNG loaders do not read (floating
// point at any depth, integers of more than 16 bits, colours in planes of
// their own) is refused with that reason before anything is loaded; the
// samples they read are not.
TEST(SelectTiffImage, DngSamplesTheLoadersDoNotReadAreRefusedWithTheirReason) {
  const struct {
    const char* what;
    int32_t bits, samples;
    uint32_t sample_format, planar;
    // Null means the file stays loadable. Floating point is reported ahead of width: the 24-bit
    // and 32-bit floating-point rows are also wider than 16 bits but expect the floating-point
    // message.
    const char* refusal;
  } cases[] = {
      {"16-bit floating point", 16, 1, 3, 0, kFloatingPointSamplesMessage},
      {"32-bit floating point", 32, 1, 3, 0, kFloatingPointSamplesMessage},
      {"24-bit floating point, three colours", 24, 3, 3, 1, kFloatingPointSamplesMessage},
      {"32-bit integers", 32, 1, 1, 0, kWideSamplesMessage},
      {"three colours in planes", 16, 3, 1, 2, kSeparatePlanesMessage},
      {"16-bit integers", 16, 1, 1, 1, nullptr},
      {"one colour, planar", 12, 1, 0, 2, nullptr},
      {"three colours side by side", 16, 3, 0, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TiffDirectoryRecord raw = record(100, 80, c.bits, 1, c.samples, uint32_t(100 * 80 * c.samples * c.bits / 8));
    raw.sample_format = c.sample_format;
    raw.planar_configuration = c.planar;
    // The small RGB picture comes first, so the refusal must rest on the record chosen as raw, not
    // on the first one.
    Selection s({record(80, 60, 8, 1, 3, 14400), raw});
    s->dng_format_version = 0x01040000;
    s->select_tiff_image();
    EXPECT_EQ(s->raw_width, 100);
    // EXPECT_STREQ takes two null pointers as equal and a null against a text as different, so
    // rows without a refusal need no branch.
    EXPECT_STREQ(s->refusal, c.refusal);
    EXPECT_EQ(classify_identified_file(*s.d), c.refusal ? IdentifiedFile::kRefused : IdentifiedFile::kLoadable);
  }
}

// A TIFF of a processed picture that names its camera (a camera's own TIFF
// mode, a converter's output) is no raw image, not a damaged one.
TEST(SelectTiffImage, AProcessedPictureThatNamesItsCameraIsNotRaw) {
  // One picture is ruled out as three 16-bit samples, the other as a single 8-bit sample under
  // compression 5; the make "Canon" must not turn either into a raw file.
  for (const TiffDirectoryRecord& picture : {record(100, 80, 16, 1, 3, 48000), record(100, 80, 8, 5, 1, 3000)}) {
    Selection s({picture}, "Canon");
    s->select_tiff_image();
    EXPECT_EQ(s->raw_image_count, 0u);
    EXPECT_EQ(classify_identified_file(*s.d), IdentifiedFile::kNotRaw) << picture.sample_bits;
  }
}

// A Canon CR2 cut short (a copy broken off, a card read early): its four
// directories are whole, but the raw image's, which takes its size from its
// lossless-JPEG data, was cut off with the data; what is left to choose is
// its small RGB picture. The file is a raw image without its raw data, not
// a processed picture; the same directories without the raw image's are a
// camera's processed picture, as before.
TEST(SelectTiffImage, ARawFileCutBeforeItsRawImageIsNotAProcessedPicture) {
  TiffDirectoryRecord full_jpeg = record(5184, 3456, 8, 6, 3, 1500000, 16000);
  full_jpeg.strip_count = 1;
  // Like the raw record below, this one has no size and compression 6, but its strip_count stays
  // unset. It is in both file variants, so its presence alone must not mark a file as cut short.
  const TiffDirectoryRecord small_jpeg = record(0, 0, 0, 6, 0, 9000, 1700000);
  TiffDirectoryRecord rgb = record(592, 395, 8, 1, 3, 592 * 395 * 3, 1800000);
  rgb.strip_count = 1;
  TiffDirectoryRecord raw = record(0, 0, 0, 6, 0, 9000000, 2000000);
  raw.strip_count = 1;
  {
    Selection s({full_jpeg, small_jpeg, rgb, raw}, "Canon");
    s->select_tiff_image();
    EXPECT_EQ(s->raw_image_count, 0u);
    // raw_image_count is 0 in both variants, so that count cannot separate them; the only
    // difference is the last, sizeless directory with a strip.
    EXPECT_EQ(classify_identified_file(*s.d), IdentifiedFile::kNoRawData);
  }
  {
    Selection s({full_jpeg, small_jpeg, rgb}, "Canon");
    s->select_tiff_image();
    EXPECT_EQ(s->raw_image_count, 0u);
    EXPECT_EQ(classify_identified_file(*s.d), IdentifiedFile::kNotRaw);
  }
}

TEST(SelectTiffImage, PreviewIsTheBestScoringRecordOfTheMostSamples) {
  // Raw 1 sample; previews of 3 samples compete, a 1-sample record does not.
  Selection s({record(4000, 3000, 14, 7, 1, 5000000, 100), record(640, 480, 8, 1, 3, 921600, 200),
               record(1600, 1200, 8, 6, 3, 300000, 300), record(3000, 2000, 8, 1, 1, 6000000, 400)});
  s->select_tiff_image();
  // At equal depth the larger picture wins: 1600 x 1200 / 65 = 29538 against 640 x 480 / 65 =
  // 4726. The 3000 x 2000 record would score higher still, but has one sample.
  EXPECT_EQ(s->thumb_offset, 300);
  EXPECT_EQ(s->thumb_length, 300000u);
  EXPECT_EQ(s->thumb_width, 1600);
  EXPECT_EQ(s->thumb_height, 1200);
  // The shift binds before the OR: 8 | 96 = 104, the depth below bit 5 and the sample count from
  // bit 5 up.
  EXPECT_EQ(s->thumb_info_bits, 8u | 3u << 5);
  EXPECT_EQ(routine_name(s->write_thumb), "jpeg_thumb");
}

// The divisor is the squared depth plus one, 65 for 8 bits and 257 for 16, so a depth of zero
// still divides by one.
TEST(SelectTiffImage, PreviewScoreDividesByBitsSquaredAndAnEarlierRecordWinsATie) {
  // 160 x 120 at 8 bits scores 19200 / 65 = 295; 320 x 240 at 16 bits
  // scores 76800 / 257 = 298; 240 x 160 at 8 bits: 38400 / 65 = 590.
  Selection s({record(1000, 800, 12, 1, 1, 1200000), record(160, 120, 8, 1, 3, 1, 10),
               record(320, 240, 16, 1, 3, 1, 20), record(240, 160, 8, 1, 3, 1, 30), record(240, 160, 8, 1, 3, 1, 40)});
  s->select_tiff_image();
  // The records at 30 and 40 both score 590, so a later one has to score strictly higher to take
  // over. The stated length of 1 plays no part.
  EXPECT_EQ(s->thumb_offset, 30);
  EXPECT_EQ(routine_name(s->write_thumb), "ppm_thumb");
}

TEST(SelectTiffImage, PreviewKinds) {
  struct Case {
    uint32_t compression;
    int32_t bits;
    const char* make;
    const char* kind;
  };
  // Uncompressed 16-bit previews depend on the make: "Imacon" gets the 16-bit writer, "Foo" falls
  // to jpeg_thumb, as does code 65000.
  const Case cases[] = {{0, 8, "Foo", "layer_thumb"}, {1, 8, "Foo", "ppm_thumb"},  {1, 16, "Imacon", "ppm16_thumb"},
                        {1, 16, "Foo", "jpeg_thumb"}, {6, 8, "Foo", "jpeg_thumb"}, {65000, 8, "Foo", "jpeg_thumb"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Both records have one sample, and by the score formula the raw one would win, 800000 / 145 =
    // 5517 against at most 307. Offset 10 shows that the raw image is not offered as its own
    // preview.
    Selection s({record(1000, 800, 12, 7, 1, 50000), record(200, 100, c.bits, c.compression, 1, 1, 10)}, c.make);
    s->select_tiff_image();
    EXPECT_EQ(s->thumb_offset, 10);
    EXPECT_EQ(routine_name(s->write_thumb), c.kind);
  }
}

TEST(SelectTiffImage, JpegPreviewFoundByAParserCompetesWithItsOwnScore) {
  FileBytes f(400);
  // SOI, SOF0 with 8 bits, 1000 x 600, 3 components; SOS with one component.
  f.bytes(300, {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 8, 0x02, 0x58, 0x03, 0xE8, 3, 1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0});
  // Follows directly on the 21 bytes written at 300. In the frame header before it the height
  // comes first: 0x0258 is 600, then 0x03E8 is 1000.
  f.bytes(321, {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 63, 0});
  Selection s({record(4000, 3000, 12, 7, 1, 5000000, 100), record(640, 480, 8, 1, 1, 1, 200)}, "Foo", f);
  // Stands for a parser that has already found a JPEG. Its size is read from the header at this
  // offset, and its 600,000 pixels beat the 307,200 of the record at 200.
  s->thumb_offset = 300;
  s->select_tiff_image();
  EXPECT_EQ(s->thumb_offset, 300);
  EXPECT_EQ(s->thumb_width, 1000);
  EXPECT_EQ(s->thumb_height, 600);
  EXPECT_EQ(s->thumb_info_bits, 8u);
}

TEST(SelectTiffImage, HostileRecordsDoNotTrapTheDivisions) {
  // The values aim at 32-bit arithmetic: 46341 is the smallest number whose square passes the
  // signed limit, 65536 squared wraps to zero, and the lowest integer times -1 has no signed
  // result. That integer is written as a subtraction because 2147483648 does not fit an int.
  Selection s({record(-1, -1, -1, 1, 1, 0xFFFFFFFF), record(65535, 65535, 46341, 1, 1, 7),
               record(0x7FFFFFFF, 2, 32, 1, 1, 1), record(-2147483647 - 1, -1, 65536, 0, 1, 1)});
  // Raises the count past the four records given, so six empty ones with zero size and depth are
  // examined too.
  s->tiff_directory_count = 10;  // the other records stay empty
  s->select_tiff_image();
  // Returning at all is the check: a trapped division would end the test process before this line.
  SUCCEED();
}

}  // namespace
}  // namespace halvex
