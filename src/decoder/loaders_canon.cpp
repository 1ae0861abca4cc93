// Canon raw data.
#include "decoder/decoder.h"

namespace halvex {

// Not decoded yet: the file reports itself as not loadable.
void Decoder::canon600_load_raw() { loader_not_available("canon600_load_raw"); }
void Decoder::canon_compressed_load_raw() { loader_not_available("canon_compressed_load_raw"); }

}  // namespace halvex
