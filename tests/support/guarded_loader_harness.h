// Runs one loader the way the load pipeline does: the file in memory, the
// input at data_offset, an image buffer of the pipeline's size behind which a
// guard area must stay untouched.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "decoder/decoder.h"

namespace halvex {

class LoaderHarness {
 public:
  static constexpr uint16_t kUntouched = 0xEEEE;

  LoaderHarness() : d(std::make_unique<Decoder>(DecoderInstanceKind::main)) { d->reset_identification_fields(); }

  void geometry(int raw_width, int raw_height, int width, int height, int top = 0, int left = 0) {
    d->raw_width = uint16_t(raw_width);
    d->raw_height = uint16_t(raw_height);
    d->width = uint16_t(width);
    d->height = uint16_t(height);
    d->top_margin = uint16_t(top);
    d->left_margin = uint16_t(left);
  }

  // Throws what the guarded loader throws, after the guard area was checked.
  void load(DecoderRoutine loader) {
    run([this, loader] {
      d->load_raw = loader;
      d->load_raw_guarded();
    });
  }

  // Runs a decoding step over the prepared buffer and input, then checks the
  // guard area (also when the step throws).
  void run(const std::function<void()>& step) {
    try {
      run_unchecked(step);
    } catch (...) {
      expect_guard_untouched();
      throw;
    }
    expect_guard_untouched();
  }

  // The same, leaving the guard area to the caller.
  void run_unchecked(const std::function<void()>& step) {
    d->image_width = d->width;
    d->image_height = d->height;
    cells = size_t(std::max(d->width, d->raw_width)) * std::max(d->height, d->raw_height);
    buffer.assign((cells + 64) * 4, kUntouched);
    d->image = reinterpret_cast<uint16_t(*)[4]>(buffer.data());
    d->raw_image = buffer.data();
    d->image_capacity = cells;
    RawFileStream* stream = raw_stream_open_memory(file.data(), int32_t(file.size()));
    d->input = DecoderInput(stream);
    d->input.seek(d->data_offset, SEEK_SET);
    auto finish = [&] {
      d->input = DecoderInput();
      raw_stream_close(stream);
      d->image = nullptr;
      d->raw_image = nullptr;
    };
    try {
      step();
    } catch (...) {
      finish();
      throw;
    }
    finish();
  }

  bool guard_untouched() const {
    for (size_t i = cells * 4; i < buffer.size(); ++i)
      if (buffer[i] != kUntouched) return false;
    return true;
  }
  void expect_guard_untouched() const {
    for (size_t i = cells * 4; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kUntouched) << "guard area written";
  }

  // Channel c of the visible cell (row, col).
  uint16_t at(int row, int col, int c) const { return buffer[(size_t(row) * d->width + size_t(col)) * 4 + size_t(c)]; }
  // The sample of a mosaic cell: its filter colour's channel.
  uint16_t mosaic(int row, int col) const { return at(row, col, d->filter_color(row, col)); }

  std::unique_ptr<Decoder> d;
  std::vector<uint8_t> file;
  std::vector<uint16_t> buffer;
  size_t cells = 0;
};

}  // namespace halvex
