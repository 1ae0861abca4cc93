// Stand-ins for operations of other areas that the TIFF and EXIF parsers call.
// Each does nothing (or reports failure) until its own area provides it.
#include "decoder/decoder.h"

namespace halvex {

// Mosaic-back record chains are not read yet.
void Decoder::parse_mos_metadata(int32_t) {}
// Kodak private directories are not read yet.
void Decoder::parse_kodak_directory(int32_t) {}
// Minolta MRW blocks are not read yet.
void Decoder::parse_minolta_mrw(int32_t) {}

}  // namespace halvex
