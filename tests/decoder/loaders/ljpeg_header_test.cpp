// Reading the headers of a lossless JPEG stream without decoding it.
#include <gtest/gtest.h>

#include <vector>

#include "support/ident_fixtures.h"

namespace halvex {
namespace {

using testing::DecoderOnBytes;
using testing::FileBytes;

// A stream of segments after SOI; each segment is its marker byte and body.
FileBytes stream(std::initializer_list<std::pair<uint8_t, std::vector<uint8_t>>> segments) {
  FileBytes f;
  f.bytes(0, {0xFF, 0xD8});
  size_t at = 2;
  for (const auto& [marker, body] : segments) {
    const size_t n = body.size() + 2;
    f.bytes(at, {0xFF, marker, uint8_t(n >> 8), uint8_t(n)});
    f.raw(at + 4, body.data(), body.size());
    at += 4 + body.size();
  }
  return f;
}

std::vector<uint8_t> frame(int precision, int height, int width, int count, uint8_t sampling = 0x11) {
  std::vector<uint8_t> b = {uint8_t(precision),  uint8_t(height >> 8), uint8_t(height),
                            uint8_t(width >> 8), uint8_t(width),       uint8_t(count)};
  for (int c = 0; c < count; ++c) {
    b.push_back(uint8_t(c));
    b.push_back(c == 0 ? sampling : 0x11);
    b.push_back(0);
  }
  return b;
}

std::vector<uint8_t> scan(int predictor, int point_transform) {
  return {1, 0, 0, uint8_t(predictor), 0, uint8_t(point_transform)};
}

TEST(LjpegHeader, HeaderOnlyReadsFrameAndScanWithoutTables) {
  DecoderOnBytes d(stream({{0xC3, frame(14, 1000, 1500, 2)}, {0xDD, {0, 0}}, {0xDA, scan(1, 0)}}));
  LjpegDecoder jh;
  EXPECT_EQ(d->ljpeg_start(&jh, 1), 1);
  EXPECT_EQ(jh.frame_type, 0xC3);
  EXPECT_EQ(jh.precision, 14);
  EXPECT_EQ(jh.frame_height, 1000);
  EXPECT_EQ(jh.frame_width, 1500);
  EXPECT_EQ(jh.components, 2);
  EXPECT_EQ(jh.predictor, 1);
  EXPECT_EQ(jh.restart_interval, 2147483647);  // an interval of 0 defines none

  // A full start needs table 0.
  d->input.seek(0, SEEK_SET);
  EXPECT_EQ(d->ljpeg_start(&jh, 0), 0);
}

TEST(LjpegHeader, PointTransformRestartIntervalAndQuantTable) {
  std::vector<uint8_t> quant(65, 0);
  quant[1] = 0x12;
  quant[2] = 0x34;
  DecoderOnBytes d(stream({{0xC0, frame(12, 10, 20, 3)}, {0xDB, quant}, {0xDD, {0x01, 0x00}}, {0xDA, scan(6, 2)}}));
  LjpegDecoder jh;
  ASSERT_EQ(d->ljpeg_start(&jh, 1), 1);
  EXPECT_EQ(jh.precision, 10);
  EXPECT_EQ(jh.predictor, 6);
  EXPECT_EQ(jh.restart_interval, 256);
  EXPECT_EQ(jh.quant_table[0], 0x1234);
  EXPECT_EQ(jh.chroma_subsampling, 0);
}

TEST(LjpegHeader, SubsampledFramesCountTheirLumaSamples) {
  for (auto [sampling, chroma, components] : {std::tuple{0x21, 1, 4}, std::tuple{0x22, 3, 6}}) {
    DecoderOnBytes d(stream({{0xC3, frame(15, 10, 20, 3, uint8_t(sampling))}, {0xDA, scan(1, 0)}}));
    LjpegDecoder jh;
    ASSERT_EQ(d->ljpeg_start(&jh, 1), 1);
    EXPECT_EQ(jh.chroma_subsampling, chroma);
    EXPECT_EQ(jh.components, components);
  }
}

TEST(LjpegHeader, NineByteFrameHeaderSkipsOneByteOutsideDng) {
  // One component: a 9-byte frame header, then a stray byte before SOS.
  FileBytes f;
  f.bytes(0, {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0B, 12, 0, 8, 0, 16, 1, 0, 0x11, 0, 0x99});
  f.bytes(16, {0xFF, 0xDA, 0x00, 0x08, 1, 0, 0, 1, 0, 0});
  DecoderOnBytes d(f);
  LjpegDecoder jh;
  EXPECT_EQ(d->ljpeg_start(&jh, 1), 1);

  // In a DNG file the byte is not skipped, so the same bytes fail.
  DecoderOnBytes dng(f);
  dng->dng_format_version = 0x01040000;
  EXPECT_EQ(dng->ljpeg_start(&jh, 1), 0);
}

TEST(LjpegHeader, Failures) {
  const FileBytes cases[] = {
      FileBytes().bytes(0, {0xFF, 0xD9}),                          // no SOI
      stream({{0xC3, frame(0, 10, 20, 1)}, {0xDA, scan(1, 0)}}),   // precision 0
      stream({{0xC3, frame(17, 10, 20, 1)}, {0xDA, scan(1, 0)}}),  // precision 17
      stream({{0xC3, frame(8, 10, 20, 1)}, {0xDA, scan(1, 9)}}),   // no bits left
      stream({{0xC3, frame(12, 0, 20, 1)}, {0xDA, scan(1, 0)}}),   // no rows
      stream({{0xC3, frame(12, 10, 0, 1)}, {0xDA, scan(1, 0)}}),   // no columns
      stream({{0xC3, frame(12, 10, 20, 7)}, {0xDA, scan(1, 0)}}),  // 7 components
      stream({{0xC3, frame(12, 10, 20, 1)}}),                      // ends before SOS
      FileBytes().bytes(0, {0xFF, 0xD8, 0x12, 0x34, 0x00, 0x02}),  // not a marker
      FileBytes().bytes(0, {0xFF, 0xD8, 0xFF}),                    // truncated marker
  };
  int i = 0;
  for (const FileBytes& f : cases) {
    DecoderOnBytes d(f);
    LjpegDecoder jh;
    EXPECT_EQ(d->ljpeg_start(&jh, 1), 0) << "case " << i;
    ++i;
  }
}

}  // namespace
}  // namespace halvex
