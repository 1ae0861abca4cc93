// fuzz-options: -max_len=16384
// The Minolta RD175 tiles: a fixed frame of 1481 tiles whose rows and
// diagonals the loader places by tile number. Input: the loader frame
// header, then the data. The loader stops where the data ends, so with
// switch bit 1 the target lays the data out again and again into a file of
// value A's length (up to every tile), for the tiles far into the frame.
#include "loader_fuzz_frame.h"

namespace {

using halvex::Decoder;
using halvex::fuzzing::Payload;

constexpr size_t kWholeFrameBytes = size_t{1481} * 768;
constexpr size_t kBlockBytes = (size_t{1} << 16) + kWholeFrameBytes;

constexpr halvex::DecoderRoutine kLoaders[] = {
    &Decoder::minolta_rd_tiles_load_raw,
};

// One block for the run, as for the image buffer: a laid-out file ends at
// the end of the block, and the part before it is poisoned.
uint8_t* file_block(size_t bytes) {
  static uint8_t* const block = new uint8_t[kBlockBytes];
  uint8_t* start = block + (kBlockBytes - bytes);
#ifdef HALVEX_FUZZ_ASAN
  using namespace halvex::fuzzing;  // where the frame header declares the sanitizer's interface
  ASAN_UNPOISON_MEMORY_REGION(block, kBlockBytes);
  ASAN_POISON_MEMORY_REGION(block, kBlockBytes - bytes);
#endif
  return start;
}

Payload set_up(Decoder& d, const halvex::fuzzing::FrameHeader& h, Payload payload, halvex::DecoderRoutine,
               std::vector<uint8_t>&) {
  if (!h.switch_bit(1) || payload.size == 0) return payload;
  // The frame stays within what the input's own bytes allow.
  if (halvex::fuzzing::pipeline_cells(d) > halvex::fuzzing::kPixelsPerByte * payload.size) return payload;
  const size_t bytes = std::max(payload.size, size_t(d.data_offset) + h.value_a() % (kWholeFrameBytes + 1));
  if (bytes > kBlockBytes) return payload;
  uint8_t* file = file_block(bytes);
  std::memcpy(file, payload.data, payload.size);
  // The data repeated: each copy doubles what is laid out.
  for (size_t laid = payload.size; laid < bytes; laid *= 2)
    std::memcpy(file + laid, file, std::min(laid, bytes - laid));
  return Payload{file, bytes};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return halvex::fuzzing::run_loader_family(data, size, kLoaders, set_up);
}
