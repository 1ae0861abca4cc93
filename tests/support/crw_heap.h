// A Canon CRW whose heap another program laid out again: the records'
// contents as they were, in another order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvex::test_support {

// The CRW (little-endian, as cameras write it) with its root heap written
// anew, the raw data record (0x2005) after every other record instead of
// first: each record's bytes unchanged, the heap's table saying where each
// is now. Empty when the bytes are no such file.
inline std::vector<uint8_t> CrwWithRawDataLast(const std::vector<uint8_t>& crw) {
  const auto u16 = [&](size_t at) { return uint32_t(crw[at]) | uint32_t(crw[at + 1]) << 8; };
  const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (crw.size() < 32 || crw[0] != 'I' || crw[1] != 'I') return {};
  const size_t heap = u32(2);
  if (heap + 4 > crw.size()) return {};
  const size_t table = heap + u32(crw.size() - 4);
  if (table + 2 > crw.size()) return {};
  const uint32_t count = u16(table);
  if (table + 2 + size_t(count) * 10 > crw.size()) return {};
  struct Entry {
    uint32_t type, length, offset;
  };
  std::vector<Entry> entries;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = table + 2 + size_t(i) * 10;
    entries.push_back({u16(at), u32(at + 2), u32(at + 6)});
  }
  std::vector<uint8_t> out(crw.begin(), crw.begin() + std::ptrdiff_t(heap));
  const auto put16 = [&](uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  const auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  // Records kept in the heap (not in the table's entry itself), the raw data last.
  std::vector<uint32_t> placed(entries.size(), 0);
  for (const bool raw : {false, true})
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      if ((e.type & 0xC000) != 0 || (e.type == 0x2005) != raw) continue;
      if (heap + size_t(e.offset) + e.length > crw.size()) return {};
      placed[i] = uint32_t(out.size() - heap);
      out.insert(out.end(), crw.begin() + std::ptrdiff_t(heap + e.offset),
                 crw.begin() + std::ptrdiff_t(heap + e.offset + e.length));
    }
  const uint32_t newTable = uint32_t(out.size() - heap);
  put16(count);
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t at = table + 2 + i * 10;
    if ((entries[i].type & 0xC000) != 0) {
      out.insert(out.end(), crw.begin() + std::ptrdiff_t(at), crw.begin() + std::ptrdiff_t(at + 10));
      continue;
    }
    put16(entries[i].type);
    put32(entries[i].length);
    put32(placed[i]);
  }
  put32(newTable);
  return out;
}

}  // namespace halvex::test_support
