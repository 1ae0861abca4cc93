// The Kodak private directory, the Minolta MRW blocks, the Fujifilm RAF
// directory, the mosaic-back record chains and the Phase One header, on
// structures built here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/byte_sequence.h"
#include "support/tiff_builder.h"

namespace halvex {
namespace {

using testing::ByteOrder;
using testing::DecoderFile;
using testing::fresh;
using testing::TiffBuilder;
using testing::TiffDir;

using testing::Bytes;

// ---------------------------------------------------------------- Kodak

// Runs the Kodak parser on a directory built with the TIFF builder (base 0).
void parse_kodak(Decoder& d, TiffBuilder& t, TiffDir& dir, std::vector<uint8_t>* keep = nullptr) {
  // The directory's offset is asked for after build(), and the DecoderFile stays open in this
  // scope until the walk is over. A caller that passes keep also gets the built bytes.
  std::vector<uint8_t> bytes = t.build();
  if (keep) *keep = bytes;
  DecoderFile f(d, bytes);
  // The enclosing TIFF structure's byte order.
  d.byte_order = t.writer().little() ? 0x4949 : 0x4D4D;
  // The Kodak parser takes the directory at the current input position. Its argument 0 is the base
  // for offsets inside the entries, and it fits because the builder's bytes are the whole file.
  d.input.seek(dir.offset(), SEEK_SET);
  d.parse_kodak_directory(0);
}

// The count word is overridden while the directory still holds one good width entry, so a parser
// that accepted the count would set width to 3000. The upper limit itself, 1024, is accepted in
// CountLargerThanFileStopsAtItsEnd.
TEST(KodakDirectory, EntryCountsOutsideOneTo1024ChangeNothing) {
  for (uint16_t count : {uint16_t(0), uint16_t(1025)}) {
    TiffBuilder t(ByteOrder::big);
    TiffDir& dir = t.detached();
    dir.longs(64019, {3000}).entry_count(count);
    auto d = fresh();
    parse_kodak(*d, t, dir);
    EXPECT_EQ(d->width, 0) << count;
  }
}

// Tag 1020 sets an index n, and tags 2120 + n, 2130 + n and 2140 + n then match. The 72-byte form
// of tag 1021 sets the multipliers itself and leaves the index at -2, which makes 2128 the
// correction tag.
TEST(KodakDirectory, BalanceTagForgetsIndexButCorrectionStillMatches) {
  // Count 72 (bytes): multipliers from the three values after 40 bytes;
  // another count does nothing.
  std::vector<uint8_t> bytes72(72, 0);
  // Each multiplier is 2048 divided by the stored value, so these three give 2, 4 and 8.
  bytes72[40] = 0x00, bytes72[41] = 0x04;  // 1024 (little-endian)
  bytes72[42] = 0x00, bytes72[43] = 0x02;  // 512
  bytes72[44] = 0x00, bytes72[45] = 0x01;  // 256
  // With 72 bytes the index is gone, tag 2120 no longer matches, and 2048 / 1024 = 2 and 2048 /
  // 256 = 8 stay. With 70 bytes the index is still 0, so tag 2120 matches and gives 2048 / 1 =
  // 2048.
  for (size_t count : {size_t(72), size_t(70)}) {
    TiffBuilder t(ByteOrder::little);
    TiffDir& dir = t.detached();
    dir.shorts(1020, {0})
        .undefined(1021, std::vector<uint8_t>(bytes72.begin(), bytes72.begin() + long(count)))
        .floats(2120, {1, 1, 1});  // matches only while the index is 0
    auto d = fresh();
    parse_kodak(*d, t, dir);
    EXPECT_FLOAT_EQ(d->camera_multipliers[0], count == 72 ? 2 : 2048) << count;
    EXPECT_FLOAT_EQ(d->camera_multipliers[2], count == 72 ? 8 : 2048) << count;
  }

  // The index read before is forgotten, but the correction factors still
  // match 2130 - 2; a later index then uses them.
  TiffBuilder t2(ByteOrder::little);
  TiffDir& dir2 = t2.detached();
  // Entry order matters throughout: each tag is matched against the index as it stands when the
  // walk reaches it. The factors 2, 4, 8 have to survive the second 1020 entry to be used by 2140.
  dir2.shorts(1020, {0})
      .undefined(1021, bytes72)
      .floats(2120, {1, 1, 1})  // index is -2 now: no match
      .floats(2128, {2, 4, 8})  // 2130 - 2: the correction factors
      .shorts(1020, {0})        // index 0 again
      .field(2118, 3, 1, 5000)  // 50 after the division by 100
      .floats(2140, {1, 0.5f, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0.001f});
  auto d2 = fresh();
  parse_kodak(*d2, t2, dir2);
  // Polynomials at t = 50: 1 + 25 = 26; 4; 0.001 * 125000 = 125.
  EXPECT_FLOAT_EQ(d2->camera_multipliers[0], float(2048.0 / (26.0 * 2)));
  // The twelve floats of tag 2140 are four coefficients per channel, constant term first. Channel
  // 1 is the constant 4 times its factor 4, so the multiplier is 2048 / 16 = 128.
  EXPECT_FLOAT_EQ(d2->camera_multipliers[1], float(2048.0 / (4.0 * 4)));
  // 0.001f is not exact in binary and is scaled by 50 cubed, so this channel is compared with a
  // tolerance. The expected value is 2.048.
  EXPECT_NEAR(d2->camera_multipliers[2], 2048.0 / (125.0 * 8), 1e-4);
}

TEST(KodakDirectory, BalanceByIndexTagAndDirectTag) {
  TiffBuilder t(ByteOrder::big);
  TiffDir& dir = t.detached();
  // Index 2 selects tag 2122. The rationals are 1024, 512 and 256, and 2048 divided by each gives
  // 2, 4 and 8.
  dir.shorts(1020, {2}).rationals(2122, {{2048, 2}, {2048, 4}, {2048, 8}});
  auto d = fresh();
  parse_kodak(*d, t, dir);
  EXPECT_FLOAT_EQ(d->camera_multipliers[0], 2);
  EXPECT_FLOAT_EQ(d->camera_multipliers[1], 4);
  EXPECT_FLOAT_EQ(d->camera_multipliers[2], 8);

  // Index from the byte of tag 64013, then the matching white-balance tag.
  TiffBuilder t2(ByteOrder::big);
  TiffDir& dir2 = t2.detached();
  // Index 1 goes with tag 64040, so the nines under 64037 must be passed over. These values are
  // taken as they stand, without the division into 2048.
  dir2.bytes(64013, {1}).longs(64037, {9, 9, 9}).longs(64040, {300, 200, 100});
  auto d2 = fresh();
  parse_kodak(*d2, t2, dir2);
  EXPECT_FLOAT_EQ(d2->camera_multipliers[0], 300);
  EXPECT_FLOAT_EQ(d2->camera_multipliers[1], 200);
  EXPECT_FLOAT_EQ(d2->camera_multipliers[2], 100);

  // Index 4 has no white-balance tag, and index 7 is outside the table.
  for (uint8_t index : {uint8_t(4), uint8_t(7)}) {
    TiffBuilder t3(ByteOrder::big);
    TiffDir& dir3 = t3.detached();
    // An index without a tag of its own must match nothing. The entry with tag 0 is there to show
    // that an empty table place is not taken for a real tag, and 64042 that no neighbouring tag is
    // used instead.
    dir3.bytes(64013, {index}).longs(0, {5, 5, 5}).longs(64042, {5, 5, 5});
    auto d3 = fresh();
    parse_kodak(*d3, t3, dir3);
    EXPECT_FLOAT_EQ(d3->camera_multipliers[0], 0) << int(index);
  }
}

// Each way of computing the balance has to skip a channel whose divisor is 0. Channel 1 has usable
// divisors throughout and goes from 2048 / 512 = 4 to 2048 / 4 = 512 and ends at 2048.
TEST(KodakDirectory, ZeroDivisorsLeaveMultipliers) {
  TiffBuilder t(ByteOrder::big);
  TiffDir& dir = t.detached();
  std::vector<uint8_t> bytes72(72, 0);
  // This directory is big-endian, so the high byte comes first: 0x02 0x00 is 512.
  bytes72[42] = 0x02;  // 512; the first and third are 0
  dir.undefined(1021, bytes72)
      .shorts(1020, {0})
      .floats(2120, {0, 4, 0})
      .floats(2130, {0, 1, 1})
      .floats(2140, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
  // In tag 2140 just the constant terms are non-zero. The polynomials are therefore 1, 1 and 0 at
  // whatever temperature, and no temperature entry is needed.
  auto d = fresh();
  // Starting values other than 0 tell a multiplier that was left alone from one that was set to 0.
  d->camera_multipliers[0] = 7;
  d->camera_multipliers[2] = 9;
  parse_kodak(*d, t, dir);
  EXPECT_FLOAT_EQ(d->camera_multipliers[0], 7);        // 2048 / 0 and 2048 / (1 x 0)
  EXPECT_FLOAT_EQ(d->camera_multipliers[1], 2048.0f);  // 2048 / (1 x 1)
  EXPECT_FLOAT_EQ(d->camera_multipliers[2], 9);        // 2048 / (0 x 1)
}

TEST(KodakDirectory, SizesIsoAndCurve) {
  struct Case {
    uint32_t height_value;
    uint16_t height;
  };
  // An odd height is raised to the next even one, so 1001 becomes 1002 and 1000 stays. 0xFFFF
  // becomes 0x10000, which does not fit 16 bits and leaves 0.
  for (Case c : {Case{1001, 1002}, Case{1000, 1000}, Case{0xFFFF, 0}}) {
    TiffBuilder t(ByteOrder::little);
    TiffDir& dir = t.detached();
    // The width keeps the low 16 bits of the stored value, so 0x10000 + 3000 gives 3000.
    dir.longs(64019, {0x10000 + 3000}).longs(64020, {c.height_value}).longs(6020, {400}).shorts(2317, {5, 9, 20});
    auto d = fresh();
    parse_kodak(*d, t, dir);
    EXPECT_EQ(d->width, 3000);
    EXPECT_EQ(d->height, c.height) << c.height_value;
    EXPECT_FLOAT_EQ(d->iso_speed, 400);
    EXPECT_EQ(d->tone_curve[0], 5);
    EXPECT_EQ(d->tone_curve[2], 20);
    // The curve entry has three values. The elements after them repeat the last one, so element
    // 4095 is 20 as well.
    EXPECT_EQ(d->tone_curve[4095], 20);
  }
}

TEST(KodakDirectory, CountLargerThanFileStopsAtItsEnd) {
  TiffBuilder t(ByteOrder::big);
  TiffDir& dir = t.detached();
  // 1024 is the largest count the parser accepts, but one entry is stored. The walk has to end
  // with the file, keeping the width it has read and making up no height from bytes past the end.
  dir.longs(64019, {640}).entry_count(1024);
  auto d = fresh();
  parse_kodak(*d, t, dir);
  EXPECT_EQ(d->width, 640);
  EXPECT_EQ(d->height, 0);
}

TEST(KodakDirectory, ReachedFromTiffDirectory) {
  TiffBuilder t(ByteOrder::big);
  TiffDir& kodak = t.detached();
  kodak.longs(64019, {2000}).longs(64020, {1333});
  // Tag 33424 holds the offset of the Kodak directory. The height of 1334 for a stored 1333 shows
  // that the Kodak parser, with its rounding to even, handled the entries.
  t.ifd().pointer(33424, kodak);
  auto d = fresh();
  DecoderFile f(*d, t.build());
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  EXPECT_EQ(d->width, 2000);
  EXPECT_EQ(d->height, 1334);
}

// ------------------------------------------------------------------ MRW

struct MrwOptions {
  // Chooses both the last signature byte, 'I' or 'M', and the byte order of the block headers, the
  // values and the embedded TIFF.
  bool little = false;
  bool with_size_block = true;
  // Written as tag 272 of the embedded TIFF. The parser takes the order of the balance values from
  // it, see A200BalanceOrder.
  std::string model = "DiMAGE A2";
  // Adds a tag 29264 to the embedded TIFF that leads back to the start of the MRW structure, which
  // makes a cycle.
  bool tiff_points_back = false;
};

// "\0MRM", the area length, then PRD, TTW and WBG blocks.
std::vector<uint8_t> build_mrw(const MrwOptions& o) {
  const bool little = o.little;
  Bytes blocks(little);
  if (o.with_size_block) {
    // The 24 bytes are 8 of text, the sensor height and then the width as 16-bit values, and 12 of
    // padding. Height stands first.
    blocks.text(std::string("\0PRD", 4)).u32(24).text("27200001").u16(1544).u16(2056).zeros(12);
  }
  // File position of the TTW data: the 8-byte file header, the blocks so far and TTW's own 8-byte
  // header. With the 32-byte PRD block this is 8 + 32 + 8 = 48.
  const uint32_t ttw_data = 8 + uint32_t(blocks.size()) + 8;
  TiffBuilder t(little ? ByteOrder::little : ByteOrder::big);
  t.ifd().ascii(272, o.model);
  // Offsets in the embedded TIFF count from its own start, so the way back to file position 0 is
  // minus 48, stored as 0xFFFFFFD0. Adding the base 48 wraps round to 0. Sixteen bytes do not fit
  // in the entry, so the value word is read as an offset.
  if (o.tiff_points_back) t.ifd().field(29264, 7, 16, uint32_t(0) - ttw_data);  // the MRW start
  std::vector<uint8_t> tiff = t.build();
  blocks.text(std::string("\0TTW", 4)).u32(uint32_t(tiff.size())).raw(tiff);
  // The 12 bytes are one leading word and the four 16-bit balance values. This block stands after
  // TTW, so the model from the TIFF is known by the time the balance is read.
  blocks.text(std::string("\0WBG", 4)).u32(12).u32(0x02020202).u16(400).u16(256).u16(250).u16(500);
  Bytes file(little);
  // The area length counts the blocks alone, without this 8-byte header.
  file.text(std::string("\0MR", 3)).u8(little ? 'I' : 'M').u32(uint32_t(blocks.size())).raw(blocks.data);
  return file.data;
}

TEST(MinoltaMrw, BlocksGiveSizesBalanceAndTiff) {
  for (bool little : {false, true}) {
    auto d = fresh();
    // 0x1234 is neither of the two real byte orders. Finding it again afterwards shows that the
    // parser puts the caller's order back and does not merely leave the one the file uses.
    d->byte_order = 0x1234;
    MrwOptions o;
    o.little = little;
    const std::vector<uint8_t> bytes = build_mrw(o);
    DecoderFile f(*d, bytes);
    d->parse_minolta_mrw(0);
    EXPECT_EQ(d->byte_order, 0x1234);
    EXPECT_EQ(d->raw_height, 1544);
    EXPECT_EQ(d->raw_width, 2056);
    EXPECT_STREQ(d->model, "DiMAGE A2");
    // The image data begins where the block area ends, at 8 plus the area length. Nothing follows
    // the blocks here, so that is the file size.
    EXPECT_EQ(d->data_offset, int32_t(bytes.size()));
    // Values 400, 256, 250, 500 go to elements 0, 1, 3, 2.
    EXPECT_FLOAT_EQ(d->camera_multipliers[0], 400);
    EXPECT_FLOAT_EQ(d->camera_multipliers[1], 256);
    EXPECT_FLOAT_EQ(d->camera_multipliers[2], 500);
    EXPECT_FLOAT_EQ(d->camera_multipliers[3], 250);
  }
}

TEST(MinoltaMrw, A200BalanceOrder) {
  MrwOptions o;
  o.model = "DiMAGE A200";
  auto d = fresh();
  DecoderFile f(*d, build_mrw(o));
  d->parse_minolta_mrw(0);
  // Elements 3, 2, 0, 1.
  EXPECT_FLOAT_EQ(d->camera_multipliers[3], 400);
  EXPECT_FLOAT_EQ(d->camera_multipliers[2], 256);
  EXPECT_FLOAT_EQ(d->camera_multipliers[0], 250);
  EXPECT_FLOAT_EQ(d->camera_multipliers[1], 500);
}

TEST(MinoltaMrw, WithoutSizeBlockSizesAreZero) {
  MrwOptions o;
  o.with_size_block = false;
  auto d = fresh();
  // The 99s must be replaced: once the signature is accepted, sizes that no PRD block supplies
  // become 0 and do not keep an earlier value.
  d->raw_width = 99;
  d->raw_height = 99;
  d->byte_order = 0x4949;
  DecoderFile f(*d, build_mrw(o));
  d->parse_minolta_mrw(0);
  EXPECT_EQ(d->raw_width, 0);
  EXPECT_EQ(d->raw_height, 0);
  EXPECT_EQ(d->byte_order, 0x4949);
}

TEST(MinoltaMrw, WrongSignatureChangesNothing) {
  // Each head spoils one of the first three signature bytes and keeps the others. The explicit
  // length 4 is needed because a string built from a plain literal would end at the leading zero
  // byte.
  const std::vector<std::string> heads = {"\x01MRM", std::string("\0XRM", 4), std::string("\0MXM", 4)};
  for (const std::string& head : heads) {
    std::vector<uint8_t> bytes = build_mrw({});
    std::memcpy(bytes.data(), head.data(), 4);
    auto d = fresh();
    // An accepted header would overwrite this, with 2056 from the PRD block, so 77 shows that the
    // parser left before touching the sizes.
    d->raw_width = 77;
    d->byte_order = 0x4949;
    DecoderFile f(*d, bytes);
    d->parse_minolta_mrw(0);
    EXPECT_EQ(d->raw_width, 77);
    EXPECT_EQ(d->byte_order, 0x4949);
    EXPECT_STREQ(d->model, "");
  }
}

TEST(MinoltaMrw, AreaLongerThanFileAndEmptyBlocksEnd) {
  // An area length far past the end, and a run of zero-length blocks.
  Bytes file(false);
  file.text(std::string("\0MRM", 4)).u32(0xFFFFFFF0);
  // An empty block moves the walk on by its 8-byte header and nothing more. It must neither stall
  // the walk nor end it, since the PRD block behind these fifty still has to be read.
  for (int i = 0; i < 50; ++i) file.text(std::string("\0PAD", 4)).u32(0);
  file.text(std::string("\0PRD", 4)).u32(24).zeros(8).u16(10).u16(20).zeros(12);
  auto d = fresh();
  DecoderFile f(*d, file.data);
  d->parse_minolta_mrw(0);
  EXPECT_EQ(d->raw_height, 10);
  EXPECT_EQ(d->raw_width, 20);
  EXPECT_EQ(d->data_offset, 0);  // no TIFF block
}

// The walk goes from the MRW blocks to the TIFF and by tag 29264 to the MRW blocks again. A limit
// on nesting has to end it, and the outer walk then still finishes its own blocks.
TEST(MinoltaMrw, TiffThatLeadsBackToTheMrwEnds) {
  MrwOptions o;
  o.tiff_points_back = true;
  for (auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
    auto d = fresh(kind);
    DecoderFile f(*d, build_mrw(o));
    d->parse_minolta_mrw(0);
    // The TIFF's tag clears raw_width after each nested walk; the outermost
    // walk sets it last.
    EXPECT_EQ(d->raw_width, 2056);
    EXPECT_FLOAT_EQ(d->camera_multipliers[0], 400);
    // Back at 0, the counter shows that each nested entry was matched by an exit, also where the
    // limit cut the walk short. A leftover count would shorten later walks on the same decoder.
    EXPECT_EQ(d->tiff_parse_depth, 0);
  }
}

TEST(MinoltaMrw, ReachedFromTiffTag) {
  // MRW blocks inside a TIFF file (tag 29264) set the balance; the tag then
  // clears raw_width.
  Bytes blocks(false);
  blocks.text(std::string("\0WBG", 4)).u32(12).u32(0).u16(1).u16(2).u16(3).u16(4);
  Bytes mrw(false);
  mrw.text(std::string("\0MRM", 4)).u32(uint32_t(blocks.size())).raw(blocks.data);
  TiffBuilder t(ByteOrder::little);
  t.ifd().undefined(29264, mrw.data);
  auto d = fresh();
  DecoderFile f(*d, t.build());
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  EXPECT_FLOAT_EQ(d->camera_multipliers[0], 1);
  EXPECT_FLOAT_EQ(d->camera_multipliers[1], 2);
  EXPECT_FLOAT_EQ(d->camera_multipliers[3], 3);
  EXPECT_FLOAT_EQ(d->camera_multipliers[2], 4);
  // The MRW part is big-endian inside a little-endian TIFF, so the TIFF's order must be back in
  // force for the entries that follow it.
  EXPECT_EQ(d->byte_order, 0x4949);
}

// ------------------------------------------------------------------ RAF

struct RafEntry {
  // One directory entry. The data's byte count is written from the vector, so an entry built here
  // has a length that agrees with its content.
  uint16_t tag;
  std::vector<uint8_t> data;
};

// Builds a big-endian directory: the entry count as a 32-bit word, then a 16-bit tag, a 16-bit
// length and the data for each entry. The prefix puts it at 16, the default offset of parse_raf. A
// count_override of 0xFFFFFFFF stands for the true number of entries.
std::vector<uint8_t> build_raf(const std::vector<RafEntry>& entries, uint32_t count_override = 0xFFFFFFFF,
                               size_t prefix = 16) {
  Bytes b(false);
  b.zeros(prefix);
  b.u32(count_override != 0xFFFFFFFF ? count_override : uint32_t(entries.size()));
  for (const RafEntry& e : entries) b.u16(e.tag).u16(uint32_t(e.data.size())).raw(e.data);
  return b.data;
}

std::vector<uint8_t> be16(std::initializer_list<uint16_t> values) {
  Bytes b(false);
  for (uint16_t v : values) b.u16(v);
  return b.data;
}

// Little-endian, unlike the directory around it: the size list under tag 0xc000 is stored that
// way.
std::vector<uint8_t> le32(std::initializer_list<uint32_t> values) {
  Bytes b(true);
  for (uint32_t v : values) b.u32(v);
  return b.data;
}

// The unnamed DecoderFile is not read. Taking it obliges the caller to have the input open before
// parsing.
Decoder& parse_raf(Decoder& d, DecoderFile&, int32_t offset = 16) {
  d.byte_order = 0x4D4D;
  d.parse_fuji_raf(offset);
  return d;
}

// Sizes are stored height first. The width 4284 is a special case that comes out as 4287, whereas
// the 4000 and 8 of the tests below are not corrected this way. The balance values go to elements
// 1, 0, 3, 2.
TEST(FujiRaf, SizesLayoutAndBalance) {
  const auto bytes = build_raf({
      {0x100, be16({1444, 4352})},
      {0x121, be16({1440, 4284})},
      {0x130, {0x01, 0x02, 0x01, 0x00}},
      {0x2ff0, be16({384, 601, 384, 515})},
      {0x9999, be16({1, 2, 3})},
  });
  auto d = fresh();
  DecoderFile f(*d, bytes);
  parse_raf(*d, f);
  EXPECT_EQ(d->raw_height, 1444);
  EXPECT_EQ(d->raw_width, 4352);
  EXPECT_EQ(d->height, 1440);
  EXPECT_EQ(d->width, 4287);
  EXPECT_EQ(d->fuji_sensor_layout, 0u);
  EXPECT_EQ(d->fuji_rotated_width, 1);
  EXPECT_FLOAT_EQ(d->camera_multipliers[0], 601);
  EXPECT_FLOAT_EQ(d->camera_multipliers[1], 384);
  EXPECT_FLOAT_EQ(d->camera_multipliers[2], 515);
  EXPECT_FLOAT_EQ(d->camera_multipliers[3], 384);
}

TEST(FujiRaf, LayoutOneShiftsSizes) {
  // First byte 0x80 gives layout 1, where 0x01 above gave 0, and second byte 0x08 gives rotated
  // width 0, where 0x02 gave 1. Layout 1 doubles the height, 1000 to 2000, and halves the width,
  // 4000 to 2000.
  const auto bytes = build_raf({{0x121, be16({1000, 4000})}, {0x130, {0x80, 0x08}}});
  auto d = fresh();
  DecoderFile f(*d, bytes);
  parse_raf(*d, f);
  EXPECT_EQ(d->fuji_sensor_layout, 1u);
  EXPECT_EQ(d->fuji_rotated_width, 0);
  EXPECT_EQ(d->height, 2000);
  EXPECT_EQ(d->width, 2000);
}

TEST(FujiRaf, EntryCountLimits) {
  // 256 entries: nothing, not even the final shift; 0 entries: the shift.
  for (uint32_t count : {256u, 0u}) {
    const auto bytes = build_raf({{0x100, be16({10, 20})}}, count);
    auto d = fresh();
    // Layout 1 and sizes of 100 are set beforehand so that the shift after the last entry shows:
    // 200 by 50 if it ran, 100 by 100 if the count was refused before it.
    d->fuji_sensor_layout = 1;
    d->height = 100;
    d->width = 100;
    DecoderFile f(*d, bytes);
    parse_raf(*d, f);
    EXPECT_EQ(d->raw_height, 0) << count;
    EXPECT_EQ(d->height, count == 0 ? 200 : 100) << count;
    EXPECT_EQ(d->width, count == 0 ? 50 : 100) << count;
  }
  // 255 entries in a file that holds one: stops at the end.
  const auto bytes = build_raf({{0x100, be16({10, 20})}}, 255);
  auto d = fresh();
  DecoderFile f(*d, bytes);
  parse_raf(*d, f);
  EXPECT_EQ(d->raw_height, 10);
  EXPECT_EQ(d->raw_width, 20);
}

TEST(FujiRaf, XTransLayoutIsStoredBackwards) {
  std::vector<uint8_t> layout(36);
  // Bit 6 is set for some positions to show that just the low two bits are kept: position 4 holds
  // 0x41 and must be read as 1.
  for (int i = 0; i < 36; ++i) layout[size_t(i)] = uint8_t(i % 3 | (i & 4) << 4);  // high bits dropped
  auto d = fresh();
  DecoderFile f(*d, build_raf({{0x131, layout}}));
  parse_raf(*d, f);
  // The value 9 marks an X-Trans layout, whose colours then stand in xtrans_file_pattern.
  EXPECT_EQ(d->cfa_pattern, 9u);
  for (int i = 0; i < 36; ++i) EXPECT_EQ((&d->xtrans_file_pattern[0][0])[35 - i], i % 3) << i;

  // Cut short: the missing bytes read as 0xFF, which no colour has.
  std::vector<uint8_t> cut = build_raf({{0x131, layout}});
  // Six layout bytes remain. Byte 0 still lands in the last element, [5][5], while [0][0] belongs
  // to byte 35, which is gone: 0xFF cut to two bits is 3.
  cut.resize(cut.size() - 30);
  auto d2 = fresh();
  DecoderFile f2(*d2, cut);
  parse_raf(*d2, f2);
  EXPECT_EQ(d2->xtrans_file_pattern[0][0], 3);
  EXPECT_EQ(d2->xtrans_file_pattern[5][5], 0);
}

TEST(FujiRaf, SizeSearchInLittleEndianList) {
  // Values above raw_width are passed over; the first one not above it is
  // the width, the next the height; byte order comes back afterwards.
  const auto bytes = build_raf({{0x100, be16({3000, 6000})}, {0xc000, le32({9000, 70000, 6000, 4000, 5})}});
  // The search compares with raw_width, so the 0x100 entry has to come first. The comparison must
  // use all 32 bits: 70000 cut to 16 bits would be 4464, below 6000, and would wrongly pass as the
  // width.
  auto d = fresh();
  DecoderFile f(*d, bytes);
  parse_raf(*d, f);
  EXPECT_EQ(d->width, 6000);
  EXPECT_EQ(d->height, 4000);
  EXPECT_EQ(d->byte_order, 0x4D4D);

  // No value up to raw_width in the list: the search ends with the entry
  // and the sizes stay.
  const auto none = build_raf({{0x100, be16({3000, 6000})}, {0xc000, le32({9000, 70000})}, {0x121, be16({7, 8})}});
  auto d2 = fresh();
  DecoderFile f2(*d2, none);
  parse_raf(*d2, f2);
  // Sizes from the 0x121 entry show that the walk went on at the entry right after the list and
  // did not read its tag and length as further list values.
  EXPECT_EQ(d2->height, 7);
  EXPECT_EQ(d2->width, 8);

  // The same at the very end of the file.
  auto tail = build_raf({{0x100, be16({3000, 6000})}, {0xc000, le32({9000, 70000})}});
  // The last list value is now half there. The search must end with the file and not take a partly
  // read value as the width.
  tail.resize(tail.size() - 2);
  auto d3 = fresh();
  DecoderFile f3(*d3, tail);
  parse_raf(*d3, f3);
  EXPECT_EQ(d3->width, 0);
}

// ---------------------------------------------------------- mosaic backs

// A "PKTS" record: marker, an unused word, a 40-byte name, the data length
// and the data.
Bytes& record(Bytes& b, const std::string& name, const std::vector<uint8_t>& data) {
  b.text("PKTS").u32(0);
  std::string padded = name;
  // The fixed name length makes a record header 4 + 4 + 40 + 4 = 52 bytes, which is the distance
  // from a record's start to its data in the offsets expected below.
  padded.resize(40, '\0');
  b.text(padded).u32(uint32_t(data.size())).raw(data);
  return b;
}

// No zero byte is added, so a text value is followed directly by the next record's marker or by
// the word that ends the chain.
std::vector<uint8_t> text_data(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

void parse_mos(Decoder& d, const std::vector<uint8_t>& bytes, int32_t offset = 0) {
  DecoderFile f(d, bytes);
  // The chain does not state its own byte order. The parser reads lengths in the order already
  // set, which must match the big-endian records built here.
  d.byte_order = 0x4D4D;
  d.parse_mos_metadata(offset);
}

TEST(MosMetadata, ChainWithoutMarkerChangesNothing) {
  Bytes b(false);
  b.text("PKTX").zeros(60);
  auto d = fresh();
  parse_mos(*d, b.data);
  // All ones is the state before anything is set, for the layout and the orientation alike.
  EXPECT_EQ(d->cfa_pattern, 0xFFFFFFFFu);
  EXPECT_EQ(d->orientation, 0xFFFFFFFFu);
}

// With one plane the layout is a single byte repeated four times, chosen by the pattern and the
// raw rotation together: the same pattern gives 0x61 at 0 degrees, 0x16 at 90 and 0x94 at 270.
// With three planes there is no mosaic and the layout is 0.
TEST(MosMetadata, FilterLayoutFromPlanesPatternAndRotation) {
  struct Case {
    const char* planes;
    const char* rotation;
    uint32_t expected;
  };
  for (Case c :
       {Case{"1", "0", 0x61616161}, Case{"1", "90", 0x16161616}, Case{"3", "0", 0}, Case{"1", "270", 0x94949494}}) {
    Bytes b(false);
    record(b, "CaptProf_raw_data_rotation", text_data(c.rotation));
    record(b, "CaptProf_number_of_planes", text_data(c.planes));
    record(b, "CaptProf_mosaic_pattern", text_data("0 1 0 0"));
    // A zero word where the next "PKTS" marker would stand ends the chain.
    b.u32(0);
    auto d = fresh();
    parse_mos(*d, b.data);
    EXPECT_EQ(d->cfa_pattern, c.expected) << c.planes << " " << c.rotation;
  }
}

TEST(MosMetadata, RotationAngleSubtractsRawRotation) {
  Bytes b(false);
  record(b, "CaptProf_raw_data_rotation", text_data("90"));
  record(b, "ImgProf_rotation_angle", text_data("270"));
  b.u32(0);
  auto d = fresh();
  parse_mos(*d, b.data);
  // 270 from the image less 90 from the raw data.
  EXPECT_EQ(d->orientation, 180u);
}

TEST(MosMetadata, NeutralsOnlyWhileNoBalance) {
  Bytes b(false);
  // The first number is the reference and the others are divisors: 1000 / 500 = 2, 1000 / 1000 = 1
  // and 1000 / 2000 = 0.5.
  record(b, "NeutObj_neutrals", text_data("1000 500 1000 2000"));
  b.u32(0);
  auto d = fresh();
  parse_mos(*d, b.data);
  EXPECT_FLOAT_EQ(d->camera_multipliers[0], 2);
  EXPECT_FLOAT_EQ(d->camera_multipliers[1], 1);
  EXPECT_FLOAT_EQ(d->camera_multipliers[2], 0.5f);

  auto d2 = fresh();
  // A non-zero first multiplier means a balance is already known. The whole record is then passed
  // over, so element 2 stays 0 and two sources are not mixed.
  d2->camera_multipliers[0] = 3;
  parse_mos(*d2, b.data);
  EXPECT_FLOAT_EQ(d2->camera_multipliers[0], 3);
  EXPECT_FLOAT_EQ(d2->camera_multipliers[2], 0);

  // A zero neutral leaves its multiplier as it was instead of infinite.
  Bytes z(false);
  record(z, "NeutObj_neutrals", text_data("1000 0 500 0"));
  z.u32(0);
  auto d3 = fresh();
  parse_mos(*d3, z.data);
  EXPECT_FLOAT_EQ(d3->camera_multipliers[0], 0);
  EXPECT_FLOAT_EQ(d3->camera_multipliers[1], 2);
  EXPECT_FLOAT_EQ(d3->camera_multipliers[2], 0);
}

TEST(MosMetadata, PlacesModelsAndLoaderFlags) {
  Bytes b(false);
  record(b, "JPEG_preview_data", {0xFF, 0xD8, 0xFF, 0xD9});
  // Taken before the record is appended, so it is the record's start plus its 52-byte header. The
  // first record takes 52 + 4 bytes, which puts the profile at 56 + 52 = 108.
  const size_t icc_at = b.size() + 52;
  record(b, "icc_camera_profile", {1, 2, 3});
  Bytes rows(false);
  rows.u32(0x1234);
  record(b, "Rows_data", rows.data);
  record(b, "ShootObj_back_type", text_data("13"));
  b.u32(0);
  auto d = fresh();
  parse_mos(*d, b.data);
  EXPECT_EQ(d->thumb_offset, 52);
  EXPECT_EQ(d->thumb_length, 4u);
  EXPECT_EQ(d->icc_profile_start, int32_t(icc_at));
  EXPECT_EQ(d->icc_profile_length, 3u);
  EXPECT_EQ(d->loader_flags, 0x1234u);
  EXPECT_STREQ(d->model, "Aptus 75");

  struct Case {
    const char* number;
    const char* model;
  };
  // Number 10 has an empty name, which empties the model. Numbers outside the table, 39 and -1,
  // and text that is not a number leave the model as it was.
  for (Case c : {Case{"10", ""}, Case{"38", "AFi-II 12"}, Case{"39", "kept"}, Case{"-1", "kept"}, Case{"x", "kept"}}) {
    Bytes m(false);
    record(m, "ShootObj_back_type", text_data(c.number));
    m.u32(0);
    auto dm = fresh();
    // The preset text tells an emptied model from an untouched one.
    std::snprintf(dm->model, sizeof dm->model, "kept");
    parse_mos(*dm, m.data);
    EXPECT_STREQ(dm->model, c.model) << c.number;
  }
}

TEST(MosMetadata, ColorMatricesThroughRomm) {
  // The identity gives the ROMM-to-RGB table itself; the fourth column stays.
  Bytes bits(false);
  for (float v : {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f}) bits.f32(v);
  Bytes b(false);
  record(b, "icc_camera_to_tone_matrix", bits.data);
  b.u32(0);
  auto d = fresh();
  // The fourth column is not part of the 3 by 3 product and has to keep its value.
  d->camera_matrix[1][3] = 5;
  parse_mos(*d, b.data);
  const float romm[3][3] = {
      {2.034193f, -0.727420f, -0.306766f}, {-0.228811f, 1.231729f, -0.002922f}, {-0.008565f, -0.153273f, 1.161839f}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(d->camera_matrix[i][j], romm[i][j]);
  EXPECT_FLOAT_EQ(d->camera_matrix[1][3], 5);

  // As text: a diagonal scales the table's columns.
  Bytes t(false);
  record(t, "CaptProf_color_matrix", text_data("2 0 0  0 1 0  0 0 0.5"));
  t.u32(0);
  auto d2 = fresh();
  parse_mos(*d2, t.data);
  for (int i = 0; i < 3; ++i) {
    // Scaled columns fix the order of the product, table times camera matrix. The other way round,
    // the diagonal 2, 1, 0.5 would scale the rows.
    EXPECT_FLOAT_EQ(d2->camera_matrix[i][0], 2 * romm[i][0]);
    EXPECT_FLOAT_EQ(d2->camera_matrix[i][1], romm[i][1]);
    EXPECT_FLOAT_EQ(d2->camera_matrix[i][2], 0.5f * romm[i][2]);
  }
}

TEST(MosMetadata, NestedRecordsAndOuterChainContinues) {
  Bytes inner(false);
  record(inner, "CaptProf_raw_data_rotation", text_data("90"));
  inner.u32(0);  // ends the nested chain
  Bytes b(false);
  // A record's data is itself walked as a chain, so the rotation inside is found. The outer walk
  // must then resume after this data, whatever position the nested walk ended at, to reach the
  // back type.
  record(b, "CaptProf", inner.data);
  record(b, "ShootObj_back_type", text_data("2"));
  b.u32(0);
  auto d = fresh();
  parse_mos(*d, b.data);
  EXPECT_EQ(d->orientation, 90u);
  EXPECT_STREQ(d->model, "Volare");
  EXPECT_EQ(d->mos_nesting, 0);
}

TEST(MosMetadata, SelfNestingRecordsEnd) {
  // Zero-length records: every record's data is the next record, so each
  // nested walk sees the rest of the chain again (2^n walks without bound).
  Bytes b(false);
  // Each of these records is its 52-byte header alone, so the position of its data is the next
  // record's marker.
  for (int i = 0; i < 200; ++i) record(b, "ImgProf_rotation_angle", text_data(""));
  record(b, "Rows_data", {0, 0, 0, 9});
  // The main check is that this call returns. Without a bound on the nested walks, 200 such
  // records would be walked again and again for each level.
  auto d = fresh();
  parse_mos(*d, b.data);
  EXPECT_EQ(d->mos_nesting, 0);
  EXPECT_EQ(d->tiff_parse_depth, 0);

  // The thumbnail instance reads through C streams: the same bound.
  auto t = fresh(DecoderInstanceKind::thumbnail);
  parse_mos(*t, b.data);
  EXPECT_EQ(t->mos_nesting, 0);
}

TEST(MosMetadata, ReachedFromTiffTag) {
  Bytes b(false);
  record(b, "ShootObj_back_type", text_data("22"));
  b.u32(0);
  TiffBuilder t(ByteOrder::big);
  // Tag 34310 holds the record chain as its value. It is read in the order of the enclosing
  // big-endian TIFF, and the make comes from this route, since the chain has no record for it.
  t.ifd().undefined(34310, b.data);
  auto d = fresh();
  DecoderFile f(*d, t.build());
  ASSERT_EQ(d->parse_tiff_file(0), 1);
  EXPECT_STREQ(d->model, "Aptus-II 7");
  EXPECT_STREQ(d->make, "Leaf");
}

// ------------------------------------------------------------ Phase One

struct PhaseOneTag {
  // One entry of the list, written as four words: the tag, the constant 4, the length and the data
  // word.
  uint32_t tag;
  uint32_t length;
  uint32_t data;  // the value, or the offset from base of the bytes below
  // When not empty, these are stored ahead of the list and their offset replaces the data field
  // above.
  std::vector<uint8_t> bytes = {};
};

// Header at base: "IIII", the "Raw" signature word, the list offset; then the
// list and the out-of-line values.
std::vector<uint8_t> build_phase_one(const std::vector<PhaseOneTag>& tags, size_t base = 8,
                                     uint32_t signature = 0x52617743, uint32_t count = 0xFFFFFFFF) {
  Bytes b(true);
  b.zeros(base).text("IIII").u32(signature).u32(0);
  // Out-of-line values first, then the list.
  std::vector<uint32_t> data(tags.size());
  for (size_t i = 0; i < tags.size(); ++i) {
    data[i] = tags[i].data;
    if (!tags[i].bytes.empty()) {
      // Offsets in the header count from its base and not from the start of the file.
      data[i] = uint32_t(b.size() - base);
      b.raw(tags[i].bytes);
    }
  }
  const uint32_t list = uint32_t(b.size() - base);
  // The third header word was written as 0, since the list's place is known only after the
  // out-of-line values. It is filled in here.
  std::memcpy(b.data.data() + base + 8, &list, 4);
  // The list opens with the entry count and a second word, and 16-byte entries follow. A count
  // other than 0xFFFFFFFF replaces the true one.
  b.u32(count != 0xFFFFFFFF ? count : uint32_t(tags.size())).u32(0);
  for (size_t i = 0; i < tags.size(); ++i) b.u32(tags[i].tag).u32(4).u32(tags[i].length).u32(data[i]);
  return b.data;
}

std::vector<uint8_t> floats_le(std::initializer_list<float> values) {
  Bytes b(true);
  for (float v : values) b.f32(v);
  return b.data;
}

TEST(PhaseOneHeader, TagsFillGeometryInfoAndLoader) {
  // The stored name is cut before " camera back", which leaves "IQ180" as the model.
  std::string name = "IQ180 camera back";
  std::vector<uint8_t> name_bytes(name.begin(), name.end());
  name_bytes.resize(80, 0);
  const auto bytes = build_phase_one({
      {0x100, 4, 6},
      {0x106, 36, 0, floats_le({1, 0, 0, 0, 1, 0, 0, 0, 1})},
      {0x107, 12, 0, floats_le({1.5f, 1, 2.25f})},
      {0x108, 4, 0x10000 + 7372},
      {0x109, 4, 5536},
      {0x10A, 4, 36},
      {0x10B, 4, 6},
      {0x10C, 4, 7320},
      {0x10D, 4, 5484},
      {0x10E, 4, 2},
      {0x10F, 4, 20},
      {0x110, 3, 0, {1, 2, 3}},
      {0x112, 4, 77},
      {0x210, 4, 0x42140000},  // 37.0
      {0x21A, 4, 5},
      {0x21C, 4, 30},
      {0x21D, 4, 1024},
      {0x222, 4, 3696},
      {0x223, 4, 40},
      {0x224, 4, 2748},
      {0x225, 4, 50},
      {0x301, 80, 0, name_bytes},
  });
  auto d = fresh();
  // A value from an earlier file must not survive. Tag 0x21A then sets this field to 5.
  d->phase_one_info.calibration_selector = 99;  // cleared first
  DecoderFile f(*d, bytes);
  d->parse_phase_one_header(8);
  EXPECT_EQ(d->byte_order, 0x4949);
  EXPECT_EQ(d->orientation, 5u);  // 6 AND 3 = 2: the digit 5 of "0653"
  EXPECT_FLOAT_EQ(d->camera_matrix[0][0], 2.034193f);
  EXPECT_FLOAT_EQ(d->camera_matrix[2][1], -0.153273f);
  EXPECT_FLOAT_EQ(d->camera_multipliers[0], 1.5f);
  EXPECT_FLOAT_EQ(d->camera_multipliers[2], 2.25f);
  // The low 16 bits of the stored 0x10000 + 7372.
  EXPECT_EQ(d->raw_width, 7372);
  EXPECT_EQ(d->raw_height, 5536);
  EXPECT_EQ(d->left_margin, 36);
  EXPECT_EQ(d->top_margin, 6);
  EXPECT_EQ(d->width, 7320);
  EXPECT_EQ(d->height, 5484);
  EXPECT_EQ(d->phase_one_info.raw_format, 2);
  // Values that are places get the base 8 added: 20 becomes 28 here, and 30, 40 and 50 become 38,
  // 48 and 58 below. Plain sizes such as quadrant_row stay as stored.
  EXPECT_EQ(d->data_offset, 28);
  EXPECT_EQ(d->meta_length, 3u);
  // Base 8, the 12-byte header, the 36-byte matrix and the 12-byte multipliers, which stand before
  // this block: 68.
  EXPECT_EQ(d->meta_start, 8 + 12 + 36 + 12);
  // The data word of the 0x112 entry: 13th entry of 16 bytes after the
  // list's two words, its fourth word.
  const int32_t list = int32_t(bytes.size()) - 8 - 22 * 16;
  // For this tag the file position of the data word is kept, not its value 77.
  EXPECT_EQ(d->phase_one_info.key_position, list + 8 + 12 * 16 + 12);
  EXPECT_FLOAT_EQ(d->phase_one_info.curve_adjust_value, 37.0f);
  EXPECT_EQ(d->phase_one_info.calibration_selector, 5);
  EXPECT_EQ(d->strip_start, 38);
  EXPECT_EQ(d->phase_one_info.sensor_black, 1024);
  EXPECT_EQ(d->phase_one_info.quadrant_column, 3696);
  EXPECT_EQ(d->phase_one_info.column_black_start, 48);
  EXPECT_EQ(d->phase_one_info.quadrant_row, 2748);
  EXPECT_EQ(d->phase_one_info.row_black_start, 58);
  EXPECT_STREQ(d->model, "IQ180");
  EXPECT_STREQ(d->make, "Phase One");
  EXPECT_EQ(d->white_level, 0xFFFFu);
  EXPECT_TRUE(d->load_raw == &Decoder::phase_one_plain_load_raw);
}

// Formats 1 and 2 use the plain loader, 3 and 8 the other. 0xFFFFFFFF counts as -1 and goes with
// the low formats, so the format has to be compared as a signed number. Without a name tag the
// model comes from the sensor height, and stays empty for a height such as 1000.
TEST(PhaseOneHeader, LoaderByFormatAndModelByHeight) {
  struct Case {
    uint32_t format;
    uint32_t height;
    const char* model;
    bool plain;
  };
  for (Case c : {Case{3, 4128, "H 20", false}, Case{0xFFFFFFFF, 2060, "LightPhase", true}, Case{8, 2682, "H 10", false},
                 Case{1, 5488, "H 25", true}, Case{1, 1000, "", true}}) {
    auto d = fresh();
    DecoderFile f(*d, build_phase_one({{0x10E, 4, c.format}, {0x109, 4, c.height}}, 0));
    d->parse_phase_one_header(0);
    EXPECT_STREQ(d->model, c.model);
    EXPECT_STREQ(d->make, "Phase One");
    EXPECT_EQ(d->load_raw == &Decoder::phase_one_plain_load_raw, c.plain) << c.format;
    EXPECT_EQ(d->load_raw == &Decoder::phase_one_load_raw_c, !c.plain) << c.format;
  }
}

TEST(PhaseOneHeader, WrongSignatureClearsInfoOnly) {
  auto d = fresh();
  d->phase_one_info.sensor_black = 7;
  d->raw_height = 11;
  // 0x78 stands where the signature has 0x77, the last letter of "Raw". The info is cleared and
  // the byte order read before this is checked, so those two change while the 4128 in the list is
  // not taken.
  DecoderFile f(*d, build_phase_one({{0x109, 4, 4128}}, 4, 0x52617800));
  d->parse_phase_one_header(4);
  EXPECT_EQ(d->phase_one_info.sensor_black, 0);
  EXPECT_EQ(d->byte_order, 0x4949);
  EXPECT_EQ(d->raw_height, 11);
  EXPECT_STREQ(d->make, "");
  EXPECT_TRUE(d->load_raw == nullptr);
}

TEST(PhaseOneHeader, HugeCountAndBlockLengthStopAtTheFile) {
  auto d = fresh();
  // Two entries stand behind a count of 0xFFFFFFF0, and the block claims 0xFFFFFF00 bytes. The
  // file has 12 + 4 + 8 + 32 = 56 bytes, so the length is cut to 56 - 12 = 44.
  const auto bytes =
      build_phase_one({{0x108, 4, 640}, {0x110, 0xFFFFFF00u, 0, {1, 2, 3, 4}}}, 0, 0x52617743, 0xFFFFFFF0);
  DecoderFile f(*d, bytes);
  d->parse_phase_one_header(0);
  EXPECT_EQ(d->raw_width, 640);
  // The block starts after the 12-byte header; the file holds no more than its rest.
  EXPECT_EQ(d->meta_start, 12);
  EXPECT_EQ(d->meta_length, uint32_t(bytes.size() - 12));
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

// The crafted fuzz inputs of these parsers, entered here directly (the way
// identification enters them) so that they run before identification does.
TEST(MakerDirectoryCorpus, HostileInputsEnd) {
  const std::string corpus = std::string(HALVEX_SOURCE_DIR) + "/tests/fuzz/corpus/decoder/";
  struct Case {
    const char* name;
    int entry;  // 0 MRW, 1 RAF, 2 Phase One at the "IIII", 3 TIFF
  };
  const Case cases[] = {
      {"mrw-tiff-points-back-at-mrw", 0},
      {"mrw-area-past-end-empty-blocks", 0},
      {"raf-xtrans-and-size-search-without-match", 1},
      {"phase-one-huge-entry-count", 2},
      {"phase-one-header-inside-tiff", 2},
      {"mos-records-nesting-into-each-other", 3},
      {"kodak-directory-repeated-from-every-entry", 3},
  };
  for (const Case& c : cases) {
    std::ifstream in(corpus + c.name, std::ios::binary);
    // An input that cannot be opened fails the test, unlike the sample files, whose absence skips
    // it.
    ASSERT_TRUE(in) << c.name;
    // The extra parentheses round the first iterator are needed: without them the line would
    // declare a function named bytes.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
      auto d = fresh(kind);
      DecoderFile f(*d, bytes);
      d->input.seek(0, SEEK_SET);
      // The first two bytes of the file give the byte order, which must be set before the parsers
      // read anything through read_u16 or read_u32.
      d->byte_order = d->read_u16();
      switch (c.entry) {
        case 0:
          d->parse_minolta_mrw(0);
          break;
        case 1:
          // The word at 92 is the file position of the RAF directory.
          d->input.seek(92, SEEK_SET);
          d->parse_fuji_raf(int32_t(d->read_u32()));
          break;
        case 2: {
          const uint8_t mark[4] = {'I', 'I', 'I', 'I'};
          // The mark is looked for in the first 32 bytes, or in the whole file if it is shorter,
          // so the search stays inside the buffer.
          const uint8_t* at = Decoder::find_bytes(bytes.data(), std::min<size_t>(32, bytes.size()), mark, 4);
          ASSERT_NE(at, nullptr) << c.name;
          d->parse_phase_one_header(int32_t(at - bytes.data()));
          // A header that does not stand at 0 lies inside a TIFF file, which is parsed next. Its
          // make, "Leaf", then replaces the "Phase One" the header set.
          if (at != bytes.data()) d->parse_tiff_file(0);
          EXPECT_STREQ(d->make, at == bytes.data() ? "Phase One" : "Leaf") << c.name;
          break;
        }
        default:
          EXPECT_EQ(d->parse_tiff_file(0), 1) << c.name;
          break;
      }
      // Both counters must be 0 again after each input, also where a limit ended the walk early.
      EXPECT_EQ(d->tiff_parse_depth, 0) << c.name;
      EXPECT_EQ(d->mos_nesting, 0) << c.name;
    }
  }
}

}  // namespace
}  // namespace halvex
