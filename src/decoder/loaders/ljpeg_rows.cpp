// Lossless JPEG rows at speed: the rows of a stream without shared luma, read
// from input held in memory through a 64-bit bit buffer that takes a word of
// the stream at a time, and a look-up that gives a short code's length and,
// where they fit, its difference bits in one step; the predictor is settled
// once per row, not per sample. The plain row decoder (ljpeg.cpp) stays the
// reference: every value, data error, input position and bit reader state is
// what it gives, and a row whose data runs out, or that meets a damaged code
// or the file's first data error, is decoded again by it from the same state.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "decoder/decoder.h"

namespace halvex {

namespace ljpeg_rows {

// Index bits of the difference look-up: 4096 entries of 4 bytes, which stay
// in the first-level cache with the look-up of a second table beside them.
constexpr int kLookupBits = 12;

// A look-up entry: the bits a sample takes in the low 5 bits, its kind in
// bits 5 and 6. Whole: the code and its difference bits lie inside the
// look-up, the difference is in the high 16 bits. The other kinds give the
// code's length in the low bits and the difference's length in bits 8 to 15.
constexpr uint32_t kKindMask = 0x60;
constexpr uint32_t kDifferenceBeyond = 0x20;  // the difference bits lie past the look-up
constexpr uint32_t kLongCode = 0x40;          // the code is longer than the look-up
constexpr uint32_t kLongDifference = 0x60;    // 16 bits or more: the length has rules of its own

// Bits held before each sample: the longest code (16) and the longest
// difference the bit reader serves (25).
constexpr int64_t kSampleBits = 41;

// The bits of one table's codes, for the look-up: one entry per value of the
// code's first `index bits` bits.
void build_lookup(const uint16_t* table, std::vector<uint32_t>& lookup) {
  const int longest = table[0];
  const int index_bits = std::max(1, std::min(longest, kLookupBits));
  lookup.assign(size_t(1) << index_bits, 0);
  // A table without codes reads nothing: every entry is an empty difference.
  if (longest == 0) return;
  const int spread = longest - index_bits;
  for (uint32_t v = 0; v < lookup.size(); ++v) {
    const uint16_t* first = table + 1 + (size_t(v) << spread);
    const uint16_t* last = first + (size_t(1) << spread);
    const uint16_t e = *first;
    if (std::any_of(first, last, [e](uint16_t x) { return x != e; })) {
      lookup[v] = kLongCode;
      continue;
    }
    const uint32_t code = e >> 8, length = e & 0xFF;
    if (length >= 16) {
      lookup[v] = kLongDifference | length << 8 | code;
    } else if (length > 0 && code + length > uint32_t(index_bits)) {
      lookup[v] = kDifferenceBeyond | length << 8 | code;
    } else {
      int difference = 0;
      if (length > 0) {
        difference = int(v >> (uint32_t(index_bits) - code - length)) & ((1 << length) - 1);
        if (!((difference >> (length - 1)) & 1)) difference -= (1 << length) - 1;
      }
      lookup[v] = uint32_t(difference) << 16 | (code + length);
    }
  }
}

struct Lookup {
  const uint32_t* entries;
  const uint16_t* table;
  int shift;    // 64 less the index bits
  int longest;  // the table's longest code
};

// The wide bit reader. Bits are taken from the top of `buffer`; below the
// `bits` unread bits it holds zeros or bits of the next bytes.
struct Reader {
  uint64_t buffer = 0;
  int64_t bits = 0;  // negative once more bits were taken than the data held
  int64_t at = 0;    // input position of the next byte
  // Bytes before it are ready to be read a word at a time; 0 until the first
  // byte-wise refill asks for them, and once the data has ended.
  int64_t limit = 0;
  int64_t loaded = 0;  // data bytes taken into the buffer in this row
  bool ended = false;  // the data ended, at a marker or at the end of the input
  bool marker = false;
  int64_t data_end = 0;  // once ended: just past the last data byte
  int64_t end_at = 0;    // once ended: where the plain reader leaves the input
  RawFileStream* stream = nullptr;
  const uint8_t* data = nullptr;
};

// One byte at a time, as the plain reader takes them: 0xFF 0x00 is a data
// byte 0xFF, 0xFF and anything else (or the end) a marker that ends the data.
[[gnu::noinline]] Reader refill_bytewise(Reader r) {
  if (r.ended) return r;
  // Two bytes for each byte of bits at most, and room to go on a word at a time.
  if (r.at >= 0) raw_stream_want(r.stream, r.at, 64);
  r.data = r.stream->data;
  r.limit = std::min<int64_t>(r.stream->size, r.stream->ready_to);
  while (r.bits <= 56) {
    if (r.at < 0 || r.at >= r.limit) {
      r.ended = true;
      r.data_end = r.end_at = r.at;
      break;
    }
    const uint8_t c = r.data[r.at++];
    if (c == 0xFF) {
      const int next = r.at < r.limit ? r.data[r.at++] : -1;
      if (next != 0) {
        r.ended = r.marker = true;
        r.data_end = r.at - (next < 0 ? 1 : 2);
        r.end_at = r.at;
        break;
      }
    }
    r.buffer |= uint64_t(c) << (56 - r.bits);
    r.bits += 8;
    ++r.loaded;
  }
  if (r.ended) r.limit = 0;
  return r;
}

inline bool has_ff_byte(uint64_t w) {
  const uint64_t v = ~w;
  return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

[[gnu::always_inline]] inline void refill(Reader& r) {
  if (r.at + 8 <= r.limit) [[likely]] {
    uint64_t w;
    std::memcpy(&w, r.data + r.at, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    if (!has_ff_byte(w)) [[likely]] {
      // Whole bytes up to 56 or more bits; the bits of the next byte that
      // also land below them are that byte's own.
      r.buffer |= w >> r.bits;
      const int64_t take = (63 - r.bits) >> 3;
      r.at += take;
      r.loaded += take;
      r.bits += take * 8;
      return;
    }
  }
  r = refill_bytewise(r);
}

// What the row decoder gathers beside the samples.
struct RowWork {
  int64_t bits_before = 0;  // unread bits the plain reader held when the row began
  // Furthest bit the plain reader had to hold for a code look-up, counted as
  // bits taken since the row began (the last position's look-ups only: the
  // earlier ones reach no further).
  int64_t reach = 0;
  bool sixteen_is_min = true;
  bool damaged = false;  // a difference length the bit reader does not serve
};

struct Difference {
  Reader r;
  int value;
};

[[gnu::noinline]] Difference read_difference_beyond(Reader r, const Lookup& t, uint32_t e, RowWork& work) {
  uint32_t code, length;
  if ((e & kKindMask) == kLongCode) {
    const uint16_t full = t.table[1 + (r.buffer >> (64 - t.longest))];
    code = full >> 8;
    length = full & 0xFF;
  } else {
    code = e & 31;
    length = (e >> 8) & 0xFF;
  }
  r.buffer <<= code;
  r.bits -= code;
  if (length == 16 && work.sixteen_is_min) return {r, -32768};
  if (length > 25) {
    work.damaged = true;
    return {r, 0};
  }
  if (length == 0) return {r, 0};
  const uint64_t v = r.buffer >> (64 - length);
  r.buffer <<= length;
  r.bits -= length;
  int difference = int(v);
  if (!((v >> (length - 1)) & 1)) difference -= (1 << length) - 1;
  return {r, difference};
}

template <bool kReach>
[[gnu::always_inline]] inline int read_difference(Reader& r, const Lookup& t, RowWork& work) {
  if (r.bits < kSampleBits) refill(r);
  if constexpr (kReach) work.reach = std::max(work.reach, work.bits_before + 8 * r.loaded - r.bits + t.longest);
  const uint32_t e = t.entries[r.buffer >> t.shift];
  if ((e & kKindMask) == 0) [[likely]] {
    const uint32_t n = e & 31;
    r.buffer <<= n;
    r.bits -= n;
    return int32_t(e) >> 16;
  }
  if ((e & kKindMask) == kDifferenceBeyond) {
    // The code is known; its 1 to 15 difference bits follow it.
    const uint32_t code = e & 31, length = (e >> 8) & 15;
    const uint64_t after = r.buffer << code;
    const int v = int(after >> (64 - length));
    r.buffer = after << length;
    r.bits -= code + length;
    return v - (((v >> (length - 1)) & 1) ? 0 : (1 << length) - 1);
  }
  const Difference d = read_difference_beyond(r, t, e, work);
  r = d.r;
  return d.value;
}

template <int P>
[[gnu::always_inline]] inline int predict(int left, int up, int upleft) {
  if constexpr (P == 1) return left;
  if constexpr (P == 2) return up;
  if constexpr (P == 3) return upleft;
  if constexpr (P == 4) return left + up - upleft;
  if constexpr (P == 5) return left + ((up - upleft) >> 1);
  if constexpr (P == 6) return up + ((left - upleft) >> 1);
  if constexpr (P == 7) return (left + up) >> 1;
  return 0;
}

// Positions after the first of a row: `count` of them from `cur`.
template <int S, int P, bool kReach>
void decode_positions(Reader& r, RowWork& work, const Lookup (&t)[4], int (&left)[4], uint16_t* cur,
                      const uint16_t* above, int count) {
  Reader reader = r;
  int l[S];
  for (int c = 0; c < S; ++c) l[c] = left[c];
  for (int i = 0; i < count; ++i) {
    for (int c = 0; c < S; ++c) {
      const int diff = read_difference<kReach>(reader, t[c], work);
      const int v = (predict<P>(l[c], above[c], above[c - S]) + diff) & 0xFFFF;
      cur[c] = uint16_t(v);
      l[c] = v;
    }
    cur += S;
    above += S;
  }
  for (int c = 0; c < S; ++c) left[c] = l[c];
  r = reader;
}

template <int S, int P>
void decode_rest(Reader& r, RowWork& work, const Lookup (&t)[4], int (&left)[4], uint16_t* cur, const uint16_t* above,
                 int width) {
  // Every position but the last, then the last, which also notes how far the
  // plain reader would have read ahead.
  decode_positions<S, P, false>(r, work, t, left, cur + S, above + S, width - 2);
  decode_positions<S, P, true>(r, work, t, left, cur + size_t(width - 1) * S, above + size_t(width - 1) * S, 1);
}

template <int S>
void decode_row(Reader& r, RowWork& work, const Lookup (&t)[4], int* column_predictors, uint16_t* cur,
                const uint16_t* above, int width, int predictor) {
  int left[4] = {};
  // The first position: from the column's running predictor.
  for (int c = 0; c < S; ++c) {
    const int diff = width == 1 ? read_difference<true>(r, t[c], work) : read_difference<false>(r, t[c], work);
    const int pred = column_predictors[c];
    column_predictors[c] = int(unsigned(pred) + unsigned(diff));
    left[c] = int((unsigned(pred) + unsigned(diff)) & 0xFFFF);
    cur[c] = uint16_t(left[c]);
  }
  if (width == 1) return;
  using Rest = void (*)(Reader&, RowWork&, const Lookup(&)[4], int(&)[4], uint16_t*, const uint16_t*, int);
  // Predictors other than 1 to 7 predict 0.
  static constexpr Rest kRest[8] = {&decode_rest<S, 0>, &decode_rest<S, 1>, &decode_rest<S, 2>, &decode_rest<S, 3>,
                                    &decode_rest<S, 4>, &decode_rest<S, 5>, &decode_rest<S, 6>, &decode_rest<S, 7>};
  kRest[predictor >= 1 && predictor <= 7 ? predictor : 0](r, work, t, left, cur, above, width);
}

// The data byte just before position q (0xFF 0x00 is one byte) and where it
// starts; the bytes at or after `from` only.
inline int64_t byte_before(const uint8_t* data, int64_t from, int64_t q, uint8_t* value) {
  if (q - 2 >= from && data[q - 1] == 0 && data[q - 2] == 0xFF) {
    *value = 0xFF;
    return q - 2;
  }
  *value = data[q - 1];
  return q - 1;
}

}  // namespace ljpeg_rows

bool Decoder::ljpeg_decode_row_fast(int jrow, LjpegDecoder* jh, uint16_t* cur, const uint16_t* above) {
  using namespace ljpeg_rows;
  RawFileStream* const s = input.stream();
  const int S = jh->components;
  const int W = jh->frame_width;
  if (!s || !jpeg_byte_stuffing || jh->chroma_subsampling || S < 1 || S > 4 || W < 1) return false;
  if (bit_count < 0 || bit_count > 32 || s->position < 0) return false;

  // Each component's table, with its look-up (built once per table).
  LjpegStorage& st = jh->storage;
  Lookup t[4] = {};
  for (int c = 0; c < S; ++c) {
    int slot = 0;
    while (slot < kLjpegTableSlots &&
           (st.tables[slot].empty() || st.tables[slot].data() != jh->huffman_tables[c] || st.tables[slot][0] > 16))
      ++slot;
    if (slot == kLjpegTableSlots) return false;
    std::vector<uint32_t>& lookup = st.difference_lookups[slot];
    if (lookup.empty()) build_lookup(st.tables[slot].data(), lookup);
    t[c] = {lookup.data(), st.tables[slot].data(), 64 - std::countr_zero(lookup.size()), st.tables[slot][0]};
  }

  const int64_t start = s->position;
  const int64_t bits_before = bit_count;
  Reader r;
  r.stream = s;
  r.data = s->data;
  r.at = start;
  r.bits = bits_before;
  r.buffer = bits_before > 0 ? uint64_t(bit_buffer) << (64 - bits_before) : 0;
  if (bit_marker_seen) {
    r.ended = r.marker = true;
    r.data_end = r.end_at = start;
  }
  RowWork work;
  work.bits_before = bits_before;
  work.sixteen_is_min = dng_format_version == 0 || dng_format_version >= 0x01010000;
  int predictors[6];
  std::copy(std::begin(jh->column_predictors), std::end(jh->column_predictors), predictors);
  const int predictor = jrow ? jh->predictor : 1;
  using Row = void (*)(Reader&, RowWork&, const Lookup(&)[4], int*, uint16_t*, const uint16_t*, int, int);
  static constexpr Row kRow[4] = {&decode_row<1>, &decode_row<2>, &decode_row<3>, &decode_row<4>};
  kRow[S - 1](r, work, t, predictors, cur, above, W, predictor);
  // Data that ran out within the row, and damaged codes, are the plain
  // decoder's to report.
  if (work.damaged || r.bits < 0) return false;
  const size_t n = size_t(W) * size_t(S);
  int64_t wide = 0;
  if (jh->precision < 16) {
    // Counted only in a row that holds any.
    const uint16_t high = uint16_t(0xFFFF << jh->precision);
    uint16_t any = 0;
    for (size_t i = 0; i < n; ++i) any |= cur[i];
    if (any & high)
      for (size_t i = 0; i < n; ++i) wide += (cur[i] & high) != 0;
  }
  // The first data error of a file names the input position it was met at.
  if (wide > 0 && data_error_count <= 0) return false;

  // The plain reader's state after the row: it took a byte only when a read
  // wanted more bits than it held.
  const int64_t taken = bits_before + 8 * r.loaded - r.bits;
  const int64_t reach = std::max(work.reach, taken);
  const int64_t needed = reach > bits_before ? (reach - bits_before + 7) / 8 : 0;
  const bool met_end = r.ended && needed > r.loaded;
  if (!met_end && needed > r.loaded) return false;
  const int64_t bytes_read = met_end ? r.loaded : needed;
  const int64_t count = bits_before + 8 * bytes_read - taken;
  if (count < 0 || count > 32 || count > r.bits) return false;
  const uint8_t* const data = s->data;
  int64_t q = r.ended ? r.data_end : r.at;
  for (int64_t k = r.loaded - bytes_read; k > 0; --k) {
    uint8_t unused;
    q = byte_before(data, start, q, &unused);
  }
  // Its buffer ends with the last four data bytes it took.
  uint64_t last = uint64_t(bit_buffer) << std::min<int64_t>(8 * bytes_read, 32);
  uint64_t took = 0;
  int64_t p = q;
  for (int64_t k = 0; k < std::min<int64_t>(bytes_read, 4); ++k) {
    uint8_t b;
    p = byte_before(data, start, p, &b);
    took |= uint64_t(b) << (8 * k);
  }

  for (int c = 0; c < S; ++c) jh->column_predictors[c] = predictors[c];
  s->position = int32_t(met_end ? r.end_at : q);
  bit_marker_seen = met_end ? r.marker : bit_marker_seen;
  bit_count = int32_t(count);
  bit_buffer = uint32_t(last | took);
  data_error_count += int32_t(std::min<int64_t>(wide, INT32_MAX - std::max(data_error_count, 0)));
  ++st.wide_rows;
  return true;
}

}  // namespace halvex
