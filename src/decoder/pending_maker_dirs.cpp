// Stand-ins for operations of other areas that the maker-directory parsers
// name, until their own implementations arrive.
#include "decoder/decoder.h"

namespace halvex {

// The compressed Phase One loader is not written yet.
void Decoder::phase_one_load_raw_c() { loader_not_available("phase_one_load_raw_c"); }

}  // namespace halvex
