// What the Minolta RD175 and QuickTake 100 loaders do with files far shorter
// than their fixed frames: only what the data holds is decoded.
#include <gtest/gtest.h>

#include <random>

#include "support/loader_harness.h"

namespace halvex {
namespace {

using test_support::kBayer;
using test_support::LoaderHarness;

constexpr int kRdTileBytes = 768;

size_t cells_written(const LoaderHarness& h) {
  size_t n = 0;
  for (int r = 0; r < h.d->height; ++r)
    for (int c = 0; c < h.d->width; ++c) n += h.mosaic(r, c) != LoaderHarness::kUntouched;
  return n;
}

// The first tiles of the frame each fill the odd columns of one row (767
// cells); tiles past the end of the file fill nothing and report the end
// once, where every one of them used to repeat the last tile's bytes.
TEST(MinoltaRdShortFile, OnlyTheTilesTheDataHoldsAreDecoded) {
  struct Case {
    const char* what;
    size_t bytes;
    int32_t offset;
    size_t cells;
    int errors;
  } cases[] = {
      {"no data", 0, 0, 0, 1},
      {"offset past the end", 100, 5000, 0, 1},
      {"three whole tiles", 3 * kRdTileBytes, 0, 3 * 767, 1},
      {"three tiles and part of a fourth", 3 * kRdTileBytes + 100, 0, 4 * 767, 2},
      {"five tiles behind an offset", 16 + 5 * kRdTileBytes, 16, 5 * 767, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    LoaderHarness h;
    h.geometry(1534, 50, 1534, 50);  // the rows of the first tiles and some of the later ones
    h.d->cfa_pattern = kBayer;
    h.d->data_offset = k.offset;
    h.file.assign(k.bytes, 0x40);
    h.load(&Decoder::minolta_rd_tiles_load_raw);
    EXPECT_EQ(cells_written(h), k.cells);
    EXPECT_EQ(h.d->data_error_count, k.errors);
    EXPECT_EQ(h.d->white_level, 510u);
    if (k.cells) {
      EXPECT_EQ(h.mosaic(1, 1), 0x80);
    }
  }
}

// An image smaller than the tiles' fixed frame (a window set by the margins)
// holds exactly the samples a whole-frame load gives at its cells: tiles
// outside it are only read, and inside it only its columns are walked.
TEST(MinoltaRdWindow, HoldsWhatTheWholeFrameHoldsThere) {
  std::vector<uint8_t> file;
  std::mt19937 rng(3);
  for (int i = 0; i < 1481 * kRdTileBytes; ++i) file.push_back(uint8_t(rng()));
  LoaderHarness whole;
  whole.geometry(1534, 986, 1534, 986);
  whole.d->cfa_pattern = kBayer;
  whole.file = file;
  whole.load(&Decoder::minolta_rd_tiles_load_raw);
  struct Window {
    int top, left, width, height;
  } windows[] = {
      {0, 0, 3, 2},         // the first row pair: plain and diagonal tiles, column 1 of the diagonals
      {1, 1, 6, 5},         // odd margins: every tile starts a column late
      {500, 700, 22, 23},   // the middle
      {24, 2, 1, 1},        // one cell of a plain row
      {983, 1527, 7, 3},    // the last rows and columns: the special last tiles and column 1533
      {984, 0, 1534, 2},    // the last row pair, whole
      {0, 1533, 1, 986},    // the last column, whole
      {900, 1530, 10, 90},  // reaching past the frame's right and bottom edges
  };
  for (const Window& w : windows) {
    SCOPED_TRACE(::testing::Message() << w.width << " x " << w.height << " at " << w.top << ", " << w.left);
    LoaderHarness h;
    h.geometry(w.width, w.height, w.width, w.height, w.top, w.left);
    h.d->cfa_pattern = kBayer;
    h.file = file;
    h.load(&Decoder::minolta_rd_tiles_load_raw);
    EXPECT_EQ(h.d->data_error_count, 0);
    size_t differ = 0, written = 0;
    for (int r = 0; r < w.height; ++r)
      for (int c = 0; c < w.width; ++c) {
        const bool inside = r + w.top < 986 && c + w.left < 1534;
        const uint16_t v = h.mosaic(r, c);
        written += v != LoaderHarness::kUntouched;
        if (inside && v != whole.mosaic(r + w.top, c + w.left)) ++differ;
      }
    EXPECT_EQ(differ, 0u);
    const size_t inside_cells = size_t(std::min(w.height, 986 - w.top)) * size_t(std::min(w.width, 1534 - w.left));
    EXPECT_EQ(written, inside_cells);
  }
}

// The QuickTake work area is sized to the picture: the steps at its edges
// (the first rows and columns take the frame's start value, the last green
// step of a row and the first rows' red and blue steps write past the right
// edge) stay inside it for every parity of width and height, and fill every
// cell of the picture. The sanitizer build checks the area's bounds.
TEST(QuickTakeArea, PicturesOfEveryParityFillOnlyTheirCells) {
  const std::pair<int, int> sizes[] = {{1, 1}, {2, 1}, {1, 2},   {3, 3},   {4, 4},     {5, 2},    {2, 5},
                                       {7, 6}, {6, 7}, {639, 3}, {3, 479}, {640, 480}, {639, 479}};
  std::mt19937 rng(7);
  for (auto [w, ht] : sizes) {
    SCOPED_TRACE(::testing::Message() << w << " x " << ht);
    LoaderHarness h;
    h.geometry(w, ht, w, ht);
    h.d->cfa_pattern = kBayer;
    // Enough coded bits for the picture, mostly large steps that reach both ends of the range.
    h.file.resize(size_t(w) * ht / 2 + 16);
    for (auto& b : h.file) b = uint8_t(rng() % 3 ? 0xFF : rng());
    h.load(&Decoder::quicktake_load_raw);
    EXPECT_EQ(h.d->data_error_count, 0);
    size_t over = 0;
    for (int r = 0; r < ht; ++r)
      for (int c = 0; c < w; ++c) over += h.mosaic(r, c) > 1023;
    EXPECT_EQ(over, 0u);
    EXPECT_EQ(cells_written(h), size_t(w) * ht);
  }
}

}  // namespace
}  // namespace halvex
