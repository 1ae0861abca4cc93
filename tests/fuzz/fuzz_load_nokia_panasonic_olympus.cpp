// fuzz-options: -max_len=20480
// Nokia 10-bit groups (with the OmniVision layout test), Canon RMF packed
// words, Panasonic blocks (with the block split of the loader flags) and
// Olympus adaptive coding. Input: the loader frame header, then the data.
#include <cstring>

#include "loader_fuzz_frame.h"

namespace {

using halvex::Decoder;

constexpr halvex::DecoderRoutine kLoaders[] = {
    &Decoder::nokia_load_raw,
    &Decoder::canon_rmf_packed_load_raw,
    &Decoder::panasonic_block_load_raw,
    &Decoder::olympus_adaptive_load_raw,
};

halvex::fuzzing::Payload set_up(Decoder& d, const halvex::fuzzing::FrameHeader& h, halvex::fuzzing::Payload payload,
                                halvex::DecoderRoutine, std::vector<uint8_t>&) {
  if (h.switch_bit(1)) std::strcpy(d.make, "OmniVision");
  // The block split of the Panasonic reader is mostly below its block.
  if (!h.switch_bit(3)) d.loader_flags &= 0x7FFF;
  if (h.switch_bit(2)) {
    const uint32_t top = 1 + (h.value_a() & 0xFFFF);
    for (uint32_t i = 0; i < 1024; ++i) d.tone_curve[i] = uint16_t(uint64_t(i) * i * top / (1023u * 1023u));
  }
  return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return halvex::fuzzing::run_loader_family(data, size, kLoaders, set_up);
}
