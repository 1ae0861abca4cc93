// The chunk and box walkers chosen by the file's first bytes as
// identification chooses them: JPEG markers (FF D8), RIFF chunks ("RIFF"),
// CR3 boxes ("ftypcrx " at 4) and otherwise QuickTime atoms, each with the
// TIFF, EXIF and CIFF data it finds inside.
// fuzz-seeds: samples
// fuzz-options: -max_len=65536
#include <cstring>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  halvex::fuzz::FuzzDecoder d(data, size);
  const auto at = [&](size_t offset, const char* text) {
    const size_t n = std::strlen(text);
    return size >= offset + n && std::memcmp(data + offset, text, n) == 0;
  };
  const int32_t length = d.size();
  if (at(0, "\xFF\xD8")) {
    d.run([](halvex::Decoder& dec) { dec.parse_jpeg_markers(0); });
  } else if (at(0, "RIFF")) {
    d.run([](halvex::Decoder& dec) { dec.parse_riff_chunks(); });
  } else if (at(4, "ftypcrx ")) {
    d.run([length](halvex::Decoder& dec) { dec.parse_cr3_boxes(length); });
  } else {
    d.run([length](halvex::Decoder& dec) { dec.parse_quicktime_atoms(length); });
  }
  return 0;
}
