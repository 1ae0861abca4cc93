// Identification and loading of an arbitrary byte buffer, in the main and the
// thumbnail instances. Any crash, sanitizer report or hang is a defect.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

#include "decoder/buffer_pool.h"
#include "decoder/decoder.h"

namespace {

// Relies on the sizes, offset and loader that identify_guarded has just set in the same instance.
void load_main(halvex::Decoder& d) {
  if (d.raw_image_count == 0 || !d.load_raw) return;
  const uint64_t rows = std::max<uint64_t>(d.height, d.raw_height);
  const uint64_t cols = std::max<uint64_t>(d.width, d.raw_width);
  // Large frames say nothing more about a small input and only cost time.
  if (rows * cols > (uint64_t{1} << 24)) return;
  d.image_width = d.width;
  d.image_height = d.height;
  // Eight bytes hold the four 16-bit samples of one pixel; raw_image views the same bytes. A 100 x
  // 80 picture in a 110 x 90 raw frame needs 9,900 pixels, or 79,200 bytes.
  const uint64_t pixel_bytes = rows * cols * 8;
  const uint64_t total = pixel_bytes + d.meta_length + 256;
  auto* buffer = static_cast<uint8_t*>(halvex::pool_alloc(total));
  if (!buffer) return;
  std::memset(buffer, 0, pixel_bytes);
  d.image = reinterpret_cast<uint16_t(*)[4]>(buffer);
  d.raw_image = reinterpret_cast<uint16_t*>(buffer);
  d.image_capacity = rows * cols;
  const uint64_t visible = uint64_t(d.image_width) * d.image_height;
  // Metadata begins right behind the visible picture, at byte 64,000 in that example, so its
  // capacity is the remaining 15,200 bytes plus meta_length and 256.
  d.meta_data = buffer + visible * 8;
  d.meta_capacity = total - visible * 8;
  try {
    d.input.seek(d.data_offset, SEEK_SET);
    d.load_raw_guarded();
  } catch (...) {
  }
  // Also reached after a throw: the decoder outlives this call and must not keep pointers into the
  // freed buffer.
  d.image = nullptr;
  d.raw_image = nullptr;
  d.meta_data = nullptr;
  d.image_capacity = d.meta_capacity = 0;
  halvex::pool_free(buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static halvex::Decoder main_instance(halvex::DecoderInstanceKind::main);
  static halvex::Decoder thumb_instance(halvex::DecoderInstanceKind::thumbnail);
  // The 16 MiB cap also keeps the int32_t cast below exact.
  if (size > (1u << 24)) return 0;

  halvex::RawFileStream* stream = halvex::raw_stream_open_memory(data, int32_t(size));
  main_instance.input = halvex::DecoderInput(stream);
  main_instance.hue_sat_map_enabled = 1;
  try {
    main_instance.identify_guarded();
    load_main(main_instance);
  } catch (...) {
  }
  // Detached before the close, since the static instance lives on into the next input.
  main_instance.input = halvex::DecoderInput();
  halvex::raw_stream_close(stream);

  // Mode "rb" only reads, so the const_cast leaves the input unchanged.
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file) {
    thumb_instance.input = halvex::DecoderInput(file);
    try {
      thumb_instance.identify_guarded();
    } catch (...) {
    }
    thumb_instance.input = halvex::DecoderInput();
    std::fclose(file);
  }
  return 0;
}
