// Lossless JPEG raw data.
#include "decoder/decoder.h"

namespace halvex {

// Not decoded yet: the file reports itself as not loadable.
void Decoder::ljpeg_load_raw() { loader_not_available("ljpeg_load_raw"); }
void Decoder::canon_ycc_load_raw() { loader_not_available("canon_ycc_load_raw"); }

}  // namespace halvex
