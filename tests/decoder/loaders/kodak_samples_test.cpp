// The Kodak DC120 and DC50 camera originals of the sample folder, with the
// values identification sets for them written out by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/loader_harness.h"

namespace halvex {
namespace {

using test_support::LoaderHarness;

struct KodakSample {
  const char* file;
  int raw_width, raw_height, width, height;
  int32_t data_offset;
  uint32_t bits_code;
  DecoderRoutine loader;
  uint32_t white_level;
};

// Identification of these files: the TIFF sub-directory gives the stored
// size, the strip offset and CompressedBitsPerPixel (numerator); the Kodak
// rules then set the visible size, the loader and the DC50 data start;
// CFAPattern 1 0 2 1 gives 0x61616161.
const KodakSample kSamples[] = {
    {"Kodak_DC120_P003908_uncompressed.KDC", 1280, 960, 848, 976, 15680, 8, &Decoder::kodak_dc120_rows_load_raw, 255},
    {"Kodak_DC50_DC0008L.KDC", 756, 504, 768, 512, 19712, 243, &Decoder::kodak_radc_blocks_load_raw, 0x3FFF},
    {"Kodak_DC50_DC0010S.KDC", 756, 504, 768, 512, 19712, 72, &Decoder::kodak_radc_blocks_load_raw, 0x3FFF},
};

std::string sample_path(const char* name) { return std::string(HALVEX_SAMPLES_DIR) + "/digicam_corpus/" + name; }

bool read_sample(const char* name, std::vector<uint8_t>& out) {
  std::ifstream in(sample_path(name), std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

class KodakSampleTest : public ::testing::TestWithParam<KodakSample> {};

TEST_P(KodakSampleTest, DecodesWithoutDataErrors) {
  const KodakSample& s = GetParam();
  LoaderHarness h;
  if (!read_sample(s.file, h.file)) GTEST_SKIP() << "missing " << s.file;
  h.geometry(s.raw_width, s.raw_height, s.width, s.height);
  h.d->data_offset = s.data_offset;
  h.d->kodak_bits_code = s.bits_code;
  h.d->cfa_pattern = 0x61616161;
  h.load(s.loader);
  EXPECT_EQ(h.d->data_error_count, 0);
  EXPECT_EQ(h.d->white_level, s.white_level);

  // Every visible cell got its sample, and the picture has content to its
  // last row and column: no channel is flat and the means are mid-range.
  const int w = s.width, ht = s.height;
  double sum[4] = {};
  double count[4] = {};
  uint16_t lo[4] = {65535, 65535, 65535, 65535}, hi[4] = {};
  for (int r = 0; r < ht; ++r) {
    for (int c = 0; c < w; ++c) {
      const int f = h.d->filter_color(r, c);
      const uint16_t v = h.at(r, c, f);
      ASSERT_NE(v, LoaderHarness::kUntouched) << r << "," << c;
      sum[f] += v;
      count[f] += 1;
      lo[f] = std::min(lo[f], v);
      hi[f] = std::max(hi[f], v);
    }
  }
  for (int f = 0; f < 3; ++f) {
    ASSERT_GT(count[f], 0);
    const double mean = sum[f] / count[f];
    EXPECT_GT(mean, 0.03 * s.white_level) << "channel " << f;
    EXPECT_LT(mean, 0.9 * s.white_level) << "channel " << f;
    EXPECT_GT(hi[f] - lo[f], int(s.white_level / 8)) << "channel " << f;
  }
  auto line_spread = [&](bool row_line, int index) {
    int lo_v = 65535, hi_v = 0;
    for (int i = 0; i < (row_line ? w : ht); ++i) {
      const int r = row_line ? index : i, c = row_line ? i : index;
      const int v = h.mosaic(r, c);
      lo_v = std::min(lo_v, v);
      hi_v = std::max(hi_v, v);
    }
    return hi_v - lo_v;
  };
  EXPECT_GT(line_spread(true, ht - 1), 0) << "last row flat";
  EXPECT_GT(line_spread(false, w - 1), 0) << "last column flat";
}

INSTANTIATE_TEST_SUITE_P(Corpus, KodakSampleTest, ::testing::ValuesIn(kSamples), [](const auto& info) {
  std::string n = info.param.file;
  n = n.substr(0, n.find('.'));
  for (char& c : n)
    if (!isalnum(uint8_t(c))) c = '_';
  return n;
});

// The DC120's compressed modes store JPEG data, which this decoder does not
// decode: identification picks the Kodak JPEG stand-in and the file reports
// itself as not loadable.
TEST(KodakSamples, Dc120JpegModeIsNotLoadable) {
  LoaderHarness h;
  if (!read_sample("Kodak_DC120_P003913_good.KDC", h.file)) GTEST_SKIP() << "missing sample";
  h.geometry(1280, 960, 848, 976);
  h.d->data_offset = 15680;
  h.d->compression = 7;
  EXPECT_THROW(h.load(&Decoder::kodak_jpeg_stub_load_raw), UnsupportedRawData);
  EXPECT_EQ(h.buffer[0], LoaderHarness::kUntouched);
}

}  // namespace
}  // namespace halvex
