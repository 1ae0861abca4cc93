// Decoding the compressed raw data of a real Canon CRW file (PowerShot G2):
// samples per second through the Huffman blocks, the band buffer and the
// placement into the image.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "decoder/decoder.h"

#ifndef HALVEX_SAMPLES_DIR
// Used when the build does not define the directory; being relative, it resolves against the
// working directory.
#define HALVEX_SAMPLES_DIR "../shared/samples"
#endif

static void BM_CanonCompressedLoadRaw(benchmark::State& state) {
  const std::string path = std::string(HALVEX_SAMPLES_DIR) + "/digicam_corpus/Canon_PowerShot_G2_CRW_0304.CRW";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    state.SkipWithError("sample file not found");
    return;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto d = std::make_unique<halvex::Decoder>(halvex::DecoderInstanceKind::main);
  halvex::RawFileStream* stream = halvex::raw_stream_open_memory(bytes.data(), int32_t(bytes.size()));
  d->input = halvex::DecoderInput(stream);
  d->reset_identification_fields();
  // The first byte is the low half, so a file starting 0x49 0x49 gives 0x4949.
  d->byte_order = uint16_t(bytes[0] | bytes[1] << 8);
  // Must run before the geometry below, which reads raw_width and raw_height. The range starts at
  // byte 26 and covers the rest of the file.
  d->parse_ciff_heap(26, int32_t(bytes.size()) - 26, 0);
  // The geometry identification gives this camera.
  d->left_margin = 12;
  d->top_margin = 6;
  // With a left margin of 12, dropping 64 columns leaves 52 unused on the right; the 8 dropped
  // rows are 6 above and 2 below.
  d->width = d->image_width = uint16_t(d->raw_width - 64);
  d->height = d->image_height = uint16_t(d->raw_height - 8);
  d->cfa_pattern = 0xB4B4B4B4;
  const size_t pixels = size_t(d->raw_width) * d->raw_height;
  std::vector<uint16_t> image(pixels * 4);
  d->image = reinterpret_cast<uint16_t(*)[4]>(image.data());
  d->image_capacity = pixels;
  for (auto _ : state) {
    // Cleared before each decode so that no iteration starts with values left by the one before.
    std::fill(std::begin(d->channel_black), std::begin(d->channel_black) + 8, 0u);
    d->canon_compressed_load_raw();
    benchmark::DoNotOptimize(image.data());
  }
  state.counters["Msamples"] =
      benchmark::Counter(double(pixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  // Detach the image before its vector is freed, and the input before its stream is closed.
  d->image = nullptr;
  d->input = halvex::DecoderInput();
  halvex::raw_stream_close(stream);
}
BENCHMARK(BM_CanonCompressedLoadRaw)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
