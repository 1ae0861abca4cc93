// The preview writers. Their identity in write_thumb tells the thumbnail
// loader how the embedded preview is stored; nothing calls them.
#include "decoder/decoder.h"

namespace halvex {

void Decoder::jpeg_thumb() {}
void Decoder::ppm_thumb() {}
void Decoder::ppm16_thumb() {}
void Decoder::layer_thumb() {}
void Decoder::rollei_thumb() {}
void Decoder::layered_sensor_thumb() {}

}  // namespace halvex
