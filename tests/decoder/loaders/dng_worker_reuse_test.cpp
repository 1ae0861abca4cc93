// The parallel lossless DNG loader keeps its worker instances from one load
// to the next: a later load builds none, and nothing of the earlier load (its
// data errors, curve, geometry or input) reaches it.
#include <gtest/gtest.h>
#include <omp.h>

#include <vector>

#include "support/dng_writer.h"
#include "support/loader_harness.h"

namespace halvex {
namespace {

using test_support::LoaderHarness;
using test_support::LosslessLayout;
using test_support::RawImage;
using test_support::test_picture;

struct Piece {
  RawImage img;
  int bits, tile_cols, tile_rows;
  size_t offset = 0;
  bool curve = false;
};

void set_up(LoaderHarness& h, const Piece& p) {
  h.geometry(p.img.cols, p.img.rows, p.img.cols, p.img.rows);
  h.d->dng_format_version = 0x01040000;
  h.d->byte_order = 0x4949;
  h.d->bits_per_sample = uint32_t(p.bits);
  h.d->samples_per_pixel = 1;
  h.d->raw_image_count = 1;
  h.d->cfa_pattern = 0x94949494;
  h.d->data_offset = int32_t(p.offset);
  h.d->tile_cols = uint32_t(p.tile_cols);
  h.d->tile_rows = uint32_t(p.tile_rows);
  for (int i = 0; i < 65536; ++i) h.d->tone_curve[i] = uint16_t(p.curve && i < 4096 ? 4095 - i : i);
}

class ThreeThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = omp_get_max_threads();
    omp_set_num_threads(3);
  }
  void TearDown() override { omp_set_num_threads(saved_); }

 private:
  int saved_ = 1;
};

TEST_F(ThreeThreads, DngWorkersAreKeptAndStartEachLoadFresh) {
  // A damaged image (data errors in the workers), then a whole one of
  // another size, depth and curve, then the damaged one again.
  Piece damaged{RawImage{64, 96, 1, test_picture(64, 96, 1, 12, 3)}, 12, 32, 16};
  LosslessLayout la;
  la.tile_cols = 32;
  la.tile_rows = 16;
  std::vector<uint8_t> a = test_support::write_lossless_pieces(damaged.img, la);
  a.resize(a.size() * 2 / 3);
  Piece whole{RawImage{80, 150, 1, test_picture(80, 150, 1, 14, 9)}, 14, 48, 32, a.size(), true};
  LosslessLayout lb;
  lb.tile_cols = 48;
  lb.tile_rows = 32;
  lb.precision = 14;
  lb.predictor = 6;
  const std::vector<uint8_t> b = test_support::write_lossless_pieces(whole.img, lb, uint32_t(a.size()));
  std::vector<uint8_t> bytes = a;
  bytes.insert(bytes.end(), b.begin(), b.end());

  LoaderHarness kept(bytes);
  for (const Piece* p : {&damaged, &whole, &damaged}) {
    LoaderHarness fresh(bytes);
    set_up(fresh, *p);
    fresh.load(&Decoder::dng_ljpeg_load_raw_serial);
    set_up(kept, *p);
    const int errors_before = kept.d->data_error_count;
    kept.load(&Decoder::dng_ljpeg_load_raw_parallel);
    EXPECT_TRUE(kept.buffer == fresh.buffer) << p->img.cols;
    EXPECT_EQ(kept.d->data_error_count - errors_before, fresh.d->data_error_count) << p->img.cols;
    EXPECT_EQ(kept.d->input.tell(), fresh.d->input.tell()) << p->img.cols;
    // Every load runs on the three instances the first one built.
    EXPECT_EQ(kept.d->dng_worker_instances(), 3u);
  }
  EXPECT_GT(kept.d->data_error_count, 0);

  // More threads than instances: the kept ones start afresh beside new ones.
  omp_set_num_threads(5);
  LoaderHarness fresh(bytes);
  set_up(fresh, whole);
  fresh.load(&Decoder::dng_ljpeg_load_raw_serial);
  set_up(kept, whole);
  kept.load(&Decoder::dng_ljpeg_load_raw_parallel);
  EXPECT_TRUE(kept.buffer == fresh.buffer);
  EXPECT_EQ(kept.d->dng_worker_instances(), 5u);
}

}  // namespace
}  // namespace halvex
