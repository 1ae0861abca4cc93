// Minolta RD175, QuickTake 100 and 8-bit raw data.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/input/raw_row_placer.h"

namespace halvex {

namespace {

constexpr int kRdTiles = 1481;
// Byte n of a tile serves columns 2n and 2n + 1, so the last column, 1533, reads byte 766 and
// stays inside the tile.
constexpr int kRdTileBytes = 768;
constexpr int kRdWidth = 1534;

constexpr int kQuickTakeRows = 484;
constexpr int kQuickTakeCols = 644;

// Indexed by a 4-bit code: 0 to 7 lower the green prediction, 8 to 15 raise it by the mirrored
// amounts.
constexpr int kGreenStep[16] = {-89, -60, -44, -32, -22, -15, -8, -2, 2, 8, 15, 22, 32, 44, 60, 89};
// The first index is the contrast class from quicktake_load_raw(), the second a 2-bit code; busier
// surroundings get wider steps.
constexpr int kRedBlueStep[6][4] = {
    {-3, -1, 1, 3}, {-5, -1, 1, 5}, {-8, -2, 2, 8}, {-13, -3, 3, 13}, {-19, -4, 4, 19}, {-28, -6, 6, 28},
};

// From the 8-bit work area to 10-bit samples.
constexpr uint16_t kQuickTakeCurve[256] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   11,  12,   13,   14,   15,  16,  17,  18,  19,  20,  21,  22,
    23,  24,  25,  26,  27,  28,  29,  30,  32,  33,  34,  35,   36,   37,   38,  39,  40,  41,  42,  43,  44,  45,
    46,  47,  48,  49,  50,  51,  53,  54,  55,  56,  57,  58,   59,   60,   61,  62,  63,  64,  65,  66,  67,  68,
    69,  70,  71,  72,  74,  75,  76,  77,  78,  79,  80,  81,   82,   83,   84,  86,  88,  90,  92,  94,  97,  99,
    101, 103, 105, 107, 110, 112, 114, 116, 118, 120, 123, 125,  127,  129,  131, 134, 136, 138, 140, 142, 144, 147,
    149, 151, 153, 155, 158, 160, 162, 164, 166, 168, 171, 173,  175,  177,  179, 181, 184, 186, 188, 190, 192, 195,
    197, 199, 201, 203, 205, 208, 210, 212, 214, 216, 218, 221,  223,  226,  230, 235, 239, 244, 248, 252, 257, 261,
    265, 270, 274, 278, 283, 287, 291, 296, 300, 305, 309, 313,  318,  322,  326, 331, 335, 339, 344, 348, 352, 357,
    361, 365, 370, 374, 379, 383, 387, 392, 396, 400, 405, 409,  413,  418,  422, 426, 431, 435, 440, 444, 448, 453,
    457, 461, 466, 470, 474, 479, 483, 487, 492, 496, 500, 508,  519,  531,  542, 553, 564, 575, 587, 598, 609, 620,
    631, 643, 654, 665, 676, 687, 698, 710, 721, 732, 743, 754,  766,  777,  788, 799, 810, 822, 833, 844, 855, 866,
    878, 889, 900, 911, 922, 933, 945, 956, 967, 978, 989, 1001, 1012, 1023,
};

constexpr int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The QuickTake work area: rows of one stride, every cell starting at 0x80.
class QuickTakeArea {
 public:
  QuickTakeArea(int rows, int cols) : stride_(size_t(cols)), cells_(size_t(rows) * size_t(cols), 0x80) {}
  // The row is not checked: callers must keep row and column within the size given to the
  // constructor.
  uint8_t* operator[](int row) { return cells_.data() + size_t(row) * stride_; }

 private:
  size_t stride_;
  std::vector<uint8_t> cells_;
};

}  // namespace

void Decoder::eight_bit_load_raw() {
  std::unique_ptr<uint8_t[]> pixel(new (std::nothrow) uint8_t[size_t(raw_width) + 1]());
  check_allocation(pixel.get(), "eight_bit_load_raw()");
  RawRowPlacer placer(*this);
  const uint8_t* line = pixel.get();
  for (int row = 0; row < raw_height; ++row) {
    if (input.at_end()) {
      report_data_error();
      break;
    }
    // A short row is still placed; the bytes it lacks keep what the buffer held before, zeros in
    // the first row.
    if (input.read(pixel.get(), 1, raw_width) < raw_width) report_data_error();
    // The row is read before this test, so a row that is not placed still moves the file on.
    if (placer.start_row(row))
      placer.put_each(
          raw_width, [&](int64_t col) __attribute__((always_inline)) { return tone_curve[line[col]]; });
  }
  white_level = tone_curve[255];
}

void Decoder::minolta_rd_tiles_load_raw() {
  uint8_t pixel[kRdTileBytes] = {};
  const int top = top_margin;
  const int bottom = top + height;
  auto holds_row = [&](int row) { return row >= top && row < bottom; };
  const int first_col = std::min<int>(left_margin, kRdWidth);
  const int end_col = std::min<int>(left_margin + width, kRdWidth);
  for (int tile = 0; tile < kRdTiles; ++tile) {
    const size_t got = input.read(pixel, 1, kRdTileBytes);
    if (got < size_t(kRdTileBytes)) {
      report_data_error();
      // Tiles past the end of the file hold nothing: the rows they would
      // fill keep what they held.
      if (got == 0) break;
    }
    int box = tile / 82;
    // Boxes 0 to 11 give odd rows, boxes 12 to 17 even ones, 12 rows apart within a box. Tile 83
    // is box 1, row 13; tile 985 is box 12, row 12. This covers rows 0 to 983, and the switch
    // places the last two.
    int row = tile % 82 * 12 + (box < 12 ? box | 1 : (box - 12) * 2);
    switch (tile) {
      case 1476:
        row = 984;
        break;
      case 1477:
      case 1479:
        continue;
      case 1478:
        row = 985;
        // Box 1 makes this tile a diagonal one, so it fills row 984 as well as 985.
        box = 1;
        break;
      case 1480:
        row = 985;
        break;
      default:
        break;
    }
    // Samples outside the image are dropped: a tile none of whose rows the
    // image holds is only read, and the others walk only the image's columns.
    const bool diagonal = box < 12 && (box & 1);
    if (!holds_row(row) && !(diagonal && holds_row(row ^ 1))) continue;
    if (diagonal) {
      // A diagonal across the row pair: half its samples are interpolated.
      for (int col = first_col; col < std::min(end_col, kRdWidth - 1); ++col) {
        // Column 1 would need the byte before the tile; it is stored after the loop from its one
        // neighbour, as is column 1533.
        if (col == 1) continue;
        const int target = (col & 1) ? row ^ 1 : row;
        // Both branches give twice a byte's scale: column 3 takes pixel[1] doubled, column 2 the
        // sum of pixel[0] and pixel[2].
        const unsigned v = ((col + 1) & 2) ? pixel[col / 2 - 1] + pixel[col / 2 + 1] : pixel[col / 2] << 1;
        place_raw_sample(target, col, v);
      }
      place_raw_sample(row ^ 1, 1, pixel[1] << 1);
      place_raw_sample(row ^ 1, 1533, pixel[765] << 1);
    } else {
      // Starts at the first column with the row's parity: row 1 with first_col 2 starts at 3.
      for (int col = first_col + ((first_col ^ row) & 1); col < end_col; col += 2)
        place_raw_sample(row, col, pixel[col / 2] << 1);
    }
  }
  white_level = 0xFF << 1;
}

// The stream holds all green codes first, then the other cells' codes by row parity. Each
// prediction reads cells already decoded, so the order of the passes and the border copies decide
// every later value.
void Decoder::quicktake_load_raw() {
  // The work area has a frame of two rows and columns around the picture,
  // and a third column on the right that the edge steps write. It is sized
  // to the picture: a camera-sized area would mostly be cleared, never read.
  require(height <= kQuickTakeRows - 4 && width <= kQuickTakeCols - 4);
  const int h = height;
  const int w = width;
  QuickTakeArea a(h + 4, w + 5);
  read_bits_huffman(-1, nullptr);

  for (int row = 2; row < h + 2; ++row) {
    int col = 2 + (row & 1);
    int val = 0;
    for (; col < w + 2; col += 2) {
      // With all neighbours at 0x80 the prediction is (128 + 256 + 128) >> 2 = 128, and code 8
      // makes it 130.
      val = ((a[row - 1][col - 1] + 2 * a[row - 1][col + 1] + a[row][col - 2]) >> 2) +
            kGreenStep[read_bits_huffman(4, nullptr)];
      a[row][col] = uint8_t(val = clamp255(val));
      // Seeds the left neighbours of this row's and the next row's first green cell.
      if (col < 4) a[row][col - 2] = a[row + 1][~row & 1] = uint8_t(val);
      if (row == 2) a[row - 1][col + 1] = a[row - 1][col + 3] = uint8_t(val);
    }
    // One cell past the picture, which the next row reads as its upper right neighbour and the
    // last pass as a right one.
    a[row][col] = uint8_t(val);
  }
  for (int rb = 0; rb < 2; ++rb) {
    for (int row = 2 + rb; row < h + 2; row += 2) {
      for (int col = 3 - (row & 1); col < w + 2; col += 2) {
        int sharp = 2;
        if (row >= 4 && col >= 4) {
          const int d = std::abs(a[row - 2][col] - a[row][col - 2]) + std::abs(a[row - 2][col] - a[row - 2][col - 2]) +
                        std::abs(a[row][col - 2] - a[row - 2][col - 2]);
          // Neighbours 100 above, 110 left and 104 diagonal give 10 + 4 + 6 = 20, class 3. Near
          // the top and left edges class 2 stands.
          sharp = d < 4 ? 0 : d < 8 ? 1 : d < 16 ? 2 : d < 32 ? 3 : d < 48 ? 4 : 5;
        }
        const int val =
            clamp255(((a[row - 2][col] + a[row][col - 2]) >> 1) + kRedBlueStep[sharp][read_bits_huffman(2, nullptr)]);
        a[row][col] = uint8_t(val);
        // Border copies let the first rows and columns predict from decoded values instead of the
        // initial 0x80.
        if (row < 4) a[row - 2][col + 2] = uint8_t(val);
        if (col < 4) a[row + 2][col - 2] = uint8_t(val);
      }
    }
  }
  for (int row = 2; row < h + 2; ++row) {
    for (int col = 3 - (row & 1); col < w + 2; col += 2) {
      // The cell holds half its offset from the mean of the two greens, biased by 0x80: 138
      // between 100 and 104 gives 102 + 20 = 122. This needs a pass of its own, because the
      // predictions above work on the stored offsets.
      const int val = ((a[row][col - 1] + (a[row][col] << 2) + a[row][col + 1]) >> 1) - 0x100;
      a[row][col] = uint8_t(clamp255(val));
    }
  }
  RawRowPlacer placer(*this);
  for (int row = 0; row < h; ++row) {
    if (!placer.start_row(row)) continue;
    const uint8_t* line = &a[row + 2][2];
    placer.put_each(
        w, [&](int64_t col) __attribute__((always_inline)) { return kQuickTakeCurve[line[col]]; });
  }
  // The last entry of kQuickTakeCurve, the largest sample the curve can give.
  white_level = 0x3FF;
}

}  // namespace halvex
