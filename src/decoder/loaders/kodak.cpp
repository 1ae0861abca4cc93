// Kodak raw data (and the Apple QuickTake 150, which shares the RADC format).
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/input/raw_row_placer.h"
#include "decoder/loaders/radc_scale.h"

namespace halvex {

namespace {

constexpr int kDc120RowBytes = 848;
constexpr int kDc120Multiplier[4] = {162, 192, 187, 92};
constexpr int kDc120Addend[4] = {0, 636, 424, 212};

// Code lists of the 262 compression: 16 counts, then the symbols.
constexpr uint8_t kKodak262Lists[2][26] = {
    {0, 1, 5, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
    {0, 3, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
};

// The RADC token codes: pairs of (length, symbol), a length of 0 ends a list.
constexpr int8_t kRadcCodes[18][18] = {
    {1, 1, 2, 3, 3, 4, 4, 2, 5, 7, 6, 5, 7, 6, 7, 8},
    {1, 0, 2, 1, 3, 3, 4, 4, 5, 2, 6, 7, 7, 6, 8, 5, 8, 8},
    {2, 1, 2, 3, 3, 0, 3, 2, 3, 4, 4, 6, 5, 5, 6, 7, 6, 8},
    {2, 0, 2, 1, 2, 3, 3, 2, 4, 4, 5, 6, 6, 7, 7, 5, 7, 8},
    {2, 1, 2, 4, 3, 0, 3, 2, 3, 3, 4, 7, 5, 5, 6, 6, 6, 8},
    {2, 3, 3, 1, 3, 2, 3, 4, 3, 5, 3, 6, 4, 7, 5, 0, 5, 8},
    {2, 3, 2, 6, 3, 0, 3, 1, 4, 4, 4, 5, 4, 7, 5, 2, 5, 8},
    {2, 4, 2, 7, 3, 3, 3, 6, 4, 1, 4, 2, 4, 5, 5, 0, 5, 8},
    {2, 6, 3, 1, 3, 3, 3, 5, 3, 7, 3, 8, 4, 0, 5, 2, 5, 4},
    {2, 0, 2, 1, 3, 2, 3, 3, 4, 4, 4, 5, 5, 6, 5, 7, 4, 8},
    {1, 0, 2, 2, 2, -2},
    {1, -3, 1, 3},
    {2, -17, 2, -5, 2, 5, 2, 17},
    {2, -7, 2, 2, 2, 9, 2, 18},
    {2, -18, 2, -9, 2, -2, 2, 7},
    {2, -28, 2, 28, 3, -49, 3, -9, 3, 9, 4, 49, 5, -79, 5, 79},
    {2, -1, 2, 13, 2, 26, 3, 39, 4, -16, 5, 55, 6, -37, 6, 76},
    {2, -26, 2, -13, 2, 1, 3, -39, 4, 16, 5, -55, 6, -76, 6, 37},
};

using RadcTables = std::array<std::array<uint16_t, 256>, 18>;

// Each code (length L, symbol V) fills the next 256 >> L entries. A list
// that does not fill its table exactly fails to compile.
constexpr RadcTables build_radc_tables() {
  RadcTables tables{};
  for (int t = 0; t < 18; ++t) {
    int filled = 0;
    // The outer bound stops the lists that use all nine pairs; shorter ones are zero-padded, so
    // the length test ends them.
    for (int i = 0; i < 18 && kRadcCodes[t][i]; i += 2) {
      const int length = kRadcCodes[t][i];
      // The high byte is the number of bits to consume and the low byte the symbol, cut to eight
      // bits so that a negative one does not spill into the length. In list 10 the pair (2, -2)
      // gives 0x02FE and fills entries 192 to 255, after 128 entries for symbol 0 and 64 for
      // symbol 2.
      const uint16_t entry = uint16_t(length << 8 | uint8_t(kRadcCodes[t][i + 1]));
      for (int j = 0; j < 256 >> length; ++j) tables[t][filled++] = entry;
    }
    if (filled != 256) throw "incomplete RADC code list";
  }
  return tables;
}

constexpr RadcTables kRadcTables = build_radc_tables();

// The RADC output curve: straight segments through these points.
constexpr int kRadcCurvePoints[] = {0, 0, 1280, 1344, 2320, 3616, 3328, 8000, 4095, 16383, 65535, 16383};

using RadcCurve = std::array<uint16_t, 65536>;

// The curve is the same for every file: worked out once per process (65,536
// steps) and copied at each load.
const RadcCurve& radc_output_curve() {
  // A static local is initialised on the first call only, and the language makes concurrent first
  // callers wait for it.
  static const RadcCurve curve = [] {
    RadcCurve out{};
    for (size_t i = 2; i < std::size(kRadcCurvePoints); i += 2) {
      const int x0 = kRadcCurvePoints[i - 2];
      const int y0 = kRadcCurvePoints[i - 1];
      const int x1 = kRadcCurvePoints[i];
      const int y1 = kRadcCurvePoints[i + 1];
      const float step = 1.0f / float(x1 - x0);
      // Both ends are included, so an inner point is written by two segments, with the same value
      // each time. Halfway along the first segment, c = 640 gives 0.5 * 1344 = 672; the added 0.5
      // turns the truncation into rounding. From 4095 on the curve is flat at 16383.
      for (int c = x0; c <= x1; ++c) {
        float f = float(c - x0) * step;
        f = f * float(y1 - y0);
        f = f + float(y0);
        f = f + 0.5f;
        out[size_t(c)] = uint16_t(int(f));
      }
    }
    return out;
  }();
  return curve;
}

constexpr int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace

// Each row is stored rotated by an amount that depends on its number, and is unrotated while its
// bytes are placed as 8-bit samples, without a tone curve.
void Decoder::kodak_dc120_rows_load_raw() {
  uint8_t pixel[kDc120RowBytes];
  for (int row = 0; row < height; ++row) {
    // The rows the file claims beyond its end hold nothing to decode.
    if (input.at_end()) {
      report_data_error();
      break;
    }
    if (input.read(pixel, 1, kDc120RowBytes) < size_t(kDc120RowBytes)) report_data_error();
    // Row 1 gives 1 * 192 + 636 = 828, so column 0 comes from byte 828 and column 20 wraps round
    // to byte 0.
    const int64_t shift = int64_t(row) * kDc120Multiplier[row & 3] + kDc120Addend[row & 3];
    for (int col = 0; col < width; ++col) place_raw_sample(row, col, pixel[(col + shift) % kDc120RowBytes]);
  }
  white_level = 255;
}

namespace {

// R, G, B of one YCbCr sample with Cb and Cr already centred on 0.
inline void ycbcr_to_rgb(int y, int cb, int cr, int rgb[3]) {
  // Green comes first because the other two are offsets from it. With y = 100, cb = 20 and cr =
  // -10 the term is 12 >> 2 = 3, giving green 97, blue 117 and red 87. Results can leave 0..255,
  // so callers clamp them before indexing the curve.
  rgb[1] = y - ((cb + cr + 2) >> 2);
  rgb[2] = rgb[1] + cb;
  rgb[0] = rgb[1] + cr;
}

}  // namespace

// Every column has its own luma byte at an even offset, while the odd offsets alternate Cb and Cr,
// so two neighbouring columns share one chroma pair.
void Decoder::kodak_c330_load_raw() {
  // Columns read two bytes each from a row of raw_width pairs.
  require(width <= raw_width);
  // The four spare bytes matter when width equals an odd raw_width: the last column then takes its
  // Cr from offset 2 * raw_width + 1, beyond the row. They are zeroed and never read into.
  std::unique_ptr<uint8_t[]> pixel(new (std::nothrow) uint8_t[size_t(raw_width) * 2 + 4]());
  check_allocation(pixel.get(), "kodak_c330_load_raw()");
  for (int row = 0; row < height; ++row) {
    if (input.at_end()) {
      report_data_error();
      break;
    }
    // The row is requested as two items of raw_width bytes, so a result below 2 means a short row;
    // it is reported and still converted.
    if (input.read(pixel.get(), raw_width, 2) < 2) report_data_error();
    // With loader_flags set, each group of 32 rows is followed by raw_width * 32 bytes that are
    // not image rows and must be skipped to stay in step.
    if (loader_flags && (row & 31) == 31) input.seek(int64_t(raw_width) * 32, SEEK_CUR);
    for (int col = 0; col < width; ++col) {
      const int p = 2 * col;
      // Clearing the low two bits finds the start of the four-byte group. Column 3 has p = 6 and q
      // = 4: luma at byte 6, Cb at 5, Cr at 7.
      const int q = p & -4;
      int rgb[3];
      ycbcr_to_rgb(pixel[p], pixel[q + 1] - 128, pixel[q + 3] - 128, rgb);
      uint16_t* cell = image_pixel(row, col);
      for (int c = 0; c < 3; ++c) cell[c] = tone_curve[clamp255(rgb[c])];
    }
  }
  white_level = tone_curve[255];
}

// One read serves two rows: the even row's luma, then a line of interleaved Cb and Cr, then the
// odd row's luma, each width bytes long.
void Decoder::kodak_c603_load_raw() {
  // The planes are addressed with width inside a row of 3 x raw_width bytes.
  require(width <= raw_width);
  std::unique_ptr<uint8_t[]> pixel(new (std::nothrow) uint8_t[size_t(raw_width) * 3 + 4]());
  check_allocation(pixel.get(), "kodak_c603_load_raw()");
  for (int row = 0; row < height; ++row) {
    // Only even rows read. The odd row that follows uses the same buffer, so rows must be visited
    // in order.
    if (~row & 1) {
      if (input.at_end()) {
        report_data_error();
        break;
      }
      if (input.read(pixel.get(), raw_width, 3) < 3) report_data_error();
    }
    for (int col = 0; col < width; ++col) {
      // With width 100, column 5 of an odd row takes luma from byte 205 and its chroma from bytes
      // 104 and 105, the pair shared with column 4.
      const int chroma = width + (col & -2);
      int rgb[3];
      ycbcr_to_rgb(pixel[2 * width * (row & 1) + col], pixel[chroma] - 128, pixel[chroma + 1] - 128, rgb);
      uint16_t* cell = image_pixel(row, col);
      for (int c = 0; c < 3; ++c) cell[c] = tone_curve[clamp255(rgb[c])];
    }
  }
  white_level = tone_curve[255];
}

// Samples are coded as differences from the mean of two earlier neighbours, in strips of 32 rows
// that are each found through an offset table and decoded independently.
void Decoder::kodak_262_load_raw() {
  HuffmanTable tables[2] = {make_decoder(kKodak262Lists[0], sizeof kKodak262Lists[0]),
                            make_decoder(kKodak262Lists[1], sizeof kKodak262Lists[1])};
  const int rw = raw_width;
  const int rh = raw_height;
  // This is the number of strips rounded up, plus one: 64 rows give 127 / 32 = 3 offsets, of which
  // the row loop uses the first two.
  const int strips = (rh + 63) / 32;
  // Holds one strip of decoded bytes before the tone curve, because prediction works on those and
  // not on the placed samples.
  std::unique_ptr<uint8_t[]> history(new (std::nothrow) uint8_t[size_t(32) * rw + 1]());
  std::unique_ptr<int32_t[]> strip(new (std::nothrow) int32_t[size_t(strips)]());
  check_allocation(history && strip ? history.get() : nullptr, "kodak_262_load_raw()");
  byte_order = 0x4D4D;
  for (int s = 0; s < strips; ++s) strip[s] = int32_t(read_u32());

  int64_t i = 0;
  for (int row = 0; row < rh; ++row) {
    // Resetting i along with the bit reader makes the index of any neighbour above the strip
    // negative, which is how the code below recognises a missing one.
    if ((row & 31) == 0) {
      input.seek(strip[row >> 5], SEEK_SET);
      read_bits_huffman(-1, nullptr);
      i = 0;
    }
    // A strip whose data ran out decodes nothing more: its remaining rows
    // would only repeat the reader's data error.
    if (bit_count < 0) continue;
    for (int col = 0; col < rw; ++col) {
      // Samples are split like a chessboard, each half with its own code table. On odd squares the
      // neighbours lie two to the left and two rows up; on even squares they are the diagonal ones
      // in the row above.
      const int chess = (row + col) & 1;
      int64_t a;
      int64_t b;
      if (chess) {
        a = i - 2;
        b = i - 2 * int64_t(rw);
      } else {
        a = i - rw - 1;
        b = i - rw + 1;
      }
      // At the left edge the first neighbour would fall in an earlier row, so it is dropped. A
      // missing neighbour is then replaced by the other one, and if both are missing the sample
      // two to the left serves. In row 0, column 3 uses index 1 twice and column 2 falls back to
      // index 0. With nothing at all the prediction is 0.
      if (col <= chess) a = -1;
      if (a < 0) a = b;
      if (b < 0) b = a;
      if (a < 0 && col > 1) a = b = i - 2;
      const int prediction = a < 0 ? 0 : (history[a] + history[b]) >> 1;
      const int value = prediction + ljpeg_read_difference(tables[chess].get());
      // Only the low byte is kept, so later predictions and the curve index stay within 0..255
      // even when the value, negative or too large, is reported just below.
      history[i] = uint8_t(value);
      if (value >> 8) report_data_error();
      place_raw_sample(row, col, tone_curve[history[i]]);
      ++i;
    }
  }
}

// Decodes one run and returns 1 if out holds plain 12-bit samples, or 0 if it holds signed
// differences that the caller must sum. The count is rounded up to a multiple of four, and a plain
// run is written in groups of eight, so out needs room beyond count: 4 values asked for can write
// 8.
int Decoder::kodak_65000_decode_run(int16_t* out, int count) {
  require(count >= 0 && count <= 768);
  const int64_t save = input.tell();
  const int n = (count + 3) & -4;
  uint8_t lengths[768];
  for (int i = 0; i < n; i += 2) {
    const int c = input.getc();
    // A byte past the end reads as -1, whose nibbles make the run plain.
    lengths[i] = uint8_t(c & 15);
    lengths[i + 1] = uint8_t((c >> 4) & 15);
    // The run opens with one nibble per value, giving the bit length of its difference. A length
    // above 12 shows that these bytes are not lengths, so the input returns to the start of the
    // run and is read again as packed samples.
    if (lengths[i] > 12 || lengths[i + 1] > 12) {
      input.seek(save, SEEK_SET);
      for (int g = 0; g < (n - 1) / 8 + 1; ++g) {
        uint16_t raw[6];
        read_u16_array(raw, 6);
        int16_t* o = out + 8 * g;
        // Six 16-bit words carry eight samples: six in their low 12 bits and two spread over the
        // top nibbles. Top nibbles A, B and C in words 0, 2 and 4 make 0xABC.
        o[0] = int16_t((raw[0] >> 12) << 8 | (raw[2] >> 12) << 4 | raw[4] >> 12);
        o[1] = int16_t((raw[1] >> 12) << 8 | (raw[3] >> 12) << 4 | raw[5] >> 12);
        for (int j = 0; j < 6; ++j) o[j + 2] = int16_t(raw[j] & 0xFFF);
      }
      return 1;
    }
  }
  uint64_t bits = 0;
  int k = 0;
  // Here the length bytes number two more than a multiple of four, as with n = 12 and its 6 bytes.
  // Two bytes of data are taken first, so that the four-byte refills start at a multiple of four
  // from the start of the run.
  if ((n & 7) == 4) {
    const unsigned b0 = uint8_t(input.getc());
    const unsigned b1 = uint8_t(input.getc());
    bits = b0 << 8 | b1;
    k = 16;
  }
  for (int i = 0; i < n; ++i) {
    const int length = lengths[i];
    if (k < length) {
      uint64_t c[4];
      for (uint64_t& v : c) v = uint8_t(input.getc());
      // The four bytes are two big-endian 16-bit words with the first word lower, since bits are
      // consumed from the low end. A refill happens only with fewer than 12 bits left, so at most
      // 43 are held.
      bits += c[0] << (k + 8) | c[1] << k | c[2] << (k + 24) | c[3] << (k + 16);
      k += 32;
    }
    // A length of 0 shifts the mask down to nothing and gives a difference of 0 without consuming
    // bits.
    int diff = int(bits & (0xFFFFu >> (16 - length)));
    bits >>= length;
    k -= length;
    // A clear top bit marks a negative difference: length 3 with bits 010 gives 2 - 7 = -5, while
    // 101 stays 5.
    if (length > 0 && !(diff & (1 << (length - 1)))) diff -= (1 << length) - 1;
    out[i] = int16_t(diff);
  }
  return 0;
}

void Decoder::kodak_65000_cfa_load_raw() {
  int16_t buffer[768];
  for (int row = 0; row < height; ++row) {
    if (input.at_end()) {
      report_data_error();
      break;
    }
    for (int start = 0; start < width; start += 256) {
      const int len = std::min(256, width - start);
      const int plain = kodak_65000_decode_run(buffer, len);
      // Even and odd columns are summed apart, and both sums restart at 0 with each run of up to
      // 256 columns.
      int predictor[2] = {0, 0};
      for (int i = 0; i < len; ++i) {
        int v = buffer[i];
        if (!plain) v = predictor[i & 1] += buffer[i];
        // A corrupt run can drive the sum outside the curve.
        if (v < 0 || v > 65535) {
          report_data_error();
          v = std::clamp(v, 0, 65535);
        }
        const unsigned sample = tone_curve[v];
        place_raw_sample(row, start + i, sample);
        if (sample >> 12) report_data_error();
      }
    }
  }
}

// Works on blocks of two rows by two columns, each coded as four luma differences followed by one
// for Cb and one for Cr.
void Decoder::kodak_65000_ycc_load_raw() {
  if (!image) return;
  int16_t buffer[768] = {};
  for (int row = 0; row < height; row += 2) {
    if (input.at_end()) {
      report_data_error();
      break;
    }
    for (int start = 0; start < width; start += 128) {
      const int len = std::min(128, width - start);
      kodak_65000_decode_run(buffer, len * 3);
      int y[2][2] = {{0, 0}, {0, 0}};
      int cb = 0;
      int cr = 0;
      const int16_t* bp = buffer;
      for (int i = 0; i < len; i += 2, bp += 2) {
        // The chroma lies behind the four luma values but is needed first. The inner loops advance
        // bp by four and the outer loop by two more, which makes six per block.
        cb += bp[4];
        cr += bp[5];
        int rgb[3];
        // These are the colour offsets without luma, worked out once and added to each of the four
        // luma values below.
        rgb[1] = -((cb + cr + 2) >> 2);
        rgb[2] = rgb[1] + cb;
        rgb[0] = rgb[1] + cr;
        for (int j = 0; j < 2; ++j) {
          for (int k = 0; k < 2; ++k) {
            // Luma is chained along its own row: k = 0 continues from the previous block's right
            // sample and k = 1 from the one just decoded. From 100, differences 5 and -2 give 105
            // and 103.
            y[j][k] = y[j][k ^ 1] + *bp++;
            if (y[j][k] >> 10) report_data_error();
            const int r = row + j;
            const int col = start + i + k;
            // With an odd height or width the block overhangs the image. The value is still
            // consumed above, which keeps bp and the sums in step.
            if (r >= height || col >= width) continue;
            uint16_t* cell = image_pixel(r, col);
            for (int c = 0; c < 3; ++c) cell[c] = tone_curve[std::clamp(y[j][k] + rgb[c], 0, 4095)];
          }
        }
      }
    }
  }
}

// Each colour keeps its own running sum, restarted every 256 pixels, and goes into the image
// without the tone curve. A full run of 256 pixels fills the 768 values of the buffer exactly.
void Decoder::kodak_65000_rgb_load_raw() {
  int16_t buffer[768];
  for (int row = 0; row < height; ++row) {
    if (input.at_end()) {
      report_data_error();
      break;
    }
    for (int start = 0; start < width; start += 256) {
      const int len = std::min(256, width - start);
      kodak_65000_decode_run(buffer, len * 3);
      int rgb[3] = {0, 0, 0};
      const int16_t* bp = buffer;
      for (int i = 0; i < len; ++i) {
        uint16_t* cell = image_pixel(row, start + i);
        for (int c = 0; c < 3; ++c) {
          rgb[c] += *bp++;
          cell[c] = uint16_t(rgb[c]);
          if (cell[c] >> 12) report_data_error();
        }
      }
    }
  }
}

// Decodes bands of four rows. Three half-width planes are decoded from right to left, scaled and
// interleaved into the band; the samples of planes 1 and 2 are then combined with their plane 0
// neighbours, and the band goes through the curve.
void Decoder::kodak_radc_blocks_load_raw() {
  // The planes hold at most 384 pairs, taken two columns at a time.
  require(width % 4 == 0 && width <= 768);

  const RadcCurve& curve = radc_output_curve();
  std::memcpy(tone_curve, curve.data(), sizeof tone_curve);
  uint16_t absolute[256];
  const int s = kodak_bits_code == 243 ? 2 : 3;
  // Table for values sent directly: 8 - s bits are consumed and the dropped low bits are replaced
  // by half a step. With s = 3, index 0xA7 gives 0xA4 at length 5.
  for (int c = 0; c < 256; ++c) absolute[c] = uint16_t((8 - s) << 8 | (c >> s << s) | 1 << (s - 1));
  auto token = [&](int t) -> int {
    const uint16_t* table = t < 18 ? kRadcTables[size_t(t)].data() : absolute;
    // Eight bits are looked up, and the entry decides how many are consumed. Symbols come back
    // signed, so direct values from table 18 have to be cast to uint8_t by the caller.
    return int8_t(read_bits_huffman(8, table));
  };

  // In each plane, row 0 is the last row decoded before and rows 1 and 2 are the new ones. Entry h
  // of a row is the border to the right of its last sample.
  int16_t plane[3][3][386];
  for (auto& p : plane)
    for (auto& r : p)
      for (int16_t& v : r) v = 2048;
  int last[3] = {16, 16, 16};
  read_bits_huffman(-1, nullptr);
  const int w = width;
  const int h = w / 2;
  std::vector<int> band(size_t(4) * std::max(w, 1));
  auto sample = [&](int y, int x) -> int& { return band[size_t(y) * w + x]; };
  RawRowPlacer placer(*this);

  for (int row = 0; row < height; row += 4) {
    // Once the data has run out every code reads as 0 and the rest of the
    // frame would be predicted from nothing: it stays black, as in the
    // loaders that stop at the end of their input.
    if (bit_count < 0) {
      report_data_error();
      break;
    }
    int mul[3];
    for (int& m : mul) m = int(read_bits_huffman(6, nullptr));
    for (int c = 0; c < 3; ++c) {
      // A multiplier of 0 comes only from corrupt data; it rescales to 0.
      int64_t v = 0;
      if (last[c] > 0) {
        // Carried samples are in units of the old multiplier and must be brought to the new one
        // before they serve for prediction. From 16 to 16 the factor is 256 * 16 = 4096, which the
        // shift by 12 turns into exactly 1; from 16 to 32 it doubles them.
        v = ((0x1000000 / last[c] + 0x7FF) >> 12) * int64_t(mul[c]);
      } else {
        report_data_error();
      }
      const int sh = v > 65564 ? 10 : 12;
      const int64_t x = (int64_t(1) << (sh - 1)) - 1;
      v <<= 12 - sh;
      for (auto& r : plane[c])
        for (int16_t& e : r) e = int16_t((e * v + x) >> sh);
      last[c] = mul[c];
      int16_t(*p)[386] = plane[c];
      // Uses the row above and the sample to the right, so rows must be filled downwards and
      // columns from right to left.
      auto predict = [&](int y, int x) __attribute__((always_inline))->int {
        if (c == 0) return (p[y - 1][x + 1] + 2 * p[y - 1][x] + p[y][x + 1]) / 4;
        return (p[y - 1][x] + p[y][x + 1]) / 2;
      };
      // Plane 0 has twice as many samples as the others, two in every band row, and so takes two
      // passes.
      for (int r = 0; r <= (c == 0); ++r) {
        p[1][h] = p[2][h] = int16_t(mul[c] << 7);
        int t = 1;
        int col = h;
        while (col > 0) {
          // The previous token selects the code list for the next one: tokens 0 to 8 lead to lists
          // 0 to 8, and each row starts from list 1.
          t = token(t);
          if (t != 0) {
            col -= 2;
            for (int y = 1; y < 3; ++y) {
              for (int x = col + 1; x >= col; --x) {
                // Token 8 sends the four samples directly. Tokens 1 to 7 select lists 11 to 17,
                // whose symbols are corrections to the prediction in steps of 16; a symbol of 3
                // adds 48.
                if (t == 8) {
                  p[y][x] = int16_t(uint8_t(token(18)) * mul[c]);
                } else {
                  p[y][x] = int16_t(token(t + 10) * 16 + predict(y, x));
                }
              }
            }
          } else {
            int n;
            do {
              // A run of predicted column pairs. List 9 yields 0 to 8, so n is 1 to 9, where 9
              // means eight pairs and then another count. With at most one pair left no count is
              // stored, and n = 1 also ends the loop.
              n = col > 2 ? token(9) + 1 : 1;
              for (int rep = 0; rep < 8 && rep < n && col > 0; ++rep) {
                col -= 2;
                for (int y = 1; y < 3; ++y)
                  for (int x = col + 1; x >= col; --x) p[y][x] = int16_t(predict(y, x));
                // Every second pair of a run carries one correction, 0 or 32 either way, shared by
                // its four samples. It is applied before the next pair is predicted from them.
                if (rep & 1) {
                  const int step = token(10) * 16;
                  for (int y = 1; y < 3; ++y)
                    for (int x = col + 1; x >= col; --x) p[y][x] = int16_t(p[y][x] + step);
                }
              }
            } while (n == 9);
          }
        }
        const RadcScale scale(mul[c]);
        for (int y = 0; y < 2; ++y) {
          for (int x = 0; x < h; ++x) {
            int v2 = 0;
            if (mul[c] > 0) {
              v2 = scale(p[y + 1][x]);
            } else {
              report_data_error();
            }
            // Plane 0 fills even columns of even rows and odd columns of odd rows. Plane 1 takes
            // the odd columns of even rows and plane 2 the even columns of odd rows, so together
            // they cover the band.
            if (c == 0) {
              sample(2 * r + y, 2 * x + y) = v2;
            } else if (c == 1) {
              sample(2 * y, 2 * x + 1) = v2;
            } else {
              sample(2 * y + 1, 2 * x) = v2;
            }
          }
        }
        // Plane 0's second row lies one column to the right of its first. Moving it along by one
        // entry keeps p[0][x] and p[0][x + 1] the two diagonal neighbours of the next sample. The
        // other planes do not alternate and are copied straight.
        if (c == 0) {
          std::memmove(p[0] + 1, p[2], 385 * sizeof(int16_t));
        } else {
          std::memcpy(p[0], p[2], 386 * sizeof(int16_t));
        }
      }
    }
    for (int y = 0; y < 4; ++y) {
      // Visits only the samples of planes 1 and 2, which are differences centred on 2048, and adds
      // the mean of the plane 0 samples beside them. A value of 2100 between 1000 and 1020 gives
      // 104 + 1010 = 1114. At an edge the single neighbour counts twice.
      for (int x = (y + 1) & 1; x < w; x += 2) {
        const int left = x ? x - 1 : 1;
        const int right = x + 1 < w ? x + 1 : x - 1;
        const int v = (sample(y, x) - 2048) * 2 + (sample(y, left) + sample(y, right)) / 2;
        sample(y, x) = v < 0 ? 0 : v;
      }
    }
    for (int y = 0; y < 4; ++y) {
      if (!placer.start_row(row + y)) continue;
      const int* line = &sample(y, 0);
      placer.put_each(
          w, [&](int64_t x) __attribute__((always_inline)) { return tone_curve[std::min(line[x], 65535)]; });
    }
  }
  white_level = 0x3FFF;
}

}  // namespace halvex
