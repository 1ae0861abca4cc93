// Writes the seed corpora of the thumbnail, engine and JPEG reading fuzz
// targets: small TIFF-structured raw files (with a JPEG preview, Huffman- or
// arithmetic-coded, with an 8-bit RGB preview, DNGs of plain rows and of
// lossless-JPEG tiles, a Canon CR2 cut before its raw data) and plain JPEGs,
// Huffman- and arithmetic-coded, whole, cut short, with a restart
// interval's data taken out, coding a huge flat picture in a few bytes or
// declaring a huge one over a small one's data, wider than the decoder
// reads, hierarchical or JPEG-LS. The last byte of each seed is the
// target's extension or scale selector.
//
//   build/release/tests/fuzz/halvex-fuzz-write-file-seeds tests/fuzz/corpus
#include <turbojpeg.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/arithmetic_jpegs.h"
#include "support/engine_files.h"
#include "support/jpeg_streams.h"
#include "support/tiff_builder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using halvex::testing::ByteOrder;
using halvex::testing::TiffBuilder;

// Indices of the targets' extension list.
constexpr uint8_t kDng = 0, kCr2 = 1, kNef = 7, kPef = 3, kJpg = 19;  // the same in both lists
// Indices of the JPEG reading target's scale functions.
constexpr uint8_t kWhole = 1, kHalf = 2, kEighth = 4, kByWidth = 5;

// Baseline by default; TJFLAG_PROGRESSIVE for a progressive one, TJPF_CMYK
// for four components.
Bytes jpeg(int width, int height, int flags = 0, TJPF format = TJPF_RGB) {
  std::vector<uint8_t> rgb(size_t(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgb[(size_t(y) * width + x) * tjPixelSize[format]];
      p[0] = uint8_t(x * 255 / width);
      p[1] = uint8_t(y * 255 / height);
      p[2] = uint8_t((x + y) * 4);
      if (format == TJPF_CMYK) p[3] = uint8_t(x * y);
    }
  tjhandle h = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(h, rgb.data(), width, width * tjPixelSize[format], height, format, &out, &size, TJSAMP_420, 75, flags);
  Bytes bytes(out, out + size);
  tjFree(out);
  tjDestroy(h);
  return bytes;
}

void write(const fs::path& folder, const std::string& name, Bytes bytes, uint8_t extension) {
  fs::create_directories(folder);
  bytes.push_back(extension);
  std::ofstream(folder / ("seed-" + name), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Sequential with restart markers or progressive with refinement scans, a
// black band at the bottom whose last zero bytes the encoder leaves out.
Bytes arithmetic_jpeg(int width, int height, bool progressive) {
  halvex::test_support::ArithmeticJpegOptions o;
  o.width = width;
  o.height = height;
  o.progressive = progressive;
  o.restart_rows = progressive ? 0 : 2;
  o.black_rows = height / 4;
  return halvex::test_support::ArithmeticJpeg(o);
}

// Damaged as a fault campaign damaged streams: the data of the first scan's
// fourth restart interval taken out (restart markers after every row of
// blocks), or a progressive stream cut late in its first scan and closed by
// an end marker.
Bytes interval_taken_out(int width, int height, bool huffman) {
  halvex::test_support::ArithmeticJpegOptions o;
  o.width = width;
  o.height = height;
  o.huffman = huffman;
  o.restart_rows = 1;
  return halvex::test_support::WithRestartIntervalCut(halvex::test_support::ArithmeticJpeg(o), 3);
}

Bytes progressive_cut_in_first_scan(int width, int height) {
  halvex::test_support::ArithmeticJpegOptions o;
  o.width = width;
  o.height = height;
  o.progressive = true;
  const Bytes whole = halvex::test_support::ArithmeticJpeg(o);
  const auto [scan, scan_end] = halvex::test_support::FirstScanData(whole);
  return halvex::test_support::CutAndClosed(whole, scan + (scan_end - scan) * 19 / 20);
}

// A frame wider than the decoder's 65,500 pixels, within 2^24 pixels.
Bytes widest_frame() {
  halvex::test_support::ZeroJpegOptions o;
  o.width = 65535;
  o.height = 16;
  return halvex::test_support::ZeroJpeg(o);
}

// A raw file whose first directory is a reduced-size JPEG preview and whose
// second holds 12-bit raw rows.
Bytes raw_with_jpeg_preview(const std::string& make, const std::string& model, const Bytes& preview) {
  TiffBuilder t(ByteOrder::big);
  auto& e = t.ifd();
  e.longs(254, {1}).ascii(271, make).ascii(272, model).shorts(274, {1});
  e.longs(513, {4096}).longs(514, {uint32_t(preview.size())});
  t.blob(4096, preview);
  return t.build();
}

Bytes raw_with_rgb_preview() {
  constexpr int w = 40, h = 30;
  Bytes pixels(size_t(w) * h * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7);
  TiffBuilder t(ByteOrder::little);
  auto& e = t.ifd();
  e.longs(254, {1}).longs(256, {w}).longs(257, {h}).shorts(258, {8, 8, 8}).shorts(259, {1}).shorts(262, {2});
  e.ascii(271, "Halvex Test").ascii(272, "Preview").longs(273, {2048}).shorts(277, {3}).longs(278, {h});
  e.longs(279, {uint32_t(pixels.size())});
  t.blob(2048, pixels);
  return t.build();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_file_seeds CORPUS_FOLDER\n");
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path thumbs = root / "thumbnail";
  write(thumbs, "jpeg-preview", raw_with_jpeg_preview("NIKON CORPORATION", "NIKON D90", jpeg(160, 106)), kNef);
  write(thumbs, "jpeg-preview-wide", raw_with_jpeg_preview("PENTAX", "K-5", jpeg(640, 426)), kPef);
  write(thumbs, "arithmetic-jpeg-preview",
        raw_with_jpeg_preview("NIKON CORPORATION", "NIKON D90", arithmetic_jpeg(96, 64, true)), kNef);
  write(thumbs, "rgb-preview", raw_with_rgb_preview(), kDng);
  write(thumbs, "plain-jpeg", jpeg(96, 64), kJpg);
  write(thumbs, "arithmetic-jpeg", arithmetic_jpeg(96, 64, false), kJpg);
  write(thumbs, "interval-taken-out-preview",
        raw_with_jpeg_preview("NIKON CORPORATION", "NIKON D90", interval_taken_out(128, 96, false)), kNef);
  write(thumbs, "progressive-cut-preview",
        raw_with_jpeg_preview("NIKON CORPORATION", "NIKON D90", progressive_cut_in_first_scan(96, 64)), kNef);
  write(thumbs, "cut-cr2", halvex::test_support::CutCanonCr2(20000), kCr2);

  // The engine's run costs in proportion to the frame's pixels: small frames
  // reach every step of the pipeline, many times faster.
  const fs::path engine = root / "engine_load";
  halvex::test_support::TestDngOptions o;
  o.cols = 24;
  o.rows = 24;
  write(engine, "dng-rows", halvex::test_support::MakeTestDng(o), kDng);
  o.lossless = true;
  o.orientation = 6;
  write(engine, "dng-lossless-turned", halvex::test_support::MakeTestDng(o), kDng);
  o.lossless = false;
  o.bits = 14;
  o.make = "Canon";
  o.model = "EOS 5D Mark II";
  o.orientation = 1;
  write(engine, "dng-canon", halvex::test_support::MakeTestDng(o), kDng);
  write(engine, "plain-jpeg", jpeg(24, 24), kJpg);
  write(engine, "arithmetic-jpeg", arithmetic_jpeg(32, 24, true), kJpg);
  write(engine, "interval-taken-out", interval_taken_out(64, 48, false), kJpg);
  write(engine, "huffman-interval-taken-out", interval_taken_out(64, 48, true), kJpg);
  write(engine, "progressive-cut-in-first-scan", progressive_cut_in_first_scan(64, 48), kJpg);
  // A progressive arithmetic-coded 640 x 480 stream that declares 30,000 x
  // 20,000 pixels: refused at once by the walk of its markers.
  write(engine, "progressive-declaring-huge",
        halvex::test_support::DeclaringSize(arithmetic_jpeg(640, 480, true), 30000, 20000), kJpg);
  write(engine, "widest-frame", widest_frame(), kJpg);
  write(engine, "hierarchical", halvex::test_support::HierarchicalJpeg(), kJpg);
  write(engine, "jpeg-ls", halvex::test_support::JpegLsStream(), kJpg);
  write(engine, "cut-cr2", halvex::test_support::CutCanonCr2(97952), kCr2);

  // The JPEG reading on its own: each kind it reads, and the arithmetic-coded
  // streams it refuses for their data.
  const fs::path reading = root / "jpeg_reading";
  write(reading, "baseline", jpeg(96, 64), kWhole);
  write(reading, "progressive", jpeg(81, 49, TJFLAG_PROGRESSIVE), kHalf);
  write(reading, "cmyk", jpeg(32, 24, 0, TJPF_CMYK), kByWidth);
  write(reading, "arithmetic", arithmetic_jpeg(96, 64, false), kWhole);
  const Bytes arithmetic_progressive = arithmetic_jpeg(60, 44, true);
  write(reading, "arithmetic-progressive", arithmetic_progressive, kEighth);
  // Cut in the middle of its scan's data and closed by an end marker.
  halvex::test_support::ArithmeticJpegOptions photo;
  photo.width = 96;
  photo.height = 64;
  const Bytes whole = halvex::test_support::ArithmeticJpeg(photo);
  const auto [scan, scan_end] = halvex::test_support::FirstScanData(whole);
  write(reading, "arithmetic-cut-and-closed", halvex::test_support::CutAndClosed(whole, (scan + scan_end) / 2), kWhole);
  halvex::test_support::ArithmeticJpegOptions flat;
  flat.width = flat.height = 4096;
  flat.components = 1;
  flat.flat = true;
  write(reading, "arithmetic-bomb", halvex::test_support::ArithmeticJpeg(flat), kEighth);
  write(reading, "arithmetic-interval-taken-out", interval_taken_out(96, 64, false), kWhole);
  write(reading, "huffman-interval-taken-out", interval_taken_out(96, 64, true), kHalf);
  write(reading, "arithmetic-progressive-cut-in-first-scan", progressive_cut_in_first_scan(96, 64), kWhole);
  write(reading, "widest-frame", widest_frame(), kEighth);
  write(reading, "hierarchical", halvex::test_support::HierarchicalJpeg(), kWhole);
  write(reading, "jpeg-ls", halvex::test_support::JpegLsStream(), kWhole);
  return 0;
}
