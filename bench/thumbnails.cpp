// The thumbnail strip's loader work on a folder of 200 raw files: thumbnails
// per second made from the embedded previews (cold), and read back from the
// thumbnail cache.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "raw_converter/thumbnail_cache.h"
#include "raw_converter/thumbnail_listing.h"
#include "raw_converter/thumbnail_making.h"

#ifndef HALVEX_SAMPLES_DIR
#define HALVEX_SAMPLES_DIR "../shared/samples"
#endif

namespace fs = std::filesystem;

namespace {

// 200 files, copies of sample files with JPEG and 8-bit RGB previews.
struct Folder {
  std::string path;
  std::string cache;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "halvex-thumbnail-bench-XXXXXX").string();
    path = mkdtemp(pattern.data());
    cache = path + "/cache";
    const fs::path samples = HALVEX_SAMPLES_DIR;
    const char* sources[] = {"digicam_corpus/Canon_PowerShot_G2_CRW_0304.CRW",
                             "digicam_corpus/Canon_PowerShot_S40_CRW_0101.CRW",
                             "dng/rggb-10bit-ljpeg-tiles.dng", "digicam_corpus/Kodak_DC50_DC0008L.KDC"};
    for (int i = 0; i < 200; ++i) {
      const fs::path source = samples / sources[i % 4];
      if (!fs::exists(source)) return;
      fs::copy_file(source, path + "/IMG_" + std::to_string(1000 + i) + source.extension().string());
    }
  }
  ~Folder() { fs::remove_all(path); }
};

void MakeAll(benchmark::State& state, bool from_cache) {
  Folder folder;
  const std::vector<std::string> names = halvex::ListRawFiles(folder.path, halvex::RawExtensions());
  if (names.size() != 200) {
    state.SkipWithError("sample files not found");
    return;
  }
  size_t made = 0;
  for (auto _ : state) {
    state.PauseTiming();
    halvex::DeleteThumbnailCacheFiles(folder.cache);
    if (from_cache) {
      for (const std::string& name : names) {
        const std::string file = folder.path + "/" + name;
        auto t = halvex::MakeThumbnail(file, "", nullptr);
        if (t) halvex::WriteThumbnailCacheFile(t->fitted, halvex::MakeThumbnailCachePath(file, folder.cache));
      }
    }
    state.ResumeTiming();
    for (const std::string& name : names) {
      const std::string file = folder.path + "/" + name;
      auto t = halvex::MakeThumbnail(file, halvex::MakeThumbnailCachePath(file, folder.cache), nullptr);
      if (t && t->from_preview == from_cache) state.SkipWithError("thumbnail from the wrong source");
      made += t ? 1 : 0;
    }
  }
  state.counters["thumbnails_per_second"] = benchmark::Counter(double(made), benchmark::Counter::kIsRate);
}

void BM_StripThumbnailsCold(benchmark::State& state) { MakeAll(state, false); }
void BM_StripThumbnailsFromCache(benchmark::State& state) { MakeAll(state, true); }

}  // namespace

BENCHMARK(BM_StripThumbnailsCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StripThumbnailsFromCache)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
