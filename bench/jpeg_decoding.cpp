// What the JPEG reader costs on clean streams of a camera's size, as the
// program reads them: a 24-megapixel camera JPEG (6000 x 4000, colours
// sampled 2 x 1, quality 92, standard tables, no restart markers, a
// photograph's shading and sensor grain: about 9 MB) opened whole and decoded
// at an eighth for its thumbnail, and a camera's 1616 x 1080 preview (the
// same kind of content and coding, about 400 KB) decoded at a quarter for its
// thumbnail, alone and as the whole thumbnail of a raw file holding it. With
// the samples, the Canon G2's 640 x 480 preview decoded at a half. Each
// prints its time per decode and the coded megabytes read per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <turbojpeg.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/jpeg_reading.h"
#include "raw_converter/browse/thumbnail_making.h"
#include "support/sample_files.h"
#include "support/window_pictures.h"

namespace fs = std::filesystem;

namespace {

// A photograph's kind of content: shading across the frame, a few soft
// textures, and grain of a few levels, coded as cameras code it.
std::vector<uint8_t> CameraJpeg(int width, int height, int quality) {
  std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 3);
  uint32_t grain = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int texture = ((x / 7 + y / 11) % 9) * 3 + ((x * x / 97 + y) % 13);
      for (int c = 0; c < 3; ++c) {
        grain = grain * 1103515245u + 12345u;
        const int shade = 30 + (x * (c + 2) + y * (4 - c)) * 150 / (3 * (width + height));
        const int value = shade + texture + int((grain >> 16) % 21) - 10;
        pixels[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)] = uint8_t(value < 0     ? 0
                                                                                  : value > 255 ? 255
                                                                                                : value);
      }
    }
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> out;
  if (tjCompress2(handle, pixels.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_422, quality, 0) == 0)
    out.assign(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  return out;
}

struct Streams {
  std::vector<uint8_t> camera = CameraJpeg(6000, 4000, 92);
  std::vector<uint8_t> preview = CameraJpeg(1616, 1080, 90);
  std::vector<uint8_t> g2_preview;
  std::string folder;
  std::string preview_raw;
  Streams() {
    std::string pattern = (fs::temp_directory_path() / "halvex-jpeg-bench-XXXXXX").string();
    folder = mkdtemp(pattern.data());
    const halvex::gui_test::DngLayout layout{64, 48, 1, halvex::gui_test::Preview::jpeg_old, 1616, 1080, true};
    preview_raw = folder + "/preview.dng";
    halvex::gui_test::WriteFile(preview_raw, halvex::gui_test::MakeDngWithPreview(layout, preview));
    const fs::path g2 = fs::path(HALVEX_SAMPLES_DIR) / "digicam_corpus/Canon_PowerShot_G2_CRW_0304.CRW";
    if (fs::exists(g2)) {
      const std::vector<uint8_t> bytes = halvex::testing::read_file(g2);
      // The preview: the first JPEG stream of the file, to its end marker.
      for (size_t at = 0; at + 3 < bytes.size() && g2_preview.empty(); ++at)
        if (bytes[at] == 0xFF && bytes[at + 1] == 0xD8 && bytes[at + 2] == 0xFF)
          for (size_t end = at + 2; end + 1 < bytes.size(); ++end)
            if (bytes[end] == 0xFF && bytes[end + 1] == 0xD9) {
              g2_preview.assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(end + 2));
              break;
            }
    }
  }
  ~Streams() { fs::remove_all(folder); }
};

const Streams& TheStreams() {
  static const Streams streams;
  return streams;
}

void Decode(benchmark::State& state, const std::vector<uint8_t>& jpeg, bool whole) {
  if (jpeg.empty()) {
    state.SkipWithError("no stream (the G2's preview needs the samples)");
    return;
  }
  for (auto _ : state) {
    bool read;
    if (whole) {
      halvex::platform::JpegPicture picture;
      read = halvex::platform::DecodeJpeg(jpeg.data(), jpeg.size(), halvex::platform::kPictureJpegLimits, nullptr,
                                          &picture) == halvex::platform::JpegRefusal::none;
    } else {
      halvex::RgbImage picture;
      read = halvex::DecodeJpegScaled(jpeg.data(), jpeg.size(), &picture);
    }
    if (!read) state.SkipWithError("the clean stream was refused");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(jpeg.size()));
  state.counters["coded_MB"] = double(jpeg.size()) / 1e6;
}

void BM_CameraJpegOpenedWhole(benchmark::State& state) { Decode(state, TheStreams().camera, true); }
void BM_CameraJpegAtAnEighthForItsThumbnail(benchmark::State& state) { Decode(state, TheStreams().camera, false); }
void BM_CameraPreviewAtAQuarterForItsThumbnail(benchmark::State& state) { Decode(state, TheStreams().preview, false); }
void BM_G2PreviewAtAHalfForItsThumbnail(benchmark::State& state) { Decode(state, TheStreams().g2_preview, false); }
void BM_ThumbnailOfARawFileWithTheCameraPreview(benchmark::State& state) {
  for (auto _ : state)
    if (!halvex::MakeThumbnail(TheStreams().preview_raw, "", nullptr)) state.SkipWithError("no thumbnail");
}

}  // namespace

BENCHMARK(BM_CameraJpegOpenedWhole)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CameraJpegAtAnEighthForItsThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CameraPreviewAtAQuarterForItsThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_G2PreviewAtAHalfForItsThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThumbnailOfARawFileWithTheCameraPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
