// Frame sizes taken from a file are bounded by what the file's data can fill
// and by a fixed ceiling: a damaged size field makes the file not loadable
// with its message, without the decoder asking for the memory first.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "probe/probe.h"
#include "support/dng_writer.h"
#include "support/tiff_builder.h"

namespace halvex {
namespace {

using testing::DecoderFile;
using testing::TiffBuilder;
using testing::TiffDir;

// An uncompressed mosaic DNG of `bits` bits whose size fields say cols x
// rows; the data holds `data_bytes` bytes.
std::vector<uint8_t> dng_claiming(uint32_t cols, uint32_t rows, size_t data_bytes, uint16_t bits = 16) {
  TiffBuilder t;
  TiffDir& e = t.ifd();
  e.longs(254, {0}).longs(256, {cols}).longs(257, {rows}).shorts(258, {bits}).shorts(259, {1});
  e.shorts(262, {32803}).ascii(271, "Maker").ascii(272, "Claims");
  e.longs(273, {4096}).shorts(277, {1}).longs(278, {rows}).longs(279, {uint32_t(data_bytes)});
  e.shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2});
  e.bytes(50706, {1, 4, 0, 0});
  t.blob(4096, std::vector<uint8_t>(data_bytes, 0x11));
  return t.build();
}

struct Claim {
  const char* name;
  uint32_t cols, rows;
  size_t data_bytes;
  uint16_t bits;
  bool loadable;
};

class FrameClaims : public ::testing::TestWithParam<Claim> {};

TEST_P(FrameClaims, LoadableOnlyWhenTheDataCanFillTheFrame) {
  const Claim& k = GetParam();
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  DecoderFile f(*d, dng_claiming(k.cols, k.rows, k.data_bytes, k.bits));
  prepare_main_instance(*d);
  d->identify_guarded();
  ASSERT_EQ(d->raw_width, k.cols);
  ASSERT_EQ(d->raw_height, k.rows);
  ASSERT_EQ(d->load_raw, &Decoder::packed_dng_load_raw);
  if (k.loadable) {
    LoadBuffer buffer(*d);
    run_loader(*d);
    // A file cut short loads what it has; the rest is a data error.
    EXPECT_EQ(d->image[0][d->filter_color(0, 0)], k.bits == 16 ? 0x1111 : 0x11);
  } else {
    EXPECT_THROW(LoadBuffer buffer(*d), FrameBeyondData);
    EXPECT_EQ(d->image, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameClaims,
                         ::testing::Values(Claim{"whole_data", 300, 200, 300 * 200 * 2, 16, true},
                                           // A file cut to a quarter of its 16-bit samples still
                                           // loads, with data errors.
                                           Claim{"cut_to_a_quarter", 300, 200, 300 * 200 * 2 / 4, 16, true},
                                           Claim{"cut_to_half_of_8_bits", 300, 200, 300 * 200 / 2, 8, true},
                                           Claim{"cut_to_a_sixth", 300, 200, 300 * 200 * 2 / 6, 16, false},
                                           // The width's high byte flipped to 0xFF in a 6000 x 4000 file.
                                           Claim{"one_flipped_size_byte", 0xFF00 | 0x70, 4000, 6000 * 4000, 8, false},
                                           Claim{"large_frame_tiny_file", 12000, 10000, 1000, 16, false}),
                         [](const ::testing::TestParamInfo<Claim>& info) { return std::string(info.param.name); });

// A DNG laid out as cameras and converters write it: a small RGB preview in
// the first directory and the raw mosaic (64 x 48, 12 bits) in a
// sub-directory, in lossless-JPEG strips or tiles or uncompressed in one
// strip. The raw directory's size fields may claim more than its data holds.
enum class RawData { lossless_strips, lossless_tiles, one_lossless_stream, uncompressed };

std::vector<uint8_t> dng_with_preview(RawData kind, uint32_t claimed_cols, uint32_t claimed_rows) {
  constexpr int kCols = 64, kRows = 48, kPreviewCols = 32, kPreviewRows = 24;
  constexpr uint32_t kDataAt = 8192;
  test_support::RawImage img;
  img.rows = kRows;
  img.cols = kCols;
  for (int i = 0; i < kRows * kCols; ++i) img.data.push_back(uint16_t((i * 37) & 0xFFF));
  test_support::LosslessLayout layout;
  if (kind == RawData::lossless_strips) layout.tile_cols = kCols, layout.tile_rows = 16;
  if (kind == RawData::lossless_tiles) layout.tile_cols = layout.tile_rows = 32;
  const std::vector<uint8_t> data = kind == RawData::uncompressed
                                        ? test_support::write_packed_rows(img, 12)
                                        : test_support::write_lossless_pieces(img, layout, kDataAt);
  const uint32_t preview_at = kDataAt + uint32_t(data.size());
  TiffBuilder t;
  TiffDir& first = t.ifd();
  TiffDir& raw = t.detached();
  first.longs(254, {1}).longs(256, {kPreviewCols}).longs(257, {kPreviewRows}).shorts(258, {8, 8, 8});
  first.shorts(259, {1}).shorts(262, {2}).ascii(271, "Maker").ascii(272, "Claims").longs(273, {preview_at});
  first.shorts(277, {3}).longs(278, {kPreviewRows}).longs(279, {kPreviewCols * kPreviewRows * 3});
  first.pointer(330, raw).bytes(50706, {1, 4, 0, 0});
  raw.longs(254, {0}).longs(256, {claimed_cols}).longs(257, {claimed_rows}).shorts(258, {12});
  raw.shorts(259, {uint16_t(kind == RawData::uncompressed ? 1 : 7)}).shorts(262, {32803}).shorts(277, {1});
  auto offset = [&](size_t i) {
    return uint32_t(data[4 * i] | data[4 * i + 1] << 8 | data[4 * i + 2] << 16 | uint32_t(data[4 * i + 3]) << 24);
  };
  if (kind == RawData::lossless_tiles) {
    raw.longs(322, {32}).longs(323, {32}).longs(324, {offset(0), offset(1), offset(2), offset(3)});
    raw.longs(325, {1, 1, 1, 1});
  } else if (kind == RawData::lossless_strips) {
    raw.longs(273, {offset(0), offset(1), offset(2)}).longs(278, {16}).longs(279, {1, 1, 1});
  } else {
    raw.longs(273, {kDataAt}).longs(278, {claimed_rows}).longs(279, {uint32_t(data.size())});
  }
  raw.shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2}).longs(50717, {4095});
  t.blob(kDataAt, data);
  t.blob(preview_at, std::vector<uint8_t>(kPreviewCols * kPreviewRows * 3, 0x80));
  return t.build();
}

// Strips or tiles that cannot cover the frame the raw directory claims, or a
// file too small for its samples: the file is damaged and not loadable. Its
// claim is not taken for the picture (asking for the memory of a frame no data
// fills), and where 65534 x 65534 wraps the formats' 32-bit size products,
// the preview is not taken for the picture either.
TEST(FrameBounds, ADngFrameItsStripsOrTilesCannotFillIsADamagedFile) {
  const struct {
    const char* name;
    RawData kind;
    uint32_t cols, rows;
    bool loadable;
  } cases[] = {
      {"lossless strips as written", RawData::lossless_strips, 64, 48, true},
      {"lossless tiles as written", RawData::lossless_tiles, 64, 48, true},
      {"one lossless stream as written", RawData::one_lossless_stream, 64, 48, true},
      {"uncompressed as written", RawData::uncompressed, 64, 48, true},
      {"strips, height claimed 65534", RawData::lossless_strips, 64, 65534, false},
      {"strips, both sides claimed 65534", RawData::lossless_strips, 65534, 65534, false},
      {"tiles, height claimed 65534", RawData::lossless_tiles, 64, 65534, false},
      {"tiles, both sides claimed 65534", RawData::lossless_tiles, 65534, 65534, false},
      {"one stream, height claimed 4096", RawData::one_lossless_stream, 64, 4096, false},
      {"uncompressed, height claimed 65534", RawData::uncompressed, 64, 65534, false},
      {"uncompressed, both sides claimed 65534", RawData::uncompressed, 65534, 65534, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
    DecoderFile f(*d, dng_with_preview(c.kind, c.cols, c.rows));
    prepare_main_instance(*d);
    d->identify_guarded();
    ASSERT_NE(d->load_raw, nullptr);
    if (!c.loadable) {
      EXPECT_THROW(LoadBuffer buffer(*d), FrameBeyondData) << d->raw_width << " x " << d->raw_height;
      EXPECT_EQ(d->image, nullptr);
      continue;
    }
    EXPECT_EQ(d->raw_width, 64);
    EXPECT_EQ(d->raw_height, 48);
    LoadBuffer buffer(*d);
    run_loader(*d);
    EXPECT_EQ(d->data_error_count, 0);
  }
}

struct Camera {
  const char* name;
  DecoderRoutine loader;
  uint32_t bits;
  uint64_t pixels;     // the raw frame
  int64_t file_bytes;  // a small file of that camera
};

TEST(FrameBounds, RealFramesOfSupportedCamerasStayLoadable) {
  const Camera cameras[] = {
      {"Phase One P65+", &Decoder::phase_one_load_raw_c, 16, 8984ull * 6732, 30'000'000},
      {"Canon EOS 5DS", &Decoder::ljpeg_load_raw, 14, 8896ull * 5920, 50'000'000},
      {"Nikon D850 lossy", &Decoder::nikon_compressed_load_raw, 14, 8288ull * 5520, 25'000'000},
      {"Sony ILCE-7RM3", &Decoder::sony_arw2_load_raw, 8, 8000ull * 5320, 41'000'000},
      {"Fujifilm GFX 50S", &Decoder::unpacked_load_raw, 16, 8280ull * 6208, 102'000'000},
      {"Pentax 645D", &Decoder::packed_dng_load_raw, 14, 7424ull * 5552, 72'000'000},
      {"Panasonic DC-G9", &Decoder::panasonic_block_load_raw, 12, 5248ull * 3920, 23'600'000},
      {"Canon PowerShot G1 CRW", &Decoder::canon_compressed_load_raw, 10, 2144ull * 1560, 2'500'000},
  };
  for (const Camera& c : cameras) EXPECT_GE(loadable_frame_pixels(c.loader, c.bits, c.file_bytes), c.pixels) << c.name;
}

TEST(FrameBounds, TheCeilingHoldsWhateverTheFileSize) {
  EXPECT_EQ(loadable_frame_pixels(&Decoder::unpacked_load_raw, 16, int64_t{1} << 40), kMaxFramePixels);
  EXPECT_EQ(loadable_frame_pixels(&Decoder::dng_ljpeg_load_raw, 16, int64_t{1} << 40), kMaxFramePixels);
  // A CRW directory with one flipped byte claims 65535 x 65535 pixels.
  EXPECT_LT(kMaxFramePixels, 65535ull * 65535);
  EXPECT_EQ(loadable_frame_pixels(&Decoder::unpacked_load_raw, 16, 0), 0u);
  EXPECT_EQ(loadable_frame_pixels(&Decoder::unpacked_load_raw, 16, -5), 0u);
  // Entropy codes spend a bit per pixel at least, block codings far less,
  // plain samples their depth.
  EXPECT_EQ(loadable_frame_pixels(&Decoder::ljpeg_load_raw, 14, 1000), 16000u);
  EXPECT_EQ(loadable_frame_pixels(&Decoder::canon_compressed_load_raw, 10, 1000), 512000u);
  EXPECT_EQ(loadable_frame_pixels(&Decoder::unpacked_load_raw, 16, 1000), 2000u);
  EXPECT_EQ(loadable_frame_pixels(&Decoder::packed_dng_load_raw, 4, 1000), 4000u);
}

long address_space_in_use() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7)) * 1024;
  return -1;
}

// In a child process: 256 MB of address space beyond what the process holds
// now (the claimed frame would need 960 MB), then the probe's load.
// Unused under the address sanitizer, which skips the test.
[[noreturn, maybe_unused]] void probe_under_limit(const std::string& path) {
  const long in_use = address_space_in_use();
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = rlim_t(in_use + (256l << 20));
  if (in_use < 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  probe::ProbeOptions options;
  options.load = true;
  const std::string line = probe::probe_file(path, options);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::_Exit(line.find("larger than its data can fill") != std::string::npos ? 0 : 1);
}

#if defined(__SANITIZE_ADDRESS__)
#define HALVEX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALVEX_UNDER_ASAN 1
#endif
#endif

TEST(FrameBounds, ProbeRefusesAClaimedFrameUnderATightAddressSpaceLimit) {
#ifdef HALVEX_UNDER_ASAN
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
  const std::string path = ::testing::TempDir() + "frame_bounds_claim.dng";
  {
    const std::vector<uint8_t> bytes = dng_claiming(12000, 10000, 1000);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(probe_under_limit(path), ::testing::ExitedWithCode(0), "cannot be loaded");
  std::remove(path.c_str());
#endif
}

}  // namespace
}  // namespace halvex
