// The controller's calls into the view work of the engine. With a display
// they are the engine's own view operations and frame. Without one (the
// headless driver) the engine's own view (RenderWindow::m_exportView) keeps
// the rotation and the crop that the export and the sidecar need, and the
// frame sharpens the finished full-size image for the export.
#include <algorithm>
#include <cmath>
#include <utility>

#include "rawconverterlib/engine/render_controller.h"

namespace halvex::engine_view {

namespace {
bool HasDisplay(const RenderWindow& engine) { return engine.m_displayImage != nullptr; }
}  // namespace

void OnMouseDown(RenderWindow& engine, const GLMouseState& state) {
  if (HasDisplay(engine)) engine.OnMouseDown(state);
}
void OnMouseDrag(RenderWindow& engine, const GLMouseState& state) {
  if (HasDisplay(engine)) engine.OnMouseDrag(state);
}
void OnMouseUp(RenderWindow& engine, const GLMouseState& state) {
  if (HasDisplay(engine)) engine.OnMouseUp(state);
}
void OnMouseWheel(RenderWindow& engine, const GLMouseState& state) {
  if (HasDisplay(engine)) engine.OnMouseWheel(state);
}

// Without a display there is no displayed pixel: the wish stays.
bool ReadPixel(RenderWindow& engine, int32_t x, int32_t y) {
  if (!HasDisplay(engine)) return false;
  uint16_t red = 0, green = 0, blue = 0;
  const bool read = engine.ReadPixel(red, green, blue, g_pickedColor, x, y);
  g_pickedRed = red;
  g_pickedGreen = green;
  g_pickedBlue = blue;
  return read;
}

void PickWhiteBalance(RenderWindow& engine, uint16_t red, uint16_t green, uint16_t blue) {
  engine.PickWhiteBalance(float(red), float(green), float(blue));
}

void SetZoom(RenderWindow& engine, float zoom) { engine.SetZoom(zoom); }
void SetViewOffset(RenderWindow& engine, int32_t x, int32_t y) { engine.SetViewOffset(x, y); }
void SetCropRatio(RenderWindow& engine, double ratio) { engine.SetCropRatio(ratio); }
void SetCropRatioFree(RenderWindow& engine) { engine.SetCropRatioFree(); }
void SetShowClipped(RenderWindow& engine, bool show) { engine.SetShowClipped(show); }

void ClearCrop(RenderWindow& engine, bool shown) {
  {
    std::lock_guard<std::mutex> guard(engine.m_exportViewLock);
    engine.m_exportView.cropSet = shown;
  }
  engine.ClearCrop(shown);
}

float GetRotation(RenderWindow& engine) {
  if (HasDisplay(engine)) return float(engine.GetRotation());
  std::lock_guard<std::mutex> guard(engine.m_exportViewLock);
  return float(engine.m_exportView.rotation);
}

void SetRotation(RenderWindow& engine, float angle) {
  if (HasDisplay(engine)) {
    engine.SetRotation(angle);
    return;
  }
  std::lock_guard<std::mutex> guard(engine.m_exportViewLock);
  engine.m_exportView.rotation = angle;
}

void FlipCropOrientation(RenderWindow& engine) {
  if (HasDisplay(engine)) {
    engine.FlipCropOrientation();
    return;
  }
  std::lock_guard<std::mutex> guard(engine.m_exportViewLock);
  std::swap(engine.m_exportView.cropWidth, engine.m_exportView.cropHeight);
}

namespace {
// Bounding box of the image without its border, turned by the rotation.
void HeadlessRotatedSize(RenderWindow& engine, float& width, float& height) {
  const double w = std::max(0, engine.m_width - 2 * g_imageBorder);
  const double h = std::max(0, engine.m_height - 2 * g_imageBorder);
  const double angle = GetRotation(engine);
  const double c = std::fabs(std::cos(angle)), s = std::fabs(std::sin(angle));
  width = float(w * c + h * s);
  height = float(w * s + h * c);
}
}  // namespace

void TakeNewImageSize(RenderWindow& engine) {
  if (HasDisplay(engine)) engine.TakeNewImageSize();
  else SetRotation(engine, g_orientationAngle);
}

float GetRotatedWidth(RenderWindow& engine) {
  if (HasDisplay(engine)) return engine.GetRotatedWidth();
  float width, height;
  HeadlessRotatedSize(engine, width, height);
  return width;
}

float GetRotatedHeight(RenderWindow& engine) {
  if (HasDisplay(engine)) return engine.GetRotatedHeight();
  float width, height;
  HeadlessRotatedSize(engine, width, height);
  return height;
}

// Without a window and a display (headless) the frame does the full-size
// work of the display's frame: the sharpen pass (with the noise blend once the
// noise image is there) fills the final image that the export reads, so that
// a headless save is the same picture as the window's.
void Render(RenderWindow& engine, DisplaySurface* surface) {
  // A frame into a window is the engine's own, which gives it its display.
  if (surface != nullptr || HasDisplay(engine)) {
    engine.Render(surface);
    return;
  }
  if (g_bImageSizeReady) {
    // A new image starts with its own rotation and crop (its sidecar's, or
    // none), never with the previous image's.
    std::lock_guard<std::mutex> guard(engine.m_exportViewLock);
    engine.m_exportView = {g_orientationAngle,   g_bCropSelection,   g_sidecarCropCenterX,
                           g_sidecarCropCenterY, g_sidecarCropWidth, g_sidecarCropHeight};
    g_bImageSizeReady = false;
    engine.m_viewGeneration = engine.RequestedGeneration();
  }
  bool fullSize = g_bFullVersionInterpolatedAndSharpened;
  if (g_bFullVersionReady) {
    g_bFullVersionReady = false;
    engine.m_bSharpenChanged = true;
    fullSize = true;
  }
  const bool noiseArrived = engine.m_noiseFiltered && engine.m_noiseLuminance > 0.001f;
  if (!fullSize || engine.m_finalImage == nullptr ||
      !(engine.m_bSharpenChanged || engine.m_bNoiseChanged || noiseArrived)) {
    return;
  }
  engine.m_bSharpenChanged = false;
  engine.m_bNoiseChanged = false;
  const bool filtered = engine.m_noiseFiltered.exchange(false);
  // The image library's images are final as the pipeline made them.
  if (engine.m_isRawImage && !engine.RunSharpenPass()) return;
  g_bFullVersionInterpolatedAndSharpened = true;
  if (filtered && g_bNoiseFilterReady) g_bFullVersionNoiseFiltered = true;
}

}  // namespace halvex::engine_view
