// fuzz-options: -max_len=16384
// Uncompressed and packed rows: 16-bit words, bit-packed samples (with the
// loader flags' byte units, interlaced fields and black columns) and Rollei's
// 10-bit groups. Input: the loader frame header, then the data.
#include "loader_fuzz_frame.h"

namespace {

using halvex::Decoder;

constexpr halvex::DecoderRoutine kLoaders[] = {
    &Decoder::unpacked_load_raw,
    &Decoder::bit_packed_load_raw,
    &Decoder::rollei_10bit_load_raw,
};

halvex::fuzzing::Payload set_up(Decoder& d, const halvex::fuzzing::FrameHeader& h, halvex::fuzzing::Payload payload,
                                halvex::DecoderRoutine, std::vector<uint8_t>&) {
  // The white level bounds the unpacked samples; files give their own.
  if (h.switch_bit(1)) d.white_level = h.value_a();
  d.black_level = h.value_b() & 0xFFFF;
  return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return halvex::fuzzing::run_loader_family(data, size, kLoaders, set_up);
}
