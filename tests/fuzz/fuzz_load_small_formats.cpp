// fuzz-options: -max_len=16384
// Small and early formats: 8-bit rows through a curve and the QuickTake 100
// coding. Input: the loader frame header, then the data. The Minolta RD175
// tiles have a target of their own (load_minolta_rd), which lays the data
// out into files as long as the loader's fixed frame.
#include "loader_fuzz_frame.h"

namespace {

using halvex::Decoder;

constexpr halvex::DecoderRoutine kLoaders[] = {
    &Decoder::eight_bit_load_raw,
    &Decoder::quicktake_load_raw,
};

halvex::fuzzing::Payload set_up(Decoder& d, const halvex::fuzzing::FrameHeader& h, halvex::fuzzing::Payload payload,
                                halvex::DecoderRoutine, std::vector<uint8_t>&) {
  if (h.switch_bit(2)) {
    const uint32_t top = 1 + (h.value_a() & 0xFFFF);
    for (uint32_t i = 0; i < 256; ++i) d.tone_curve[i] = uint16_t(uint64_t(i) * i * top / (255u * 255u));
  }
  return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return halvex::fuzzing::run_loader_family(data, size, kLoaders, set_up);
}
