/*
 * Builds small TIFF files in memory, parses each with a new decoder and compares the decoder's
 * fields with values worked out by hand. A test adds entries to a builder, opens the built bytes
 * on the decoder through a DecoderFile, which must exist before parse_tiff_file is called, and
 * then reads the results. Detached directories are reached just through the entries that point at
 * them. The parser takes entries in the order they were added, and many expectations rest on that
 * order. The first test pins down the builder's own bytes, on which the others depend.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/tiff_builder.h"

namespace halvex {
namespace {

using testing::ByteOrder;
using testing::DecoderFile;
using testing::fresh;
using testing::TiffBuilder;
using testing::TiffDir;

// Entries stay in the order added, 274 before 271, and are not sorted by tag. A value of up to
// four bytes sits in the entry, at its front in either byte order. A longer one goes after the
// directory: 8 header bytes, 2 for the count, 2 x 12 for the entries and 4 for the next offset put
// "Canon" at 38.
TEST(TiffBuilder, WritesHeaderEntriesAndOutOfLineValuesInEitherOrder) {
  {
    TiffBuilder t(ByteOrder::little);
    t.ifd().shorts(274, {6}).ascii(271, "Canon");
    const std::vector<uint8_t> expected = {'I',  'I',  42,  0,   8,   0, 0, 0,               // header
                                           2,    0,                                          // two entries
                                           0x12, 0x01, 3,   0,   1,   0, 0, 0, 6,  0, 0, 0,  // 274 SHORT 1 = 6
                                           0x0F, 0x01, 2,   0,   6,   0, 0, 0, 38, 0, 0, 0,  // 271 ASCII 6 at 38
                                           0,    0,    0,   0,                               // end of chain
                                           'C',  'a',  'n', 'o', 'n', 0};
    EXPECT_EQ(t.build(), expected);
  }
  {
    TiffBuilder t(ByteOrder::big);
    t.ifd().longs(256, {0x01020304});
    const std::vector<uint8_t> expected = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x00, 0,
                                           4,   0,   0, 0,  1, 1, 2, 3, 4, 0, 0,    0,    0};
    EXPECT_EQ(t.build(), expected);
  }
}

// The file starts after 100 bytes of prefix, and the stored offset is relative to that start: 5000
// + 100 = 5100. The strip offset in tag 273 stands before the tile sizes in 322 and 323. The
// samples test shows a tile offset tag that follows them clearing those sizes, so reordering such
// entries changes the result.
TEST(TiffDirectory, RecordFieldsInBothByteOrdersWithABase) {
  for (ByteOrder order : {ByteOrder::little, ByteOrder::big}) {
    TiffBuilder t(order);
    t.prefix(100);
    t.ifd()
        .longs(256, {4000})
        .shorts(257, {3000})
        .shorts(258, {12, 12, 12})
        .shorts(259, {7})
        .shorts(262, {32803})
        .longs(273, {5000})
        .shorts(274, {6})
        .shorts(277, {1})
        .longs(279, {123456})
        .longs(322, {256})
        .shorts(323, {128});
    auto d = fresh();
    DecoderFile f(*d, t.build());
    ASSERT_EQ(d->parse_tiff_file(100), 1);
    EXPECT_EQ(d->byte_order, order == ByteOrder::little ? 0x4949 : 0x4D4D);
    ASSERT_EQ(d->tiff_directory_count, 1u);
    const TiffDirectoryRecord& r = d->tiff_directories[0];
    EXPECT_EQ(r.width, 4000);
    EXPECT_EQ(r.height, 3000);
    EXPECT_EQ(r.sample_bits, 12);
    EXPECT_EQ(r.compression, 7u);
    EXPECT_EQ(r.photometric, 32803u);
    EXPECT_EQ(r.data_start, 5100);
    EXPECT_EQ(r.orientation_code, 6u);
    EXPECT_EQ(r.samples, 1);
    EXPECT_EQ(r.data_length, 123456u);
    EXPECT_EQ(r.tile_cols, 256u);
    EXPECT_EQ(r.tile_rows, 128u);
    EXPECT_EQ(d->bits_per_sample, 12u);
  }
}

// 0x494A is neither of the two byte order marks. The parse returns 0 and takes no directory
// record, but the mark it read stays in byte_order.
TEST(TiffDirectory, WrongSignatureReadsNothingMore) {
  TiffBuilder t;
  t.signature(0x4949 + 1);
  t.ifd().shorts(256, {10});
  auto d = fresh();
  DecoderFile f(*d, t.build());
  EXPECT_EQ(d->parse_tiff_file(0), 0);
  EXPECT_EQ(d->tiff_directory_count, 0u);
  // Assembled in the order the instance had before (big-endian).
  EXPECT_EQ(d->byte_order, 0x494A);
}

// The three directories form a ring, so the records get widths 1, 2, 3, 1, 2, 3, 1, 2, 3, 1 and
// the tenth holds 1 again. Reaching the limit ends the chain but still counts as a successful
// parse.
TEST(TiffDirectory, ChainLoopingBackStopsAtTenRecords) {
  TiffBuilder t;
  TiffDir& first = t.ifd();
  first.shorts(256, {1});
  t.add_ifd().shorts(256, {2});
  TiffDir& last = t.add_ifd();
  last.shorts(256, {3});
  t.build();  // learn the first directory's offset
  // The offset is known only after the first build. Setting the link adds no bytes, so the second
  // build keeps the same layout and the offset remains right.
  last.next_offset(first.offset());
  auto d = fresh();
  DecoderFile f(*d, t.build());
  EXPECT_EQ(d->parse_tiff_file(0), 1);
  EXPECT_EQ(d->tiff_directory_count, 10u);
  EXPECT_EQ(d->tiff_directories[9].width, 1);
}

// The directory claims 513 entries but holds one. Its record is taken before the count is refused,
// which is why the count is 1 while the width stays 0, and the second directory is not reached.
TEST(TiffDirectory, TooManyEntriesTakesAnEmptyRecordAndEndsTheChain) {
  TiffBuilder t;
  t.ifd().entry_count(513).shorts(256, {77});
  t.add_ifd().shorts(256, {88});
  auto d = fresh();
  DecoderFile f(*d, t.build());
  EXPECT_EQ(d->parse_tiff_file(0), 1);
  EXPECT_EQ(d->tiff_directory_count, 1u);
  EXPECT_EQ(d->tiff_directories[0].width, 0);
}

// A count of zero is not a refusal: the directory uses up record 0 and the next offset is still
// followed.
TEST(TiffDirectory, EmptyDirectoryTakesARecordAndTheChainGoesOn) {
  TiffBuilder t;
  t.ifd();
  t.add_ifd().shorts(256, {88});
  auto d = fresh();
  DecoderFile f(*d, t.build());
  EXPECT_EQ(d->parse_tiff_file(0), 1);
  EXPECT_EQ(d->tiff_directory_count, 2u);
  EXPECT_EQ(d->tiff_directories[1].width, 88);
}

// Two shorts, one long and four characters each fill exactly the four bytes of the value field,
// the largest size that needs no offset. The first value of tag 29443 belongs to multiplier 1 and
// the second to multiplier 0.
TEST(TiffDirectory, SmallValuesAreReadFromTheEntryItself) {
  TiffBuilder t(ByteOrder::big);
  t.ifd()
      .shorts(29443, {10, 20})  // SHORT count 2: inline in the entry
      .longs(256, {70000})
      .raw_value(271, testing::kAscii, 4, {'a', 'b', 'c', 0});
  auto d = fresh();
  DecoderFile f(*d, t.build());
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  EXPECT_EQ(d->camera_multipliers[1], 10);
  EXPECT_EQ(d->camera_multipliers[0], 20);
  EXPECT_EQ(d->tiff_directories[0].width, 70000);
  EXPECT_STREQ(d->make, "abc");
}

TEST(TiffDirectory, OrientationCodes) {
  // value -> code: 1->0, 2->1, 3->3, 4->2, 5->4, 6->6, 7->7, 8->5, 0->5
  const uint32_t expected[9] = {5, 0, 1, 3, 2, 4, 6, 7, 5};
  // Starts at 0, which TIFF does not define as an orientation. It ends up with the same code as 8,
  // the highest defined value.
  for (uint16_t v = 0; v <= 8; ++v) {
    TiffBuilder t;
    t.ifd().shorts(274, {v});
    auto d = fresh();
    DecoderFile f(*d, t.build());
    ASSERT_EQ(d->parse_tiff_file(0), 1);
    EXPECT_EQ(d->tiff_directories[0].orientation_code, expected[v]) << "value " << v;
  }
}

// The records get 8, 14 and 10 bits, and the decoder as a whole keeps 14, the largest, although a
// smaller value comes after it.
TEST(TiffDirectory, BitsPerSampleAbove32IsEightAndTheLargestIsKept) {
  TiffBuilder t;
  t.ifd().shorts(258, {33});
  t.add_ifd().shorts(258, {14});
  t.add_ifd().shorts(258, {10});
  auto d = fresh();
  DecoderFile f(*d, t.build());
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  EXPECT_EQ(d->tiff_directories[0].sample_bits, 8);
  EXPECT_EQ(d->tiff_directories[0].samples, 1);
  EXPECT_EQ(d->bits_per_sample, 14u);
}

// A trailing version does not matter for some names, but "Digital Photo Professional" has to be
// the whole text: with " 4.5" added the file still counts as raw. "Adob" falls one letter short of
// a match. Tags 305 and 11 are treated alike.
TEST(TiffDirectory, SoftwareOfProcessingProgramsMarksTheFileNotRaw) {
  struct Case {
    const char* text;
    uint32_t raw_images;
  };
  const Case cases[] = {
      {"Adobe Photoshop Lightroom 6.0", 0},
      {"Digital Photo Professional", 0},
      {"Digital Photo Professional 4.5", 1},
      {"nobra", 0},
      {"UFRaw 0.22", 0},
      {"Bibble 5", 0},
      {"Nikon Scan 4.0", 0},
      {"Nikon D850 Ver.1.00", 1},
      {"Adob", 1},
  };
  for (const Case& c : cases) {
    for (uint16_t tag : {uint16_t(305), uint16_t(11)}) {
      TiffBuilder t;
      t.ifd().ascii(tag, c.text);
      auto d = fresh();
      DecoderFile f(*d, t.build());
      ASSERT_EQ(d->parse_tiff_file(0), 1);
      EXPECT_EQ(d->raw_image_count, c.raw_images) << c.text << " tag " << tag;
    }
  }
}

// The refused directory still takes a record, so with the first directory the count is 2, and the
// loop over the offsets ends before the second one is read. With two good directories the count is
// 3 and the model is set.
TEST(TiffDirectory, RefusedSubDirectoryStopsTheList) {
  TiffBuilder t;
  TiffDir& refused = t.detached();
  refused.entry_count(600).shorts(256, {1});
  TiffDir& second = t.detached();
  second.ascii(272, "never read");
  t.ifd().pointers(330, {&refused, &second});
  auto d = fresh();
  DecoderFile f(*d, t.build());
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  EXPECT_EQ(d->tiff_directory_count, 2u);
  EXPECT_STREQ(d->model, "");

  // Both read when the first is fine.
  TiffBuilder ok;
  TiffDir& a = ok.detached();
  a.shorts(256, {11});
  TiffDir& b = ok.detached();
  b.ascii(272, "second");
  ok.ifd().pointers(330, {&a, &b});
  auto d2 = fresh();
  DecoderFile f2(*d2, ok.build());
  ASSERT_EQ(d2->parse_tiff_file(0), 1);
  EXPECT_EQ(d2->tiff_directory_count, 3u);
  EXPECT_EQ(d2->tiff_directories[1].width, 11);
  EXPECT_STREQ(d2->model, "second");
}

// The embedded directory uses record 1 for its width of 321. When it ends, the count goes back to
// 1, so the next directory of the outer chain writes its 55 into the same record. The text it set
// survives, because that belongs to the decoder and not to a record.
TEST(TiffDirectory, EmbeddedTiffKeepsCountAndByteOrder) {
  // A big-endian TIFF inside a little-endian one, carried as tag 50459's value.
  TiffBuilder inner(ByteOrder::big);
  inner.ifd().ascii(272, "inner model").shorts(256, {321});
  TiffBuilder t(ByteOrder::little);
  t.ifd().undefined(50459, inner.build());
  t.add_ifd().shorts(256, {55});
  auto d = fresh();
  DecoderFile f(*d, t.build());
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  EXPECT_STREQ(d->model, "inner model");
  EXPECT_EQ(d->white_level, 0xFFFFu);
  EXPECT_EQ(d->byte_order, 0x4949);
  // The embedded directory's record was given back and reused by the next one.
  EXPECT_EQ(d->tiff_directory_count, 2u);
  EXPECT_EQ(d->tiff_directories[1].width, 55);
}

// Each tag has its own channel order. In the first 29459 case, with 1024 in both middle places,
// the last two values change places; in the second the first two do. Tag 34306 stores divisors of
// 4096 in swapped pairs: 4096 gives 1 in channel 1, 2048 gives 2 in channel 0 and 1024 gives 4 in
// channel 3.
TEST(TiffDirectory, WhiteBalanceTagOrders) {
  struct Case {
    uint16_t tag;
    std::vector<uint16_t> values;
    float expected[4];
  };
  const Case cases[] = {
      {29459, {512, 1024, 1024, 600}, {512, 1024, 600, 1024}},
      {29459, {300, 1024, 900, 700}, {1024, 300, 900, 700}},
      {29443, {1, 2, 3, 4}, {2, 1, 3, 4}},
      {61454, {5, 6, 7}, {6, 5, 7, 0}},
      {34306, {4096, 2048, 1024, 0}, {2, 1, 0, 4}},  // a zero leaves its channel
  };
  for (const Case& c : cases) {
    TiffBuilder t;
    t.ifd().shorts(c.tag, c.values);
    auto d = fresh();
    // Cleared first, so that a channel the tag leaves alone shows up as 0.
    for (float& m : d->camera_multipliers) m = 0;
    DecoderFile f(*d, t.build());
    ASSERT_EQ(d->parse_tiff_file(0), 1);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(d->camera_multipliers[i], c.expected[i]) << c.tag << " [" << i << "]";
  }
}

TEST(TiffDirectory, ToneCurveOfFourBreakPoints) {
  // Break points 0, 100, 200, 300, 400, 4095 (values stored shifted left by 2).
  TiffBuilder t;
  // Each segment between break points climbs twice as steeply as the one before, with steps of 1,
  // 2, 4, 8 and 16. The curve therefore reaches 100, 300, 700 and 1500 at the four points and 1500
  // + 3695 x 16 = 60620 at 4095. Entries from 4096 on keep their identity values.
  t.ifd().shorts(28688, {400, 800, 1200, 1600});
  auto d = fresh();
  DecoderFile f(*d, t.build());
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  EXPECT_EQ(d->tone_curve[0], 0);
  EXPECT_EQ(d->tone_curve[100], 100);
  EXPECT_EQ(d->tone_curve[101], 102);
  EXPECT_EQ(d->tone_curve[200], 300);
  EXPECT_EQ(d->tone_curve[300], 300 + 400);
  EXPECT_EQ(d->tone_curve[400], 700 + 800);
  EXPECT_EQ(d->tone_curve[4095], 1500 + 3695 * 16);
  EXPECT_EQ(d->tone_curve[4096], 4096);
}

// None of the values contains a zero byte, so the reader has to end the text itself. The 64 bytes
// of tag 315 give 63 characters, the last place going to the terminator.
TEST(TiffDirectory, FixedLengthTextsEndInsideTheirFields) {
  TiffBuilder t;
  t.ifd()
      .undefined(270, std::vector<uint8_t>(600, 'D'))
      .undefined(315, std::vector<uint8_t>(64, 'O'))
      .undefined(271, std::vector<uint8_t>(200, 'M'));
  auto d = fresh();
  DecoderFile f(*d, t.build());
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  EXPECT_EQ(std::strlen(d->description), 511u);
  EXPECT_EQ(std::strlen(d->owner_text), 63u);
  EXPECT_EQ(std::strlen(d->make), 63u);
}

// The numbers after the word Neutral are taken as they stand, 0.5 staying 0.5, whereas the
// AsShotNeutral tag is inverted.
TEST(TiffDirectory, NeutralTextSetsMultipliers) {
  const std::string text = "Camera\nNeutral 0.5 1 0.75\nother";
  TiffBuilder t;
  t.ifd().undefined(50454, std::vector<uint8_t>(text.begin(), text.end()));
  auto d = fresh();
  DecoderFile f(*d, t.build());
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  EXPECT_FLOAT_EQ(d->camera_multipliers[0], 0.5f);
  EXPECT_FLOAT_EQ(d->camera_multipliers[1], 1.0f);
  EXPECT_FLOAT_EQ(d->camera_multipliers[2], 0.75f);

  // A count far beyond the file reads what the file holds.
  TiffBuilder huge;
  // The offset 8 points at the directory itself, so there are some bytes to read before the file
  // ends, far short of the count.
  huge.ifd().field(50455, testing::kUndefined, 0xFFFFFFF0u, 8);
  auto d2 = fresh();
  DecoderFile f2(*d2, huge.build());
  EXPECT_EQ(d2->parse_tiff_file(0), 1);
}

// The header is read by position: 40 bytes, six longs, 52 bytes, three floats, 114 bytes and the
// rotation, so a change to any padding shifts what follows. The margins come in pairs: 1000 - 3 -
// 2 = 995 and 800 - 1 - 1 = 798.
TEST(TiffDirectory, ImaconHeaderWithRgbData) {
  testing::ByteWriter w(ByteOrder::little);
  std::vector<uint8_t> header(40, 0);
  for (uint32_t v : {1000u, 800u, 3u, 2u, 1u, 1u}) w.put(header, v, 4);
  header.resize(header.size() + 52, 0);
  for (uint8_t b : w.f32({1.5f, 1.0f, 2.0f})) header.push_back(b);
  header.resize(header.size() + 114, 0);
  w.put(header, 1 << 7, 2);  // 90 degrees
  TiffBuilder t;
  // The data length goes first so that it is known when the header is handled. Six bytes a pixel,
  // three samples of two bytes, select the RGB loader.
  t.ifd().field(46275, testing::kUndefined, 995u * 798u * 6u, 0).undefined(46274, header);
  auto d = fresh();
  DecoderFile f(*d, t.build());
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  EXPECT_STREQ(d->make, "Imacon");
  // 995 x 798 from the margins, swapped for the quarter turn.
  EXPECT_EQ(d->width, 798);
  EXPECT_EQ(d->height, 995);
  EXPECT_EQ(d->raw_width, 798);
  EXPECT_EQ(d->raw_height, 995);
  EXPECT_EQ(d->left_margin, 0);
  EXPECT_EQ(d->orientation, 0u);
  EXPECT_EQ(d->cfa_pattern, 0u);
  EXPECT_FLOAT_EQ(d->camera_multipliers[0], 1.5f);
  EXPECT_FLOAT_EQ(d->camera_multipliers[2], 2.0f);
  // The megapixels are whole numbers: 995 x 798 = 794010 pixels is 0 million.
  EXPECT_STREQ(d->model, "Ixpress 0-Mp");
  EXPECT_EQ(d->load_raw, &Decoder::imacon_rgb_load_raw);
  EXPECT_EQ(d->white_level, 0xFFFFu);
}

// The margins in the header are all zero, yet the size shrinks from 7262 x 5456 to 7244 x 5444
// with a left margin of 7, so these figures belong to this raw size and not to the header fields.
// No RGB data length is given, which leaves a mosaic: 1, 0, 2, 1 packs to 1 + 0 + 32 + 64 = 0x61.
TEST(TiffDirectory, ImaconHeaderOfTheLargeBackWithMosaicData) {
  testing::ByteWriter w(ByteOrder::little);
  std::vector<uint8_t> header(40, 0);
  for (uint32_t v : {7262u, 5456u, 0u, 0u, 0u, 0u}) w.put(header, v, 4);
  header.resize(header.size() + 52 + 12 + 114 + 2, 0);
  TiffBuilder t;
  t.ifd().undefined(46274, header);
  auto d = fresh();
  DecoderFile f(*d, t.build());
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  EXPECT_EQ(d->width, 7244);
  EXPECT_EQ(d->height, 5444);
  EXPECT_EQ(d->left_margin, 7);
  EXPECT_EQ(d->cfa_pattern, 0x61616161u);
  EXPECT_EQ(d->load_raw, &Decoder::unpacked_load_raw);
  EXPECT_STREQ(d->model, "Ixpress 39-Mp");
}

// For this model tag 330 is the offset of the raw data and not of a sub-directory. The model and
// width have to come before it. Entries after it go to the following record, so the height lands
// in record 1 although the directory count stays at 1.
TEST(TiffDirectory, SonyA100SubDirectoryTagStartsTheNextRecord) {
  TiffBuilder t;
  t.ifd().ascii(272, "DSLR-A100").longs(256, {3872}).longs(330, {9000}).longs(257, {2592});
  auto d = fresh();
  DecoderFile f(*d, t.build());
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  EXPECT_EQ(d->load_raw, &Decoder::sony_arw1_load_raw);
  EXPECT_EQ(d->data_offset, 9000);
  EXPECT_EQ(d->tiff_directories[0].height, 0);
  EXPECT_EQ(d->tiff_directories[1].height, 2592);
  EXPECT_EQ(d->tiff_directory_count, 1u);
}

// The same entries in record 9 would move on to index 10, past the ten records. The tag has no
// effect there: no loader is chosen and the height stays in the last record.
TEST(TiffDirectory, SonyA100TagInTheTenthRecordIsDropped) {
  TiffBuilder t;
  TiffDir* last = nullptr;
  for (int i = 0; i < 10; ++i) last = &t.add_ifd();
  last->ascii(272, "DSLR-A100").longs(256, {3872}).longs(330, {9000}).longs(257, {2592});
  auto d = fresh();
  DecoderFile f(*d, t.build());
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  EXPECT_EQ(d->tiff_directory_count, 10u);
  EXPECT_EQ(d->load_raw, nullptr);
  EXPECT_EQ(d->tiff_directories[9].height, 2592);
}

// The block is a one-entry directory of 2 + 12 + 4 = 18 bytes followed by its text, which puts the
// text at file offset 2018. That address refers to the file, although the bytes have to come from
// the decrypted block.
TEST(TiffDirectory, PrivateDirectoryIsDecryptedAndParsed) {
  // The private directory lies at offset 2000 of the file; its text value
  // lies after it and is addressed by its file offset.
  for (uint32_t tail : {0u, 3u}) {
    for (DecoderInstanceKind kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
      testing::ByteWriter w(ByteOrder::little);
      std::vector<uint8_t> block;
      w.put(block, 1, 2);
      for (uint64_t v : {uint64_t(272), uint64_t(2), uint64_t(12)}) w.put(block, v, v == 12 ? 4 : 2);
      w.put(block, 2000 + 18, 4);
      w.put(block, 0, 4);
      const std::string name = "SECRET MODEL";
      block.insert(block.end(), name.begin(), name.end());
      block.resize(block.size() + tail, 0);
      auto d = fresh(kind);
      // Encrypting is the same keystream operation as decrypting.
      std::vector<uint32_t> words((block.size() + 3) / 4, 0);
      std::memcpy(words.data(), block.data(), block.size());
      // Just whole words are encrypted. The block is 30 or 33 bytes long, so 7 words leave the
      // last two letters in plain form and 8 words leave one padding byte; the reader has to treat
      // the odd tail in the same way.
      d->keystream_decrypt(words.data(), int(block.size() / 4), 1, 0x12345678);
      std::vector<uint8_t> encrypted(block.size());
      std::memcpy(encrypted.data(), words.data(), block.size());

      TiffBuilder t;
      t.blob(2000, encrypted);
      t.ifd().longs(29184, {2000}).longs(29185, {uint32_t(block.size())}).longs(29217, {0x12345678});
      t.add_ifd().shorts(256, {66});
      DecoderFile f(*d, t.build());
      ASSERT_EQ(d->parse_tiff_file(0), 1);
      EXPECT_STREQ(d->model, "SECRET MODEL");
      // The chain goes on after the directory that held the private block.
      EXPECT_EQ(d->tiff_directory_count, 3u);
      EXPECT_EQ(d->tiff_directories[2].width, 66);
      // Reading the private block must leave the decoder with its input open, since the chain
      // continues from it.
      EXPECT_TRUE(d->input.is_open());
    }
  }
}

TEST(TiffDirectory, SelfReferencingDirectoriesEndQuickly) {
  // A maker sub-directory pointing at its own directory, and embedded TIFFs
  // that contain themselves many times over.
  {
    TiffBuilder t;
    TiffDir& d0 = t.ifd();
    // Offset 8 is this directory, directly after the header. With two such entries each level
    // would branch twice, so it is the limit of ten records that ends the recursion.
    d0.field(61440, testing::kLong, 1, 8).field(61440, testing::kLong, 1, 8);
    auto d = fresh();
    DecoderFile f(*d, t.build());
    EXPECT_EQ(d->parse_tiff_file(0), 1);
    EXPECT_EQ(d->tiff_directory_count, 10u);
  }
  {
    // Every entry of the directory at 8 is an embedded TIFF whose header sits
    // at 0, so each reads the same directory again.
    TiffBuilder t;
    TiffDir& d0 = t.ifd();
    // Embedded files give their records back, so the record limit alone does not bound this case:
    // 500 entries that each reread 500 would multiply at every level. The total of visited entries
    // is what must stay bounded.
    for (int i = 0; i < 500; ++i) d0.field(50459, testing::kUndefined, 8, 0);
    auto d = fresh();
    DecoderFile f(*d, t.build());
    EXPECT_EQ(d->parse_tiff_file(0), 1);
    EXPECT_LE(d->tiff_directory_count, 10u);
    EXPECT_LE(d->tiff_entries_visited, 16384u);
  }
}

// The pointer is stored relative to the TIFF start at 12. If the base were lost on the way to the
// EXIF parser, the directory would be looked for 12 bytes too early.
TEST(TiffDirectory, HandsTheExifDirectoryOnWithTheSameBase) {
  TiffBuilder t;
  t.prefix(12);
  TiffDir& exif = t.detached();
  exif.rationals(33437, {{28, 10}});
  t.ifd().pointer(34665, exif);
  auto d = fresh();
  DecoderFile f(*d, t.build());
  ASSERT_EQ(d->parse_tiff_file(12), 1);
  EXPECT_FLOAT_EQ(d->f_number, 2.8f);
}

// Some fields combine or scale what the tags hold: the width is 100 + 20 from tags 5 and 7, and
// 512 becomes a multiplier of 2.0. The value 0 in tag 61446 selects the loader flag 80. A single
// value in tag 324 is a plain data offset, unlike the four values that select the four-shot
// loader.
TEST(TiffDirectory, MakerTagsOfSeveralFamilies) {
  TiffBuilder t;
  t.ifd()
      .shorts(5, {100})
      .shorts(7, {20})
      .shorts(6, {50})
      .shorts(9, {0x1616})
      .shorts(17, {512})
      .shorts(28, {10})
      .shorts(29, {11})
      .shorts(30, {12})
      .longs(37122, {3})
      .shorts(37393, {42})
      .longs(61446, {0})
      .longs(40976, {777})
      .shorts(50752, {2, 1000, 1100})
      .ascii(33405, "firmware 1.0")
      .longs(324, {6000});
  auto d = fresh();
  DecoderFile f(*d, t.build());
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  EXPECT_EQ(d->width, 120);
  EXPECT_EQ(d->height, 50);
  EXPECT_EQ(d->cfa_pattern, 0x1616u);
  EXPECT_FLOAT_EQ(d->camera_multipliers[0], 2.0f);
  EXPECT_EQ(d->channel_black[0], 10u);
  EXPECT_EQ(d->channel_black[2], 12u);
  EXPECT_EQ(d->channel_black[3], 11u);
  EXPECT_EQ(d->kodak_bits_code, 3u);
  EXPECT_EQ(d->shot_sequence, 42u);
  EXPECT_EQ(d->loader_flags, 80u);
  EXPECT_EQ(d->strip_start, 777);
  EXPECT_EQ(d->canon_slices[1], 1000);
  EXPECT_STREQ(d->firmware_text, "firmware 1.0");
  EXPECT_EQ(d->tiff_directories[0].data_start, 6000);
  EXPECT_EQ(d->tiff_directories[0].tile_cols, 0u);
}

// The builder decides where the values go, so the test looks up the recorded offsets in the file's
// bytes instead of expecting fixed positions.
TEST(TiffDirectory, EmbeddedJpegAndIccProfileLocations) {
  TiffBuilder t;
  t.ifd().undefined(46, {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}).undefined(34675, std::vector<uint8_t>(40, 7));
  auto d = fresh();
  DecoderFile f(*d, t.build());
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  const std::vector<uint8_t>& bytes = f.bytes();
  ASSERT_GT(d->thumb_offset, 0);
  EXPECT_EQ(bytes[size_t(d->thumb_offset)], 0xFF);
  EXPECT_EQ(bytes[size_t(d->thumb_offset) + 1], 0xD8);
  EXPECT_EQ(d->thumb_length, 7u);
  EXPECT_EQ(d->icc_profile_length, 40u);
  EXPECT_EQ(bytes[size_t(d->icc_profile_start)], 7);
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

// Every case fills a single directory and names the loader it should lead to. In the two Samsung
// strip cases the compression comes first, because the strip tag picks the loader by it: 32770 and
// 32773 lead to different ones.
TEST(TiffDirectory, TagsThatChooseALoader) {
  struct Case {
    const char* name;
    void (*fill)(testing::TiffDir&);
    DecoderRoutine loader;
    int32_t data_offset;  // -1: not checked
    uint32_t loader_flags;
  };
  const Case cases[] = {
      {"panasonic offset", [](testing::TiffDir& e) { e.longs(280, {3000}); }, &Decoder::panasonic_block_load_raw, -1,
       0x2008},
      {"four-shot tiles",
       [](testing::TiffDir& e) {
         e.longs(324, {1, 2, 3, 4});
       },
       &Decoder::sinar_4shot_load_raw, -1, 0},
      {"samsung strip", [](testing::TiffDir& e) { e.shorts(259, {32770}).longs(40976, {100}); },
       &Decoder::samsung_v1_load_raw, -1, 0},
      {"samsung v3 strip", [](testing::TiffDir& e) { e.shorts(259, {32773}).longs(40976, {100}); },
       &Decoder::samsung_v3_load_raw, -1, 0},
      {"raw header",
       [](testing::TiffDir& e) {
         // Two numbers are added to get the data offset: the long at byte 16 and the one at byte
         // 16 + 4 + 28 = 48, here 1000 + 24 = 1024. Twelve longs end at byte 48, so the short
         // header lacks the second number and selects no loader.
         std::vector<uint32_t> v(13, 0);
         v[4] = 1000;  // after 16 bytes
         v[12] = 24;   // after 28 more
         e.longs(64772, v);
       },
       &Decoder::bit_packed_load_raw, 1024, 0},
      {"short raw header", [](testing::TiffDir& e) { e.longs(64772, std::vector<uint32_t>(12, 5)); }, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    TiffBuilder t;
    c.fill(t.ifd());
    auto d = fresh();
    DecoderFile f(*d, t.build());
    ASSERT_EQ(d->parse_tiff_file(0), 1) << c.name;
    EXPECT_EQ(d->load_raw, c.loader) << c.name;
    EXPECT_EQ(d->loader_flags, c.loader_flags) << c.name;
    if (c.data_offset >= 0) {
      EXPECT_EQ(d->data_offset, c.data_offset) << c.name;
    }
  }
}

TEST(TiffDirectory, MakerColorMatricesAndNames) {
  // Each row of four is stored in swapped pairs, so 1, 2, 3, 4 ends up as 2, 1, 4, 3, and the 12
  // at the end of the third row lands in column 2.
  const std::string text = "MATRIX\n1 2 3 4\n5 6 7 8\n9 10 11 12\n";
  TiffBuilder t;
  t.ifd().undefined(34307, std::vector<uint8_t>(text.begin(), text.end())).shorts(34303, {1}).shorts(50458, {1});
  auto d = fresh();
  DecoderFile f(*d, t.build());
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  EXPECT_EQ(d->raw_color_only, 0u);
  EXPECT_EQ(d->channel_count, 4u);
  // Columns are read with the two greens' places exchanged.
  EXPECT_FLOAT_EQ(d->rgb_from_camera[0][1], 1);
  EXPECT_FLOAT_EQ(d->rgb_from_camera[0][0], 2);
  EXPECT_FLOAT_EQ(d->rgb_from_camera[2][2], 12);
  EXPECT_STREQ(d->make, "Leaf");

  TiffBuilder m;
  // The first number of each group of four is passed over. The 9s are there to show up if one were
  // taken for a coefficient, and the last three groups of values form the rows 1 2 3, 4 5 6 and 7
  // 8 -0.5.
  m.ifd()
      .srationals(37400,
                  {{9, 1}, {1, 1}, {2, 1}, {3, 1}, {9, 1}, {4, 1}, {5, 1}, {6, 1}, {9, 1}, {7, 1}, {8, 1}, {-1, 2}})
      .shorts(50458, {1})
      .shorts(400, {1});
  auto d2 = fresh();
  DecoderFile f2(*d2, m.build());
  ASSERT_EQ(d2->parse_tiff_file(0), 1);
  EXPECT_EQ(d2->raw_color_only, 0u);
  EXPECT_FLOAT_EQ(d2->rgb_from_camera[0][0], 1);
  EXPECT_FLOAT_EQ(d2->rgb_from_camera[1][2], 6);
  EXPECT_FLOAT_EQ(d2->rgb_from_camera[2][2], -0.5f);
  EXPECT_STREQ(d2->make, "Sarnoff");  // Hasselblad only while no make was set
  EXPECT_EQ(d2->white_level, 0xFFFu);
}

TEST(TiffDirectory, DngPrivateDataIsADirectoryOnlyOutsideDng) {
  for (bool dng : {false, true}) {
    TiffBuilder t;
    TiffDir& hidden = t.detached();
    hidden.ascii(272, "hidden");
    TiffDir& first = t.ifd();
    // The version has to precede tag 50740, since it is what tells the parser not to follow that
    // pointer.
    if (dng) first.bytes(50706, {1, 0, 0, 0});
    first.pointer(50740, hidden);
    auto d = fresh();
    DecoderFile f(*d, t.build());
    ASSERT_EQ(d->parse_tiff_file(0), 1);
    EXPECT_STREQ(d->model, dng ? "" : "hidden");
  }
}

}  // namespace
}  // namespace halvex
