// Stand-ins for parsers whose areas are still being written; each is
// replaced by the real one when its area arrives.
#include "decoder/decoder.h"

namespace halvex {

int32_t Decoder::parse_tiff_file(int32_t) { return 0; }

}  // namespace halvex
