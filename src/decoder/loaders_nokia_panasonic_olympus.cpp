// Nokia, Canon RMF, Panasonic and Olympus raw data.
#include "decoder/decoder.h"

namespace halvex {

// Not decoded yet: the file reports itself as not loadable.
void Decoder::canon_rmf_packed_load_raw() { loader_not_available("canon_rmf_packed_load_raw"); }
void Decoder::nokia_load_raw() { loader_not_available("nokia_load_raw"); }
void Decoder::olympus_adaptive_load_raw() { loader_not_available("olympus_adaptive_load_raw"); }
void Decoder::panasonic_block_load_raw() { loader_not_available("panasonic_block_load_raw"); }

}  // namespace halvex
