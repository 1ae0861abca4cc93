// The uncompressed and packed loaders on a synthetic 24-megapixel frame
// (6000 x 4000, Bayer pattern). The counter MP is megapixels per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "decoder/decoder.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// The decoder holds a raw pointer into pixels, and the open stream is given the address of the
// file's bytes, so neither vector may be resized once its pointer has been handed over.
struct Frame {
  std::vector<uint8_t> file;
  std::vector<uint16_t> pixels;
  std::unique_ptr<halvex::Decoder> decoder = std::make_unique<halvex::Decoder>(halvex::DecoderInstanceKind::main);
  halvex::RawFileStream* stream = nullptr;

  Frame() {
    halvex::Decoder& d = *decoder;
    d.reset_identification_fields();
    d.raw_width = d.width = d.image_width = kWidth;
    d.raw_height = d.height = d.image_height = kHeight;
    d.cfa_pattern = 0x94949494;
    // Four 16-bit samples per pixel: 6000 * 4000 * 4 = 96,000,000 values, 192 MB.
    pixels.assign(size_t(kWidth) * kHeight * 4, 0);
    d.image = reinterpret_cast<uint16_t(*)[4]>(pixels.data());
    // Counted in cells of four samples, so 24,000,000 and not the vector's size.
    d.image_capacity = uint64_t(kWidth) * kHeight;
  }
  ~Frame() {
    // The decoder lets go of the stream before it is closed. The stream is still null if open()
    // was never called.
    decoder->input = halvex::DecoderInput();
    if (stream) halvex::raw_stream_close(stream);
  }
  // Call once file has its final size and content.
  void open() {
    stream = halvex::raw_stream_open_memory(file.data(), int32_t(file.size()));
    decoder->input = halvex::DecoderInput(stream);
  }
};

void run(benchmark::State& state, Frame& frame, void (halvex::Decoder::*loader)()) {
  for (auto _ : state) {
    // Without the rewind, a second iteration would start where the first stopped reading.
    frame.decoder->input.seek(0, SEEK_SET);
    (frame.decoder.get()->*loader)();
    benchmark::DoNotOptimize(frame.pixels.data());
  }
  state.counters["MP"] =
      benchmark::Counter(double(kWidth) * kHeight / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_UnpackedLoad(benchmark::State& state) {
  Frame frame;
  frame.decoder->byte_order = state.range(0) ? 0x4949 : 0x4D4D;
  frame.decoder->white_level = 0x3FFF;
  frame.file.resize(size_t(kWidth) * kHeight * 2);
  // Bytes stay within 0 to 60, so a sample in either byte order is at most 60 * 257 = 15420, below
  // the white level of 16383.
  for (size_t i = 0; i < frame.file.size(); ++i) frame.file[i] = uint8_t(i * 7 % 61);
  frame.open();
  run(state, frame, &halvex::Decoder::unpacked_load_raw);
}
BENCHMARK(BM_UnpackedLoad)->Arg(1)->Arg(0)->ArgName("little_endian")->Unit(benchmark::kMillisecond);

void BM_BitPackedLoad(benchmark::State& state) {
  Frame frame;
  frame.decoder->bits_per_sample = uint32_t(state.range(0));
  frame.decoder->loader_flags = uint32_t(state.range(1));
  // Multiplied before dividing, so no bits are lost: 36,000,000 bytes at 12 bits, 42,000,000 at
  // 14.
  frame.file.resize(size_t(kWidth) * kHeight * size_t(state.range(0)) / 8);
  for (size_t i = 0; i < frame.file.size(); ++i) frame.file[i] = uint8_t(i * 13 % 251);
  frame.open();
  run(state, frame, &halvex::Decoder::bit_packed_load_raw);
}
BENCHMARK(BM_BitPackedLoad)
    ->Args({12, 0x00})
    ->Args({14, 0x00})
    ->Args({12, 0x08})
    ->ArgNames({"bits", "flags"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
