// fuzz-options: -max_len=16384
// Kodak raw data: DC120 rows, C330 and C603 YCbCr, the 262 Huffman strips,
// the 65000 runs (mosaic, RGB and YCbCr) and the RADC blocks. Input: the
// loader frame header, then the data.
#include "loader_fuzz_frame.h"

namespace {

using halvex::Decoder;

constexpr halvex::DecoderRoutine kLoaders[] = {
    &Decoder::kodak_dc120_rows_load_raw, &Decoder::kodak_c330_load_raw,        &Decoder::kodak_c603_load_raw,
    &Decoder::kodak_262_load_raw,        &Decoder::kodak_65000_cfa_load_raw,   &Decoder::kodak_65000_rgb_load_raw,
    &Decoder::kodak_65000_ycc_load_raw,  &Decoder::kodak_radc_blocks_load_raw,
};

halvex::fuzzing::Payload set_up(Decoder& d, const halvex::fuzzing::FrameHeader& h, halvex::fuzzing::Payload payload,
                                halvex::DecoderRoutine, std::vector<uint8_t>&) {
  d.kodak_bits_code = h.switch_bit(1) ? 243 : h.value_b() & 0xFF;
  if (h.switch_bit(2)) {
    // A file's own output curve (the 65000 and YCbCr formats carry one).
    const uint32_t top = 1 + (h.value_a() & 0xFFFF);
    for (uint32_t i = 0; i < 65536; ++i) d.tone_curve[i] = uint16_t(uint64_t(i) * top >> 16);
  }
  return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return halvex::fuzzing::run_loader_family(data, size, kLoaders, set_up);
}
