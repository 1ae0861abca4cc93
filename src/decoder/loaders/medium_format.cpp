// Phase One, Hasselblad, Leaf, Sinar and Imacon raw data.
#include <algorithm>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/loaders/ljpeg_release.h"

namespace halvex {

namespace {

// Code lengths of the compressed Phase One data, by 2 x (zeros - 1) + bit.
constexpr int kPhaseOneLengths[10] = {8, 7, 6, 9, 11, 10, 5, 12, 14, 13};

// Rows that begin with nothing left to read: more than this many end the
// loader, since no real file stores that many rows in its last few words.
constexpr int kRowsPastEndAllowed = 64;

}  // namespace

void Decoder::phase_one_plain_load_raw() {
  input.seek(phase_one_info.key_position, SEEK_SET);
  const uint16_t key_a = read_u16();
  const uint16_t key_b = read_u16();
  const uint16_t mask = phase_one_info.raw_format == 1 ? 0x5555 : 0x1354;
  input.seek(data_offset, SEEK_SET);

  const int rw = raw_width;
  const int64_t total = int64_t(rw) * raw_height;
  std::vector<uint16_t> row(size_t(std::max(rw, 1)));
  // Pairs are taken in reading order, so with an odd row width a pair can
  // span two rows: its first sample waits here.
  bool pending = false;
  uint16_t pending_value = 0;
  const bool scrambled = phase_one_info.raw_format != 0;
  auto unscramble = [&](uint16_t& a, uint16_t& b) {
    const uint16_t x = a ^ key_a;
    const uint16_t y = b ^ key_b;
    a = uint16_t((x & mask) | (y & ~mask));
    b = uint16_t((y & mask) | (x & ~mask));
  };
  for (int r = 0; r < raw_height; ++r) {
    if (input.at_end()) {
      report_data_error();
      break;
    }
    read_u16_array(row.data(), rw);
    int c = 0;
    if (scrambled && pending) {
      unscramble(pending_value, row[0]);
      place_raw_sample(r - 1, rw - 1, pending_value);
      place_raw_sample(r, 0, row[0]);
      pending = false;
      c = 1;
    }
    for (; c < rw; ++c) {
      const int64_t k = int64_t(r) * rw + c;
      if (scrambled && !(k & 1) && k + 1 < total) {
        if (c + 1 < rw) {
          unscramble(row[c], row[c + 1]);
          place_raw_sample(r, c, row[c]);
          place_raw_sample(r, c + 1, row[c + 1]);
          ++c;
        } else {
          pending = true;
          pending_value = row[c];
        }
        continue;
      }
      place_raw_sample(r, c, row[c]);
    }
  }
}

void Decoder::phase_one_load_raw_c() {
  const int rw = raw_width;
  const int rh = raw_height;
  std::vector<uint16_t> pixel(size_t(rw) + 1);
  std::vector<int64_t> offset(size_t(rh) + 1);
  std::vector<int16_t> column_black(size_t(rh) * 2 + 2);
  std::vector<int16_t> row_black(size_t(rw) * 2 + 2);

  input.seek(strip_start, SEEK_SET);
  for (int r = 0; r < rh; ++r) offset[r] = read_u32();
  std::vector<uint16_t> values;
  auto read_blacks = [&](int32_t start, std::vector<int16_t>& dest, int count) {
    if (!start) return;
    input.seek(start, SEEK_SET);
    values.assign(size_t(count), 0);
    read_u16_array(values.data(), count);
    for (int i = 0; i < count; ++i) dest[i] = int16_t(values[i]);
  };
  read_blacks(phase_one_info.column_black_start, column_black, 2 * rh);
  read_blacks(phase_one_info.row_black_start, row_black, 2 * rw);
  for (int i = 0; i < 256; ++i) tone_curve[i] = uint16_t(int(i * i * 0.25195263290501385 + 0.5));

  input.seek(0, SEEK_END);
  const int64_t file_size = input.tell();
  const int shift = phase_one_info.raw_format == 8 ? 0 : 2;
  const int plain_from = rw & -8;
  int length[2] = {0, 0};
  int rows_into_end = 0;
  for (int row = 0; row < rh; ++row) {
    const int64_t start = int64_t(data_offset) + offset[row];
    // A row that starts beyond the data has nothing to decode; once rows
    // keep running into the end, the file holds no more of them.
    if (start >= file_size || rows_into_end > kRowsPastEndAllowed) {
      report_data_error();
      continue;
    }
    input.seek(start, SEEK_SET);
    phase_one_read_bits(-1, nullptr);
    int predictor[2] = {0, 0};
    for (int col = 0; col < rw; ++col) {
      if (col >= plain_from) {
        length[0] = length[1] = 14;
      } else if ((col & 7) == 0) {
        for (int& len : length) {
          int zeros = 0;
          while (zeros < 5 && !phase_one_read_bits(1, nullptr)) ++zeros;
          if (zeros) len = kPhaseOneLengths[(zeros - 1) * 2 + phase_one_read_bits(1, nullptr)];
        }
      }
      const int len = length[col & 1];
      int& p = predictor[col & 1];
      if (len == 14) {
        p = phase_one_read_bits(16, nullptr);
      } else if (len > 0) {
        p += phase_one_read_bits(len, nullptr) + 1 - (1 << (len - 1));
      } else {
        // No length was ever coded: the data is corrupt.
        report_data_error();
      }
      if (p >> 16) report_data_error();
      pixel[col] = uint16_t(p);
      if (phase_one_info.raw_format == 5 && pixel[col] < 256) pixel[col] = tone_curve[pixel[col]];
    }
    if (input.at_end()) ++rows_into_end;
    for (int col = 0; col < rw; ++col) {
      const int64_t value = (int64_t(pixel[col]) << shift) - phase_one_info.sensor_black +
                            column_black[size_t(row) * 2 + (col >= phase_one_info.quadrant_column)] +
                            row_black[size_t(col) * 2 + (row >= phase_one_info.quadrant_row)];
      // Values above the sample range clip rather than wrap to dark.
      if (value > 0) place_raw_sample(row, col, unsigned(std::min<int64_t>(value, 0xFFFF)));
    }
  }
  white_level = uint32_t(0xFFFC - phase_one_info.sensor_black);
}

void Decoder::hasselblad_load_raw() {
  LjpegDecoder jh{};
  // Released also when the header ends after its tables were read.
  LjpegRelease release(*this, jh);
  if (!ljpeg_start(&jh, 0)) return;
  hasselblad_decode_rows(jh);
}

void Decoder::hasselblad_decode_rows(const LjpegDecoder& jh) {
  const uint16_t* table = jh.huffman_tables[0];
  require(table != nullptr);
  // More shots than any back takes would only multiply the work.
  require(samples_per_pixel <= 16);
  byte_order = 0x4949;
  phase_one_read_bits(-1, nullptr);

  const int rw = raw_width;
  const int spp = int(samples_per_pixel);
  // Predictors of the current row and the two above; 64 bits so that a
  // hostile run of differences cannot overflow them.
  std::vector<int64_t> rows[3];
  for (auto& r : rows) r.assign(size_t(rw) + 2, 0);
  const int s = samples_per_pixel > 1 ? 1 : 0;
  channel_black[6] >>= s;
  const int shot = int(std::max<uint32_t>(1, std::min(shot_index, samples_per_pixel))) - 1;
  std::vector<int> diff(size_t(2 * spp) + 2);
  int rows_past_end = 0;

  for (int r = 0; r < raw_height; ++r) {
    if (input.at_end() && ++rows_past_end > kRowsPastEndAllowed) {
      report_data_error();
      break;
    }
    std::swap(rows[0], rows[2]);
    std::swap(rows[1], rows[2]);
    // rows[0] now holds the oldest row and becomes the current one.
    std::vector<int64_t>& cur = rows[0];
    const std::vector<int64_t>& up2 = rows[2];
    for (int c = 0; c < rw; c += 2) {
      for (int k = 0; k < spp; ++k) {
        int len[2];
        for (int& l : len) l = phase_one_read_bits(table[0], table + 1);
        for (int i = 0; i < 2; ++i) {
          int v = 0;
          if (len[i] > 16) {
            report_data_error();
          } else if (len[i] > 0) {
            v = phase_one_read_bits(len[i], nullptr);
            if (!(v & (1 << (len[i] - 1)))) v -= (1 << len[i]) - 1;
            if (v == 65535) v = -32768;
          }
          diff[size_t(2 * k + i)] = v;
        }
      }
      for (int x = c; x < c + 2; ++x) {
        int64_t p = 0x8000 + int64_t(loader_flags);
        if (c) {
          p = cur[size_t(x - 2)];
          if (r > 1 && jh.predictor == 11) p += up2[size_t(x)] / 2 - up2[size_t(x - 2)] / 2;
        }
        for (int k = 0; k < spp; ++k) {
          p += diff[size_t((x & 1) * spp + k)];
          const unsigned u = unsigned((p >> s) & 0xFFFF);
          if (k == shot) place_raw_sample(r, x, u);
          // Several samples per position are full-colour data; a single
          // shot is a mosaic and its other channels stay empty.
          if (spp > 1) {
            const int64_t y = int64_t(r) - top_margin + (k & 1);
            const int64_t z = int64_t(x) - left_margin - ((k >> 1) & 1);
            if (y >= 0 && y < height && z >= 0 && z < width) {
              uint16_t* cell = image_pixel(y, z);
              const int f = (3 * (r & 1)) ^ (x & 1);
              cell[f] = uint16_t(k < 4 ? u : (cell[f] + u) >> 1);
            }
          }
        }
        cur[size_t(x)] = p;
      }
    }
  }
  green_mix = 1;
}

void Decoder::leaf_hdr_load_raw() {
  const bool mosaic = cfa_pattern != 0;
  // Without a pattern each plane fills one channel of the cell.
  require(samples_per_pixel <= (mosaic ? 16u : 4u));
  if (!mosaic) require(width == 0 || int64_t(left_margin) + width <= raw_width);
  // Like a TIFF without RowsPerStrip, a tile height of 0 stands for one tile
  // per plane.
  const int rows_per_tile = tile_rows ? int(std::min<uint32_t>(tile_rows, 65536)) : std::max<int>(raw_height, 1);
  std::vector<uint16_t> pixel(size_t(raw_width) + 1);
  int64_t tile = 0;
  for (uint32_t k = 0; k < samples_per_pixel; ++k) {
    for (int r = 0; r < raw_height; ++r) {
      if (r % rows_per_tile == 0) {
        input.seek(int64_t(data_offset) + 4 * tile++, SEEK_SET);
        input.seek(read_u32(), SEEK_SET);
      }
      if (mosaic && k != shot_index) continue;
      if (input.at_end()) {
        report_data_error();
        continue;
      }
      read_u16_array(pixel.data(), raw_width);
      if (mosaic) {
        for (int c = 0; c < raw_width; ++c) place_raw_sample(r, c, pixel[c]);
      } else {
        const int y = r - top_margin;
        if (y < 0 || y >= height) continue;
        for (int col = 0; col < width; ++col) image_pixel(y, col)[k] = pixel[size_t(col) + left_margin];
      }
    }
  }
  if (!mosaic) {
    white_level = 0xFFFF;
    raw_color_only = 1;
  }
}

void Decoder::sinar_4shot_load_raw() {
  const uint32_t shot = std::clamp<uint32_t>(shot_index, 1, 4);
  input.seek(int64_t(data_offset) + 4 * (shot - 1), SEEK_SET);
  input.seek(read_u32(), SEEK_SET);
  unpacked_load_raw();
}

void Decoder::imacon_rgb_load_raw() {
  std::vector<uint16_t> pixel(size_t(width) * 3 + 1);
  for (int r = 0; r < height; ++r) {
    if (input.at_end()) {
      report_data_error();
      break;
    }
    read_u16_array(pixel.data(), width * 3);
    for (int c = 0; c < width; ++c) {
      uint16_t* cell = image_pixel(r, c);
      for (int i = 0; i < 3; ++i) cell[i] = pixel[size_t(c) * 3 + i];
    }
  }
}

}  // namespace halvex
