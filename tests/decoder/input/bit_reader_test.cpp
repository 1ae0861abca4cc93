// The bit reader and Huffman tables, against bit strings worked out by hand.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decoder/decoder.h"

namespace halvex {
namespace {

class BitReaderTest : public ::testing::Test {
 protected:
  void open(std::vector<uint8_t> data) {
    close();
    bytes_ = std::move(data);
    stream_ = raw_stream_open_memory(bytes_.data(), int32_t(bytes_.size()));
    d->input = DecoderInput(stream_);
    d->read_bits_huffman(-1, nullptr);
  }
  void close() {
    d->input = DecoderInput();
    if (stream_) raw_stream_close(stream_);
    stream_ = nullptr;
  }
  void TearDown() override { close(); }
  unsigned bits(int n) { return d->read_bits_huffman(n, nullptr); }
  unsigned symbol(const HuffmanTable& t) { return d->read_bits_huffman(t[0], t.get() + 1); }

  std::unique_ptr<Decoder> d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  std::vector<uint8_t> bytes_;
  RawFileStream* stream_ = nullptr;
};

TEST_F(BitReaderTest, ReadsMostSignificantBitFirst) {
  open({0xA5, 0x3C});  // 1010 0101 0011 1100
  EXPECT_EQ(bits(3), 0b101u);
  EXPECT_EQ(bits(5), 0b00101u);
  EXPECT_EQ(bits(4), 0b0011u);
  EXPECT_EQ(bits(4), 0b1100u);
  EXPECT_EQ(d->data_error_count, 0);
}

TEST_F(BitReaderTest, MatchesAPlainBitStringForEveryWidth) {
  std::mt19937 random(7);
  std::vector<uint8_t> data(400);
  std::string bit_string;
  for (uint8_t& b : data) {
    b = uint8_t(random());
    for (int i = 7; i >= 0; --i) bit_string += char('0' + ((b >> i) & 1));
  }
  open(data);
  size_t position = 0;
  for (int step = 0; position + 25 <= bit_string.size(); ++step) {
    const int n = 1 + step % 25;
    const unsigned expected = unsigned(std::stoul(bit_string.substr(position, size_t(n)), nullptr, 2));
    ASSERT_EQ(bits(n), expected) << "width " << n << " at bit " << position;
    position += size_t(n);
  }
  EXPECT_EQ(d->data_error_count, 0);
}

TEST_F(BitReaderTest, RunningOutGivesZeroBitsAndOneDataError) {
  open({0xAB});
  EXPECT_EQ(bits(4), 0xAu);
  // Four bits left: they come first, then zeros.
  EXPECT_EQ(bits(8), 0xB0u);
  EXPECT_EQ(d->data_error_count, 1);
  EXPECT_LT(d->bit_count, 0);
  // A dead reader returns 0 without further reports, until a reset.
  EXPECT_EQ(bits(3), 0u);
  EXPECT_EQ(d->data_error_count, 1);
  d->input.seek(0, SEEK_SET);
  bits(-1);
  EXPECT_EQ(bits(8), 0xABu);
}

TEST_F(BitReaderTest, WidthsOutsideTheRangeReadNothing) {
  open({0x12, 0x34, 0x56, 0x78});
  EXPECT_EQ(bits(26), 0u);
  EXPECT_EQ(bits(0), 0u);
  EXPECT_EQ(d->input.tell(), 0);
  EXPECT_EQ(bits(25), 0x12345678u >> 7);
}

TEST_F(BitReaderTest, ByteStuffingDropsTheZeroAfterFF) {
  d->jpeg_byte_stuffing = 1;
  open({0xFF, 0x00, 0x12});
  EXPECT_EQ(bits(16), 0xFF12u);
  EXPECT_EQ(d->data_error_count, 0);
}

TEST_F(BitReaderTest, AMarkerEndsTheDataUntilAReset) {
  d->jpeg_byte_stuffing = 1;
  open({0x12, 0xFF, 0xD9, 0x34});
  EXPECT_EQ(bits(8), 0x12u);
  EXPECT_EQ(bits(8), 0u);
  EXPECT_EQ(d->bit_marker_seen, 1);
  EXPECT_EQ(d->data_error_count, 1);
  // Both marker bytes are consumed and nothing more is taken.
  EXPECT_EQ(d->input.tell(), 3);
  EXPECT_EQ(bits(8), 0u);
  EXPECT_EQ(d->input.tell(), 3);
  bits(-1);
  EXPECT_EQ(d->bit_marker_seen, 0);
  EXPECT_EQ(bits(8), 0x34u);
}

TEST_F(BitReaderTest, BufferedBitsAreServedAfterAMarker) {
  d->jpeg_byte_stuffing = 1;
  open({0xC3, 0xFF, 0xD0});
  EXPECT_EQ(bits(4), 0xCu);
  // The marker stops the refill; the four buffered bits still come out.
  EXPECT_EQ(bits(4), 0x3u);
  EXPECT_EQ(d->data_error_count, 0);
  EXPECT_EQ(bits(1), 0u);
  EXPECT_EQ(d->data_error_count, 1);
}

TEST_F(BitReaderTest, WithoutStuffingFFIsOrdinaryData) {
  open({0xFF, 0xD9});
  EXPECT_EQ(bits(16), 0xFFD9u);
  EXPECT_EQ(d->bit_marker_seen, 0);
}

TEST_F(BitReaderTest, HuffmanTableFromCodeList) {
  // One code of length 1, one of length 2, two of length 3:
  // 0 -> 0x0A, 10 -> 0x0B, 110 -> 0x0C, 111 -> 0x0D.
  const uint8_t list[] = {1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D};
  HuffmanTable t = d->make_decoder(list, sizeof list);
  const std::vector<uint16_t> expected = {3, 0x010A, 0x010A, 0x010A, 0x010A, 0x020B, 0x020B, 0x030C, 0x030D};
  EXPECT_EQ(std::vector<uint16_t>(t.get(), t.get() + 9), expected);

  // B A D C A: 10 0 111 110 0, then zero padding.
  open({0x9F, 0x00});
  EXPECT_EQ(symbol(t), 0x0Bu);
  EXPECT_EQ(symbol(t), 0x0Au);
  EXPECT_EQ(symbol(t), 0x0Du);
  EXPECT_EQ(symbol(t), 0x0Cu);
  EXPECT_EQ(symbol(t), 0x0Au);
  EXPECT_EQ(bits(6), 0u);
  EXPECT_EQ(d->data_error_count, 0);
}

TEST_F(BitReaderTest, DegenerateTables) {
  const uint8_t empty[16] = {};
  HuffmanTable none = d->make_decoder(empty, sizeof empty);
  EXPECT_EQ(none[0], 0);
  EXPECT_EQ(none[1], 0);

  const uint8_t one[] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  HuffmanTable t = d->make_decoder(one, sizeof one);
  EXPECT_EQ(t[0], 1);
  EXPECT_EQ(t[1], 0x0107);
  EXPECT_EQ(t[2], 0);

  open({0x40});
  EXPECT_EQ(symbol(none), 0u);
  EXPECT_EQ(symbol(t), 7u);
  // Bit 1 has no code: symbol 0 and nothing consumed, again and again.
  EXPECT_EQ(symbol(t), 0u);
  EXPECT_EQ(symbol(t), 0u);
  EXPECT_EQ(bits(7), 0x40u);
  EXPECT_EQ(d->data_error_count, 0);
}

TEST_F(BitReaderTest, OverfullListsAreConsumedButNotEntered) {
  // Three codes of length 1 cannot all exist; the third is read past.
  const uint8_t lists[] = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2,
                           3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
  const uint8_t* p = lists;
  HuffmanTable first = d->make_decoder(&p, lists + sizeof lists);
  EXPECT_EQ(p, lists + 19);
  EXPECT_EQ(first[1], 0x0101);
  EXPECT_EQ(first[2], 0x0102);
  HuffmanTable second = d->make_decoder(&p, lists + sizeof lists);
  EXPECT_EQ(p, lists + sizeof lists);
  EXPECT_EQ(second[0], 2);
  EXPECT_EQ(second[1], 0x0209);
}

TEST_F(BitReaderTest, AListLongerThanItsDataEndsTheFile) {
  // The counts promise four symbols; only two bytes follow.
  const uint8_t list[] = {0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2};
  EXPECT_ANY_THROW(d->make_decoder(list, sizeof list));
  EXPECT_ANY_THROW(d->make_decoder(list, 10));
}

TEST_F(BitReaderTest, SignedDifferences) {
  // 0 -> length 3, 1 -> length 16.
  const uint8_t list[] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 16};
  HuffmanTable t = d->make_decoder(list, sizeof list);
  // 0 010 | 0 101 | 1 | 0000000
  open({0x25, 0x80, 0xAB, 0xCD});
  EXPECT_EQ(d->ljpeg_read_difference(t.get()), -5);
  EXPECT_EQ(d->ljpeg_read_difference(t.get()), 5);
  EXPECT_EQ(d->ljpeg_read_difference(t.get()), -32768);
  // Length 16 read no further bits.
  EXPECT_EQ(bits(7), 0u);

  // A DNG file below version 1.1 reads sixteen bits after the length.
  d->dng_format_version = 0x01000000;
  open({0x80, 0x00, 0x00});  // 1 | 0000000000000000 | 0000000
  EXPECT_EQ(d->ljpeg_read_difference(t.get()), -65535);
  d->dng_format_version = 0x01010000;
  open({0x80});
  EXPECT_EQ(d->ljpeg_read_difference(t.get()), -32768);
  d->dng_format_version = 0x01000000;
  open({0x80});
  EXPECT_EQ(d->ljpeg_read_difference(t.get(), false), -32768);
}

TEST_F(BitReaderTest, CanonFirstDifferenceTables) {
  HuffmanTable tables[2];
  d->canon_init_huffman_tables(0, tables);
  // Codes of list 0: 00 -> 4; 010, 011, 100, 101 -> 3, 5, 6, 2; 1100, 1101
  // -> 7, 1; 11100, 11101, 11110 -> 8, 9, 0; 111110 -> 10; 1111110 -> 11;
  // 1111111 -> 0xFF.
  EXPECT_EQ(tables[0][0], 7);
  // 00 | 101 | 11110 | 1111111 | 1101 | 0000
  open({0b00101111, 0b10111111, 0b11101000});
  EXPECT_EQ(symbol(tables[0]), 4u);
  EXPECT_EQ(symbol(tables[0]), 2u);
  EXPECT_EQ(symbol(tables[0]), 0u);
  EXPECT_EQ(symbol(tables[0]), 0xFFu);
  EXPECT_EQ(symbol(tables[0]), 1u);
  EXPECT_EQ(d->data_error_count, 0);

  // Index 2 (and anything above it): 000..101 -> 6, 5, 7, 4, 8, 3;
  // 1100, 1101, 1110 -> 9, 2, 0; 11110 -> 10; 111110 -> 1.
  HuffmanTable other[2];
  d->canon_init_huffman_tables(7, other);
  // 101 | 1110 | 111110 | 000 | 000000
  open({0b10111101, 0b11110000, 0b00000000});
  EXPECT_EQ(symbol(other[0]), 3u);
  EXPECT_EQ(symbol(other[0]), 0u);
  EXPECT_EQ(symbol(other[0]), 1u);
  EXPECT_EQ(symbol(other[0]), 6u);

  // The later lists reach code length 16, so their tables have 65537 entries.
  for (unsigned index = 0; index < 3; ++index) {
    d->canon_init_huffman_tables(index, tables);
    EXPECT_EQ(tables[1][0], 16) << index;
  }
}

TEST_F(BitReaderTest, CanonLaterTableShortCodes) {
  HuffmanTable tables[2];
  d->canon_init_huffman_tables(1, tables);
  // List 1 starts with two codes of length 2 (symbols 02 03), two of
  // length 3 (01 04) and one of length 4 (05): 00, 01, 100, 101, 1100.
  // 01 | 1100 | 101 | 00 | 100 | 00
  open({0b01110010, 0b10010000});
  EXPECT_EQ(symbol(tables[1]), 0x03u);
  EXPECT_EQ(symbol(tables[1]), 0x05u);
  EXPECT_EQ(symbol(tables[1]), 0x04u);
  EXPECT_EQ(symbol(tables[1]), 0x02u);
  EXPECT_EQ(symbol(tables[1]), 0x01u);
  EXPECT_EQ(d->data_error_count, 0);
}

}  // namespace
}  // namespace halvex
