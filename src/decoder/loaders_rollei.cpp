// Rollei raw data.
#include "decoder/decoder.h"

namespace halvex {

// Not decoded yet: the file reports itself as not loadable.
void Decoder::rollei_10bit_load_raw() { loader_not_available("rollei_10bit_load_raw"); }

}  // namespace halvex
