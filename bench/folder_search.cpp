// What the search for a browsed folder that another program moved costs in
// a home folder of 100,000 files in 10,000 folders (Pictures/year/month/day,
// ten files a day), the browsed folder Pictures/lib/shoot:
// - filed near, into a dated folder made for it (lib/2026/12/shoot);
// - filed deep, below the last of the 10,000 (Pictures/y9/m9/d99/2026/shoot),
//   which the search, nearest first, reaches after every other folder;
// - not found: moved into the trash (a hidden folder), so that every folder
//   of the home folder is read.
// The same for the picture shown, IMG_0101.CR2 of Pictures/lib/shoot, filed
// by itself: near (into shoot/2026/12/17), deep (Pictures/y9/m9/d99/2026/12/
// 17) and into the trash; its photograph is checked once, where it is found.
// Counters: search_ms (the mean), folders (listed), entries (read from their
// listings; no file is opened), cut_short (a bound ended it), found. The
// folders are in the system's cache, as after the first search; a disk not
// yet read takes longer, up to the search's time bound.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/file_identity.h"
#include "platform/folder_search.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The home folder, made once and removed at the end.
struct Home {
  fs::path path = fs::temp_directory_path() / ("halvex-bench-home-" + std::to_string(::getpid()));
  size_t folders = 0, files = 0;
  Home() {
    const fs::path pictures = path / "Pictures";
    for (int year = 0; year < 10; ++year)
      for (int month = 0; month < 10; ++month)
        for (int day = 0; day < 100; ++day) {
          char day_folder[32];
          std::snprintf(day_folder, sizeof day_folder, "y%d/m%d/d%d", year, month, day);
          const fs::path shoot = pictures / day_folder;
          fs::create_directories(shoot);
          for (int i = 0; i < 10; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.CR2", i);
            std::ofstream(shoot / name);
          }
          files += 10;
        }
    fs::create_directories(path / "Pictures/lib/shoot");
    fs::create_directories(path / ".local/share/Trash/files");
    for (auto it = fs::recursive_directory_iterator(path); it != fs::recursive_directory_iterator(); ++it)
      if (it->is_directory()) ++folders;
  }
  ~Home() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const Home& TheHome() {
  static const Home home;
  return home;
}

// Times the search, which should find what moved at `went`, and gives the
// counters of the last one.
void TimeSearch(benchmark::State& state, const fs::path& went,
                const std::function<fs::path(halvex::platform::FolderSearchCost*)>& search) {
  halvex::platform::FolderSearchCost cost;
  bool found = false;
  double total = 0;
  for (auto _ : state) {
    cost = {};
    const auto start = Clock::now();
    const fs::path at = search(&cost);
    total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    found = at == went;
    benchmark::DoNotOptimize(at);
  }
  state.counters["search_ms"] = total / double(state.iterations());
  state.counters["folders"] = double(cost.folders);
  state.counters["entries"] = double(cost.entries);
  state.counters["cut_short"] = cost.cut_short ? 1 : 0;
  state.counters["found"] = found ? 1 : 0;
}

// Each search with what moved near, deep, and into the trash.
void ThreePlaces(benchmark::internal::Benchmark* search) {
  search->ArgName("near0_deep1_gone2")->Arg(0)->Arg(1)->Arg(2)->Iterations(5)->Unit(benchmark::kMillisecond);
}

void BM_FindMovedFolder(benchmark::State& state) {
  const Home& home = TheHome();
  const fs::path browsed = home.path / "Pictures/lib/shoot";
  const char* const places[] = {"Pictures/lib/2026/12/shoot", "Pictures/y9/m9/d99/2026/shoot",
                                ".local/share/Trash/files/shoot"};
  const fs::path went = home.path / places[state.range(0)];
  struct stat st {};
  if (::stat(browsed.c_str(), &st) != 0) {
    state.SkipWithError("no browsed folder");
    return;
  }
  fs::create_directories(went.parent_path());
  fs::rename(browsed, went);
  TimeSearch(state, went, [&](halvex::platform::FolderSearchCost* cost) {
    return halvex::platform::FindMovedFolder(browsed, st.st_dev, st.st_ino, home.path, {}, nullptr, cost);
  });
  fs::rename(went, browsed);
  state.counters["home_folders"] = double(home.folders);
  state.counters["home_files"] = double(home.files);
}
BENCHMARK(BM_FindMovedFolder)->Apply(ThreePlaces);

void BM_FindMovedFileFarther(benchmark::State& state) {
  const Home& home = TheHome();
  const fs::path picture = home.path / "Pictures/lib/shoot/IMG_0101.CR2";
  const char* const places[] = {"Pictures/lib/shoot/2026/12/17/IMG_0101.CR2",
                                "Pictures/y9/m9/d99/2026/12/17/IMG_0101.CR2", ".local/share/Trash/files/IMG_0101.CR2"};
  const fs::path went = home.path / places[state.range(0)];
  std::ofstream(picture) << "the shown picture";
  const halvex::platform::FileIdentity identity = halvex::platform::IdentityOfPath(picture);
  if (!identity.known) {
    state.SkipWithError("no picture");
    return;
  }
  fs::create_directories(went.parent_path());
  fs::rename(picture, went);
  size_t checks = 0;
  const halvex::platform::PhotographCheck holds = [&](const fs::path&) {
    ++checks;
    return true;
  };
  TimeSearch(state, went, [&](halvex::platform::FolderSearchCost* cost) {
    return halvex::platform::FindMovedFileFarther(picture, identity, holds, home.path, {}, nullptr, cost);
  });
  fs::remove(went);
  state.counters["checks"] = double(checks) / double(state.iterations());
}
BENCHMARK(BM_FindMovedFileFarther)->Apply(ThreePlaces);

}  // namespace

BENCHMARK_MAIN();
