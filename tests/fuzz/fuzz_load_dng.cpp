// fuzz-options: -max_len=16384
// DNG raw data: uncompressed rows (16-bit and bit-packed, whole or in tiles
// and strips) and JPEG pieces (lossless and DCT-coded), in mosaic and
// full-colour layouts, with linearisation curves and the turned sensor
// layout. Input: the loader frame header, then the data.
#include "loader_fuzz_frame.h"

namespace {

using halvex::Decoder;

constexpr halvex::DecoderRoutine kLoaders[] = {
    &Decoder::packed_dng_load_raw,
    &Decoder::dng_ljpeg_load_raw,
};

halvex::fuzzing::Payload set_up(Decoder& d, const halvex::fuzzing::FrameHeader& h, halvex::fuzzing::Payload payload,
                                halvex::DecoderRoutine, std::vector<uint8_t>&) {
  d.dng_format_version = 0x01040000;
  if (h.switch_bit(1)) {
    // The turned layout as identification derives it from the visible size.
    d.fuji_sensor_layout = h.switch_bit(3) ? 1 : 0;
    d.fuji_rotated_width = d.fuji_sensor_layout == 0 ? uint16_t(d.width >> 1) : d.width;
    d.cfa_pattern = (d.fuji_rotated_width & 1) ? 0x94949494 : 0x49494949;
    d.width = uint16_t((d.height >> d.fuji_sensor_layout) + d.fuji_rotated_width);
    d.height = uint16_t(d.width - 1);
  }
  if (h.switch_bit(2)) {
    // A linearisation curve: a power law of the input's choosing.
    const uint32_t a = h.value_a();
    const uint32_t top = 1 + (a & 0xFFFF);
    for (uint32_t i = 0; i < 4096; ++i) d.tone_curve[i] = uint16_t(uint64_t(i) * i * top / (4095u * 4095u));
  }
  return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return halvex::fuzzing::run_loader_family(data, size, kLoaders, set_up);
}
