// What one thumbnail costs the strip's loader: from a raw file with an
// ordinary embedded preview (a camera's 1616 x 1080 baseline JPEG), and from
// one whose preview is hostile (a progressive stream declaring 65,500 x
// 4,090 pixels with about 500 scans in 180 KB, which the preview's bounds
// refuse before it is decoded). Time per thumbnail, and the memory the
// making takes, as the peak resident set of a fresh process that makes it
// once, above that of one that does nothing. The same hostile bytes as a
// .jpg opened whole are refused the same way.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/jpeg_reading.h"
#include "raw_converter/browse/thumbnail_making.h"
#include "support/jpeg_streams.h"
#include "support/window_pictures.h"

namespace fs = std::filesystem;

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when unknown.
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  return -1;
}

// The work of one measurement: a thumbnail of the file, or (for a .jpg) the
// whole picture as the engine reads a .jpg opened directly.
bool Work(const std::string& file) {
  if (file.size() > 4 && file.compare(file.size() - 4, 4, ".jpg") == 0) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    halvex::platform::JpegPicture picture;
    return halvex::platform::DecodeJpeg(bytes.data(), bytes.size(), halvex::platform::kPictureJpegLimits, nullptr,
                                        &picture) == halvex::platform::JpegRefusal::none;
  }
  return bool(halvex::MakeThumbnail(file, "", nullptr));
}

// The peak resident memory (MiB) of the work done once in a fresh process,
// above that of the same process doing nothing; negative when unknown.
double PeakMiB(const std::string& file) {
  auto run = [](const std::string& argument) -> long {
    const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --peak-of='" + argument + "'";
    FILE* child = popen(command.c_str(), "r");
    if (!child) return -1;
    long kib = -1;
    if (std::fscanf(child, "%ld", &kib) != 1) kib = -1;
    pclose(child);
    return kib;
  };
  const long idle = run("");
  const long busy = run(file);
  return idle >= 0 && busy >= 0 ? double(busy - idle) / 1024.0 : -1.0;
}

struct Files {
  std::string folder;
  std::string ordinary;
  std::string hostile;
  std::string hostile_jpg;
  Files() {
    std::string pattern = (fs::temp_directory_path() / "halvex-hostile-bench-XXXXXX").string();
    folder = mkdtemp(pattern.data());
    // A photograph's kind of content for the ordinary preview.
    halvex::RgbImage scene{1616, 1080, std::vector<uint8_t>(size_t(1616) * 1080 * 3)};
    for (int y = 0; y < scene.height; ++y)
      for (int x = 0; x < scene.width; ++x)
        for (int c = 0; c < 3; ++c)
          scene.pixels[(size_t(y) * scene.width + x) * 3 + c] = uint8_t((x * (c + 1) + y * (3 - c) + (x ^ y) % 7) / 9);
    std::vector<uint8_t> preview;
    halvex::EncodeJpeg(scene, &preview);
    halvex::gui_test::DngLayout layout{64, 48, 1, halvex::gui_test::Preview::jpeg_old, 1616, 1080, true};
    ordinary = folder + "/ordinary.dng";
    halvex::gui_test::WriteFile(ordinary, halvex::gui_test::MakeDngWithPreview(layout, preview));
    layout.preview_cols = 65500;
    layout.preview_rows = 4090;
    hostile = folder + "/hostile.dng";
    halvex::gui_test::WriteFile(
        hostile, halvex::gui_test::MakeDngWithPreview(layout, halvex::test_support::HostilePreviewJpeg()));
    hostile_jpg = folder + "/hostile.jpg";
    halvex::gui_test::WriteFile(hostile_jpg, halvex::test_support::HostilePreviewJpeg());
  }
  ~Files() { fs::remove_all(folder); }
};

const Files& TheFiles() {
  static const Files files;
  return files;
}

void Measure(benchmark::State& state, const std::string& file, bool picture) {
  for (auto _ : state) {
    if (Work(file) != picture) state.SkipWithError(picture ? "no picture" : "a picture from a hostile stream");
  }
  state.counters["peak_MiB"] = PeakMiB(file);
}

void BM_ThumbnailOfOrdinaryPreview(benchmark::State& state) { Measure(state, TheFiles().ordinary, true); }
void BM_ThumbnailOfHostilePreview(benchmark::State& state) { Measure(state, TheFiles().hostile, false); }
void BM_HostileJpegOpenedWhole(benchmark::State& state) { Measure(state, TheFiles().hostile_jpg, false); }

}  // namespace

BENCHMARK(BM_ThumbnailOfOrdinaryPreview)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ThumbnailOfHostilePreview)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HostileJpegOpenedWhole)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
  // A measurement of peak memory: the work once, then the peak resident set.
  if (argc == 2 && std::string(argv[1]).rfind("--peak-of=", 0) == 0) {
    const std::string file = std::string(argv[1]).substr(10);
    if (!file.empty()) Work(file);
    std::printf("%ld\n", StatusKiB("VmHWM"));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
