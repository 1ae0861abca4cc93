// The thumbnail strip's loader work on a folder of 200 raw files: thumbnails
// per second made from the embedded previews (cold), and read back from the
// thumbnail cache.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/text.h"
#include "raw_converter/browse/thumbnail_cache.h"
#include "raw_converter/browse/thumbnail_listing.h"
#include "raw_converter/browse/thumbnail_making.h"

#ifndef HALVEX_SAMPLES_DIR
#define HALVEX_SAMPLES_DIR "../shared/samples"
#endif

namespace fs = std::filesystem;

namespace {

// 200 files, copies of sample files with JPEG and 8-bit RGB previews.
struct Folder {
  std::string path;
  // Lies inside path, so the destructor's remove_all takes the cache files along.
  std::string cache;
  Folder() {
    // mkdtemp overwrites the six X characters in place, which is why the pattern is a modifiable
    // string.
    std::string pattern = (fs::temp_directory_path() / "halvex-thumbnail-bench-XXXXXX").string();
    path = mkdtemp(pattern.data());
    cache = path + "/cache";
    const fs::path samples = HALVEX_SAMPLES_DIR;
    const char* sources[] = {"digicam_corpus/Canon_PowerShot_G2_CRW_0304.CRW",
                             "digicam_corpus/Canon_PowerShot_S40_CRW_0101.CRW", "dng/rggb-10bit-ljpeg-tiles.dng",
                             "digicam_corpus/Kodak_DC50_DC0008L.KDC"};
    for (int i = 0; i < 200; ++i) {
      const fs::path source = samples / sources[i % 4];
      // A missing sample ends the copying early. The folder then holds fewer than 200 files, which
      // MakeAll detects by its count.
      if (!fs::exists(source)) return;
      // The number keeps names distinct although each source is copied 50 times: i = 5 copies the
      // second source to IMG_1005.CRW.
      fs::copy_file(source, path + "/IMG_" + std::to_string(1000 + i) + source.extension().string());
    }
  }
  ~Folder() { fs::remove_all(path); }
};

void MakeAll(benchmark::State& state, bool from_cache) {
  Folder folder;
  const std::vector<std::string> names = halvex::ListRawFiles(folder.path, halvex::platform::raw_extensions());
  if (names.size() != 200) {
    state.SkipWithError("sample files not found");
    return;
  }
  size_t made = 0;
  for (auto _ : state) {
    // Emptying and refilling the cache is kept out of the measured time. The deletion also makes
    // each iteration start from the same state.
    state.PauseTiming();
    halvex::DeleteThumbnailCacheFiles(folder.cache);
    if (from_cache) {
      for (const std::string& name : names) {
        const std::string file = folder.path + "/" + name;
        // The empty cache path keeps this preparation apart from the cache; the result is written
        // explicitly on the next line.
        auto t = halvex::MakeThumbnail(file, "", nullptr);
        if (t) halvex::WriteThumbnailCacheFile(t->fitted, halvex::MakeThumbnailCachePath(file, folder.cache));
      }
    }
    state.ResumeTiming();
    for (const std::string& name : names) {
      const std::string file = folder.path + "/" + name;
      auto t = halvex::MakeThumbnail(file, halvex::MakeThumbnailCachePath(file, folder.cache), nullptr);
      // A cold run must get thumbnails from previews and a cache run must not, so equal flags mean
      // that the wrong path was measured.
      if (t && t->from_preview == from_cache) state.SkipWithError("thumbnail from the wrong source");
      made += t ? 1 : 0;
    }
  }
  state.counters["thumbnails_per_second"] = benchmark::Counter(double(made), benchmark::Counter::kIsRate);
}

// The identification's way through a raw file's directories: a seek before
// nearly every value, back and forth between the entries near the start and
// values spread over the first 64 KiB (one block of the stream), through the
// thumbnail input stream.
void BM_ThumbnailInputDirectoryWalk(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "halvex-walk-bench-XXXXXX").string();
  const std::string folder = mkdtemp(pattern.data());
  const std::string path = folder + "/walk.nef";
  {
    std::vector<char> bytes(size_t(1) << 20);
    uint32_t x = 1;
    // Unsigned arithmetic wraps modulo 2^32. The top byte is taken because the low bits of such a
    // generator repeat after short periods.
    for (char& c : bytes) c = char((x = x * 1103515245u + 12345u) >> 24);
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  size_t seeks = 0;
  for (auto _ : state) {
    // Opened anew in each iteration, so opening and closing count in the time. x restarts at 7,
    // which repeats the same offsets.
    FILE* in = halvex::OpenThumbnailInput(path);
    uint32_t x = 7, sum = 0;
    unsigned char entry[12], value[4];
    for (int i = 0; i < 20000; ++i) {
      // Cycles through 500 entries of 12 bytes, at offsets 8 to 5996.
      std::fseek(in, 8 + (i % 500) * 12, SEEK_SET);
      sum += uint32_t(std::fread(entry, 1, sizeof entry, in));
      // The remainder is at most 64999, so the four bytes end by 65003, inside the first 65536.
      std::fseek(in, long(((x = x * 1103515245u + 12345u) >> 8) % 65000), SEEK_SET);
      sum += uint32_t(std::fread(value, 1, sizeof value, in));
      seeks += 2;
    }
    std::fclose(in);
    benchmark::DoNotOptimize(sum);
  }
  fs::remove_all(folder);
  state.counters["seeks_per_second"] = benchmark::Counter(double(seeks), benchmark::Counter::kIsRate);
}

void BM_StripThumbnailsCold(benchmark::State& state) { MakeAll(state, false); }
void BM_StripThumbnailsFromCache(benchmark::State& state) { MakeAll(state, true); }

}  // namespace

// Wall-clock time also counts waiting for the disk, which CPU time would leave out; the per-second
// counters use it too.
BENCHMARK(BM_ThumbnailInputDirectoryWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StripThumbnailsCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StripThumbnailsFromCache)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
