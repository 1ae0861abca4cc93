// DNG images stored in several strips, identified and then loaded the way
// the load pipeline does: every strip must reach the image, not only the
// first.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "probe/probe.h"
#include "support/dng_writer.h"
#include "support/tiff_builder.h"

namespace halvex {
namespace {

using test_support::LosslessLayout;
using test_support::RawImage;
using testing::DecoderFile;
using testing::TiffBuilder;
using testing::TiffDir;

constexpr int kRows = 40, kCols = 64, kRowsPerStrip = 16;
constexpr uint32_t kDataAt = 4096;

RawImage picture() {
  RawImage img;
  img.rows = kRows;
  img.cols = kCols;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) img.data.push_back(uint16_t((r * 97 + c * 31 + (r * c) % 13) & 0xFFF));
  return img;
}

uint32_t u32le(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
}

// A one-directory DNG (RGGB, 12 bits) with the strips given by offsets and
// byte counts, and the data bytes at kDataAt.
std::vector<uint8_t> dng_file(uint16_t compression, const std::vector<uint32_t>& offsets,
                              const std::vector<uint32_t>& lengths, const std::vector<uint8_t>& data,
                              bool short_offsets = false) {
  TiffBuilder t;
  TiffDir& e = t.ifd();
  e.longs(254, {0}).longs(256, {kCols}).longs(257, {kRows}).shorts(258, {12}).shorts(259, {compression});
  e.shorts(262, {32803}).ascii(271, "Maker").ascii(272, "Strips");
  if (short_offsets) {
    std::vector<uint16_t> s(offsets.begin(), offsets.end());
    e.shorts(273, s);
  } else {
    e.longs(273, offsets);
  }
  e.shorts(277, {1}).longs(278, {kRowsPerStrip}).longs(279, lengths);
  e.shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2});
  e.bytes(50706, {1, 4, 0, 0});
  t.blob(kDataAt, data);
  return t.build();
}

// Identification, then the loader through the pipeline's protocol; the
// mosaic sample of every position.
struct Loaded {
  std::vector<uint16_t> mosaic;
  int data_errors = 0;
};
Loaded identify_and_load(Decoder& d, const std::vector<uint8_t>& bytes) {
  DecoderFile f(d, bytes);
  prepare_main_instance(d);
  d.identify_guarded();
  EXPECT_EQ(d.raw_width, kCols);
  EXPECT_EQ(d.raw_height, kRows);
  Loaded out;
  if (!d.load_raw || d.width != kCols || d.height != kRows) {
    ADD_FAILURE() << "not loadable as a " << kCols << " x " << kRows << " mosaic";
    return out;
  }
  LoadBuffer buffer(d);
  run_loader(d);
  out.data_errors = d.data_error_count;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) out.mosaic.push_back(d.image[r * d.image_width + c][d.filter_color(r, c)]);
  return out;
}

size_t mismatches(const Loaded& got, const RawImage& img) {
  size_t n = 0;
  for (size_t i = 0; i < got.mosaic.size() && i < img.data.size(); ++i) n += got.mosaic[i] != img.data[i];
  return got.mosaic.size() == img.data.size() ? n : img.data.size();
}

// The strips of the lossless pieces: the writer puts its offset table first;
// the file's StripOffsets list those offsets.
struct LosslessStrips {
  std::vector<uint8_t> data;
  std::vector<uint32_t> offsets, lengths;
};
LosslessStrips lossless_strips(const RawImage& img) {
  LosslessLayout layout;
  layout.tile_cols = kCols;
  layout.tile_rows = kRowsPerStrip;
  LosslessStrips s;
  s.data = write_lossless_pieces(img, layout, kDataAt);
  const size_t strips = (kRows + kRowsPerStrip - 1) / kRowsPerStrip;
  for (size_t i = 0; i < strips; ++i) s.offsets.push_back(u32le(s.data, 4 * i));
  for (size_t i = 0; i < strips; ++i)
    s.lengths.push_back((i + 1 < strips ? s.offsets[i + 1] : kDataAt + uint32_t(s.data.size())) - s.offsets[i]);
  return s;
}

TEST(DngStrips, EveryLosslessStripIsDecoded) {
  const RawImage img = picture();
  const LosslessStrips s = lossless_strips(img);
  ASSERT_EQ(s.offsets.size(), 3u);
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  const Loaded got = identify_and_load(*d, dng_file(7, s.offsets, s.lengths, s.data));
  EXPECT_EQ(d->tile_cols, uint32_t(kCols));
  EXPECT_EQ(d->tile_rows, uint32_t(kRowsPerStrip));
  EXPECT_EQ(got.data_errors, 0);
  EXPECT_EQ(mismatches(got, img), 0u);
  // The last row comes from the third strip, which is 8 rows high.
  ASSERT_EQ(got.mosaic.size(), img.data.size());
  EXPECT_EQ(got.mosaic.back(), img.data.back());
}

TEST(DngStrips, OneLosslessStripIsOnePiece) {
  const RawImage img = picture();
  const std::vector<uint8_t> data = write_lossless_pieces(img, LosslessLayout{});
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  const Loaded got = identify_and_load(*d, dng_file(7, {kDataAt}, {uint32_t(data.size())}, data));
  EXPECT_EQ(d->data_offset, int32_t(kDataAt));
  EXPECT_EQ(mismatches(got, img), 0u);
}

TEST(DngStrips, TooShortAnOffsetListKeepsTheFirstStrip) {
  // Two offsets for three strips' worth of rows: the list cannot describe the
  // image, so the loader is not sent past its end.
  const RawImage img = picture();
  LosslessStrips s = lossless_strips(img);
  s.offsets.pop_back();
  s.lengths.pop_back();
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  DecoderFile f(*d, dng_file(7, s.offsets, s.lengths, s.data));
  d->identify_guarded();
  EXPECT_EQ(d->data_offset, int32_t(s.offsets[0]));
  EXPECT_EQ(d->tile_rows, 0x7FFFFFFFu);
}

TEST(DngStrips, SixteenBitOffsetsAreNotReadAsAList) {
  // The loader reads 32-bit offsets; a list of SHORT values keeps the first.
  const RawImage img = picture();
  const LosslessStrips s = lossless_strips(img);
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  DecoderFile f(*d, dng_file(7, s.offsets, s.lengths, s.data, true));
  d->identify_guarded();
  EXPECT_EQ(d->raw_height, kRows);
  EXPECT_EQ(d->tile_rows, 0x7FFFFFFFu);
}

TEST(DngStrips, PackedStripsThatFollowOneAnotherAreReadInOrder) {
  const RawImage img = picture();
  const std::vector<uint8_t> data = test_support::write_packed_rows(img, 12);
  const uint32_t row_bytes = kCols * 12 / 8;
  std::vector<uint32_t> offsets, lengths;
  for (int r = 0; r < kRows; r += kRowsPerStrip) {
    offsets.push_back(kDataAt + uint32_t(r) * row_bytes);
    lengths.push_back(uint32_t(std::min(kRowsPerStrip, kRows - r)) * row_bytes);
  }
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  const Loaded got = identify_and_load(*d, dng_file(1, offsets, lengths, data));
  EXPECT_EQ(d->tile_rows, uint32_t(kRowsPerStrip));
  EXPECT_EQ(got.data_errors, 0);
  EXPECT_EQ(mismatches(got, img), 0u);
}

}  // namespace
}  // namespace halvex
