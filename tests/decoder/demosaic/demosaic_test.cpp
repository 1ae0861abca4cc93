// The interpolation stage on synthetic mosaics.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/demosaic/common.h"
#include "probe/probe.h"

namespace halvex {
namespace {

// A Bayer word from one 2 x 2 cell, repeated over the word's 8 x 2 period.
uint32_t bayer_word(int c00, int c01, int c10, int c11) {
  // Codes are 0 red, 1 green, 2 blue and 3 the second green, two bits apiece, with row r, column c
  // at bit 2 * (2r + c). RGGB gives 0 | 1 << 2 | 1 << 4 | 2 << 6 = 0x94 for two rows, and four
  // copies make 0x94949494.
  const int cell[2][2] = {{c00, c01}, {c10, c11}};
  uint32_t word = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 2; ++c) word |= uint32_t(cell[r & 1][c]) << (2 * (2 * r + c));
  return word;
}

struct Phase {
  const char* name;
  uint32_t word;
};
// None of these words holds a code 3; tests that need the second green marked pass the word
// through with_second_green.
const Phase kBayerPhases[] = {{"RGGB", bayer_word(0, 1, 1, 2)},
                              {"BGGR", bayer_word(2, 1, 1, 0)},
                              {"GRBG", bayer_word(1, 0, 2, 1)},
                              {"GBRG", bayer_word(1, 2, 0, 1)}};

// The rule by which identification codes one green of every cell as 3.
uint32_t with_second_green(uint32_t w) {
  // The mask picks the high bit of each pixel whose partner in the same row pair has its own high
  // bit set, which in these words means blue. ANDed with w << 1, where a green's low bit lands on
  // its high bit, it turns the green beside blue from 1 into 3. RGGB 0x94 becomes 0xB4, so (1,0)
  // reads 3 and (0,1) stays 1. The two top bits of the 0xE digit are shifted out of the word.
  return w | ((((w & 0xE2222222u) << 2) | ((w >> 2) & 0x22222222u)) & (w << 1));
}

// Reads the word directly instead of calling filter_color, so a test can place and check samples
// independently of the decoder. The row repeats after 8 and the column after 2; coordinates must
// not be negative here, because the shift is built from them.
int code_of(uint32_t word, int r, int c) { return int(word >> (2 * (2 * (r & 7) + (c & 1))) & 3); }

// The usual X-Trans layout; shifted copies give the other phases.
constexpr uint8_t kXtrans[6][6] = {{1, 1, 0, 1, 1, 2}, {1, 1, 2, 1, 1, 0}, {2, 0, 1, 0, 2, 1},
                                   {1, 1, 2, 1, 1, 0}, {1, 1, 0, 1, 1, 2}, {0, 2, 1, 2, 0, 1}};

// A decoder holding a width x height image of its own.
struct Mosaic {
  // The decoder borrows the pixel block that this object owns, so pixels must not be resized once
  // the constructor has run. Assigning the pixels of a mosaic of the same size, as several tests
  // do, copies values into the existing block.
  Mosaic(int w, int h, uint32_t cfa) : d(std::make_unique<Decoder>(DecoderInstanceKind::main)) {
    // Channels start at 0, which lets tests tell a colour that was never filled in from one that
    // was. The size is widened to size_t before multiplying.
    pixels.assign(size_t(w) * h, {0, 0, 0, 0});
    // Both pairs of dimensions are set alike, so the picture is at full size. They are stored in
    // 16 bits, which limits a test to 65535 rows or columns.
    d->width = d->image_width = uint16_t(w);
    d->height = d->image_height = uint16_t(h);
    d->image = reinterpret_cast<uint16_t(*)[4]>(pixels.data());
    // Counted in pixels, not bytes or samples. It has to cover width x height, or the stage
    // refuses to touch the image, as InconsistentImageGeometryIsNotTouched shows.
    d->image_capacity = pixels.size();
    d->cfa_pattern = cfa;
    d->channel_count = 3;
    // Identity with a zero fourth column: camera colours count as linear RGB, and a fourth channel
    // adds nothing. The CIELab tests rely on this when they compare against sRGB formulas.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) d->rgb_from_camera[r][c] = r == c ? 1.0f : 0.0f;
  }
  // Call this before fill, since fill asks filter_color where to store each sample. It also
  // overrides whatever pattern word the constructor was given.
  void set_xtrans(int shift_row, int shift_col) {
    d->cfa_pattern = 9;
    // The shift moves the origin inside the 6 x 6 table and wraps: with a row shift of 4, row 3
    // takes table row (3 + 4) % 6 = 1. Shifts 0 to 5 both ways give 36 phases.
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c) d->xtrans_pattern[r][c] = kXtrans[(r + shift_row) % 6][(c + shift_col) % 6];
  }
  // Each pixel's own sample from value(row, col, colour); other channels 0.
  void fill(const std::function<int(int, int, int)>& value) {
    // Runs row by row, so a seeded generator used inside value gives the same picture on each run.
    // A pixel coded 3 gets its sample in channel 3, and values are cut to 16 bits.
    for (int r = 0; r < d->height; ++r)
      for (int c = 0; c < d->width; ++c) {
        const int f = d->filter_color(r, c);
        at(r, c)[f] = uint16_t(value(r, c, f));
      }
  }
  // Points at the four channels of one pixel. The stride is d->width, so the coordinates must lie
  // inside the picture; nothing is checked here.
  uint16_t* at(int r, int c) { return pixels[size_t(r) * d->width + c].data(); }
  std::unique_ptr<Decoder> d;
  // Row-major, four 16-bit channels per pixel. This is the same memory that d->image addresses, so
  // results appear here as soon as a routine returns.
  std::vector<std::array<uint16_t, 4>> pixels;
};

// Whether colour k occurs in the 3 x 3 window of (r, c) clipped to the image:
// the border fill cannot give a pixel a colour its window lacks (the corner
// of an X-Trans picture may sit on a block of four greens).
bool color_in_window(const Decoder& d, int r, int c, int k) {
  // Clipping shrinks the window to 2 x 2 at a corner and 2 x 3 at an edge, when the picture is
  // large enough.
  for (int y = std::max(0, r - 1); y <= std::min(d.height - 1, r + 1); ++y)
    for (int x = std::max(0, c - 1); x <= std::min(d.width - 1, c + 1); ++x)
      if (d.filter_color(y, x) == k) return true;
  return false;
}

// ---------------------------------------------------------------- pre-interpolation

TEST(PreInterpolate, MergesTheSecondGreenOnEveryPhase) {
  for (const Phase& phase : kBayerPhases) {
    SCOPED_TRACE(phase.name);
    const uint32_t coded = with_second_green(phase.word);
    // Odd in both directions, so the picture ends in the middle of a 2 x 2 cell on both sides.
    Mosaic m(9, 7, coded);
    // The value encodes the position, so a sample copied from the wrong pixel shows up: (2,3)
    // holds 123. It goes into the channel named by the coded word, which is channel 3 for second
    // greens.
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 9; ++c) m.at(r, c)[code_of(coded, r, c)] = uint16_t(100 + r * 10 + c);
    m.d->pre_interpolate();
    // Merging must also rewrite the pattern, turning each 3 back into 1, so that the interpolators
    // see three colours.
    EXPECT_EQ(m.d->cfa_pattern, phase.word);
    int merged = 0;
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 9; ++c) {
        const uint16_t v = uint16_t(100 + r * 10 + c);
        // The second green is copied into channel 1, and its own channel 3 keeps the value.
        if (code_of(coded, r, c) == 3) {
          EXPECT_EQ(m.at(r, c)[1], v);
          EXPECT_EQ(m.at(r, c)[3], v);
          ++merged;
        } else {
          EXPECT_EQ(m.at(r, c)[code_of(coded, r, c)], v);  // untouched
          // At a red or blue pixel the green channel is still empty, since merging is not
          // interpolation.
          if (code_of(coded, r, c) != 1) {
            EXPECT_EQ(m.at(r, c)[1], 0);
          }
        }
      }
    // Guards against a loop that checked no second green at all. The 9 x 7 picture has between 12
    // (GRBG) and 20 (GBRG) of them, depending on the phase.
    EXPECT_GT(merged, 10);
  }
}

TEST(PreInterpolate, LeavesOtherLayoutsAlone) {
  // No filter, the 16 x 16 table, the 6 x 6 table, and a Bayer word with a marked second green but
  // four channels. In the last case the greens are meant to stay separate, so the code 3 must
  // survive.
  struct Case {
    uint32_t cfa;
    uint32_t channels;
  } cases[] = {{0, 3}, {1, 3}, {9, 3}, {with_second_green(kBayerPhases[0].word), 4}};
  for (const Case& k : cases) {
    Mosaic m(6, 6, k.cfa);
    m.d->channel_count = k.channels;
    // Channels 1 and 3 differ, so a merge would show as a 4 in place of the 2.
    for (auto& p : m.pixels) p = {1, 2, 3, 4};
    m.d->pre_interpolate();
    EXPECT_EQ(m.d->cfa_pattern, k.cfa);
    for (auto& p : m.pixels) EXPECT_EQ(p[1], 2);
  }
}

// ---------------------------------------------------------------- border fill

TEST(BorderFill, CornerAndEdgeTakeTruncatedMeansOfTheirClippedNeighbourhood) {
  Mosaic m(6, 6, kBayerPhases[0].word);  // RGGB
  m.fill([](int r, int c, int) { return 10 + 7 * r + 3 * c + ((r * c) & 1); });
  // A band of 1 is the outermost ring. The expected values below come from samples of 10 + 7r +
  // 3c, plus 1 where both r and c are odd.
  m.d->fill_border_by_average(1);
  // Corner (0,0), red: greens at (0,1)=13 and (1,0)=17, blue at (1,1)=21.
  EXPECT_EQ(m.at(0, 0)[0], 10);
  // (13 + 17) / 2. The diagonal (1,1) is blue and takes no part in the green mean.
  EXPECT_EQ(m.at(0, 0)[1], 15);
  EXPECT_EQ(m.at(0, 0)[2], 21);
  // Edge (0,3), green: reds (0,2)=16, (0,4)=22; blue (1,3)=27.
  EXPECT_EQ(m.at(0, 3)[0], 19);
  EXPECT_EQ(m.at(0, 3)[2], 27);
  // Edge (3,0), green: reds (2,0)=24, (4,0)=38; blue (3,1)=35.
  EXPECT_EQ(m.at(3, 0)[0], 31);
  EXPECT_EQ(m.at(3, 0)[2], 35);
  // Interior untouched.
  EXPECT_EQ(m.at(2, 2)[1], 0);
  // (3,3) is a blue pixel outside the ring, so its red is still the initial 0.
  EXPECT_EQ(m.at(3, 3)[0], 0);
}

// An independent statement of the fill: every band pixel, in any order.
void reference_fill(Mosaic& m, int band, std::vector<std::array<uint16_t, 4>>& out) {
  const int w = m.d->width, h = m.d->height;
  // Results go to a copy while the sums read m, so visiting order cannot matter. An in-place fill
  // agrees with it because sums read a neighbour's own sample, and the fill writes just the
  // missing channels.
  out = m.pixels;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      // Skips the interior. With a band wider than half the picture no pixel meets all four
      // conditions, and the whole picture is filled.
      if (r >= band && r < h - band && c >= band && c < w - band) continue;
      long sum[4] = {}, n[4] = {};
      for (int y = std::max(0, r - 1); y <= std::min(h - 1, r + 1); ++y)
        for (int x = std::max(0, c - 1); x <= std::min(w - 1, c + 1); ++x) {
          const int f = m.d->filter_color(y, x);
          sum[f] += m.at(y, x)[f];
          ++n[f];
        }
      const int f = m.d->filter_color(r, c);
      // A pixel's own sample is kept, and a colour with no neighbour in the window keeps its
      // previous value instead of dividing by zero. The integer division truncates.
      for (int k = 0; k < 3; ++k)
        if (k != f && n[k]) out[size_t(r) * w + c][k] = uint16_t(sum[k] / n[k]);
    }
}

TEST(BorderFill, MatchesTheDefinitionOnEveryPhaseAndBand) {
  std::mt19937 rng(7);
  for (const Phase& phase : kBayerPhases) {
    for (int band : {1, 3, 5, 8}) {
      SCOPED_TRACE(std::string(phase.name) + " band " + std::to_string(band));
      // With the widest band, 8, an interior of 7 x 3 pixels remains, so the test also shows that
      // the inside is left alone.
      Mosaic m(23, 19, phase.word);
      m.fill([&](int, int, int) { return int(rng() % 65536); });
      std::vector<std::array<uint16_t, 4>> expected;
      // Must run before the fill below, because it starts from the pixels as they are at this
      // point.
      reference_fill(m, band, expected);
      m.d->fill_border_by_average(uint32_t(band));
      EXPECT_EQ(m.pixels, expected);
    }
  }
  for (int shift = 0; shift < 6; ++shift) {
    Mosaic m(25, 20, 0);
    // The pairs are (0,0), (1,5), (2,4), (3,3), (4,2) and (5,1), so row and column phases both
    // take all six values.
    m.set_xtrans(shift, (shift * 5) % 6);
    m.fill([&](int, int, int) { return int(rng() % 65536); });
    std::vector<std::array<uint16_t, 4>> expected;
    reference_fill(m, 8, expected);
    m.d->fill_border_by_average(8);
    EXPECT_EQ(m.pixels, expected);
  }
}

TEST(BorderFill, ColorAbsentFromTheWindowKeepsItsValue) {
  Mosaic m(5, 1, kBayerPhases[0].word);  // one row: red and green only
  m.fill([](int, int, int) { return 500; });
  // A marker instead of 0, so that a blue overwritten with 0 would be noticed as well.
  for (auto& p : m.pixels) p[2] = 77;
  m.d->fill_border_by_average(1);
  for (auto& p : m.pixels) {
    EXPECT_EQ(p[2], 77);
    EXPECT_EQ(p[0], 500);
    EXPECT_EQ(p[1], 500);
  }
}

TEST(BorderFill, BandWiderThanHalfTheImageCoversItWhole) {
  // 3 - 5 and 4 - 5 are negative, so the inner limits of the band lie before its outer ones. Any 3
  // x 3 window here, even clipped, covers a 2 x 2 cell and so holds all three colours.
  Mosaic m(4, 3, kBayerPhases[1].word);
  m.fill([](int, int, int) { return 900; });
  m.d->fill_border_by_average(5);
  for (auto& p : m.pixels)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(p[k], 900);
}

// ---------------------------------------------------------------- ramps and flat fields

// Red, green and blue as three different affine ramps.
int ramp(int r, int c, int color) {
  // On an affine plane the mean of two opposite neighbours equals the centre exactly: red at (2,3)
  // and (2,5) is 1047 and 1061, whose mean 1054 is the value at (2,4). The different slopes per
  // colour expose a mix-up of channels.
  switch (color) {
    case 0:
      return 1000 + 13 * r + 7 * c;
    case 1:
      return 2000 + 5 * r + 11 * c;
    default:
      return 3000 + 9 * r + 3 * c;
  }
}

struct Method {
  const char* name;
  // Called through a Decoder pointer with ->*, so one loop can run several routines over the same
  // picture.
  void (Decoder::*run)();
  int margin;  // rows and columns from the edge that need not be exact
};

TEST(Demosaic, BilinearAndPpgReproduceAffineRampsOnEveryPhase) {
  // Near the edge neighbours are missing on one side, so the mean is no longer centred and the
  // ramp is not reproduced.
  const Method methods[] = {{"bilinear", &Decoder::bilinear_interpolate, 1}, {"ppg", &Decoder::ppg_interpolate, 4}};
  for (const Method& method : methods) {
    for (const Phase& phase : kBayerPhases) {
      SCOPED_TRACE(std::string(method.name) + " " + phase.name);
      Mosaic m(40, 34, phase.word);
      m.fill(ramp);
      (m.d.get()->*method.run)();
      // Counts all the mismatches but prints just the first four, so a broken routine does not
      // flood the log.
      int wrong = 0;
      for (int r = method.margin; r < 34 - method.margin; ++r)
        for (int c = method.margin; c < 40 - method.margin; ++c)
          for (int k = 0; k < 3; ++k)
            if (m.at(r, c)[k] != ramp(r, c, k) && ++wrong < 5)
              ADD_FAILURE() << "(" << r << "," << c << ") channel " << k << " = " << m.at(r, c)[k] << ", expected "
                            << ramp(r, c, k);
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST(Demosaic, FlatFieldStaysFlatOnEveryPhase) {
  const Method methods[] = {{"bilinear", &Decoder::bilinear_interpolate, 0},
                            {"vng", &Decoder::vng_interpolate, 0},
                            {"ppg", &Decoder::ppg_interpolate, 0},
                            {"ahd", &Decoder::ahd_interpolate, 0}};
  for (const Method& method : methods) {
    for (const Phase& phase : kBayerPhases) {
      SCOPED_TRACE(std::string(method.name) + " " + phase.name);
      Mosaic m(37, 30, phase.word);
      // With all samples equal, any weighting that sums to one returns the same value. The margin
      // is therefore 0 and the border is checked too.
      m.fill([](int, int, int) { return 1234; });
      (m.d.get()->*method.run)();
      for (auto& p : m.pixels) {
        ASSERT_EQ(p[0], 1234);
        ASSERT_EQ(p[1], 1234);
        ASSERT_EQ(p[2], 1234);
      }
    }
  }
}

TEST(Demosaic, AhdFollowsSharpEdgesAlongEitherAxis) {
  // Grey bars with hard edges, first across the columns, then across the
  // rows: the candidate interpolated along the bars is exact and must win.
  auto bars = [](int i) { return (i / 3) % 2 ? 9000 : 2000 + 40 * i; };
  for (int axis = 0; axis < 2; ++axis) {
    for (const Phase& phase : kBayerPhases) {
      SCOPED_TRACE(std::string(phase.name) + (axis ? " rows" : " columns"));
      Mosaic m(40, 36, phase.word);
      m.fill([&](int r, int c, int) { return bars(axis ? r : c); });
      m.d->ahd_interpolate();
      int wrong = 0;
      // Five rows and columns on each side are left out, as the candidates there depend on the
      // border fill.
      for (int r = 5; r < 31; ++r)
        for (int c = 5; c < 35; ++c)
          for (int k = 0; k < 3; ++k)
            if (m.at(r, c)[k] != bars(axis ? r : c)) ++wrong;
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST(Demosaic, XtransFlatFieldOnEveryPhase) {
  for (int sr = 0; sr < 6; ++sr)
    for (int sc = 0; sc < 6; ++sc) {
      SCOPED_TRACE("shift " + std::to_string(sr) + "," + std::to_string(sc));
      Mosaic m(41, 37, 9);
      m.set_xtrans(sr, sc);
      // With shift 0,0 the corner (0,0) sees four greens, so its red and blue must remain at the 0
      // the picture started with. Elsewhere a flat picture has to come out flat.
      m.fill([](int, int, int) { return 3210; });
      m.d->xtrans_interpolate(1);
      for (int r = 0; r < 37; ++r)
        for (int c = 0; c < 41; ++c)
          for (int k = 0; k < 3; ++k)
            ASSERT_EQ(m.at(r, c)[k], color_in_window(*m.d, r, c, k) ? 3210 : 0) << r << "," << c << " " << k;
    }
}

TEST(Demosaic, XtransWiderThanSixteenBitOffsets) {
  // Neighbour offsets of two rows exceed 16 bits beyond 16,382 columns.
  Mosaic m(16500, 26, 9);
  m.set_xtrans(4, 1);
  // The level rises by one step every eight columns, so a sample fetched from a far column differs
  // visibly, while a correct neighbour is off by at most one step.
  m.fill([](int, int c, int) { return 1000 + c / 8; });
  m.d->xtrans_interpolate(1);
  for (int r = 8; r < 18; ++r)
    for (int c = 8; c < 16492; ++c)
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(m.at(r, c)[k], 1000 + c / 8, 1) << r << "," << c;
}

TEST(Demosaic, XtransFollowsAGentleRampAndKeepsOwnSamples) {
  // Several tiles each way, on the six diagonal phases.
  for (int shift = 0; shift < 6; ++shift) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    Mosaic m(1030, 530, 9);
    m.set_xtrans(shift, (shift + 3) % 6);
    // The three planes run parallel, 500 apart, so colour differences are constant and a good
    // interpolator should be limited by rounding alone. The largest value, 8645, is well inside 16
    // bits.
    auto smooth = [](int r, int c, int color) { return 4000 + 3 * r + 2 * c + 500 * color; };
    m.fill(smooth);
    m.d->xtrans_interpolate(1);
    double worst = 0;
    for (int r = 0; r < 530; ++r)
      for (int c = 0; c < 1030; ++c) {
        const int f = m.d->filter_color(r, c);
        // A pixel's own sample must survive unchanged everywhere, including the border; the
        // estimates are judged only outside the eight outer rows and columns.
        ASSERT_EQ(m.at(r, c)[f], smooth(r, c, f));
        if (r < 8 || c < 8 || r >= 522 || c >= 1022) continue;
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(double(m.at(r, c)[k]) - smooth(r, c, k)));
      }
    EXPECT_LE(worst, 2.0);  // integer rounding of the estimates
  }
}

TEST(Demosaic, PpgTieTakesTheRowAndTheDiagonalStepTakesTheLargerDifference) {
  // RGGB; (6,6) is red. Greens along row 6 are 1000, along column 6 900,
  // elsewhere 950: both green differences at (6,6) are 0, so the row's
  // estimate (1000) wins over the column's (900).
  Mosaic m(14, 14, kBayerPhases[0].word);
  // Red is constant, so it adds no correction to either green estimate: the row gives 1000, the
  // column 900. Nothing but the rule for equal differences decides between them.
  m.fill([](int r, int c, int color) {
    if (color == 0) return 500;
    if (color == 2) return 250;
    return r == 6 ? 1000 : c == 6 ? 900 : 950;
  });
  m.d->ppg_interpolate();
  EXPECT_EQ(m.at(6, 6)[1], 1000);

  // (8,8) is red with every green 1000. Blue diagonals: down-right pair
  // 100 / 300 (difference 200), down-left pair 250 / 250 (difference 0).
  // The larger difference's estimate is taken: (100 + 300) / 2.
  Mosaic n(14, 14, kBayerPhases[0].word);
  // Green is constant, so the blue estimates reduce to plain means of the diagonal pairs. The
  // order of the tests matters, as the first match sets the value and 250 is the background.
  n.fill([](int r, int c, int color) {
    if (color == 0) return 500;
    if (color == 1) return 1000;
    if (r == 7 && c == 7) return 100;
    if (r == 9 && c == 9) return 300;
    // Together with (9,9) = 300 and (9,11) = 100, these make both diagonal differences at (10,10)
    // equal to 100, which reaches the averaging case.
    if ((r == 11 && c == 11) || (r == 11 && c == 9)) return 200;
    if (r == 9 && c == 11) return 100;
    return 250;
  });
  n.d->ppg_interpolate();
  // The smoother pair would have given 250, so this value pins down which diagonal was chosen.
  EXPECT_EQ(n.at(8, 8)[2], 200);
  // (6,6) shares the 100: pairs 250 / 100 and 250 / 250, so again the first.
  EXPECT_EQ(n.at(6, 6)[2], 175);
  // (10,10) sees equal differences (300 / 200 and 100 / 200): the mean of
  // both estimates, (500 + 300) >> 2.
  EXPECT_EQ(n.at(10, 10)[2], 200);
}

TEST(Demosaic, VngLeavesTheOuterTwoRingsAsBilinearMadeThem) {
  std::mt19937 rng(3);
  Mosaic a(30, 20, kBayerPhases[2].word), b(30, 20, kBayerPhases[2].word);
  a.fill([&](int, int, int) { return int(rng() % 4096); });
  // Both pictures must start from the same random samples, or the comparison would say nothing
  // about the methods.
  b.pixels = a.pixels;
  a.d->bilinear_interpolate();
  b.d->vng_interpolate();
  int changed = 0;
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 30; ++c) {
      const bool outer = r < 2 || c < 2 || r >= 18 || c >= 28;
      if (outer) {
        EXPECT_EQ(a.at(r, c)[0], b.at(r, c)[0]) << r << "," << c;
        EXPECT_EQ(a.at(r, c)[2], b.at(r, c)[2]) << r << "," << c;
      }
      if (!outer && a.pixels[size_t(r) * 30 + c] != b.pixels[size_t(r) * 30 + c]) ++changed;
      const int f = b.d->filter_color(r, c);
      EXPECT_EQ(a.at(r, c)[f], b.at(r, c)[f]);  // own sample kept
    }
  // The inner area has 26 x 16 = 416 pixels. Requiring more than 100 changed ones shows that the
  // gradient step really ran and the result is not plain bilinear.
  EXPECT_GT(changed, 100);
}

TEST(Demosaic, BilinearXtransWeightsAreTruncated) {
  // A red missing at a green whose red neighbours are one diagonal and one
  // beside it: weights 1 + 2 = 3, multiplier 85, (1000 + 2000) * 85 >> 8.
  Mosaic m(12, 12, 9);
  m.set_xtrans(0, 0);
  m.fill([](int, int, int color) { return color == 0 ? 1000 : 50; });
  m.d->bilinear_interpolate();
  // (4,3) is green; its reds are (4,2) beside it and (5,4) on the diagonal.
  ASSERT_EQ(m.d->filter_color(4, 3), 1);
  // 3000 * 85 = 255000, and shifted right by 8 that is 996. The exact mean would be 1000; the loss
  // comes from 256 / 3 being cut to 85.
  EXPECT_EQ(m.at(4, 3)[0], 996);
}

// ---------------------------------------------------------------- parallel against serial

TEST(Demosaic, ParallelFormsMatchTheSerialOnes) {
  // Asks for several threads even on a machine with one processor. The setting outlives this test,
  // so it is put back at the end.
  omp_set_num_threads(4);
  struct Pair {
    const char* name;
    std::function<void(Decoder&)> parallel, serial;
    bool xtrans;
  } pairs[] = {
      {"bilinear", [](Decoder& d) { d.bilinear_interpolate(); }, [](Decoder& d) { d.bilinear_interpolate_serial(); },
       false},
      {"vng", [](Decoder& d) { d.vng_interpolate(); }, [](Decoder& d) { d.vng_interpolate_serial(); }, false},
      {"ppg", [](Decoder& d) { d.ppg_interpolate(); }, [](Decoder& d) { d.ppg_interpolate_serial(); }, false},
      {"ahd", [](Decoder& d) { d.ahd_interpolate(); }, [](Decoder& d) { d.ahd_interpolate_serial(); }, false},
      {"xtrans", [](Decoder& d) { d.xtrans_interpolate(1); }, [](Decoder& d) { d.xtrans_interpolate_serial(1); }, true},
      {"vng-xtrans", [](Decoder& d) { d.vng_interpolate(); }, [](Decoder& d) { d.vng_interpolate_serial(); }, true},
  };
  std::mt19937 rng(11);
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.name);
    // Larger than 512 in both directions, the tile side used in the AHD work-area test, so tile
    // seams and the division of work between threads are covered.
    Mosaic a(1040, 530, kBayerPhases[3].word);
    if (p.xtrans) a.set_xtrans(1, 4);
    // A slope with noise on top, so that direction choices vary from pixel to pixel. The largest
    // value is 10580 + 10390 + 2999 = 23969 and does not wrap.
    a.fill([&](int r, int c, int) { return int(20 * r + 10 * c + rng() % 3000); });
    Mosaic b(1040, 530, a.d->cfa_pattern);
    // The constructor passes on just the pattern word. For the value 9 the 6 x 6 table has to be
    // copied too, or b would be read with another layout.
    std::memcpy(b.d->xtrans_pattern, a.d->xtrans_pattern, sizeof a.d->xtrans_pattern);
    b.pixels = a.pixels;
    p.parallel(*a.d);
    p.serial(*b.d);
    EXPECT_TRUE(a.pixels == b.pixels);
  }
  omp_set_num_threads(omp_get_num_procs());
}

// ---------------------------------------------------------------- routing and small pictures

TEST(Demosaic, BayerOnlyMethodsFallBackToBilinearOnOtherLayouts) {
  struct Layout {
    const char* name;
    uint32_t cfa;
    uint32_t channels;
  } layouts[] = {{"16x16 table", 1, 4},
                 {"x-trans", 9, 3},
                 {"four colours", with_second_green(kBayerPhases[0].word), 4},
                 {"second green not merged", with_second_green(kBayerPhases[1].word), 3}};
  std::mt19937 rng(5);
  for (const Layout& layout : layouts) {
    for (int method = 0; method < 3; ++method) {
      SCOPED_TRACE(std::string(layout.name) + " method " + std::to_string(method));
      // Both start with identical samples; a goes through the method under test and b through
      // bilinear. Equal results in all four channels show the fallback.
      Mosaic a(31, 29, layout.cfa), b(31, 29, layout.cfa);
      for (Mosaic* m : {&a, &b}) {
        m->d->channel_count = layout.channels;
        if (layout.cfa == 9) m->set_xtrans(2, 5);
      }
      a.fill([&](int, int, int) { return int(rng() % 65536); });
      b.pixels = a.pixels;
      if (method == 0) a.d->ahd_interpolate();
      if (method == 1) a.d->ppg_interpolate();
      // The X-Trans method falls back on the layouts that are not 6 x 6. On its own layout it has
      // no reason to match bilinear, so that combination is skipped below.
      if (method == 2 && layout.cfa != 9) a.d->xtrans_interpolate(1);
      if (method == 2 && layout.cfa == 9) continue;
      b.d->bilinear_interpolate();
      EXPECT_TRUE(a.pixels == b.pixels);
    }
  }
}

TEST(Demosaic, PictureWithoutColorFilterIsLeftAsItIs) {
  for (int method = 0; method < 5; ++method) {
    // A pattern of 0 means there is no mosaic and the pixels already hold their colours. Four
    // different channel values make any write or swap visible.
    Mosaic m(20, 20, 0);
    for (auto& p : m.pixels) p = {10, 20, 30, 40};
    const auto before = m.pixels;
    switch (method) {
      case 0:
        m.d->bilinear_interpolate();
        break;
      case 1:
        m.d->vng_interpolate();
        break;
      case 2:
        m.d->ppg_interpolate();
        break;
      case 3:
        m.d->ahd_interpolate();
        break;
      default:
        m.d->xtrans_interpolate(1);
        break;
    }
    EXPECT_TRUE(m.pixels == before) << method;
  }
}

TEST(Demosaic, CraftedSixBySixLayoutsEndAndStayInside) {
  // Random layouts (most not X-Trans-shaped) and shaped ones with odd
  // colours: every call must return; the sanitizer build checks the reads.
  std::mt19937 rng(99);
  for (int trial = 0; trial < 60; ++trial) {
    // Trials 0 to 29 use codes 0 to 3, 30 to 44 codes 0 to 2, and 45 to 59 put the greens where
    // X-Trans has them. The table is changed before fill, which looks up where to store the
    // samples.
    Mosaic m(40, 31, 9);
    for (auto& row : m.d->xtrans_pattern)
      for (auto& v : row) v = uint8_t(rng() % (trial < 30 ? 4 : 3));
    if (trial >= 45) {  // X-Trans arrangement of greens, random reds and blues
      for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c)
          m.d->xtrans_pattern[r][c] = ((r % 3) == 1) == ((c % 3) == 0) ? 1 : uint8_t((rng() & 1) * 2);
    }
    m.fill([&](int, int, int) { return int(rng() % 65536); });
    m.d->xtrans_interpolate(1);
    // Runs on the result of the call before, as only termination and memory access matter here,
    // not the values.
    m.d->vng_interpolate();
  }
  SUCCEED();
}

TEST(Demosaic, SmallPicturesDoNotBreakAnyMethod) {
  // Covers empty pictures, single rows and columns, and sizes around the reach of the methods,
  // where the interior loops have little or nothing to do.
  const int sizes[][2] = {{0, 0}, {0, 7}, {1, 1}, {1, 9}, {9, 1},   {2, 2},   {3, 5},   {5, 3},   {4, 4}, {5, 5},
                          {5, 6}, {6, 5}, {7, 7}, {8, 8}, {11, 11}, {16, 16}, {22, 22}, {23, 23}, {24, 2}};
  for (const auto& size : sizes) {
    for (int layout = 0; layout < 2; ++layout) {
      for (int method = 0; method < 5; ++method) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " layout " + std::to_string(layout) +
                     " method " + std::to_string(method));
        Mosaic m(size[0], size[1], kBayerPhases[0].word);
        if (layout == 1) m.set_xtrans(0, 0);
        m.fill([](int, int, int) { return 700; });
        switch (method) {
          case 0:
            m.d->bilinear_interpolate();
            break;
          case 1:
            m.d->vng_interpolate();
            break;
          case 2:
            m.d->ppg_interpolate();
            break;
          case 3:
            m.d->ahd_interpolate();
            break;
          default:
            m.d->xtrans_interpolate(1);
            break;
        }
        // Whatever a pixel got is a mean of 700s (truncated weights on
        // X-Trans come out slightly low); a colour it could not see stays 0.
        for (auto& p : m.pixels)
          for (int k = 0; k < 3; ++k) ASSERT_TRUE(p[k] == 0 || (p[k] <= 700 && p[k] >= 690)) << p[k];
        // From 2 x 2 upwards a clipped window on a Bayer layout contains a full cell, so all three
        // colours are found and the flat value must be exact. The X-Trans method is included
        // because it falls back to bilinear here.
        if (size[0] >= 2 && size[1] >= 2 && layout == 0) {
          for (auto& p : m.pixels)
            for (int k = 0; k < 3; ++k) ASSERT_EQ(p[k], 700);
        }
      }
    }
  }
}

TEST(Demosaic, AhdWorkAreaFollowsThePictureNotTheTile) {
  struct Size {
    int w, h;
  };
  // Smaller than a tile, very flat, taller than a tile, and larger than one in both directions, so
  // each side of the 512 limit is tried.
  for (const Size& s : {Size{24, 24}, Size{100, 30}, Size{1024, 8}, Size{40, 700}, Size{600, 520}}) {
    Mosaic m(s.w, s.h, kBayerPhases[0].word);
    // The lowest sample is 400, so a 0 found afterwards means that a colour was never filled in.
    m.fill([](int r, int c, int f) { return 400 + 37 * ((r * 7 + c * 3) % 11) + 90 * f; });
    // The serial form is used so that the size is that of one worker; it is read after the run.
    m.d->ahd_interpolate_serial();
    // One worker: room for a tile's rows and columns, clipped to the picture.
    const size_t needed = size_t(std::min(s.w, 512)) * size_t(std::min(s.h, 512)) * 26;
    EXPECT_GE(demosaic::ahd_work_area_bytes(), needed) << s.w << " x " << s.h;
    // At most 182 bytes of slack. A 24 x 24 picture needs 14976 bytes, so reserving a full tile of
    // 512 x 512, 6815744 bytes, would fail here.
    EXPECT_LE(demosaic::ahd_work_area_bytes(), needed + 7 * 26) << s.w << " x " << s.h;
    // Every pixel inside the tiles' reach got the two colours it lacked.
    for (int r = 3; r < s.h - 5; ++r)
      for (int c = 3; c < s.w - 5; ++c)
        for (int k = 0; k < 3; ++k) ASSERT_GT(m.at(r, c)[k], 0) << s.w << " x " << s.h << " at " << r << "," << c;
  }
}

TEST(Demosaic, InconsistentImageGeometryIsNotTouched) {
  Mosaic m(10, 10, kBayerPhases[0].word);
  m.fill([](int, int, int) { return 5; });
  const auto before = m.pixels;
  // 10 x 10 needs 100 pixels. The calls below must notice the shortfall and leave the picture
  // alone, since they take their loop limits from width and height.
  m.d->image_capacity = 50;  // fewer pixels than width x height
  m.d->bilinear_interpolate();
  m.d->vng_interpolate();
  m.d->ppg_interpolate();
  m.d->ahd_interpolate();
  m.d->fill_border_by_average(1);
  m.d->pre_interpolate();
  EXPECT_TRUE(m.pixels == before);
}

// ---------------------------------------------------------------- CIELab

TEST(CieLab, TableSegmentsAndLimits) {
  Mosaic m(1, 1, 0);
  // Null arguments ask for the setup, which fills the cube root table. It has to come before any
  // conversion of a pixel.
  m.d->convert_to_cielab(nullptr, nullptr);
  // The formula changes from the straight line to the cube root at 0.008856, and 0.008856 * 65535
  // is 580.4. Entry 580 is therefore the last linear one and 581 the first cube root.
  const float t580 = float(580 * (1.0 / 65535)), t581 = float(581 * (1.0 / 65535));
  EXPECT_EQ(m.d->lab_cube_root_table[580], float(7.787 * double(t580) + 16.0 / 116.0));
  EXPECT_NEAR(m.d->lab_cube_root_table[581], std::cbrt(double(t581)), 1e-6);
  EXPECT_NEAR(m.d->lab_cube_root_table[0], 0.13793103, 1e-7);
  EXPECT_EQ(m.d->lab_cube_root_table[65535], 1.0f);

  int16_t lab[3];
  const uint16_t black[3] = {0, 0, 0};
  m.d->convert_to_cielab(black, lab);
  // Black gives 16 / 116 for all three table values, so 116 * 16 / 116 - 16 is 0 and both colour
  // differences vanish.
  EXPECT_EQ(lab[0], 0);
  EXPECT_EQ(lab[1], 0);
  EXPECT_EQ(lab[2], 0);
  const uint16_t white[3] = {65535, 65535, 65535};
  m.d->convert_to_cielab(white, lab);
  // Results are stored times 64, so a lightness of 100 reads 6400.
  EXPECT_EQ(lab[0], 6400);
  EXPECT_EQ(lab[1], 0);
  EXPECT_EQ(lab[2], 0);
}

TEST(CieLab, AgreesWithTheCieFormulasForSrgbSamples) {
  // Camera = linear sRGB; expected values from the CIE definitions in double.
  Mosaic m(1, 1, 0);
  m.d->convert_to_cielab(nullptr, nullptr);
  const double srgb_to_xyz[3][3] = {
      {0.4124564, 0.3575761, 0.1804375}, {0.2126729, 0.7151522, 0.072175}, {0.0193339, 0.119192, 0.9503041}};
  const double white[3] = {0.950456, 1.0, 1.088754};
  // A grey, two saturated colours and a dark one. The last has a luminance of about 214, under the
  // limit of 580, and so exercises the straight part of the curve.
  const uint16_t samples[][3] = {{11796, 11796, 11796}, {30000, 12000, 5000}, {2000, 40000, 9000}, {300, 200, 100}};
  for (const auto& s : samples) {
    double f[3];
    for (int k = 0; k < 3; ++k) {
      double v = 0;
      // Dividing by the white point makes the three sums equal for a neutral colour, which is why
      // a and b come out near 0 for the grey sample.
      for (int m2 = 0; m2 < 3; ++m2) v += srgb_to_xyz[k][m2] * s[m2] / white[k];
      const double t = v / 65535;
      f[k] = t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116;
    }
    int16_t lab[3];
    m.d->convert_to_cielab(s, lab);
    // Tolerances are in steps of 1/64. They are wider for a than for b because the same rounding
    // in the table is multiplied by 500 instead of 200.
    EXPECT_NEAR(lab[0], 64 * (116 * f[1] - 16), 3);
    EXPECT_NEAR(lab[1], 64 * 500 * (f[0] - f[1]), 12);
    EXPECT_NEAR(lab[2], 64 * 200 * (f[1] - f[2]), 6);
  }
}

TEST(CieLab, MatrixFromAFileCannotLeaveTheTable) {
  Mosaic m(1, 1, 0);
  // Not-a-number and values far beyond the table's range, set before the setup call so that they
  // enter the conversion.
  m.d->rgb_from_camera[0][0] = NAN;
  m.d->rgb_from_camera[1][1] = 1e30f;
  m.d->rgb_from_camera[2][2] = -1e30f;
  m.d->convert_to_cielab(nullptr, nullptr);
  int16_t lab[3];
  const uint16_t s[3] = {100, 200, 300};
  m.d->convert_to_cielab(s, lab);
  // Whatever the matrix holds, the table index has to stay within 0 to 65535, which keeps the
  // lightness between 0 and 100 times 64.
  EXPECT_GE(lab[0], 0);
  EXPECT_LE(lab[0], 6400);
}

// ---------------------------------------------------------------- preview kinds

TEST(PreviewKinds, KindFollowsTheWriterAndTheOffset) {
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::thumbnail);
  d->reset_identification_fields();
  // The reset leaves jpeg_thumb as the writer, so the writer alone does not prove that a preview
  // exists; a zero offset decides first.
  EXPECT_EQ(d->preview_kind(), PreviewKind::none);  // offset 0, JPEG marker
  EXPECT_EQ(d->write_thumb, &Decoder::jpeg_thumb);
  d->thumb_offset = 4096;
  d->thumb_length = 1000;
  d->thumb_width = 160;
  d->thumb_height = 120;
  d->thumb_info_bits = 8 | (3 << 5) | (1 << 8);
  struct Case {
    DecoderRoutine writer;
    PreviewKind kind;
    uint64_t bytes;
  } cases[] = {{&Decoder::jpeg_thumb, PreviewKind::jpeg, 1000},
               {&Decoder::ppm_thumb, PreviewKind::ppm, 160 * 120 * 3},
               {&Decoder::ppm16_thumb, PreviewKind::ppm16, 160 * 120 * 6},
               {&Decoder::layer_thumb, PreviewKind::layer, 160 * 120 * 3},
               {&Decoder::rollei_thumb, PreviewKind::rollei, 160 * 120 * 2},
               {&Decoder::layered_sensor_thumb, PreviewKind::layered_sensor, 0},
               {&Decoder::unpacked_load_raw, PreviewKind::none, 0}};
  // JPEG size comes from thumb_length, while uncompressed kinds are computed from the dimensions:
  // 160 * 120 * 3 = 57600 for ppm. A routine that is no preview writer gives none and 0 bytes,
  // even with an offset set.
  for (const Case& k : cases) {
    d->write_thumb = k.writer;
    EXPECT_EQ(d->preview_kind(), k.kind);
    EXPECT_EQ(d->preview_byte_count(), k.bytes);
  }
  EXPECT_EQ(d->ppm_preview_header(), "P6\n160 120\n255\n");
  d->thumb_width = d->thumb_height = 65535;
  d->write_thumb = &Decoder::ppm16_thumb;
  // The product is 25769017350, which does not fit in 32 bits, so the multiplication must be done
  // in 64.
  EXPECT_EQ(d->preview_byte_count(), uint64_t(65535) * 65535 * 6);
}

// ---------------------------------------------------------------- probe output

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ProbeDemosaic, WritesAWhiteBalancedPpm) {
  // The second green is still marked with 3 and sits in channel 3, so the probe is given a picture
  // as it is before pre-interpolation.
  Mosaic m(12, 10, with_second_green(kBayerPhases[0].word));
  m.fill([](int, int, int) { return 1000; });
  m.d->white_level = 4000;
  m.d->camera_multipliers[0] = 2.0f;
  m.d->camera_multipliers[1] = 1.0f;
  m.d->camera_multipliers[2] = 1.5f;
  EXPECT_EQ(probe::run_demosaic(*m.d, 3), "ppg_interpolate");
  const std::string path = std::string(HALVEX_BINARY_DIR) + "/probe_demosaic_test.ppm";
  std::string error;
  ASSERT_TRUE(probe::write_demosaic_ppm(*m.d, path, &error)) << error;
  const std::string bytes = read_file(path);
  const std::string header = "P6\n12 10\n255\n";
  // Three bytes per pixel follow the header directly: 360 here, with no row padding.
  ASSERT_EQ(bytes.size(), header.size() + 12 * 10 * 3);
  EXPECT_EQ(bytes.substr(0, header.size()), header);
  // 1000 of 4000 is 63.75; red x2 127.5, blue x1.5 95.6; rounded.
  for (int p : {0, 13, 119}) {
    // The pixels checked are (0,0), (1,1) and the last one, (9,11). Red is 127.5 before rounding,
    // so this also shows that halves go up.
    EXPECT_EQ(uint8_t(bytes[header.size() + p * 3 + 0]), 128);
    EXPECT_EQ(uint8_t(bytes[header.size() + p * 3 + 1]), 64);
    EXPECT_EQ(uint8_t(bytes[header.size() + p * 3 + 2]), 96);
  }
  std::remove(path.c_str());
}

TEST(ProbeDemosaic, FallsBackToUnitMultipliersAndTheImageMaximum) {
  Mosaic m(8, 8, 9);
  m.set_xtrans(0, 0);
  // The bright last row supplies the maximum of 2000 that replaces the missing white level.
  m.fill([](int r, int, int) { return r == 7 ? 2000 : 500; });
  m.d->white_level = 0;
  m.d->camera_multipliers[0] = 0;  // unusable: all three become 1
  m.d->camera_multipliers[1] = 1;
  m.d->camera_multipliers[2] = 3;
  EXPECT_EQ(probe::run_demosaic(*m.d, 5), "xtrans_interpolate");
  const std::string path = std::string(HALVEX_BINARY_DIR) + "/probe_demosaic_test2.ppm";
  std::string error;
  ASSERT_TRUE(probe::write_demosaic_ppm(*m.d, path, &error)) << error;
  const std::string bytes = read_file(path);
  const std::string header = "P6\n8 8\n255\n";
  ASSERT_EQ(bytes.size(), header.size() + 8 * 8 * 3);
  // (0,3) sees all three colours in rows of 500: 500 of 2000 -> 63.75 -> 64.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(uint8_t(bytes[header.size() + 3 * 3 + k]), 64);
  // Own sample of (7, 0): 2000 -> 255.
  const int own = m.d->filter_color(7, 0);
  // The three multipliers must have been reset together: a remaining 3 for blue would raise the 64
  // above to 191.
  EXPECT_EQ(uint8_t(bytes[header.size() + 7 * 8 * 3 + own]), 255);
  std::remove(path.c_str());
  // A file that cannot be opened is reported through the return value, not by an exception.
  EXPECT_FALSE(probe::write_demosaic_ppm(*m.d, "/nonexistent-folder/x.ppm", &error));
}

TEST(ProbeDemosaic, RunsThePipelineChoiceOfRoutine) {
  // Method 5 depends on the layout: the X-Trans routine for the 6 x 6 table, but ppg on Bayer. A
  // picture without a filter runs nothing, whatever method is asked for.
  struct Case {
    int method;
    uint32_t cfa;
    const char* expected;
  } cases[] = {{0, kBayerPhases[0].word, "bilinear_interpolate"},
               {1, kBayerPhases[0].word, "bilinear_interpolate"},
               {2, kBayerPhases[0].word, "ahd_interpolate"},
               {3, kBayerPhases[0].word, "ppg_interpolate"},
               {4, kBayerPhases[0].word, "vng_interpolate"},
               {5, kBayerPhases[0].word, "ppg_interpolate"},
               {5, 9, "xtrans_interpolate"},
               {2, 0, "none"}};
  for (const Case& k : cases) {
    Mosaic m(30, 30, k.cfa);
    if (k.cfa == 9) m.set_xtrans(0, 0);
    EXPECT_EQ(probe::run_demosaic(*m.d, k.method), k.expected);
  }
  Mosaic m(30, 30, kBayerPhases[0].word);
  // The layered sensor flag takes precedence over both the method number and the Bayer word, which
  // would otherwise select ahd_interpolate.
  m.d->layered_sensor = 1;
  EXPECT_EQ(probe::run_demosaic(*m.d, 2), "layered_sensor_interpolate");
}

}  // namespace
}  // namespace halvex
