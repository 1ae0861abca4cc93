// Lossless JPEG rows through the wide bit reader: random samples of every
// predictor, precision and component count come back exactly, and intact or
// damaged, a stream decodes as the plain byte-wise reader decodes it: the same
// samples, data errors and messages, input position and bit reader state
// after every row.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/ljpeg_encoder.h"
#include "support/loader_harness.h"

namespace halvex {
namespace {

using test_support::encode_ljpeg;
using test_support::LjpegFrame;
using test_support::LoaderHarness;
using test_support::test_picture;

std::vector<uint16_t> random_samples(size_t n, int precision, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(0, (1 << precision) - 1);
  std::vector<uint16_t> v(n);
  for (uint16_t& x : v) x = uint16_t(value(random));
  return v;
}

TEST(LjpegWideRows, RandomSamplesOfEveryPredictorPrecisionAndComponentCountComeBack) {
  uint32_t seed = 1;
  for (int predictor = 1; predictor <= 7; ++predictor)
    for (int precision = 8; precision <= 16; ++precision)
      for (int components = 1; components <= 4; ++components) {
        SCOPED_TRACE("predictor " + std::to_string(predictor) + ", " + std::to_string(precision) + " bits, " +
                     std::to_string(components) + " components");
        LjpegFrame f;
        // Widths of one and two positions have no middle; odd ones end a row
        // inside a word of the stream.
        f.width = 1 + int(seed * 7 % 41);
        f.height = 6;
        f.components = components;
        f.precision = precision;
        f.predictor = predictor;
        f.two_tables = components > 1 && seed % 2 == 0;
        f.samples = random_samples(size_t(f.width) * f.height * components, precision, seed++);
        f.stray_byte_after_short_header = true;
        LoaderHarness h(encode_ljpeg(f));
        LjpegDecoder jh;
        ASSERT_EQ(h.d->ljpeg_start(&jh, 0), 1);
        EXPECT_EQ(test_support::decode_ljpeg_rows(*h.d, jh), f.samples);
        EXPECT_EQ(h.d->data_error_count, 0);
        // Every row went the wide way.
        EXPECT_EQ(jh.storage.wide_rows, uint64_t(f.height));
        h.d->ljpeg_free(&jh);
      }
}

// What decoding every row of a stream gives, and the reader's state after
// each row.
struct Decoded {
  bool started = false;
  std::vector<uint16_t> samples;
  std::vector<std::vector<int64_t>> states;
  int32_t errors = 0;
  uint64_t wide_rows = 0;
};

// Every row of the stream, from memory, by a thumbnail instance (which names
// the position of a file's first data error). With `plain`, the record's
// tables are swapped for copies of them: rows whose tables the record does
// not hold are decoded by the plain reader.
Decoded decode_all_rows(Decoder& d, const std::vector<uint8_t>& bytes, uint32_t dng_version, int first_data_errors,
                        bool plain) {
  test_support::MemoryInput input(d, bytes.data(), bytes.size());
  d.dng_format_version = dng_version;
  d.data_error_count = first_data_errors;
  Decoded out;
  LjpegDecoder jh;
  out.started = d.ljpeg_start(&jh, 0) == 1;
  std::vector<std::vector<uint16_t>> copies;
  if (out.started && plain) {
    for (uint16_t*& table : jh.huffman_tables) {
      if (!table) continue;
      copies.emplace_back(table, table + (size_t(1) << table[0]) + 1);
      table = copies.back().data();
    }
  }
  if (out.started) {
    const bool restarts = jh.restart_interval != kLjpegNoRestart;
    const size_t row_samples = size_t(jh.frame_width) * jh.components;
    for (int r = 0; r < jh.frame_height; ++r) {
      const uint16_t* row = d.ljpeg_decode_row(r, &jh);
      out.samples.insert(out.samples.end(), row, row + row_samples);
      out.states.push_back({d.input.tell(), d.bit_count, d.bit_marker_seen, int64_t(d.bit_buffer),
                            int64_t(d.ljpeg_data_exhausted(restarts)), jh.column_predictors[0]});
    }
    out.wide_rows = jh.storage.wide_rows;
  }
  out.errors = d.data_error_count;
  d.ljpeg_free(&jh);
  return out;
}

struct Decodings {
  std::vector<Decoded> each;
  std::string messages;  // what the instances said about the data's errors, in turn
};

Decodings decode_each(const std::vector<std::vector<uint8_t>>& streams, uint32_t dng_version, int first_data_errors,
                      bool plain) {
  Decodings out;
  // One instance for all: each stream resets what it reads.
  const auto d = std::make_unique<Decoder>(DecoderInstanceKind::thumbnail);
  ::testing::internal::CaptureStderr();
  for (const std::vector<uint8_t>& bytes : streams)
    out.each.push_back(decode_all_rows(*d, bytes, dng_version, first_data_errors, plain));
  out.messages = ::testing::internal::GetCapturedStderr();
  return out;
}

// Each stream decoded the wide way and the plain way; both must give the same.
// Returns the wide way's.
Decodings expect_same(const std::vector<std::string>& names, const std::vector<std::vector<uint8_t>>& streams,
                      uint32_t dng_version, int first_data_errors) {
  Decodings wide = decode_each(streams, dng_version, first_data_errors, false);
  const Decodings plain = decode_each(streams, dng_version, first_data_errors, true);
  EXPECT_EQ(wide.messages, plain.messages);
  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const Decoded& w = wide.each[i];
    const Decoded& p = plain.each[i];
    EXPECT_EQ(p.wide_rows, 0u);
    EXPECT_EQ(w.started, p.started);
    EXPECT_EQ(w.errors, p.errors);
    EXPECT_EQ(w.states.size(), p.states.size());
    for (size_t r = 0; r < std::min(w.states.size(), p.states.size()); ++r)
      if (w.states[r] != p.states[r]) {
        ADD_FAILURE() << "the reader's state differs after row " << r;
        break;
      }
    EXPECT_EQ(w.samples, p.samples);
  }
  return wide;
}

// A frame of the test picture.
LjpegFrame test_frame(int width, int height, int components, int precision, int predictor = 1, int restart_rows = 0,
                      bool two_tables = false, uint32_t seed = 1) {
  LjpegFrame f;
  f.width = width;
  f.height = height;
  f.components = components;
  f.precision = precision;
  f.predictor = predictor;
  f.restart_interval = restart_rows * width;
  f.two_tables = two_tables;
  f.samples = test_picture(height, width, components, precision, seed);
  f.stray_byte_after_short_header = true;
  return f;
}

struct Stream {
  const char* what;
  LjpegFrame frame;
  uint32_t dng_version = 0;
};

std::vector<Stream> intact_streams() {
  std::vector<Stream> streams;
  streams.push_back({"two components, 14 bits", test_frame(40, 12, 2, 14, 1, 0, false, 1)});
  streams.push_back({"three components, restarts every two rows", test_frame(23, 9, 3, 12, 6, 2, true, 2)});
  streams.push_back({"one component, 16 bits", test_frame(31, 8, 1, 16, 4, 0, false, 3)});
  streams.push_back({"four components, two tables", test_frame(17, 10, 4, 10, 7, 0, true, 4)});
  streams.push_back({"restarts every row", test_frame(12, 8, 2, 12, 2, 1, false, 5)});
  // Jumps of half the range: a length of 16, with and without further bits.
  LjpegFrame jumps = test_frame(6, 2, 1, 16);
  jumps.samples = {32768, 0, 32768, 0, 65535, 32767, 0, 32768, 0, 1, 32769, 1};
  // Outside DNG files, readers skip a byte after a short frame header.
  streams.push_back({"half-range jumps outside DNG", jumps, 0});
  jumps.stray_byte_after_short_header = false;
  streams.push_back({"half-range jumps in a DNG 1.0", jumps, 0x01000000});
  streams.push_back({"half-range jumps in a DNG 1.4", jumps, 0x01040000});
  return streams;
}

// Where the entropy-coded data starts: just past the scan header.
size_t data_start(const std::vector<uint8_t>& s) {
  size_t i = 2;
  for (;;) {
    // The stray byte after a short frame header is no segment.
    while (s.at(i) != 0xFF) ++i;
    const size_t length = size_t(s.at(i + 2)) << 8 | s.at(i + 3);
    if (s[i + 1] == 0xDA) return i + 2 + length;
    i += 2 + length;
  }
}

TEST(LjpegWideRows, IntactStreamsDecodeAsThePlainReaderDecodesThem) {
  for (const Stream& k : intact_streams()) {
    SCOPED_TRACE(k.what);
    const Decoded wide = expect_same({k.what}, {encode_ljpeg(k.frame)}, k.dng_version, 0).each[0];
    EXPECT_EQ(wide.wide_rows, uint64_t(k.frame.height));
    if (k.dng_version != 0x01000000) {
      EXPECT_EQ(wide.samples, k.frame.samples);
      EXPECT_EQ(wide.errors, 0);
    }
  }
}

// A damaged stream: what was done to it, and its bytes.
struct Damage {
  std::string what;
  std::vector<uint8_t> bytes;
};

std::vector<Damage> damaged(const std::vector<uint8_t>& s) {
  std::vector<Damage> out;
  const size_t begin = data_start(s);
  // Cut at every byte of the data, bare or followed by an end marker and
  // bytes that must not be read.
  for (size_t cut = begin; cut < s.size(); ++cut) {
    std::vector<uint8_t> b(s.begin(), s.begin() + std::ptrdiff_t(cut));
    out.push_back({"cut at " + std::to_string(cut), b});
    b.insert(b.end(), {0xFF, 0xD9, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
    out.push_back({"end marker at " + std::to_string(cut), b});
  }
  // Bytes changed in the data: flipped bits, a 0xFF (a marker, or a byte
  // swallowed as stuffing), a stuffing byte turned into a marker.
  for (size_t at = begin; at + 2 < s.size(); at += 3) {
    std::vector<uint8_t> b = s;
    b[at] ^= 0x5A;
    out.push_back({"bits flipped at " + std::to_string(at), b});
    b = s;
    b[at] = 0xFF;
    out.push_back({"0xFF at " + std::to_string(at), b});
  }
  for (size_t at = begin; at + 2 < s.size(); ++at)
    if (s[at] == 0xFF && s[at + 1] == 0) {
      std::vector<uint8_t> b = s;
      b[at + 1] = 0xD3;
      out.push_back({"stuffing turned into a marker at " + std::to_string(at), b});
    }
  return out;
}

TEST(LjpegWideRows, DamagedStreamsStopWhereThePlainReaderStops) {
  for (const Stream& k : intact_streams()) {
    const std::vector<uint8_t> s = encode_ljpeg(k.frame);
    std::vector<std::string> names;
    std::vector<std::vector<uint8_t>> streams;
    for (const Damage& d : damaged(s)) {
      names.push_back(std::string(k.what) + ": " + d.what);
      streams.push_back(d.bytes);
    }
    bool some_wide = false, some_plain = false;
    // Also with errors met before: then the row decoder goes on the wide way.
    for (int before : {0, 3}) {
      for (const Decoded& wide : expect_same(names, streams, k.dng_version, before).each) {
        if (wide.wide_rows > 0) some_wide = true;
        if (wide.wide_rows < wide.states.size()) some_plain = true;
      }
    }
    // Damaged rows go the plain way, the rows before them the wide way.
    EXPECT_TRUE(some_wide) << k.what;
    EXPECT_TRUE(some_plain) << k.what;
  }
}

TEST(LjpegWideRows, SamplesWiderThanThePrecisionAreCountedAsThePlainReaderCountsThem) {
  // A 14-bit picture whose header says 12 bits: most rows hold samples wider
  // than that. The file's first error goes the plain way; once errors were
  // met, rows with wide samples are counted on the wide way.
  std::vector<uint8_t> s = encode_ljpeg(test_frame(30, 10, 2, 14, 1, 0, false, 8));
  size_t sof = 2;
  while (!(s[sof] == 0xFF && s[sof + 1] == 0xC3)) sof += 2 + (size_t(s[sof + 2]) << 8 | s[sof + 3]);
  s[sof + 4] = 12;
  for (int before : {-1, 0, 5}) {
    const Decoded wide = expect_same({"before " + std::to_string(before)}, {s}, 0, before).each[0];
    EXPECT_GT(wide.errors, before + 1);
    EXPECT_GT(wide.wide_rows, 0u);
  }
}

TEST(LjpegWideRows, ADifferenceLengthTheReaderDoesNotServeIsThePlainReadersError) {
  // Every symbol of the stream's table made 30 in turn: a code of that
  // length reads as a difference of 0 and one data error.
  const std::vector<uint8_t> s = encode_ljpeg(test_frame(16, 4, 2, 12, 1, 0, false, 6));
  // The table segment (just after the start of image) holds the table's
  // number byte, its 16 counts, then its symbols.
  const size_t counts = 2 + 4 + 1;
  const size_t symbols = counts + 16;
  int counted = 0;
  for (size_t i = 0; i < 16; ++i) counted += s[counts + i];
  std::vector<std::string> names;
  std::vector<std::vector<uint8_t>> streams;
  for (int k = 0; k < counted; ++k) {
    names.push_back("symbol " + std::to_string(k));
    streams.push_back(s);
    streams.back()[symbols + size_t(k)] = 30;
  }
  const Decodings wide = expect_same(names, streams, 0, 0);
  // Each of them is met, and reported.
  for (const Decoded& d : wide.each) EXPECT_GT(d.errors, 0);
}

}  // namespace
}  // namespace halvex
