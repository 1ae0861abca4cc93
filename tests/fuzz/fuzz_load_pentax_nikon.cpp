// fuzz-options: -max_len=16384
// Pentax Huffman rows (their code table in the maker data), Nikon compressed
// rows (curves, split rows, lossy and lossless lists) and Nikon's YCbCr
// pairs. Input: the loader frame header, then the data; the maker data lies
// in the data at the offset of family value A.
#include "loader_fuzz_frame.h"

namespace {

using halvex::Decoder;

constexpr halvex::DecoderRoutine kLoaders[] = {
    &Decoder::pentax_huffman_load_raw,
    &Decoder::nikon_compressed_load_raw,
    &Decoder::nikon_ycc_load_raw,
};

halvex::fuzzing::Payload set_up(Decoder& d, const halvex::fuzzing::FrameHeader& h, halvex::fuzzing::Payload payload,
                                halvex::DecoderRoutine, std::vector<uint8_t>&) {
  d.meta_start = int32_t((h.value_a() & 0xFFFF) % (payload.size + 1));
  // Nikon files are 12 or 14 bits; other depths come from damaged files.
  if (!h.switch_bit(1)) d.bits_per_sample = h.switch_bit(2) ? 14 : 12;
  const uint32_t b = h.value_b();
  for (int c = 0; c < 3; ++c) d.camera_multipliers[c] = float((b >> (8 * c)) & 0xFF) / 64.0f;
  return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return halvex::fuzzing::run_loader_family(data, size, kLoaders, set_up);
}
