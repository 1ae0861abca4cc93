// Identification of a file: format, camera, loader and preview.
#include "decoder/decoder.h"

namespace halvex {

void Decoder::identify_file() {
  reset_identification_fields();
  uint8_t head[32] = {};
  input.seek(0, SEEK_SET);
  input.read(head, 1, sizeof head);
  byte_order = uint16_t(head[0] | head[1] << 8);
  // No format is recognised yet: the file is not loadable.
  raw_image_count = 0;
}

}  // namespace halvex
