// fuzz-options: -max_len=16384
// The Minolta RD175 tiles: a fixed frame of 1481 tiles whose rows and
// diagonals the loader places by tile number. Input: the loader frame
// header, then the data. Every input walks the whole fixed frame, so this
// target runs far fewer inputs a second than the other loader targets.
#include "loader_fuzz_frame.h"

namespace {

using halvex::Decoder;

constexpr halvex::DecoderRoutine kLoaders[] = {
    &Decoder::minolta_rd_tiles_load_raw,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return halvex::fuzzing::run_loader_family(data, size, kLoaders, nullptr);
}
