// Uncompressed DNG data in tiles and in strips at offsets of their own:
// identified and loaded the way the load pipeline does, the image must hold
// every sample where the file put it, whatever the byte order, the sample
// depth, the order of the pieces in the file and the gaps between them.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "decoder/input/buffer_pool.h"
#include "probe/probe.h"
#include "support/dng_writer.h"
#include "support/loader_harness.h"
#include "support/tiff_builder.h"

namespace halvex {
namespace {

using test_support::LoaderHarness;
using test_support::LosslessLayout;
using test_support::Pieces;
using test_support::RawImage;
using test_support::UncompressedLayout;
using testing::ByteOrder;
using testing::DecoderFile;
using testing::TiffBuilder;
using testing::TiffDir;

constexpr uint32_t kDataAt = 4096;

RawImage picture(int rows, int cols, int samples, int bits) {
  RawImage img;
  img.rows = rows;
  img.cols = cols;
  img.samples = samples;
  const unsigned mask = (1u << bits) - 1;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      for (int s = 0; s < samples; ++s)
        img.data.push_back(uint16_t((r * 97 + c * 31 + s * 7 + (r * c) % 13 + (r << 9)) & mask));
  return img;
}

struct Case {
  const char* name;
  int tile_cols;  // 0: strips
  int tile_rows;
  int bits;
  ByteOrder order;
  uint32_t gap;
  bool last_first;
  int samples = 1;  // 1: an RGGB mosaic; 3: linear RGB
};

std::vector<uint8_t> dng_file(const Case& k, const RawImage& img, const Pieces& p,
                              const std::vector<uint8_t>& cfa = {0, 1, 1, 2}, uint16_t compression = 1) {
  TiffBuilder t(k.order);
  TiffDir& e = t.ifd();
  e.longs(254, {0}).longs(256, {uint32_t(img.cols)}).longs(257, {uint32_t(img.rows)});
  e.shorts(258, std::vector<uint16_t>(size_t(k.samples), uint16_t(k.bits))).shorts(259, {compression});
  e.shorts(262, {uint16_t(k.samples == 1 ? 32803 : 34892)}).ascii(271, "Maker").ascii(272, "Pieces");
  if (k.tile_cols == 0) e.longs(273, p.offsets);
  e.shorts(277, {uint16_t(k.samples)});
  if (k.tile_cols == 0) {
    e.longs(278, {uint32_t(k.tile_rows)}).longs(279, p.lengths);
  } else {
    e.longs(322, {uint32_t(k.tile_cols)}).longs(323, {uint32_t(k.tile_rows)});
    e.longs(324, p.offsets).longs(325, p.lengths);
  }
  if (k.samples == 1) e.shorts(33421, {2, 2}).bytes(33422, cfa);
  e.bytes(50706, {1, 4, 0, 0});
  t.blob(kDataAt, p.data);
  return t.build();
}

class UncompressedPieces : public ::testing::TestWithParam<Case> {};

TEST_P(UncompressedPieces, EverySampleLandsWhereTheFilePutIt) {
  const Case& k = GetParam();
  // Neither side a multiple of the tile: the right and bottom tiles are
  // padded, and the padding must not reach the image.
  const RawImage img = picture(37, 50, k.samples, k.bits);
  UncompressedLayout layout;
  layout.tile_cols = k.tile_cols;
  layout.tile_rows = k.tile_rows;
  layout.bits = k.bits;
  layout.little_endian = k.order == ByteOrder::little;
  layout.gap = k.gap;
  layout.last_first = k.last_first;
  const Pieces p = write_uncompressed_pieces(img, layout, kDataAt);

  auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  DecoderFile f(*d, dng_file(k, img, p));
  prepare_main_instance(*d);
  d->identify_guarded();
  ASSERT_EQ(d->load_raw, &Decoder::packed_dng_load_raw);
  ASSERT_EQ(d->width, img.cols);
  ASSERT_EQ(d->height, img.rows);
  ASSERT_NE(d->raw_image_count, 0u);
  LoadBuffer buffer(*d);
  run_loader(*d);
  EXPECT_EQ(d->data_error_count, 0);
  size_t wrong = 0;
  for (int r = 0; r < img.rows; ++r)
    for (int c = 0; c < img.cols; ++c) {
      const uint16_t* cell = d->image[r * d->image_width + c];
      if (k.samples == 1) {
        const int color = d->filter_color(r, c);
        for (int ch = 0; ch < 4; ++ch) wrong += cell[ch] != (ch == color ? img.at(r, c) : 0);
      } else {
        for (int s = 0; s < k.samples; ++s) wrong += cell[s] != img.at(r, c, s);
      }
    }
  EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, UncompressedPieces,
                         ::testing::Values(Case{"tiles16_le", 16, 16, 16, ByteOrder::little, 0, false},
                                           Case{"tiles16_be", 16, 16, 16, ByteOrder::big, 0, false},
                                           Case{"tiles14_be_gaps_reversed", 32, 16, 14, ByteOrder::big, 13, true},
                                           Case{"tiles12_le_gaps", 16, 32, 12, ByteOrder::little, 7, false},
                                           Case{"tiles10_be", 16, 16, 10, ByteOrder::big, 0, false},
                                           Case{"tiles8_le", 16, 16, 8, ByteOrder::little, 3, true},
                                           // One tile far wider than the image: only the image's
                                           // columns of each tile row are decoded, the rest skipped.
                                           Case{"wide_tile16_le", 4096, 16, 16, ByteOrder::little, 0, false},
                                           Case{"wide_tile12_be", 4096, 8, 12, ByteOrder::big, 5, true},
                                           Case{"strips16_be_gaps", 0, 8, 16, ByteOrder::big, 21, false},
                                           Case{"strips16_le_reversed", 0, 5, 16, ByteOrder::little, 2, true},
                                           Case{"strips12_be_gaps_reversed", 0, 16, 12, ByteOrder::big, 9, true},
                                           Case{"strips14_le_gaps", 0, 10, 14, ByteOrder::little, 5, false},
                                           Case{"linear_rgb_tiles16_be", 16, 16, 16, ByteOrder::big, 4, true, 3},
                                           Case{"linear_rgb_strips12_le", 0, 8, 12, ByteOrder::little, 6, false, 3},
                                           // One tile larger than the image: its rows are the tile's width apart.
                                           Case{"one_tile_wider_le", 64, 37, 16, ByteOrder::little, 0, false},
                                           Case{"one_tile_wider_and_taller_be", 56, 48, 12, ByteOrder::big, 0, false},
                                           Case{"one_tile_taller_be", 50, 40, 16, ByteOrder::big, 0, false},
                                           Case{"one_linear_rgb_tile_wider_le", 52, 37, 10, ByteOrder::little, 0, false,
                                                3}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(UncompressedPieces, OneStripKeepsReadingRowsInOrder) {
  // A single strip is one run of rows from data_offset, as before.
  const RawImage img = picture(37, 50, 1, 16);
  UncompressedLayout layout;
  layout.tile_rows = 37;
  const Pieces p = write_uncompressed_pieces(img, layout, kDataAt);
  ASSERT_EQ(p.offsets.size(), 1u);
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  DecoderFile f(*d, dng_file(Case{"one", 0, 37, 16, ByteOrder::little, 0, false}, img, p));
  prepare_main_instance(*d);
  d->identify_guarded();
  EXPECT_EQ(d->data_offset, int32_t(kDataAt));
  EXPECT_EQ(d->tile_rows, 0x7FFFFFFFu);
  LoadBuffer buffer(*d);
  run_loader(*d);
  EXPECT_EQ(d->image[36 * d->image_width + 49][d->filter_color(36, 49)], img.at(36, 49));
}

TEST(UncompressedPieces, OneLosslessTilePaddedBeyondTheImageIsReadAsATile) {
  // One lossless tile wider and taller than the image: the frame's rows
  // are the tile's width, not the image's.
  for (const ByteOrder order : {ByteOrder::little, ByteOrder::big}) {
    const RawImage img = picture(37, 50, 1, 12);
    LosslessLayout layout;
    layout.tile_cols = 64;
    layout.tile_rows = 40;
    layout.little_endian = order == ByteOrder::little;
    const std::vector<uint8_t> data = write_lossless_pieces(img, layout, kDataAt);
    // The writer puts its one-entry offset table first; TileOffsets holds it.
    Pieces p;
    p.offsets = {kDataAt + 4};
    p.lengths = {uint32_t(data.size() - 4)};
    p.data = data;
    auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
    DecoderFile f(*d, dng_file(Case{"one", 64, 40, 12, order, 0, false}, img, p, {0, 1, 1, 2}, 7));
    prepare_main_instance(*d);
    d->identify_guarded();
    ASSERT_EQ(d->load_raw, &Decoder::dng_ljpeg_load_raw);
    EXPECT_EQ(d->tile_cols, 64u);
    LoadBuffer buffer(*d);
    run_loader(*d);
    EXPECT_EQ(d->data_error_count, 0);
    size_t wrong = 0;
    for (int r = 0; r < img.rows; ++r)
      for (int c = 0; c < img.cols; ++c)
        wrong += d->image[r * d->image_width + c][d->filter_color(r, c)] != img.at(r, c);
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(UncompressedPieces, OffsetsPastTheFileLeaveTheirPiecesEmpty) {
  // A tile whose offset lies beyond the data reads nothing: a data error,
  // the other tiles intact, no crash.
  const RawImage img = picture(37, 50, 1, 16);
  UncompressedLayout layout;
  layout.tile_cols = layout.tile_rows = 16;
  Pieces p = write_uncompressed_pieces(img, layout, kDataAt);
  p.offsets[1] = 0x7FFFFF00;
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  DecoderFile f(*d, dng_file(Case{"far", 16, 16, 16, ByteOrder::little, 0, false}, img, p));
  prepare_main_instance(*d);
  d->identify_guarded();
  LoadBuffer buffer(*d);
  run_loader(*d);
  EXPECT_GT(d->data_error_count, 0);
  EXPECT_EQ(d->image[0][d->filter_color(0, 0)], img.at(0, 0));
  EXPECT_EQ(d->image[5 * d->image_width + 40][d->filter_color(5, 40)], img.at(5, 40));
  // The missing tile (columns 16 to 31 of the first 16 rows) stays 0, not a
  // copy of the rows read before it.
  for (int r = 0; r < 16; ++r)
    for (int c = 16; c < 32; ++c)
      for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(d->image[r * d->image_width + c][ch], 0) << r << "," << c;
}

TEST(UncompressedPieces, AReusedLoadBufferStartsClear) {
  // Frames of both of the pool's kept kinds, a mapped block and a heap block:
  // the second load gets the first one's block. Its colour filter is shifted
  // by a column, so every cell's sample lands in another channel, and the
  // channels the first load filled must read 0 again.
  struct Size {
    const char* name;
    int rows, cols, tile;
  };
  const Size sizes[] = {{"34 MB of cells", 1664, 2560, 256}, {"240 KB of cells", 96, 320, 32}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(size.name);
    pool_trim();
    const RawImage img = picture(size.rows, size.cols, 1, 16);
    UncompressedLayout layout;
    layout.tile_cols = layout.tile_rows = size.tile;
    const Case k{"reused", size.tile, size.tile, 16, ByteOrder::little, 0, false};
    const Pieces p = write_uncompressed_pieces(img, layout, kDataAt);
    const void* first_block = nullptr;
    for (const std::vector<uint8_t>& cfa : {std::vector<uint8_t>{0, 1, 1, 2}, std::vector<uint8_t>{1, 0, 2, 1}}) {
      auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
      DecoderFile f(*d, dng_file(k, img, p, cfa));
      prepare_main_instance(*d);
      d->identify_guarded();
      const uint64_t obtained = pool_blocks_obtained();
      LoadBuffer buffer(*d);
      if (first_block) {
        EXPECT_EQ(static_cast<const void*>(d->image), first_block);
        EXPECT_EQ(pool_blocks_obtained(), obtained);
      }
      first_block = d->image;
      run_loader(*d);
      size_t wrong = 0;
      for (int r = 0; r < img.rows; r += 7)
        for (int c = 0; c < img.cols; c += 5) {
          const uint16_t* cell = d->image[r * d->image_width + c];
          const int color = d->filter_color(r, c);
          for (int ch = 0; ch < 4; ++ch) wrong += cell[ch] != (ch == color ? img.at(r, c) : 0);
        }
      EXPECT_EQ(wrong, 0u) << int(cfa[0]);
    }
  }
  pool_trim();
}

// Bit-packed rows read in place from a file in memory give what the reader
// of one sample at a time gives from a C stream: every depth, rows that end
// inside a byte, data that ends inside a row.
TEST(UncompressedPieces, PackedRowsInMemoryMatchTheStreamReader) {
  struct Case {
    int bits;
    int cols, rows;
    size_t bytes;  // of data: less than the frame needs cuts it off
  };
  const Case cases[] = {{12, 40, 30, 100000}, {10, 37, 21, 100000}, {14, 33, 20, 700},
                        {7, 41, 19, 100000},  {1, 50, 10, 30},      {13, 64, 64, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    std::vector<uint8_t> data(c.bytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 151 + (i >> 3) * 7);
    std::vector<uint16_t> loaded[2];
    int errors[2] = {};
    for (int from_stream = 0; from_stream < 2; ++from_stream) {
      LoaderHarness h;
      h.file = data;
      h.geometry(c.cols, c.rows, c.cols, c.rows);
      h.d->cfa_pattern = 0x94949494;
      h.d->bits_per_sample = uint32_t(c.bits);
      h.d->samples_per_pixel = h.d->raw_image_count = 1;
      h.d->tile_cols = h.d->tile_rows = 0x7FFFFFFF;
      h.d->load_raw = &Decoder::packed_dng_load_raw;
      h.run([&] {
        if (from_stream) {
          h.d->load_raw_guarded();
          return;
        }
        // The same bytes through a C stream, which takes the reader of one
        // sample at a time.
        FILE* file = fmemopen(h.file.data(), h.file.size(), "rb");
        ASSERT_NE(file, nullptr);
        const DecoderInput memory = h.d->input;
        h.d->input = DecoderInput(file);
        h.d->load_raw_guarded();
        h.d->input = memory;
        std::fclose(file);
      });
      loaded[from_stream] = h.buffer;
      errors[from_stream] = h.d->data_error_count;
    }
    EXPECT_EQ(loaded[1], loaded[0]);
    EXPECT_EQ(errors[1], errors[0]);
    // Every row the data does not fill is a data error.
    EXPECT_EQ(errors[1] > 0, c.bytes * 8 < size_t(c.bits) * c.cols * c.rows);
  }
}

TEST(UncompressedPieces, RowsOfNoPixelsReadNothing) {
  // Many rows of zero width: nothing to read or store, on every path.
  for (uint32_t tile_rows : {0x7FFFFFFFu, 16u}) {
    LoaderHarness h;
    h.file.assign(4096, 0x5A);
    h.geometry(0, 200, 0, 200);
    h.d->cfa_pattern = 0x94949494;
    h.d->bits_per_sample = 16;
    h.d->samples_per_pixel = h.d->raw_image_count = 1;
    h.d->tile_cols = tile_rows == 16u ? 16 : 0x7FFFFFFF;
    h.d->tile_rows = tile_rows;
    h.load(&Decoder::packed_dng_load_raw);
    EXPECT_TRUE(h.guard_untouched());
  }
}

}  // namespace
}  // namespace halvex
