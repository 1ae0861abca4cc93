// What one thumbnail costs the strip's loader: from a raw file with an
// ordinary embedded preview (a camera's 1616 x 1080 baseline JPEG), and from
// one whose preview is hostile (a progressive stream declaring 65,500 x
// 4,090 pixels with about 500 scans in 180 KB, which the preview's bounds
// refuse before it is decoded). Time per thumbnail, and the memory the
// making takes, as the peak resident set of a fresh process that makes it
// once, above that of one that does nothing. The same hostile bytes as a
// .jpg opened whole are refused the same way. Beside them, the largest of
// each kind of damaged or unread JPEG a fault campaign found, opened whole:
// a 6000 x 4000 arithmetic-coded stream with a restart interval's data
// taken out, a progressive one cut late in its first scan and closed by an
// end marker, a frame of 65,535 x 4,096 pixels (also as a raw file's
// preview), a hierarchical and a JPEG-LS stream: each refused by the walk
// of its markers, before the picture's memory is taken.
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
#include "support/arithmetic_jpegs.h"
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
  std::string interval_taken_out_jpg;
  std::string progressive_cut_jpg;
  std::string widest_jpg;
  std::string widest_preview;
  std::string hierarchical_jpg;
  std::string jpeg_ls_jpg;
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

    namespace ts = halvex::test_support;
    ts::ArithmeticJpegOptions photo;
    photo.width = 6000;
    photo.height = 4000;
    photo.restart_rows = 1;
    interval_taken_out_jpg = folder + "/interval-taken-out.jpg";
    halvex::gui_test::WriteFile(interval_taken_out_jpg, ts::WithRestartIntervalCut(ts::ArithmeticJpeg(photo), 3));
    photo.restart_rows = 0;
    photo.progressive = true;
    const std::vector<uint8_t> progressive = ts::ArithmeticJpeg(photo);
    const auto [scan, scan_end] = ts::FirstScanData(progressive);
    progressive_cut_jpg = folder + "/progressive-cut.jpg";
    halvex::gui_test::WriteFile(progressive_cut_jpg, ts::CutAndClosed(progressive, scan + (scan_end - scan) * 19 / 20));
    ts::ZeroJpegOptions widest;
    widest.width = 65535;
    widest.height = 4096;
    widest_jpg = folder + "/widest.jpg";
    halvex::gui_test::WriteFile(widest_jpg, ts::ZeroJpeg(widest));
    layout.preview_cols = widest.width;
    layout.preview_rows = widest.height;
    widest_preview = folder + "/widest.dng";
    halvex::gui_test::WriteFile(widest_preview, halvex::gui_test::MakeDngWithPreview(layout, ts::ZeroJpeg(widest)));
    hierarchical_jpg = folder + "/hierarchical.jpg";
    halvex::gui_test::WriteFile(hierarchical_jpg, ts::HierarchicalJpeg());
    jpeg_ls_jpg = folder + "/jpeg-ls.jpg";
    halvex::gui_test::WriteFile(jpeg_ls_jpg, ts::JpegLsStream());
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
void BM_IntervalTakenOutOpenedWhole(benchmark::State& state) {
  Measure(state, TheFiles().interval_taken_out_jpg, false);
}
void BM_ProgressiveCutInFirstScanOpenedWhole(benchmark::State& state) {
  Measure(state, TheFiles().progressive_cut_jpg, false);
}
void BM_WidestFrameOpenedWhole(benchmark::State& state) { Measure(state, TheFiles().widest_jpg, false); }
void BM_ThumbnailOfWidestFramePreview(benchmark::State& state) { Measure(state, TheFiles().widest_preview, false); }
void BM_HierarchicalOpenedWhole(benchmark::State& state) { Measure(state, TheFiles().hierarchical_jpg, false); }
void BM_JpegLsOpenedWhole(benchmark::State& state) { Measure(state, TheFiles().jpeg_ls_jpg, false); }

}  // namespace

BENCHMARK(BM_ThumbnailOfOrdinaryPreview)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ThumbnailOfHostilePreview)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HostileJpegOpenedWhole)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IntervalTakenOutOpenedWhole)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ProgressiveCutInFirstScanOpenedWhole)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WidestFrameOpenedWhole)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ThumbnailOfWidestFramePreview)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HierarchicalOpenedWhole)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_JpegLsOpenedWhole)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
