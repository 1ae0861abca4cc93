// Identification and loading of an arbitrary byte buffer, in the main and the
// thumbnail instances. Any crash, sanitizer report or hang is a defect.
// fuzz-seeds: samples
// fuzz-options: -max_len=262144
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <stdio_ext.h>

#include "decoder/decoder.h"
#include "loader_fuzz_frame.h"
#include "probe/probe.h"

namespace {

void load_main(halvex::Decoder& d) {
  if (d.raw_image_count == 0 || !d.load_raw) return;
  const uint64_t rows = std::max<uint64_t>(d.height, d.raw_height);
  const uint64_t cols = std::max<uint64_t>(d.width, d.raw_width);
  // Large frames say nothing more about a small input and only cost time;
  // the loader targets reach every loader on frames of this size.
  if (rows * cols > halvex::fuzzing::kMaxFuzzPixels) return;
  try {
    halvex::LoadBuffer buffer(d);
    halvex::run_loader(d);
  } catch (...) {
  }
}

}  // namespace

// The address sanitizer's allocator hands free pages back to the system every
// few seconds per size class; each hand-back flushed the address space of
// every core the loaders' threads ran on, and the pages were faulted in again
// for the next input. Kept, they are reused; every check stays as it is.
extern "C" const char* __asan_default_options() { return "allocator_release_to_os_interval_ms=-1"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static halvex::Decoder main_instance(halvex::DecoderInstanceKind::main);
  static halvex::Decoder thumb_instance(halvex::DecoderInstanceKind::thumbnail);
  if (size > (1u << 24)) return 0;
  // Two threads reach the loaders' parallel paths; more only wait on each other.
  static const bool threads_set = [] {
    halvex::fuzzing::quiet_threads();
    omp_set_num_threads(2);
    return true;
  }();
  (void)threads_set;

  halvex::RawFileStream* stream = halvex::raw_stream_open_memory(data, int32_t(size));
  main_instance.input = halvex::DecoderInput(stream);
  halvex::prepare_main_instance(main_instance);
  try {
    main_instance.identify_guarded();
    load_main(main_instance);
  } catch (...) {
  }
  main_instance.input = halvex::DecoderInput();
  halvex::raw_stream_close(stream);
  // The next input clears the captured EXIF entries anyway; freed here, the
  // input frees what it allocated, and libFuzzer does not run it a second
  // time to look for a leak whenever it captured more entries than the last.
  main_instance.clear_exif_tags();

  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file) {
    // The stream as the thumbnail maker opens it: a 64-byte buffer (kept for
    // the run) and no lock. With the C library's 8 KiB, nearly every seek of
    // a directory walk copied 8 KiB into the buffer.
    static char file_buffer[64];
    setvbuf(file, file_buffer, _IOFBF, sizeof file_buffer);
    __fsetlocking(file, FSETLOCKING_BYCALLER);
    thumb_instance.input = halvex::DecoderInput(file);
    try {
      thumb_instance.identify_guarded();
    } catch (...) {
    }
    thumb_instance.input = halvex::DecoderInput();
    std::fclose(file);
  }
  return 0;
}
