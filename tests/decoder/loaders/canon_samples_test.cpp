// Real Canon CRW files: metadata from the CIFF heap against what exiftool
// reports for them, and the compressed raw data of the two complete files;
// and a small CRW made here whose heap is laid out again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "probe/probe.h"
#include "support/canon_encoder.h"
#include "support/crw_heap.h"
#include "support/sample_files.h"

namespace halvex {
namespace {

using testing::read_file;

// A main instance reading the bytes, with the heap parsed as identification
// does for a "HEAPCCDR" file: from the header length to the end, depth 0.
struct CrwFile {
  explicit CrwFile(const std::string& path) : bytes(read_file(path)) {
    d = std::make_unique<Decoder>(DecoderInstanceKind::main);
    stream = raw_stream_open_memory(bytes.data(), int32_t(bytes.size()));
    d->input = DecoderInput(stream);
    d->reset_identification_fields();
    d->byte_order = uint16_t(bytes[0] | bytes[1] << 8);
    d->input.seek(2, SEEK_SET);
    header_length = d->read_u32();
    d->parse_ciff_heap(int32_t(header_length), int32_t(bytes.size() - header_length), 0);
  }
  ~CrwFile() {
    d->input = DecoderInput();
    raw_stream_close(stream);
  }
  std::vector<uint8_t> bytes;
  std::unique_ptr<Decoder> d;
  RawFileStream* stream;
  uint32_t header_length = 0;
};

std::string sample_path(const char* name) { return std::string(HALVEX_SAMPLES_DIR) + "/" + name; }

struct CrwExpectation {
  const char* file;
  const char* model;
  const char* owner;
  int width, height;          // the camera's JPEG size, as the heap gives it
  int raw_width, raw_height;  // sensor size
  float iso;                  // exiftool Canon:BaseISO
  double exposure_time;       // exiftool TargetExposureTime
  double f_number;            // 2^(raw TargetAperture / 64): exiftool rounds thirds of stops
  int64_t capture_time;       // exiftool DateTimeOriginal, seconds
  float focal_length;
  uint32_t compression;    // exiftool DecoderTableNumber
  uint32_t camera_id;      // exiftool CanonModelID
  uint32_t shot_sequence;  // exiftool FileNumber
  uint32_t thumb_length;   // exiftool JpgFromRaw length (0: none)
  float multipliers[4];    // exiftool colour levels, R G B G2
};

const CrwExpectation kCrwFiles[] = {
    {"digicam_corpus/Canon_PowerShot_G2_CRW_0304.CRW",
     "Canon PowerShot G2",
     "",
     2272,
     1704,
     2376,
     1728,
     50,
     0.0198289212061208,
     4.0,
     1642666404,
     7.0f,
     1,
     17825792,
     1030304,
     27980,
     {1687, 1036, 1655, 1036}},
    {"digicam_corpus/Canon_PowerShot_S40_CRW_0101.CRW",
     "Canon PowerShot S40",
     "",
     2272,
     1704,
     2376,
     1728,
     50,
     0.00991446060306042,
     2.79795934507662,
     1617893472,
     7.09375f,
     1,
     17891328,
     1010101,
     23950,
     {1690, 1043, 1622, 1043}},
    {"exiftool/CanonRaw.crw",
     "Canon EOS DIGITAL REBEL",
     "Phil Harvey",
     3072,
     2048,
     3152,
     2068,
     100,
     0.0166740687605754,
     3.51250432074660,
     1068485966,
     24.0f,
     1,
     2147484016,
     1161602,
     29,
     {1740, 832, 931, 831}},
    {"exiv2/exiv2-canon-powershot-s40.crw",
     "Canon PowerShot S40",
     "Andreas Huggel",
     2272,
     1704,
     2376,
     1728,
     100,
     0.0666962750423015,
     2.79795934507662,
     1114278876,
     7.09375f,
     1,
     17891328,
     1303050,
     0,
     {2019, 1058, 1349, 1058}},
};

TEST(CanonCrwSamples, HeapMetadataMatchesExiftool) {
  if (!std::filesystem::exists(HALVEX_SAMPLES_DIR)) GTEST_SKIP() << "no sample folder";
  for (const CrwExpectation& e : kCrwFiles) {
    SCOPED_TRACE(e.file);
    if (!std::filesystem::exists(sample_path(e.file))) GTEST_SKIP() << "missing " << e.file;
    CrwFile f(sample_path(e.file));
    const Decoder& d = *f.d;
    EXPECT_EQ(f.header_length, 26u);
    EXPECT_STREQ(d.make, "Canon");
    EXPECT_STREQ(d.model, e.model);
    EXPECT_STREQ(d.owner_text, e.owner);
    EXPECT_EQ(d.width, e.width);
    EXPECT_EQ(d.height, e.height);
    EXPECT_EQ(d.raw_width, e.raw_width);
    EXPECT_EQ(d.raw_height, e.raw_height);
    EXPECT_EQ(d.pixel_aspect_ratio, 1.0);
    EXPECT_EQ(d.orientation, 0u);
    EXPECT_FLOAT_EQ(d.iso_speed, e.iso);
    EXPECT_NEAR(d.exposure_time, e.exposure_time, e.exposure_time * 1e-5);
    EXPECT_NEAR(d.f_number, e.f_number, e.f_number * 1e-5);
    EXPECT_EQ(d.capture_time, e.capture_time);
    EXPECT_FLOAT_EQ(d.focal_length, e.focal_length);
    EXPECT_EQ(d.compression, e.compression);
    EXPECT_EQ(d.camera_id, e.camera_id);
    EXPECT_EQ(d.shot_sequence, e.shot_sequence);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(d.camera_multipliers[c], e.multipliers[c]) << c;
    if (e.thumb_length) {
      EXPECT_EQ(d.thumb_length, e.thumb_length);
      ASSERT_GT(d.thumb_offset, 0);
      ASSERT_LE(uint64_t(d.thumb_offset) + d.thumb_length, f.bytes.size());
      if (e.thumb_length > 100) {
        EXPECT_EQ(f.bytes[d.thumb_offset], 0xFF);  // a JPEG starts there
        EXPECT_EQ(f.bytes[d.thumb_offset + 1], 0xD8);
      }
    } else {
      EXPECT_EQ(d.thumb_offset, 0);
    }
  }
}

// Identification, then the loader through the load pipeline's protocol, as
// the probe and the engine run them.
TEST(CanonCrwSamples, CompressedDataDecodes) {
  const char* files[] = {"digicam_corpus/Canon_PowerShot_G2_CRW_0304.CRW",
                         "digicam_corpus/Canon_PowerShot_S40_CRW_0101.CRW"};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    if (!std::filesystem::exists(sample_path(name))) GTEST_SKIP() << "missing " << name;
    const std::vector<uint8_t> bytes = read_file(sample_path(name));
    auto owner = std::make_unique<Decoder>(DecoderInstanceKind::main);
    Decoder& d = *owner;
    RawFileStream* stream = raw_stream_open_memory(bytes.data(), int32_t(bytes.size()));
    d.input = DecoderInput(stream);
    struct Close {
      Decoder& d;
      RawFileStream* s;
      ~Close() {
        d.input = DecoderInput();
        raw_stream_close(s);
      }
    } close{d, stream};
    prepare_main_instance(d);
    d.identify_guarded();
    ASSERT_EQ(d.raw_width, 2376);
    ASSERT_EQ(d.raw_height, 1728);
    ASSERT_EQ(d.load_raw, &Decoder::canon_compressed_load_raw);
    ASSERT_EQ(d.data_offset, 26);
    ASSERT_NE(d.cfa_pattern, 0u);

    LoadBuffer buffer(d);
    run_loader(d);
    const auto at = [&](int r, int c) { return d.image[size_t(r) * d.image_width + c][d.filter_color(r, c)]; };

    EXPECT_EQ(d.data_error_count, 0);
    // These files have no low-bit area: 10-bit samples.
    EXPECT_EQ(d.white_level, 1023u);
    int nonzero_last_row = 0, nonzero_last_col = 0;
    for (int c = 0; c < d.width; ++c) nonzero_last_row += at(d.height - 1, c) != 0;
    for (int r = 0; r < d.height; ++r) nonzero_last_col += at(r, d.width - 1) != 0;
    EXPECT_GT(nonzero_last_row, d.width * 9 / 10);
    EXPECT_GT(nonzero_last_col, d.height * 9 / 10);

    double sum[4] = {};
    double n[4] = {};
    uint16_t largest = 0;
    for (int r = 0; r < d.height; ++r) {
      for (int c = 0; c < d.width; ++c) {
        const int q = d.filter_color(r, c);
        sum[q] += at(r, c);
        n[q] += 1;
        largest = std::max(largest, at(r, c));
      }
    }
    EXPECT_LE(largest, 1023);
    const double green1 = sum[1] / n[1];
    const double green2 = sum[3] / n[3];
    EXPECT_GT(green1, 50.0);
    EXPECT_NEAR(green1 / green2, 1.0, 0.03) << green1 << " " << green2;
    // The Canon sensor table sets the margins; the masked columns on the
    // right then give a black level per colour.
    EXPECT_EQ(d.left_margin, 12);
    for (int q = 0; q < 4; ++q) {
      EXPECT_GT(d.channel_black[4 + q], 0u) << q;
      EXPECT_GT(d.channel_black[q], 0u) << q;
      EXPECT_LT(d.channel_black[q], 64u) << q;
    }
  }
}

// The Canon sensor table's row for 2376 x 1728 (margins 12 left, 6 top, 52
// right, 2 bottom) gives the visible area, not the camera's JPEG size from
// the heap (2272 x 1704).
TEST(CanonCrwSamples, SensorTableGivesTheVisibleArea) {
  const char* name = "digicam_corpus/Canon_PowerShot_G2_CRW_0304.CRW";
  if (!std::filesystem::exists(sample_path(name))) GTEST_SKIP() << "missing " << name;
  const std::vector<uint8_t> bytes = read_file(sample_path(name));
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  RawFileStream* stream = raw_stream_open_memory(bytes.data(), int32_t(bytes.size()));
  d->input = DecoderInput(stream);
  prepare_main_instance(*d);
  d->identify_guarded();
  d->input = DecoderInput();
  raw_stream_close(stream);
  EXPECT_EQ(d->left_margin, 12);
  EXPECT_EQ(d->top_margin, 6);
  EXPECT_EQ(d->width, 2312);
  EXPECT_EQ(d->height, 1720);
}

// The file's raw data decoded through identification and the loader, as
// the engine loads it, with where identification found them.
struct DecodedCrw {
  std::vector<uint16_t> samples;
  int32_t data_offset = 0;
  int32_t data_errors = 0;
};
DecodedCrw decode_crw(const std::vector<uint8_t>& bytes) {
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  RawFileStream* stream = raw_stream_open_memory(bytes.data(), int32_t(bytes.size()));
  d->input = DecoderInput(stream);
  prepare_main_instance(*d);
  d->identify_guarded();
  DecodedCrw decoded;
  decoded.data_offset = d->data_offset;
  {
    LoadBuffer buffer(*d);
    run_loader(*d);
    const uint16_t* first = &d->image[0][0];
    decoded.samples.assign(first, first + d->image_capacity * 4);
    decoded.data_errors = d->data_error_count;
  }
  d->input = DecoderInput();
  raw_stream_close(stream);
  return decoded;
}

// A program that writes a CRW's heap in another order moves its raw data
// record (after the previews here): it decodes as the camera's file does,
// read where the heap now puts it.
TEST(CanonCrwSamples, RawDataMovedInTheHeapDecodesAsTheCamerasFile) {
  const char* name = "digicam_corpus/Canon_PowerShot_G2_CRW_0304.CRW";
  if (!std::filesystem::exists(sample_path(name))) GTEST_SKIP() << "missing " << name;
  const std::vector<uint8_t> camera = read_file(sample_path(name));
  const std::vector<uint8_t> moved = test_support::CrwWithRawDataLast(camera);
  ASSERT_EQ(moved.size(), camera.size());
  const DecodedCrw expected = decode_crw(camera);
  const DecodedCrw decoded = decode_crw(moved);
  EXPECT_EQ(expected.data_offset, 26);
  EXPECT_GT(decoded.data_offset, 30000);
  EXPECT_EQ(decoded.data_errors, 0);
  ASSERT_EQ(decoded.samples.size(), expected.samples.size());
  size_t differ = 0;
  for (size_t i = 0; i < expected.samples.size(); ++i) differ += decoded.samples[i] != expected.samples[i];
  EXPECT_EQ(differ, 0u) << "of " << expected.samples.size() << " samples";
}

// A small CRW made here, as a camera lays it out, and the same file with
// its heap written in another order by a program (its raw data record last):
// both decode to the samples coded, the second read where the heap puts the
// record. Needs no camera's file.
TEST(CanonCrw, RawDataMovedInTheHeapOfACrwMadeHereDecodeAsCoded) {
  constexpr int kWidth = 256, kHeight = 128;
  const auto high = test_support::test_picture(kWidth, kHeight, 17);
  const std::vector<uint8_t> camera = test_support::CameraLaidCrw(test_support::encode_canon(high, nullptr, 1).bytes,
                                                                  "Canon PowerShot Made Here", kWidth, kHeight, 1);
  const std::vector<uint8_t> moved = test_support::CrwWithRawDataLast(camera);
  ASSERT_EQ(moved.size(), camera.size());
  for (const bool relaid : {false, true}) {
    SCOPED_TRACE(relaid ? "its raw data last in the heap" : "as a camera lays it out");
    const DecodedCrw decoded = decode_crw(relaid ? moved : camera);
    // After the other records, once laid out again.
    if (relaid) {
      EXPECT_GT(decoded.data_offset, 26);
    } else {
      EXPECT_EQ(decoded.data_offset, 26);
    }
    EXPECT_EQ(decoded.data_errors, 0);
    ASSERT_EQ(decoded.samples.size(), size_t(kWidth) * kHeight * 4);
    size_t differ = 0;
    for (int r = 0; r < kHeight; ++r)
      for (int c = 0; c < kWidth; ++c) {
        const uint16_t* pixel = &decoded.samples[(size_t(r) * kWidth + c) * 4];
        differ += *std::max_element(pixel, pixel + 4) != high[r][c];
      }
    EXPECT_EQ(differ, 0u) << "of " << kWidth * kHeight << " samples";
  }
}

}  // namespace
}  // namespace halvex
