// Phase One, Hasselblad, Leaf, Sinar and Imacon raw data.
#include "decoder/decoder.h"

namespace halvex {

// Not decoded yet: the file reports itself as not loadable.
void Decoder::hasselblad_load_raw() { loader_not_available("hasselblad_load_raw"); }
void Decoder::imacon_rgb_load_raw() { loader_not_available("imacon_rgb_load_raw"); }
void Decoder::leaf_hdr_load_raw() { loader_not_available("leaf_hdr_load_raw"); }
void Decoder::phase_one_plain_load_raw() { loader_not_available("phase_one_plain_load_raw"); }
void Decoder::sinar_4shot_load_raw() { loader_not_available("sinar_4shot_load_raw"); }

}  // namespace halvex
