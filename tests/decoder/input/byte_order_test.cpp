/*
 * Checks how a decoder turns bytes into numbers: single 16- and 32-bit reads, arrays, typed real
 * values and the size of each type. The reading tests use a Reader, which opens a byte list as a
 * memory stream, attaches it to a fresh Decoder and sets the byte order. Reads move the input's
 * position, so a second read in a test continues where the first one stopped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "decoder/decoder.h"

namespace halvex {
namespace {

// A decoder reading the given bytes in the given byte order.
struct Reader {
  Reader(std::vector<uint8_t> data, uint16_t order) : bytes(std::move(data)) {
    d = std::make_unique<Decoder>(DecoderInstanceKind::main);
    stream = raw_stream_open_memory(bytes.data(), int32_t(bytes.size()));
    d->input = DecoderInput(stream);
    d->byte_order = order;
  }
  ~Reader() {
    // The input lets go of the stream before the stream is closed; the decoder itself is destroyed
    // only after this body.
    d->input = DecoderInput();
    raw_stream_close(stream);
  }
  std::vector<uint8_t> bytes;
  std::unique_ptr<Decoder> d;
  RawFileStream* stream;
};

TEST(ByteOrder, AnyValueButIIMeansBigEndian) {
  struct Case {
    uint16_t order;
    uint16_t expected;
  } cases[] = {{0x4949, 0x3412}, {0x4D4D, 0x1234}, {0, 0x1234}};
  for (const Case& c : cases) {
    Reader r({0x12, 0x34}, c.order);
    EXPECT_EQ(r.d->read_u16(), c.expected) << std::hex << c.order;
  }
}

TEST(ByteOrder, ReadsAtTheEndGiveFFBytes) {
  Reader r({0xAB, 0xCD}, 0x4D4D);
  EXPECT_EQ(r.d->read_u32(), 0xABCDFFFFu);
  // Nothing is left, yet the result looks like a stored 0xFFFF: the value alone does not reveal
  // the end of the file.
  EXPECT_EQ(r.d->read_u16(), 0xFFFF);
  EXPECT_EQ(r.d->input.tell(), 2);
  Reader le({0xAB, 0xCD}, 0x4949);
  EXPECT_EQ(le.d->read_u32(), 0xFFFFCDABu);
}

TEST(ByteOrder, TypedRealValues) {
  struct Case {
    std::vector<uint8_t> bytes;
    int type;
    double expected;
  } cases[] = {
      {{0, 0, 0, 7, 0, 0, 0, 0}, 5, 7.0},                // rational over zero: numerator
      {{0xFF, 0xFE}, 8, -2.0},                           // signed short
      {{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, 12, 1.0},         // big-endian double
      {{0xFF}, 6, 255.0},                                // signed byte taken as unsigned
      {{0x3F, 0x80, 0, 0}, 11, 1.0},                     // single
      {{0xFF, 0xFF, 0xFF, 0xFE}, 9, -2.0},               // signed long
      {{0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFE}, 10, -1.5},  // signed rational
  };
  for (const Case& c : cases) {
    Reader r(c.bytes, 0x4D4D);
    EXPECT_DOUBLE_EQ(r.d->read_typed_real(c.type), c.expected) << "type " << c.type;
  }
  // The denominator is taken in single precision.
  Reader rounding({0x01, 0, 0, 0x01, 0x01, 0, 0, 0x01}, 0x4D4D);
  // 0x01000001 is 16777217, which single precision rounds to 16777216, so equal halves do not give
  // exactly 1.
  EXPECT_DOUBLE_EQ(rounding.d->read_typed_real(5), 16777217.0 / 16777216.0);
  // The signed rational does divide by zero, unlike type 5 above, which returns its numerator.
  Reader infinite({0, 0, 0, 1, 0, 0, 0, 0}, 0x4D4D);
  EXPECT_EQ(infinite.d->read_typed_real(10), std::numeric_limits<double>::infinity());
}

TEST(ByteOrder, ShortArrayReportsOnceAndSwapsAll) {
  Reader r({0x00, 0x01, 0x00, 0x02, 0x00, 0x03}, 0x4D4D);
  uint16_t values[4] = {0, 0, 0, 0x1100};
  r.d->read_u16_array(values, 4);
  EXPECT_EQ(r.d->data_error_count, 1);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 2);
  EXPECT_EQ(values[2], 3);
  // The value that did not arrive was swapped too.
  EXPECT_EQ(values[3], 0x0011);
}

TEST(ByteOrder, TypeSizes) {
  const int expected[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  for (uint32_t t = 0; t < 14; ++t) EXPECT_EQ(Decoder::tiff_type_size(t), expected[t]) << t;
  // Types past the table's end, however large, count as one byte.
  EXPECT_EQ(Decoder::tiff_type_size(14), 1);
  EXPECT_EQ(Decoder::tiff_type_size(0xFFFFFFFF), 1);
}

}  // namespace
}  // namespace halvex
