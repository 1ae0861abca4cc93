// One EXIF directory read on its own, as the TIFF walk and the container
// walkers enter it. The first byte chooses: bit 0 the byte order (Motorola
// when set), bit 1 a Kodak make (whose EXIF carries more), bit 2 the
// thumbnail instance; the rest is the directory with its values. The
// directory's entry count is held to what the input can hold and a few more:
// entries past the end read as empty ones up to the walk's budget, which
// costs milliseconds per input and says nothing new after the first time
// (the TIFF target and the corpus keep that case).
#include <algorithm>
#include <cstring>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t mode = halvex::fuzz::take_byte(data, size);
  halvex::fuzz::FuzzDecoder d(data, size,
                              mode & 4 ? halvex::DecoderInstanceKind::thumbnail : halvex::DecoderInstanceKind::main);
  if (size >= 2) {
    const bool big = mode & 1;
    const uint32_t stored = big ? data[0] << 8 | data[1] : data[1] << 8 | data[0];
    const uint32_t count = std::min<uint32_t>(stored, uint32_t((size - 2) / 12 + 4));
    d.patch(0, big ? uint8_t(count >> 8) : uint8_t(count));
    d.patch(1, big ? uint8_t(count) : uint8_t(count >> 8));
  }
  if (mode & 2) std::strcpy(d->make, "EASTMAN KODAK COMPANY");
  d.run([mode](halvex::Decoder& dec) {
    dec.byte_order = mode & 1 ? 0x4D4D : 0x4949;
    dec.parse_exif_directory(0);
  });
  return 0;
}
