// JPEG streams of any declared size and progression, written marker by
// marker: every coefficient is zero, and Huffman tables of one one-bit code
// each ("category 0" for the DC values, "end of block" for the rest) make
// every block of every scan cost one bit (two in a sequential scan). A
// picture of hundreds of megapixels takes a few megabytes, decodes to
// mid-grey, and a stream can be given more scans, an inconsistent
// progression or less data than its blocks need, as a hostile file would.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace halvex::test_support {

struct ZeroJpegOptions {
  int width = 64;
  int height = 64;
  // 1 (grey) or 3; the first component sampled at h_sampling x v_sampling,
  // the others at other_h_sampling x 1.
  int components = 1;
  int h_sampling = 1;
  int v_sampling = 1;
  int other_h_sampling = 1;
  bool progressive = false;
  // Progressive: the AC coefficients 1..63 of every component are sent in
  // this many bands, each as a first scan; with refine, each at one bit less
  // first and then refined (twice the scans).
  int ac_bands = 1;
  bool refine = false;
  // Progressive: the first AC band is "refined" this many times more, at a
  // bit it never left out (an inconsistent progression, as a hostile file
  // has).
  int repeated_scans = 0;
  // The bytes of entropy data of every scan are cut to this many (0: whole).
  size_t scan_bytes = 0;
};

class ZeroJpegWriter {
 public:
  static std::vector<uint8_t> Write(const ZeroJpegOptions& o) {
    ZeroJpegWriter w(o);
    return w.out_;
  }

 private:
  explicit ZeroJpegWriter(const ZeroJpegOptions& o) : o_(o) {
    Bytes({0xFF, 0xD8});
    // One quantisation table of ones.
    Marker(0xDB, 65);
    out_.push_back(0);
    out_.insert(out_.end(), 64, 1);
    // The frame.
    Marker(o.progressive ? 0xC2 : 0xC0, 6 + 3 * o.components);
    out_.push_back(8);
    Big16(o.height);
    Big16(o.width);
    out_.push_back(uint8_t(o.components));
    for (int c = 0; c < o.components; ++c) {
      out_.push_back(uint8_t(c + 1));
      out_.push_back(uint8_t(c == 0 ? (o.h_sampling << 4) | o.v_sampling : (o.other_h_sampling << 4) | 1));
      out_.push_back(0);
    }
    // DC table 0 and AC table 0: one code "0" each, for symbol 0.
    for (uint8_t table : {uint8_t(0x00), uint8_t(0x10)}) {
      Marker(0xC4, 1 + 16 + 1);
      out_.push_back(table);
      out_.push_back(1);
      out_.insert(out_.end(), 15, 0);
      out_.push_back(0);
    }
    if (!o.progressive) {
      std::vector<int> all;
      for (int c = 0; c < o.components; ++c) all.push_back(c);
      Scan(all, 0, 63, 0, 0, 2 * InterleavedBlocks());
    } else {
      std::vector<int> all;
      for (int c = 0; c < o.components; ++c) all.push_back(c);
      Scan(all, 0, 0, 0, 0, InterleavedBlocks());
      const int al = o.refine ? 1 : 0;
      for (int c = 0; c < o.components; ++c) {
        const int bands = std::clamp(o.ac_bands, 1, 63);
        for (int b = 0; b < bands; ++b) {
          const int ss = 1 + 63 * b / bands, se = 63 * (b + 1) / bands;
          Scan({c}, ss, se, 0, al, Blocks(c));
          // Refinements of a bit the band's first scan never left out.
          if (c == 0 && b == 0)
            for (int r = 0; r < o.repeated_scans; ++r) Scan({c}, ss, se, al + 1, al, Blocks(c));
          if (o.refine) Scan({c}, ss, se, 1, 0, Blocks(c));
        }
      }
    }
    Bytes({0xFF, 0xD9});
  }

  void Bytes(std::initializer_list<uint8_t> bytes) { out_.insert(out_.end(), bytes); }
  void Big16(int v) { Bytes({uint8_t(v >> 8), uint8_t(v)}); }
  void Marker(uint8_t marker, int body) {
    Bytes({0xFF, marker});
    Big16(body + 2);
  }

  int HMax() const { return std::max({o_.h_sampling, o_.components > 1 ? o_.other_h_sampling : 1, 1}); }
  int VMax() const { return std::max(o_.v_sampling, 1); }
  static uint64_t Up(uint64_t a, uint64_t b) { return (a + b - 1) / b; }
  int H(int c) const { return c == 0 ? o_.h_sampling : o_.other_h_sampling; }
  int V(int c) const { return c == 0 ? o_.v_sampling : 1; }
  // Blocks of a component alone (a scan of it alone).
  uint64_t Blocks(int c) const {
    return Up(uint64_t(o_.width) * H(c), uint64_t(HMax()) * 8) * Up(uint64_t(o_.height) * V(c), uint64_t(VMax()) * 8);
  }
  // Blocks of a scan of all components: whole MCUs.
  uint64_t InterleavedBlocks() const {
    if (o_.components == 1) return Blocks(0);
    const uint64_t mcus = Up(o_.width, uint64_t(HMax()) * 8) * Up(o_.height, uint64_t(VMax()) * 8);
    uint64_t per_mcu = 0;
    for (int c = 0; c < o_.components; ++c) per_mcu += uint64_t(H(c)) * V(c);
    return mcus * per_mcu;
  }

  // A scan whose data is `bits` zero bits, padded with ones.
  void Scan(const std::vector<int>& components, int ss, int se, int ah, int al, uint64_t bits) {
    Marker(0xDA, 1 + 2 * int(components.size()) + 3);
    out_.push_back(uint8_t(components.size()));
    for (int c : components) {
      out_.push_back(uint8_t(c + 1));
      out_.push_back(0x00);
    }
    out_.push_back(uint8_t(ss));
    out_.push_back(uint8_t(se));
    out_.push_back(uint8_t((ah << 4) | al));
    size_t bytes = size_t(Up(bits, 8));
    const int left = int(bits % 8);
    if (o_.scan_bytes > 0) bytes = std::min(bytes, o_.scan_bytes);
    const size_t start = out_.size();
    out_.resize(start + bytes, 0);
    if (left != 0 && (o_.scan_bytes == 0 || bytes == size_t(Up(bits, 8)))) out_.back() = uint8_t((1 << (8 - left)) - 1);
  }

  ZeroJpegOptions o_;
  std::vector<uint8_t> out_;
};

inline std::vector<uint8_t> ZeroJpeg(const ZeroJpegOptions& options) { return ZeroJpegWriter::Write(options); }

// A hierarchical stream: its frames declared first (DHP), a 64 x 64 frame,
// then (with `differential`) a differential frame of the same size (EXP
// without expansion, SOF5) coding its corrections to the first, each with
// its scan. Without it, the stream's one frame is all its picture.
inline std::vector<uint8_t> HierarchicalJpeg(bool differential = true) {
  const std::vector<uint8_t> plain = ZeroJpeg({});
  size_t frame = 2, scan = 2;
  while (plain[frame + 1] != 0xC0) frame += 2 + size_t((plain[frame + 2] << 8) | plain[frame + 3]);
  while (plain[scan + 1] != 0xDA) scan += 2 + size_t((plain[scan + 2] << 8) | plain[scan + 3]);
  const size_t frame_end = frame + 2 + size_t((plain[frame + 2] << 8) | plain[frame + 3]);
  std::vector<uint8_t> out;
  out.reserve(2 * plain.size() + 16);
  out.insert(out.end(), {0xFF, 0xD8, 0xFF, 0xDE});  // DHP: a frame header's body
  out.insert(out.end(), plain.begin() + std::ptrdiff_t(frame + 2), plain.begin() + std::ptrdiff_t(frame_end));
  out.insert(out.end(), plain.begin() + 2, plain.end() - 2);
  if (differential) {
    out.insert(out.end(), {0xFF, 0xDF, 0x00, 0x03, 0x00, 0xFF, 0xC5});  // EXP, then the differential frame
    out.insert(out.end(), plain.begin() + std::ptrdiff_t(frame + 2), plain.begin() + std::ptrdiff_t(frame_end));
    out.insert(out.end(), plain.begin() + std::ptrdiff_t(scan), plain.end());
  } else {
    out.insert(out.end(), {0xFF, 0xD9});
  }
  return out;
}

// A 64 x 64 stream with a second frame header (baseline, as the first):
// before its scan, or after it with a scan of its own, as two pictures run
// together would be.
inline std::vector<uint8_t> TwoFrameJpeg(bool after_scan) {
  const std::vector<uint8_t> plain = ZeroJpeg({});
  size_t frame = 2, scan = 2;
  while (plain[frame + 1] != 0xC0) frame += 2 + size_t((plain[frame + 2] << 8) | plain[frame + 3]);
  while (plain[scan + 1] != 0xDA) scan += 2 + size_t((plain[scan + 2] << 8) | plain[scan + 3]);
  const size_t frame_end = frame + 2 + size_t((plain[frame + 2] << 8) | plain[frame + 3]);
  std::vector<uint8_t> out(plain.begin(), plain.end() - 2);
  if (after_scan) {
    out.insert(out.end(), plain.begin() + std::ptrdiff_t(frame), plain.begin() + std::ptrdiff_t(frame_end));
    out.insert(out.end(), plain.begin() + std::ptrdiff_t(scan), plain.end());
  } else {
    out.insert(out.begin() + std::ptrdiff_t(frame_end), plain.begin() + std::ptrdiff_t(frame),
               plain.begin() + std::ptrdiff_t(frame_end));
    out.insert(out.end(), {0xFF, 0xD9});
  }
  return out;
}

// A JPEG-LS stream (frame marker FF F7) of 64 x 64 grey pixels.
inline std::vector<uint8_t> JpegLsStream() {
  std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xF7, 0x00, 0x0B, 8, 0, 64, 0, 64, 1, 1, 0x11, 0};
  out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0, 0});
  out.insert(out.end(), 600, 0x55);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// The preview a fault campaign found in a raw file: a progressive colour
// stream that declares 65,500 x 4,090 pixels in about 180 KB, with about 500
// scans that repeat the same band over and over.
inline std::vector<uint8_t> HostilePreviewJpeg() {
  ZeroJpegOptions o;
  o.width = 65500;
  o.height = 4090;
  o.components = 3;
  o.h_sampling = 2;
  o.v_sampling = 2;
  o.progressive = true;
  o.ac_bands = 1;
  o.repeated_scans = 493;
  o.scan_bytes = 360;
  return ZeroJpeg(o);
}

}  // namespace halvex::test_support
