// Formats whose raw data this decoder does not decode.
#include "decoder/decoder.h"

namespace halvex {

// Not decoded yet: the file reports itself as not loadable.
void Decoder::canon_cr3_load_raw() { loader_not_available("canon_cr3_load_raw"); }
void Decoder::dng_lossy_stub_load_raw() { loader_not_available("dng_lossy_stub_load_raw"); }
void Decoder::kodak_jpeg_stub_load_raw() { loader_not_available("kodak_jpeg_stub_load_raw"); }
void Decoder::layered_sensor_format30_load_raw() { loader_not_available("layered_sensor_format30_load_raw"); }
void Decoder::layered_sensor_load_raw() { loader_not_available("layered_sensor_load_raw"); }
void Decoder::red_cine_load_raw() { loader_not_available("red_cine_load_raw"); }
void Decoder::xtrans_compressed_stub_load_raw() { loader_not_available("xtrans_compressed_stub_load_raw"); }

}  // namespace halvex
