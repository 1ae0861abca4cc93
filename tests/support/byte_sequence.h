// Bytes of a file image in one byte order, appended in sequence.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace halvex::testing {

// Builds a byte vector through chained calls, each appending at the end and returning the same
// object. Multi-byte numbers all pass through put, which applies the order fixed at construction;
// text, raw bytes and zeros ignore that order.
class Bytes {
 public:
  explicit Bytes(bool little) : little_(little) {}
  Bytes& u8(uint32_t v) {
    data.push_back(uint8_t(v));
    return *this;
  }
  Bytes& u16(uint32_t v) {
    put(v, 2);
    return *this;
  }
  Bytes& u32(uint32_t v) {
    put(v, 4);
    return *this;
  }
  Bytes& f32(float v) {
    uint32_t bits;
    // Copies the bit pattern so that u32 can order it: 1.0f is 0x3F800000, stored little-endian as
    // 00 00 80 3F.
    std::memcpy(&bits, &v, 4);
    return u32(bits);
  }
  Bytes& text(const std::string& s) {
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& raw(const std::vector<uint8_t>& b) {
    data.insert(data.end(), b.begin(), b.end());
    return *this;
  }
  Bytes& zeros(size_t n) {
    data.insert(data.end(), n, 0);
    return *this;
  }
  // Bytes up to an offset, then u16 values from there.
  Bytes& u16_at(size_t offset, std::initializer_list<uint32_t> values) {
    // Padding only grows the data, so values land at the offset only if the current size has not
    // passed it.
    if (data.size() < offset) zeros(offset - data.size());
    for (uint32_t v : values) u16(v);
    return *this;
  }
  size_t size() const { return data.size(); }
  std::vector<uint8_t> data;

 private:
  void put(uint32_t v, int n) {
    // Bits above the low n bytes are dropped. For 0x1234 and n = 2, little-endian shifts by 0 then
    // 8, giving 34 12; big-endian shifts by 8 then 0, giving 12 34.
    for (int i = 0; i < n; ++i) data.push_back(uint8_t(v >> 8 * (little_ ? i : n - 1 - i)));
  }
  bool little_;
};

}  // namespace halvex::testing
