// What telling the picture from another photograph costs for a 24-megapixel
// raw file (6016 x 4016, 14-bit lossless-JPEG tiles, and the same in plain
// 16-bit rows).
// - At load: the fingerprint of its decoded raw data (load_ms, hashed_mb)
//   and the hash of its raw data as stored (stored_ms).
// - The check of one file (check_ms, and read_mb, the system's count of this
//   process's reads): the picture's own file, the picture written anew by a
//   metadata tool (its capture time an hour later, its raw data moved:
//   decoded and compared), another photograph of the camera at another
//   time, and another camera's photograph (neither of them decoded).
// - A follow over a folder of 500 other photographs of the camera
//   (follow_ms, read_mb): the picture written anew under its name by a
//   metadata tool (found), and its name taken by one of the others (gone);
//   and a check of every one of the 500 (check_all_ms, read_mb). The 500
//   are each whole in their directories and first tiles, of a capture time
//   and first tile of their own; past their first 512 KiB they are holes,
//   which a check that does not decode them never reads (a decode would
//   show in read_mb).
// The files are in the system's cache, as after the load.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/input/raw_file_stream.h"
#include "decoder/load_protocol.h"
#include "platform/file_identity.h"
#include "rawconverterlib/engine/photograph_fingerprint.h"
#include "support/engine_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using halvex::test_support::TestDngOptions;

constexpr int kOthers = 500;
constexpr const char* kTaken = "2024:05:01 10:00:00";

// Bytes this process has read through the system so far.
uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

double Megabytes(uint64_t bytes) { return double(bytes) / (1 << 20); }

// Times each run of `run`, which answers whether it told the files right:
// the mean time as the counter `timeName`, and the bytes the last run read
// as read_mb. False when any run answered wrong.
template <typename Run>
bool TimedRuns(benchmark::State& state, const char* timeName, Run run) {
  double total = 0;
  uint64_t read = 0;
  bool right = true;
  for (auto _ : state) {
    const uint64_t before = BytesRead();
    const auto start = Clock::now();
    right = run() && right;
    total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    read = BytesRead() - before;
  }
  state.counters[timeName] = total / double(state.iterations());
  state.counters["read_mb"] = Megabytes(read);
  return right;
}

TestDngOptions Options(bool lossless) {
  TestDngOptions options = halvex::test_support::Options24Mp(lossless);
  options.dateTaken = kTaken;
  return options;
}

fs::path Written(const std::string& prefix, const std::vector<uint8_t>& bytes) {
  const fs::path path = fs::temp_directory_path() / (prefix + std::to_string(::getpid()) + ".dng");
  halvex::test_support::WriteBytes(path, bytes);
  return path;
}

// What a check is shown: the picture, the picture written anew by a
// metadata tool, another photograph of the camera at another time, another
// camera's photograph.
enum Candidate { kThePicture, kRewritten, kAnotherOfTheCamera, kAnotherCamera };

struct Files {
  halvex::test_support::RemovedAtEnd picture, rewritten, another, otherCamera;
};

const Files& TestFiles(bool lossless) {
  auto make = [](bool isLossless) {
    const std::string kind = isLossless ? "ljpeg-" : "plain-";
    TestDngOptions rewritten = Options(isLossless);
    rewritten.dateTaken = "2024:05:01 11:00:00";
    rewritten.description = "keywords: harbour";
    rewritten.dataOffset = 20480;
    TestDngOptions another = Options(isLossless);
    another.dateTaken = "2024:05:01 10:00:04";
    another.srgbPatches = true;
    TestDngOptions otherCamera = Options(isLossless);
    otherCamera.model = "Bench 24 Other";
    otherCamera.srgbPatches = true;
    using halvex::test_support::MakeTestDng;
    // Made in place: a moved holder would remove its file.
    auto files = std::make_unique<Files>();
    files->picture.path = Written("halvex-bench-print-" + kind, MakeTestDng(Options(isLossless)));
    files->rewritten.path = Written("halvex-bench-print-rewritten-" + kind, MakeTestDng(rewritten));
    files->another.path = Written("halvex-bench-print-another-" + kind, MakeTestDng(another));
    files->otherCamera.path = Written("halvex-bench-print-camera-" + kind, MakeTestDng(otherCamera));
    return files;
  };
  if (lossless) {
    static const std::unique_ptr<Files> tiles = make(true);
    return *tiles;
  }
  static const std::unique_ptr<Files> rows = make(false);
  return *rows;
}

// A decoder holding the file's raw data as a load leaves it, with the hash
// of its data as stored that the load takes before its loader.
struct Decoded {
  std::unique_ptr<halvex::Decoder> decoder = std::make_unique<halvex::Decoder>(halvex::DecoderInstanceKind::main);
  halvex::RawFileStream* stream = nullptr;
  std::unique_ptr<halvex::LoadBuffer> buffer;
  uint64_t stored = 0;
  double storedMs = 0;
  explicit Decoded(const fs::path& file) {
    using namespace halvex;
    stream = raw_stream_open_file(file);
    prepare_main_instance(*decoder);
    decoder->input = DecoderInput(stream);
    decoder->identify_guarded();
    read_raw_data_ahead(*decoder);
    const auto start = Clock::now();
    stored = StoredRawHash(*decoder);
    storedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    buffer = std::make_unique<LoadBuffer>(*decoder);
    run_loader(*decoder);
  }
  ~Decoded() {
    buffer.reset();
    decoder->input = halvex::DecoderInput();
    halvex::raw_stream_close(stream);
  }
  halvex::PhotographFingerprint Fingerprint() const { return halvex::RawFingerprint(*decoder, stored); }
};

halvex::PhotographFingerprint FingerprintOf(const fs::path& file) { return Decoded(file).Fingerprint(); }

void BM_FingerprintAtLoad(benchmark::State& state) {
  Decoded decoded(TestFiles(state.range(0) != 0).picture.path);
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const halvex::PhotographFingerprint photograph = decoded.Fingerprint();
    total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    benchmark::DoNotOptimize(photograph.hash);
  }
  state.counters["load_ms"] = total / double(state.iterations());
  state.counters["hashed_mb"] = double(decoded.decoder->image_capacity) * 8 / (1 << 20);
  state.counters["stored_ms"] = decoded.storedMs;
}
BENCHMARK(BM_FingerprintAtLoad)->ArgName("lossless")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_CheckOfAFile(benchmark::State& state) {
  const Files& files = TestFiles(state.range(0) != 0);
  const auto candidate = Candidate(state.range(1));
  const halvex::PhotographFingerprint photograph = FingerprintOf(files.picture.path);
  const fs::path& file = candidate == kThePicture           ? files.picture.path
                         : candidate == kRewritten          ? files.rewritten.path
                         : candidate == kAnotherOfTheCamera ? files.another.path
                                                            : files.otherCamera.path;
  const bool same = candidate == kThePicture || candidate == kRewritten;
  if (!TimedRuns(state, "check_ms", [&] { return halvex::FileHoldsPhotograph(file, photograph) == same; }))
    state.SkipWithError("the check told the files wrong");
  state.counters["file_mb"] = Megabytes(fs::file_size(file));
}
BENCHMARK(BM_CheckOfAFile)
    ->ArgNames({"lossless", "candidate"})
    ->ArgsProduct({{1, 0}, {kThePicture, kRewritten, kAnotherOfTheCamera, kAnotherCamera}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// A folder of 500 photographs of the camera, and beside them the picture
// (p.dng) and a second file of it (q.dng): p.dng then written anew by a
// metadata tool (its capture time an hour later, its raw data moved) and
// renamed over itself, q.dng deleted and one of the others copied under its
// name. The identities and the fingerprint are those the window kept.
struct Shoot {
  fs::path root, folder;
  halvex::platform::FileIdentity p, q;
  halvex::PhotographFingerprint photograph;
  std::vector<fs::path> others;
  ~Shoot() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// The first bytes given, the rest of the file's size a hole.
void WriteSparse(const fs::path& path, const std::vector<uint8_t>& bytes, size_t written) {
  halvex::test_support::WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(written)));
  fs::resize_file(path, bytes.size());
}

const Shoot& ShootOf500() {
  static const std::unique_ptr<Shoot> shoot = [] {
    auto s = std::make_unique<Shoot>();
    s->root = fs::temp_directory_path() / ("halvex-bench-follow-" + std::to_string(::getpid()));
    // Deep enough that a follow's look above stays inside the root.
    s->folder = s->root / "2024" / "harbour";
    fs::create_directories(s->folder);
    const std::vector<uint8_t> picture = halvex::test_support::MakeTestDng(Options(true));
    halvex::test_support::WriteBytes(s->folder / "p.dng", picture);
    halvex::test_support::WriteBytes(s->folder / "q.dng", picture);
    s->p = halvex::platform::IdentityOfPath(s->folder / "p.dng");
    s->q = halvex::platform::IdentityOfPath(s->folder / "q.dng");
    s->photograph = FingerprintOf(s->folder / "p.dng");

    // Each of the others: its own capture time, and its first tile's coded
    // data of its own.
    const std::string taken = kTaken;
    const auto date = std::search(picture.begin(), picture.end(), taken.begin(), taken.end());
    uint32_t firstTile = 0;
    std::memcpy(&firstTile, picture.data() + 8192, 4);
    const auto other = [&](int i) {
      std::vector<uint8_t> bytes = picture;
      char text[32];
      std::snprintf(text, sizeof text, "2024:05:01 %02d:%02d:%02d", 10 + (i + 1) / 3600, (i + 1) / 60 % 60,
                    (i + 1) % 60);
      std::memcpy(bytes.data() + (date - picture.begin()), text, taken.size());
      for (size_t k = 0; k < 64; ++k) bytes[firstTile + 1024 + k] = uint8_t((size_t(i) * 7 + k * 13) % 251);
      return bytes;
    };
    for (int i = 0; i < kOthers; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d.dng", i);
      s->others.push_back(s->folder / name);
      WriteSparse(s->others.back(), other(i), size_t(512) << 10);
    }

    TestDngOptions rewritten = Options(true);
    rewritten.dateTaken = "2024:05:01 11:00:00";
    rewritten.description = "keywords: harbour";
    rewritten.dataOffset = 20480;
    halvex::test_support::WriteBytes(s->folder / "p.dng_exiftool_tmp", halvex::test_support::MakeTestDng(rewritten));
    fs::rename(s->folder / "p.dng_exiftool_tmp", s->folder / "p.dng");
    fs::remove(s->folder / "q.dng");
    WriteSparse(s->folder / "q.dng", other(kOthers), size_t(512) << 10);
    return s;
  }();
  return *shoot;
}

void BM_FollowOverAFolder(benchmark::State& state) {
  const Shoot& shoot = ShootOf500();
  const bool rewritten = state.range(0) != 0;
  const fs::path name = shoot.folder / (rewritten ? "p.dng" : "q.dng");
  const halvex::platform::FileIdentity& identity = rewritten ? shoot.p : shoot.q;
  const auto expected =
      rewritten ? halvex::platform::FileWhereabouts::kRewritten : halvex::platform::FileWhereabouts::kGone;
  const bool right = TimedRuns(state, "follow_ms", [&] {
    return halvex::platform::LocateFile(name, identity, halvex::CheckAgainst(shoot.photograph)).kind == expected;
  });
  if (!right) state.SkipWithError("the follow found the picture wrong");
  state.counters["files"] = double(kOthers + 2);
}
BENCHMARK(BM_FollowOverAFolder)->ArgName("rewritten")->Arg(1)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_CheckOfEveryFileInAFolder(benchmark::State& state) {
  const Shoot& shoot = ShootOf500();
  const bool right = TimedRuns(state, "check_all_ms", [&] {
    bool none = true;
    for (const fs::path& other : shoot.others) none = !halvex::FileHoldsPhotograph(other, shoot.photograph) && none;
    return none;
  });
  if (!right) state.SkipWithError("another photograph was taken for the picture");
  state.counters["per_file_ms"] = state.counters["check_all_ms"] / kOthers;
}
BENCHMARK(BM_CheckOfEveryFileInAFolder)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
