// Lossless JPEG: the row decoder with its predictors and the shared-luma
// form of YCbCr data, and the two loaders built on it (the header reader is
// in ljpeg_header.cpp).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/input/pages_ahead.h"
#include "decoder/input/raw_row_placer.h"
#include "decoder/loaders/ljpeg_release.h"

namespace halvex {

namespace {

// The lossless predictor of a sample with a row above and a column to the left.
inline int predict(int predictor, int left, int up, int upleft) {
  // With left 100, up 110 and upleft 104, selectors 4 to 7 give 106, 103, 108 and 105. The shifts
  // round down for negative differences too. Any other selector predicts 0, so the difference
  // alone becomes the sample.
  switch (predictor) {
    case 1:
      return left;
    case 2:
      return up;
    case 3:
      return upleft;
    case 4:
      return left + up - upleft;
    case 5:
      return left + ((up - upleft) >> 1);
    case 6:
      return up + ((left - upleft) >> 1);
    case 7:
      return (left + up) >> 1;
    default:
      return 0;
  }
}

}  // namespace

// The table and row pointers are cleared rather than deleted one by one, and the storage is then
// replaced by an empty one. A decoder in this state fails the row_buffer check in
// ljpeg_decode_row.
void Decoder::ljpeg_free(LjpegDecoder* jh) {
  for (uint16_t*& table : jh->owned_tables) table = nullptr;
  for (uint16_t*& table : jh->huffman_tables) table = nullptr;
  jh->row_buffer = nullptr;
  jh->storage = LjpegStorage{};
}

// A negative bit count alone does not settle the matter. A marker ends the data when no restarts
// are in use, but otherwise it may only close an interval with more rows behind it, so the input
// position decides.
bool Decoder::ljpeg_data_exhausted(bool restarts_follow) {
  if (bit_count >= 0) return false;
  if (bit_marker_seen && !restarts_follow) return true;
  if (const RawFileStream* s = input.stream()) return s->position >= s->size;
  return input_bytes_left() == 0;
}

// Returns the decoded row inside a buffer of two rows chosen by the parity of jrow, so the result
// is overwritten two calls later. Rows must be asked for in order, since each one needs the row
// above, the column predictors and the bit reader as the previous call left them.
uint16_t* Decoder::ljpeg_decode_row(int jrow, LjpegDecoder* jh) {
  const int S = jh->components;
  const int W = jh->frame_width;
  const int cs = jh->chroma_subsampling;
  require(jh->row_buffer != nullptr && S >= 1 && S <= 6 && W >= 1 && jrow >= 0);
  // Restarts are looked for only at the start of a row: with 100 columns and an interval of 200,
  // rows 0, 2, 4 and so on begin afresh. The predictors return to half the range, 8192 for 14
  // bits.
  if (int64_t(jrow) * W % jh->restart_interval == 0) {
    for (int& p : jh->column_predictors) p = 1 << (jh->precision - 1);
    if (jrow > 0) {
      // The bit reader may already have taken the marker, so the search starts two bytes back. It
      // slides a 16-bit window along until that holds 0xFFD0 to 0xFFDF, or the input ends.
      input.seek(-2, SEEK_CUR);
      unsigned m = 0;
      do {
        const int b = input.getc();
        if (b == -1) break;
        m = ((m << 8) | unsigned(b)) & 0xFFFF;
      } while ((m & 0xFFF0) != 0xFFD0);
    }
    // This comes after the search, so that the reader drops its old bits and starts behind the
    // marker.
    read_bits_huffman(-1, nullptr);
  }
  uint16_t* const row = jh->row_buffer + size_t(jrow & 1) * W * S;
  uint16_t* cur = row;
  const uint16_t* above = jh->row_buffer + size_t((jrow + 1) & 1) * W * S;
  const int precision = jh->precision;
  const int predictor = jh->predictor;
  // Rows without shared luma whose input has a stream take the faster routes. If the first returns
  // false, the second decodes the row.
  if (cs == 0 && input.stream()) {
    if (!ljpeg_decode_row_fast(jrow, jh, cur, above)) ljpeg_decode_row_in_memory(jrow, jh, cur, above);
    return row;
  }
  int shared = 0;
  for (int col = 0; col < W; ++col) {
    for (int c = 0; c < S; ++c, ++cur, ++above) {
      const int diff = ljpeg_read_difference(jh->huffman_tables[c]);
      int pred;
      // Components 0 to cs are luma samples of one pixel group and form a single chain, each
      // predicted from the luma decoded just before it, across columns too. Only the first luma of
      // the row falls through to the column predictor.
      if (cs && c <= cs && (col | c)) {
        pred = shared;
      } else if (col) {
        pred = cur[-S];
      } else {
        pred = jh->column_predictors[c];
        // Adding the difference makes this the value of the row's first sample, from which the
        // next row's first sample is predicted: 8192 with a difference of -5 leaves 8187.
        jh->column_predictors[c] += diff;
      }
      // The first row knows only its left neighbour and the first column only the sample above, so
      // the chosen predictor applies from the second row and column on.
      if (jrow && col) pred = predict(predictor, pred, above[0], above[-S]);
      *cur = uint16_t(pred + diff);
      if (*cur >> precision) report_data_error();
      if (c <= cs) shared = *cur;
    }
  }
  return row;
}

// Needs an input with a stream, which the caller has checked.
void Decoder::ljpeg_decode_row_in_memory(int jrow, LjpegDecoder* jh, uint16_t* cur, const uint16_t* above) {
  // ljpeg_decode_row without shared luma, for input held in memory: the bit
  // reader's state lives in locals for the row, and its refill, the Huffman
  // step and the difference bits are one inlined sequence. Every value, data
  // error and input position is as read_bits_huffman and
  // ljpeg_read_difference give them.
  RawFileStream* const s = input.stream();
  const bool stuffing = jpeg_byte_stuffing != 0;
  // A length of 16 normally stands for -32768 with no further bits. For a nonzero DNG version
  // below 0x01010000 it is followed by 16 difference bits like any other length.
  const bool sixteen_is_min = dng_format_version == 0 || dng_format_version >= 0x01010000;
  const int S = jh->components;
  const int W = jh->frame_width;
  const int precision = jh->precision;
  const int predictor = jh->predictor;
  uint32_t buffer = bit_buffer;
  int32_t count = bit_count;
  bool marker = bit_marker_seen != 0;
  // The members are stale while the row is decoded. They are written back before each error
  // report, and at the end because the next row continues from them.
  const auto sync = [&] {
    bit_buffer = buffer;
    bit_count = count;
    bit_marker_seen = marker;
  };
  // Takes n bits, or with a table looks at n bits and consumes only what the entry says: 0x0305
  // consumes three and yields 5. Once the count is negative, every call returns 0 without another
  // report.
  const auto bits = [&](int n, const uint16_t* entries) -> unsigned {
    if (n > 25) return 0;
    if (n == 0 || count < 0) return 0;
    if (count < n && !marker) raw_stream_refill_bits(s, stuffing, n, buffer, count, marker);
    const int k = count;
    // If fewer than n bits are left, the missing low ones read as zeros: three bits 101 looked up
    // as eight give 10100000. An empty buffer is handled apart because a shift by 32 is undefined.
    const uint32_t v = k == 0 ? 0 : (buffer << (32 - k)) >> (32 - n);
    unsigned result;
    if (entries) {
      const uint16_t e = entries[v];
      count -= e >> 8;
      result = e & 0xFF;
    } else {
      count -= n;
      result = v;
    }
    if (count < 0) {
      sync();
      report_data_error();
    }
    return result;
  };
  for (int col = 0; col < W; ++col) {
    for (int c = 0; c < S; ++c, ++cur, ++above) {
      const uint16_t* table = jh->huffman_tables[c];
      // The first element of a table is the number of bits to look up; the entries start behind
      // it.
      const unsigned len = bits(table[0], table + 1);
      int diff;
      if (len == 16 && sixteen_is_min) {
        diff = -32768;
      } else if (len > 25) {
        sync();
        report_data_error();
        diff = 0;
      } else {
        int64_t v = bits(int(len), nullptr);
        // A clear top bit means a negative difference: length 4 with bits 0101 gives 5 - 15 = -10,
        // while 1001 stays 9.
        if (len > 0 && ((v >> (len - 1)) & 1) == 0) v -= (int64_t(1) << len) - 1;
        diff = int(v);
      }
      int pred;
      if (col) {
        pred = cur[-S];
      } else {
        pred = jh->column_predictors[c];
        jh->column_predictors[c] += diff;
      }
      if (jrow && col) pred = predict(predictor, pred, above[0], above[-S]);
      *cur = uint16_t(pred + diff);
      if (*cur >> precision) {
        sync();
        report_data_error();
      }
    }
  }
  sync();
}

// Decodes the frame row by row and lays its samples out over the raw area, either in plain order
// or by vertical slices. Masked samples beside the image are averaged into channel_black along the
// way.
void Decoder::ljpeg_load_raw() {
  LjpegDecoder jh{};
  LjpegRelease release(*this, jh);
  // A stream whose header cannot be read leaves the image as it was; say so.
  if (!ljpeg_start(&jh, 0)) {
    report_data_error();
    return;
  }
  const int64_t jwide = int64_t(jh.frame_width) * jh.components;
  const int64_t H = jh.frame_height;
  const int64_t s0 = canon_slices[0], s1 = canon_slices[1], s2 = canon_slices[2];
  if (s0) {
    // The slices must cover the frame, and the frame must fit the raw area.
    require(s1 > 0 && s2 > 0 && s0 * s1 + s2 >= jwide);
    require(H * jwide <= int64_t(raw_width) * raw_height);
  }
  if (!raw_width) return;
  const PagesAhead pages(image, image_capacity * sizeof *image);
  // Rows from here on are neither stored nor measured.
  const int64_t row_limit = int64_t(top_margin) + height;
  int64_t row = 0, col = 0;
  const bool restarts = jh.restart_interval != kLjpegNoRestart;
  RawRowPlacer placer(*this);
  int64_t placer_row = -1;
  // The first four entries of channel_black gather sums per filter colour and the next four their
  // counts; the division at the end of the loader turns the sums into means.
  const auto add_black = [&](int64_t r, int64_t x, unsigned v) {
    const int k = filter_color(int(r), int(x - left_margin));
    channel_black[k] += v;
    channel_black[4 + k]++;
  };
  for (int jrow = 0; jrow < H; ++jrow) {
    // Only valid in plain order, where raw rows fill from top to bottom. With slices, a later
    // frame row can still belong near the top of the image.
    if (!s0 && row >= row_limit) break;
    // Past the end of the data the rows left stay as they are.
    if (jrow > 0 && ljpeg_data_exhausted(restarts)) break;
    const uint16_t* rp = ljpeg_decode_row(jrow, &jh);
    if (!s0) {
      // The samples fill the raw rows in order: each raw row's run is stored
      // at once, its masked columns summed apart.
      for (int64_t jcol = 0; jcol < jwide;) {
        // Frame rows and raw rows need not have the same length. With jwide 6000 and raw_width
        // 4000, the first frame row fills raw row 0 and half of row 1, and the next one carries on
        // at column 2000.
        const int64_t n = std::min<int64_t>(jwide - jcol, raw_width - col);
        const int64_t r = row - top_margin;
        if (r >= 0 && r < height) {
          // A raw row may be pieced together from several runs, so the placer is started only when
          // the row changes.
          if (row != placer_row) {
            placer.start_row(row);
            placer_row = row;
          }
          // Masked columns: those more than two columns outside the visible
          // ones, but for the first two raw columns.
          const int64_t left_end = std::min<int64_t>(col + n, int64_t(left_margin) - 2);
          for (int64_t x = std::max<int64_t>(col, 2); x < left_end; ++x) add_black(r, x, rp[jcol + x - col]);
          placer.put_run(col, rp + jcol, n);
          for (int64_t x = std::max<int64_t>(col, int64_t(left_margin) + width + 2); x < col + n; ++x)
            add_black(r, x, rp[jcol + x - col]);
        }
        jcol += n;
        col += n;
        if (col == raw_width) {
          col = 0;
          ++row;
        }
      }
      continue;
    }
    for (int64_t jcol = 0; jcol < jwide; ++jcol) {
      const unsigned v = rp[jcol];
      if (s0) {
        // Slices are stored one after another, each filled row by row over the full height. With
        // s0 = 2, s1 = 1000, s2 = 800 and H = 2000, sample 2800000 lies in slice 1 at offset
        // 800000, which is row 800, column 1000.
        int64_t jidx = jrow * jwide + jcol;
        int64_t i = jidx / (s1 * H);
        // Slices 0 to s0 - 1 are s1 wide, and everything behind them belongs to a last slice of
        // width s2.
        const bool last = i >= s0;
        if (last) i = s0;
        jidx -= i * s1 * H;
        const int64_t w = last ? s2 : s1;
        row = jidx / w;
        col = jidx % w + i * s1;
      }
      const int64_t r = row - top_margin;
      const int64_t c = col - left_margin;
      if (r >= 0 && r < height) {
        if (c >= 0 && c < width) {
          place_raw_sample(int(row), int(col), v);
        } else if (col > 1 && (c < -2 || c > int64_t(width) + 1)) {
          const int k = filter_color(int(r), int(c));
          channel_black[k] += v;
          channel_black[4 + k]++;
        }
      }
      if (++col == raw_width) {
        col = 0;
        ++row;
      }
    }
  }
  // A colour without masked samples keeps its value, which also avoids a division by zero.
  for (int k = 0; k < 4; ++k)
    if (channel_black[4 + k]) channel_black[k] /= channel_black[4 + k];
}

// Unpacks groups of luma with one shared chroma pair into the image, fills in the missing chroma
// by interpolation, then converts each pixel to RGB in place. The three passes depend on that
// order.
void Decoder::canon_ycc_load_raw() {
  LjpegDecoder jh{};
  LjpegRelease release(*this, jh);
  if (!ljpeg_start(&jh, 0) || jh.components < 4) {
    report_data_error();
    return;
  }
  // Luma comes in pairs of columns: an odd width has no room for the second.
  require(width % 2 == 0);
  jh.frame_width /= 2;
  if (jh.frame_width == 0) {
    report_data_error();
    return;
  }
  const int S = jh.components;
  const int jwide = jh.frame_width * S;
  int ecol = 0, jrow = 0, jcol = 0;
  const uint16_t* rp = nullptr;
  for (int slice = 0; slice <= canon_slices[0]; ++slice) {
    const int scol = ecol;
    // Each S samples cover two columns, hence the factor 2 / S. The last slice, or a file without
    // slices, extends to raw_width rounded down to even.
    ecol += canon_slices[1] * 2 / S;
    if (!canon_slices[0] || ecol > raw_width - 1) ecol = raw_width & ~1;
    if (scol >= ecol) continue;
    // Four components hold two luma samples of one row, so rows advance by 1; six hold a block of
    // two by two, so they advance by 2.
    for (int row = 0; row < height; row += S / 2 - 1) {
      for (int col = scol; col < ecol; col += 2, jcol += S) {
        // The position in the decoded row runs on across image rows and slices, and a new row is
        // decoded whenever it wraps to 0. Columns outside the image still use up their samples.
        jcol %= jwide;
        if (jcol == 0) rp = ljpeg_decode_row(jrow++, &jh);
        if (col >= width) continue;
        for (int c = 0; c < S - 2; ++c) {
          const int lr = row + (c >> 1);
          if (lr < height) image_pixel(lr, col + (c & 1))[0] = rp[jcol + c];
        }
        uint16_t* cell = image_pixel(row, col);
        // Removing the offset can give a negative value. It is stored as its 16-bit pattern and
        // read back through int16_t below.
        cell[1] = uint16_t(rp[jcol + S - 2] - 16384);
        cell[2] = uint16_t(rp[jcol + S - 1] - 16384);
      }
    }
  }

  // Firmware version "A.B.C" from the first digit of the text on; missing
  // parts count 0. Numbers are read saturating so that no text overflows.
  int64_t ver[3] = {0, 0, 0};
  {
    // One byte more than the field, so that the text ends in a zero even if the field is full.
    char text[sizeof firmware_text + 1] = {};
    std::memcpy(text, firmware_text, sizeof firmware_text);
    const char* cp = text;
    while (*cp && (*cp < '0' || *cp > '9')) ++cp;
    for (int i = 0; i < 3; ++i) {
      char* end = nullptr;
      const long v = std::strtol(cp, &end, 10);
      if (end == cp) break;
      ver[i] = std::clamp<long>(v, -1000000000L, 1000000000L);
      if (i < 2 && *end != '.') break;
      cp = end + 1;
    }
  }
  // Version 1.0.6 becomes 1000006, so for camera 0x80000218 the smaller hue offset starts with
  // 1.0.7. With chroma_subsampling 1 the offsets are 8 and 2. Only the new matrix below uses them.
  const int64_t version = (ver[0] * 1000 + ver[1]) * 1000 + ver[2];
  int hue = (jh.chroma_subsampling + 1) << 2;
  if (camera_id >= 0x80000281u || (camera_id == 0x80000218u && version > 1000006)) hue = jh.chroma_subsampling << 1;

  const int cs = jh.chroma_subsampling;
  for (int row = 0; row < height; ++row) {
    // When chroma_subsampling has its second bit set, odd rows received no chroma and take the
    // mean of the rows above and below, or a copy in the last row. Only even columns are filled
    // here; the loop over odd columns needs them complete.
    if (row & (cs >> 1)) {
      for (int col = 0; col < width; col += 2)
        for (int ch = 1; ch < 3; ++ch) {
          int16_t* cell = reinterpret_cast<int16_t*>(image_pixel(row, col));
          const int16_t a = reinterpret_cast<int16_t*>(image_pixel(row - 1, col))[ch];
          if (row == height - 1) {
            cell[ch] = a;
          } else {
            const int16_t b = reinterpret_cast<int16_t*>(image_pixel(row + 1, col))[ch];
            cell[ch] = int16_t((a + b + 1) >> 1);
          }
        }
    }
    // Odd columns take the rounded mean of their two neighbours. The last column has none to its
    // right and copies the left one.
    for (int col = 1; col < width; col += 2)
      for (int ch = 1; ch < 3; ++ch) {
        int16_t* cell = reinterpret_cast<int16_t*>(image_pixel(row, col));
        const int16_t a = reinterpret_cast<int16_t*>(image_pixel(row, col - 1))[ch];
        if (col == width - 1) {
          cell[ch] = a;
        } else {
          const int16_t b = reinterpret_cast<int16_t*>(image_pixel(row, col + 1))[ch];
          cell[ch] = int16_t((a + b + 1) >> 1);
        }
      }
  }

  const bool new_matrix = camera_id == 0x80000218u || camera_id == 0x80000250u || camera_id == 0x80000261u ||
                          camera_id == 0x80000281u || camera_id == 0x80000287u;
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col) {
      uint16_t* cell = image_pixel(row, col);
      int16_t* sc = reinterpret_cast<int16_t*>(cell);
      int y = sc[0];
      int rgb[3];
      // This matrix works in units of 1/16384 on chroma multiplied by 4: a scaled cr of 1000 with
      // cb 0 adds 22929000 >> 14 = 1399 to red. The other branch adds the chroma to red and blue
      // directly and derives green in units of 1/4096.
      if (new_matrix) {
        sc[1] = int16_t(sc[1] * 4 + hue);
        sc[2] = int16_t(sc[2] * 4 + hue);
        const int cb = sc[1], cr = sc[2];
        rgb[0] = y + ((50 * cb + 22929 * cr) >> 14);
        rgb[1] = y + ((-5640 * cb - 11751 * cr) >> 14);
        rgb[2] = y + ((29040 * cb - 101 * cr) >> 14);
      } else {
        if (camera_id < 0x80000218u) y = int16_t(y - 512);
        const int cb = sc[1], cr = sc[2];
        rgb[0] = y + cr;
        rgb[2] = y + cb;
        rgb[1] = y + ((-778 * cb - cr * 2048) >> 12);
      }
      for (int ch = 0; ch < 3; ++ch) {
        // The multipliers are in units of 1/1024, so 1024 leaves a value unchanged. All three
        // colours are ready in rgb by now, as these writes overwrite the luma and chroma in the
        // same cell.
        const int64_t v = (int64_t(rgb[ch]) * ycc_multipliers[ch]) >> 10;
        cell[ch] = uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v);
      }
    }
  white_level = 0x3FFF;
}

}  // namespace halvex
