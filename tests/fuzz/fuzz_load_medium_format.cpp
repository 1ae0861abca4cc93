// fuzz-options: -max_len=16384
// Medium-format backs: Phase One plain (scrambled) and compressed rows,
// Hasselblad differences (one or several shots), Leaf planes and tiles, the
// Sinar four-shot offsets and Imacon RGB rows. Input: the loader frame
// header, then the data.
#include "loader_fuzz_frame.h"

namespace {

using halvex::Decoder;

constexpr halvex::DecoderRoutine kLoaders[] = {
    &Decoder::phase_one_plain_load_raw, &Decoder::phase_one_load_raw_c, &Decoder::hasselblad_load_raw,
    &Decoder::leaf_hdr_load_raw,        &Decoder::sinar_4shot_load_raw, &Decoder::imacon_rgb_load_raw,
};

halvex::fuzzing::Payload set_up(Decoder& d, const halvex::fuzzing::FrameHeader& h, halvex::fuzzing::Payload payload,
                                halvex::DecoderRoutine, std::vector<uint8_t>&) {
  const uint32_t a = h.value_a();
  const uint32_t b = h.value_b();
  const size_t room = payload.size + 1;
  // The Phase One header's places: the key, the strip table and the black
  // columns and rows (0: none), all within the data.
  d.phase_one_info.key_position = int32_t((a & 0xFFFF) % room);
  d.strip_start = int32_t((a & 0xFFFF) % room);
  d.phase_one_info.column_black_start = h.switch_bit(1) ? int32_t((a >> 16) % room) : 0;
  d.phase_one_info.row_black_start = h.switch_bit(2) ? int32_t((b & 0xFFFF) % room) : 0;
  d.phase_one_info.raw_format = int32_t((b >> 16) & 15);
  d.phase_one_info.sensor_black = int32_t((b >> 20) & 0xFFF);
  d.phase_one_info.quadrant_column = d.raw_width / 2;
  d.phase_one_info.quadrant_row = d.raw_height / 2;
  d.channel_black[6] = h.u8(16);
  return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return halvex::fuzzing::run_loader_family(data, size, kLoaders, set_up);
}
