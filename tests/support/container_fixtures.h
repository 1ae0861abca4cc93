// Containers built in memory for the walker and header tests, and the
// hostile ones that also live in the fuzz corpus.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/tiff_builder.h"

namespace halvex::testing {

// Bytes in one byte order, appended piece by piece.
class Blob {
 public:
  explicit Blob(ByteOrder order = ByteOrder::big) : w_(order) {}
  Blob& u8(uint32_t v) {
    data.push_back(uint8_t(v));
    return *this;
  }
  Blob& u16(uint32_t v) {
    w_.put(data, v, 2);
    return *this;
  }
  Blob& u32(uint32_t v) {
    w_.put(data, v, 4);
    return *this;
  }
  Blob& text(const std::string& s) {
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  Blob& bytes(const std::vector<uint8_t>& b) {
    data.insert(data.end(), b.begin(), b.end());
    return *this;
  }
  Blob& zeros(size_t n) {
    data.insert(data.end(), n, 0);
    return *this;
  }
  Blob& pad_to(size_t n) {
    if (data.size() < n) zeros(n - data.size());
    return *this;
  }
  void put_u32_at(size_t at, uint32_t v) {
    std::vector<uint8_t> b;
    w_.put(b, v, 4);
    for (int i = 0; i < 4; ++i) data[at + i] = b[i];
  }
  std::vector<uint8_t> data;

 private:
  ByteWriter w_;
};

// A QuickTime atom or CR3 box: big-endian size (header included), type, payload.
inline std::vector<uint8_t> box(const std::string& type, const std::vector<uint8_t>& payload) {
  Blob b;
  b.u32(uint32_t(payload.size() + 8)).text(type).bytes(payload);
  return b.data;
}
inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A JPEG segment: FF, marker, big-endian length counting itself, data.
inline std::vector<uint8_t> jpeg_segment(uint8_t marker, const std::vector<uint8_t>& data) {
  Blob b;
  b.u8(0xFF).u8(marker).u16(uint32_t(data.size() + 2)).bytes(data);
  return b.data;
}
// A baseline frame header: precision, height, width, then one component.
inline std::vector<uint8_t> frame_header(uint16_t height, uint16_t width) {
  Blob b;
  b.u8(8).u16(height).u16(width).u8(1).u8(1).u8(0x11).u8(0);
  return b.data;
}
// An EXIF segment's data: "Exif", two zero bytes, a TIFF structure whose
// first directory names the maker and model.
inline std::vector<uint8_t> exif_segment_data(const std::string& make, const std::string& model) {
  TiffBuilder t(ByteOrder::little);
  t.ifd().ascii(271, make).ascii(272, model);
  Blob b;
  b.text("Exif").zeros(2).bytes(t.build());
  return b.data;
}

// A version-0 track header: the track id at box + 20, 16.16 width and
// height at box + 84 and + 88.
inline std::vector<uint8_t> tkhd(uint32_t track, uint32_t width, uint32_t height) {
  Blob b;
  b.zeros(12).u32(track).zeros(84 - 8 - 16).u32(width << 16).u32(height << 16);
  return box("tkhd", b.data);
}
inline std::vector<uint8_t> stsz(uint32_t sample_size) {
  Blob b;
  b.zeros(4).u32(sample_size).u32(1);
  return box("stsz", b.data);
}
inline std::vector<uint8_t> co64(uint32_t offset) {
  Blob b;
  b.zeros(4).u32(1).u32(0).u32(offset);
  return box("co64", b.data);
}
// One CR3 track: header, then the chunk tables inside mdia/minf/stbl.
inline std::vector<uint8_t> cr3_track(uint32_t id, uint32_t w, uint32_t h, uint32_t sample_size, uint32_t offset) {
  return box("trak", concat({tkhd(id, w, h),
                             box("mdia", box("minf", box("stbl", concat({stsz(sample_size), co64(offset)}))))}));
}

// Walks that must end: chains whose sizes lead back to where they were or
// nest as deep as the data allows.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> hostile_container_fixtures() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  {
    // A segment whose length counts less than itself points at its own length.
    Blob b;
    b.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE1).u16(0).text("Exif").zeros(20);
    out.push_back({"jpeg-segment-length-points-back", b.data});
  }
  {
    // Thousands of empty segments, each one a TIFF probe.
    Blob b;
    b.u8(0xFF).u8(0xD8);
    for (int i = 0; i < 100000; ++i) b.u8(0xFF).u8(0xE0).u16(2);
    out.push_back({"jpeg-endless-empty-segments", b.data});
  }
  {
    // An atom whose size, added to its start in 32 bits, points before it.
    Blob b;
    b.u32(20).text("ftyp").text("qt  ").zeros(8);
    b.u32(0xFFFFFFEC).text("moov").u32(0xFFFFFFF8).text("udta").zeros(16);
    out.push_back({"quicktime-atom-size-wraps-back", b.data});
  }
  {
    // "moov" inside "moov" as deep as the bytes allow.
    const int levels = 4000;
    Blob b;
    b.u32(20).text("ftyp").text("qt  ").zeros(8);
    for (int i = 0; i < levels; ++i) b.u32(uint32_t(8 * (levels - i))).text("moov");
    out.push_back({"quicktime-moov-nested-deep", b.data});
  }
  {
    // A CR3 box whose size wraps back to the file's start, inside a uuid box
    // that contains itself.
    Blob b;
    b.u32(24).text("ftyp").text("crx ").zeros(12);
    b.u32(0xFFFFFFE8).text("moov");
    b.u32(48).text("uuid").u32(0x85C0B687).zeros(12).u32(24).text("uuid").u32(0x85C0B687).zeros(4);
    b.u32(0xFFFFFFC0).text("trak");
    out.push_back({"cr3-box-size-wraps-back", b.data});
  }
  {
    const int levels = 4000;
    Blob b;
    b.u32(24).text("ftyp").text("crx ").zeros(12);
    for (int i = 0; i < levels; ++i) b.u32(uint32_t(8 * (levels - i))).text(i % 2 ? "trak" : "moov");
    out.push_back({"cr3-boxes-nested-deep", b.data});
  }
  {
    // LIST chunks nested as deep as the bytes allow, then a chunk whose size
    // would wrap a 32-bit position backwards.
    const int levels = 4000;
    Blob b(ByteOrder::little);
    b.text("RIFF").u32(12 * levels + 16).text("AVI ");
    for (int i = 1; i < levels; ++i) b.text("LIST").u32(uint32_t(12 * (levels - i) + 12)).text("hdrl");
    b.text("JUNK").u32(0xFFFFFFF0).zeros(8);
    out.push_back({"riff-lists-nested-deep", b.data});
  }
  {
    // A RED file without a tail whose chunk length 0 would stay in place.
    Blob b;
    b.u32(0).text("RED1").zeros(44).u32(4096).u32(2160).u32(0).text("REDV").zeros(30);
    out.push_back({"red-chunk-length-zero", b.data});
  }
  {
    // A layered-sensor directory claiming a huge section count and a
    // calibration section shorter than its header.
    Blob b(ByteOrder::little);
    b.text("FOVb").pad_to(64);
    const uint32_t camf = uint32_t(b.data.size());
    b.text("SECc").zeros(8);
    const uint32_t dir = uint32_t(b.data.size());
    b.text("SECd").u32(0).u32(0x7FFFFFFF).u32(camf).u32(12).text("CAMF");
    b.u32(dir);
    out.push_back({"layered-sensor-huge-section-count", b.data});
  }
  {
    // A directory whose sections point back at the directory itself.
    Blob b(ByteOrder::little);
    b.text("FOVb").pad_to(64);
    const uint32_t dir = uint32_t(b.data.size());
    b.text("SECd").u32(0).u32(3);
    for (int i = 0; i < 3; ++i) b.u32(dir).u32(0).text("dPRO");
    b.u32(dir);
    out.push_back({"layered-sensor-section-points-at-directory", b.data});
  }
  return out;
}

}  // namespace halvex::testing
