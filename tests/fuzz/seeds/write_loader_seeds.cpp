// Writes the seed corpora of the loader fuzz targets: small frames, each a
// loader frame header (see ../loader_fuzz_frame.h) and data encoded the way
// the loader reads it, by the encoders of the tests where there is one and
// as plain or random bytes in the loader's layout otherwise.
//
//   build/release/tests/fuzz/halvex-fuzz-write-loader-seeds tests/fuzz/corpus
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/ljpeg_encoder.h"
#include "support/pentax_nikon_encoder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The header fields in their natural units; frame_header() codes them.
struct Frame {
  // Picks the loader within one fuzz target, so the numbers start again at 0 in each seed folder.
  int loader = 0;
  int raw_width = 32, raw_height = 24;
  int width = 0, height = 0;  // 0: the raw size
  int left = 0, top = 0;
  int bits = 12;
  int flags = 0;
  int layout = 0;  // index of kLayouts
  bool four_colors = false;
  bool big_endian = false;
  int switches = 0;  // bits 1-7 of byte 13
  int data_offset = 0;
  int compression = 0;
  int samples = 1;
  int images = 1;
  int shot = 0;
  int tile_cols = 0, tile_rows = 0;
  // Extra values whose meaning changes with the loader; some seeds pack two numbers into one, as
  // in 8u << 16 | 200.
  uint32_t a = 0, b = 0;
};

// Low byte first. Only the low 16 bits survive: put16(out, 0x12345) appends 0x45, 0x23.
void put16(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void put32(Bytes& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put16_order(Bytes& out, uint32_t v, bool big) {
  if (big) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
  } else {
    put16(out, v);
  }
}
// Big-endian output sends the high half first and swaps the bytes of each half: 608 becomes 00 00
// 02 60.
void put32_order(Bytes& out, uint32_t v, bool big) {
  if (big) {
    put16_order(out, v >> 16, true);
    put16_order(out, v & 0xFFFF, true);
  } else {
    put32(out, v);
  }
}

// Codes a frame as 32 bytes. The header's own numbers are low byte first even when big_endian is
// set, which is just a flag in byte 13. Values must fit their fields, as the casts drop higher
// bits.
Bytes frame_header(const Frame& f) {
  const int width = f.width ? f.width : f.raw_width;
  const int height = f.height ? f.height : f.raw_height;
  Bytes h;
  h.push_back(uint8_t(f.loader));
  // Sizes are stored less 22, so 32 is written as 10, and 22 is the smallest size that can be
  // coded.
  put16(h, uint32_t(f.raw_width - 22));
  put16(h, uint32_t(f.raw_height - 22));
  // One byte holds the columns outside the visible width, so raw_width - width must be 0 to 255;
  // canon600 stores 896 - 854 = 42.
  h.push_back(uint8_t(f.raw_width - width));
  h.push_back(uint8_t(f.raw_height - height));
  h.push_back(uint8_t(f.left));
  h.push_back(uint8_t(f.top));
  h.push_back(uint8_t(f.bits - 1));
  put16(h, uint32_t(f.flags));
  // The layout has the low three bits and must stay at 7 or below, or it would run into the
  // four_colors bit.
  h.push_back(uint8_t(f.layout | (f.four_colors ? 8 : 0)));
  // The shift binds tighter than the or: big_endian with switches 2 gives 1 | 4 = 5, and switches
  // 64 lands in the top bit.
  h.push_back(uint8_t((f.big_endian ? 1 : 0) | f.switches << 1));
  put16(h, uint32_t(f.data_offset));
  h.push_back(uint8_t(f.compression));
  // Counts are stored less one, so the default of 1 becomes 0 and 256 still fits.
  h.push_back(uint8_t(f.samples - 1));
  h.push_back(uint8_t(f.images - 1));
  h.push_back(uint8_t(f.shot));
  put16(h, uint32_t(f.tile_cols));
  put16(h, uint32_t(f.tile_rows));
  put32(h, f.a);
  put32(h, f.b);
  return h;
}

// All pictures and nearly all random payloads draw from this one generator. Its fixed seed makes
// each run draw the same numbers, but a draw added, dropped or moved changes the seeds written
// after it.
std::mt19937 g_randomBits(20261213);

Bytes random_bytes(size_t n) {
  Bytes out(n);
  for (uint8_t& v : out) v = uint8_t(g_randomBits());
  return out;
}

// A smooth picture with a little noise, samples below 2^bits.
std::vector<uint16_t> picture(int rows, int cols, int bits, int samples = 1) {
  std::vector<uint16_t> v(size_t(rows) * cols * samples);
  // Holds for bits up to 16, the width of a stored sample. The mask also wraps values that grow
  // past the range back to the bottom.
  const uint32_t mask = (1u << bits) - 1;
  // The samples of a pixel lie side by side, then come columns, then rows. At 12 bits the factor
  // is 4095 / 256 + 1 = 16, so row 1, column 2 gives (31 + 34) * 16 = 1040 plus noise of 0 to 15.
  size_t k = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      for (int s = 0; s < samples; ++s)
        v[k++] = uint16_t(((r * 31 + c * 17 + s * 300) * (mask / 256 + 1) + (g_randomBits() & 15)) & mask);
  return v;
}

class SeedFolder {
 public:
  // Creates missing parent folders too, so the corpus root need not exist beforehand.
  SeedFolder(const fs::path& root, const std::string& name) : folder_(root / name) { fs::create_directories(folder_); }
  // The payload follows the header directly, and the offset tables in the payloads below count
  // from the payload's first byte, not the file's. A seed of the same name is overwritten.
  void write(const std::string& name, const Frame& f, const Bytes& payload) {
    Bytes all = frame_header(f);
    all.insert(all.end(), payload.begin(), payload.end());
    std::ofstream(folder_ / ("seed-" + name), std::ios::binary)
        .write(reinterpret_cast<const char*>(all.data()), std::streamsize(all.size()));
  }

 private:
  fs::path folder_;
};

// Rows follow each other without padding, two bytes a sample whatever the bit depth.
Bytes u16_rows(const std::vector<uint16_t>& samples, bool big) {
  Bytes out;
  for (uint16_t v : samples) put16_order(out, v, big);
  return out;
}

// Most significant bit first, as the bit-packed and DNG readers take them.
Bytes msb_packed(const std::vector<uint16_t>& samples, int bits) {
  halvex::test::MsbBitWriter w;
  for (uint16_t v : samples) w.put(v, bits);
  return w.finish();
}

// The width counts columns of one component: 16 columns of 2 components fill a row of 32 samples.
// picture() takes rows first, so the two sizes change places in the call.
Bytes ljpeg(int width, int height, int components, int precision, int predictor = 1, int chroma = 0) {
  halvex::test_support::LjpegFrame f;
  f.width = width;
  f.height = height;
  f.components = components;
  f.precision = precision;
  f.predictor = predictor;
  f.chroma_subsampling = chroma;
  f.samples = picture(height, width, precision, components);
  return halvex::test_support::encode_ljpeg(f);
}

void plain(const fs::path& root) {
  SeedFolder s(root, "load_plain");
  const auto pic = picture(24, 32, 12);
  s.write("unpacked-le", Frame{.loader = 0}, u16_rows(pic, false));
  // The payload still holds all 32 x 24 samples; the header marks 28 x 22 of them as visible, from
  // column 2 and row 1.
  s.write("unpacked-be-margins", Frame{.loader = 0, .width = 28, .height = 22, .left = 2, .top = 1, .big_endian = true},
          u16_rows(pic, true));
  // In the bit-packed seeds raw_width equals the bytes of a packed row of 32 samples: 32 * 12 / 8
  // = 48, and likewise 40 at 10 bits and 56 at 14.
  s.write("bit-packed-12", Frame{.loader = 1, .raw_width = 48}, msb_packed(picture(24, 32, 12), 12));
  s.write("bit-packed-10-fields", Frame{.loader = 1, .raw_width = 40, .bits = 10, .flags = 2 | 0x20},
          msb_packed(picture(24, 32, 10), 10));
  s.write("bit-packed-14-words", Frame{.loader = 1, .raw_width = 56, .bits = 14, .flags = 0x18},
          msb_packed(picture(24, 32, 14), 14));
  s.write("rollei", Frame{.loader = 2, .bits = 10}, random_bytes(32 * 24 * 10 / 8));
}

void canon(const fs::path& root) {
  SeedFolder s(root, "load_canon");
  // 540 + 192 = 732 zero bytes stand ahead of the 1200 random ones.
  Bytes crw(540 + 32 * 24 / 4, 0);
  const Bytes coded = random_bytes(1200);
  crw.insert(crw.end(), coded.begin(), coded.end());
  s.write("crw-compressed", Frame{.loader = 0, .raw_width = 64, .raw_height = 24, .bits = 10}, crw);
  s.write("crw-compressed-table2", Frame{.loader = 0, .raw_width = 64, .raw_height = 24, .bits = 10, .compression = 2},
          random_bytes(2400));
  // A row of 896 samples at 10 bits takes 1120 bytes.
  s.write("canon600", Frame{.loader = 1, .raw_width = 896, .raw_height = 24, .width = 854, .bits = 10},
          random_bytes(1120 * 24));
  s.write("ljpeg-two", Frame{.loader = 2, .raw_width = 32, .raw_height = 24, .bits = 12}, ljpeg(16, 24, 2, 12));
  // Two slices of 12 columns and a last one of 8: 32 columns in all.
  s.write("ljpeg-slices",
          Frame{.loader = 2, .raw_width = 32, .raw_height = 24, .bits = 12, .a = 2u | 12u << 2 | 8u << 15},
          ljpeg(16, 24, 2, 12));
  s.write("ljpeg-predictor6", Frame{.loader = 2, .raw_width = 24, .raw_height = 24, .bits = 14},
          ljpeg(24, 24, 1, 14, 6));
  s.write("sraw-ycc", Frame{.loader = 3, .raw_width = 32, .raw_height = 24, .bits = 15, .a = 4u << 28, .b = 0x80808080},
          ljpeg(16, 24, 4, 15, 1, 1));
  s.write("sraw-ycc-old", Frame{.loader = 3, .raw_width = 32, .raw_height = 24, .bits = 15, .b = 0x40404040},
          ljpeg(16, 24, 4, 15, 1, 1));
}

void dng(const fs::path& root) {
  SeedFolder s(root, "load_dng");
  const auto pic = picture(24, 32, 16);
  s.write("packed-16-le", Frame{.loader = 0, .bits = 16}, u16_rows(pic, false));
  s.write("packed-16-be-curve", Frame{.loader = 0, .bits = 16, .big_endian = true, .switches = 2, .a = 40000},
          u16_rows(pic, true));
  s.write("packed-12", Frame{.loader = 0, .bits = 12}, msb_packed(picture(24, 32, 12), 12));
  s.write("packed-rgb", Frame{.loader = 0, .bits = 16, .layout = 7, .samples = 3},
          u16_rows(picture(24, 32, 16, 3), false));
  s.write("packed-tall-parallel", Frame{.loader = 0, .raw_width = 24, .raw_height = 80, .bits = 16, .switches = 64},
          u16_rows(picture(80, 24, 16), false));
  {
    // Four 16 x 12 tiles, their offsets first.
    Bytes p;
    // Four offsets of 4 bytes come first, so the first tile starts at 16. A tile is 16 * 12 * 2 =
    // 384 bytes, which gives offsets 16, 400, 784 and 1168.
    const uint32_t first = 16;
    for (uint32_t t = 0; t < 4; ++t) put32(p, first + t * 16 * 12 * 2);
    // The 48 rows are four 12-row tiles one under another, so the samples of each tile are
    // contiguous, as the offsets need.
    const Bytes tiles = u16_rows(picture(48, 16, 16), false);
    p.insert(p.end(), tiles.begin(), tiles.end());
    s.write("packed-tiles", Frame{.loader = 0, .bits = 16, .tile_cols = 16, .tile_rows = 12}, p);
  }
  s.write("ljpeg-one-piece", Frame{.loader = 1, .bits = 12}, ljpeg(16, 24, 2, 12));
  s.write("ljpeg-turned", Frame{.loader = 1, .raw_width = 32, .raw_height = 32, .bits = 12, .switches = 1},
          ljpeg(16, 32, 2, 12));
  {
    Bytes p;
    // 8 columns of 2 components make a tile 16 samples wide. It is encoded before the offsets are
    // written because they depend on its coded size; the same stream serves as all four tiles.
    const Bytes tile = ljpeg(8, 12, 2, 12);
    for (uint32_t t = 0; t < 4; ++t) put32(p, uint32_t(16 + t * tile.size()));
    for (int t = 0; t < 4; ++t) p.insert(p.end(), tile.begin(), tile.end());
    s.write("ljpeg-tiles", Frame{.loader = 1, .bits = 12, .tile_cols = 16, .tile_rows = 12}, p);
    s.write("ljpeg-tiles-parallel", Frame{.loader = 1, .bits = 12, .switches = 64, .tile_cols = 16, .tile_rows = 12},
            p);
  }
  s.write("ljpeg-rgb", Frame{.loader = 1, .bits = 12, .layout = 7, .samples = 3}, ljpeg(32, 24, 3, 12));
}

void kodak(const fs::path& root) {
  SeedFolder s(root, "load_kodak");
  s.write("dc120", Frame{.loader = 0, .raw_width = 848, .raw_height = 24, .width = 800, .bits = 8},
          random_bytes(848 * 24));
  // Two bytes a pixel, 1536 in all; c603 has 96 bytes for each two rows instead, 12 * 96 = 1152.
  s.write("c330", Frame{.loader = 1, .bits = 8, .layout = 7}, random_bytes(32 * 2 * 24));
  s.write("c603", Frame{.loader = 2, .bits = 8, .layout = 7}, random_bytes(32 * 3 * 12));
  {
    Bytes p;
    // Two big-endian offsets: 8, just past the pair itself, and 608, halfway through the coded
    // bytes.
    put32_order(p, 8, true);
    put32_order(p, 8 + 600, true);
    const Bytes coded = random_bytes(1200);
    p.insert(p.end(), coded.begin(), coded.end());
    s.write("k262", Frame{.loader = 3, .raw_width = 32, .raw_height = 40, .bits = 8}, p);
  }
  {
    // Runs stored plainly (length nibbles above 12) and as differences.
    Bytes p;
    for (int row = 0; row < 24; ++row) {
      if (row % 2) {
        // Sixteen bytes of 0x44 are 32 length nibbles of 4, one a column; 32 differences of 4 bits
        // then take 16 bytes.
        for (int i = 0; i < 16; ++i) p.push_back(0x44);
        const Bytes diffs = random_bytes(16);
        p.insert(p.end(), diffs.begin(), diffs.end());
      } else {
        // Both nibbles are 15, above 12, so the first byte already marks the row as plain.
        p.push_back(0xFF);
        const Bytes plain = random_bytes(60);
        p.insert(p.end(), plain.begin(), plain.end());
      }
    }
    s.write("k65000-cfa", Frame{.loader = 4}, p);
    s.write("k65000-rgb", Frame{.loader = 5, .layout = 7}, p);
    s.write("k65000-ycc", Frame{.loader = 6, .layout = 7, .switches = 2, .a = 0x3FFF}, p);
  }
  s.write("radc", Frame{.loader = 7, .raw_width = 64, .raw_height = 24, .switches = 1}, random_bytes(1500));
  s.write("radc-s3", Frame{.loader = 7, .raw_width = 64, .raw_height = 24}, random_bytes(1500));
}

void medium_format(const fs::path& root) {
  SeedFolder s(root, "load_medium_format");
  const auto pic = picture(24, 32, 16);
  {
    // These eight bytes stand before the rows, which is why both seeds set data_offset to 8.
    Bytes p(8, 0);
    p[0] = 0x5A;
    p[2] = 0xC3;
    const Bytes rows = u16_rows(pic, false);
    p.insert(p.end(), rows.begin(), rows.end());
    s.write("phase-one-plain", Frame{.loader = 0, .bits = 16, .data_offset = 8, .b = 1u << 16}, p);
    // 33 columns over rows laid out for 32: 33 * 24 * 2 = 1584 bytes would be needed and the rows
    // hold 1536, so the frame asks for more than there is.
    s.write("phase-one-plain-odd", Frame{.loader = 0, .raw_width = 33, .bits = 16, .data_offset = 8, .b = 2u << 16}, p);
  }
  {
    // Row offsets (relative to the data), then the coded rows.
    Bytes p;
    // 24 offsets of 4 bytes fill 96 bytes, so row 0 starts at 96 and row 1 at 136.
    for (uint32_t r = 0; r < 24; ++r) put32(p, 96 + r * 40);
    // Random codes need not end after 40 bytes; the 64 extra ones leave data behind the last row's
    // share.
    const Bytes coded = random_bytes(24 * 40 + 64);
    p.insert(p.end(), coded.begin(), coded.end());
    s.write("phase-one-compressed", Frame{.loader = 1, .bits = 16, .a = 0, .b = 4u << 16 | 0x10u << 20}, p);
    s.write("phase-one-compressed-blacks",
            Frame{.loader = 1, .bits = 16, .switches = 3, .a = 100u << 16 | 0, .b = 8u << 16 | 200}, p);
  }
  {
    Bytes p = ljpeg(32, 24, 1, 16);
    const Bytes more = random_bytes(1024);
    p.insert(p.end(), more.begin(), more.end());
    s.write("hasselblad", Frame{.loader = 2, .bits = 16}, p);
    s.write("hasselblad-shots", Frame{.loader = 2, .bits = 16, .samples = 4, .shot = 2}, p);
  }
  {
    Bytes p;
    for (uint32_t t = 0; t < 3; ++t) put32(p, 16 + t * 32 * 24 * 2);
    // A fourth word of 0 fills the table to 16 bytes, where the first offset points; without it
    // the planes would sit 4 bytes before their offsets.
    put32(p, 0);
    for (int t = 0; t < 3; ++t) {
      const Bytes rows = u16_rows(picture(24, 32, 16), false);
      p.insert(p.end(), rows.begin(), rows.end());
    }
    s.write("leaf-planes", Frame{.loader = 3, .bits = 16, .layout = 7, .samples = 3}, p);
    s.write("leaf-mosaic", Frame{.loader = 3, .bits = 16, .samples = 3, .shot = 1}, p);
    s.write("sinar-4shot", Frame{.loader = 4, .bits = 16, .shot = 2}, p);
  }
  s.write("imacon", Frame{.loader = 5, .bits = 16, .layout = 7}, u16_rows(picture(24, 32, 16, 3), false));
}

void nokia_panasonic_olympus(const fs::path& root) {
  SeedFolder s(root, "load_nokia_panasonic_olympus");
  s.write("nokia", Frame{.loader = 0, .bits = 10}, random_bytes(40 * 24));
  s.write("nokia-omnivision", Frame{.loader = 0, .bits = 10, .switches = 1}, random_bytes(40 * 24));
  // 33 columns in 44 bytes: three 10-bit samples to each 4 bytes.
  s.write("rmf", Frame{.loader = 1, .raw_width = 33, .bits = 10}, random_bytes(44 * 24));
  s.write("panasonic", Frame{.loader = 2, .raw_width = 42, .raw_height = 24}, random_bytes(0x4000 + 64));
  s.write("panasonic-split", Frame{.loader = 2, .raw_width = 42, .raw_height = 24, .flags = 0x2008},
          random_bytes(0x4000 + 64));
  s.write("olympus", Frame{.loader = 3}, random_bytes(1600));
}

void pentax_nikon(const fs::path& root) {
  SeedFolder s(root, "load_pentax_nikon");
  namespace t = halvex::test;
  {
    // These lengths fit a prefix code: 1/4 + 5/8 + (1/16 + ... + 1/1024) = 1 - 1/1024, which
    // leaves a single 10-bit code unused.
    const auto codes = t::pentax_canonical_codes({2, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10});
    Bytes maker = t::pentax_maker_data(codes, false);
    const auto pic = picture(24, 32, 12);
    // Encoded with the codes the maker data was built from; another set would make the two
    // disagree.
    const Bytes coded = t::pentax_encode(pic, 32, 24, codes);
    Bytes p = maker;
    // Taken before the coded data is added, while the size is still the place where that data will
    // start.
    const uint32_t offset = uint32_t(p.size());
    p.insert(p.end(), coded.begin(), coded.end());
    s.write("pentax", Frame{.loader = 0, .data_offset = int(offset)}, p);
  }
  {
    t::NikonHeader header;
    for (int i = 0; i < 4; ++i) header.predictors[i] = 2048;
    header.curve.resize(4096);
    for (int i = 0; i < 4096; ++i) header.curve[size_t(i)] = uint16_t(i);
    Bytes maker = t::nikon_maker_data(header, false);
    std::vector<int> targets(32 * 24);
    // Values run from 1500 to 1500 + 96 * 3 = 1788 and start over every 97 samples, so the pattern
    // shifts from row to row. All lie inside the 4096-entry curve, whose entries equal their
    // index.
    for (size_t i = 0; i < targets.size(); ++i) targets[i] = 1500 + int(i % 97) * 3;
    const auto encoded = t::nikon_encode(targets, 32, 24, header, 0);
    Bytes p = maker;
    const uint32_t offset = uint32_t(p.size());
    p.insert(p.end(), encoded.data.begin(), encoded.data.end());
    s.write("nikon-lossless", Frame{.loader = 1, .data_offset = int(offset)}, p);
    s.write("nikon-14-bit", Frame{.loader = 1, .switches = 2, .data_offset = int(offset)}, p);
  }
  {
    t::NikonHeader header;
    header.subversion = 0x20;
    header.curve.resize(257);
    // 257 points 16 apart, from 0 to 256 * 16 = 4096, in place of an entry for each value.
    for (int i = 0; i < 257; ++i) header.curve[size_t(i)] = uint16_t(i * 16);
    // Row 12 of 24, so there are rows on both sides of the split.
    header.split_row = 12;
    Bytes maker = t::nikon_maker_data(header, false);
    const Bytes coded = random_bytes(1500);
    Bytes p = maker;
    const uint32_t offset = uint32_t(p.size());
    p.insert(p.end(), coded.begin(), coded.end());
    s.write("nikon-split", Frame{.loader = 1, .data_offset = int(offset)}, p);
  }
  // Six bytes for each pair of pixels: 16 pairs make a row of 96 bytes.
  s.write("nikon-ycc", Frame{.loader = 2, .layout = 7, .b = 0x405060}, random_bytes(16 * 6 * 24));
}

void small_formats(const fs::path& root) {
  SeedFolder s(root, "load_small_formats");
  s.write("eight-bit", Frame{.loader = 0, .bits = 8, .switches = 2, .a = 4095}, random_bytes(32 * 24));
  s.write("quicktake", Frame{.loader = 1, .raw_width = 64, .raw_height = 48, .bits = 10}, random_bytes(1200));
}

void minolta_rd(const fs::path& root) {
  SeedFolder s(root, "load_minolta_rd");
  s.write("tiles", Frame{.raw_width = 1534, .raw_height = 100, .bits = 9}, random_bytes(768 * 40));
  s.write("tiles-narrow", Frame{.raw_width = 200, .raw_height = 990, .top = 2, .bits = 9}, random_bytes(768 * 20));
  // Data laid out into a file of every tile (switch 1) under a narrow image
  // of all the frame's rows, and into one that ends inside a diagonal tile.
  // Their own random bytes keep the other folders' seeds as they are.
  std::mt19937 bits(1534);
  Bytes data(768 * 20);
  for (uint8_t& v : data) v = uint8_t(bits());
  s.write("tiles-whole", Frame{.raw_width = 60, .raw_height = 1000, .bits = 9, .switches = 1, .a = 1481 * 768}, data);
  // At 768 bytes a tile, 90 * 768 + 100 = 69220 puts the end 100 bytes into a tile.
  s.write("tiles-cut",
          Frame{.raw_width = 1534, .raw_height = 40, .top = 60, .bits = 9, .switches = 1, .a = 90 * 768 + 100}, data);
}

void sony_samsung_smal(const fs::path& root) {
  SeedFolder s(root, "load_sony_samsung_smal");
  {
    Bytes p = random_bytes(40);
    Bytes keys(1025, 0);
    // The first byte is fixed, and the loop starts at 1 to leave it so.
    keys[0] = 3;
    for (size_t i = 1; i < keys.size(); ++i) keys[i] = uint8_t(g_randomBits());
    p.insert(p.end(), keys.begin(), keys.end());
    const Bytes rows = random_bytes(32 * 2 * 24);
    p.insert(p.end(), rows.begin(), rows.end());
    s.write("sony-encrypted", Frame{.loader = 0, .bits = 14}, p);
  }
  s.write("sony-arw1", Frame{.loader = 1}, random_bytes(1000));
  s.write("sony-arw2", Frame{.loader = 2, .raw_width = 64, .raw_height = 24, .bits = 11}, random_bytes(64 * 24));
  {
    Bytes p;
    for (uint32_t r = 0; r < 24; ++r) put32(p, 96 + r * 48);
    const Bytes coded = random_bytes(24 * 48 + 64);
    p.insert(p.end(), coded.begin(), coded.end());
    s.write("samsung-v1", Frame{.loader = 3, .raw_width = 32}, p);
  }
  s.write("samsung-v2", Frame{.loader = 4, .bits = 14}, random_bytes(1200));
  {
    // Nine zero bytes put the options byte at index 9; after the two 16-bit values the coded data
    // starts at 14.
    Bytes p(9, 0);
    p.push_back(0);  // options
    put16(p, 0);
    put16(p, 512);  // initial prediction
    const Bytes coded = random_bytes(24 * 64);
    p.insert(p.end(), coded.begin(), coded.end());
    s.write("samsung-v3", Frame{.loader = 5, .data_offset = 0}, p);
    // Changed in place once the first seed is written, so the two files differ in this byte alone.
    p[9] = 7;
    s.write("samsung-v3-options", Frame{.loader = 5, .data_offset = 0}, p);
  }
  {
    Bytes p = random_bytes(1500);
    // Bytes 16 and 17 form the number 40, low byte first.
    p[16] = 40;
    p[17] = 0;
    s.write("smal6", Frame{.loader = 6, .bits = 8}, p);
  }
  {
    Bytes p = random_bytes(1500);
    // Segment table at 100: two segments; the end offset at 88, gaps at 78.
    p[67] = 100;
    p[68] = p[69] = p[70] = 0;
    p[71] = 2;
    p[78] = 0x11;
    Bytes table;
    // Each segment is a pair of first pixel and data offset: pixel 0 at 120, then pixel 384, the
    // start of row 12, at 700.
    put32(table, 0);
    put32(table, 120);
    put32(table, 32 * 12);
    put32(table, 700);
    // Overwrites 16 bytes instead of inserting them, so the payload keeps the length that the end
    // offset below gives.
    std::copy(table.begin(), table.end(), p.begin() + 100);
    // 0x05DC is 1500, the length of this payload, low byte first; the two must change together.
    p[88] = 0xDC;
    p[89] = 0x05;
    p[90] = p[91] = 0;
    s.write("smal9", Frame{.loader = 7, .bits = 8}, p);
  }
}

}  // namespace

// Without exactly one argument nothing is written and the exit code is 2.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_loader_seeds CORPUS_FOLDER\n");
    return 2;
  }
  const fs::path root = argv[1];
  // The order of these calls counts: they share g_randomBits, so moving one changes the data of
  // those after it.
  plain(root);
  canon(root);
  dng(root);
  kodak(root);
  medium_format(root);
  nokia_panasonic_olympus(root);
  pentax_nikon(root);
  small_formats(root);
  minolta_rd(root);
  sony_samsung_smal(root);
  return 0;
}
