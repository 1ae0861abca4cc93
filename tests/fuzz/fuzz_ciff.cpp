// The CIFF heap of a CRW file walked as identification walks it: byte order
// from the first two bytes, the heap from the header length at offset 2 to
// the end of the file, nested heaps, make and model, exposure, white balance
// and sensor records.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  halvex::fuzz::FuzzDecoder d(data, size);
  d.run([&d](halvex::Decoder& dec) {
    dec.byte_order = dec.read_u16();
    const uint32_t header_length = dec.read_u32();
    dec.parse_ciff_heap(int32_t(header_length), int32_t(uint32_t(d.size()) - header_length), 0);
  });
  return 0;
}
