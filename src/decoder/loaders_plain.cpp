// Uncompressed and packed sensor data.
#include "decoder/decoder.h"

namespace halvex {

// Not decoded yet: the file reports itself as not loadable.
void Decoder::unpacked_load_raw() { loader_not_available("unpacked_load_raw"); }
void Decoder::bit_packed_load_raw() { loader_not_available("bit_packed_load_raw"); }

}  // namespace halvex
