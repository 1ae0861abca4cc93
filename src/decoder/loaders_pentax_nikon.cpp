// Pentax and Nikon raw data.
#include "decoder/decoder.h"

namespace halvex {

// Not decoded yet: the file reports itself as not loadable.
void Decoder::pentax_huffman_load_raw() { loader_not_available("pentax_huffman_load_raw"); }
void Decoder::nikon_compressed_load_raw() { loader_not_available("nikon_compressed_load_raw"); }
void Decoder::nikon_ycc_load_raw() { loader_not_available("nikon_ycc_load_raw"); }

}  // namespace halvex
