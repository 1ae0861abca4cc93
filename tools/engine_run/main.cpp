// halvex-engine-run [--rapid] [--demosaic N] [--option NAME=VALUE]... [--rotate-right]... [--export OUT]... FILE...
// Loads each file in turn through the engine the application runs, waits for
// the full-size image (and the noise filter where it runs) and prints one
// JSON object a line. With --rapid it asks for every file without waiting
// and reports only the last one asked for. With --export it opens one file
// and saves it to OUT (the format by the extension) through the controller,
// as the strip toolbar's save does, and adds "export_ok", "export_ms" (open
// to file), "write_ms" and "output"; a failed export adds "export_error",
// its message with the system's or the format's reason and the path ("The
// image could not be saved.", then "No space left on device: /out/a.tif"),
// which is also the line's "error" when the file itself loaded. A sidecar
// that could not be read or written, or that was written for another
// photograph (not applied, then kept aside), is the line's "warning", beside
// a damaged file's, and so is one whose write was held because another
// program deleted, replaced or moved the picture (the picture gone, or
// where it went): the export's result is its own. The exports given before a file are that
// file's, and several save the one loaded image in turn, a line each.
// --option sets an export option or preference by its stored name
// (16BitTIFF=true, JPEGQuality=95, ...) for the exports after it.
// --rotate-right turns the next file a quarter to the right once it has
// loaded, before its exports, as the toolbar's button does (given n times,
// n clicks of it): the turn is saved with the picture and written into its
// sidecar, as an edit is. Each line carries the picture's "date_taken", the
// text the side panel shows as "Date taken" (empty for none). An export
// run ends once its files are written: the noise filter that the load goes on
// with in the background is stopped, not waited for.
// --raise-in-export STEP:SIGNAL, for tests, raises the signal (a number) on
// the run itself when an export's write reaches STEP: "opened" (its
// temporary file made), "band-N" (the Nth band of rows written), "last-band",
// "written" (every byte) or "flushed" (closed, before the rename); the run
// then ends as a signal from outside at that moment ends it.
// Exit status: 0 when every file loaded and every export was written, 1 when
// any failed, 2 for a usage error.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_globals.h"
#include "core/atomic_file.h"
#include "platform/file_names.h"
#include "platform/message_box.h"
#include "rawconverterlib/engine/load_pipeline.h"
#include "rawconverterlib/engine/render_controller.h"
#include "rawconverterlib/engine/render_window.h"
#include "rawconverterlib/export/export.h"
#include "rawconverterlib/settings/preferences.h"
#include "rawconverterlib/settings/xmp_sidecar.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kUsage =
    "usage: halvex-engine-run [--rapid] [--demosaic N] [--option NAME=VALUE]... [--rotate-right]... [--export OUT]...\n"
    "                         [--raise-in-export STEP:SIGNAL] FILE...\n"
    "       (with --export, each file follows its own exports and --rotate-right)\n"
    "exit status: 0 when every file loaded and every export was written, 1 when any failed\n"
    "             (the line's \"error\" says why), 2 for a usage error\n";

// A JSON string of the text, which stays valid UTF-8 whatever the bytes: a
// file name that is not UTF-8 shows U+FFFD for each byte that is not.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : halvex::platform::DisplayText(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// How the loading state stood when the raw loader had read a file's bytes,
// before it decoded them: noted by the load thread itself at that point.
enum LoadingAtDecode { kDecodeNotReached, kLoadingShown, kLoadingHidden };
std::atomic<int> g_loadingAtDecode{kDecodeNotReached};

void NoteLoadingStateAtDecode(halvex::RenderWindow&) {
  g_loadingAtDecode = halvex::g_bShowLoadingImage ? kLoadingShown : kLoadingHidden;
}

// Before a load is asked for: the loader's raises of the loading state so
// far, from which WaitAndDescribe counts the load's own.
uint32_t WatchLoadingState() {
  g_loadingAtDecode = kDecodeNotReached;
  return halvex::g_loadingShownCount;
}

// Waits for the run of the last request, noting when the preview arrived and
// the order in which the stage flags were first seen. The loading stage comes
// first when the loader raised the loading state (since `loadingShownBefore`)
// and it stood while the file was decoded, as far as the load got: a raise,
// not a look, since a small picture's load may lower it between two looks.
// After an export
// (`exported`) it waits only while the image the export needed is missing:
// the noise filter that goes on in the background is not waited for, and
// ending the engine stops it. `loaded`, when given, tells whether the file
// loaded.
std::string WaitAndDescribe(halvex::RenderWindow& engine, const std::string& file, Clock::time_point start,
                            uint32_t loadingShownBefore, bool exported = false, bool* loaded = nullptr,
                            const std::vector<std::string>& warnings = {}) {
  using namespace halvex;
  double previewMs = -1;
  std::vector<std::string> stages;
  auto note = [&](bool raised, const char* name) {
    if (!raised) return;
    for (const auto& s : stages)
      if (s == name) return;
    stages.push_back(name);
  };
  while (true) {
    const bool done = engine.FinishedGeneration() == engine.RequestedGeneration() ||
                      (exported && g_bFullVersionInterpolatedAndSharpened);
    note(g_bPreviewReady && g_bNewImageData && g_bImageSizeReady, "preview");
    note(g_bFullVersionReady, "full");
    note(g_bNoiseFilterReady, "noise_filter");
    if (previewMs < 0 && g_bNewImageData) previewMs = Ms(start, Clock::now());
    if (done) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double fullMs = Ms(start, Clock::now());
  if (g_loadingShownCount != loadingShownBefore && g_loadingAtDecode != kLoadingHidden)
    stages.insert(stages.begin(), "loading");
  const std::string failure = engine.LastFailure();
  const bool ok = failure.empty() && (g_bFullVersionReady || g_bFullVersionInterpolatedAndSharpened);
  if (loaded != nullptr) *loaded = ok;
  const int32_t border = g_imageBorder;
  int32_t width = 0, height = 0;
  engine.GetImageSize(width, height);
  std::string line = "{\"file\":" + JsonString(file) + ",\"ok\":" + (ok ? "true" : "false");
  if (!ok) line += ",\"error\":" + JsonString(failure.empty() ? "the load ended without an image" : failure);
  std::string warning = engine.LastWarning();
  for (const std::string& w : warnings) warning += (warning.empty() ? "" : "; ") + w;
  if (!warning.empty()) line += ",\"warning\":" + JsonString(warning);
  char buffer[256];
  std::snprintf(buffer, sizeof buffer,
                ",\"width\":%d,\"height\":%d,\"preview_ms\":%.1f,\"full_ms\":%.1f,\"peak_rss_mb\":%.1f",
                ok ? width - 2 * border : 0, ok ? height - 2 * border : 0, previewMs, ok ? fullMs : -1.0, PeakRssMb());
  line += buffer;
  std::snprintf(buffer, sizeof buffer,
                ",\"times_ms\":{\"load\":%d,\"decode\":%d,\"scale\":%d,\"preinterpolate\":%d,\"half\":%d,"
                "\"lin\":%d,\"full\":%d}",
                int(g_timeLoad), int(g_timeDecode), int(g_timeScale), int(g_timePreinterpolate), int(g_timeHalf),
                int(g_timeLin), int(g_timeFull));
  line += buffer;
  line += ",\"date_taken\":" + JsonString(PublishedShotDetails().timestamp);
  line += ",\"raw\":";
  line += engine.m_isRawImage ? "true" : "false";
  line += ",\"stages\":[";
  for (size_t i = 0; i < stages.size(); ++i) line += (i ? ",\"" : "\"") + stages[i] + "\"";
  line += "]}";
  return line;
}

// The signal to raise at a step of an export's write (--raise-in-export).
struct RaiseInExport {
  std::string step;  // "opened", "band", "last-band", "written", "flushed"; empty: none
  int band = 0;      // for "band": which one, from 1
  int signal = 0;
  std::vector<std::filesystem::path> outputs;
  std::atomic<int> bandsWritten{0};
};
RaiseInExport g_raiseInExport;

// Parses STEP:SIGNAL; false when it is not one.
bool ParseRaiseInExport(const std::string& text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string step = text.substr(0, colon);
  char* end = nullptr;
  const long signal = std::strtol(text.c_str() + colon + 1, &end, 10);
  if (end == text.c_str() + colon + 1 || *end != '\0' || signal < 1 || signal >= NSIG) return false;
  if (step.starts_with("band-")) {
    const long band = std::strtol(step.c_str() + 5, &end, 10);
    if (end == step.c_str() + 5 || *end != '\0' || band < 1 || band > 1000000) return false;
    g_raiseInExport.step = "band";
    g_raiseInExport.band = int(band);
  } else if (step == "opened" || step == "last-band" || step == "written" || step == "flushed") {
    g_raiseInExport.step = step;
  } else {
    return false;
  }
  g_raiseInExport.signal = int(signal);
  return true;
}

void RaiseAtExportStep(halvex::WriteStep step, const std::filesystem::path& finalPath) {
  using halvex::WriteStep;
  RaiseInExport& r = g_raiseInExport;
  std::error_code error;
  const std::filesystem::path written = std::filesystem::absolute(finalPath, error);
  bool exported = false;
  for (const std::filesystem::path& output : r.outputs)
    exported = exported || std::filesystem::absolute(output, error) == written;
  if (!exported) return;
  bool now = false;
  switch (step) {
    case WriteStep::kOpened:
      r.bandsWritten = 0;
      now = r.step == "opened";
      break;
    case WriteStep::kBandWritten:
    case WriteStep::kLastBandWritten:
      now = (r.step == "band" && ++r.bandsWritten == r.band) ||
            (r.step == "last-band" && step == WriteStep::kLastBandWritten);
      break;
    case WriteStep::kAllWritten:
      now = r.step == "written";
      break;
    case WriteStep::kFlushed:
      now = r.step == "flushed";
      break;
  }
  if (now) ::raise(r.signal);
}

// Sets an option by its stored name (only checks it without `apply`); false
// for an unknown name or value.
bool SetOption(const std::string& assignment, bool apply = true) {
  using namespace halvex;
  const size_t equals = assignment.find('=');
  if (equals == std::string::npos) return false;
  const std::string name = assignment.substr(0, equals), value = assignment.substr(equals + 1);
  bool flag = false;
  const bool isFlag = value == "true" || value == "false" || value == "1" || value == "0";
  if (isFlag) flag = value == "true" || value == "1";
  long number = 0;
  char* end = nullptr;
  number = std::strtol(value.c_str(), &end, 10);
  const bool isNumber = !value.empty() && end != nullptr && *end == '\0' && number >= 0 && number <= 100000;
  if (name == "16BitTIFF" && isFlag) {
    if (apply) g_b16BitTiff = flag;
    return true;
  }
  if (name == "TIFFCompression" && isNumber) {
    if (apply) g_bTiffCompression = int(number);
    return true;
  }
  if (name == "TIFFEmbedICCProfile" && isFlag) {
    if (apply) g_bTiffEmbedIccProfile = flag;
    return true;
  }
  if (name == "JPEGEmbedICCProfile" && isFlag) {
    if (apply) g_bJpegEmbedIccProfile = flag;
    return true;
  }
  if (name == "JPEGEmbedEXIF" && isFlag) {
    if (apply) g_bJpegEmbedExif = flag;
    return true;
  }
  if (name == "JPEGQuality" && isNumber && number >= kJpegQualityMinimum && number <= kJpegQualityMaximum) {
    if (apply) g_jpegQuality = int(number);
    return true;
  }
  if (name == "ColorSpace" && isNumber && number <= 1) {
    if (apply) g_nColorSpace = int32_t(number);
    return true;
  }
  if (name == "DemosaicMethod" && isNumber && number <= 5) {
    if (apply) g_demosaicMethod = int32_t(number);
    return true;
  }
  // The save dialog's size options (kept for the run only). A percentage
  // above its range is refused by the export, which knows the mode.
  if (name == "ResizeMode" && isNumber && number >= 1 && number <= 3) {
    if (apply) g_resizeMode = int(number);
    return true;
  }
  if (name == "ResizeValue" && isNumber && ResizeValueInRange(2, int(number))) {
    if (apply) g_resizeValue = int(number);
    return true;
  }
  if (name == "ResizeMethod" && isNumber && number <= 5) {
    if (apply) g_resizeMethod = int(number);
    return true;
  }
  return false;
}

// One --export: the output and the options given before it.
struct ExportRequest {
  std::string output;
  std::vector<std::string> options;
};

// A file and the exports given before it.
struct ExportJob {
  std::string file;
  std::vector<ExportRequest> exports;
  int quarterTurnsRight = 0;
};

// The picture the sidecar's document is written for; empty without one.
std::filesystem::path SidecarImageOf(halvex::RenderWindow& engine) {
  std::lock_guard<std::mutex> guard(engine.m_sidecarLock);
  const auto document = std::static_pointer_cast<halvex::SidecarDocument>(engine.m_xmpMeta);
  return document ? document->Image() : std::filesystem::path();
}

// A sidecar write the engine held because the picture's name no longer
// holds the photograph it loaded is settled as the next picture's load would
// settle it, with no window to ask: written beside the picture where another
// program moved it, or nowhere when it is gone. Either is the line's warning
// (the one of a picture gone comes as its message).
void SettleHeldSidecarWrite(halvex::RenderWindow& engine, std::vector<std::string>& warnings, std::mutex& messageLock) {
  using namespace halvex;
  if (!engine.m_bSidecarWriteHeld) return;
  const std::filesystem::path before = SidecarImageOf(engine);
  engine.WriteLastSidecar();
  const std::filesystem::path after = SidecarImageOf(engine);
  if (after.empty() || after == before) return;
  std::lock_guard<std::mutex> guard(messageLock);
  warnings.push_back("The picture \"" + platform::DisplayName(before) +
                     "\" was renamed or moved by another program; it is now \"" + platform::DisplayName(after) + "\".");
}

// Opens each file in turn and saves it through the controller to each of
// its outputs, one frame every 5 ms as the render thread runs them; each
// image is loaded once. False when any file or export failed.
bool ExportThroughController(halvex::RenderWindow& engine, const std::vector<ExportJob>& jobs,
                             std::vector<std::string>& messages, std::vector<std::string>& warnings,
                             std::mutex& messageLock) {
  using namespace halvex;
  RenderController controller;
  controller.SetRenderWindow(&engine);
  bool allDone = true;
  for (size_t index = 0; index < jobs.size(); ++index) {
    const std::string& file = jobs[index].file;
    {
      std::lock_guard<std::mutex> guard(messageLock);
      warnings.clear();
    }
    const uint32_t loadingShownBefore = WatchLoadingState();
    controller.QueueLoadImage(std::filesystem::path(file), int32_t(index));
    auto start = Clock::now();
    if (jobs[index].quarterTurnsRight > 0) {
      // Turns asked for once the picture has loaded, its sidecar read.
      const uint64_t before = engine.RequestedGeneration();
      auto loadEnded = [&] {
        return engine.RequestedGeneration() > before && engine.FinishedGeneration() == engine.RequestedGeneration();
      };
      while (!loadEnded()) {
        controller.ApplyChanges();
        controller.Render(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // Clicks in quick succession: the next frame applies them together.
      for (int turn = 0; turn < jobs[index].quarterTurnsRight; ++turn) controller.RotateRight90();
    }
    for (const ExportRequest& request : jobs[index].exports) {
      for (const std::string& option : request.options) SetOption(option);
      {
        std::lock_guard<std::mutex> guard(messageLock);
        messages.clear();
      }
      controller.QueueSaveImage(std::filesystem::path(request.output));
      while (!controller.IsIdle()) {
        controller.ApplyChanges();
        controller.Render(nullptr);
        // A frame drawn into a window writes the sidecar after an edit; here
        // no frame is drawn.
        if (engine.m_bSidecarDirty.exchange(false) && RenderWindow::UsesSidecars()) engine.WriteSidecar();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      SettleHeldSidecarWrite(engine, warnings, messageLock);
      const double exportMs = Ms(start, Clock::now());
      bool loaded = false;
      std::string error;
      std::vector<std::string> pictureWarnings;
      {
        std::lock_guard<std::mutex> guard(messageLock);
        for (const auto& m : messages) error += (error.empty() ? "" : "; ") + m;
        pictureWarnings = warnings;
      }
      std::string line = WaitAndDescribe(engine, file, start, loadingShownBefore, true, &loaded, pictureWarnings);
      std::error_code ec;
      const bool written = error.empty() && std::filesystem::exists(request.output, ec);
      char buffer[128];
      std::snprintf(buffer, sizeof buffer,
                    ",\"export_ok\":%s,\"export_ms\":%.1f,\"write_ms\":%d,\"output\":", written ? "true" : "false",
                    exportMs, int(g_exportTime));
      line.pop_back();
      line += buffer + JsonString(request.output);
      if (!error.empty()) line += ",\"export_error\":" + JsonString(error);
      if (!written && loaded) line += ",\"error\":" + JsonString(error.empty() ? "the export wrote no file" : error);
      line += "}";
      allDone = allDone && loaded && written;
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      start = Clock::now();
    }
  }
  return allDone;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace halvex;
  bool rapid = false;
  std::vector<ExportRequest> exports;       // for the next file
  int quarterTurnsRight = 0;                // for the next file
  std::vector<std::string> pendingOptions;  // for the next --export
  std::vector<std::string> files;
  std::vector<ExportJob> jobs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rapid") {
      rapid = true;
    } else if (arg == "--demosaic" && i + 1 < argc) {
      const std::string v = argv[++i];
      if (v.size() != 1 || v[0] < '0' || v[0] > '5') {
        std::fprintf(stderr, "halvex-engine-run: demosaic method must be 0 to 5, not '%s'\n", v.c_str());
        return 2;
      }
      g_demosaicMethod = v[0] - '0';
    } else if (arg == "--option" && i + 1 < argc) {
      if (!SetOption(argv[++i], false)) {
        std::fprintf(stderr, "halvex-engine-run: unknown option or value '%s'\n", argv[i]);
        return 2;
      }
      pendingOptions.push_back(argv[i]);
    } else if (arg == "--raise-in-export" && i + 1 < argc) {
      if (!ParseRaiseInExport(argv[++i])) {
        std::fprintf(stderr, "halvex-engine-run: --raise-in-export takes STEP:SIGNAL, not '%s'\n", argv[i]);
        return 2;
      }
    } else if (arg == "--rotate-right") {
      ++quarterTurnsRight;
    } else if (arg == "--export" && i + 1 < argc) {
      exports.push_back({argv[++i], pendingOptions});
      pendingOptions.clear();
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      // Options after a file's last --export belong to that export.
      if (!exports.empty()) {
        for (const std::string& option : pendingOptions) exports.back().options.push_back(option);
        pendingOptions.clear();
      }
      files.push_back(arg);
      jobs.push_back({arg, std::move(exports), quarterTurnsRight});
      exports.clear();
      quarterTurnsRight = 0;
    }
  }
  // Every file of an export run has its exports; without exports the
  // options hold for the loads.
  bool exporting = false, someWithout = false;
  for (const ExportJob& job : jobs) (job.exports.empty() ? someWithout : exporting) = true;
  if (!exporting) {
    for (const std::string& option : pendingOptions) SetOption(option);
  } else if (!jobs.back().exports.empty()) {
    for (const std::string& option : pendingOptions) jobs.back().exports.back().options.push_back(option);
  }
  // A turn is saved with an export: without one it asks for nothing.
  bool turnWithoutExport = quarterTurnsRight > 0;
  for (const ExportJob& job : jobs) turnWithoutExport = turnWithoutExport || (job.quarterTurnsRight > 0 && !exporting);
  if (files.empty() || !exports.empty() || (exporting && (someWithout || rapid)) || turnWithoutExport) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // A run ended from outside leaves no half-written export behind.
  RemoveTemporaryFilesOnSignals({SIGTERM, SIGINT, SIGHUP});
  if (!g_raiseInExport.step.empty()) {
    for (const ExportJob& job : jobs)
      for (const ExportRequest& request : job.exports) g_raiseInExport.outputs.emplace_back(request.output);
    g_writeStepHook = &RaiseAtExportStep;
  }
  FailWritesBeyondTheFileSizeLimit();
  g_strDataFolder = DataFolderBesideExecutable();
  // Messages of the load thread: printed on the standard error stream.
  std::mutex messageLock;
  std::vector<std::string> messages, warnings;
  platform::set_message_box_handler([&](const std::string& text, const std::string& caption) {
    std::lock_guard<std::mutex> guard(messageLock);
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    // A picture that loaded with a warning (damaged data, a sidecar that
    // could not be read or written) still saves: the line carries the
    // warning (the engine keeps the damaged data's), and the export's result
    // is its own.
    if (caption == kEngineWarningCaption && text.starts_with(kDamagedFileMessage)) return;
    const bool sidecar = (caption == kEngineWarningCaption &&
                          (text.starts_with(kSidecarReadWarning) || text.starts_with(kSidecarWriteWarning) ||
                           IsOtherPhotographMessage(text))) ||
                         IsPictureGoneMessage(text);
    if (sidecar) warnings.push_back(text);
    else messages.push_back(text);
  });

  // Without a window there is no display; the controller's frame sharpens
  // the full-size image for the export as the window's frame does.
  RenderWindow::UseDisplay(false);
  g_engineHoldPoints.rawFileRead = &NoteLoadingStateAtDecode;
  RenderWindow* engine = CreateRenderWindow();
  bool allDone = true;
  if (exporting) {
    allDone = ExportThroughController(*engine, jobs, messages, warnings, messageLock);
  } else if (rapid) {
    const auto start = Clock::now();
    uint32_t loadingShownBefore = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      loadingShownBefore = WatchLoadingState();
      engine->LoadImage(std::filesystem::path(files[i]), int32_t(i));
    }
    std::printf("%s\n", WaitAndDescribe(*engine, files.back(), start, loadingShownBefore, false, &allDone).c_str());
  } else {
    for (size_t i = 0; i < files.size(); ++i) {
      const auto start = Clock::now();
      const uint32_t loadingShownBefore = WatchLoadingState();
      engine->LoadImage(std::filesystem::path(files[i]), int32_t(i));
      bool loaded = false;
      std::printf("%s\n", WaitAndDescribe(*engine, files[i], start, loadingShownBefore, false, &loaded).c_str());
      std::fflush(stdout);
      allDone = allDone && loaded;
    }
  }
  DestroyRenderWindow(engine);
  return allDone ? 0 : 1;
}
