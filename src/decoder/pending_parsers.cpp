// Stand-ins for operations of other areas that the TIFF and EXIF parsers call.
// Each does nothing (or reports failure) until its own area provides it.
#include "decoder/decoder.h"

namespace halvex {

// Maker-note blocks are not read yet.
void Decoder::parse_maker_notes(uint32_t, uint32_t) {}
// Mosaic-back record chains are not read yet.
void Decoder::parse_mos_metadata(int32_t) {}
// Kodak private directories are not read yet.
void Decoder::parse_kodak_directory(int32_t) {}
// Minolta MRW blocks are not read yet.
void Decoder::parse_minolta_mrw(int32_t) {}
// No keystream yet: the words stay as they are.
void Decoder::keystream_decrypt(uint32_t*, int, int, uint32_t) {}

}  // namespace halvex
