// A decoder set up the way the load pipeline sets up the main instance: an
// input over a byte string and an image buffer of max(rows) x max(cols)
// cells, so that loaders can be called directly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "decoder/decoder.h"

namespace halvex::test_support {

class LoaderHarness {
 public:
  explicit LoaderHarness(std::vector<uint8_t> bytes, DecoderInstanceKind kind = DecoderInstanceKind::main)
      : d(std::make_unique<Decoder>(kind)), bytes_(std::move(bytes)) {
    stream_ = raw_stream_open_memory(bytes_.data(), int32_t(bytes_.size()));
    d->input = DecoderInput(stream_);
  }
  ~LoaderHarness() {
    d->input = DecoderInput();
    raw_stream_close(stream_);
  }
  LoaderHarness(const LoaderHarness&) = delete;
  LoaderHarness& operator=(const LoaderHarness&) = delete;

  // Geometry as identification leaves it, then the buffer as the pipeline
  // provides it (all cells zero).
  void geometry(int raw_width, int raw_height, int width, int height, int top = 0, int left = 0) {
    d->raw_width = uint16_t(raw_width);
    d->raw_height = uint16_t(raw_height);
    d->width = uint16_t(width);
    d->height = uint16_t(height);
    d->top_margin = uint16_t(top);
    d->left_margin = uint16_t(left);
    d->image_width = d->width;
    d->image_height = d->height;
    const size_t cells = size_t(std::max(height, raw_height)) * size_t(std::max(width, raw_width));
    pixels_.assign(cells * 4, 0);
    d->image = reinterpret_cast<uint16_t(*)[4]>(pixels_.data());
    d->raw_image = pixels_.data();
    d->image_capacity = cells;
  }
  void fill(uint16_t value) { std::fill(pixels_.begin(), pixels_.end(), value); }

  uint16_t cell(int r, int c, int ch) const { return pixels_[(size_t(r) * d->image_width + c) * 4 + ch]; }
  // The sample stored for a mosaic position: the channel of its filter colour.
  uint16_t mosaic(int r, int c) const { return cell(r, c, d->filter_color(r, c)); }
  const std::vector<uint16_t>& pixels() const { return pixels_; }

  // Runs the loader as the pipeline does: from data_offset, under the guard.
  void load(DecoderRoutine loader) {
    d->input.seek(d->data_offset, SEEK_SET);
    d->load_raw = loader;
    d->load_raw_guarded();
  }

  std::unique_ptr<Decoder> d;

 private:
  std::vector<uint8_t> bytes_;
  RawFileStream* stream_ = nullptr;
  std::vector<uint16_t> pixels_;
};

// Smooth picture with noise, so that differences of every size occur.
inline std::vector<uint16_t> test_picture(int rows, int cols, int samples, int bits, uint32_t seed = 1) {
  std::vector<uint16_t> v(size_t(rows) * cols * samples);
  const uint32_t mask = bits >= 16 ? 0xFFFF : (1u << bits) - 1;
  uint32_t x = seed * 2654435761u + 12345;
  size_t k = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      for (int s = 0; s < samples; ++s) {
        x = x * 1664525u + 1013904223u;
        const uint32_t base = uint32_t((r * 37 + c * 11 + s * 1000) * (mask / 512 + 1));
        const uint32_t noise = (x >> 16) & ((r % 7 == 3) ? mask : 63);
        v[k++] = uint16_t((base + noise) & mask);
      }
  return v;
}

// Decodes every row of a lossless-JPEG stream whose header was read.
inline std::vector<uint16_t> decode_ljpeg_rows(Decoder& d, LjpegDecoder& jh) {
  std::vector<uint16_t> out;
  const size_t row_samples = size_t(jh.frame_width) * jh.components;
  for (int r = 0; r < jh.frame_height; ++r) {
    const uint16_t* row = d.ljpeg_decode_row(r, &jh);
    out.insert(out.end(), row, row + row_samples);
  }
  return out;
}

}  // namespace halvex::test_support
