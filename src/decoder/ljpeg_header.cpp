// The headers of a lossless JPEG stream: frame size, precision, components,
// predictor and restart interval.
#include <cstring>
#include <memory>

#include "decoder/decoder.h"

namespace halvex {

int Decoder::ljpeg_start(LjpegDecoder& jh, int header_only) {
  jh = LjpegDecoder{};
  jh.restart_interval = 2147483647;
  input.getc();
  if (input.getc() != 0xD8) return 0;

  // One segment at a time; a segment's length field is 16 bits.
  auto segment = std::make_unique<uint8_t[]>(65536);
  uint8_t* p = segment.get();
  std::memset(p, 0, 65536);
  int marker = 0;
  do {
    uint8_t head[4] = {};
    if (input.read(head, 2, 2) == 0) return 0;
    marker = head[0] << 8 | head[1];
    const int length = ((head[2] << 8 | head[3]) - 2) & 0xFFFF;
    if (marker <= 0xFF00) return 0;
    input.read(p, 1, size_t(length));
    switch (marker) {
      case 0xFFC3:
        jh.chroma_subsampling = ((p[7] >> 4) * (p[7] & 15) - 1) & 3;
        [[fallthrough]];
      case 0xFFC0:
      case 0xFFC1:
        jh.frame_type = marker & 0xFF;
        jh.precision = p[0];
        jh.frame_height = p[1] << 8 | p[2];
        jh.frame_width = p[3] << 8 | p[4];
        jh.components = p[5] + jh.chroma_subsampling;
        if (length == 9 && dng_format_version == 0) input.getc();
        break;
      case 0xFFC4:
        // The Huffman tables are built only for a full decoding.
        break;
      case 0xFFDA: {
        const int n = p[0];
        jh.predictor = p[1 + 2 * n];
        jh.precision -= p[3 + 2 * n] & 15;
        break;
      }
      case 0xFFDB:
        for (int i = 0; i < 64; ++i) jh.quant_table[i] = uint16_t(p[2 * i + 1] << 8 | p[2 * i + 2]);
        break;
      case 0xFFDD:
        if (p[0] << 8 | p[1]) jh.restart_interval = p[0] << 8 | p[1];
        break;
      default:
        break;
    }
  } while (marker != 0xFFDA);

  // A point transform larger than the precision leaves no sample bits.
  if (jh.precision > 16 || jh.components > 6 || jh.precision < 1 || jh.frame_height == 0 ||
      jh.frame_width == 0 || jh.components == 0) {
    return 0;
  }
  if (header_only) return 1;
  // A full decoding needs table 0, which the bit reader's table builder
  // makes from the stream's Huffman segments; without it the stream cannot
  // be decoded.
  if (!jh.huffman_tables[0]) return 0;
  jpeg_byte_stuffing = 1;
  return 1;
}

}  // namespace halvex
