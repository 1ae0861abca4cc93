// The generated DNG files of the sample folder (written by an independent
// encoder) decode sample for sample to their truth files, identified and
// loaded as the probe and the engine do. A small TIFF reader here finds the
// strip layout the test checks against.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "probe/probe.h"
#include "support/sample_files.h"
#include "support/tiff_builder.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

const fs::path kDngDir = fs::path(HALVEX_SAMPLES_DIR) / "dng";

using testing::read_file;

struct Pgm {
  int width = 0, height = 0;
  std::vector<uint16_t> samples;
};

Pgm read_gz_pgm(const fs::path& p) {
  Pgm pgm;
  gzFile f = gzopen(p.string().c_str(), "rb");
  if (!f) return pgm;
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  gzclose(f);
  // "P5" width height maxval, each followed by whitespace.
  size_t pos = 0;
  auto token = [&] {
    while (pos < bytes.size() && std::isspace(bytes[pos])) ++pos;
    std::string t;
    while (pos < bytes.size() && !std::isspace(bytes[pos])) t += char(bytes[pos++]);
    return t;
  };
  if (token() != "P5") return pgm;
  pgm.width = std::stoi(token());
  pgm.height = std::stoi(token());
  if (std::stoi(token()) != 65535) return pgm;
  ++pos;
  for (size_t i = 0; i < size_t(pgm.width) * pgm.height && pos + 1 < bytes.size(); ++i, pos += 2)
    pgm.samples.push_back(uint16_t(bytes[pos] << 8 | bytes[pos + 1]));
  return pgm;
}

// What a TIFF directory says, each tag as its list of values plus where the
// values lie in the file.
struct TiffTag {
  std::vector<uint32_t> values;
  uint32_t value_position = 0;
};
using TiffDirectory = std::map<uint16_t, TiffTag>;

class TinyTiffReader {
 public:
  explicit TinyTiffReader(const std::vector<uint8_t>& b) : b_(b) {
    little_ = b_.size() > 8 && b_[0] == 'I';
    read_directory(u32(4), 0);
  }
  bool little_endian() const { return little_; }
  // The directory of the mosaic raw image (the one with a CFA pattern).
  const TiffDirectory* raw_directory() const {
    for (const auto& d : dirs_)
      if (d.count(33422)) return &d;
    return nullptr;
  }

 private:
  uint32_t u16(size_t at) const {
    if (at + 2 > b_.size()) return 0;
    return little_ ? uint32_t(b_[at] | b_[at + 1] << 8) : uint32_t(b_[at] << 8 | b_[at + 1]);
  }
  uint32_t u32(size_t at) const {
    if (at + 4 > b_.size()) return 0;
    return little_ ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  }
  void read_directory(uint32_t at, int depth) {
    if (depth > 4 || at == 0 || at + 2 > b_.size()) return;
    TiffDirectory dir;
    const uint32_t count = u16(at);
    for (uint32_t i = 0; i < count; ++i) {
      const size_t e = at + 2 + 12 * i;
      const uint32_t tag = u16(e), type = u16(e + 2), n = u32(e + 4);
      const uint32_t size = type == 3 ? 2 : (type == 4 || type == 13) ? 4 : type == 5 ? 8 : 1;
      TiffTag t;
      t.value_position = size * n <= 4 ? uint32_t(e + 8) : u32(e + 8);
      for (uint32_t k = 0; k < n && k < 100000; ++k) {
        const size_t p = t.value_position + size_t(k) * size;
        t.values.push_back(size == 2 ? u16(p) : size == 4 ? u32(p) : p < b_.size() ? b_[p] : 0);
      }
      dir[uint16_t(tag)] = t;
    }
    if (dir.count(330))
      for (uint32_t sub : dir[330].values) read_directory(sub, depth + 1);
    dirs_.push_back(dir);
  }

  const std::vector<uint8_t>& b_;
  bool little_ = true;
  std::vector<TiffDirectory> dirs_;
};

// The file identified in a main instance, its loader run through the load
// pipeline's protocol; the mosaic sample of every raw position.
struct Identified {
  std::vector<uint16_t> mosaic;
  int width = 0, height = 0, data_errors = 0;
  int32_t data_offset = 0;
  uint32_t tile_cols = 0, tile_rows = 0;
};
Identified identify_and_load(const std::vector<uint8_t>& bytes, bool linearised) {
  Identified out;
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  testing::DecoderFile f(*d, bytes);
  prepare_main_instance(*d);
  d->identify_guarded();
  EXPECT_EQ(d->load_raw == &Decoder::dng_ljpeg_load_raw || d->load_raw == &Decoder::packed_dng_load_raw, true);
  // These files have no margins: the visible image is the whole raw image.
  EXPECT_EQ(d->width, d->raw_width);
  EXPECT_EQ(d->height, d->raw_height);
  out.data_offset = d->data_offset;
  out.tile_cols = d->tile_cols;
  out.tile_rows = d->tile_rows;
  if (!d->load_raw || d->width != d->raw_width || d->height != d->raw_height) return out;
  // The truth is the stored samples, before the linearisation table.
  if (!linearised)
    for (int i = 0; i < 65536; ++i) d->tone_curve[i] = uint16_t(i);
  LoadBuffer buffer(*d);
  run_loader(*d);
  out.width = d->width;
  out.height = d->height;
  out.data_errors = d->data_error_count;
  for (int r = 0; r < out.height; ++r)
    for (int c = 0; c < out.width; ++c)
      out.mosaic.push_back(d->image[size_t(r) * d->image_width + c][d->filter_color(r, c)]);
  return out;
}

struct SampleCase {
  const char* name;
  bool linearised;
};

class DngSampleFiles : public ::testing::TestWithParam<SampleCase> {};

TEST_P(DngSampleFiles, DecodeToTheirTruth) {
  const SampleCase& k = GetParam();
  const fs::path dng = kDngDir / (std::string(k.name) + ".dng");
  if (!fs::exists(dng)) GTEST_SKIP() << "no sample folder " << kDngDir;
  const Pgm truth =
      read_gz_pgm(kDngDir / (std::string(k.name) + (k.linearised ? ".truth-linear.pgm.gz" : ".truth.pgm.gz")));
  ASSERT_FALSE(truth.samples.empty());
  std::vector<uint8_t> bytes = read_file(dng);
  TinyTiffReader tiff(bytes);
  const TiffDirectory* dir = tiff.raw_directory();
  ASSERT_NE(dir, nullptr);
  if (dir->count(273) && dir->at(259).values[0] == 1) {
    // The packed loader reads on from the first strip: the strips must follow
    // one another.
    const auto& off = dir->at(273).values;
    const auto& len = dir->at(279).values;
    for (size_t i = 1; i < off.size(); ++i) ASSERT_EQ(off[i], off[i - 1] + len[i - 1]);
  }
  const Identified got = identify_and_load(bytes, k.linearised);
  if (dir->count(273) && dir->at(273).values.size() == 1) {
    // One strip is one piece read from its offset.
    EXPECT_EQ(got.data_offset, int32_t(dir->at(273).values[0]));
    EXPECT_EQ(got.tile_rows, 0x7FFFFFFFu);
  }
  ASSERT_EQ(got.width, truth.width);
  ASSERT_EQ(got.height, truth.height);
  EXPECT_EQ(got.data_errors, 0);
  size_t mismatches = 0;
  for (size_t i = 0; i < truth.samples.size(); ++i)
    if (got.mosaic[i] != truth.samples[i] && ++mismatches < 5)
      ADD_FAILURE() << k.name << " at " << i / truth.width << "," << i % truth.width << ": " << got.mosaic[i]
                    << " instead of " << truth.samples[i];
  EXPECT_EQ(mismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P(Generated, DngSampleFiles,
                         ::testing::Values(SampleCase{"rggb-10bit-ljpeg-tiles", false},
                                           SampleCase{"gbrg-16bit-ljpeg-strip-orient8", false},
                                           SampleCase{"bggr-12bit-linearization", false},
                                           SampleCase{"bggr-12bit-linearization", true},
                                           SampleCase{"grbg-12bit-packed-ifd0", false}),
                         [](const auto& info) {
                           std::string n = std::string(info.param.name) + (info.param.linearised ? "_linear" : "");
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(DngSampleFiles, TruncatedTiledFileGivesDataErrorAndItsFirstTileRow) {
  const fs::path dng = kDngDir / "rggb-10bit-ljpeg-tiles.dng";
  if (!fs::exists(dng)) GTEST_SKIP() << "no sample folder " << kDngDir;
  const Pgm truth = read_gz_pgm(kDngDir / "rggb-10bit-ljpeg-tiles.truth.pgm.gz");
  std::vector<uint8_t> bytes = read_file(dng);
  TinyTiffReader tiff(bytes);
  const TiffDirectory* dir = tiff.raw_directory();
  ASSERT_NE(dir, nullptr);
  // Cut the file in the middle of the second tile row.
  const std::vector<uint32_t>& offsets = dir->at(324).values;
  ASSERT_GE(offsets.size(), 6u);
  bytes.resize(offsets[5] + 1000);
  const Identified got = identify_and_load(bytes, false);
  ASSERT_EQ(got.width, truth.width);
  EXPECT_GE(got.data_errors, 1);
  const int tile_rows = int(dir->at(323).values[0]);
  for (int r = 0; r < tile_rows; ++r)
    for (int c = 0; c < truth.width; ++c)
      ASSERT_EQ(got.mosaic[size_t(r) * truth.width + c], truth.samples[size_t(r) * truth.width + c]) << r << "," << c;
}

}  // namespace
}  // namespace halvex
