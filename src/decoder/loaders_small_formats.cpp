// Minolta RD175, QuickTake 100 and 8-bit raw data.
#include "decoder/decoder.h"

namespace halvex {

// Not decoded yet: the file reports itself as not loadable.
void Decoder::eight_bit_load_raw() { loader_not_available("eight_bit_load_raw"); }
void Decoder::minolta_rd_tiles_load_raw() { loader_not_available("minolta_rd_tiles_load_raw"); }
void Decoder::quicktake_load_raw() { loader_not_available("quicktake_load_raw"); }

}  // namespace halvex
