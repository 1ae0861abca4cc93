// The preview writers. Their identity in write_thumb tells the thumbnail
// loader how the embedded preview is stored; nothing calls them.
#include <cstdio>

#include "decoder/decoder.h"

namespace halvex {

// Classifies the embedded preview and sizes it. preview_kind compares the member pointer
// write_thumb with these empty bodies, and preview_byte_count turns that kind, the thumbnail size
// and, for JPEG, the recorded length into a byte count.
void Decoder::jpeg_thumb() {}
void Decoder::ppm_thumb() {}
void Decoder::ppm16_thumb() {}
void Decoder::layer_thumb() {}
void Decoder::rollei_thumb() {}
void Decoder::layered_sensor_thumb() {}

PreviewKind Decoder::preview_kind() const {
  // A zero offset means no preview was located, so it overrides whatever write_thumb holds.
  if (thumb_offset == 0) return PreviewKind::none;
  if (write_thumb == &Decoder::ppm_thumb) return PreviewKind::ppm;
  if (write_thumb == &Decoder::jpeg_thumb) return PreviewKind::jpeg;
  if (write_thumb == &Decoder::ppm16_thumb) return PreviewKind::ppm16;
  if (write_thumb == &Decoder::layer_thumb) return PreviewKind::layer;
  if (write_thumb == &Decoder::rollei_thumb) return PreviewKind::rollei;
  if (write_thumb == &Decoder::layered_sensor_thumb) return PreviewKind::layered_sensor;
  return PreviewKind::none;
}

uint64_t Decoder::preview_byte_count() const {
  const uint64_t pixels = uint64_t(thumb_width) * thumb_height;
  switch (preview_kind()) {
    case PreviewKind::jpeg:
      return thumb_length;
    case PreviewKind::ppm:
      return pixels * 3;  // whatever thumb_length says
    case PreviewKind::ppm16:
      return pixels * 6;
    case PreviewKind::layer:
      // select_tiff_image puts the sample count above the bit depth: 8 bits and 3 samples give 8 |
      // 3 << 5 = 104, and 104 >> 5 is 3 bytes a pixel.
      return pixels * ((thumb_info_bits >> 5) & 7);
    case PreviewKind::rollei:
      return pixels * 2;
    case PreviewKind::layered_sensor:
    case PreviewKind::none:
      break;
  }
  return 0;
}

std::string Decoder::ppm_preview_header() const {
  char header[32];
  std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", int(thumb_width), int(thumb_height));
  return header;
}

}  // namespace halvex
