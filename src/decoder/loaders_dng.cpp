// DNG raw data.
#include "decoder/decoder.h"

namespace halvex {

// Not decoded yet: the file reports itself as not loadable.
void Decoder::dng_ljpeg_load_raw() { loader_not_available("dng_ljpeg_load_raw"); }
void Decoder::packed_dng_load_raw() { loader_not_available("packed_dng_load_raw"); }

}  // namespace halvex
