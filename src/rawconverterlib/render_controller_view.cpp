// The controller's calls into the view work of the engine. The display keeps
// the rotation, crop, zoom and pan; until it is attached here the engine's
// own view (RenderWindow::m_exportView) carries the rotation and the crop,
// which is all the export and the sidecar need, and the operations that
// only concern what is drawn have nothing to act on.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "rawconverterlib/render_controller.h"

namespace halvex::engine_view {

void OnMouseDown(RenderWindow&, const GLMouseState&) {}
void OnMouseDrag(RenderWindow&, const GLMouseState&) {}
void OnMouseUp(RenderWindow&, const GLMouseState&) {}
void OnMouseWheel(RenderWindow&, const GLMouseState&) {}
// No displayed pixel to read: the wish stays for a later frame.
bool ReadPixel(RenderWindow&, int32_t, int32_t) { return false; }
void PickWhiteBalance(RenderWindow&, uint16_t, uint16_t, uint16_t) {}
void SetZoom(RenderWindow&, float zoom) { g_zoom = zoom; }
void SetViewOffset(RenderWindow&, int32_t x, int32_t y) {
  g_viewOffsetX = x;
  g_viewOffsetY = y;
}
void SetCropRatio(RenderWindow& engine, double ratio) {
  engine.m_bCropRatioFixed = true;
  engine.m_cropRatio = ratio;
}
void SetCropRatioFree(RenderWindow& engine) { engine.m_bCropRatioFixed = false; }
void SetShowClipped(RenderWindow& engine, bool show) { engine.m_bShowClipped = show; }

void ClearCrop(RenderWindow& engine, bool shown) {
  {
    std::lock_guard<std::mutex> guard(engine.m_exportViewLock);
    engine.m_exportView.cropSet = shown;
  }
  g_bCropShown = shown;
  engine.SetSidecarDirty();
}

float GetRotation(RenderWindow& engine) {
  std::lock_guard<std::mutex> guard(engine.m_exportViewLock);
  return float(engine.m_exportView.rotation);
}

void SetRotation(RenderWindow& engine, float angle) {
  std::lock_guard<std::mutex> guard(engine.m_exportViewLock);
  engine.m_exportView.rotation = angle;
}

void FlipCropOrientation(RenderWindow& engine) {
  std::lock_guard<std::mutex> guard(engine.m_exportViewLock);
  std::swap(engine.m_exportView.cropWidth, engine.m_exportView.cropHeight);
}

namespace {
// Bounding box of the image without its border, turned by the rotation.
void RotatedSize(RenderWindow& engine, float& width, float& height) {
  const double w = std::max(0, engine.m_width - 2 * g_imageBorder);
  const double h = std::max(0, engine.m_height - 2 * g_imageBorder);
  const double angle = GetRotation(engine);
  const double c = std::fabs(std::cos(angle)), s = std::fabs(std::sin(angle));
  width = float(w * c + h * s);
  height = float(w * s + h * c);
}
}  // namespace

float GetRotatedWidth(RenderWindow& engine) {
  float width, height;
  RotatedSize(engine, width, height);
  return width;
}

float GetRotatedHeight(RenderWindow& engine) {
  float width, height;
  RotatedSize(engine, width, height);
  return height;
}

// The frame of an engine without a display (the headless driver): once the
// pipeline has finished the full-size image it becomes the output image the
// export reads, and the export may run. The display's frame sharpens it on
// the way; here it is taken as demosaiced.
void Render(RenderWindow& engine, void*) {
  if (engine.m_displayImage != nullptr) return;
  if (g_bImageSizeReady) {
    // A new image starts with its own rotation and crop (its sidecar's, or
    // none), never with the previous image's.
    std::lock_guard<std::mutex> guard(engine.m_exportViewLock);
    engine.m_exportView = {g_orientationAngle, g_bCropSelection, g_sidecarCropCenterX,
                           g_sidecarCropCenterY, g_sidecarCropWidth, g_sidecarCropHeight};
    g_bImageSizeReady = false;
  }
  if (!g_bFullVersionReady) return;
  g_bFullVersionReady = false;
  if (engine.m_isRawImage && engine.m_finalImage != nullptr && engine.m_fullImage) {
    PixelBuffer& full = *engine.m_fullImage;
    PixelBufferLock lock(full);
    const int32_t width = std::min<int32_t>(engine.m_width, full.visibleWidth);
    const int32_t height = std::min<int32_t>(engine.m_height, full.visibleHeight);
    const uint8_t* source = reinterpret_cast<const uint8_t*>(lock.pixels());
    uint16_t* out = engine.m_finalImage;
    const int64_t outRow = int64_t(engine.m_width) * 3;
#pragma omp parallel for schedule(static)
    for (int32_t y = 0; y < height; ++y) {
      std::memcpy(out + y * outRow, source + int64_t(y) * full.rowStride, size_t(width) * 6);
    }
  }
  g_bFullVersionInterpolatedAndSharpened = true;
}

}  // namespace halvex::engine_view
