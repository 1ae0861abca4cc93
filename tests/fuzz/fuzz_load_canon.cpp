// fuzz-options: -max_len=16384
// Canon raw data: the compressed CRW blocks (with and without the low-bit
// area), the Canon 600 rows, lossless JPEG in slices and the sRAW YCbCr
// frames. Input: the loader frame header, then the data.
#include <cstdio>

#include "loader_fuzz_frame.h"

namespace {

using halvex::Decoder;

constexpr halvex::DecoderRoutine kLoaders[] = {
    &Decoder::canon_compressed_load_raw,
    &Decoder::canon600_load_raw,
    &Decoder::ljpeg_load_raw,
    &Decoder::canon_ycc_load_raw,
};

// Camera ids the YCbCr conversion tells apart; the last one is the input's.
constexpr uint32_t kCameraIds[7] = {0x80000170, 0x80000218, 0x80000250, 0x80000261, 0x80000281, 0x80000287, 0};

halvex::fuzzing::Payload set_up(Decoder& d, const halvex::fuzzing::FrameHeader& h, halvex::fuzzing::Payload payload,
                                halvex::DecoderRoutine, std::vector<uint8_t>&) {
  const uint32_t a = h.value_a();
  const uint32_t b = h.value_b();
  // Slices: count, width of each and of the last (a count of 0: none).
  d.canon_slices[0] = uint16_t(a & 3);
  d.canon_slices[1] = uint16_t((a >> 2) & 0x1FFF);
  d.canon_slices[2] = uint16_t((a >> 15) & 0x1FFF);
  const uint32_t id = kCameraIds[(a >> 28) % 7];
  d.camera_id = id ? id : b;
  for (int c = 0; c < 3; ++c) d.ycc_multipliers[c] = uint16_t(512 + ((b >> (8 * c)) & 0xFF) * 4);
  std::snprintf(d.firmware_text, sizeof d.firmware_text, "Firmware Version %u.%u.%u", (b >> 24) & 3, (b >> 26) & 3,
                (b >> 28) & 15);
  return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return halvex::fuzzing::run_loader_family(data, size, kLoaders, set_up);
}
