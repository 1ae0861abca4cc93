// Stand-ins for operations of other areas that the container walkers call.
#include "decoder/decoder.h"

namespace halvex {

// Image selection is not built yet: the parsed directories are not applied.
void Decoder::select_tiff_image() {}

}  // namespace halvex
