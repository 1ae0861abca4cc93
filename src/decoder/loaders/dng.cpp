// DNG raw data: uncompressed (16-bit or bit-packed) rows, and JPEG-compressed
// tiles or strips (lossless, or DCT-coded 8 x 8 blocks).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include <omp.h>

#include "decoder/decoder.h"
#include "decoder/input/pages_ahead.h"
#include "decoder/loaders/ljpeg_release.h"

namespace halvex {

namespace {

constexpr uint32_t kOnePiece = 2147483647;

// JPEG zig-zag order as row-major positions; runs past the last coefficient
// land on position 63.
constexpr uint8_t kDctZigzagOrder[80] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
    6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

void Decoder::dng_store_pixel(unsigned row, unsigned col, const uint16_t** sample) {
  const unsigned r = row - top_margin;
  const unsigned c = col - left_margin;
  const uint16_t* p = *sample;
  if (cfa_pattern) {
    unsigned rr = r, cc = c;
    if (fuji_rotated_width) {
      rr = r + fuji_rotated_width - 1 - (c >> 1);
      cc = r + ((c + 1) >> 1);
    }
    if (rr < height && cc < width) {
      unsigned v = p[0];
      if (v < tone_curve_length) v = tone_curve[v];
      image_pixel(rr >> half_size_shift, cc >> half_size_shift)[filter_color(int(rr), int(cc))] = uint16_t(v);
    }
    *sample = p + raw_image_count;
  } else {
    if (r < height && c < width) {
      uint16_t* cell = image_pixel(r, c);
      const unsigned n = std::min(samples_per_pixel, 4u);
      for (unsigned i = 0; i < n; ++i) cell[i] = p[i] < tone_curve_length ? tone_curve[p[i]] : p[i];
    }
    *sample = p + samples_per_pixel;
  }
}

bool Decoder::dng_curve_is_identity() const {
  for (unsigned v = 0; v < tone_curve_length; ++v)
    if (tone_curve[v] != v) return false;
  return true;
}

void Decoder::dng_store_row(unsigned row, unsigned col, const uint16_t* p, unsigned count, bool identity_curve) {
  // The common mosaic: one sample per pixel, two colours alternating along
  // the row, no turned or halved placement. The colour and bounds are settled
  // once per row instead of once per pixel.
  if (cfa_pattern && cfa_pattern != 1 && cfa_pattern != 9 && !fuji_rotated_width && half_size_shift == 0 &&
      raw_image_count == 1) {
    const unsigned r = row - top_margin;
    if (r >= height || count == 0) return;
    const int64_t first = std::max<int64_t>(int64_t(col), left_margin);
    const int64_t end = std::min<int64_t>(int64_t(col) + count, int64_t(left_margin) + width);
    if (first >= end) return;
    const int64_t c0 = first - left_margin;
    const int64_t n = end - first;
    uint16_t(*cells)[4] = reinterpret_cast<uint16_t(*)[4]>(image_pixel(r, c0));
    image_pixel(r, c0 + n - 1);  // the last cell is inside the buffer too
    const uint16_t* s = p + (first - col);
    const int even = filter_color(int(r), int(c0 & ~int64_t{1}));
    const int odd = filter_color(int(r), int(c0 | 1));
    const int color[2] = {(c0 & 1) ? odd : even, (c0 & 1) ? even : odd};
    if (identity_curve) {
      for (int64_t i = 0; i < n; ++i) cells[i][color[i & 1]] = s[i];
    } else {
      for (int64_t i = 0; i < n; ++i) {
        const unsigned v = s[i];
        cells[i][color[i & 1]] = v < tone_curve_length ? tone_curve[v] : uint16_t(v);
      }
    }
    return;
  }
  for (unsigned i = 0; i < count; ++i) dng_store_pixel(row, col + i, &p);
}

void Decoder::packed_dng_read_row(uint16_t* pixel, size_t count) {
  if (bits_per_sample == 16) {
    // Samples past the end of the data are 0, not what the row held before.
    const size_t got = count ? input.read(pixel, 2, count) : 0;
    if (got < count) {
      std::fill(pixel + got, pixel + count, uint16_t(0));
      report_data_error();
    }
    if ((byte_order == 0x4949) != (std::endian::native == std::endian::little))
      for (size_t i = 0; i < got; ++i) pixel[i] = uint16_t(pixel[i] >> 8 | pixel[i] << 8);
  } else {
    read_bits_huffman(-1, nullptr);
    size_t i = 0;
    RawFileStream* s = input.stream();
    if (s && !jpeg_byte_stuffing) {
      // The samples the data holds whole, read in place as read_bits_huffman
      // reads them but without its checks for every sample; the bit reader is
      // left as it would have left it.
      const int n = int(bits_per_sample);
      // The row's bytes (and a word to spare), read first where the file is
      // read as its bytes are wanted.
      raw_stream_want(s, s->position, int64_t((uint64_t(count) * uint64_t(n) + 7) / 8 + 4));
      const uint8_t* const data = s->data;
      const int32_t size = std::min(s->size, s->ready_to);
      int32_t at = s->position;
      uint32_t buffer = 0;
      int32_t held = 0;
      for (; i < count; ++i) {
        while (held < n && at >= 0 && at < size) {
          buffer = (buffer << 8) + data[at++];
          held += 8;
        }
        if (held < n) break;
        pixel[i] = uint16_t((buffer << (32 - held)) >> (32 - n));
        held -= n;
      }
      s->position = at;
      bit_buffer = buffer;
      bit_count = held;
    }
    // Where the data ends (and on C streams), sample by sample.
    for (; i < count; ++i) pixel[i] = uint16_t(read_bits_huffman(int(bits_per_sample), nullptr));
  }
}

bool Decoder::packed_dng_rows_parallel(size_t count, bool identity_curve) {
  // Rows of 16-bit samples lie at fixed places in the file; with the whole
  // file in memory they are independent. Turned or halved placement, and C
  // file input, go the serial way.
  RawFileStream* s = input.stream();
  if (!s || count == 0 || fuji_rotated_width || half_size_shift != 0 || omp_get_max_threads() < 2 || raw_height < 64)
    return false;
  const int64_t start = input.tell();
  if (start < 0 || start > s->size) return false;
  const uint64_t row_bytes = uint64_t(count) * 2;
  // The rows' bytes are read before the threads copy them (a file cut
  // meanwhile then holds fewer).
  raw_stream_want(s, start, int64_t(std::min<uint64_t>(uint64_t(raw_height) * row_bytes, uint64_t(s->size - start))));
  if (start > s->size) return false;
  const unsigned whole_rows = unsigned(std::min<uint64_t>(raw_height, uint64_t(s->size - start) / row_bytes));
  const bool swap = (byte_order == 0x4949) != (std::endian::native == std::endian::little);
  std::exception_ptr failure;
#pragma omp parallel
  {
    std::vector<uint16_t> row(count);
#pragma omp for schedule(static)
    for (int64_t r = 0; r < int64_t(whole_rows); ++r) {
      try {
        std::memcpy(row.data(), s->data + start + uint64_t(r) * row_bytes, size_t(row_bytes));
        if (swap)
          for (uint16_t& v : row) v = uint16_t(v >> 8 | v << 8);
        dng_store_row(unsigned(r), 0, row.data(), raw_width, identity_curve);
      } catch (...) {
#pragma omp critical(packed_dng_failure)
        if (!failure) failure = std::current_exception();
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
  // The rows the data ends in, read as the serial loop reads them.
  input.seek(start + int64_t(uint64_t(whole_rows) * row_bytes), SEEK_SET);
  std::vector<uint16_t> pixel(std::max<size_t>(count, 1));
  for (unsigned row = whole_rows; row < raw_height; ++row) {
    packed_dng_read_row(pixel.data(), count);
    dng_store_row(row, 0, pixel.data(), raw_width, identity_curve);
  }
  return true;
}

void Decoder::packed_dng_load_raw() {
  // Samples wider than 16 bits have no loader here (identification refuses
  // them before a load).
  if (bits_per_sample > 16) throw UnsupportedRawData(kWideSamplesMessage);
  require(bits_per_sample != 0);
  // Every pixel must find its samples inside the row that was read.
  const unsigned step = cfa_pattern ? raw_image_count : samples_per_pixel;
  require(samples_per_pixel >= 1 && samples_per_pixel <= 7 && step >= 1 && step <= samples_per_pixel);
  const bool pieces = tile_rows < kOnePiece;
  if (pieces) {
    // Tiles, or strips as wide as the image, each at its own offset. A piece
    // wider than any image, or more pieces than any camera writes, is a
    // hostile file.
    require(tile_cols > 0 && tile_rows > 0 && tile_cols <= 65536);
    const uint64_t across = (uint64_t(raw_width) + tile_cols - 1) / tile_cols;
    const uint64_t down = (uint64_t(raw_height) + tile_rows - 1) / tile_rows;
    require(across * down <= (uint64_t{1} << 18));
  }
  const unsigned row_pixels = pieces ? tile_cols : raw_width;
  const size_t count = size_t(row_pixels) * samples_per_pixel;
  std::unique_ptr<uint16_t, FreeDeleter> pixel(
      static_cast<uint16_t*>(std::calloc(std::max<size_t>(count, 1), sizeof(uint16_t))));
  check_allocation(pixel.get(), "packed_dng_load_raw()");
  const bool identity = dng_curve_is_identity();
  if (!pieces) {
    if (bits_per_sample == 16 && packed_dng_rows_parallel(count, identity)) return;
    for (unsigned row = 0; row < raw_height; ++row) {
      packed_dng_read_row(pixel.get(), count);
      dng_store_row(row, 0, pixel.get(), raw_width, identity);
    }
    return;
  }
  // Edge tiles are whole in the file; only their part inside the image is
  // kept. Every row of a piece starts on a byte.
  unsigned trow = 0, tcol = 0;
  while (trow < raw_height) {
    const int64_t save = input.tell();
    input.seek(read_u32(), SEEK_SET);
    const unsigned rows = unsigned(std::min<uint64_t>(tile_rows, raw_height - trow));
    const unsigned cols = unsigned(std::min<uint64_t>(tile_cols, raw_width - tcol));
    // Only the samples of the columns inside the image are decoded; the rest
    // of each piece row is skipped. A piece far wider than the image would
    // otherwise cost its whole width on every row, data or not.
    const size_t used = size_t(cols) * samples_per_pixel;
    const int64_t row_bytes = int64_t((uint64_t(count) * bits_per_sample + 7) / 8);
    for (unsigned r = 0; r < rows; ++r) {
      const int64_t row_start = input.tell();
      packed_dng_read_row(pixel.get(), used);
      if (used < count) input.seek(row_start + row_bytes, SEEK_SET);
      dng_store_row(trow + r, tcol, pixel.get(), cols, identity);
    }
    input.seek(save + 4, SEEK_SET);
    tcol += tile_cols;
    if (tcol >= raw_width) {
      tcol = 0;
      trow += tile_rows;
    }
  }
}

void Decoder::dng_ljpeg_load_raw() {
  // Tiles are independent when each fits its own place; the pieces of one
  // stream, or of a plain C file, are read in order.
  if (tile_rows < kOnePiece && input.stream() && !fuji_rotated_width && omp_get_max_threads() > 1) {
    dng_ljpeg_load_raw_parallel();
  } else {
    dng_ljpeg_load_raw_serial();
  }
}

void Decoder::dng_ljpeg_layout_checks() {
  // A zero tile size would never advance, and pixels must take at least one
  // sample.
  require(tile_cols > 0 && tile_rows > 0);
  require(std::min(raw_image_count, samples_per_pixel) >= 1);
  // Each piece costs a header and its tables: a grid of more pieces than any
  // camera writes is a hostile file, not a slow one.
  const uint64_t across = (uint64_t(raw_width) + tile_cols - 1) / tile_cols;
  const uint64_t down = (uint64_t(raw_height) + tile_rows - 1) / tile_rows;
  require(across * down <= (uint64_t{1} << 18));
}

void Decoder::dng_ljpeg_load_raw_serial() {
  dng_ljpeg_layout_checks();
  const bool identity = dng_curve_is_identity();
  const PagesAhead pages(image, image_capacity * sizeof *image);
  // One record for every piece: each reuses the storage and the tables the
  // one before left.
  LjpegDecoder jh{};
  LjpegRelease release(*this, jh);
  unsigned trow = 0, tcol = 0;
  while (trow < raw_height) {
    const int64_t save = input.tell();
    if (tile_rows < kOnePiece) input.seek(read_u32(), SEEK_SET);
    if (!ljpeg_start(&jh, 0)) {
      // The pieces before it stay; the rest of the image is missing.
      report_data_error();
      break;
    }
    dng_ljpeg_piece(&jh, trow, tcol, identity);
    input.seek(save + 4, SEEK_SET);
    tcol += tile_cols;
    if (tcol >= raw_width) {
      tcol = 0;
      trow += tile_rows;
    }
  }
}

void Decoder::dng_ljpeg_load_raw_parallel() {
  dng_ljpeg_layout_checks();
  const int64_t start = input.tell();
  // First pass, in file order: where each piece starts and whether its
  // header reads, exactly as the serial loop walks them.
  struct Piece {
    int64_t position;
    unsigned trow, tcol;
  };
  std::vector<Piece> pieces;
  unsigned trow = 0, tcol = 0;
  LjpegDecoder jh{};
  LjpegRelease release(*this, jh);
  while (trow < raw_height) {
    const int64_t save = input.tell();
    input.seek(read_u32(), SEEK_SET);
    const int64_t position = input.tell();
    if (!ljpeg_start(&jh, 0)) {
      // The pieces before it stay; the rest of the image is missing.
      report_data_error();
      break;
    }
    if (jh.frame_type != 0xC3) {
      // DCT blocks and other processes go the serial way.
      input.seek(start, SEEK_SET);
      dng_ljpeg_load_raw_serial();
      return;
    }
    pieces.push_back({position, trow, tcol});
    input.seek(save + 4, SEEK_SET);
    tcol += tile_cols;
    if (tcol >= raw_width) {
      tcol = 0;
      trow += tile_rows;
    }
  }
  const int64_t end = input.tell();

  // One silent worker instance per thread, reading the same bytes through a
  // stream of its own. The instances (some 400 KiB each) are kept for the
  // next load and start each from a fresh state: building them afresh cost
  // more than decoding the pieces of a small image. Each thread builds or
  // resets its own, so that the first load does not wait while one thread
  // faults in the pages of all of them.
  const int threads = std::max(1, std::min<int>(omp_get_max_threads(), int(pieces.size())));
  if (dng_workers_.size() < size_t(threads)) dng_workers_.resize(size_t(threads));
  const bool kept = std::any_of(dng_workers_.begin(), dng_workers_.end(), [](const auto& w) { return w != nullptr; });
  const DecoderState* fresh = kept ? &fresh_decoder_state() : nullptr;
  std::vector<Decoder*> workers(size_t(threads), nullptr);
  std::vector<RawFileStream*> streams(size_t(threads), nullptr);
  struct CloseStreams {
    std::vector<Decoder*>& w;
    std::vector<RawFileStream*>& s;
    ~CloseStreams() {
      // Kept instances point at nothing of this load.
      for (Decoder* d : w) {
        if (!d) continue;
        d->input = DecoderInput();
        d->image = nullptr;
        d->raw_image = nullptr;
        d->image_capacity = 0;
      }
      for (RawFileStream* p : s) raw_stream_close(p);
    }
  } close_streams{workers, streams};
  std::vector<std::exception_ptr> setup_failures(static_cast<size_t>(threads));
  std::vector<std::exception_ptr> failures(pieces.size());
  const int count = int(pieces.size());
  const bool identity = dng_curve_is_identity();
  // A record per worker, kept from one piece to its next.
  std::vector<LjpegDecoder> records(static_cast<size_t>(threads));
#pragma omp parallel num_threads(threads)
  {
    const size_t t = size_t(omp_get_thread_num());
    try {
      prepare_dng_worker(t, fresh, streams[t]);
    } catch (...) {
      setup_failures[t] = std::current_exception();
    }
    workers[t] = dng_workers_[t].get();
#pragma omp barrier
    bool ready = true;
    for (const std::exception_ptr& f : setup_failures) ready = ready && !f;
    if (ready) {
#pragma omp for schedule(dynamic)
      for (int i = 0; i < count; ++i) {
        Decoder& w = *workers[t];
        LjpegDecoder& record = records[t];
        try {
          w.input.seek(pieces[size_t(i)].position, SEEK_SET);
          if (w.ljpeg_start(&record, 0))
            w.dng_ljpeg_piece(&record, pieces[size_t(i)].trow, pieces[size_t(i)].tcol, identity);
        } catch (...) {
          failures[size_t(i)] = std::current_exception();
        }
      }
    }
  }
  for (const std::exception_ptr& f : setup_failures)
    if (f) std::rethrow_exception(f);

  int64_t errors = 0;
  for (const Decoder* w : workers)
    if (w) errors += w->data_error_count;
  if (errors > 0) {
    report_data_error();
    data_error_count += int32_t(errors - 1);
  }
  jpeg_byte_stuffing = 1;
  input.seek(end, SEEK_SET);
  // The file ends as the serial order would have ended it: at the first
  // piece that failed.
  for (const std::exception_ptr& f : failures)
    if (f) std::rethrow_exception(f);
}

size_t Decoder::dng_worker_instances() const {
  return size_t(std::count_if(dng_workers_.begin(), dng_workers_.end(), [](const auto& w) { return w != nullptr; }));
}

const DecoderState& Decoder::fresh_decoder_state() {
  static const DecoderState& fresh = *new DecoderState();
  return fresh;
}

void Decoder::prepare_dng_worker(size_t t, const DecoderState* fresh, RawFileStream*& stream) {
  std::unique_ptr<Decoder>& slot = dng_workers_[t];
  if (!slot) {
    slot = std::make_unique<Decoder>(DecoderInstanceKind::main);
  } else {
    static_cast<DecoderState&>(*slot) = *fresh;
  }
  Decoder* w = slot.get();
  stream = raw_stream_share(input.stream());
  check_allocation(stream, "dng_ljpeg_load_raw()");
  w->input = DecoderInput(stream);
  w->input_name = input_name;
  w->byte_order = byte_order;
  w->dng_format_version = dng_format_version;
  w->raw_width = raw_width;
  w->raw_height = raw_height;
  w->width = width;
  w->height = height;
  w->top_margin = top_margin;
  w->left_margin = left_margin;
  w->image_width = image_width;
  w->image_height = image_height;
  w->half_size_shift = half_size_shift;
  w->fuji_rotated_width = fuji_rotated_width;
  w->cfa_pattern = cfa_pattern;
  std::memcpy(w->xtrans_pattern, xtrans_pattern, sizeof xtrans_pattern);
  w->raw_image_count = raw_image_count;
  w->samples_per_pixel = samples_per_pixel;
  w->tile_cols = tile_cols;
  w->tile_rows = tile_rows;
  std::memcpy(w->tone_curve, tone_curve, sizeof tone_curve);
  w->tone_curve_length = tone_curve_length;
  w->image = image;
  w->raw_image = raw_image;
  w->image_capacity = image_capacity;
}

void Decoder::dng_ljpeg_piece(LjpegDecoder* jh, unsigned trow, unsigned tcol, bool identity) {
  const unsigned pixel_divisor = std::min(raw_image_count, samples_per_pixel);
  const uint64_t row_samples = uint64_t(jh->frame_width) * jh->components;
  const uint64_t jwide = (cfa_pattern ? row_samples : uint64_t(jh->frame_width)) / pixel_divisor;
  const unsigned step = cfa_pattern ? raw_image_count : samples_per_pixel;
  require(jwide * step <= row_samples);
  // Rows wrap at the tile's width; a single piece without tiles wraps at the
  // image's width.
  const uint64_t wrap = tile_rows < kOnePiece ? tile_cols : std::min<uint32_t>(tile_cols, raw_width);
  if (jh->frame_type == 0xC3) {
    // A tile's frame must fit inside the tile: it never writes over its
    // neighbours.
    if (tile_rows < kOnePiece) require((uint64_t(jh->frame_height) * jwide + wrap - 1) / wrap <= tile_rows);
    const bool restarts = jh->restart_interval != kLjpegNoRestart;
    uint64_t row = 0, col = 0;
    for (int jrow = 0; jrow < jh->frame_height; ++jrow) {
      if (trow + row >= raw_height) break;  // nothing below the image is kept
      // Past the end of the data the rows left stay as they are.
      if (jrow > 0 && ljpeg_data_exhausted(restarts)) break;
      const uint16_t* p = ljpeg_decode_row(jrow, jh);
      // The decoded row in runs that end where the piece's rows wrap.
      for (uint64_t jcol = 0; jcol < jwide;) {
        const uint64_t n = std::min(jwide - jcol, wrap - col);
        dng_store_row(unsigned(trow + row), unsigned(tcol + col), p, unsigned(n), identity);
        p += n * step;
        jcol += n;
        col += n;
        if (col == wrap) {
          col = 0;
          ++row;
        }
      }
    }
  } else if (jh->frame_type == 0xC1) {
    // One sample per pixel: a block holds 64 of them.
    if (step != 1) throw UnsupportedRawData(kRawJpegCodingMessage);
    jh->column_predictors[0] = 16384;
    read_bits_huffman(-1, nullptr);
    for (int jrow = 0; jrow + 7 < jh->frame_height; jrow += 8) {
      for (int jcol = 0; jcol + 7 < jh->frame_width; jcol += 8) {
        const uint64_t row = trow + jcol / tile_cols + 2 * uint64_t(jrow);
        const uint64_t col = tcol + jcol % tile_cols;
        if (row >= raw_height) return;  // this block and all later ones lie below the image
        // Blocks have no restarts: past the end of the data the rest stays as it is.
        if (ljpeg_data_exhausted(false)) return;
        ljpeg_inverse_dct(jh);
        const uint16_t* p = jh->idct_block;
        for (unsigned i = 0; i < 16; i += 2)
          for (unsigned j = 0; j < 8; ++j) dng_store_pixel(unsigned(row + i), unsigned(col + j), &p);
      }
    }
  } else {
    // Other JPEG processes (baseline, progressive...) are not decoded here:
    // the file is not loadable rather than silently black.
    throw UnsupportedRawData(kRawJpegCodingMessage);
  }
}

void Decoder::ljpeg_inverse_dct(LjpegDecoder* jh) {
  if (idct_cosines[0] == 0) {
    for (int n = 0; n < 106; ++n) idct_cosines[n] = float(std::cos((n & 31) * M_PI / 16) / 2);
  }
  // Coefficients (vertical frequency major), then the row pass, then the
  // column pass.
  float A[64] = {}, B[64] = {}, C[64] = {};
  jh->column_predictors[0] += ljpeg_read_difference(jh->huffman_tables[0]) * jh->quant_table[0];
  A[0] = float(jh->column_predictors[0]);
  const uint16_t* ac = jh->huffman_tables[16];
  for (int i = 1; i < 64; ++i) {
    const unsigned s = read_bits_huffman(ac[0], ac + 1);
    const unsigned skip = s >> 4;
    i += int(skip);
    const int len = int(s & 15);
    if (len == 0 && skip < 15) break;
    int v = int(read_bits_huffman(len, nullptr));
    if (len > 0 && (v & (1 << (len - 1))) == 0) v -= (1 << len) - 1;
    // A run past the last coefficient is corrupt data; its value goes to the
    // last position with the last quantiser.
    if (i > 63) report_data_error();
    A[kDctZigzagOrder[i]] = float(v * jh->quant_table[std::min(i, 63)]);
  }
  const double half_root = std::sqrt(0.5);
  for (int c = 0; c < 8; ++c) A[c] = float(A[c] * half_root);
  for (int c = 0; c < 8; ++c) A[c * 8] = float(A[c * 8] * half_root);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      float sum = 0;
      for (int c = 0; c < 8; ++c) sum += A[i * 8 + c] * idct_cosines[(j * 2 + 1) * c];
      B[i * 8 + j] = sum;
    }
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      float sum = 0;
      for (int c = 0; c < 8; ++c) sum += B[c * 8 + j] * idct_cosines[(i * 2 + 1) * c];
      C[i * 8 + j] = sum;
    }
  for (int n = 0; n < 64; ++n) {
    const float v = C[n] + 0.5f;
    jh->idct_block[n] = uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : int(v));
  }
}

}  // namespace halvex
