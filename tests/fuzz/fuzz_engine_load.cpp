// fuzz-links: halvex_rawconverterlib
// fuzz-options: -close_fd_mask=2 -max_len=262144
// The engine's load-and-process pipeline, headless, on one file: the raw
// path (identification in the main instance, the support check, the loader,
// the levels, pre-interpolation, the half-size preview, the colour set-up
// and the full-size demosaic and noise reduction) and the 8-bit path for
// JPEG files (the program's own bounded reader) and PNG files (the image
// library). The last byte of the input chooses the file's
// extension (modulo 21) and the demosaic method (the rest, modulo 6); the
// bytes before it are the file. Raw files shorter than the pipeline's minimum
// are padded with zero bytes, so that small inputs reach the decoder. Files
// whose frame or picture is larger than 8,192 pixels (about 90 x 90) are
// passed over (raw frames by the engine's own cap, right after the
// identification it makes anyway): every step of the pipeline runs on a small picture as on a
// large one, a long narrow frame (1024 x 8) still spans two of the noise
// filter's tiles and many of the demosaics', and a larger one only costs
// time: the run's speed goes with the pixels of the frames it keeps.
// The engine reports failures through the message box hook, which discards
// them; its own prints go to the standard error stream, which the run closes.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include <algorithm>
#include <memory>
#include <vector>

#include <FreeImage.h>

#include "core/app_globals.h"
#include "decoder/load_protocol.h"
#include "platform/jpeg_reading.h"
#include "platform/message_box.h"
#include "rawconverterlib/engine/load_pipeline.h"
#include "rawconverterlib/engine/render_window.h"
#include "scratch_file.h"

namespace {

constexpr const char* kExtensions[] = {"dng", "cr2", "crw", "pef", "erf", "raw", "orf", "nef", "mrw", "kdc", "dcr",
                                       "arw", "srf", "sr2", "rwl", "rw2", "nrw", "raf", "srw", "jpg", "png"};
constexpr size_t kRawExtensions = 19;

constexpr uint64_t kMaxPixels = uint64_t{1} << 13;

// The size of the picture as the engine reads it; 0 when it refuses the
// file before decoding it. A JPEG is sized by the program's own walk of its
// markers, which the engine runs first (the image library's header-only load
// decodes every scan of a progressive JPEG at the size it declares); a PNG's
// header by the image library, which reads PNGs for the engine.
uint64_t picture_pixels(const uint8_t* data, size_t size, bool png) {
  if (!png) {
    halvex::platform::JpegHeader header;
    if (halvex::platform::InspectJpeg(data, size, halvex::platform::kPictureJpegLimits, &header) !=
        halvex::platform::JpegRefusal::none)
      return 0;
    return uint64_t(header.width) * uint64_t(header.height);
  }
  FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(data), DWORD(size));
  if (!memory) return 0;
  FIBITMAP* header = FreeImage_LoadFromMemory(FIF_PNG, memory, FIF_LOAD_NOPIXELS);
  uint64_t pixels = 0;
  if (header) {
    pixels = uint64_t(FreeImage_GetWidth(header)) * FreeImage_GetHeight(header);
    FreeImage_Unload(header);
  }
  FreeImage_CloseMemory(memory);
  return pixels;
}

struct Engine {
  halvex::fuzzing::ScratchFolder folder{"engine"};
  halvex::RenderWindow* window = nullptr;
  int32_t loads = 0;

  Engine() {
    // Two threads for the pipeline's parallel loops, asleep as soon as idle:
    // the run shares the machine.
    setenv("OMP_NUM_THREADS", "2", 0);
    setenv("OMP_WAIT_POLICY", "passive", 0);
    setenv("KMP_BLOCKTIME", "0", 0);
    // The data folder of the source tree: calibration profiles and the
    // working-space profile.
    halvex::g_strDataFolder =
        (std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "data" / "Program Data").lexically_normal();
    FreeImage_Initialise(FALSE);
    halvex::platform::set_message_box_handler([](const std::string&, const std::string&) {});
    halvex::RenderWindow::UseDisplay(false);
    // The engine refuses larger raw frames itself, right after its own
    // identification: the harness does not identify each file a second time.
    halvex::g_maxRawFramePixels = kMaxPixels;
    window = halvex::CreateRenderWindow();
  }
};

}  // namespace

// The address sanitizer keeps the pages of freed blocks instead of handing
// them back every few seconds: each hand-back flushed the address space of
// every core the engine's threads ran on, and the pages were faulted in again
// for the next picture. Every check stays as it is.
extern "C" const char* __asan_default_options() { return "allocator_release_to_os_interval_ms=-1"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Engine& engine = *new Engine;
  if (size < 1 || size > (size_t{1} << 22)) return 0;
  const uint8_t selector = data[size - 1];
  const size_t which = selector % std::size(kExtensions);
  halvex::g_demosaicMethod = int32_t(selector / std::size(kExtensions) % 6);
  const size_t length = size - 1;
  if (which >= kRawExtensions) {
    const uint64_t pixels = picture_pixels(data, length, std::string(kExtensions[which]) == "png");
    if (pixels > kMaxPixels) return 0;
  }
  const size_t at_least = which < kRawExtensions ? size_t(halvex::kMinimumRawFileBytes) : 0;
  const std::filesystem::path path =
      engine.folder.write(std::string("image.") + kExtensions[which], data, length, at_least);
  if (path.empty()) return 0;
  halvex::RenderWindow& w = *engine.window;
  w.LoadImage(path, engine.loads++);
  // Asleep until the load thread's run of the request has ended.
  w.WaitForLoad();
  return 0;
}
