// Multi-byte values in the byte order of the structure being parsed.
#include <algorithm>
#include <bit>
#include <cstring>

#include "decoder/decoder.h"

namespace halvex {

namespace {
constexpr char kTypeSizes[] = "11124811248484";
}

int Decoder::tiff_type_size(uint32_t type) { return type < 14 ? kTypeSizes[type] - '0' : 1; }

uint16_t Decoder::u16_from_bytes(const uint8_t* b) const {
  if (byte_order == 0x4949) return uint16_t(b[0] | b[1] << 8);
  return uint16_t(b[0] << 8 | b[1]);
}

uint32_t Decoder::u32_from_bytes(const uint8_t* b) const {
  if (byte_order == 0x4949) return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

uint16_t Decoder::read_u16() {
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
      const double numerator = read_u32();
      const float denominator = float(read_u32());
      return denominator == 0 ? numerator : numerator / double(denominator);
    }
    case 8:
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
      for (int i = 0; i < 8; ++i) host[i] = little ? b[i] : b[7 - i];
      double value;
      std::memcpy(&value, host, 8);
      return value;
    }
    default:
      return input.getc();
  }
}

int Decoder::typed_real_bytes(int type) {
  switch (type) {
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
      return 4;
    case 5:
    case 10:
    case 12:
      return 8;
    default:
      return 1;
  }
}

namespace {

// k values of one type from their bytes, as read_typed_real gives them,
// with the type and byte order settled once for the block.
template <bool Little>
void typed_reals_from_block(int type, const uint8_t* b, uint32_t k, double* out) {
  auto u16 = [](const uint8_t* p) { return Little ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]); };
  auto u32 = [](const uint8_t* p) {
    return Little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                  : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
  };
  switch (type) {
    case 3:
      for (uint32_t i = 0; i < k; ++i) out[i] = u16(b + 2 * i);
      return;
    case 8:
      for (uint32_t i = 0; i < k; ++i) out[i] = int16_t(u16(b + 2 * i));
      return;
    case 4:
      for (uint32_t i = 0; i < k; ++i) out[i] = u32(b + 4 * i);
      return;
    case 9:
      for (uint32_t i = 0; i < k; ++i) out[i] = int32_t(u32(b + 4 * i));
      return;
    case 11:
      for (uint32_t i = 0; i < k; ++i) out[i] = std::bit_cast<float>(u32(b + 4 * i));
      return;
    case 5:
      for (uint32_t i = 0; i < k; ++i) {
        const double numerator = u32(b + 8 * i);
        const float denominator = float(u32(b + 8 * i + 4));
        out[i] = denominator == 0 ? numerator : numerator / double(denominator);
      }
      return;
    case 10:
      for (uint32_t i = 0; i < k; ++i) {
        const double numerator = int32_t(u32(b + 8 * i));
        const double denominator = int32_t(u32(b + 8 * i + 4));
        out[i] = numerator / denominator;
      }
      return;
    case 12:
      for (uint32_t i = 0; i < k; ++i) {
        uint8_t host[8];
        for (int j = 0; j < 8; ++j) host[j] = Little ? b[8 * i + j] : b[8 * i + 7 - j];
        std::memcpy(&out[i], host, 8);
      }
      return;
    default:
      for (uint32_t i = 0; i < k; ++i) out[i] = b[i];
      return;
  }
}

}  // namespace

void Decoder::read_typed_reals(int type, uint32_t n, double* out) {
  constexpr uint32_t kBlockValues = 512;
  const uint32_t size = uint32_t(typed_real_bytes(type));
  const bool little = byte_order == 0x4949;
  uint8_t block[kBlockValues * 8];
  for (uint32_t done = 0; done < n;) {
    const uint32_t k = std::min(n - done, kBlockValues);
    // Bytes a short read leaves read as 0xFF, as read_u16 and read_u32 give
    // them (callers only ask for values within the input).
    std::memset(block, 0xFF, size_t(k) * size);
    input.read(block, 1, size_t(k) * size);
    if (little) typed_reals_from_block<true>(type, block, k, out + done);
    else typed_reals_from_block<false>(type, block, k, out + done);
    done += k;
  }
}

void Decoder::read_u16_array(uint16_t* dest, int count) {
  if (count <= 0) return;
  if (input.read(dest, 2, size_t(count)) < size_t(count)) report_data_error();
  const bool host_little = std::endian::native == std::endian::little;
  if ((byte_order == 0x4949) != host_little) {
    for (int i = 0; i < count; ++i) dest[i] = uint16_t(dest[i] >> 8 | dest[i] << 8);
  }
}

}  // namespace halvex
