// The Pentax and Nikon loaders on a synthetic 24-megapixel frame (6000 x
// 4000, Bayer pattern) written by the test encoders. The counter MP is
// megapixels per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "../tests/support/pentax_nikon_encoder.h"
#include "decoder/decoder.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A smooth gradient with sensor-like noise: differences of a few bits, as in
// real pictures.
std::vector<int> picture(int limit) {
  std::mt19937 rng(17);
  std::vector<int> v(size_t(kWidth) * kHeight);
  for (int r = 0; r < kHeight; ++r) {
    for (int c = 0; c < kWidth; ++c) {
      // Odd columns are raised by limit / 8, so columns of the same parity stay close while direct
      // neighbours differ. With a limit of 4096 the largest sum is 2047 + 512 + 23 = 2582, so the
      // clamp below is not reached.
      const int base = (r / 2 + c / 3) % (limit / 2) + (c & 1) * (limit / 8);
      v[size_t(r) * kWidth + size_t(c)] = std::min(limit - 1, base + int(rng() % 24));
    }
  }
  return v;
}

// Holds everything a loader works on. The decoder keeps a bare pointer into pixels and the stream
// is opened on the bytes of file, so neither vector may be resized after construction.
struct Frame {
  std::vector<uint8_t> file;
  std::vector<uint16_t> pixels;
  std::unique_ptr<halvex::Decoder> decoder = std::make_unique<halvex::Decoder>(halvex::DecoderInstanceKind::main);
  halvex::RawFileStream* stream = nullptr;

  Frame(const std::vector<uint8_t>& maker, const std::vector<uint8_t>& data) {
    halvex::Decoder& d = *decoder;
    // The reset comes before the assignments, so a benchmark that needs other values sets them
    // after constructing the frame.
    d.reset_identification_fields();
    d.byte_order = 0x4D4D;
    d.raw_width = d.width = d.image_width = kWidth;
    d.raw_height = d.height = d.image_height = kHeight;
    d.cfa_pattern = 0x94949494;
    d.meta_start = 0;
    // The coded data follows the maker bytes directly, so its offset is their length, or 0 when
    // there are none.
    d.data_offset = int32_t(maker.size());
    file = maker;
    file.insert(file.end(), data.begin(), data.end());
    pixels.assign(size_t(kWidth) * kHeight * 4, 0);
    d.image = reinterpret_cast<uint16_t(*)[4]>(pixels.data());
    d.image_capacity = uint64_t(kWidth) * kHeight;
    stream = halvex::raw_stream_open_memory(file.data(), int32_t(file.size()));
    d.input = halvex::DecoderInput(stream);
  }
  ~Frame() {
    // The decoder outlives this body, so its input is replaced before the stream under it is
    // closed.
    decoder->input = halvex::DecoderInput();
    halvex::raw_stream_close(stream);
  }
};

void run(benchmark::State& state, Frame& frame, void (halvex::Decoder::*loader)()) {
  for (auto _ : state) {
    // A pass moves the read position, so each one starts again at the coded data.
    frame.decoder->input.seek(frame.decoder->data_offset, SEEK_SET);
    (frame.decoder.get()->*loader)();
    benchmark::DoNotOptimize(frame.pixels.data());
  }
  if (frame.decoder->data_error_count != 0) state.SkipWithError("the frame did not decode cleanly");
  state.counters["MP"] =
      benchmark::Counter(double(kWidth) * kHeight / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PentaxHuffmanLoad(benchmark::State& state) {
  const std::vector<int> v = picture(4096);
  const std::vector<uint16_t> samples(v.begin(), v.end());
  // Taken as code lengths, these fill the code space exactly: 3/8 + 2/4 leave 1/8, which the
  // lengths from 4 to 10 use up. The same codes go into the maker data and the encoder, which must
  // agree.
  const auto codes = halvex::test::pentax_canonical_codes({3, 2, 2, 3, 3, 4, 5, 6, 7, 8, 9, 10, 10});
  Frame frame(halvex::test::pentax_maker_data(codes, false),
              halvex::test::pentax_encode(samples, kWidth, kHeight, codes));
  run(state, frame, &halvex::Decoder::pentax_huffman_load_raw);
}
BENCHMARK(BM_PentaxHuffmanLoad)->Unit(benchmark::kMillisecond);

// Argument: 0 for 12-bit data with a whole curve, 1 for 14-bit data with a
// sparse curve and a split row halfway down.
void BM_NikonCompressedLoad(benchmark::State& state) {
  const bool split = state.range(0) != 0;
  halvex::test::NikonHeader h;
  h.predictors[0] = h.predictors[1] = h.predictors[2] = h.predictors[3] = 512;
  int list = 0, list_after = -1, split_row = 0;
  if (split) {
    h.subversion = 0x20;
    // 257 points up to 64000, where the other case has one entry for each of 4096 values, up to
    // 65520; both fit 16 bits.
    for (int i = 0; i <= 256; ++i) h.curve.push_back(uint16_t(i * 250));
    list = 3;
    list_after = 4;
    split_row = kHeight / 2;
    // The header and the encoder must get the same row, here 2000.
    h.split_row = uint16_t(split_row);
  } else {
    for (int i = 0; i < 4096; ++i) h.curve.push_back(uint16_t(i * 16));
  }
  const auto encoded =
      halvex::test::nikon_encode(picture(split ? 16384 : 4096), kWidth, kHeight, h, list, list_after, split_row);
  Frame frame(halvex::test::nikon_maker_data(h, false), encoded.data);
  // Set after construction because the constructor resets the fields. It has to match the limit
  // given to picture(): 16384 is 2^14 and 4096 is 2^12.
  frame.decoder->bits_per_sample = split ? 14 : 12;
  run(state, frame, &halvex::Decoder::nikon_compressed_load_raw);
}
BENCHMARK(BM_NikonCompressedLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_NikonYccLoad(benchmark::State& state) {
  // Two pixels take 6 bytes, so a row is 18000 bytes and the frame 72 million.
  std::vector<uint8_t> data(size_t(kWidth) / 2 * 6 * kHeight);
  std::mt19937 rng(3);
  for (uint8_t& b : data) b = uint8_t(rng());
  Frame frame({}, data);
  frame.decoder->cfa_pattern = 0;
  for (int k = 0; k < 3; ++k) frame.decoder->camera_multipliers[k] = 1.5f;
  run(state, frame, &halvex::Decoder::nikon_ycc_load_raw);
}
BENCHMARK(BM_NikonYccLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
