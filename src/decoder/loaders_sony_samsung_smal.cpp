// Sony, Samsung and SMaL raw data.
#include "decoder/decoder.h"

namespace halvex {

// Not decoded yet: the file reports itself as not loadable.
void Decoder::samsung_v1_load_raw() { loader_not_available("samsung_v1_load_raw"); }
void Decoder::samsung_v2_load_raw() { loader_not_available("samsung_v2_load_raw"); }
void Decoder::samsung_v3_load_raw() { loader_not_available("samsung_v3_load_raw"); }
void Decoder::smal6_load_raw() { loader_not_available("smal6_load_raw"); }
void Decoder::smal9_load_raw() { loader_not_available("smal9_load_raw"); }
void Decoder::sony_arw1_load_raw() { loader_not_available("sony_arw1_load_raw"); }
void Decoder::sony_arw2_load_raw() { loader_not_available("sony_arw2_load_raw"); }
void Decoder::sony_encrypted_load_raw() { loader_not_available("sony_encrypted_load_raw"); }

}  // namespace halvex
