// The generated DNG files of the sample folder (written by an independent
// encoder) decode sample for sample to their truth files. The loader state
// is set from the file's raw TIFF directory by a small reader here, the way
// identification would set it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/loader_harness.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test_support::LoaderHarness;

const fs::path kDngDir = fs::path(HALVEX_SAMPLES_DIR) / "dng";

// A file that can't be opened gives an empty vector rather than an error.
std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Pgm {
  int width = 0, height = 0;
  std::vector<uint16_t> samples;
};

// Failure shows only as an empty sample list: width and height may already be set when the maximum
// value is rejected, so callers test samples, not the size.
Pgm read_gz_pgm(const fs::path& p) {
  Pgm pgm;
  gzFile f = gzopen(p.string().c_str(), "rb");
  if (!f) return pgm;
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  // gzread returns 0 at the end and a negative number on error; both end the loop, so a damaged
  // archive leaves the bytes unpacked so far.
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  gzclose(f);
  // "P5" width height maxval, each followed by whitespace.
  size_t pos = 0;
  // Stops on the whitespace after a token without consuming it; the next call skips it.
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
  // Exactly one whitespace byte separates the header from the samples. Skipping more would swallow
  // sample bytes that happen to equal a space or newline.
  ++pos;
  // Samples are stored high byte first, so bytes 0x01 0x02 give 258. Short data ends the list
  // early.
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

// Parses everything in the constructor and copies the tag values out, so later changes to the
// bytes don't affect directories already read. Pointers from raw_directory() point into this
// object and last only as long as it does.
class TinyTiffReader {
 public:
  explicit TinyTiffReader(const std::vector<uint8_t>& b) : b_(b) {
    // The byte order must be known before the first u32 call, which depends on it.
    little_ = b_.size() > 8 && b_[0] == 'I';
    read_directory(u32(4), 0);
  }
  bool little_endian() const { return little_; }
  // The directory of the mosaic raw image (the one with a CFA pattern).
  const TiffDirectory* raw_directory() const {
    // A sub-directory is stored before its parent, so it is found first if both carry the tag.
    for (const auto& d : dirs_)
      if (d.count(33422)) return &d;
    return nullptr;
  }

 private:
  // A read past the end yields 0 instead of failing, so damaged offsets turn into empty
  // directories or zero values.
  uint32_t u16(size_t at) const {
    if (at + 2 > b_.size()) return 0;
    return little_ ? uint32_t(b_[at] | b_[at + 1] << 8) : uint32_t(b_[at] << 8 | b_[at + 1]);
  }
  uint32_t u32(size_t at) const {
    if (at + 4 > b_.size()) return 0;
    return little_ ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  }
  void read_directory(uint32_t at, int depth) {
    // The depth limit ends the recursion when sub-directory offsets form a loop.
    if (depth > 4 || at == 0 || at + 2 > b_.size()) return;
    TiffDirectory dir;
    const uint32_t count = u16(at);
    for (uint32_t i = 0; i < count; ++i) {
      // A directory is a 2-byte count followed by 12-byte entries: tag, type, value count, then
      // the value or its offset.
      const size_t e = at + 2 + 12 * i;
      const uint32_t tag = u16(e), type = u16(e + 2), n = u32(e + 4);
      const uint32_t size = type == 3 ? 2 : (type == 4 || type == 13) ? 4 : type == 5 ? 8 : 1;
      TiffTag t;
      // Values of up to four bytes in total sit in the entry itself: two 16-bit values are stored
      // in place, while three need six bytes and are reached through an offset.
      t.value_position = size * n <= 4 ? uint32_t(e + 8) : u32(e + 8);
      // The cap keeps a damaged count from filling memory.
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

// Sets the loader's state from the raw directory; returns the loader.
DecoderRoutine set_state_from_directory(LoaderHarness& h, const TiffDirectory& dir, bool little_endian) {
  // First value of a tag, or the fallback when the tag is absent or empty.
  auto one = [&](uint16_t tag, uint32_t fallback = 0) {
    auto it = dir.find(tag);
    return it == dir.end() || it->second.values.empty() ? fallback : it->second.values[0];
  };
  const int w = int(one(256)), hgt = int(one(257));
  h.geometry(w, hgt, w, hgt);
  Decoder& d = *h.d;
  d.byte_order = little_endian ? 0x4949 : 0x4D4D;
  d.dng_format_version = 0x01040000;
  d.bits_per_sample = one(258);
  d.samples_per_pixel = one(277, 1);
  d.raw_image_count = 1;
  d.compression = one(259);
  // Two-by-two CFA pattern as the filter word: two bits per position.
  const std::vector<uint32_t>& pattern = dir.at(33422).values;
  // Eight rows of two columns at two bits each fill 32 bits, the 2x2 pattern repeating down the
  // rows. Pattern 0,1,1,2 gives 0 | 1<<2 | 1<<4 | 2<<6 = 0x94 for two rows, and 0x94949494 in all.
  d.cfa_pattern = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 2; ++c) d.cfa_pattern |= (pattern[(r % 2) * 2 + c] & 3) << (2 * (2 * r + c));
  // The largest int stands for an undivided image; the branches below replace it only when there
  // are several pieces.
  d.tile_cols = d.tile_rows = 2147483647;
  if (dir.count(322)) {
    const TiffTag& offsets = dir.at(324);
    // With several tiles data_offset is the position of the offset list in the file; with a single
    // one it is the position of the data itself.
    if (offsets.values.size() > 1) {
      d.tile_cols = one(322);
      d.tile_rows = one(323);
      d.data_offset = int32_t(offsets.value_position);
    } else {
      d.data_offset = int32_t(offsets.values[0]);
    }
  } else {
    const TiffTag& offsets = dir.at(273);
    if (d.compression == 7 && offsets.values.size() > 1) {
      // Several lossless strips: pieces as wide as the image.
      d.tile_cols = uint32_t(w);
      d.tile_rows = one(278);
      d.data_offset = int32_t(offsets.value_position);
    } else {
      // Uncompressed strips also come here, however many there are, with only the first offset
      // kept.
      d.data_offset = int32_t(offsets.values[0]);
    }
  }
  return d.compression == 7 ? &Decoder::dng_ljpeg_load_raw : &Decoder::packed_dng_load_raw;
}

// linearised selects the truth file and whether the file's table is copied into the tone curve, so
// one DNG can be checked both ways.
struct SampleCase {
  const char* name;
  bool linearised;
};

class DngSampleFiles : public ::testing::TestWithParam<SampleCase> {};

TEST_P(DngSampleFiles, DecodeToTheirTruth) {
  const SampleCase& k = GetParam();
  const fs::path dng = kDngDir / (std::string(k.name) + ".dng");
  if (!fs::exists(dng)) GTEST_SKIP() << "no sample folder " << kDngDir;
  const Pgm truth = read_gz_pgm(kDngDir / (std::string(k.name) + (k.linearised ? ".truth-linear.pgm.gz" : ".truth.pgm.gz")));
  ASSERT_FALSE(truth.samples.empty());
  std::vector<uint8_t> bytes = read_file(dng);
  TinyTiffReader tiff(bytes);
  const TiffDirectory* dir = tiff.raw_directory();
  ASSERT_NE(dir, nullptr);
  LoaderHarness h(bytes);
  const DecoderRoutine loader = set_state_from_directory(h, *dir, tiff.little_endian());
  ASSERT_EQ(h.d->raw_width, truth.width);
  ASSERT_EQ(h.d->raw_height, truth.height);
  if (dir->count(273) && h.d->compression == 1) {
    // The packed loader reads on from the first strip: the strips must follow
    // one another.
    const auto& off = dir->at(273).values;
    const auto& len = dir->at(279).values;
    for (size_t i = 1; i < off.size(); ++i) ASSERT_EQ(off[i], off[i - 1] + len[i - 1]);
  }
  // The table has one entry per 12-bit value and must be in place before the load.
  if (k.linearised) {
    const std::vector<uint32_t>& table = dir->at(50712).values;
    ASSERT_EQ(table.size(), 4096u);
    for (size_t i = 0; i < table.size(); ++i) h.d->tone_curve[i] = uint16_t(table[i]);
  }
  h.load(loader);
  EXPECT_EQ(h.d->data_error_count, 0);
  // Every mismatch is counted but only the first four are printed, so a wholly wrong decode
  // doesn't flood the log.
  size_t mismatches = 0;
  for (int r = 0; r < truth.height; ++r)
    for (int c = 0; c < truth.width; ++c)
      if (h.mosaic(r, c) != truth.samples[size_t(r) * truth.width + c] && ++mismatches < 5)
        ADD_FAILURE() << k.name << " at " << r << "," << c << ": " << h.mosaic(r, c) << " instead of "
                      << truth.samples[size_t(r) * truth.width + c];
  EXPECT_EQ(mismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P(Generated, DngSampleFiles,
                         ::testing::Values(SampleCase{"rggb-10bit-ljpeg-tiles", false},
                                           SampleCase{"gbrg-16bit-ljpeg-strip-orient8", false},
                                           SampleCase{"bggr-12bit-linearization", false},
                                           SampleCase{"bggr-12bit-linearization", true},
                                           SampleCase{"grbg-12bit-packed-ifd0", false}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so other
                           // characters are replaced. The suffix keeps the two cases of the same
                           // file distinct.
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
  // More than one offset also means that tile_rows is set from the file, which the comparison
  // below uses as its row limit.
  ASSERT_GE(offsets.size(), 6u);
  // The directory was read from the whole file, so the loader state still describes all tiles
  // while the data stops 1000 bytes after the start of the sixth.
  bytes.resize(offsets[5] + 1000);
  LoaderHarness h(bytes);
  const DecoderRoutine loader = set_state_from_directory(h, *dir, tiff.little_endian());
  ASSERT_NO_THROW(h.load(loader));
  EXPECT_GE(h.d->data_error_count, 1);
  const int tile_rows = int(h.d->tile_rows);
  for (int r = 0; r < tile_rows; ++r)
    for (int c = 0; c < truth.width; ++c)
      ASSERT_EQ(h.mosaic(r, c), truth.samples[size_t(r) * truth.width + c]) << r << "," << c;
}

}  // namespace
}  // namespace halvex
