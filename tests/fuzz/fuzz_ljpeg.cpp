// The lossless-JPEG decoder on its own: the header reader with its Huffman
// tables, then every row. The same stream is decoded twice, from a memory
// stream (the main instance's fast path) and from a C file stream (the
// thumbnail instance's general path); the two must give the same samples,
// errors and input positions. The first byte chooses: bit 0 a DNG (whose
// version decides what a 16-bit difference means), bit 1 a DNG 1.1 or later;
// the rest is the stream from its FF D8.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"

namespace {

// Frames larger than this say nothing more about a small input.
constexpr int64_t kMaxSamples = int64_t{1} << 14;

struct Decoded {
  bool started = false;
  std::vector<uint16_t> samples;
  std::vector<int64_t> positions;
  std::vector<uint32_t> errors;
};

Decoded decode(halvex::fuzz::FuzzDecoder& d, uint32_t dng_version) {
  Decoded out;
  d.run([&](halvex::Decoder& dec) {
    dec.dng_format_version = dng_version;
    halvex::LjpegDecoder jh;
    try {
      if (!dec.ljpeg_start(&jh, 0)) {
        dec.ljpeg_free(&jh);
        return;
      }
      out.started = true;
      const int64_t row_samples = int64_t(jh.frame_width) * jh.components;
      if (row_samples * jh.frame_height <= kMaxSamples) {
        for (int row = 0; row < jh.frame_height; ++row) {
          const uint16_t* samples = dec.ljpeg_decode_row(row, &jh);
          out.samples.insert(out.samples.end(), samples, samples + row_samples);
          out.positions.push_back(dec.input.tell());
          out.errors.push_back(dec.data_error_count);
        }
      }
    } catch (...) {
      dec.ljpeg_free(&jh);
      throw;
    }
    dec.ljpeg_free(&jh);
  });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t mode = halvex::fuzz::take_byte(data, size);
  const uint32_t dng_version = mode & 1 ? (mode & 2 ? 0x01040000 : 0x01000000) : 0;
  halvex::fuzz::FuzzDecoder in_memory(data, size);
  halvex::fuzz::FuzzDecoder from_file(data, size, halvex::DecoderInstanceKind::thumbnail);
  const Decoded a = decode(in_memory, dng_version);
  const Decoded b = decode(from_file, dng_version);
  if (a.started != b.started || a.samples != b.samples || a.positions != b.positions || a.errors != b.errors) {
    std::fprintf(stderr, "the two inputs decode differently\n");
    std::abort();
  }
  return 0;
}
