// Lossless JPEG: the header reader, which builds a stream's tables and row
// storage from its markers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "decoder/decoder.h"

namespace halvex {

int Decoder::ljpeg_start(LjpegDecoder* jh, int header_only) {
  // A fresh record but for the storage the last stream left.
  LjpegStorage kept = std::move(jh->storage);
  *jh = LjpegDecoder{};
  jh->storage = std::move(kept);
  LjpegStorage& st = jh->storage;
  jh->restart_interval = kLjpegNoRestart;

  input.getc();
  if (input.getc() != 0xD8) return 0;

  // The segment buffer; bytes past what a segment supplied read as zero so
  // that short segments give fixed values. It is zeroed only as far as a
  // segment can reach (its length, and the fixed fields of the short ones):
  // no byte at or beyond `zeroed` is read before it is zeroed.
  constexpr size_t kSegmentSize = 65536;
  if (!st.segment) {
    st.segment.reset(new (std::nothrow) uint8_t[kSegmentSize]);
    check_allocation(st.segment.get(), "ljpeg_start()");
    try {
      for (std::vector<uint8_t>& list : st.lists) list.reserve(kLjpegCodeListBytes);
    } catch (const std::bad_alloc&) {
      check_allocation(nullptr, "ljpeg_start()");
    }
  }
  uint8_t* const segment = st.segment.get();
  // The code list each table number was last given in this stream; the
  // tables are built once the header is read, so a header that defines a
  // table again and again costs a copy of its list each time, not a table.
  bool defined[kLjpegTableSlots] = {};
  size_t zeroed = 0;
  int marker;
  do {
    uint8_t head[4] = {};
    if (input.read(head, 1, 4) < 2) return 0;
    marker = head[0] << 8 | head[1];
    const int len = ((head[2] << 8 | head[3]) - 2) & 0xFFFF;
    if (marker <= 0xFF00) return 0;
    const size_t reach = std::min(kSegmentSize, std::max<size_t>(size_t(len), 1024));
    if (reach > zeroed) {
      std::memset(segment + zeroed, 0, reach - zeroed);
      zeroed = reach;
    }
    const size_t got = input.read(segment, 1, size_t(len));
    std::memset(segment + got, 0, std::min<size_t>(kSegmentSize - got, 1024));
    const uint8_t* p = segment;
    switch (marker) {
      case 0xFFC3:
        jh->chroma_subsampling = ((p[7] >> 4) * (p[7] & 15) - 1) & 3;
        [[fallthrough]];
      case 0xFFC0:
      case 0xFFC1:
        jh->frame_type = marker & 0xFF;
        jh->precision = p[0];
        jh->frame_height = p[1] << 8 | p[2];
        jh->frame_width = p[3] << 8 | p[4];
        jh->components = p[5] + jh->chroma_subsampling;
        if (len == 9 && dng_format_version == 0) input.getc();
        break;
      case 0xFFC4:
        if (header_only) break;
        for (int pos = 0; pos < len;) {
          const int c = p[pos++];
          if (c & 0xEC) break;
          // The code list must lie inside the segment.
          require(pos + 16 <= len);
          int symbols = 0;
          for (int k = 0; k < 16; ++k) symbols += p[pos + k];
          require(pos + 16 + symbols <= len);
          // A later table of the same number replaces the earlier one.
          const int slot = c < 16 ? c : c - 12;
          defined[slot] = true;
          st.lists[slot].assign(p + pos, p + pos + 16 + symbols);
          pos += 16 + symbols;
        }
        break;
      case 0xFFDA: {
        const int n = p[0];
        jh->predictor = p[1 + 2 * n];
        jh->precision -= p[3 + 2 * n] & 15;
        break;
      }
      case 0xFFDB:
        for (int i = 0; i < 64; ++i) jh->quant_table[i] = uint16_t(p[2 * i + 1] << 8 | p[2 * i + 2]);
        break;
      case 0xFFDD:
        if (const int ri = p[0] << 8 | p[1]) jh->restart_interval = ri;
        break;
      default:
        break;
    }
  } while (marker != 0xFFDA);

  if (jh->precision > 16 || jh->components > 6 || jh->precision <= 0 || !jh->frame_height || !jh->frame_width ||
      !jh->components)
    return 0;
  if (header_only) return 1;
  if (!defined[0]) return 0;
  try {
    for (int slot = 0; slot < kLjpegTableSlots; ++slot) {
      if (!defined[slot]) continue;
      const std::vector<uint8_t>& list = st.lists[slot];
      std::vector<uint16_t>& table = st.tables[slot];
      // The tiles of one image mostly share their tables: an unchanged list
      // keeps the table built from it.
      if (st.built_from[slot] != list) {
        st.built_from[slot].clear();
        table.resize(huffman_table_size(list.data()));
        fill_huffman_table(list.data(), table.data());
        st.table_entries_built += table.size();
        st.built_from[slot] = list;
        st.difference_lookups[slot].clear();
      }
      const int c = slot < 4 ? slot : slot + 12;
      jh->huffman_tables[c] = jh->owned_tables[c] = table.data();
    }
    st.rows.assign(size_t(2) * size_t(jh->frame_width) * size_t(jh->components), 0);
  } catch (const std::bad_alloc&) {
    check_allocation(nullptr, "ljpeg_start()");
  }
  for (int c = 1; c < 20; ++c)
    if (!jh->huffman_tables[c]) jh->huffman_tables[c] = jh->huffman_tables[c - 1];
  if (jh->chroma_subsampling) {
    for (int c = 2; c <= 5; ++c) jh->huffman_tables[c] = jh->huffman_tables[1];
    for (int c = 1; c <= jh->chroma_subsampling; ++c) jh->huffman_tables[c] = jh->huffman_tables[0];
  }
  jh->row_buffer = st.rows.data();
  jpeg_byte_stuffing = 1;
  return 1;
}

}  // namespace halvex
