// Frame time of a slider change on a 24-megapixel image through the engine's
// frame and the OpenGL display: the frame that rebuilds and uploads the
// colour table and draws the preview level, and the frame after it that
// converts and uploads the full-size tiles and draws them. Needs an X server
// (run under xvfb-run); the renderer is whatever GLX offers (llvmpipe here).
#include <benchmark/benchmark.h>

#include <GL/glew.h>
// GLEW before GLX; GL/glx.h so the GLX calls are the real ones.
#include <GL/glx.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "core/app_globals.h"
#include "decoder/decoder.h"
#include "decoder/input/buffer_pool.h"
#include "rawconverterlib/colour/colorprocessor.h"
#include "rawconverterlib/engine/pixel_buffer.h"
#include "rawconverterlib/engine/render_window.h"
#include "rawconverterlib/opengl/display_image.h"

namespace {

using namespace halvex;

constexpr int kWidth = 6000, kHeight = 4000, kBorder = 8;
constexpr int kViewWidth = 1200, kViewHeight = 800;

// A GLX compatibility context current without a drawable, drawing into a
// framebuffer object that stands for the window.
class OffscreenGl : public DisplaySurface {
 public:
  bool Open() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    const int fb[] = {GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display_, DefaultScreen(display_), fb, &count);
    if (!configs || count == 0) return false;
    using Create = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);
    auto create =
        reinterpret_cast<Create>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    const int attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                              3,
                              GLX_CONTEXT_MINOR_VERSION_ARB,
                              3,
                              GLX_CONTEXT_PROFILE_MASK_ARB,
                              GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB,
                              None};
    if (create) context_ = create(display_, configs[0], nullptr, True, attributes);
    XFree(configs);
    if (!context_ || !glXMakeContextCurrent(display_, None, None, context_)) return false;
    glewExperimental = GL_TRUE;
    glewInit();
    glGenFramebuffers(1, &framebuffer_);
    glGenRenderbuffers(1, &color_);
    glBindRenderbuffer(GL_RENDERBUFFER, color_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kViewWidth, kViewHeight);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  bool MakeCurrent() override { return true; }
  void SwapBuffers() override {
    // The frame is over when the renderer has finished it.
    GLubyte pixel[4];
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  }
  GLuint WindowFramebuffer() const override { return framebuffer_; }

 private:
  Display* display_ = nullptr;
  GLXContext context_ = nullptr;
  GLuint framebuffer_ = 0, color_ = 0;
};

// The engine with a finished 24-megapixel raw image, shown fitted to the view.
struct Scene {
  OffscreenGl gl;
  std::unique_ptr<RenderWindow> engine;

  bool Build() {
    if (!gl.Open()) return false;
    g_imageBorder = kBorder;
    engine = std::make_unique<RenderWindow>();
    RenderWindow& e = *engine;
    const int w = kWidth + 2 * kBorder, h = kHeight + 2 * kBorder;
    e.m_width = w;
    e.m_height = h;
    e.m_isRawImage = true;
    e.m_sharpen = 0.2f;
    e.m_fullImage = MakeFullImageBuffer(w, h);
    e.m_finalImage = static_cast<uint16_t*>(pool_alloc((uint64_t(w) * h + 16) * 6));
    e.m_halfImage = new PixelBuffer(w / 2, h / 2);
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 400.0f);
    {
      PixelBufferLock full(*e.m_fullImage);
      PixelBufferLock half(*e.m_halfImage);
      for (int y = 0; y < h; ++y) {
        uint16_t* row = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(full.pixels()) +
                                                    ptrdiff_t(y) * e.m_fullImage->rowStride);
        for (int x = 0; x < w; ++x) {
          for (int c = 0; c < 3; ++c) {
            const float base = 3000.0f + 30000.0f * float(x) / w * float(c + 1) / 3.0f + 15000.0f * float(y) / h;
            row[3 * x + c] = uint16_t(std::clamp(base + noise(rng), 0.0f, 65535.0f));
          }
        }
        std::memcpy(e.m_finalImage + size_t(y) * w * 3, row, size_t(w) * 6);
        if (y % 2 == 0 && y / 2 < h / 2) {
          for (int x = 0; x < w / 2; ++x)
            std::memcpy(half.pixels() + (size_t(y / 2) * (w / 2) + x) * 3, row + 6 * x, 6);
        }
      }
    }
    g_nColorSpace = 0;
    g_bMonitorProfile = false;
    auto& state = const_cast<DecoderState&>(e.ClutDecoderState());
    const float m[3][3] = {{3.2f, -1.5f, -0.5f}, {-0.95f, 1.85f, 0.04f}, {0.05f, -0.2f, 1.05f}};
    std::memcpy(state.color_matrix_1, m, sizeof m);
    std::memcpy(state.color_matrix_2, m, sizeof m);
    e.m_colorProcessor->FlagUsedCells(e.m_finalImage, w, h);

    e.m_displayImage = new DisplayImage();
    e.SetViewportSize(kViewWidth, kViewHeight);
    e.SetZoom(float(kViewWidth) / float(kWidth));
    // Loading, preview and full size, as after opening the image.
    g_bPreviewReady = g_bImageSizeReady = g_bNewImageData = true;
    e.Render(&gl);
    g_bFullVersionReady = true;
    e.Render(&gl);
    e.Render(&gl);
    return g_bShowingFullSize && g_bUseShaders;
  }
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One 6000 x 4000 scene serves every benchmark: building it is dear.
Scene* SharedScene(benchmark::State& state) {
  static Scene* scene = nullptr;
  static bool built = false;
  if (!scene) {
    scene = new Scene();
    built = scene->Build();
  }
  if (!built) {
    state.SkipWithError("no GLX context with framebuffer objects and shaders (run under xvfb-run)");
    return nullptr;
  }
  return scene;
}

void BM_SliderChangeFrame(benchmark::State& state) {
  Scene* scene = SharedScene(state);
  if (!scene) return;
  RenderWindow& e = *scene->engine;
  double tableFrame = 0, fullFrame = 0, clut = 0;
  float temperature = 5000.0f;
  for (auto _ : state) {
    temperature = temperature == 5000.0f ? 5100.0f : 5000.0f;
    e.m_colorProcessor->m_temperature = temperature;
    e.m_bClutDirty = true;
    const auto start = std::chrono::steady_clock::now();
    e.Render(&scene->gl);  // table rebuild and upload, preview drawn
    const double first = Seconds(start);
    clut += g_timeClut;
    const auto second = std::chrono::steady_clock::now();
    e.Render(&scene->gl);  // full-size tiles converted, uploaded and drawn
    const double after = Seconds(second);
    tableFrame += first;
    fullFrame += after;
    state.SetIterationTime(first + after);
  }
  const double n = double(state.iterations());
  state.counters["table_frame_ms"] = tableFrame / n * 1000.0;
  state.counters["full_frame_ms"] = fullFrame / n * 1000.0;
  state.counters["table_build_upload_ms"] = clut / n;
  state.SetLabel("6000 x 4000, shader path, " + std::string(reinterpret_cast<const char*>(glGetString(GL_RENDERER))) +
                 "; goal: both frames <= 60 ms");
}
BENCHMARK(BM_SliderChangeFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// Redrawing the fitted view alone (a pan or zoom costs this much).
void BM_RedrawFittedView(benchmark::State& state) {
  Scene* scene = SharedScene(state);
  if (!scene) return;
  DisplayImage& display = *scene->engine->m_displayImage;
  for (auto _ : state) {
    g_bRedrawDisplay = true;
    display.Draw();
  }
  state.SetLabel("1200 x 800 view, three colour passes through the table shader");
}
BENCHMARK(BM_RedrawFittedView)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
