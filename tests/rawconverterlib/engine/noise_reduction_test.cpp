#include "rawconverterlib/engine/noise_reduction.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "decoder/decoder.h"
#include "rawconverterlib/engine/pixel_buffer.h"
#include "rawconverterlib/engine/render_window.h"
#include "support/engine_files.h"
#include "support/openmp_test_threads.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;

constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr double kDefaultStrength = 87.5;  // the pipeline's strength for a noise level of 0
constexpr int kPatch = 6, kBorderExtra = 2;
constexpr size_t kWorkMemory = size_t(2) * 12 * 1024 * 1024;
constexpr int kSceneTiles = 4;  // 2 x 2 tiles of 512 work pixels

struct Frame {
  Frame(int w, int h) : width(w), height(h), pixels(size_t(w) * h * 3, 0) {}
  uint16_t* at(int x, int y) { return &pixels[(size_t(y) * width + x) * 3]; }
  const uint16_t* at(int x, int y) const { return &pixels[(size_t(y) * width + x) * 3]; }
  ptrdiff_t stride() const { return ptrdiff_t(width) * 6; }
  int width, height;
  std::vector<uint16_t> pixels;
};

// Grey levels from level(x, y) with independent Gaussian noise per sample.
Frame NoisyFrame(int w, int h, double sigma, const std::function<int(int, int)>& level, unsigned seed = 5) {
  Frame f(w, h);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) f.at(x, y)[c] = uint16_t(std::clamp(level(x, y) + noise(rng), 0.0, 65535.0));
  return f;
}

Frame Filter(const Frame& in, double strength = kDefaultStrength, const std::atomic<bool>* abort = nullptr,
             bool* completed = nullptr) {
  static const std::atomic<bool> kNoAbort{false};
  Frame out(in.width, in.height);
  const bool ok =
      NonLocalMeansFilter(in.pixels.data(), in.stride(), out.pixels.data(), out.stride(), 0, 0, in.width, in.height,
                          kPatch, strength, 0, 0, 0, kIdentity, kBorderExtra, abort ? *abort : kNoAbort);
  if (completed) *completed = ok;
  else EXPECT_TRUE(ok);
  return out;
}

// Standard deviation of one channel over the frame less a border.
double StdDev(const Frame& f, int channel, int border = 8) {
  double sum = 0, sum2 = 0;
  size_t n = 0;
  for (int y = border; y < f.height - border; ++y)
    for (int x = border; x < f.width - border; ++x) {
      const double v = f.at(x, y)[channel];
      sum += v;
      sum2 += v * v;
      ++n;
    }
  const double mean = sum / double(n);
  return std::sqrt(sum2 / double(n) - mean * mean);
}

TEST(NoiseFilterWeights, TableValues) {
  EXPECT_FLOAT_EQ(NoiseFilterWeight(0), 1.0f);
  EXPECT_FLOAT_EQ(NoiseFilterWeight(100), float(std::pow(1.0 - (100.0 / 256) * (100.0 / 256), 8)));
  EXPECT_NEAR(NoiseFilterWeight(194), 0.00107, 0.00001);
  EXPECT_NEAR(NoiseFilterWeight(195), 0.00096, 0.00001);  // the first below 0.001 is kept
  for (int i = 196; i < 256; ++i) EXPECT_EQ(NoiseFilterWeight(i), 0.0f) << i;
  EXPECT_EQ(NoiseFilterWeight(-1), 0.0f);
  EXPECT_EQ(NoiseFilterWeight(256), 0.0f);
}

// The scaled patch distance of two grey pixels with independent noise sigma
// per sample has the mean 1.023 (k sigma)^2, k = 680 / strength / 256: nine
// squared differences of Y, U and V, times 0.25. Far below the weight
// table's width every candidate counts, and the 36 of the block average the
// noise down by 6; far above it only the pixel itself counts.
struct NoiseCase {
  double sigma;
  double strength;
  double lowest, highest;  // bounds of the ratio of standard deviations
};
class NoiseFilterStrengths : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(NoiseFilterStrengths, LowersTheNoiseOfAFlatFrameByTheImpliedFactor) {
  const NoiseCase& nc = GetParam();
  const Frame in = NoisyFrame(300, 260, nc.sigma, [](int, int) { return 20000; });
  const Frame out = Filter(in, nc.strength);
  for (int c = 0; c < 3; ++c) {
    const double ratio = StdDev(out, c) / StdDev(in, c);
    EXPECT_GE(ratio, nc.lowest) << "channel " << c;
    EXPECT_LE(ratio, nc.highest) << "channel " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NoiseFilterStrengths,
                         ::testing::Values(NoiseCase{50, kDefaultStrength, 1.0 / 6 * 0.92,
                                                     1.0 / 6 * 1.12},  // mean distance 2
                                           NoiseCase{100, 2 * kDefaultStrength, 1.0 / 6 * 0.92, 1.0 / 6 * 1.12},
                                           NoiseCase{300, kDefaultStrength, 0.18, 0.42},    // mean distance 85
                                           NoiseCase{1500, kDefaultStrength, 0.97, 1.0}));  // beyond the table

TEST(NoiseFilter, StrongerFilterLowersNoiseMore) {
  const Frame in = NoisyFrame(200, 200, 300, [](int, int) { return 20000; });
  double previous = 1.0;
  for (double strength : {60.0, kDefaultStrength, 150.0, 300.0}) {
    const double ratio = StdDev(Filter(in, strength), 1) / StdDev(in, 1);
    EXPECT_LT(ratio, previous) << strength;
    previous = ratio;
  }
}

TEST(NoiseFilter, KeepsAStepEdgeSharp) {
  constexpr int kEdge = 151, kDark = 10000, kBright = 40000;
  const Frame in = NoisyFrame(300, 240, 50, [](int x, int) { return x < kEdge ? kDark : kBright; });
  const Frame out = Filter(in);
  for (int c = 0; c < 3; ++c)
    for (int x = kEdge - 3; x <= kEdge + 2; ++x) {
      double sum = 0;
      for (int y = 10; y < 230; ++y) sum += out.at(x, y)[c];
      const double mean = sum / 220, expected = x < kEdge ? kDark : kBright;
      EXPECT_NEAR(mean, expected, 15) << "column " << x << " channel " << c;
      for (int y = 10; y < 230; ++y) ASSERT_NEAR(out.at(x, y)[c], expected, 200) << x << "," << y;
    }
}

TEST(NoiseFilter, EveryPixelOfTheAreaIsWrittenAndNothingBeyond) {
  for (auto [w, h] :
       {std::pair{1101, 1059}, std::pair{8700, 40}, std::pair{300, 261}, std::pair{40, 31}, std::pair{13, 13}}) {
    // The area sits at (5, 3) of a larger image.
    Frame in(w + 9, h + 7);
    for (size_t i = 0; i < in.pixels.size(); ++i) in.pixels[i] = uint16_t(20000 + i % 97);
    Frame out(w + 9, h + 7);
    std::fill(out.pixels.begin(), out.pixels.end(), 1);
    const std::atomic<bool> noAbort{false};
    ASSERT_TRUE(NonLocalMeansFilter(in.pixels.data(), in.stride(), out.pixels.data(), out.stride(), 5, 3, w, h, kPatch,
                                    kDefaultStrength, 0, 0, 0, kIdentity, kBorderExtra, noAbort));
    for (int y = 0; y < h + 7; ++y)
      for (int x = 0; x < w + 9; ++x) {
        const bool inside = x >= 5 && x < 5 + w && y >= 3 && y < 3 + h;
        for (int c = 0; c < 3; ++c)
          if (inside) ASSERT_GE(out.at(x, y)[c], 19000) << w << "x" << h << " at " << x << "," << y;
          else ASSERT_EQ(out.at(x, y)[c], 1) << w << "x" << h << " at " << x << "," << y;
      }
  }
}

// Each lane of a work pixel is one of the area's four quadrants, and a tile
// writes back its work pixels inside a border of b = 6 (block 6, extra 2) on
// every side: the filter computes those and no others. One tile of a W x H
// area spans (W + 1) / 2 + b by (H + 1) / 2 + b work pixels.
TEST(NoiseFilter, FiltersOnlyTheWorkPixelsItWritesBack) {
  struct Case {
    int w, h;
    int64_t workPixels;
  };
  constexpr int b = 6;
  auto oneTile = [](int w, int h) { return int64_t((w + 1) / 2 + b - 2 * b) * ((h + 1) / 2 + b - 2 * b); };
  const Case cases[] = {
      {40, 31, oneTile(40, 31)},
      {98, 98, oneTile(98, 98)},
      {13, 13, 1},  // the smallest area with a tile
      {12, 12, 0},  // too small for a tile: copied
      // Two tiles across: 512 and 22 work pixels wide, each 14 high.
      {1032, 16, (512 - 2 * b) * (14 - 2 * b) + (22 - 2 * b) * (14 - 2 * b)},
  };
  for (const Case& c : cases) {
    const Frame in = NoisyFrame(c.w, c.h, 300, [](int x, int y) { return 10000 + 40 * x + 25 * y; });
    Filter(in);
    EXPECT_EQ(NoiseFilterWorkPixels(), c.workPixels) << c.w << " x " << c.h;
  }
}

TEST(NoiseFilter, BlackOffsetsAndColorMatrixAreUndone) {
  // A flat coloured frame without noise comes back as it went in.
  Frame in(120, 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 120; ++x) {
      in.at(x, y)[0] = 30000;
      in.at(x, y)[1] = 12000;
      in.at(x, y)[2] = 5000;
    }
  const float matrix[9] = {1.6f, -0.4f, -0.2f, -0.3f, 1.5f, -0.2f, 0.1f, -0.6f, 1.5f};
  Frame out(120, 100);
  const std::atomic<bool> noAbort{false};
  ASSERT_TRUE(NonLocalMeansFilter(in.pixels.data(), in.stride(), out.pixels.data(), out.stride(), 0, 0, 120, 100,
                                  kPatch, kDefaultStrength, 0.01f, 0.02f, 0.005f, matrix, kBorderExtra, noAbort));
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 120; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(out.at(x, y)[c], in.at(x, y)[c], 2) << x << "," << y;
  // Matrices that cannot be undone, and black levels out of range: refused, the destination untouched.
  constexpr float kInf = std::numeric_limits<float>::infinity(), kNan = std::numeric_limits<float>::quiet_NaN();
  struct Refused {
    const char* what;
    float matrix[9];
    float black;
  };
  const Refused refused[] = {
      {"singular", {1, 2, 3, 2, 4, 6, 0, 0, 1}, 0},
      {"infinite diagonal", {kInf, 0, 0, 0, kInf, 0, 0, 0, kInf}, 0},
      {"not a number", {1, 0, 0, 0, kNan, 0, 0, 0, 1}, 0},
      {"infinite black level", {1, 0, 0, 0, 1, 0, 0, 0, 1}, kInf},
  };
  for (const Refused& r : refused) {
    Frame untouched(120, 100);
    std::fill(untouched.pixels.begin(), untouched.pixels.end(), uint16_t(0x5A5A));
    EXPECT_FALSE(NonLocalMeansFilter(in.pixels.data(), in.stride(), untouched.pixels.data(), untouched.stride(), 0, 0,
                                     120, 100, kPatch, kDefaultStrength, r.black, 0, 0, r.matrix, kBorderExtra,
                                     noAbort))
        << r.what;
    EXPECT_TRUE(std::all_of(untouched.pixels.begin(), untouched.pixels.end(), [](uint16_t v) { return v == 0x5A5A; }))
        << r.what;
  }
  // The largest finite matrix overflows on the way; the samples stored are
  // still numbers (the undefined-behaviour sanitizer's run checks the stores).
  const float huge[9] = {3e38f, 0, 0, 0, 3e38f, 0, 0, 0, 3e38f};
  EXPECT_TRUE(NonLocalMeansFilter(in.pixels.data(), in.stride(), out.pixels.data(), out.stride(), 0, 0, 120, 100,
                                  kPatch, kDefaultStrength, 0, 0, 0, huge, kBorderExtra, noAbort));
}

// Several tiles in each direction and odd sizes, so that the quadrants overlap.
Frame TiledScene() {
  return NoisyFrame(1101, 1059, 400, [](int x, int y) { return 8000 + 20 * (x % 300) + ((y / 40) % 2) * 9000; });
}

TEST(NoiseFilter, BitIdenticalBetweenRunsAndThreadCounts) {
  if (kThreadSanitizer) GTEST_SKIP() << "parallel loops run on one thread under ThreadSanitizer";
  const Frame in = TiledScene();
  UseTestThreads(1);
  const Frame serial = Filter(in);
  UseTestThreads(8);
  const Frame parallel = Filter(in);
  const Frame again = Filter(in);
  UseTestThreads(omp_get_num_procs());
  EXPECT_TRUE(serial.pixels == parallel.pixels);
  EXPECT_TRUE(parallel.pixels == again.pixels);
  EXPECT_EQ(NoiseFilterTilesDone(), kSceneTiles);
}

TEST(NoiseFilter, VectorLanesMatchThePlainArithmetic) {
  const Frame in = NoisyFrame(700, 530, 250, [](int x, int y) { return 9000 + 30 * (x % 200) + (y > 260) * 12000; });
  const float matrix[9] = {1.6f, -0.4f, -0.2f, -0.3f, 1.5f, -0.2f, 0.1f, -0.6f, 1.5f};
  Frame vector(in.width, in.height), plain(in.width, in.height);
  const std::atomic<bool> noAbort{false};
  ASSERT_TRUE(NonLocalMeansFilter(in.pixels.data(), in.stride(), vector.pixels.data(), vector.stride(), 0, 0, in.width,
                                  in.height, kPatch, kDefaultStrength, 0.01f, 0.01f, 0.01f, matrix, kBorderExtra,
                                  noAbort));
  ASSERT_TRUE(NonLocalMeansFilterPlain(in.pixels.data(), in.stride(), plain.pixels.data(), plain.stride(), 0, 0,
                                       in.width, in.height, kPatch, kDefaultStrength, 0.01f, 0.01f, 0.01f, matrix,
                                       kBorderExtra));
  EXPECT_TRUE(vector.pixels == plain.pixels);
}

// Runs the filter on a thread of its own, as the load thread does.
struct FilterThread {
  FilterThread(const Frame& in, const std::atomic<bool>& abort) : out(in.width, in.height) {
    thread = std::thread([&, this] {
      UseTestThreads(omp_get_num_procs());
      done = NonLocalMeansFilter(in.pixels.data(), in.stride(), out.pixels.data(), out.stride(), 0, 0, in.width,
                                 in.height, kPatch, kDefaultStrength, 0, 0, 0, kIdentity, kBorderExtra, abort);
      finished = true;
    });
  }
  ~FilterThread() {
    if (thread.joinable()) thread.join();
  }
  Frame out;
  std::atomic<bool> done{false}, finished{false};
  std::thread thread;
};

bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 60000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(NoiseFilterPause, ParkedAndResumedHalfWayGivesTheUninterruptedResult) {
  const Frame in = TiledScene();
  const Frame uninterrupted = Filter(in);
  const std::atomic<bool> abort{false};
  // A pending request parks the filter at its first tile boundary.
  RequestNoiseFilterPause();
  FilterThread run(in, abort);
  ASSERT_TRUE(WaitFor([] { return g_bNoiseFilterPaused.load(); }));
  EXPECT_FALSE(g_bNoiseFilterPauseRequest.load());
  EXPECT_EQ(NoiseFilterWorkBytes(), 0u);
  EXPECT_EQ(NoiseFilterTilesDone(), 0);
  // Resume, and ask again at once: it parks at the next boundary, half-way.
  ResumeNoiseFilter();
  RequestNoiseFilterPause();
  ASSERT_TRUE(WaitFor([] { return g_bNoiseFilterPaused.load(); }));
  EXPECT_EQ(NoiseFilterWorkBytes(), 0u);
  const int tilesAtPause = NoiseFilterTilesDone();
  EXPECT_GE(tilesAtPause, 1);
  EXPECT_LT(tilesAtPause, kSceneTiles);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(NoiseFilterTilesDone(), tilesAtPause);  // parked means no work
  EXPECT_FALSE(run.finished.load());
  ResumeNoiseFilter();
  run.thread.join();
  EXPECT_TRUE(run.done.load());
  EXPECT_FALSE(g_bNoiseFilterPaused.load());
  EXPECT_EQ(NoiseFilterWorkBytes(), 0u);
  EXPECT_TRUE(run.out.pixels == uninterrupted.pixels);
}

TEST(NoiseFilterPause, RequestWithdrawnBeforeABoundaryCausesNoPause) {
  const Frame in = NoisyFrame(300, 260, 200, [](int, int) { return 20000; });
  RequestNoiseFilterPause();
  ResumeNoiseFilter();
  const std::atomic<bool> abort{false};
  FilterThread run(in, abort);
  ASSERT_TRUE(WaitFor([&] { return run.finished.load(); }));
  EXPECT_TRUE(run.done.load());
  EXPECT_FALSE(g_bNoiseFilterPaused.load());
}

TEST(NoiseFilterAbort, AbortEndsARunningFilterPromptly) {
  const Frame in = TiledScene();
  std::atomic<bool> abort{false};
  FilterThread run(in, abort);
  ASSERT_TRUE(WaitFor([] { return NoiseFilterWorkBytes() == kWorkMemory; }));
  abort = true;
  run.thread.join();
  // Ended before its last tile, however long the machine took to get there.
  EXPECT_FALSE(run.done.load());
  EXPECT_LT(NoiseFilterTilesDone(), kSceneTiles);
  EXPECT_EQ(NoiseFilterWorkBytes(), 0u);
}

TEST(NoiseFilterAbort, AbortEndsAParkedFilter) {
  const Frame in = TiledScene();
  std::atomic<bool> abort{false};
  RequestNoiseFilterPause();
  FilterThread run(in, abort);
  ASSERT_TRUE(WaitFor([] { return g_bNoiseFilterPaused.load(); }));
  abort = true;
  run.thread.join();
  EXPECT_FALSE(run.done.load());
  EXPECT_FALSE(g_bNoiseFilterPaused.load());
  EXPECT_EQ(NoiseFilterTilesDone(), 0);
  EXPECT_EQ(NoiseFilterWorkBytes(), 0u);
}

TEST(NoiseFilter, StrengthFromTheNoiseLevel) {
  EXPECT_DOUBLE_EQ(NoiseFilterStrength(0.0f), 87.5);
  EXPECT_DOUBLE_EQ(NoiseFilterStrength(10000.0f), 112.5);
}

// ---------------------------------------------------------------- the engine's run

// An engine as the pipeline leaves it after the full-size image of a raw
// file: noisy full-size buffer, sizes, the finished-image flag. One engine
// serves every test (making its colour processor is dear).
RenderWindow& SharedEngine() {
  static RenderWindow* engine = CreateRenderWindow();
  return *engine;
}

struct LoadedEngine {
  explicit LoadedEngine(int w = 700, int h = 560) : engine(&SharedEngine()) {
    g_bAbortProcessing = false;
    g_bNoiseFilterReady = false;
    ResumeNoiseFilter();
    Decoder& d = main_decoder();
    d.cfa_pattern = 0x94949494u;
    d.width = uint16_t(w);
    d.height = uint16_t(h);
    engine->m_imageFile = "scene.NEF";
    engine->m_isRawImage = true;
    engine->m_noiseFiltered = false;
    engine->m_width = w;
    engine->m_height = h;
    engine->m_fullImage = MakeFullImageBuffer(w, h);
    std::mt19937 rng(9);
    std::normal_distribution<double> noise(0.0, 300.0);
    {
      PixelBufferLock lock(*engine->m_fullImage);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 3; ++c)
            lock.pixels()[size_t(y) * (engine->m_fullImage->rowStride / 2) + x * 3 + c] =
                uint16_t(std::clamp(20000.0 + noise(rng), 0.0, 65535.0));
      engine->m_fullImage->MirrorMargins();
    }
    engine->m_fullVersionFinished = true;
    g_bFullVersionReady = true;
  }
  ~LoadedEngine() {
    delete engine->m_denoisedImage;
    engine->m_denoisedImage = nullptr;
    engine->m_fullImage.reset();
    main_decoder().cfa_pattern = 0;
    engine->m_fullVersionFinished = false;
    g_bFullVersionReady = false;
    g_bNoiseFilterReady = false;
    g_bAbortProcessing = false;
  }
  RenderWindow* engine;
};

TEST(RunNoiseReduction, MakesTheDenoisedCopyOfAFinishedRawImage) {
  LoadedEngine loaded;
  RenderWindow& e = *loaded.engine;
  RunNoiseReduction(e);
  ASSERT_TRUE(g_bNoiseFilterReady.load());
  EXPECT_TRUE(e.m_noiseFiltered.load());
  ASSERT_NE(e.m_denoisedImage, nullptr);
  const PixelBuffer& d = *e.m_denoisedImage;
  EXPECT_EQ(d.allocatedWidth, 700 + 17);
  EXPECT_EQ(d.allocatedHeight, 560 + 17);
  EXPECT_EQ(d.xOffset, 8);
  EXPECT_EQ(d.yOffset, 8);
  // Same positions as the full-size image, with the noise lowered.
  double sum = 0, sum2 = 0, fullSum2 = 0;
  const int n = 600 * 460;
  for (int y = 50; y < 510; ++y)
    for (int x = 50; x < 650; ++x) {
      const double v = reinterpret_cast<const uint16_t*>(d.data + size_t(y + 8) * d.rowStride)[(x + 8) * 3 + 1];
      const double f = reinterpret_cast<const uint16_t*>(e.m_fullImage->data +
                                                         size_t(y + 8) * e.m_fullImage->rowStride)[(x + 8) * 3 + 1];
      sum += v;
      sum2 += v * v;
      fullSum2 += (f - 20000) * (f - 20000);
    }
  const double mean = sum / n;
  EXPECT_NEAR(mean, 20000, 30);
  EXPECT_LT(std::sqrt(sum2 / n - mean * mean), 0.6 * std::sqrt(fullSum2 / n));
}

// A frame on the render thread takes the ready flag as soon as the full-size
// image is there, often before the load thread reaches its filter.
TEST(RunNoiseReduction, RunsWhenAFrameHasAlreadyTakenTheReadyFlag) {
  LoadedEngine loaded(80, 60);
  g_bFullVersionReady = false;
  RunNoiseReduction(*loaded.engine);
  EXPECT_TRUE(g_bNoiseFilterReady.load());
  EXPECT_TRUE(loaded.engine->m_noiseFiltered.load());
}

TEST(RunNoiseReduction, NothingForImagesItMustNotFilter) {
  struct Case {
    const char* what;
    std::function<void(RenderWindow&)> change;
  };
  const Case cases[] = {
      {"no colour filter", [](RenderWindow&) { main_decoder().cfa_pattern = 0; }},
      {"8-bit image", [](RenderWindow& e) { e.m_imageFile = "photo.JPG"; }},
      {"float image", [](RenderWindow& e) { e.m_imageFile = "scene.exr"; }},
      {"not a raw image", [](RenderWindow& e) { e.m_isRawImage = false; }},
      {"failed load",
       [](RenderWindow& e) {
         e.m_fullVersionFinished = false;
         g_bFullVersionReady = false;
       }},
      {"aborted load", [](RenderWindow&) { g_bAbortProcessing = true; }},
      {"no full-size image", [](RenderWindow& e) { e.m_fullImage.reset(); }},
      {"the previous image's buffer", [](RenderWindow& e) { e.m_width = 640; }},
  };
  for (const Case& c : cases) {
    LoadedEngine loaded(80, 60);
    c.change(*loaded.engine);
    RunNoiseReduction(*loaded.engine);
    EXPECT_FALSE(g_bNoiseFilterReady.load()) << c.what;
    EXPECT_FALSE(loaded.engine->m_noiseFiltered.load()) << c.what;
  }
}

// The render thread's side of an export while the load thread filters: it
// parks the filter, reads the full-size image under its lock, withdraws the
// pause. A new load then aborts the next run half-way. Meant to run under
// ThreadSanitizer as well.
TEST(RunNoiseReduction, ExportParksItAndANewLoadAbortsIt) {
  LoadedEngine loaded(1400, 1100);
  RenderWindow& e = *loaded.engine;
  std::atomic<bool> finished{false};
  std::thread loadThread([&] {
    UseTestThreads(omp_get_num_procs());
    RunNoiseReduction(e);
    finished = true;
  });
  ASSERT_TRUE(WaitFor([] { return NoiseFilterTilesDone() >= 1; }));
  RequestNoiseFilterPause();
  ASSERT_TRUE(WaitFor([&] { return g_bNoiseFilterPaused.load() || finished.load(); }));
  EXPECT_TRUE(g_bNoiseFilterPaused.load());
  EXPECT_EQ(NoiseFilterWorkBytes(), 0u);
  uint64_t exported = 0;
  {
    PixelBufferLock lock(*e.m_fullImage);  // the export reads the image: no lock is held by the filter
    for (int x = 0; x < 1400 * 3; ++x) exported += lock.pixels()[x];
  }
  EXPECT_GT(exported, 0u);
  ResumeNoiseFilter();
  loadThread.join();
  EXPECT_TRUE(g_bNoiseFilterReady.load());

  // The next load: the render thread raises the abort during the filter.
  g_bNoiseFilterReady = false;
  e.m_noiseFiltered = false;
  finished = false;
  std::thread secondRun([&] {
    UseTestThreads(omp_get_num_procs());
    RunNoiseReduction(e);
    finished = true;
  });
  ASSERT_TRUE(WaitFor([] { return NoiseFilterTilesDone() >= 1; }));
  g_bAbortProcessing = true;
  secondRun.join();
  EXPECT_FALSE(g_bNoiseFilterReady.load());
  EXPECT_FALSE(e.m_noiseFiltered.load());
  EXPECT_EQ(NoiseFilterWorkBytes(), 0u);
}

// The whole engine: a raw file loads on the load thread, its noise filter is
// parked by an export on this (the render) thread, resumed, and then
// aborted by the next load. Meant to run under ThreadSanitizer as well.
TEST(RunNoiseReduction, ParkedByAnExportAndAbortedByTheNextLoadOfTheEngine) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("halvex-nr-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  test_support::TestDngOptions options;
  options.cols = 2200;  // quadrants of 1100 x 600: three by two tiles
  options.rows = 1200;
  const fs::path first = dir / "first.dng", second = dir / "second.dng";
  test_support::WriteBytes(first, test_support::MakeTestDng(options));
  options.cols = 1200;
  options.rows = 900;
  test_support::WriteBytes(second, test_support::MakeTestDng(options));
  g_demosaicMethod = 0;
  g_bAbortProcessing = false;
  ResumeNoiseFilter();
  RenderWindow* engine = CreateRenderWindow();

  engine->LoadImage(first, 0);
  // The filter of the first image is at work: memory held, a tile done.
  ASSERT_TRUE(WaitFor([] { return NoiseFilterWorkBytes() == kWorkMemory && NoiseFilterTilesDone() >= 1; }));
  RequestNoiseFilterPause();
  ASSERT_TRUE(WaitFor(
      [&] { return g_bNoiseFilterPaused.load() || engine->FinishedGeneration() == engine->RequestedGeneration(); }));
  ASSERT_TRUE(g_bNoiseFilterPaused.load()) << "the filter ended before it could park";
  EXPECT_EQ(NoiseFilterWorkBytes(), 0u);
  {
    // The export reads the full-size image under its lock meanwhile.
    ASSERT_TRUE(g_bFullVersionReady.load());
    PixelBufferLock lock(*engine->m_fullImage);
    uint64_t sum = 0;
    for (int x = 0; x < 2200 * 3; ++x) sum += lock.pixels()[size_t(600) * (engine->m_fullImage->rowStride / 2) + x];
    EXPECT_GT(sum, 0u);
  }
  EXPECT_FALSE(g_bNoiseFilterReady.load());
  ResumeNoiseFilter();

  // The next load while the filter runs again: LoadImage aborts it and waits.
  ASSERT_TRUE(WaitFor([] { return NoiseFilterWorkBytes() == kWorkMemory; }));
  engine->LoadImage(second, 1);
  EXPECT_FALSE(g_bNoiseFilterReady.load());
  ASSERT_TRUE(WaitFor([&] { return engine->FinishedGeneration() == engine->RequestedGeneration(); }));
  EXPECT_EQ(engine->LastFailure(), "");
  EXPECT_TRUE(g_bNoiseFilterReady.load());
  ASSERT_NE(engine->m_denoisedImage, nullptr);
  EXPECT_EQ(engine->m_denoisedImage->visibleWidth, engine->m_width.load());
  EXPECT_EQ(NoiseFilterWorkBytes(), 0u);
  DestroyRenderWindow(engine);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace halvex
