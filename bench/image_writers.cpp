// Writing a finished 24-megapixel export (6000 x 4000): 16-bit uncompressed
// TIFF and 8-bit LZW TIFF (strips in parallel and row by row) and
// quality-90 JPEG with its EXIF segment, each through the
// temporary-file-and-rename path into the system's temporary folder; and the
// binomial blur of the sharpen step, parallel and serial.
// The figures are megapixels per second and output bytes per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "rawconverterlib/engine/binomial_blur.h"
#include "rawconverterlib/export/jpeg_writer.h"
#include "rawconverterlib/export/tiff_writer.h"

namespace {

using halvex::RgbImageRows;

constexpr int32_t kWidth = 6000, kHeight = 4000;

// Smooth shading with texture and a little noise, like a photograph.
template <typename Sample>
std::vector<Sample> Scene(int32_t maximum) {
  std::vector<Sample> pixels(size_t(kWidth) * kHeight * 3);
  std::mt19937 random(1);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      for (int k = 0; k < 3; ++k) {
        const double v = 0.2 + 0.5 * x / kWidth + 0.2 * y / kHeight + 0.05 * k +
                         (((x / 53 + y / 47) & 1) ? 0.05 : 0.0) + (random() % 100) / 10000.0;
        pixels[(size_t(y) * kWidth + x) * 3 + k] = Sample(std::min(1.0, v) * maximum);
      }
    }
  }
  return pixels;
}

std::filesystem::path OutputPath(const char* name) {
  return std::filesystem::temp_directory_path() / ("halvex-bench-" + std::to_string(::getpid()) + "-" + name);
}

void Report(benchmark::State& state, const std::filesystem::path& path) {
  const auto bytes = std::filesystem::file_size(path);
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
  state.SetBytesProcessed(state.iterations() * int64_t(bytes));
  state.counters["file_MB"] = double(bytes) / 1e6;
  state.counters["Mpx/s"] =
      benchmark::Counter(double(state.iterations()) * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
  std::filesystem::remove(path);
}

// The strips are compressed in parallel (argument 1) or written row by row
// through libtiff's scanline writer (0, the plain twin); the files are the
// same byte for byte.
halvex::TiffStrips StripsOf(const benchmark::State& state) {
  return state.range(0) != 0 ? halvex::TiffStrips::kParallel : halvex::TiffStrips::kRowByRow;
}

void ParallelAndRowByRow(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(0)->ArgNames({"parallel"})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}

void BM_Tiff16Bit(benchmark::State& state) {
  static const std::vector<uint16_t> pixels = Scene<uint16_t>(65535);
  const RgbImageRows rows{
      reinterpret_cast<const uint8_t*>(pixels.data()), ptrdiff_t(kWidth) * 6, kWidth, kHeight, 16, false};
  const auto path = OutputPath("16.tif");
  for (auto _ : state) {
    if (!halvex::TiffWriter::SaveFile(path, rows, halvex::TiffWriter::kNone, {}, nullptr, StripsOf(state))) {
      state.SkipWithError("write failed");
      return;
    }
  }
  Report(state, path);
}
BENCHMARK(BM_Tiff16Bit)->Apply(ParallelAndRowByRow);

// Goal: 200 ms or less for the parallel strips on 8 cores.
void BM_Tiff8BitLzw(benchmark::State& state) {
  static const std::vector<uint8_t> pixels = Scene<uint8_t>(255);
  const RgbImageRows rows{pixels.data(), ptrdiff_t(kWidth) * 3, kWidth, kHeight, 8, true};
  const auto path = OutputPath("8.tif");
  for (auto _ : state) {
    if (!halvex::TiffWriter::SaveFile(path, rows, halvex::TiffWriter::kLzw, {}, nullptr, StripsOf(state))) {
      state.SkipWithError("write failed");
      return;
    }
  }
  Report(state, path);
  if (state.range(0) != 0) state.SetLabel("goal <= 200 ms");
}
BENCHMARK(BM_Tiff8BitLzw)->Apply(ParallelAndRowByRow);

void BM_JpegQuality90(benchmark::State& state) {
  static const std::vector<uint8_t> pixels = Scene<uint8_t>(255);
  const RgbImageRows rows{pixels.data(), ptrdiff_t(kWidth) * 3, kWidth, kHeight, 8, true};
  const halvex::ExifSource exif{"Canon", "Canon EOS 5D", false, nullptr};
  const auto path = OutputPath("90.jpg");
  for (auto _ : state) {
    if (!halvex::WriteJpegFile(path, rows, {90, true, false}, exif, {})) {
      state.SkipWithError("write failed");
      return;
    }
  }
  Report(state, path);
}
BENCHMARK(BM_JpegQuality90)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_BinomialBlur(benchmark::State& state) {
  static const std::vector<uint16_t> pixels = Scene<uint16_t>(65535);
  std::vector<uint16_t> out(pixels.size());
  const bool parallel = state.range(0) != 0;
  for (auto _ : state) {
    if (parallel) {
      halvex::BlurBinomial3x3(pixels.data(), kWidth * 6, out.data(), kWidth * 6, kWidth, kHeight);
    } else {
      halvex::BlurBinomial3x3Serial(pixels.data(), kWidth * 6, out.data(), kWidth * 6, kWidth, kHeight);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["Mpx/s"] =
      benchmark::Counter(double(state.iterations()) * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BinomialBlur)->Arg(1)->Arg(0)->ArgNames({"parallel"})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
