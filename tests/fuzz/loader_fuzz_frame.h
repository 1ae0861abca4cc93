// The shared part of the loader fuzz targets. An input is a 32-byte frame
// header followed by the bytes the loader reads. The header gives what
// identification would have left in the decoder (geometry, sample depth,
// loader flags, colour layout, byte order, data offset, the loader chosen in
// the family and two values each family reads as it needs); the target sets
// up the main instance with it, gives it a buffer of exactly the size the
// load pipeline allocates and runs the loader over the rest of the bytes.
//
// Header layout (multi-byte values little-endian):
//   0      loader index within the family (modulo the family's count)
//   1-2    raw width   (22 + v % 2027)
//   3-4    raw height  (22 + v % 2027; frames stay below 2^18 pixels)
//   5      visible width  = raw width minus (v % 64), at least 22
//   6      visible height = raw height minus (v % 64), at least 22
//   7      left margin
//   8      top margin
//   9      bits per sample (1 + v % 16)
//   10-11  loader flags
//   12     colour layout (low 3 bits index kLayouts) and channel count (bit 3: four)
//   13     bit 0: big-endian byte order; bits 1-6: family switches; bit 7: two
//          threads
//   14-15  data offset into the bytes after the header
//   16     compression
//   17     samples per pixel (1 + v % 6)
//   18     raw image count (1 + v % 4)
//   19     shot index (v % 5)
//   20-21  tile columns (0: one piece)
//   22-23  tile rows (0: one piece)
//   24-27  family value A
//   28-31  family value B
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/load_protocol.h"
#include "support/loader_harness.h"

namespace halvex::fuzzing {

inline constexpr size_t kFrameHeaderBytes = 32;
// A few hundred thousand pixels: larger frames only cost time.
inline constexpr uint64_t kMaxFuzzPixels = uint64_t{1} << 18;
inline constexpr uint64_t kPixelsPerByte = 4;
inline constexpr uint32_t kOnePiece = 0x7FFFFFFF;

inline constexpr uint32_t kLayouts[8] = {0x94949494, 0x61616161, 0x16161616, 0x49494949, 0xB4B4B4B4, 1, 9, 0};

struct FrameHeader {
  const uint8_t* b;
  uint8_t u8(size_t at) const { return b[at]; }
  uint16_t u16(size_t at) const { return uint16_t(b[at] | b[at + 1] << 8); }
  uint32_t u32(size_t at) const { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; }
  uint32_t value_a() const { return u32(24); }
  uint32_t value_b() const { return u32(28); }
  bool switch_bit(int n) const { return (b[13] >> n) & 1; }
};

// The payload a loader reads, and its size for offsets taken from the header.
struct Payload {
  const uint8_t* data;
  size_t size;
};

// Sets the fields identification leaves for a loadable file, within the
// bounds its validity checks give (visible size at least 22 x 22, at most 16
// bits a sample, at most six samples a pixel, raw size at least the visible).
// d starts as a freshly reset main instance.
inline void apply_frame_header(Decoder& d, const FrameHeader& h, size_t payload_size) {
  uint32_t raw_width = 22 + h.u16(1) % 2027;
  uint32_t raw_height = 22 + h.u16(3) % 2027;
  if (uint64_t(raw_width) * raw_height > kMaxFuzzPixels)
    raw_height = std::max<uint32_t>(22, uint32_t(kMaxFuzzPixels / raw_width));
  d.raw_width = uint16_t(raw_width);
  d.raw_height = uint16_t(raw_height);
  d.width = uint16_t(std::max<int>(22, int(raw_width) - h.u8(5) % 64));
  d.height = uint16_t(std::max<int>(22, int(raw_height) - h.u8(6) % 64));
  d.left_margin = h.u8(7);
  d.top_margin = h.u8(8);
  d.bits_per_sample = 1 + h.u8(9) % 16;
  d.white_level = (1u << d.bits_per_sample) - 1;
  d.loader_flags = h.u16(10);
  const uint32_t layout = kLayouts[h.u8(12) & 7];
  d.cfa_pattern = layout;
  d.channel_count = (h.u8(12) & 8) ? 4 : 3;
  if (layout == 9) {
    // An X-Trans layout as identification derives it.
    static constexpr uint8_t kXtrans[6][6] = {{1, 1, 0, 1, 1, 2}, {1, 1, 2, 1, 1, 0}, {2, 0, 1, 0, 2, 1},
                                              {1, 1, 2, 1, 1, 0}, {1, 1, 0, 1, 1, 2}, {0, 2, 1, 2, 0, 1}};
    std::memcpy(d.xtrans_pattern, kXtrans, sizeof kXtrans);
  }
  d.byte_order = h.switch_bit(0) ? 0x4D4D : 0x4949;
  d.data_offset = int32_t(std::min<size_t>(h.u16(14), payload_size));
  d.compression = h.u8(16);
  d.samples_per_pixel = 1 + h.u8(17) % 6;
  d.raw_image_count = 1 + h.u8(18) % 4;
  d.shot_index = h.u8(19) % 5;
  d.tile_cols = h.u16(20) ? h.u16(20) : kOnePiece;
  d.tile_rows = h.u16(22) ? h.u16(22) : kOnePiece;
}

// Pixels the frame needs: what the load pipeline's buffer holds.
using test_support::pipeline_cells;

#if defined(__SANITIZE_ADDRESS__)
#define HALVEX_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALVEX_FUZZ_ASAN 1
#endif
#endif
#ifdef HALVEX_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

// The image buffer of one input: the pipeline's size (pixels and 256 bytes
// of slack) at the very end of one block kept for the run, so that a store
// past it lands beyond the block; the part before it is poisoned under the
// address sanitizer. Allocating the buffer for every input would cost more
// than most loaders.
inline uint8_t* frame_buffer(uint64_t bytes) {
  static constexpr uint64_t kArenaBytes = kMaxFuzzPixels * 8 + 256;
  static uint8_t* const arena = new uint8_t[kArenaBytes];
  if (bytes > kArenaBytes) return nullptr;
  uint8_t* start = arena + (kArenaBytes - bytes);
#ifdef HALVEX_FUZZ_ASAN
  ASAN_UNPOISON_MEMORY_REGION(arena, kArenaBytes);
  ASAN_POISON_MEMORY_REGION(arena, kArenaBytes - bytes);
#endif
  std::memset(start, 0, bytes);
  return start;
}

// Runs one loader as the load pipeline does: the pipeline's size check
// against the data, a zeroed buffer of exactly the pipeline's size, the input
// at data_offset and every failure caught as the pipeline catches it.
inline void run_fuzzed_loader(Decoder& d, DecoderRoutine loader, const Payload& payload) {
  d.load_raw = loader;
  d.image_width = d.width;
  d.image_height = d.height;
  const uint64_t cells = pipeline_cells(d);
  if (cells > kMaxFuzzPixels) return;
  if (cells > loadable_frame_pixels(loader, d.bits_per_sample, int64_t(payload.size))) return;
  // Beyond the pipeline's own check: no more than 4 pixels a byte of data.
  // Frames far larger than their data only decode the end of the data again
  // and again, and would take most of the run's time.
  if (cells > kPixelsPerByte * payload.size) return;
  const uint64_t pixel_bytes = cells * 8;
  const uint64_t total = pixel_bytes + d.meta_length + 256;
  uint8_t* buffer = frame_buffer(total);
  if (!buffer) return;
  test_support::attach_image(d, buffer, cells);
  const uint64_t visible = uint64_t(d.image_width) * d.image_height;
  d.meta_data = buffer + visible * 8;
  d.meta_capacity = total - visible * 8;

  {
    const test_support::MemoryInput input(d, payload.data, payload.size);
    d.input.seek(d.data_offset, SEEK_SET);
    try {
      // The guard's only work is to turn an access violation into an
      // exception (and print two lines per file, which would flood the run).
      (d.*loader)();
    } catch (...) {
    }
  }
  d.image = nullptr;
  d.raw_image = nullptr;
  d.meta_data = nullptr;
  d.image_capacity = d.meta_capacity = 0;
}

// Idle OpenMP threads sleep at once instead of spinning between the many
// short parallel regions of a run.
inline void quiet_threads() {
  static const bool once = [] {
    setenv("OMP_WAIT_POLICY", "passive", 0);
    setenv("KMP_BLOCKTIME", "0", 0);
    return true;
  }();
  (void)once;
}

// A family's set-up of the fields only its loaders read. It returns the
// bytes the loader reads: the payload itself, or a file it lays out in
// storage for loaders that read at fixed places far into a file.
using FamilySetUp = Payload (*)(Decoder& d, const FrameHeader& h, Payload payload, DecoderRoutine loader,
                                std::vector<uint8_t>& storage);

template <size_t N>
int run_loader_family(const uint8_t* data, size_t size, const DecoderRoutine (&loaders)[N], FamilySetUp set_up) {
  if (size < kFrameHeaderBytes || size > (size_t{1} << 22)) return 0;
  quiet_threads();
  const FrameHeader h{data};
  // One thread, or two to reach the loaders' parallel paths (switch bit 7);
  // they cost worker instances, so not on every input.
  omp_set_num_threads(h.switch_bit(7) ? 2 : 1);
  Payload payload{data + kFrameHeaderBytes, size - kFrameHeaderBytes};
  const DecoderRoutine loader = loaders[h.u8(0) % N];
  // One instance for the run, put back to the state of a fresh, reset
  // instance before every input: copying the state is far cheaper than
  // building it, and no input sees what the one before left.
  static Decoder& d = *new Decoder(DecoderInstanceKind::main);
  static const DecoderState& fresh = *[] {
    d.reset_identification_fields();
    prepare_main_instance(d);
    return new DecoderState(static_cast<const DecoderState&>(d));
  }();
  static_cast<DecoderState&>(d) = fresh;
  apply_frame_header(d, h, payload.size);
  std::vector<uint8_t> storage;
  if (set_up) payload = set_up(d, h, payload, loader, storage);
  run_fuzzed_loader(d, loader, payload);
  return 0;
}

}  // namespace halvex::fuzzing
