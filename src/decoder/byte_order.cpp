// Multi-byte values in the byte order of the structure being parsed.
#include <bit>
#include <cstring>

#include "decoder/decoder.h"

namespace halvex {

namespace {
// Indexed by TIFF type number, one digit per type from 0 to 13; type 5, a rational, gives '8' -
// '0' = 8 bytes.
constexpr char kTypeSizes[] = "11124811248484";
}

int Decoder::tiff_type_size(uint32_t type) { return type < 14 ? kTypeSizes[type] - '0' : 1; }

// 0x4949 is TIFF's "II" mark for low byte first; any other value of byte_order means high byte
// first. Bytes 12 34 (hex) give 0x3412 under the mark and 0x1234 otherwise.
uint16_t Decoder::u16_from_bytes(const uint8_t* b) const {
  if (byte_order == 0x4949) return uint16_t(b[0] | b[1] << 8);
  return uint16_t(b[0] << 8 | b[1]);
}

uint32_t Decoder::u32_from_bytes(const uint8_t* b) const {
  // Each byte is widened before its shift, since a top byte of 0x80 or more shifted by 24 as a
  // signed int would reach the sign bit.
  if (byte_order == 0x4949) return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

uint16_t Decoder::read_u16() {
  // The read's result is not checked: bytes it does not deliver stay 0xFF, so a read that delivers
  // nothing gives 0xFFFF in either order.
  uint8_t b[2] = {0xFF, 0xFF};
  input.read(b, 1, 2);
  return u16_from_bytes(b);
}

uint32_t Decoder::read_u32() {
  uint8_t b[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  input.read(b, 1, 4);
  return u32_from_bytes(b);
}

uint32_t Decoder::read_u16_or_u32(int type) { return type == 3 ? read_u16() : read_u32(); }

float Decoder::float_from_bits(uint32_t bits) { return std::bit_cast<float>(bits); }

double Decoder::read_typed_real(int type) {
  switch (type) {
    case 3:
      return read_u16();
    case 4:
      return read_u32();
    case 5: {
      // Separate statements fix the reading order, numerator first. A zero denominator yields the
      // numerator itself.
      const double numerator = read_u32();
      const float denominator = float(read_u32());
      return denominator == 0 ? numerator : numerator / double(denominator);
    }
    case 8:
      // The cast restores the sign: 0xFFFE becomes -2, not 65534.
      return int16_t(read_u16());
    case 9:
      return int32_t(read_u32());
    case 10: {
      const double numerator = int32_t(read_u32());
      const double denominator = int32_t(read_u32());
      return numerator / denominator;
    }
    case 11:
      return float_from_bits(read_u32());
    case 12: {
      uint8_t b[8] = {};
      input.read(b, 1, 8);
      uint8_t host[8];
      const bool little = byte_order == 0x4949;
      // Puts the least significant byte first in host, whichever order the file uses, before the
      // bits are copied into the double.
      for (int i = 0; i < 8; ++i) host[i] = little ? b[i] : b[7 - i];
      double value;
      std::memcpy(&value, host, 8);
      return value;
    }
    default:
      return input.getc();
  }
}

void Decoder::read_u16_array(uint16_t* dest, int count) {
  if (count <= 0) return;
  if (input.read(dest, 2, size_t(count)) < size_t(count)) report_data_error();
  const bool host_little = std::endian::native == std::endian::little;
  // Samples were read as raw bytes, so they are swapped only when file and host order differ:
  // 0x1234 becomes 0x3412.
  if ((byte_order == 0x4949) != host_little) {
    for (int i = 0; i < count; ++i) dest[i] = uint16_t(dest[i] >> 8 | dest[i] << 8);
  }
}

}  // namespace halvex
