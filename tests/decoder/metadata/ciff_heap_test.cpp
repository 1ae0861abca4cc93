// The CIFF heap walker and the companion-JPEG lookup, on heaps built here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "decoder/decoder.h"
#include "support/byte_sequence.h"

namespace halvex {
namespace {

using testing::Bytes;

// One record: its data (placed in the heap) or, for value records, the value
// that takes the place of the length.
struct Record {
  uint16_t type;
  std::vector<uint8_t> data;
  bool is_value = false;
  uint32_t value = 0;
  // Sub-heap records pointing back at the heap that holds them.
  bool points_at_own_heap = false;
};

Record value_record(uint16_t type, uint32_t value) { return {type, {}, true, value}; }

// The heap: record data one after another, then the record table, then the
// table's offset in the last four bytes.
std::vector<uint8_t> build_heap(const std::vector<Record>& records, bool little) {
  Bytes heap(little);
  std::vector<uint32_t> offsets;
  for (const Record& r : records) {
    offsets.push_back(uint32_t(heap.data.size()));
    heap.raw(r.data);
  }
  const uint32_t table = uint32_t(heap.data.size());
  heap.u16(uint32_t(records.size()));
  const uint32_t total = table + 2 + 10 * uint32_t(records.size()) + 4;
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    heap.u16(r.type);
    if (r.points_at_own_heap) {
      heap.u32(total).u32(0);
    } else if (r.is_value) {
      heap.u32(r.value).u32(0);
    } else {
      heap.u32(uint32_t(r.data.size())).u32(offsets[i]);
    }
  }
  heap.u32(table);
  return heap.data;
}

// A CRW file: "II"/"MM", the header length 26, "HEAPCCDR", then the heap.
std::vector<uint8_t> build_crw(const std::vector<Record>& records, bool little = true) {
  Bytes f(little);
  f.text(little ? "II" : "MM").u32(26).text("HEAPCCDR").zeros(26 - 14);
  f.raw(build_heap(records, little));
  return f.data;
}

struct Parsed {
  explicit Parsed(std::vector<uint8_t> b, bool little = true) : bytes(std::move(b)) {
    d = std::make_unique<Decoder>(DecoderInstanceKind::main);
    stream = raw_stream_open_memory(bytes.data(), int32_t(bytes.size()));
    d->input = DecoderInput(stream);
    d->reset_identification_fields();
    d->byte_order = little ? 0x4949 : 0x4D4D;
    d->parse_ciff_heap(26, int32_t(bytes.size()) - 26, 0);
  }
  ~Parsed() {
    d->input = DecoderInput();
    raw_stream_close(stream);
  }
  std::vector<uint8_t> bytes;
  std::unique_ptr<Decoder> d;
  RawFileStream* stream;
};

// Shot data: ISO code at 4, aperture at 8, exposure at 10, white-balance
// index at 14, long-exposure tenths at 48.
Record shot_record(bool little, uint16_t wb_index, uint16_t iso = 160, int16_t aperture = 128, int16_t exposure = 192,
                   uint16_t tenths = 0) {
  Bytes b(little);
  b.u16_at(4, {iso, 0, uint16_t(aperture), uint16_t(exposure), 0, wb_index});
  b.u16_at(48, {tenths});
  return {0x102a, b.data};
}

std::vector<uint8_t> text_bytes(const std::string& s, size_t size) {
  std::vector<uint8_t> v(s.begin(), s.end());
  v.resize(size, 0);
  return v;
}

TEST(CiffHeap, ReadsEveryRecordKindInBothByteOrders) {
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "II" : "MM");
    Bytes geometry(little);
    geometry.u32(0x10000 + 2272).u32(1704).f32(1.5f).u32(90);
    Bytes exposure(little);
    exposure.u32(0).f32(6.0f).f32(5.0f);
    Bytes sensor(little);
    sensor.u16(34).u16(2376).u16(1728);
    Bytes compression(little);
    compression.u32(2);
    Bytes time(little);
    time.u32(1642666404);
    const std::vector<uint8_t> preview = {0xFF, 0xD8, 0xFF, 0xD9};
    Parsed p(build_crw({{0x080a, text_bytes(std::string("Canon\0Canon PowerShot G2", 24), 32)},
                        {0x0810, text_bytes("Owner Name", 32)},
                        {0x1810, geometry.data},
                        {0x1818, exposure.data},
                        {0x1031, sensor.data},
                        {0x1835, compression.data},
                        {0x2007, preview},
                        value_record(0x5029, 50u << 16 | 2),
                        value_record(0x5813, 0x40000000),  // 2.0f
                        value_record(0x5814, 0xBF800000),  // -1.0f
                        value_record(0x5817, 1030304),
                        value_record(0x5834, 0x80000170),
                        {0x180e, time.data}},
                       little),
             little);
    const Decoder& d = *p.d;
    EXPECT_STREQ(d.make, "Canon");
    EXPECT_STREQ(d.model, "Canon PowerShot G2");
    EXPECT_STREQ(d.owner_text, "Owner Name");
    EXPECT_EQ(d.width, 2272);  // low 16 bits
    EXPECT_EQ(d.height, 1704);
    EXPECT_EQ(d.pixel_aspect_ratio, 1.5);
    EXPECT_EQ(d.orientation, 90u);
    EXPECT_FLOAT_EQ(d.exposure_time, 1.0f / 64);
    EXPECT_FLOAT_EQ(d.f_number, std::pow(2.0f, 2.5f));
    EXPECT_EQ(d.raw_width, 2376);
    EXPECT_EQ(d.raw_height, 1728);
    EXPECT_EQ(d.compression, 2u);
    // The preview's data follows make (32), owner (32), geometry (16),
    // exposure (12), sensor (6) and compression (4) in the heap at 26.
    EXPECT_EQ(d.thumb_offset, 26 + 32 + 32 + 16 + 12 + 6 + 4);
    EXPECT_EQ(d.thumb_length, 4u);
    EXPECT_EQ(p.bytes[size_t(d.thumb_offset) + 1], 0xD8);
    EXPECT_FLOAT_EQ(d.focal_length, 50.0f / 32);
    EXPECT_FLOAT_EQ(d.flash_level, 2.0f);
    EXPECT_FLOAT_EQ(d.camera_ev, -1.0f);
    EXPECT_EQ(d.shot_sequence, 1030304u);
    EXPECT_EQ(d.camera_id, 0x80000170u);
    EXPECT_EQ(d.capture_time, 1642666404);
  }
}

TEST(CiffHeap, ShotDataGivesIsoApertureExposureAndLongExposures) {
  struct Case {
    uint16_t iso_code;
    int16_t aperture, exposure;
    uint16_t tenths;
    float iso, f_number, exposure_time;
  } cases[] = {
      {160, 128, 192, 0, 100, 4, 1.0f / 64},
      {128, -64, -32, 0, 50, 0.5f, 2},
      {192, 0, -640, 25, 200, 1, 2.5f},  // 2^20 s is above a million: tenths instead
  };
  for (const Case& c : cases) {
    Parsed p(build_crw({shot_record(true, 1, c.iso_code, c.aperture, c.exposure, c.tenths)}));
    EXPECT_FLOAT_EQ(p.d->iso_speed, c.iso);
    EXPECT_FLOAT_EQ(p.d->f_number, c.f_number);
    EXPECT_FLOAT_EQ(p.d->exposure_time, c.exposure_time);
  }
}

// A colour-data record that is not 768 bytes: w at 0 equal to the key word,
// entries of four u16 at 2 + 8 x code - 290 for the index's table code.
Record color_record(size_t length, std::initializer_list<std::pair<size_t, std::vector<uint32_t>>> entries) {
  Bytes b(true);
  b.zeros(length);
  for (const auto& [offset, values] : entries) {
    for (size_t i = 0; i < values.size(); ++i) {
      b.data[offset + 2 * i] = uint8_t(values[i]);
      b.data[offset + 2 * i + 1] = uint8_t(values[i] >> 8);
    }
  }
  return {0x0032, b.data};
}

TEST(CiffHeap, WhiteBalanceIndexPicksTheColorEntry) {
  // Table "01345:000000006008": index 17 -> '8' (offset 158), index 0 -> '0'
  // (offset 94), index 4 -> '5' (offset 134).
  const Record colors =
      color_record(400, {{2 + 94, {11, 22, 33, 44}}, {2 + 134, {55, 66, 77, 88}}, {2 + 158, {101, 102, 103, 104}}});
  struct Case {
    uint16_t index;
    float expected[4];
  } cases[] = {
      {17, {102, 101, 103, 104}},
      {18, {-1, 11, 33, 44}},  // above 17 means index 0, whose first multiplier is -1
      {0, {-1, 11, 33, 44}},
      {4, {66, 55, 77, 88}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    Parsed p(build_crw({shot_record(true, c.index), colors}));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.d->camera_multipliers[i], c.expected[i]) << i;
  }
}

TEST(CiffHeap, ColorDataOfOtherCamerasAndItsSkips) {
  // First word not the key word: the plain table "023457000000006000" with
  // offsets 8 x code - 306; index 1 -> '2' -> 94.
  Record plain = color_record(300, {{2 + 94, {5, 6, 7, 8}}});
  plain.data[0] = 0x34;
  Parsed a(build_crw({shot_record(true, 1), plain}));
  EXPECT_EQ(a.d->camera_multipliers[0], 6);
  EXPECT_EQ(a.d->camera_multipliers[1], 5);
  EXPECT_EQ(a.d->camera_multipliers[2], 7);
  EXPECT_EQ(a.d->camera_multipliers[3], 8);

  // The Pro1 has its own table "012346000000000000": index 4 -> '4' -> 126.
  Parsed pro1(build_crw({{0x080a, text_bytes(std::string("Canon\0Canon PowerShot Pro1", 26), 32)},
                         shot_record(true, 4),
                         color_record(300, {{2 + 126, {1, 2, 3, 4}}, {2 + 134, {9, 9, 9, 9}}})}));
  EXPECT_EQ(pro1.d->camera_multipliers[0], 2);
  EXPECT_EQ(pro1.d->camera_multipliers[1], 1);
  EXPECT_EQ(pro1.d->camera_multipliers[2], 3);
  EXPECT_EQ(pro1.d->camera_multipliers[3], 4);

  // Without a shot record the index is unknown: the record is skipped.
  Parsed b(build_crw({color_record(300, {{2 + 94, {5, 6, 7, 8}}})}));
  EXPECT_EQ(b.d->camera_multipliers[0], 0);
  EXPECT_EQ(b.d->camera_multipliers[1], 1);

  // 768 bytes: 1024 / value at 72.. into [0], [1], [3], [2], always; a
  // shorter record then changes nothing. A zero value gives 0, not infinity.
  Record full = color_record(768, {{72, {512, 1024, 0, 256}}});
  Parsed c(build_crw({shot_record(true, 3), full, color_record(400, {{2 + 94, {9, 9, 9, 9}}})}));
  EXPECT_EQ(c.d->camera_multipliers[0], 2);
  EXPECT_EQ(c.d->camera_multipliers[1], 1);
  EXPECT_EQ(c.d->camera_multipliers[3], 0);
  EXPECT_EQ(c.d->camera_multipliers[2], 4);
  Parsed e(build_crw({shot_record(true, 0), full}));
  EXPECT_EQ(e.d->camera_multipliers[0], -1);
}

TEST(CiffHeap, ColorLevelsOfTheNewerRecords) {
  // 0x102c: first word above 512 takes the four values at 120 into [2], [3],
  // [0], [1]; otherwise those at 100 into [1], [0], [2], [3].
  Bytes high(true), low(true);
  high.u16(600).u16_at(120, {1, 2, 3, 4});
  low.u16(272).u16_at(100, {1036, 1687, 1655, 1036});
  Parsed a(build_crw({{0x102c, high.data}}));
  EXPECT_EQ(a.d->camera_multipliers[2], 1);
  EXPECT_EQ(a.d->camera_multipliers[3], 2);
  EXPECT_EQ(a.d->camera_multipliers[0], 3);
  EXPECT_EQ(a.d->camera_multipliers[1], 4);
  Parsed b(build_crw({{0x102c, low.data}}));
  EXPECT_EQ(b.d->camera_multipliers[0], 1687);
  EXPECT_EQ(b.d->camera_multipliers[1], 1036);
  EXPECT_EQ(b.d->camera_multipliers[2], 1655);
  EXPECT_EQ(b.d->camera_multipliers[3], 1036);

  // 0x10a9: entries of 8 bytes from 2 into [0], [1], [3], [2]; records above
  // 66 bytes remap the index through "0134567028".
  const auto levels = [](size_t length) {
    Bytes b(true);
    b.u16(uint32_t(length));
    for (uint32_t entry = 0; 2 + 8 * (entry + 1) <= length; ++entry)
      b.u16(100 * entry + 1).u16(100 * entry + 2).u16(100 * entry + 3).u16(100 * entry + 4);
    b.zeros(length - b.data.size());
    return Record{0x10a9, b.data};
  };
  struct Case {
    size_t length;
    int index;  // -1: no shot record
    int entry;  // -1: the record is skipped
  } cases[] = {
      {82, 2, 3}, {82, 9, 8}, {82, 0, 0}, {82, 12, -1}, {82, -1, -1}, {66, 2, 2}, {66, 7, 7}, {66, 9, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << " " << c.index);
    std::vector<Record> records;
    if (c.index >= 0) records.push_back(shot_record(true, uint16_t(c.index)));
    records.push_back(levels(c.length));
    Parsed p(build_crw(records));
    const float* m = p.d->camera_multipliers;
    if (c.entry < 0) {
      EXPECT_EQ(m[0], 0);
      EXPECT_EQ(m[1], 1);
    } else {
      EXPECT_EQ(m[0], 100 * c.entry + 1);
      EXPECT_EQ(m[1], 100 * c.entry + 2);
      EXPECT_EQ(m[3], 100 * c.entry + 3);
      EXPECT_EQ(m[2], 100 * c.entry + 4);
    }
  }
}

// White-sample record: a u16, 0x00080008, a non-zero u32, the sample width,
// then 64 samples packed most significant bit first into u16 words.
Record white_record(bool little, int bits, uint32_t tag = 0x00080008, uint32_t second = 1) {
  Bytes b(little);
  b.u16(0).u32(tag).u32(second).u16(uint32_t(bits));
  uint32_t acc = 0;
  int have = 0;
  for (int i = 0; i < 64; ++i) {
    acc = acc << bits | uint32_t((i * 37 + 5) & ((1 << bits) - 1));
    have += bits;
    while (have >= 16) {
      have -= 16;
      b.u16((acc >> have) & 0xFFFF);
    }
  }
  if (have) b.u16((acc << (16 - have)) & 0xFFFF);
  return {0x1030, b.data};
}

TEST(CiffHeap, WhiteSamplesUnpackOnlyForTheirIndicesAndWidths) {
  struct Case {
    uint16_t index;
    int bits;
    uint32_t tag;
    uint32_t second;
    bool expected;
  } cases[] = {
      {6, 12, 0x00080008, 1, true},  {15, 10, 0x00080008, 1, true}, {16, 12, 0x00080008, 1, true},
      {5, 12, 0x00080008, 1, false}, {6, 14, 0x00080008, 1, false}, {6, 12, 0x00080009, 1, false},
      {6, 12, 0x00080008, 0, false},
  };
  for (bool little : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.index << " " << c.bits << " " << little);
      Parsed p(build_crw({shot_record(little, c.index), white_record(little, c.bits, c.tag, c.second)}, little),
               little);
      for (int i = 0; i < 64; ++i) {
        const int expected = c.expected ? (i * 37 + 5) & ((1 << c.bits) - 1) : 0;
        ASSERT_EQ(p.d->white_block[i / 8][i % 8], expected) << i;
      }
    }
  }
}

TEST(CiffHeap, SubHeapIndexStaysInTheSubHeap) {
  // Parent index 6 allows the white samples; the sub-heap's own shot record
  // (index 0) changes the ISO but not the parent's index.
  const std::vector<uint8_t> sub = build_heap({shot_record(true, 0, 192)}, true);
  Parsed p(build_crw({shot_record(true, 6), {0x300b, sub}, white_record(true, 12)}));
  EXPECT_FLOAT_EQ(p.d->iso_speed, 200);
  EXPECT_EQ(p.d->white_block[0][1], (37 + 5) & 0xFFF);
}

TEST(CiffHeap, RecordCountsAbove127SkipTheHeap) {
  for (int count : {127, 128}) {
    std::vector<Record> records(size_t(count - 1), Record{0x0001, {0, 0}});
    records.push_back({0x0810, text_bytes("Someone", 16)});
    Parsed p(build_crw(records));
    EXPECT_STREQ(p.d->owner_text, count == 127 ? "Someone" : "") << count;
  }
}

TEST(CiffHeap, TextsEndInsideTheirFields) {
  // 0x080a reads 64 bytes for each text; a make without its NUL is cut, and
  // the model starts right after the 63 kept characters.
  std::string long_make(70, 'M');
  Parsed p(build_crw({{0x080a, text_bytes(long_make.substr(0, 64) + "Model X", 140)},
                      {0x0810, text_bytes(std::string(80, 'O'), 80)}}));
  EXPECT_EQ(std::strlen(p.d->make), 63u);
  EXPECT_EQ(std::string(p.d->model), "Model X");
  EXPECT_EQ(std::strlen(p.d->owner_text), 63u);

  Parsed q(build_crw({value_record(0x5029, 50u << 16 | 1), value_record(0x580e, 0xFFFFFFFF)}));
  EXPECT_FLOAT_EQ(q.d->focal_length, 50.0f);
  EXPECT_EQ(q.d->capture_time, -1);  // a signed value here, unlike 0x180e
}

TEST(CiffHeap, SelfReferencingHeapsEndQuickly) {
  // 127 sub-heap records that each point at the heap holding them: without a
  // bound the walk would visit 127^127 records.
  std::vector<Record> records(127, Record{0x300a, {}, false, 0, true});
  Parsed p(build_crw(records));
  EXPECT_EQ(p.d->ciff_records_left, 0);
  // One such record nests 128 levels deep and stops at the depth limit.
  Parsed q(build_crw({Record{0x2804, {}, false, 0, true}}));
  EXPECT_GT(q.d->ciff_records_left, 0);
}

TEST(CiffHeap, TruncatedAndEmptyHeapsReadNothing) {
  for (size_t size : {0, 4, 26, 30}) {
    std::vector<uint8_t> bytes = build_crw({{0x0810, text_bytes("Owner", 8)}});
    bytes.resize(size);
    Parsed p(bytes);
    EXPECT_STREQ(p.d->owner_text, "") << size;
  }
}

TEST(CompanionJpeg, NamesFollowTheCameraScheme) {
  struct Case {
    const char* raw;
    const char* companion;
  } cases[] = {
      {"1234ABCD.CRW", "ABCD1234.JPG"},
      {"abcd1234.crw", "abcd1234.jpg"},
      {"1234abcd.crw", "abcd1234.jpg"},
      {"IMG_0999.JPG", "IMG_1000.JPG"},
      {"IMG_0999.jpg", "IMG_1000.jpg"},
      {"99999999.JPG", "00000000.JPG"},
      {"ABCDEFGH.JPG", "ABCDEFGH.JPG"},
      {"/photos/day.1/1234ABCD.RAW", "/photos/day.1/ABCD1234.JPG"},
      {"C:\\photos\\1234ABCD.RAW", "C:\\photos\\ABCD1234.JPG"},
      {"ABCDEFG.CRW", ""},             // seven characters
      {"ABCDEFGHI.CRW", ""},           // nine
      {"ABCDEFGH.TIFF", ""},           // a four-letter extension
      {"/photos/x.jpg/ABCDEFGH", ""},  // the dot belongs to a folder
      {"ABCDEFGH", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Decoder::companion_jpeg_name(c.raw), c.companion) << c.raw;
}

class CompanionJpegFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("halvex-companion-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
  }
  std::filesystem::path dir;
};

TEST_F(CompanionJpegFiles, TheCompanionIsReadAndTheRawInputComesBack) {
  const std::vector<uint8_t> raw(64, 0x55);
  const std::string raw_path = write("1234ABCD.CRW", raw);
  write("ABCD1234.JPG", {0xFF, 0xD8, 0xFF, 0xE1, 0, 8, 'E', 'x', 'i', 'f', 0, 0});
  for (auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
    auto d = std::make_unique<Decoder>(kind);
    RawFileStream* s = raw_stream_open_memory(raw.data(), int32_t(raw.size()));
    d->input = DecoderInput(s);
    d->input.seek(10, SEEK_SET);
    d->input_path = raw_path;
    d->thumb_offset = 77;
    d->raw_image_count = 0;
    d->capture_time = 5;
    d->parse_external_jpeg();
    EXPECT_EQ(d->input.stream(), s);
    EXPECT_EQ(d->input.tell(), 10);
    EXPECT_EQ(d->thumb_offset, 0);
    EXPECT_EQ(d->raw_image_count, 1u);
    d->input = DecoderInput();
    raw_stream_close(s);
  }
}

TEST_F(CompanionJpegFiles, WithoutACompanionNothingChangesAndTheFailureIsTold) {
  const std::string raw_path = write("ABCDEFGH.JPG", {1, 2, 3});  // its own companion name
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::thumbnail);
  d->input_path = raw_path;
  d->thumb_offset = 77;
  d->raw_image_count = 0;
  ::testing::internal::CaptureStderr();
  d->parse_external_jpeg();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Failed to read metadata from " + raw_path + "\n");
  EXPECT_EQ(d->thumb_offset, 77);
  EXPECT_EQ(d->raw_image_count, 0u);
}

TEST(CompanionJpeg, WithoutTheRawFilesNameTheFileIsAbandoned) {
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(Decoder::guarded_call([&] { d->parse_external_jpeg(); }), int);
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

// The crafted heaps of the fuzz corpus, walked as identification walks a
// "HEAPCCDR" file, through both kinds of input.
TEST(CiffHeap, CorpusHeapsEndInBothInstances) {
  const std::filesystem::path corpus = std::filesystem::path(HALVEX_SOURCE_DIR) / "tests/fuzz/corpus/decoder";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.path().filename().string().rfind("ciff-", 0) != 0) continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(bytes.size(), 6u);
    ++files;
    const int32_t header_length = int32_t(bytes[2] | bytes[3] << 8 | bytes[4] << 16 | uint32_t(bytes[5]) << 24);
    for (auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
      auto d = std::make_unique<Decoder>(kind);
      RawFileStream* s = nullptr;
      FILE* f = nullptr;
      if (kind == DecoderInstanceKind::main) {
        s = raw_stream_open_memory(bytes.data(), int32_t(bytes.size()));
        d->input = DecoderInput(s);
      } else {
        f = fmemopen(bytes.data(), bytes.size(), "rb");
        ASSERT_NE(f, nullptr);
        d->input = DecoderInput(f);
      }
      d->reset_identification_fields();
      d->byte_order = 0x4949;
      d->parse_ciff_heap(header_length, int32_t(bytes.size()) - header_length, 0);
      EXPECT_GE(d->ciff_records_left, 0);
      EXPECT_LT(std::strlen(d->make), sizeof d->make);
      d->input = DecoderInput();
      if (s) raw_stream_close(s);
      if (f) std::fclose(f);
    }
  }
  EXPECT_GE(files, 4);
}

}  // namespace
}  // namespace halvex
