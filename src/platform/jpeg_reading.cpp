#include "platform/jpeg_reading.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>
// After the C headers it needs.
#include <jpeglib.h>
// After the library's header, whose message codes it names.
#include <jerror.h>

namespace halvex::platform {

namespace {

constexpr int kMaxComponents = 4;

int ReadBig16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

uint64_t DivideRoundingUp(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

struct FrameComponent {
  int id = 0;
  int h = 1;
  int v = 1;
  // 8 x 8 blocks of the component, and what the decoder keeps of them when
  // it holds the whole picture (rounded up to whole MCUs).
  uint64_t blocks = 0;
  uint64_t kept_blocks = 0;
};

// Arithmetic coding has no least code per block: an encoder leaves out the
// zero bytes that end a scan's data and the decoder supplies them, so a
// flat picture of any size codes to a few bytes. The floor is what
// photographs take, with a wide margin: past the first 65536 blocks of a
// scan that carries DC values (a small flat picture costs little to decode),
// a byte per 512 blocks. A photograph that is 99 % black takes one per 190.
constexpr uint64_t kFreeArithmeticBlocks = uint64_t(1) << 16;
constexpr uint64_t kArithmeticBlocksPerByte = 512;

// The fewest blocks a restart interval of a scan carrying DC values must
// have for no data at all to mean its data was lost. An encoder codes an
// interval in no bytes only when the picture there is what the decoder
// makes of no data: after a restart, a few blocks of small steps in DC
// (which a noisy grey picture matches now and then, over up to six blocks),
// then a step of a dozen quantisation levels or more at every block, which
// no picture has over sixteen.
constexpr uint64_t kEmptyArithmeticBlocks = 16;

// The zero bytes an arithmetic-coded scan may have left out: photographs
// leave out at most a few dozen, a flat picture about one per 100,000
// blocks. The bits of a refinement scan are coded at even odds, and a run of
// zeros among them (a black sky refined, a smooth synthetic gradient) is
// left out at up to a bit a block. A scan that needs more is refused: the
// decoder fills a stream cut short and closed by an end marker with zeros,
// without a warning, and a photograph cut so needs hundreds or thousands.
uint64_t ArithmeticZerosAllowed(uint64_t blocks, bool refinement) {
  return 64 + (refinement ? blocks / 4 : blocks / 4096);
}

// Zero bytes in the stream between the last scan's data and the end marker
// are an encoder's fill only where the decoder needs no more zeros after
// the data than the end of a photograph's data leaves out: the two bytes of
// the coder's register its termination leaves out when they are zero, the
// two the decoder reads ahead, and a few its last codes came to (photographs
// need at most six). Decoding the last blocks from zeros, as a lost sector
// makes the decoder do, takes dozens or thousands; so does a picture whose
// last codes came to many zero bytes (a smooth gradient refined), which
// followed by zeros cannot be told from one.
constexpr uint64_t kArithmeticZerosBeforeAFill = 16;

}  // namespace

const char* JpegRefusalText(JpegRefusal refusal) {
  switch (refusal) {
    case JpegRefusal::none:
      return "read";
    case JpegRefusal::not_jpeg:
      return "not a JPEG stream";
    case JpegRefusal::unsupported:
      return "a kind of JPEG that is not read";
    case JpegRefusal::too_large:
      return "declares too large a picture";
    case JpegRefusal::too_many_scans:
      return "too many progressive scans";
    case JpegRefusal::too_much_memory:
      return "needs too much memory to decode";
    case JpegRefusal::lost_data:
      return "data missing or damaged";
    case JpegRefusal::too_little_data:
      return "coded data far too short for the picture it declares";
  }
  return "";
}

namespace {

// An arithmetic-coded scan's data, from the end of its header to the fill
// bytes before the marker after it, and the zero bytes the decoder is given
// after the data of each of its restart intervals and after the last.
struct ScanPadding {
  size_t data_start;
  size_t data_end;
  uint64_t interval_zeros;
  uint64_t end_zeros;
};

bool IsRestartMarker(uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }

// The first marker at or after `from` in entropy-coded data, stuffed bytes
// passed over: where its data ends (before the fill bytes that may precede
// the marker) and where the marker's code is. `length` for both when the
// stream ends first.
struct DataEnd {
  size_t data_end;
  size_t marker_at;
};

DataEnd NextMarkerInData(const uint8_t* data, size_t length, size_t from) {
  size_t at = from;
  while (at < length) {
    const void* ff = std::memchr(data + at, 0xFF, length - at);
    if (!ff) break;
    const size_t first = size_t(static_cast<const uint8_t*>(ff) - data);
    size_t q = first;
    while (q + 1 < length && data[q + 1] == 0xFF) ++q;
    if (q + 1 >= length) break;
    if (data[q + 1] == 0x00) {
      at = q + 2;
      continue;
    }
    // A data byte 0xFF is always stuffed: the bytes 0xFF before a marker are fill.
    return {first, q + 1};
  }
  return {length, length};
}

// What the stream's scans have brought of each component: the bit down to
// which each coefficient is known (-1: not yet), as the progressive decoder
// counts it, or whether a sequential scan coded the component.
struct Coverage {
  int8_t bit[kMaxComponents][64];
  bool coded[kMaxComponents] = {};
  Coverage() { std::memset(bit, -1, sizeof bit); }
};

// Whether the `count` bytes before `fill` (where the 0xFF bytes before the
// end marker start), which the decoder passed over, may be an encoder's
// padding: zero bytes, which carry nothing (the decoder reads zero bits for
// any data it lacks), led at most by one stuffed 0xFF byte (a whole byte of
// padding bits), however many. A scan's own data left over there is seldom
// either: its last byte ends in the encoder's padding bits, which are ones.
// Zeros a lost sector left are such bytes too; whether the decoder read any
// of the picture from them is found apart (CheckZerosBeforeTheEnd).
bool IsEncoderPadding(const uint8_t* data, size_t fill, uint64_t count) {
  if (count > fill) return false;
  const size_t start = fill - size_t(count);
  for (size_t at = start; at < fill; ++at) {
    if (data[at] == 0x00) continue;
    if (at == start && data[at] == 0xFF && at + 1 < fill && data[at + 1] == 0x00) continue;
    return false;
  }
  return true;
}

// Bytes passed over between two segments before the first scan, which hold
// no picture data: the rest of a segment that declares fewer bytes than it
// holds (a trail camera's XMP packet whose length misses its closing "?>"),
// or a whole segment whose marker was lost. Unless they may have held a
// table the picture is decoded with, for then the decoder makes another
// picture and says only that it passed over some bytes.
class GapsBeforeTheFirstScan {
 public:
  // Whether the `count` bytes at `bytes`, after a segment of marker
  // `previous`, may be passed over. After a segment of tables (quantisation,
  // Huffman, arithmetic conditioning) they are the rest of it, or a whole
  // segment of tables of their own (encoders write their tables together),
  // which may redefine a table already defined: the decoder keeps the first
  // one. Anywhere, a whole segment that reads as quantisation tables for a
  // slot already defined is such a redefinition.
  bool PassOver(const uint8_t* bytes, size_t count, uint8_t previous) {
    if (previous == 0xDB || previous == 0xC4 || previous == 0xCC) return false;
    const bool whole_segment = count >= 2 && size_t(ReadBig16(bytes)) == count;
    if (whole_segment && RedefinesQuantisationTable(bytes + 2, count - 2)) return false;
    m_passedOver = true;
    m_lostSegment = m_lostSegment || whole_segment;
    return true;
  }

  void NoteQuantisationTables(const uint8_t* segment, size_t body) {
    ForEachQuantisationTable(segment, body, [this](int slot) { m_quantisationDefined[slot] = true; });
  }

  void NoteHuffmanTables(const uint8_t* segment, size_t body) {
    for (size_t at = 0; at + 17 <= body;) {
      size_t count = 0;
      for (int i = 1; i <= 16; ++i) count += segment[at + size_t(i)];
      const int table_class = segment[at] >> 4, slot = segment[at] & 15;
      if (table_class < 2 && slot < 4) m_huffmanDefined[table_class][slot] = true;
      at += 17 + count;
    }
  }

  // Whether the scan's tables were all there, when bytes were passed over: a
  // lost segment may have been a Huffman table the scan uses (the decoder
  // takes the standard one in its place) or arithmetic conditioning values
  // (it takes the defaults).
  bool LeftEveryTableOf(const uint8_t* scan, const JpegHeader& frame, int spectral_start,
                        int approximation_high) const {
    if (!m_passedOver) return true;
    if (frame.arithmetic) return !m_lostSegment;
    const bool uses_dc = !frame.progressive || (spectral_start == 0 && approximation_high == 0);
    const bool uses_ac = !frame.progressive || spectral_start > 0;
    for (int k = 0; k < scan[0]; ++k) {
      const int dc = scan[2 + 2 * k] >> 4, ac = scan[2 + 2 * k] & 15;
      if (uses_dc && (dc > 3 || !m_huffmanDefined[0][dc])) return false;
      if (uses_ac && (ac > 3 || !m_huffmanDefined[1][ac])) return false;
    }
    return true;
  }

 private:
  // Calls `slot_defined` with the slot of each quantisation table of the
  // segment's body; false, without a call, when the body is not a whole
  // number of them.
  template <typename SlotDefined>
  static bool ForEachQuantisationTable(const uint8_t* segment, size_t body, SlotDefined slot_defined) {
    size_t at = 0;
    while (at < body) {
      const int precision = segment[at] >> 4, slot = segment[at] & 15;
      if (precision > 1 || slot > 3) return false;
      at += 1 + 64 * size_t(precision + 1);
    }
    if (at != body) return false;
    for (at = 0; at < body; at += 1 + 64 * size_t((segment[at] >> 4) + 1)) slot_defined(segment[at] & 15);
    return true;
  }

  bool RedefinesQuantisationTable(const uint8_t* segment, size_t body) const {
    bool redefines = false;
    ForEachQuantisationTable(segment, body,
                             [this, &redefines](int slot) { redefines = redefines || m_quantisationDefined[slot]; });
    return redefines;
  }

  bool m_passedOver = false;
  bool m_lostSegment = false;
  bool m_huffmanDefined[2][4] = {};
  bool m_quantisationDefined[4] = {};
};

// Where the last scan's data, ended by the end marker, may end in zero bytes
// that decode to no part of the picture, and where the 0xFF bytes before the
// end marker start; the same when its data ends in none (or a segment stands
// between).
struct DataBeforeTheEnd {
  size_t zeros = 0;
  size_t fill = 0;
};

// Walks the markers (see InspectJpeg); gives the data before the end marker
// and the arithmetic-coded scans' paddings.
JpegRefusal WalkJpeg(const uint8_t* data, size_t length, const JpegLimits& limits, JpegHeader* header,
                     std::vector<ScanPadding>* paddings, DataBeforeTheEnd* end) {
  if (!data || length < 4 || data[0] != 0xFF || data[1] != 0xD8) return JpegRefusal::not_jpeg;
  JpegHeader found;
  FrameComponent components[kMaxComponents];
  Coverage coverage;
  int h_max = 1, v_max = 1;
  bool frame = false;
  // MCUs between restart markers (0: none), as the last DRI segment set it.
  uint64_t restart_interval = 0;
  size_t at = 2;
  // The segment the walk read last (the start-of-image marker at first).
  uint8_t previous = 0xD8;
  GapsBeforeTheFirstScan gaps;
  // Where the zero bytes the data of the latest scan ends in start.
  size_t zero_run = 0;
  for (;;) {
    // Bytes that are no marker between two segments are passed over by the
    // decoder, as it does them (a 0xFF byte followed by a zero among them is
    // no marker either).
    const size_t gap = at;
    size_t passed_over = 0;
    uint8_t marker = 0;
    for (;;) {
      if (at < length && data[at] != 0xFF) {
        const void* ff = std::memchr(data + at, 0xFF, length - at);
        const size_t next = ff ? size_t(static_cast<const uint8_t*>(ff) - data) : length;
        passed_over += next - at;
        at = next;
      }
      const size_t ff = at;
      while (at < length && data[at] == 0xFF) ++at;
      // Cut short before its end.
      if (at >= length) return JpegRefusal::lost_data;
      marker = data[at++];
      if (marker != 0x00) break;
      passed_over += at - ff;
    }
    if (marker == 0xD9) {
      // After a scan's data the walk stands at the last 0xFF before the marker.
      size_t fill = at - 2;
      while (fill > 0 && data[fill - 1] == 0xFF) --fill;
      if (passed_over > 0 && !IsEncoderPadding(data, fill, passed_over)) return JpegRefusal::lost_data;
      if (end) {
        if (previous != 0xDA) zero_run = fill;
        *end = {zero_run, fill};
      }
      break;
    }
    // After a scan, bytes there are its data that the decoder did not need.
    if (passed_over > 0 && (found.scans > 0 || !gaps.PassOver(data + gap, passed_over, previous)))
      return JpegRefusal::lost_data;
    // A restart marker outside a scan's data is passed over, as the decoder does.
    if (marker == 0x01 || IsRestartMarker(marker)) continue;
    if (marker == 0xD8) return JpegRefusal::lost_data;
    // Hierarchical frames (DHP, EXP), JPEG-LS (its frame FF F7 and its
    // parameters FF F8) and the other markers kept for extensions of the
    // format: kinds of JPEG the decoder does not read. The codes reserved for
    // no use at all are never written.
    if (marker == 0xDE || marker == 0xDF || marker == 0xC8 || (marker >= 0xF0 && marker <= 0xFD))
      return JpegRefusal::unsupported;
    if (marker < 0xC0) return JpegRefusal::lost_data;
    if (at + 2 > length) return JpegRefusal::lost_data;
    const size_t segment_length = size_t(ReadBig16(data + at));
    if (segment_length < 2 || at + segment_length > length) return JpegRefusal::lost_data;
    const uint8_t* segment = data + at + 2;
    const size_t body = segment_length - 2;
    at += segment_length;
    previous = marker;

    const bool start_of_frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC;
    if (start_of_frame) {
      // A second frame, before or after a scan: a hierarchical stream's, or
      // one of several pictures in a stream; neither is read.
      if (frame) return JpegRefusal::unsupported;
      // Baseline, extended and progressive, Huffman or arithmetic coded;
      // not lossless or hierarchical.
      if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2 && marker != 0xC9 && marker != 0xCA)
        return JpegRefusal::unsupported;
      if (body < 6) return JpegRefusal::lost_data;
      if (segment[0] != 8) return JpegRefusal::unsupported;
      found.height = ReadBig16(segment + 1);
      found.width = ReadBig16(segment + 3);
      found.components = segment[5];
      found.progressive = marker == 0xC2 || marker == 0xCA;
      found.arithmetic = marker == 0xC9 || marker == 0xCA;
      // A height of 0 is given later, after the data: not read. No width is
      // no picture.
      if (found.width == 0) return JpegRefusal::lost_data;
      if (found.height == 0) return JpegRefusal::unsupported;
      if (found.components != 1 && found.components != 3 && found.components != 4) return JpegRefusal::unsupported;
      // The decoder refuses a side longer than its own bound, after its caller
      // has taken the memory for the picture.
      if (found.width > JPEG_MAX_DIMENSION || found.height > JPEG_MAX_DIMENSION) return JpegRefusal::too_large;
      if (uint64_t(found.width) * uint64_t(found.height) > limits.max_pixels) return JpegRefusal::too_large;
      if (body != size_t(6 + 3 * found.components)) return JpegRefusal::lost_data;
      for (int c = 0; c < found.components; ++c) {
        FrameComponent& component = components[c];
        component.id = segment[6 + 3 * c];
        component.h = segment[7 + 3 * c] >> 4;
        component.v = segment[7 + 3 * c] & 15;
        if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4) return JpegRefusal::lost_data;
        h_max = component.h > h_max ? component.h : h_max;
        v_max = component.v > v_max ? component.v : v_max;
      }
      for (int c = 0; c < found.components; ++c) {
        FrameComponent& component = components[c];
        // The decoder scales a component up by whole factors only.
        if (h_max % component.h != 0 || v_max % component.v != 0) return JpegRefusal::unsupported;
        const uint64_t across = DivideRoundingUp(uint64_t(found.width) * component.h, uint64_t(h_max) * 8);
        const uint64_t down = DivideRoundingUp(uint64_t(found.height) * component.v, uint64_t(v_max) * 8);
        component.blocks = across * down;
        component.kept_blocks = DivideRoundingUp(across, uint64_t(component.h)) * uint64_t(component.h) *
                                DivideRoundingUp(down, uint64_t(component.v)) * uint64_t(component.v);
      }
      frame = true;
      continue;
    }
    if (marker == 0xDC) return JpegRefusal::unsupported;  // the height given after the data
    if (marker == 0xDD) {
      if (body != 2) return JpegRefusal::lost_data;
      restart_interval = uint64_t(ReadBig16(segment));
      continue;
    }
    if (marker == 0xC4) gaps.NoteHuffmanTables(segment, body);
    if (marker == 0xDB) gaps.NoteQuantisationTables(segment, body);
    if (marker != 0xDA) continue;  // tables, comments, application data

    // A scan: its header, then its entropy-coded data up to the next marker.
    if (!frame || body < 1) return JpegRefusal::lost_data;
    const int in_scan = segment[0];
    if (in_scan < 1 || in_scan > kMaxComponents || body != size_t(1 + 2 * in_scan + 3)) return JpegRefusal::lost_data;
    if (++found.scans > limits.max_scans) return JpegRefusal::too_many_scans;
    if (found.scans == 1 && (found.progressive || in_scan < found.components)) {
      // The decoder keeps the coefficients of the whole picture between scans.
      for (int c = 0; c < found.components; ++c) found.coefficient_bytes += components[c].kept_blocks * 128;
      if (found.coefficient_bytes > limits.max_working_bytes) return JpegRefusal::too_much_memory;
    }
    const int spectral_start = segment[1 + 2 * in_scan];
    const int spectral_end = segment[2 + 2 * in_scan];
    const int approximation_high = segment[3 + 2 * in_scan] >> 4;
    const int approximation_low = segment[3 + 2 * in_scan] & 15;
    // The scan's parameters as the decoder holds them: a scan it would stop
    // at, or warn of, is damaged.
    if (found.progressive) {
      const bool dc = spectral_start == 0;
      const bool bad = (dc ? spectral_end != 0 : spectral_end < spectral_start || spectral_end > 63 || in_scan != 1) ||
                       (approximation_high != 0 && approximation_low != approximation_high - 1) ||
                       approximation_low > 13;
      if (bad) return JpegRefusal::lost_data;
    } else if (spectral_start != 0 || approximation_high != 0 || approximation_low != 0) {
      return JpegRefusal::lost_data;
    }
    if (!gaps.LeftEveryTableOf(segment, found, spectral_start, approximation_high)) return JpegRefusal::lost_data;
    uint64_t blocks = 0;
    int scan_components[kMaxComponents];
    int blocks_in_mcu = 0;
    for (int k = 0; k < in_scan; ++k) {
      const int id = segment[1 + 2 * k];
      int c = 0;
      while (c < found.components && components[c].id != id) ++c;
      if (c == found.components) return JpegRefusal::lost_data;
      for (int j = 0; j < k; ++j)
        if (scan_components[j] == c) return JpegRefusal::lost_data;
      scan_components[k] = c;
      blocks += components[c].blocks;
      blocks_in_mcu += components[c].h * components[c].v;
      // What the scan brings of the component; a coefficient sent again at a
      // bit it already has, or refined before it was sent, is an
      // inconsistent progression.
      if (!found.progressive) {
        coverage.coded[c] = true;
        continue;
      }
      int8_t* bits = coverage.bit[c];
      if (spectral_start != 0 && bits[0] < 0) return JpegRefusal::lost_data;
      for (int coefficient = spectral_start; coefficient <= spectral_end; ++coefficient) {
        if (approximation_high != (bits[coefficient] < 0 ? 0 : bits[coefficient])) return JpegRefusal::lost_data;
        bits[coefficient] = int8_t(approximation_low);
      }
    }
    // The decoder holds at most this many blocks in an MCU of several components.
    if (in_scan > 1 && blocks_in_mcu > D_MAX_BLOCKS_IN_MCU) return JpegRefusal::lost_data;
    const uint64_t mcus = in_scan == 1 ? components[scan_components[0]].blocks
                                       : DivideRoundingUp(uint64_t(found.width), uint64_t(h_max) * 8) *
                                             DivideRoundingUp(uint64_t(found.height), uint64_t(v_max) * 8);
    const uint64_t mcu_blocks = in_scan == 1 ? 1 : uint64_t(blocks_in_mcu);
    const uint64_t intervals = restart_interval == 0 ? 1 : DivideRoundingUp(mcus, restart_interval);
    const bool carries_dc = !found.progressive || (spectral_start == 0 && approximation_high == 0);
    const bool refinement = found.progressive && approximation_high != 0;

    // The scan's data, one restart interval at a time.
    const size_t scan_start = at;
    size_t scan_end = at;
    uint64_t last_interval_blocks = blocks;
    for (uint64_t interval = 0;; ++interval) {
      const DataEnd end = NextMarkerInData(data, length, at);
      // The zero bytes the interval's data ends in; a zero after a 0xFF
      // byte is its stuffing, part of the data.
      zero_run = end.data_end;
      while (zero_run > at && data[zero_run - 1] == 0x00) --zero_run;
      if (zero_run < end.data_end && zero_run > at && data[zero_run - 1] == 0xFF) ++zero_run;
      if (end.marker_at >= length) return JpegRefusal::lost_data;
      const uint64_t bytes = end.data_end - at;
      // The blocks of this interval (the whole scan without restart markers).
      uint64_t interval_blocks = blocks;
      if (restart_interval != 0) {
        const uint64_t first_mcu = interval * restart_interval;
        interval_blocks =
            first_mcu >= mcus
                ? 0
                : (mcus - first_mcu < restart_interval ? mcus - first_mcu : restart_interval) * mcu_blocks;
      }
      if (interval_blocks > 0) {
        if (!found.arithmetic) {
          // Huffman coding gives every block's DC value a code of at least one
          // bit, and every interval at least one code.
          if (bytes == 0 || (carries_dc && bytes * 8 < interval_blocks)) return JpegRefusal::lost_data;
        } else {
          // An interval of no data decodes from zeros alone.
          if (restart_interval != 0 && carries_dc && interval_blocks >= kEmptyArithmeticBlocks && bytes == 0)
            return JpegRefusal::lost_data;
          last_interval_blocks = interval_blocks;
        }
      }
      at = end.marker_at + 1;
      scan_end = end.data_end;
      const uint8_t next = data[end.marker_at];
      if (!IsRestartMarker(next)) {
        // The marker after the scan is the next segment's: read it again.
        at = end.marker_at - 1;
        // Fewer intervals than the picture has: some were lost.
        if (interval + 1 < intervals) return JpegRefusal::lost_data;
        break;
      }
      // Restart markers come only where an interval was declared, numbered in turn.
      if (restart_interval == 0 || next != 0xD0 + interval % 8) return JpegRefusal::lost_data;
    }
    if (found.arithmetic && paddings)
      paddings->push_back({scan_start, scan_end, ArithmeticZerosAllowed(restart_interval * mcu_blocks, refinement),
                           ArithmeticZerosAllowed(last_interval_blocks, refinement)});
    const uint64_t scan_bytes = scan_end - scan_start;
    if (!found.arithmetic) {
      if (carries_dc && scan_bytes * 8 < blocks) return JpegRefusal::lost_data;
    } else if (carries_dc && blocks > kFreeArithmeticBlocks + scan_bytes * kArithmeticBlocksPerByte) {
      return JpegRefusal::too_little_data;
    }
  }
  if (!frame || found.scans == 0) return JpegRefusal::lost_data;
  // Every coefficient of every component brought to its last bit: a stream
  // that ends before (cut short and closed by an end marker between or
  // inside its scans) decodes without a warning into a picture that lacks
  // them.
  for (int c = 0; c < found.components; ++c) {
    if (!found.progressive) {
      if (!coverage.coded[c]) return JpegRefusal::lost_data;
      continue;
    }
    for (int coefficient = 0; coefficient < 64; ++coefficient)
      if (coverage.bit[c][coefficient] != 0) return JpegRefusal::lost_data;
  }
  if (header) *header = found;
  return JpegRefusal::none;
}

}  // namespace

JpegRefusal InspectJpeg(const uint8_t* data, size_t length, const JpegLimits& limits, JpegHeader* header) {
  return WalkJpeg(data, length, limits, header, nullptr, nullptr);
}

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  JpegRefusal refusal;
};

struct ProgressManager {
  jpeg_progress_mgr pub;
  int max_scans;
  bool arithmetic;
};

// The stream, with the data of each arithmetic-coded scan and of each of
// its restart intervals followed by the zero bytes it may have left out,
// served without a copy.
struct PaddedSource {
  jpeg_source_mgr pub;
  const uint8_t* data;
  size_t length;
  const ScanPadding* paddings;
  size_t padding_count;
  // The next byte of the stream to serve, the scan whose data end is still
  // to come, where to look for the end of its next interval, and the zeros
  // still to serve.
  size_t at;
  size_t next_padding;
  size_t search_from;
  uint64_t zeros_left;
  // The zeros of a padding were all served, and then the marker after it:
  // the decoder passes over the zeros it did not need on its way to the
  // marker (and says so) unless it needed every one of them.
  bool zeros_served;
  bool marker_served;
  // The zeros of the latest padding, and of the one served just before the
  // bytes the decoder reads now (0 when those bytes follow none): the most
  // it may pass over before the marker they start with.
  uint64_t padding_zeros;
  uint64_t zeros_before;
  // Where the 0xFF bytes before the end marker start.
  size_t end_fill;
  // The bytes from cut_from to end_fill are not served: the decoder goes
  // from the one before them to the end marker (kNoCut: all are served).
  size_t cut_from;
  bool cut_reached;
  // The most bytes served at a time (0: all there are).
  size_t piece;
  // The decoder needed bits of the stream beyond the bytes before the cut.
  bool needed_past_cut;
};

// The library decodes a Huffman-coded sequential scan on a fast path while
// its source holds 512 bytes or more for each block of an MCU, and that path
// takes a code longer than any in the table (damaged data, or the wrong
// table) for a zero without a warning; only its careful path reports it.
// Served fewer bytes at a time, it always takes the careful path.
constexpr size_t kCarefulPiece = 511;

constexpr size_t kNoCut = SIZE_MAX;

constexpr size_t kZeroRun = 4096;
constexpr uint8_t kZeros[kZeroRun] = {};
constexpr uint8_t kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

[[noreturn]] void Refuse(j_common_ptr cinfo, JpegRefusal why);

// An arithmetic-coded scan's or interval's data, and the zeros given after
// it, must hold its blocks: the decoder reaches the marker after them only
// when it needs more, and then decodes the rest of the scan or the interval
// from zeros, without a warning. A marker it reached and kept unread, or one
// it reached after every zero given (the library reads a restart marker it
// reached as if it had come to it between two intervals), ends a scan or an
// interval before its last block: its data was cut short or damaged (a bit
// flipped there makes the decoder want more than the data holds).
void RefuseArithmeticDataCutShort(j_decompress_ptr cinfo) {
  const auto* src = reinterpret_cast<const PaddedSource*>(cinfo->src);
  if (cinfo->unread_marker != 0 || src->marker_served)
    Refuse(reinterpret_cast<j_common_ptr>(cinfo), JpegRefusal::lost_data);
}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<PaddedSource*>(cinfo->src);
  if (src->marker_served) RefuseArithmeticDataCutShort(cinfo);
  for (;;) {
    if (src->zeros_left > 0) {
      const size_t n = src->zeros_left < kZeroRun ? size_t(src->zeros_left) : kZeroRun;
      src->zeros_left -= n;
      src->zeros_served = src->zeros_left == 0;
      src->pub.next_input_byte = kZeros;
      src->pub.bytes_in_buffer = n;
      return TRUE;
    }
    if (src->at >= src->length) {
      // Past the end: an end marker, as the library's own memory source gives.
      WARNMS(cinfo, JWRN_JPEG_EOF);
      src->pub.next_input_byte = kEndOfImage;
      src->pub.bytes_in_buffer = sizeof kEndOfImage;
      return TRUE;
    }
    size_t end = src->length;
    if (src->next_padding < src->padding_count) {
      const ScanPadding& scan = src->paddings[src->next_padding];
      if (src->at < scan.data_start) {
        end = scan.data_start;
      } else {
        // The end of the interval the next byte is in: before the next
        // restart marker, or the scan's end.
        if (src->search_from < scan.data_start) src->search_from = scan.data_start;
        const DataEnd next = NextMarkerInData(src->data, src->length, src->search_from);
        const size_t interval_end = next.data_end < scan.data_end ? next.data_end : scan.data_end;
        if (interval_end > src->at) {
          end = interval_end;
        } else {
          // One zero more than may be left out: a decoder that needed no more
          // than those always has one to pass over.
          const bool scan_ends = interval_end >= scan.data_end;
          src->zeros_left = (scan_ends ? scan.end_zeros : scan.interval_zeros) + 1;
          src->padding_zeros = src->zeros_left;
          if (scan_ends) ++src->next_padding;
          src->search_from = next.marker_at + 1;
          continue;
        }
      }
    }
    if (src->at == src->cut_from) {
      src->at = src->end_fill;
      src->cut_reached = true;
      end = src->length;
    }
    if (src->at < src->cut_from && end > src->cut_from) end = src->cut_from;
    if (src->piece != 0 && end - src->at > src->piece) end = src->at + src->piece;
    src->marker_served = src->zeros_served;
    src->zeros_before = src->zeros_served ? src->padding_zeros : 0;
    src->zeros_served = false;
    src->pub.next_input_byte = src->data + src->at;
    src->pub.bytes_in_buffer = end - src->at;
    src->at = end;
    return TRUE;
  }
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  size_t left = size_t(count);
  while (left > src->bytes_in_buffer) {
    left -= src->bytes_in_buffer;
    src->bytes_in_buffer = 0;
    FillInputBuffer(cinfo);
  }
  src->next_input_byte += left;
  src->bytes_in_buffer -= left;
}

[[noreturn]] void Refuse(j_common_ptr cinfo, JpegRefusal why) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (errors->refusal == JpegRefusal::none) errors->refusal = why;
  std::longjmp(errors->jump, 1);
}

[[noreturn]] void OnError(j_common_ptr cinfo) {
  switch (cinfo->err->msg_code) {
    case JERR_NO_BACKING_STORE:
    case JERR_OUT_OF_MEMORY:
      Refuse(cinfo, JpegRefusal::too_much_memory);
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
      Refuse(cinfo, JpegRefusal::too_large);
    case JERR_BAD_PRECISION:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_NOT_COMPILED:
    case JERR_ARITH_NOTIMPL:
    case JERR_FRACT_SAMPLE_NOTIMPL:
    case JERR_NOTIMPL:
    case JERR_SOF_UNSUPPORTED:
    case JERR_SOF_DUPLICATE:
      Refuse(cinfo, JpegRefusal::unsupported);
    default:
      Refuse(cinfo, JpegRefusal::lost_data);
  }
}

// Warnings that mean pixels were not decoded from the stream's own data:
// the decoder goes on with zeros or grey, which is not the picture.
bool MeansLostData(int code) {
  switch (code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_JPEG_EOF:
      return true;
    default:
      return false;
  }
}

void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  if (cinfo->err->msg_code == JWRN_HIT_MARKER && cinfo->is_decompressor) {
    auto* src = reinterpret_cast<PaddedSource*>(reinterpret_cast<j_decompress_ptr>(cinfo)->src);
    src->needed_past_cut = src->cut_reached;
  }
  if (MeansLostData(cinfo->err->msg_code)) Refuse(cinfo, JpegRefusal::lost_data);
  if (cinfo->err->msg_code != JWRN_EXTRANEOUS_DATA || !cinfo->is_decompressor) return;
  // Bytes passed over before the first scan stand between two segments and
  // hold no picture data (the walk of the markers found them). After it they
  // are data the decoder did not need: the blocks before them were decoded
  // from the wrong bits, and ended early (a bit flipped, a sector of zeros
  // decoded as thousands of blocks), or bytes between two segments that are
  // none. Only the zeros this source gave after an arithmetic-coded scan's or
  // interval's data may be left, and before the end marker an encoder's
  // padding besides (which a lost sector's zeros look like: see
  // CheckZerosBeforeTheEnd).
  const auto decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (decompress->input_scan_number == 0) return;
  auto* src = reinterpret_cast<PaddedSource*>(decompress->src);
  const auto passed_over = uint64_t(unsigned(cinfo->err->msg_parm.i[0]));
  if (passed_over > src->zeros_before) {
    // The bytes of the stream passed over stand just before the marker (or
    // the bytes left out).
    const uint64_t data_left = passed_over - src->zeros_before;
    if (cinfo->err->msg_parm.i[1] != JPEG_EOI ||
        !IsEncoderPadding(src->data, src->cut_reached ? src->cut_from : src->end_fill, data_left))
      Refuse(cinfo, JpegRefusal::lost_data);
  }
  src->marker_served = false;
}

void Silent(j_common_ptr) {}

// Called before each row of blocks the decoder reads, and after each scan.
void OnProgress(j_common_ptr cinfo) {
  const auto* progress = reinterpret_cast<const ProgressManager*>(cinfo->progress);
  if (!cinfo->is_decompressor) return;
  const auto decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  // The scan being read: the decoder's own count, whatever the walk of the
  // markers found.
  if (decompress->input_scan_number > progress->max_scans) Refuse(cinfo, JpegRefusal::too_many_scans);
  if (progress->arithmetic) RefuseArithmeticDataCutShort(decompress);
}

// All the decoder's state: nothing in it needs a destructor, so a jump out
// of the library leaves nothing behind but what jpeg_destroy frees.
struct DecoderSession {
  jpeg_decompress_struct cinfo;
  ErrorManager errors;
  ProgressManager progress;
  PaddedSource source;
};

// Reads the headers and starts the decoder at the scale, up to the picture's
// first row: a progressive or multi-scan stream is decoded into the
// decoder's own memory here, so that every check the library makes of the
// stream and its scans comes before the caller takes the picture's memory.
// Here, and in ReadRows, alone the library can jump; a refusal destroys the
// decoder.
JpegRefusal StartDecoder(DecoderSession* s, const uint8_t* data, size_t length,
                         const std::vector<ScanPadding>& paddings, const DataBeforeTheEnd& end, size_t cut_from,
                         int scale, const JpegLimits& limits, const JpegHeader& header, int width, int height) {
  std::memset(s, 0, sizeof *s);
  s->cinfo.err = jpeg_std_error(&s->errors.pub);
  s->errors.pub.error_exit = OnError;
  s->errors.pub.emit_message = OnMessage;
  s->errors.pub.output_message = Silent;
  s->errors.refusal = JpegRefusal::none;
  if (setjmp(s->errors.jump)) {
    jpeg_destroy_decompress(&s->cinfo);
    return s->errors.refusal == JpegRefusal::none ? JpegRefusal::lost_data : s->errors.refusal;
  }
  jpeg_create_decompress(&s->cinfo);
  s->cinfo.mem->max_memory_to_use = long(limits.max_working_bytes);
  s->progress.pub.progress_monitor = OnProgress;
  s->progress.max_scans = limits.max_scans;
  s->progress.arithmetic = header.arithmetic;
  s->cinfo.progress = &s->progress.pub;
  s->source.pub.init_source = InitSource;
  s->source.pub.fill_input_buffer = FillInputBuffer;
  s->source.pub.skip_input_data = SkipInputData;
  s->source.pub.resync_to_restart = jpeg_resync_to_restart;
  s->source.pub.term_source = TermSource;
  s->source.data = data;
  s->source.length = length;
  s->source.paddings = paddings.data();
  s->source.padding_count = paddings.size();
  s->source.end_fill = end.fill;
  s->source.cut_from = cut_from;
  s->source.piece = header.arithmetic || header.progressive ? 0 : kCarefulPiece;
  s->cinfo.src = &s->source.pub;
  if (jpeg_read_header(&s->cinfo, TRUE) != JPEG_HEADER_OK)
    Refuse(reinterpret_cast<j_common_ptr>(&s->cinfo), JpegRefusal::lost_data);
  // The decoder must see the picture the walk of the markers held to the limits.
  if (int(s->cinfo.image_width) != header.width || int(s->cinfo.image_height) != header.height ||
      s->cinfo.num_components != header.components)
    Refuse(reinterpret_cast<j_common_ptr>(&s->cinfo), JpegRefusal::lost_data);
  const bool cmyk = header.components == 4;
  s->cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  s->cinfo.scale_num = 1;
  s->cinfo.scale_denom = unsigned(scale);
  jpeg_start_decompress(&s->cinfo);
  if (int(s->cinfo.output_width) != width || int(s->cinfo.output_height) != height ||
      s->cinfo.output_components != (cmyk ? 4 : 3))
    Refuse(reinterpret_cast<j_common_ptr>(&s->cinfo), JpegRefusal::lost_data);
  if (header.arithmetic) RefuseArithmeticDataCutShort(&s->cinfo);
  return JpegRefusal::none;
}

// Decodes the rows of the started decoder into `rgb` (width x height x 3)
// through `row` (width x 4 bytes for CMYK), and ends the decoder.
JpegRefusal ReadRows(DecoderSession* s, const JpegHeader& header, int width, uint8_t* rgb, uint8_t* row) {
  if (setjmp(s->errors.jump)) {
    jpeg_destroy_decompress(&s->cinfo);
    return s->errors.refusal == JpegRefusal::none ? JpegRefusal::lost_data : s->errors.refusal;
  }
  const bool cmyk = header.components == 4;
  // Adobe's CMYK is stored inverted.
  const bool inverted = s->cinfo.saw_Adobe_marker;
  while (s->cinfo.output_scanline < s->cinfo.output_height) {
    uint8_t* out = rgb + size_t(s->cinfo.output_scanline) * size_t(width) * 3;
    JSAMPROW target = cmyk ? row : out;
    if (jpeg_read_scanlines(&s->cinfo, &target, 1) != 1)
      Refuse(reinterpret_cast<j_common_ptr>(&s->cinfo), JpegRefusal::lost_data);
    if (!cmyk) continue;
    for (int x = 0; x < width; ++x) {
      const uint8_t* ink = row + size_t(x) * 4;
      const int k = inverted ? ink[3] : 255 - ink[3];
      for (int i = 0; i < 3; ++i) {
        const int c = inverted ? ink[i] : 255 - ink[i];
        out[size_t(x) * 3 + size_t(i)] = uint8_t((c * k + 127) / 255);
      }
    }
  }
  // The last rows' scan ended within its data and zeros.
  if (header.arithmetic) RefuseArithmeticDataCutShort(&s->cinfo);
  jpeg_finish_decompress(&s->cinfo);
  if (header.arithmetic) RefuseArithmeticDataCutShort(&s->cinfo);
  jpeg_destroy_decompress(&s->cinfo);
  return JpegRefusal::none;
}

// Decodes the stream the walk passed at the scale into `picture`, the bytes
// from `cut_from` to the end marker left out; whether the decoder needed
// bits beyond those before them.
JpegRefusal DecodeAtScale(const uint8_t* data, size_t length, const JpegLimits& limits, const JpegHeader& header,
                          const std::vector<ScanPadding>& paddings, const DataBeforeTheEnd& end, size_t cut_from,
                          int scale, JpegPicture* picture, bool* needed_past_cut) {
  const int width = int(DivideRoundingUp(uint64_t(header.width), uint64_t(scale)));
  const int height = int(DivideRoundingUp(uint64_t(header.height), uint64_t(scale)));
  if (uint64_t(width) * uint64_t(height) > limits.max_output_pixels) return JpegRefusal::too_large;
  DecoderSession session;
  const JpegRefusal started =
      StartDecoder(&session, data, length, paddings, end, cut_from, scale, limits, header, width, height);
  JpegRefusal refusal = started;
  if (started == JpegRefusal::none) {
    std::vector<uint8_t> row;
    try {
      picture->rgb.resize(size_t(width) * size_t(height) * 3);
      row.resize(header.components == 4 ? size_t(width) * 4 : 0);
    } catch (...) {
      jpeg_destroy_decompress(&session.cinfo);
      throw;
    }
    picture->width = width;
    picture->height = height;
    refusal = ReadRows(&session, header, width, picture->rgb.data(), row.data());
  }
  *needed_past_cut = session.source.needed_past_cut;
  return refusal;
}

// The zero bytes an encoder's own last codes may come to: its codes end on
// a byte of padding bits (ones) unless they end on a whole byte, and the
// standard tables code the colours of a flat last MCU in zero bits, a byte
// at most. As many zero bytes may follow codes that end further into the
// zeros (a picture's flat end coded in zero bits, filled to an even length
// or a whole word).
constexpr size_t kZeroBytesOfTheLastCodes = 2;
constexpr size_t kZeroBytesAfterZeroCodes = 2;

// Whether the decoder decoded none of the picture from the zero bytes the
// last scan's data ends in, beyond those its own last codes may come to:
// the rest are an encoder's zero fill after its last code, however many,
// which the decoder passes over or reads ahead into. Codes that end further
// into the zeros are the picture's own only where at most a short fill
// follows them, or none. Otherwise the zeros are a lost sector: the data of
// the last blocks, whose codes ended in the zeros far sooner than the lost
// ones did (a block decodes from a few zero bits), the rest passed over.
// Each answer decodes the stream again with the zeros past a point left
// out, at an eighth (the same codes are read), and the decoder says whether
// it needed a bit beyond them: it reports only a bit it needs, whatever it
// read ahead or was fed at a time.
JpegRefusal CheckZerosBeforeTheEnd(const uint8_t* data, size_t length, const JpegLimits& limits,
                                   const JpegHeader& header, const DataBeforeTheEnd& end) {
  const size_t last_codes = end.zeros + kZeroBytesOfTheLastCodes;
  const size_t short_fill = end.fill - kZeroBytesAfterZeroCodes - 1;
  if (last_codes >= short_fill) return JpegRefusal::none;
  const std::vector<ScanPadding> none;
  JpegPicture small;
  bool needed = false;
  JpegRefusal refusal = DecodeAtScale(data, length, limits, header, none, end, last_codes, 8, &small, &needed);
  if (!needed) return refusal;
  needed = false;
  refusal = DecodeAtScale(data, length, limits, header, none, end, short_fill, 8, &small, &needed);
  if (needed) return JpegRefusal::none;
  return refusal == JpegRefusal::none ? JpegRefusal::lost_data : refusal;
}

}  // namespace

JpegRefusal DecodeJpeg(const uint8_t* data, size_t length, const JpegLimits& limits,
                       JpegScaleForWidthFunction scale_for_width, JpegPicture* out) {
  JpegHeader header;
  std::vector<ScanPadding> paddings;
  DataBeforeTheEnd end;
  if (const JpegRefusal refusal = WalkJpeg(data, length, limits, &header, &paddings, &end);
      refusal != JpegRefusal::none)
    return refusal;
  const int scale = scale_for_width ? scale_for_width(header.width) : 1;
  if (scale != 1 && scale != 2 && scale != 4 && scale != 8) return JpegRefusal::unsupported;
  // Arithmetic-coded data has no zero bytes at its end: the encoder leaves
  // them out. The zeros in the stream are left out too, and the decoder is
  // given what the end of the data may have left out.
  const bool zeros = end.zeros < end.fill;
  if (header.arithmetic && zeros) {
    ScanPadding& last = paddings.back();
    last.data_end = end.zeros;
    last.end_zeros = last.end_zeros < kArithmeticZerosBeforeAFill ? last.end_zeros : kArithmeticZerosBeforeAFill;
  }
  JpegPicture picture;
  bool needed_past_cut = false;
  if (const JpegRefusal refusal =
          DecodeAtScale(data, length, limits, header, paddings, end, header.arithmetic && zeros ? end.zeros : kNoCut,
                        scale, &picture, &needed_past_cut);
      refusal != JpegRefusal::none)
    return refusal;
  if (!header.arithmetic && zeros) {
    if (const JpegRefusal refusal = CheckZerosBeforeTheEnd(data, length, limits, header, end);
        refusal != JpegRefusal::none)
      return refusal;
  }
  *out = std::move(picture);
  return JpegRefusal::none;
}

}  // namespace halvex::platform
