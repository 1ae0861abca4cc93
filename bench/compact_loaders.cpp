// The Sony, Samsung, SMaL, Nokia, Canon RMF, Panasonic and Olympus loaders on
// a synthetic 24-megapixel frame (about 6000 x 4000, Bayer pattern). The
// counter MP is megapixels per second, "errors" the data errors of one run.
// Every frame is well-formed coded data: the ARW1, SRF, Samsung v1 and v2
// and Olympus frames come from the test-side encoders, and their benchmarks
// fail when the decoded picture differs from the encoded one; the ARW2,
// Panasonic and Samsung v3 frames are written here; for the Nokia and Canon
// RMF packed samples and SMaL's arithmetic code any bytes are well-formed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../tests/support/compact_encoders.h"
#include "decoder/decoder.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

struct Frame {
  std::vector<uint8_t> file;
  std::vector<uint16_t> pixels;
  std::vector<uint32_t> expected;  // the encoded picture, when known
  std::unique_ptr<halvex::Decoder> decoder = std::make_unique<halvex::Decoder>(halvex::DecoderInstanceKind::main);
  halvex::RawFileStream* stream = nullptr;
  std::mt19937 random{7};

  explicit Frame(int width = kWidth, int height = kHeight) {
    halvex::Decoder& d = *decoder;
    d.reset_identification_fields();
    d.raw_width = d.width = d.image_width = uint16_t(width);
    d.raw_height = d.height = d.image_height = uint16_t(height);
    d.cfa_pattern = 0x94949494;
    d.byte_order = 0x4949;
    for (int i = 0; i < 65536; ++i) d.tone_curve[i] = uint16_t(i);
    pixels.assign(size_t(width) * height * 4, 0);
    d.image = reinterpret_cast<uint16_t(*)[4]>(pixels.data());
    d.raw_image = pixels.data();
    d.image_capacity = uint64_t(width) * height;
  }
  ~Frame() {
    decoder->input = halvex::DecoderInput();
    if (stream) halvex::raw_stream_close(stream);
  }
  void random_bytes(size_t n) {
    file.resize(n);
    for (uint8_t& b : file) b = uint8_t(random());
  }
  void take(halvex::testing_support::EncodedFrame&& encoded) {
    file = std::move(encoded.file);
    expected = std::move(encoded.samples);
    decoder->data_offset = encoded.data_offset;
    decoder->strip_start = encoded.strip_start;
    open();
  }
  void open() {
    stream = halvex::raw_stream_open_memory(file.data(), int32_t(file.size()));
    decoder->input = halvex::DecoderInput(stream);
  }
};

void run(benchmark::State& state, Frame& frame, void (halvex::Decoder::*loader)()) {
  halvex::Decoder& d = *frame.decoder;
  const uint16_t byte_order = d.byte_order;
  for (auto _ : state) {
    d.byte_order = byte_order;
    d.data_error_count = 0;
    d.input.seek(d.data_offset, SEEK_SET);
    (d.*loader)();
    benchmark::DoNotOptimize(frame.pixels.data());
  }
  state.counters["MP"] =
      benchmark::Counter(double(d.width) * d.height / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["errors"] = double(d.data_error_count);
  if (frame.expected.empty()) return;
  if (d.data_error_count) state.SkipWithError("data errors in a well-formed frame");
  for (int r = 0; r < d.height; ++r)
    for (int c = 0; c < d.width; ++c) {
      const uint32_t want = frame.expected[size_t(r) * d.raw_width + size_t(c)];
      if (want != halvex::testing_support::kUntouched &&
          d.image[size_t(r) * d.width + size_t(c)][d.filter_color(r, c)] != want) {
        state.SkipWithError("the decoded picture differs from the encoded one");
        return;
      }
    }
}

void BM_SonyArw2(benchmark::State& state) {
  Frame frame;
  // Blocks of 16 samples: max, min, their positions and 7-bit offsets.
  frame.file.resize(size_t(kWidth) * kHeight);
  for (size_t at = 0; at < frame.file.size(); at += 16) {
    const uint32_t min = frame.random() % 1500, max = min + 1 + frame.random() % 400;
    const uint32_t head = max | min << 11 | 3u << 22 | 9u << 26 | uint32_t(frame.random()) << 30;
    for (int j = 0; j < 4; ++j) frame.file[at + size_t(j)] = uint8_t(head >> (8 * j));
    for (int j = 4; j < 16; ++j) frame.file[at + size_t(j)] = uint8_t(frame.random());
  }
  frame.open();
  run(state, frame, &halvex::Decoder::sony_arw2_load_raw);
}
BENCHMARK(BM_SonyArw2)->Unit(benchmark::kMillisecond);

void BM_Panasonic(benchmark::State& state) {
  // 6006 columns: whole packets of 14 samples in every row.
  Frame frame(6006, kHeight);
  frame.decoder->loader_flags = 8200;
  const size_t packets = size_t(6006) / 14 * kHeight;
  const size_t blocks = (packets + 1023) / 1024;
  std::vector<uint8_t> block(0x4000);
  for (size_t b = 0; b < blocks; ++b) {
    for (size_t g = 0; g < 1024; ++g) {
      // One packet, most significant bit first: two 12-bit leads, then
      // bytes near 0x80 (small steps) with a shift code of 0 before every
      // third sample.
      unsigned __int128 v = 0;
      int filled = 0;
      const auto put = [&](uint32_t bits, int n) {
        v = v << n | bits;
        filled += n;
      };
      for (int i = 0; i < 14; ++i) {
        if (i % 3 == 2) put(0, 2);
        if (i < 2) put(0x40 + frame.random() % 16, 8), put(frame.random() % 16, 4);
        else put(0x78 + frame.random() % 16, 8);
      }
      for (int j = 0; j < 16; ++j) block[g * 16 + size_t(j)] = uint8_t(v >> (8 * j));
    }
    frame.file.insert(frame.file.end(), block.begin() + 8200, block.end());
    frame.file.insert(frame.file.end(), block.begin(), block.begin() + 8200);
  }
  frame.open();
  run(state, frame, &halvex::Decoder::panasonic_block_load_raw);
}
BENCHMARK(BM_Panasonic)->Unit(benchmark::kMillisecond);

void BM_SonyArw1(benchmark::State& state) {
  Frame frame;
  frame.take(halvex::testing_support::encode_sony_arw1(frame.random, kWidth, kHeight));
  run(state, frame, &halvex::Decoder::sony_arw1_load_raw);
}
BENCHMARK(BM_SonyArw1)->Unit(benchmark::kMillisecond);

void BM_SonyEncrypted(benchmark::State& state) {
  Frame frame;
  frame.take(halvex::testing_support::encode_sony_srf(frame.random, kWidth, kHeight));
  run(state, frame, &halvex::Decoder::sony_encrypted_load_raw);
}
BENCHMARK(BM_SonyEncrypted)->Unit(benchmark::kMillisecond);

void BM_SamsungV1(benchmark::State& state) {
  Frame frame;
  frame.take(halvex::testing_support::encode_samsung_v1(frame.random, kWidth, kHeight, false));
  run(state, frame, &halvex::Decoder::samsung_v1_load_raw);
}
BENCHMARK(BM_SamsungV1)->Unit(benchmark::kMillisecond);

void BM_SamsungV2(benchmark::State& state) {
  Frame frame;
  frame.decoder->bits_per_sample = 12;
  frame.take(halvex::testing_support::encode_samsung_v2(frame.random, kWidth, kHeight));
  run(state, frame, &halvex::Decoder::samsung_v2_load_raw);
}
BENCHMARK(BM_SamsungV2)->Unit(benchmark::kMillisecond);

void BM_SamsungV3(benchmark::State& state) {
  Frame frame;
  // Options 3: a mode bit and four lengths in every block, and the step
  // fields every 64 columns. Blocks predict from the left (mode 7) or from
  // the rows above (mode 3); differences of 7 bits.
  frame.file = {0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0x00, 0x08};
  for (int r = 0; r < kHeight; ++r) {
    while (frame.file.size() % 16) frame.file.push_back(0);
    halvex::testing_support::WordBitWriter bits;
    for (int t = 0; t + 15 < kWidth; t += 16) {
      if (t % 64 == 0) bits.put(0, 2);  // step unchanged
      bits.put(r >= 2 && frame.random() % 2 ? 1 : 0, 1);
      bits.put(0xFF, 8);
      for (int c = 0; c < 4; ++c) bits.put(7, 4);
      for (int c = 0; c < 16; ++c) bits.put(uint32_t(frame.random() % 32) + 48, 7);
    }
    bits.align();
    frame.file.insert(frame.file.end(), bits.out.begin(), bits.out.end());
  }
  frame.open();
  run(state, frame, &halvex::Decoder::samsung_v3_load_raw);
}
BENCHMARK(BM_SamsungV3)->Unit(benchmark::kMillisecond);

void BM_Smal6(benchmark::State& state) {
  Frame frame;
  frame.random_bytes(size_t(kWidth) * kHeight);
  frame.file[16] = 64;
  frame.file[17] = 0;
  frame.open();
  run(state, frame, &halvex::Decoder::smal6_load_raw);
}
BENCHMARK(BM_Smal6)->Unit(benchmark::kMillisecond);

void BM_Nokia(benchmark::State& state) {
  Frame frame;
  frame.random_bytes(size_t(kWidth) * kHeight * 5 / 4);
  frame.open();
  run(state, frame, &halvex::Decoder::nokia_load_raw);
}
BENCHMARK(BM_Nokia)->Unit(benchmark::kMillisecond);

void BM_CanonRmf(benchmark::State& state) {
  Frame frame;
  frame.random_bytes(size_t(kWidth) * kHeight * 4 / 3);
  frame.open();
  run(state, frame, &halvex::Decoder::canon_rmf_packed_load_raw);
}
BENCHMARK(BM_CanonRmf)->Unit(benchmark::kMillisecond);

void BM_Olympus(benchmark::State& state) {
  Frame frame;
  frame.take(halvex::testing_support::encode_olympus(frame.random, kWidth, kHeight, kWidth));
  run(state, frame, &halvex::Decoder::olympus_adaptive_load_raw);
}
BENCHMARK(BM_Olympus)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
