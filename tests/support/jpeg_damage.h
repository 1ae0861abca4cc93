// JPEG streams in every coding encoders write, and damage as files meet it:
// a lost sector of zeros, data left over before the end marker, a bad
// Huffman code. Each damage is one the JPEG library reports (on its careful
// path, see DecodedByTheLibrary) while a decoder that takes its word alone
// may show a whole-looking, wrong picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/arithmetic_jpegs.h"

namespace halvex::test_support {

struct JpegCoding {
  std::string what;
  ArithmeticJpegOptions options;
};

// The options of a coding: arithmetic or Huffman, progressive or
// sequential, Huffman tables made for the picture, grey (1 component) or
// colour, the luma's sampling, restart markers every so many rows of MCUs
// or else every so many MCUs.
inline ArithmeticJpegOptions CodingOptions(bool arithmetic, bool progressive, bool optimize, int components,
                                           int h_sampling, int v_sampling, int restart_rows, int restart_mcus) {
  ArithmeticJpegOptions o;
  o.huffman = !arithmetic;
  o.progressive = progressive;
  o.optimize = optimize;
  o.components = components;
  o.h_sampling = h_sampling;
  o.v_sampling = v_sampling;
  o.restart_rows = restart_rows;
  o.restart_mcus = restart_mcus;
  return o;
}

// Restart markers after every row of MCUs, every 5 MCUs, or none; the luma
// sampled 1 x 1, 2 x 1, 2 x 2 or 4 x 1 against the colours; grey; Huffman
// tables made for the picture; progressive; arithmetic-coded. 320 x 240
// pixels, the first MCUs mid-grey (see ArithmeticJpegOptions::grey_corner).
inline std::vector<JpegCoding> EveryCoding() {
  struct Row {
    const char* what;
    bool arithmetic, progressive, optimize;
    int components, h_sampling, v_sampling, rows, mcus;
  };
  const Row rows[] = {
      {"baseline 2x2, restarts by rows", false, false, false, 3, 2, 2, 1, 0},
      {"baseline 1x1, restarts every 5 MCUs", false, false, false, 3, 1, 1, 0, 5},
      {"baseline 2x1, no restarts", false, false, false, 3, 2, 1, 0, 0},
      {"baseline 4x1, no restarts", false, false, false, 3, 4, 1, 0, 0},
      {"optimised 2x2, no restarts", false, false, true, 3, 2, 2, 0, 0},
      {"optimised 1x1, restarts every 5 MCUs", false, false, true, 3, 1, 1, 0, 5},
      {"progressive 2x2, no restarts", false, true, false, 3, 2, 2, 0, 0},
      {"progressive, restarts every 5 MCUs", false, true, false, 3, 2, 2, 0, 5},
      {"arithmetic 2x2, no restarts", true, false, false, 3, 2, 2, 0, 0},
      {"arithmetic 1x1, restarts every 5 MCUs", true, false, false, 3, 1, 1, 0, 5},
      {"arithmetic progressive, no restarts", true, true, false, 3, 2, 2, 0, 0},
      {"grey, no restarts", false, false, false, 1, 1, 1, 0, 0},
      {"grey optimised, restarts by rows", false, false, true, 1, 1, 1, 1, 0},
      {"grey progressive, no restarts", false, true, false, 1, 1, 1, 0, 0},
      {"grey arithmetic, restarts by rows", true, false, false, 1, 1, 1, 1, 0},
  };
  std::vector<JpegCoding> codings;
  for (const Row& r : rows) {
    ArithmeticJpegOptions o = CodingOptions(r.arithmetic, r.progressive, r.optimize, r.components, r.h_sampling,
                                            r.v_sampling, r.rows, r.mcus);
    o.grey_corner = true;
    codings.push_back({r.what, o});
  }
  return codings;
}

// The codings of EveryCoding at a photograph's detail, where a lost sector
// goes unseen: a landscape of 640 x 480 pixels whose detailed ground, coded
// at a camera's finest quality, reaches the bottom row (its blocks take
// more bits than the decoder reads when it decodes them from zeros), the
// progressive codings also by bands alone (no scan refines another, so that
// the last scan's blocks decoded from zeros need no bits for what earlier
// scans sent).
inline std::vector<JpegCoding> EveryCodingOfADetailedPhotograph() {
  std::vector<JpegCoding> codings;
  for (JpegCoding coding : EveryCoding()) {
    coding.options.width = 640;
    coding.options.height = 480;
    coding.options.landscape = true;
    coding.options.quality = 95;
    codings.push_back(coding);
    if (!coding.options.progressive) continue;
    coding.what += ", by bands";
    coding.options.by_bands = true;
    codings.push_back(coding);
  }
  return codings;
}

// The stream with `length` bytes of zeros from the first multiple of 512
// bytes at or after `fraction` of it (where a file's sector starts), its
// length kept.
inline std::vector<uint8_t> WithLostSector(std::vector<uint8_t> jpeg, double fraction, size_t length) {
  const size_t at = (size_t(double(jpeg.size()) * fraction) + 511) / 512 * 512;
  for (size_t i = at; i < at + length && i + 2 < jpeg.size(); ++i) jpeg[i] = 0;
  return jpeg;
}

// The stream with the last `length` bytes before its end marker zeroed, the
// marker kept: its last sectors lost, as a memory card or a bad copy loses
// them.
inline std::vector<uint8_t> WithTheLastBytesLost(std::vector<uint8_t> jpeg, size_t length) {
  const size_t end = jpeg.size() - 2;
  for (size_t i = end > length ? end - length : 0; i < end; ++i) jpeg[i] = 0;
  return jpeg;
}

// The stream with the bytes put in before its end marker.
inline std::vector<uint8_t> WithBytesBeforeTheEnd(std::vector<uint8_t> jpeg, const std::vector<uint8_t>& bytes) {
  jpeg.insert(jpeg.end() - 2, bytes.begin(), bytes.end());
  return jpeg;
}

// The stream with `count` bytes of its last scan's data (its bytes from the
// start, repeated as needed; no 0xFF or zero byte) put in again before its
// end marker: data a decoder that finished the picture early leaves there.
inline std::vector<uint8_t> WithDataBeforeTheEnd(const std::vector<uint8_t>& jpeg, size_t count) {
  const auto [start, end] = ScanData(jpeg, ScanCount(jpeg) - 1);
  std::vector<uint8_t> data;
  for (size_t at = start; at < end; ++at)
    if (jpeg[at] != 0xFF && jpeg[at] != 0x00) data.push_back(jpeg[at]);
  std::vector<uint8_t> left_over;
  while (!data.empty() && left_over.size() < count) left_over.push_back(data[left_over.size() % data.size()]);
  return WithBytesBeforeTheEnd(jpeg, left_over);
}

// The stream with one byte of its last scan's data changed such that the
// library reports data left over before the end marker, more than an
// encoder's padding, and nothing else; empty when no change does that.
// The changes tried are of the first 100 bytes of the last interval's data,
// a bit or a few at a time.
inline std::vector<uint8_t> WithDataLeftOverBeforeTheEnd(const std::vector<uint8_t>& jpeg) {
  const std::vector<std::pair<size_t, size_t>> intervals = RestartIntervalData(jpeg, ScanCount(jpeg) - 1);
  if (intervals.empty()) return {};
  const auto [start, end] = intervals.back();
  std::vector<uint8_t> changed = jpeg;
  for (size_t at = start; at < end && at < start + 100; ++at) {
    if (jpeg[at] == 0xFF || (at > start && jpeg[at - 1] == 0xFF)) continue;
    for (const uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0x3C)}) {
      if ((jpeg[at] ^ flip) == 0xFF) continue;
      changed[at] = uint8_t(jpeg[at] ^ flip);
      const LibraryDecode decode = DecodedByTheLibrary(changed);
      bool only_left_over = decode.error == 0 && !decode.warnings.empty();
      for (const LibraryWarning& w : decode.warnings)
        only_left_over = only_left_over && w.code == JWRN_EXTRANEOUS_DATA && w.second == 0xD9 && !w.padding;
      if (only_left_over) return changed;
      changed[at] = jpeg[at];
    }
  }
  return {};
}

// Where each segment before the first scan starts (its marker), the first
// scan's header last.
inline std::vector<size_t> SegmentsBeforeTheFirstScan(const std::vector<uint8_t>& jpeg) {
  std::vector<size_t> starts;
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    starts.push_back(at);
    if (jpeg[at + 1] == 0xDA) break;
    at += 2 + size_t((jpeg[at + 2] << 8) | jpeg[at + 3]);
  }
  return starts;
}

// Where the first segment of that marker starts, before the first scan; 0
// when there is none.
inline size_t SegmentStart(const std::vector<uint8_t>& jpeg, uint8_t marker) {
  for (const size_t at : SegmentsBeforeTheFirstScan(jpeg))
    if (jpeg[at + 1] == marker) return at;
  return 0;
}

// The stream with the bytes put in at `at`.
inline std::vector<uint8_t> WithBytesAt(std::vector<uint8_t> jpeg, size_t at, const std::vector<uint8_t>& bytes) {
  jpeg.insert(jpeg.begin() + std::ptrdiff_t(at), bytes.begin(), bytes.end());
  return jpeg;
}

// The stream with an XMP packet after its first segment whose length
// declares two bytes fewer than it holds, as a trail camera's firmware
// writes it: the packet's closing "?>" stands before the next marker.
inline std::vector<uint8_t> WithXmpDeclaringTwoBytesLess(const std::vector<uint8_t>& jpeg) {
  const std::string packet =
      std::string("http://ns.adobe.com/xap/1.0/") + '\0' +
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Make=\"Trail camera\"/></rdf:RDF></x:xmpmeta>"
      "<?xpacket end=\"w\"?>";
  const size_t declared = 2 + packet.size() - 2;
  std::vector<uint8_t> segment = {0xFF, 0xE1, uint8_t(declared >> 8), uint8_t(declared)};
  segment.insert(segment.end(), packet.begin(), packet.end());
  const std::vector<size_t> starts = SegmentsBeforeTheFirstScan(jpeg);
  return WithBytesAt(jpeg, starts.size() > 1 ? starts[1] : 2, segment);
}

// Fourteen bytes of a comment segment whose marker was lost: its length and
// its text, as an editor left them.
inline std::vector<uint8_t> LostCommentSegment() {
  const std::string text = "Edited 2019";
  std::vector<uint8_t> bytes = {0x00, 0x0E};
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// The stream with a quantisation table segment put in at `at` that defines
// slot 0 again, its steps doubled, with its marker or without it (lost: its
// length and table stand between the segments before and after it). Empty
// when the stream defines no 8-bit table for slot 0 before its first scan.
inline std::vector<uint8_t> WithSlotZerosQuantisationTableRedefined(const std::vector<uint8_t>& jpeg, size_t at,
                                                                    bool marker_lost) {
  std::vector<uint8_t> steps;
  for (const size_t segment : SegmentsBeforeTheFirstScan(jpeg)) {
    if (jpeg[segment + 1] != 0xDB) continue;
    const size_t end = segment + 2 + size_t((jpeg[segment + 2] << 8) | jpeg[segment + 3]);
    for (size_t table = segment + 4; table < end; table += 1 + 64 * size_t((jpeg[table] >> 4) + 1))
      if (jpeg[table] == 0x00)
        steps.assign(jpeg.begin() + std::ptrdiff_t(table + 1), jpeg.begin() + std::ptrdiff_t(table + 65));
  }
  if (steps.size() != 64) return {};
  std::vector<uint8_t> segment = {0xFF, 0xDB, 0x00, 67, 0x00};
  for (const uint8_t step : steps) segment.push_back(uint8_t(step < 128 ? 2 * step : 255));
  if (marker_lost) segment.erase(segment.begin(), segment.begin() + 2);
  return WithBytesAt(jpeg, at, segment);
}

// The stream whose first Huffman table segment lost its marker: its length
// and tables stand between the segments before and after it.
inline std::vector<uint8_t> WithAHuffmanTableMarkerLost(std::vector<uint8_t> jpeg) {
  const size_t at = SegmentStart(jpeg, 0xC4);
  if (at == 0) return {};
  jpeg.erase(jpeg.begin() + std::ptrdiff_t(at), jpeg.begin() + std::ptrdiff_t(at + 2));
  return jpeg;
}

// The stream with its Huffman table segments made one that declares all
// but its last table: the decoder reads the others and passes over the
// last table's bytes, and takes the standard table in its place. Empty
// without two such segments.
inline std::vector<uint8_t> WithTheLastHuffmanTableLeftOutOfItsSegment(const std::vector<uint8_t>& jpeg) {
  std::vector<std::pair<size_t, size_t>> tables;
  for (const size_t at : SegmentsBeforeTheFirstScan(jpeg))
    if (jpeg[at + 1] == 0xC4) tables.emplace_back(at, 2 + size_t((jpeg[at + 2] << 8) | jpeg[at + 3]));
  if (tables.size() < 2) return {};
  // Together where the first stood, the others taken out.
  std::vector<uint8_t> bodies;
  for (const auto& [at, size] : tables)
    bodies.insert(bodies.end(), jpeg.begin() + std::ptrdiff_t(at + 4), jpeg.begin() + std::ptrdiff_t(at + size));
  const size_t last_body = tables.back().second - 4;
  const size_t declared = 2 + bodies.size() - last_body;
  std::vector<uint8_t> out;
  for (size_t at = 0; at < jpeg.size();) {
    bool table = false;
    for (const auto& [start, size] : tables) {
      if (at != start) continue;
      if (start == tables.front().first) {
        out.insert(out.end(), {0xFF, 0xC4, uint8_t(declared >> 8), uint8_t(declared)});
        out.insert(out.end(), bodies.begin(), bodies.end());
      }
      at += size;
      table = true;
      break;
    }
    if (!table) out.push_back(jpeg[at++]);
  }
  return out;
}

namespace jpeg_damage_detail {

// The code lengths of one Huffman table, by symbol (0: no code).
struct Table {
  int length_of[256] = {};
};

struct Bits {
  std::vector<uint8_t> bits;
  void Append(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) bits.push_back(uint8_t((code >> i) & 1));
  }
};

}  // namespace jpeg_damage_detail

// The stream with a bad Huffman code in the data of its first scan: some of
// the codes of its first, flat blocks (a DC difference of zero, an end of
// block; see ArithmeticJpegOptions::grey_corner) each replaced by seventeen
// 1 bits, which no table codes. The library reads such a code as the zero
// it stands in for, so the rest of the data decodes as it was: on its fast
// path it gives the very picture of the clean stream without a word, on its
// careful path it reports a bad Huffman code. The codes replaced lengthen
// the data by whole bytes. Empty for an arithmetic-coded stream, or when the
// first blocks are not flat.
inline std::vector<uint8_t> WithBadHuffmanCode(const std::vector<uint8_t>& jpeg) {
  using jpeg_damage_detail::Table;
  Table dc[4], ac[4];
  int h[256] = {}, v[256] = {};
  bool progressive = false;
  size_t at = 2;
  while (at + 4 < jpeg.size() && jpeg[at] == 0xFF) {
    const uint8_t marker = jpeg[at + 1];
    const size_t length = size_t((jpeg[at + 2] << 8) | jpeg[at + 3]);
    const uint8_t* body = jpeg.data() + at + 4;
    if (marker == 0xC9 || marker == 0xCA) return {};
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      progressive = marker == 0xC2;
      for (int c = 0; c < body[5]; ++c) {
        h[body[6 + 3 * c]] = body[7 + 3 * c] >> 4;
        v[body[6 + 3 * c]] = body[7 + 3 * c] & 15;
      }
    }
    if (marker == 0xC4) {
      for (size_t p = 0; p + 17 <= length - 2;) {
        Table& table = ((body[p] >> 4) == 0 ? dc : ac)[body[p] & 3];
        size_t symbol = p + 17;
        for (int bits = 1; bits <= 16; ++bits)
          for (int n = 0; n < body[p + size_t(bits)]; ++n) table.length_of[body[symbol++]] = bits;
        p = symbol;
      }
    }
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  if (at + 4 >= jpeg.size() || jpeg[at + 1] != 0xDA) return {};
  // The first scan: its codes, as long as they code flat blocks.
  const uint8_t* scan = jpeg.data() + at + 4;
  const int in_scan = scan[0];
  const bool dc_only = progressive;  // the first scan of a progressive stream codes DC values alone
  int h_max = 1;
  for (int id = 0; id < 256; ++id) h_max = h[id] > h_max ? h[id] : h_max;
  // The MCUs across the grey corner's 64 pixels.
  const int mcu_width = 8 * h_max / (in_scan == 1 ? h[scan[1]] : 1);
  std::vector<int> lengths;
  for (int mcu = 0; mcu < 64 / mcu_width; ++mcu)
    for (int k = 0; k < in_scan; ++k) {
      const int id = scan[1 + 2 * k];
      const int blocks = in_scan == 1 ? 1 : h[id] * v[id];
      for (int b = 0; b < blocks; ++b) {
        lengths.push_back(dc[scan[2 + 2 * k] >> 4].length_of[0]);
        if (!dc_only) lengths.push_back(ac[scan[2 + 2 * k] & 15].length_of[0]);
      }
    }
  for (int length : lengths)
    if (length == 0) return {};
  // The fewest codes whose replacement lengthens the data by whole bytes.
  const size_t n = lengths.size() < 16 ? lengths.size() : 16;
  unsigned best = 0;
  for (unsigned set = 1; set < (1u << n); ++set) {
    int grown = 0;
    for (size_t i = 0; i < n; ++i)
      if (set & (1u << i)) grown += 17 - lengths[i];
    if (grown % 8 == 0 && (best == 0 || __builtin_popcount(set) < __builtin_popcount(best))) best = set;
  }
  if (best == 0) return {};
  const auto [start, end] = ScanData(jpeg, 0);
  // The scan's data as bits, its stuffed zeros taken out, up to its first marker.
  jpeg_damage_detail::Bits data;
  size_t data_end = start;
  for (; data_end < end; ++data_end) {
    if (jpeg[data_end] == 0xFF && jpeg[data_end + 1] != 0x00) break;
    data.Append(jpeg[data_end], 8);
    if (jpeg[data_end] == 0xFF) ++data_end;
  }
  jpeg_damage_detail::Bits out;
  size_t bit = 0;
  for (size_t i = 0; i < n; ++i) {
    const int length = lengths[i];
    if (best & (1u << i)) out.Append(0x1FFFF, 17);
    else
      out.bits.insert(out.bits.end(), data.bits.begin() + std::ptrdiff_t(bit),
                      data.bits.begin() + std::ptrdiff_t(bit + size_t(length)));
    bit += size_t(length);
  }
  out.bits.insert(out.bits.end(), data.bits.begin() + std::ptrdiff_t(bit), data.bits.end());
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 8 <= out.bits.size(); i += 8) {
    uint8_t byte = 0;
    for (size_t b = 0; b < 8; ++b) byte = uint8_t((byte << 1) | out.bits[i + b]);
    bytes.push_back(byte);
    if (byte == 0xFF) bytes.push_back(0x00);
  }
  std::vector<uint8_t> damaged(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(start));
  damaged.insert(damaged.end(), bytes.begin(), bytes.end());
  damaged.insert(damaged.end(), jpeg.begin() + std::ptrdiff_t(data_end), jpeg.end());
  return damaged;
}

}  // namespace halvex::test_support
