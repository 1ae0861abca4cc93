// Random files and random state for the Kodak, medium-format, Rollei and
// small-format loaders: each either decodes, reports data errors or abandons
// the file, and never writes outside the image buffer (the harness checks
// the guard area; the sanitizer build checks everything else).
#include <gtest/gtest.h>

#include <random>

#include "support/loader_harness.h"

namespace halvex {
namespace {

using test_support::LoaderHarness;

const DecoderRoutine kLoaders[] = {
    &Decoder::kodak_dc120_rows_load_raw, &Decoder::kodak_c330_load_raw,        &Decoder::kodak_c603_load_raw,
    &Decoder::kodak_262_load_raw,        &Decoder::kodak_65000_cfa_load_raw,   &Decoder::kodak_65000_ycc_load_raw,
    &Decoder::kodak_65000_rgb_load_raw,  &Decoder::kodak_radc_blocks_load_raw, &Decoder::phase_one_plain_load_raw,
    &Decoder::phase_one_load_raw_c,      &Decoder::hasselblad_load_raw,        &Decoder::leaf_hdr_load_raw,
    &Decoder::sinar_4shot_load_raw,      &Decoder::imacon_rgb_load_raw,        &Decoder::rollei_10bit_load_raw,
    &Decoder::eight_bit_load_raw,        &Decoder::minolta_rd_tiles_load_raw,  &Decoder::quicktake_load_raw,
};

class HostileInput : public ::testing::TestWithParam<DecoderRoutine> {};

TEST_P(HostileInput, RandomFilesAndStateStayInBounds) {
  std::mt19937 rng(12345);
  auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
  const uint32_t patterns[] = {0, 1, 0x94949494, 0x61616161, 0x16161616};
  for (int iteration = 0; iteration < 150; ++iteration) {
    LoaderHarness h;
    const int size = (int[]){0, 7, 100, 3000, 20000}[pick(5)];
    h.file.resize(size_t(size));
    // Mostly zeros or mostly ones make long runs of codes; random bytes the rest.
    const int fill = pick(3);
    for (auto& b : h.file) b = fill == 0 ? 0 : fill == 1 ? uint8_t(rng() % 4 ? 0xFF : rng()) : uint8_t(rng());
    const int rw = pick(3) ? pick(70) : pick(2000);
    const int rh = pick(3) ? pick(70) : pick(2000);
    int w = pick(2) ? rw : pick(80);
    if (pick(3) == 0) w = 4 * pick(20);
    const int ht = pick(2) ? rh : pick(80);
    h.geometry(rw, rh, w, ht, pick(3) ? 0 : pick(5), pick(3) ? 0 : pick(5));
    Decoder& d = *h.d;
    d.cfa_pattern = patterns[pick(5)];
    d.byte_order = pick(2) ? 0x4949 : 0x4D4D;
    d.data_offset = pick(4) ? pick(size + 1) : int32_t(rng());
    d.strip_start = pick(4) ? pick(size + 1) : int32_t(rng());
    d.samples_per_pixel = uint32_t(pick(7));
    d.tile_rows = uint32_t(pick(6));
    d.loader_flags = pick(2) ? 0 : rng();
    d.kodak_bits_code = pick(2) ? 243 : 72;
    d.white_level = uint32_t(pick(65536));
    PhaseOneInfo& p = d.phase_one_info;
    p.raw_format = (int[]){0, 1, 2, 5, 8}[pick(5)];
    p.key_position = pick(size + 1);
    p.sensor_black = pick(3) ? pick(300) : int32_t(rng());
    p.quadrant_column = pick(80);
    p.quadrant_row = pick(80);
    p.column_black_start = pick(2) ? 0 : pick(size + 1);
    p.row_black_start = pick(2) ? 0 : pick(size + 1);
    try {
      h.load(GetParam());
    } catch (int code) {
      EXPECT_EQ(code, 1);
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The Hasselblad rows with a code list whose symbols include lengths far
// beyond 16 and random data behind it.
TEST(HostileInput, HasselbladRowsWithWildLengths) {
  std::mt19937 rng(77);
  std::vector<uint8_t> list(16, 0);
  list[7] = 255;  // 255 codes of 8 bits: symbols 0 to 254
  for (int i = 0; i < 255; ++i) list.push_back(uint8_t(i));
  for (int iteration = 0; iteration < 40; ++iteration) {
    LoaderHarness h;
    h.file.resize(size_t(rng() % 5000));
    for (auto& b : h.file) b = uint8_t(rng());
    const int rw = int(rng() % 40), rh = int(rng() % 40);
    h.geometry(rw, rh, int(rng() % 41), int(rng() % 41), int(rng() % 3), int(rng() % 3));
    h.d->cfa_pattern = rng() % 2 ? 0 : 0x94949494;
    h.d->samples_per_pixel = uint32_t(rng() % 7);
    h.d->loader_flags = rng();
    HuffmanTable table = h.d->make_decoder(list.data(), list.size());
    LjpegDecoder jh{};
    jh.predictor = 11;
    jh.huffman_tables[0] = table.get();
    try {
      h.run([&] { Decoder::guarded_call([&] { h.d->hasselblad_decode_rows(jh); }); });
    } catch (int code) {
      EXPECT_EQ(code, 1);
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Loaders, HostileInput, ::testing::ValuesIn(kLoaders),
                         [](const auto& info) { return std::string(decoder_routine_name(info.param)); });

}  // namespace
}  // namespace halvex
