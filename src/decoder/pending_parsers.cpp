// Stand-ins for operations of other areas that the TIFF and EXIF parsers call.
// Each does nothing (or reports failure) until its own area provides it.
#include "decoder/decoder.h"

namespace halvex {

// Maker-note blocks are not read yet.
void Decoder::parse_maker_notes(uint32_t, uint32_t) {}
// No keystream yet: the words stay as they are.
void Decoder::keystream_decrypt(uint32_t*, int, int, uint32_t) {}
// No JPEG header reader yet: every probe finds nothing.
int Decoder::ljpeg_start(LjpegDecoder&, int) { return 0; }
// Nothing is allocated by the stand-in above.
void Decoder::ljpeg_free(LjpegDecoder&) {}

}  // namespace halvex
