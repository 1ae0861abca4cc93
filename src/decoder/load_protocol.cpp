#include "decoder/load_protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "decoder/buffer_pool.h"
#include "decoder/decoder.h"

namespace halvex {

void prepare_main_instance(Decoder& d) {
  d.hue_sat_map_enabled = 1;
  for (int32_t& v : d.default_crop) v = 0;
  d.auto_white_balance = d.camera_white_balance = 0;
  d.channel_count = d.black_level = d.cfa_pattern = 0;
  std::memset(d.channel_black, 0, sizeof d.channel_black);
  d.lens_model[0] = 0;
}

LoadBuffer::LoadBuffer(Decoder& d) : d_(d) {
  d.image_width = d.width;
  d.image_height = d.height;
  const uint64_t rows = std::max<uint64_t>(d.height, d.raw_height);
  const uint64_t cols = std::max<uint64_t>(d.width, d.raw_width);
  const uint64_t pixel_bytes = rows * cols * 8;
  const uint64_t total = pixel_bytes + d.meta_length + 256;
  buffer_ = static_cast<uint8_t*>(pool_alloc(total));
  if (!buffer_) throw std::runtime_error("Memory allocation failed while trying to load image.");
  std::memset(buffer_, 0, pixel_bytes);
  d.image = reinterpret_cast<uint16_t(*)[4]>(buffer_);
  d.raw_image = reinterpret_cast<uint16_t*>(buffer_);
  d.image_capacity = rows * cols;
  visible_ = uint64_t(d.image_width) * d.image_height;
  d.meta_data = buffer_ + visible_ * 8;
  d.meta_capacity = total - visible_ * 8;
}

LoadBuffer::~LoadBuffer() {
  d_.image = nullptr;
  d_.raw_image = nullptr;
  d_.meta_data = nullptr;
  d_.image_capacity = d_.meta_capacity = 0;
  pool_free(buffer_);
}

void run_loader(Decoder& d) {
  d.input.seek(d.data_offset, SEEK_SET);
  d.load_raw_guarded();
}

}  // namespace halvex
