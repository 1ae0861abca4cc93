#include "rawconverterlib/engine/white_point.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/current_extension.h"
#include "decoder/decoder.h"
#include "decoder/input/raw_file_stream.h"
#include "decoder/load_protocol.h"
#include "platform/file_names.h"
#include "rawconverterlib/engine/engine_demosaic.h"
#include "rawconverterlib/engine/load_pipeline.h"
#include "rawconverterlib/engine/pixel_buffer.h"
#include "rawconverterlib/engine/render_controller.h"
#include "rawconverterlib/engine/render_window.h"
#include "rawconverterlib/settings/preferences.h"
#include "support/engine_files.h"
#include "support/export_files.h"
#include "support/file_faults.h"
#include "support/headless_engine.h"
#include "support/sample_files.h"

namespace halvex {
namespace {

// A decoder state over a test image of rows x cols pixels, each channel c of
// pixel (r, x) holding fill(r, x, c).
struct TestImage {
  TestImage(int rows, int cols, uint32_t cfa) : samples(size_t(rows) * cols * 4 + 4) {
    d = std::make_unique<DecoderState>();
    d->width = d->image_width = uint16_t(cols);
    d->height = d->image_height = uint16_t(rows);
    d->cfa_pattern = cfa;
    d->image = reinterpret_cast<uint16_t(*)[4]>(samples.data());
  }
  uint16_t* at(int r, int c) { return d->image[size_t(r) * d->image_width + c]; }
  void fill(uint16_t a, uint16_t b, uint16_t c, uint16_t e) {
    for (size_t i = 0; i + 4 < samples.size(); i += 4)
      samples[i] = a, samples[i + 1] = b, samples[i + 2] = c, samples[i + 3] = e;
  }
  std::vector<uint16_t> samples;
  std::unique_ptr<DecoderState> d;
};

TEST(MosaicPhase, FirstRedSiteOfTheQuad) {
  struct Case {
    uint32_t word;
    int row, col;
  };
  for (const Case& c : {Case{0x94949494u, 0, 0}, Case{0x61616161u, 0, 1}, Case{0x49494949u, 1, 0},
                        Case{0x16161616u, 1, 1}, Case{9u, 1, 0}}) {
    const MosaicPhase p = MosaicPhaseOf(c.word);
    EXPECT_EQ(p.row, c.row) << std::hex << c.word;
    EXPECT_EQ(p.col, c.col) << std::hex << c.word;
  }
  int rr, rc;
  EXPECT_FALSE(BayerRedPosition(9u, &rr, &rc));
  EXPECT_TRUE(BayerRedPosition(0xE1E1E1E1u, &rr, &rc));
  EXPECT_EQ(rr, 0);
  EXPECT_EQ(rc, 1);
}

TEST(ScaleBayerChannels, StretchesBlackToWhiteAndClearsOtherChannels) {
  struct Case {
    uint16_t sample;
    int32_t black, white;
    uint16_t expected;
  };
  const Case cases[] = {
      {16383, 0, 16383, 65535}, {8192, 0, 16383, 32770}, {100, 200, 16383, 0},
      {60000, 0, 16383, 65535}, {5000, 5000, 5000, 0},  // no range: black, not a division by zero
      {5000, 6000, 5000, 0},
  };
  for (const Case& c : cases) {
    TestImage img(4, 4, 0x94949494u);
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 4; ++x)
        for (int ch = 0; ch < 4; ++ch) img.at(r, x)[ch] = c.sample;
    ScaleBayerChannels(*img.d, c.white, UniformBlack(c.black));
    // Pixel (0, 0) keeps red, (0, 1) green, (1, 1) blue.
    EXPECT_EQ(img.at(0, 0)[0], c.expected) << c.sample << " " << c.black << " " << c.white;
    EXPECT_EQ(img.at(0, 0)[1], 0);
    EXPECT_EQ(img.at(0, 1)[1], c.expected);
    EXPECT_EQ(img.at(0, 1)[0], 0);
    EXPECT_EQ(img.at(1, 1)[2], c.expected);
    EXPECT_EQ(img.at(1, 1)[3], 0);
  }
}

TEST(ScaleBayerChannels, LeavesUncoveredRowsAndColumnsAsLoaded) {
  // Row phase 0: a 5-row image has rows 0 to 3 scaled, a 6-row image too.
  for (int rows : {5, 6}) {
    TestImage img(rows, 4, 0x94949494u);
    img.fill(1000, 1000, 1000, 1000);
    ScaleBayerChannels(*img.d, 1000, UniformBlack(0));
    for (int r = 0; r < rows; ++r) {
      const bool covered = r <= 3;
      EXPECT_EQ(img.at(r, 0)[3], covered ? 0 : 1000) << rows << " rows, row " << r;
    }
  }
  // Column phase 1 with an even width: the first and last columns stay.
  TestImage img(4, 6, 0x61616161u);
  img.fill(1000, 1000, 1000, 1000);
  ScaleBayerChannels(*img.d, 1000, UniformBlack(0));
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(img.at(r, 0)[3], 1000);
    EXPECT_EQ(img.at(r, 5)[3], 1000);
    EXPECT_EQ(img.at(r, 1)[3], 0);
    EXPECT_EQ(img.at(r, 4)[3], 0);
  }
}

TEST(ReapplyBayerMask, KeepsTheFilterColorUnchanged) {
  TestImage img(4, 4, 0x16161616u);  // B G / G R
  img.fill(10, 20, 30, 40);
  ReapplyBayerMask(*img.d);
  // Phase (1, 1): pixel (1, 1) keeps red, (1, 2) and (2, 1) green, (2, 2) blue.
  EXPECT_EQ(img.at(1, 1)[0], 10);
  EXPECT_EQ(img.at(1, 1)[1], 0);
  EXPECT_EQ(img.at(1, 2)[1], 20);
  EXPECT_EQ(img.at(2, 2)[2], 30);
  EXPECT_EQ(img.at(2, 2)[0], 0);
  EXPECT_EQ(img.at(0, 0)[3], 40);  // outside the covered rows
}

TEST(HalfSizeFromBayer, TakesEachQuadsRedBlueAndMeanGreen) {
  for (uint32_t word : {0x94949494u, 0x61616161u, 0x49494949u, 0x16161616u}) {
    int rr, rc;
    ASSERT_TRUE(BayerRedPosition(word, &rr, &rc));
    TestImage img(6, 8, word);
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 8; ++c) {
        const bool red = (r & 1) == rr && (c & 1) == rc;
        const bool blue = (r & 1) != rr && (c & 1) != rc;
        uint16_t* p = img.at(r, c);
        p[0] = red ? uint16_t(100 + r * 8 + c) : 0;
        p[2] = blue ? uint16_t(300 + r * 8 + c) : 0;
        p[1] = red || blue ? 0 : uint16_t(1000 + 10 * c);
      }
    std::vector<uint16_t> out(4 * 3 * 3, 7);
    HalfSizeFromBayer(*img.d, out.data(), 8, 6, 4 * 6);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        const uint16_t* o = &out[(y * 4 + x) * 3];
        EXPECT_EQ(o[0], 100 + (2 * y + rr) * 8 + 2 * x + rc) << std::hex << word;
        EXPECT_EQ(o[2], 300 + (2 * y + 1 - rr) * 8 + 2 * x + 1 - rc) << std::hex << word;
        EXPECT_EQ(o[1], (1000 + 10 * (2 * x + rc) + 1000 + 10 * (2 * x + 1 - rc)) / 2) << std::hex << word;
      }
  }
}

TEST(MeasureImageMaximum, LargestOfTheThreeColorChannelsAtAnyHeight) {
  TestImage img(9000, 2, 0x94949494u);
  img.fill(5, 5, 5, 60000);  // channel 3 is not a colour
  img.at(8999, 1)[2] = 4321;
  EXPECT_EQ(MeasureImageMaximum(*img.d), 4321);
  EXPECT_EQ(g_measuredWhitePoint.load(), 4321);
  TestImage empty(0, 0, 0);
  EXPECT_EQ(MeasureImageMaximum(*empty.d), 0);
}

// The blacks the scaling subtracts, site by site, from each kind of black
// the decoder keeps.
TEST(BlackLevelsOf, GivesEverySiteTheBlackTheDecoderKeepsForIt) {
  struct Site {
    int row, col;
    int32_t black;
  };
  struct Case {
    const char* what;
    const char* make;
    uint32_t cfa;
    bool dng;
    DecoderRoutine loader;
    uint32_t blackLevel;
    std::vector<uint32_t> channelBlack;  // from element 0 on
    std::vector<Site> sites;
    int32_t channel[3];
    int32_t deltas = 0;  // what a DNG's row and column deltas added to its black level
  };
  std::vector<uint32_t> largest = {0, 0, 0, 0, 64, 64};
  for (uint32_t i = 0; i < 4096; ++i) largest.push_back(900 + i % 200);
  const Case cases[] = {
      {"one black", "Nikon", 0x94949494u, false, nullptr, 512, {}, {{0, 0, 512}, {1, 1, 512}, {7, 3, 512}}, {}},
      {"per-colour blacks, the masked samples' counts beside them",
       "Canon",
       0xB4B4B4B4u,
       false,
       &Decoder::canon_compressed_load_raw,
       100,
       {30, 31, 32, 33, 3, 2, 5, 5},
       {{0, 0, 30}, {0, 1, 31}, {1, 0, 33}, {1, 1, 32}, {2, 2, 30}},
       {}},
      {"Panasonic's per-colour blacks over its black level",
       "Panasonic",
       0x94949494u,
       false,
       nullptr,
       100,
       {10, 11, 12, 11},
       {{0, 0, 110}, {0, 1, 111}, {1, 0, 111}, {1, 1, 112}},
       {}},
      {"a DNG's 2 x 2 block",
       "DNG",
       0x94949494u,
       true,
       nullptr,
       1024,
       {0, 0, 0, 0, 2, 2, 1024, 1000, 980, 1010},
       {{0, 0, 1024}, {0, 1, 1000}, {1, 0, 980}, {1, 1, 1010}, {3, 2, 980}, {6, 7, 1000}},
       {}},
      {"a DNG's 2 x 2 block beside masked areas, which cleared its black level",
       "DNG",
       0x94949494u,
       true,
       nullptr,
       0,
       {0, 0, 0, 0, 2, 2, 1024, 1000, 980, 1010},
       {{0, 0, 1024}, {0, 1, 1000}, {1, 0, 980}, {1, 1, 1010}},
       {}},
      {"a DNG's row and column deltas over its block",
       "DNG",
       0x94949494u,
       true,
       nullptr,
       203,
       {0, 0, 0, 0, 1, 1, 200},
       {{0, 0, 203}, {5, 4, 203}},
       {},
       3},
      {"a DNG's row and column deltas over its block beside masked areas, which left the deltas alone",
       "DNG",
       0x94949494u,
       true,
       nullptr,
       3,
       {0, 0, 0, 0, 2, 2, 200, 210, 220, 230},
       {{0, 0, 203}, {0, 1, 213}, {1, 0, 223}, {1, 1, 233}},
       {},
       3},
      {"a 3 x 3 block over a 2 x 2 filter",
       "DNG",
       0x94949494u,
       true,
       nullptr,
       100,
       {0, 0, 0, 0, 3, 3, 100, 101, 102, 103, 104, 105, 106, 107, 108},
       {{0, 0, 100}, {4, 5, 105}, {8, 6, 106}, {23, 5, 108}},
       {}},
      {"the largest block", "DNG", 0x94949494u, true, nullptr, 900, largest, {{65, 130, 966}, {63, 63, 995}}, {}},
      {"a block past the largest is none",
       "DNG",
       0x94949494u,
       true,
       nullptr,
       77,
       {0, 0, 0, 0, 100, 100, 1, 2},
       {{0, 0, 77}, {1, 1, 77}},
       {}},
      {"a DNG's black is its tags' whatever its maker note says",
       "DNG",
       0x94949494u,
       true,
       nullptr,
       64,
       {500, 500, 500, 500, 1, 1, 64},
       {{0, 0, 64}, {1, 1, 64}},
       {}},
      {"a Fujifilm block over a 6 x 6 filter",
       "Fujifilm",
       9,
       false,
       nullptr,
       1024,
       {0, 0, 0, 0, 2, 2, 1024, 1026, 1020, 1022},
       {{0, 0, 1024}, {5, 5, 1022}, {6, 7, 1026}},
       {}},
      {"no colour filter: per-colour blacks by channel",
       "Sigma",
       0,
       false,
       nullptr,
       0,
       {5, 6, 7},
       {{3, 3, 0}},
       {5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
    std::strcpy(d->make, c.make);
    d->cfa_pattern = c.cfa;
    if (c.cfa == 9) {
      for (int r = 0; r < 6; ++r)
        for (int x = 0; x < 6; ++x) d->xtrans_pattern[r][x] = uint8_t((r + x) % 3);
    }
    d->dng_format_version = c.dng ? 0x01040000u : 0;
    d->load_raw = c.loader;
    d->black_level = c.blackLevel;
    d->black_level_deltas = c.deltas;
    std::copy(c.channelBlack.begin(), c.channelBlack.end(), d->channel_black);
    const BlackLevels b = BlackLevelsOf(*d);
    for (const Site& site : c.sites) EXPECT_EQ(b.At(site.row, site.col), site.black) << site.row << ", " << site.col;
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(b.channel[ch], c.channel[ch]) << ch;
  }
}

TEST(ScaleBayerChannels, StretchesEachSiteFromItsOwnBlack) {
  BlackLevels blacks;
  blacks.rows = blacks.cols = 2;
  blacks.sites = {1024, 1000, 980, 1010};
  TestImage img(6, 6, 0x94949494u);
  for (int r = 0; r < 6; ++r)
    for (int x = 0; x < 6; ++x)
      for (int ch = 0; ch < 4; ++ch) img.at(r, x)[ch] = uint16_t(blacks.At(r, x) + 2000);
  ScaleBayerChannels(*img.d, 16383, blacks);
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 6; ++x) {
      const int keep = (r & 1) + (x & 1);
      const int64_t scale = ((int64_t(1) << 30) - 1) / (16383 - blacks.At(r, x));
      EXPECT_EQ(img.at(r, x)[keep], (2000 * scale) >> 14) << r << ", " << x;
    }
}

TEST(ScaleColorChannels, SubtractsTheSitesAndTheColorsBlack) {
  BlackLevels blacks = UniformBlack(100);
  blacks.channel[0] = 10;
  blacks.channel[2] = 30;
  TestImage img(2, 2, 0);
  img.fill(1110, 1100, 1130, 99);
  ScaleColorChannels(*img.d, 4195, blacks);
  for (int c : {0, 1, 2}) {
    const int64_t black = 100 + blacks.channel[c];
    EXPECT_EQ(img.at(1, 1)[c], (1000 * (((int64_t(1) << 30) - 1) / (4195 - black))) >> 14) << c;
  }
  EXPECT_EQ(img.at(1, 1)[3], 0);
}

TEST(CopyImageToRgb16, ChannelsZeroToTwoOfEveryPixel) {
  TestImage img(3, 5, 0);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 5; ++c) img.at(r, c)[0] = uint16_t(r), img.at(r, c)[1] = uint16_t(c), img.at(r, c)[2] = 9;
  std::vector<uint16_t> out(3 * 6 * 3, 0xEEEE);
  CopyImageToRgb16(*img.d, out.data(), 6 * 6);
  EXPECT_EQ(out[(2 * 6 + 4) * 3 + 0], 2);
  EXPECT_EQ(out[(2 * 6 + 4) * 3 + 1], 4);
  EXPECT_EQ(out[(2 * 6 + 4) * 3 + 2], 9);
  EXPECT_EQ(out[(2 * 6 + 5) * 3], 0xEEEE);  // beyond the width: untouched
}

TEST(PixelBuffer, MirrorMarginsReflectAboutTheEdges) {
  PixelBuffer b(4 + 3, 3 + 4, 2, 2, 4, 3);  // margins 2 left, 1 right, 2 top, 2 bottom
  uint16_t* v = b.Lock();
  const int stride = b.rowStride / 2;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) v[y * stride + x * 3 + c] = uint16_t(10 * y + x + 100 * c);
  b.MirrorMargins();
  struct Mirror {
    int x, y, fromX, fromY;
  };
  for (const Mirror& m : {Mirror{-1, 0, 1, 0}, Mirror{-2, 1, 2, 1}, Mirror{4, 2, 2, 2}, Mirror{1, -1, 1, 1},
                          Mirror{-2, -2, 2, 2}, Mirror{3, 3, 3, 1}, Mirror{0, 4, 0, 0}})
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(v[m.y * stride + m.x * 3 + c], 10 * m.fromY + m.fromX + 100 * c)
          << "(" << m.x << ", " << m.y << ") channel " << c;
  b.Unlock();
}

// Margins as wide as or wider than the picture clamp to its far edge; every
// margin sample is checked against the mirror of its row and column.
TEST(PixelBuffer, MirrorMarginsClampWhereTheMarginIsWiderThanThePicture) {
  struct Case {
    int w, h, left, right, top, bottom;
  };
  const Case cases[] = {
      {4, 3, 2, 1, 2, 2},    // margins inside the picture
      {3, 2, 8, 61, 8, 17},  // a full-size buffer of a tiny picture: right margin far wider
      {1, 1, 8, 9, 8, 9},    // one pixel
      {2, 5, 2, 2, 1, 1},    // margins as wide as the picture
      {5, 2, 0, 3, 0, 4},    // no left or top margin
  };
  auto mirror = [](int x, int size) {
    return x < 0 ? std::min(-x, size - 1) : x >= size ? std::max(2 * (size - 1) - x, 0) : x;
  };
  for (const Case& c : cases) {
    PixelBuffer b(c.left + c.w + c.right, c.top + c.h + c.bottom, c.left, c.top, c.w, c.h);
    uint16_t* v = b.Lock();
    const int stride = b.rowStride / 2;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int ch = 0; ch < 3; ++ch) v[y * stride + x * 3 + ch] = uint16_t(100 * y + x + 10000 * ch);
    b.MirrorMargins();
    for (int y = -c.top; y < c.h + c.bottom; ++y)
      for (int x = -c.left; x < c.w + c.right; ++x)
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(v[y * stride + x * 3 + ch], 100 * mirror(y, c.h) + mirror(x, c.w) + 10000 * ch)
              << c.w << " x " << c.h << " at (" << x << ", " << y << ") channel " << ch;
    b.Unlock();
  }
}

// ---------------------------------------------------------------- through the engine

namespace fs = std::filesystem;

// What a picture shows: its half-size preview (the view while it loads and
// while a slider is held) and its saves, each read back.
struct Shown {
  int32_t previewWidth = 0, previewHeight = 0;
  std::vector<uint16_t> preview;
  std::unique_ptr<testing::LoadedPicture> saves[3];  // 16-bit TIFF, JPEG, PNG
};
const char* const kSaveNames[3] = {"tif", "jpg", "png"};

// How two pictures of the same size differ, in levels of 255: on average,
// and the share of their samples more than `levels` apart.
struct Difference {
  double mean = 0, apart = 0;
};
Difference DifferenceOf(const testing::LoadedPicture& a, const testing::LoadedPicture& b, double levels) {
  double sum = 0;
  int64_t count = 0, apart = 0;
  for (int32_t y = 0; y < a.height(); ++y)
    for (int32_t x = 0; x < a.width(); ++x)
      for (int c = 0; c < 3; ++c) {
        const double scale = a.SixteenBits() ? 257.0 : 1.0;
        const double diff = std::fabs(a.Sample(x, y, c) - b.Sample(x, y, c)) / scale;
        sum += diff;
        apart += diff > levels;
        ++count;
      }
  return {count ? sum / double(count) : 0, count ? double(apart) / double(count) : 0};
}

// The mean of the darkest hundredth of a picture's green samples (0..255).
double DarkestGreen(const testing::LoadedPicture& p) {
  std::vector<int> greens;
  for (int32_t y = 0; y < p.height(); ++y)
    for (int32_t x = 0; x < p.width(); ++x) greens.push_back(p.Sample8(x, y, 1));
  std::sort(greens.begin(), greens.end());
  const size_t n = std::max<size_t>(1, greens.size() / 100);
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += greens[i];
  return sum / double(n);
}

// The engine without a window, as the driver runs it.
class BlackLevelPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    usesDisplay_ = RenderWindow::UsesDisplay();
    RenderWindow::UseDisplay(false);
    sixteenBit_ = g_b16BitTiff;
    g_b16BitTiff = true;
    // The preferences' default demosaic, whatever a test before chose.
    demosaic_ = g_demosaicMethod;
    g_demosaicMethod = 1;

    engine_ = CreateRenderWindow();
    controller_.SetRenderWindow(engine_);
  }
  void TearDown() override {
    DestroyRenderWindow(engine_);
    RenderWindow::UseDisplay(usesDisplay_);
    g_b16BitTiff = sixteenBit_;
    g_demosaicMethod = demosaic_;
  }

  bool RunUntilIdle() { return testing::RunFramesUntilIdle(controller_, *engine_); }

  // Loads the picture, keeps its preview and saves it in every format (or
  // only as PNG).
  void Show(const fs::path& file, Shown& shown, bool everyFormat = true) {
    controller_.QueueLoadImage(file, 0);
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_NE(engine_->m_halfImage, nullptr);
    {
      PixelBufferLock lock(*engine_->m_halfImage);
      shown.previewWidth = engine_->m_halfImage->visibleWidth;
      shown.previewHeight = engine_->m_halfImage->visibleHeight;
      const uint16_t* p = lock.pixels();
      shown.preview.assign(p, p + size_t(shown.previewWidth) * size_t(shown.previewHeight) * 3);
    }
    for (int i = everyFormat ? 0 : 2; i < 3; ++i) {
      const fs::path out = folder_.path() / (file.stem().string() + "." + kSaveNames[i]);
      controller_.QueueSaveImage(out);
      ASSERT_TRUE(RunUntilIdle());
      shown.saves[i] = std::make_unique<testing::LoadedPicture>();
      ASSERT_TRUE(shown.saves[i]->Load(out)) << out;
    }
  }

  // Expects the picture to show as the reference does, within a level or
  // two. Each site is stretched from its own black to the white point, so
  // that a clipped highlight is white at every site: the stretch differs by
  // a few thousandths between sites, which now and then tips the demosaic's
  // choice of direction on a hard edge of the scene.
  void ExpectShownAlike(const Shown& shown, const Shown& reference) {
    ASSERT_EQ(shown.previewWidth, reference.previewWidth);
    ASSERT_EQ(shown.previewHeight, reference.previewHeight);
    // The preview's linear samples within one level of 255 of the range.
    int largest = 0;
    for (size_t i = 0; i < shown.preview.size(); ++i)
      largest = std::max(largest, std::abs(int(shown.preview[i]) - int(reference.preview[i])));
    EXPECT_LE(largest, 65535 / 255) << "preview";
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(kSaveNames[i]);
      const testing::LoadedPicture& a = *shown.saves[i];
      const testing::LoadedPicture& b = *reference.saves[i];
      ASSERT_EQ(a.width(), b.width());
      ASSERT_EQ(a.height(), b.height());
      // The JPEG coder quantises two near-equal pictures a level or so apart
      // here and there, and more around an edge.
      const bool jpeg = i == 1;
      const Difference d = DifferenceOf(a, b, jpeg ? 6.0 : 2.0);
      EXPECT_LE(d.mean, jpeg ? 1.5 : 0.5);
      EXPECT_LE(d.apart, jpeg ? 0.025 : 0.005);
      EXPECT_NEAR(DarkestGreen(a), DarkestGreen(b), 2.0);
      EXPECT_GT(a.GreenRange(), 64) << "a flat picture";
    }
  }

  testing::ScratchFolder folder_;
  RenderController controller_;
  RenderWindow* engine_ = nullptr;
  bool usesDisplay_ = false;
  bool sixteenBit_ = false;
  int32_t demosaic_ = 0;
};

// One scene of strong colours written with one black for the whole picture
// and with blacks per site of repeated blocks of every size the black-level
// tags give, with row and column deltas or not, beside masked columns or
// not: each shows and saves as the scene with one black does. (Deltas beside
// masked columns were once dropped: greys came out magenta.)
TEST_F(BlackLevelPictures, APictureWithBlacksPerSiteShowsAsTheSameSceneWithOneBlack) {
  test_support::TestDngOptions scene;
  scene.cols = 384;
  scene.rows = 256;
  scene.bits = 14;
  scene.srgbPatches = true;
  auto write = [&](const char* name, test_support::TestDngOptions options) {
    const fs::path path = folder_.path() / name;
    test_support::WriteBytes(path, test_support::MakeTestDng(options));
    fs::resize_file(path, std::max<uintmax_t>(fs::file_size(path), 300000));
    return path;
  };
  test_support::TestDngOptions one = scene;
  one.blackLevels = {1000};
  Shown reference;
  ASSERT_NO_FATAL_FAILURE(Show(write("one.dng", one), reference));

  std::vector<uint32_t> largest;
  for (uint32_t i = 0; i < 64 * 64; ++i) largest.push_back(970 + (i * 37) % 61);
  struct Variant {
    const char* name;
    std::vector<uint32_t> levels;
    int rows, cols, masked;
    bool lossless;
    // Row and column deltas over the block (each the same, their means the
    // whole of them): they count beside masked areas as without them.
    uint32_t deltaColumns = 0, deltaRows = 0;
  };
  const Variant variants[] = {
      {"block-2x2.dng", {1024, 1000, 980, 1010}, 2, 2, 0, false},
      {"block-2x2-masked.dng", {1024, 1000, 980, 1010}, 2, 2, 16, false},
      {"block-2x2-masked-lossless.dng", {1024, 1000, 980, 1010}, 2, 2, 16, true},
      {"one-masked.dng", {1000}, 1, 1, 16, false},
      {"block-1x2.dng", {990, 1015}, 1, 2, 0, false},
      {"block-3x3.dng", {960, 1040, 1000, 1020, 980, 1010, 990, 1030, 970}, 3, 3, 0, false},
      {"block-64x64.dng", largest, 64, 64, 0, false},
      {"deltas.dng", {680}, 1, 1, 0, false, 200, 120},
      {"deltas-masked.dng", {680}, 1, 1, 16, false, 200, 120},
      {"block-2x2-deltas-masked-lossless.dng", {704, 680, 660, 690}, 2, 2, 16, true, 200, 120},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    test_support::TestDngOptions options = scene;
    options.blackLevels = v.levels;
    options.blackRows = v.rows;
    options.blackCols = v.cols;
    options.maskedColumns = v.masked;
    options.lossless = v.lossless;
    options.blackDeltaColumns = v.deltaColumns;
    options.blackDeltaRows = v.deltaRows;
    Shown shown;
    ASSERT_NO_FATAL_FAILURE(Show(write(v.name, options), shown));
    ExpectShownAlike(shown, reference);
  }
}

// A shared sample's mosaic less its blacks (as the decoder gives them), from
// a red site on, at most 768 x 512 from its middle; empty when the file has
// no 2 x 2 filter the engine reads.
test_support::RawImage SceneOfSample(const fs::path& file) {
  test_support::RawImage scene;
  set_current_extension(platform::LowerExtension(file));
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  RawFileStream* stream = raw_stream_open_mapped(file, "rb");
  if (stream == nullptr) return scene;
  d->input = DecoderInput(stream);
  prepare_main_instance(*d);
  try {
    d->identify_guarded();
    int rr, rc;
    if (d->raw_image_count == 0 || !d->load_raw || !BayerRedPosition(d->cfa_pattern, &rr, &rc)) throw 0;
    LoadBuffer buffer(*d);
    run_loader(*d);
    const BlackLevels blacks = BlackLevelsOf(*d);
    const int width = d->width, height = d->height;
    scene.cols = std::min(768, (width - rc) & ~1);
    scene.rows = std::min(512, (height - rr) & ~1);
    const int top = rr + ((height - rr - scene.rows) / 2 & ~1), left = rc + ((width - rc - scene.cols) / 2 & ~1);
    for (int r = top; r < top + scene.rows; ++r)
      for (int c = left; c < left + scene.cols; ++c) {
        const int sample = d->image[size_t(r) * d->image_width + size_t(c)][d->filter_color(r, c) & 3];
        scene.data.push_back(uint16_t(std::max(0, sample - blacks.At(r, c))));
      }
  } catch (...) {
    scene = test_support::RawImage();
  }
  d->input = DecoderInput();
  raw_stream_close(stream);
  return scene;
}

// Every shared sample with a 2 x 2 filter: its scene written with one black
// and with a 2 x 2 block of blacks beside masked columns shows and saves
// alike; and the sample itself saves as a picture, not one colour.
TEST_F(BlackLevelPictures, EverySharedSampleShowsWithABlockOfBlacksAsWithOneBlack) {
  const fs::path samples = fs::path(HALVEX_SAMPLES_DIR);
  if (!fs::exists(samples)) GTEST_SKIP() << "no sample folder at " << samples;
  const std::vector<fs::path> files = testing::raw_samples(uintmax_t(kMinimumRawFileBytes));
  int compared = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const test_support::RawImage scene = SceneOfSample(file);
    Shown itself;
    const fs::path copy = folder_.path() / ("sample" + file.extension().string());
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    ASSERT_NO_FATAL_FAILURE(Show(copy, itself, false));
    EXPECT_GT(itself.saves[2]->GreenRange(), 64) << "a flat picture";
    if (scene.data.empty()) continue;
    ++compared;
    // Sixteen bits with room above the scene for the blacks.
    const uint16_t highest = *std::max_element(scene.data.begin(), scene.data.end());
    test_support::TestDngOptions one;
    one.bits = 16;
    test_support::RawImage stretched = scene;
    for (uint16_t& v : stretched.data) v = uint16_t(uint32_t(v) * 65535 / std::max<uint16_t>(highest, 1));
    one.blackLevels = {4096};
    test_support::TestDngOptions block = one;
    block.blackLevels = {4096 + 40, 4096 - 24, 4096 + 8, 4096 - 32};
    block.blackRows = block.blackCols = 2;
    block.maskedColumns = 32;
    Shown withOne, withBlock;
    const fs::path onePath = folder_.path() / "one.dng", blockPath = folder_.path() / "block.dng";
    test_support::WriteBytes(onePath, test_support::MakeDngOfMosaic(test_support::RaisedByBlacks(stretched, one), one));
    test_support::WriteBytes(blockPath,
                             test_support::MakeDngOfMosaic(test_support::RaisedByBlacks(stretched, block), block));
    ASSERT_NO_FATAL_FAILURE(Show(onePath, withOne));
    ASSERT_NO_FATAL_FAILURE(Show(blockPath, withBlock));
    ExpectShownAlike(withBlock, withOne);
  }
  EXPECT_GT(compared, 0) << "no sample with a 2 x 2 filter";
}

}  // namespace
}  // namespace halvex
