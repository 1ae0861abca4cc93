// Byte-order reads through the decoder's input: the loaders' innermost call.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "decoder/decoder.h"

static void BM_ReadU16FromStream(benchmark::State& state) {
  // One MiB, which makes 524,288 two-byte reads per iteration. The vector must outlive the stream
  // opened on it.
  std::vector<uint8_t> bytes(1 << 20, 0x5A);
  auto decoder = std::make_unique<halvex::Decoder>(halvex::DecoderInstanceKind::main);
  halvex::RawFileStream* stream = halvex::raw_stream_open_memory(bytes.data(), int32_t(bytes.size()));
  decoder->input = halvex::DecoderInput(stream);
  decoder->byte_order = 0x4D4D;
  for (auto _ : state) {
    decoder->input.seek(0, SEEK_SET);
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes.size() / 2; ++i) sum += decoder->read_u16();
    // Uses the sum, so that the compiler cannot drop the reads as dead code.
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  // Detaches the decoder first, so that it never holds a closed stream.
  decoder->input = halvex::DecoderInput();
  halvex::raw_stream_close(stream);
}
BENCHMARK(BM_ReadU16FromStream);

BENCHMARK_MAIN();
