// The engine's frame on the render thread: choosing between the half-size
// preview and the full-size image, rebuilding the colour table after an
// adjustment, the histogram, sharpening, converting and uploading tiles,
// drawing, the thumbnail read-back and the sidecar write; and the pixel
// read-out and white-balance pick, which use the same table lookup.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/app_state.h"
#include "core/precondition.h"
#include "decoder/decoder.h"
#include "rawconverterlib/colour/colorprocessor.h"
#include "rawconverterlib/engine/binomial_blur.h"
#include "rawconverterlib/engine/noise_reduction.h"
#include "rawconverterlib/engine/pixel_buffer.h"
#include "rawconverterlib/engine/render_window.h"
#include "rawconverterlib/export/export.h"
#include "rawconverterlib/opengl/display_image.h"

namespace halvex {

// ---------------------------------------------------------------- table lookup

void RenderWindow::LookupDisplayColor(const ColorProcessor& processor, uint16_t r, uint16_t g, uint16_t b,
                                      uint8_t out[4]) {
  // The table yields a float point, which nearbyint rounds to the nearest whole number. The mask
  // keeps the low byte and does not clamp: 254.6 becomes 255, but 256 would wrap to 0.
  const uint16_t in[3] = {r, g, b};
  float point[4];
  LookupClutPoint(processor.m_clut, processor.m_clutSize, in, point);
  for (int lane = 0; lane < 4; ++lane) out[lane] = uint8_t(int(std::nearbyint(point[lane])) & 0xFF);
}

namespace {

// Truncating to 32 bits wraps after about 49.7 days. Differences of two readings stay right across
// the wrap because the subtraction is unsigned.
uint32_t Milliseconds() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// The rotation and crop the export and the sidecar write see are the display's.
RenderWindow::ExportView RenderWindow::CurrentExportView() {
  // With a display the live fields are read without the lock. An engine without one answers from
  // the stored view, which is copied under its lock.
  if (const DisplayImage* display = m_displayImage) {
    ExportView view;
    view.rotation = display->m_rotation;
    view.cropSet = display->m_cropMode;
    view.cropCenterX = display->m_cropCentreX;
    view.cropCenterY = display->m_cropCentreY;
    view.cropWidth = display->m_cropWidth;
    view.cropHeight = display->m_cropHeight;
    return view;
  }
  std::lock_guard<std::mutex> guard(m_exportViewLock);
  return m_exportView;
}

// ---------------------------------------------------------------- the frame

void RenderWindow::Render(DisplaySurface* surface) {
  // A frame drawn into a window is what gives the engine a display; engines
  // that are never rendered (the headless driver) stay without one.
  if (surface) UseDisplay(true);
  // A null surface still renders if an earlier call has already created the display.
  DisplayImage* display = m_displayImage;
  if (!display) return;
  // The size has to reach the display before RenderFrame runs. Should the flag be raised again in
  // between, RenderFrame sees it and draws just the loading state, leaving the new picture to the
  // next call.
  if (g_bImageSizeReady) {
    TakeNewImageSize();
    g_bImageSizeReady = false;
    m_bNewImage = true;
  }
  display->Init(surface);
  RenderFrame();
}

// A size of 0 by 0 takes the picture off the display, and the redraw flag asks for a frame that
// shows it gone.
void RenderWindow::ShowNoPicture() {
  if (!m_displayImage) return;
  m_displayImage->SetImageSize(0, 0);
  g_bRedrawDisplay = true;
}

// The border lies on both sides of the stored image and is not shown: a width of 6000 with a
// border of 4 gives the display 5992 columns.
void RenderWindow::TakeNewImageSize() {
  if (!m_displayImage) return;
  const int32_t border = g_imageBorder;
  m_displayImage->SetImageSize(m_width - 2 * border, m_height - 2 * border);
  m_displayImage->m_rotation = g_orientationAngle;
  g_bRedrawDisplay = true;
}

namespace {

// The engine's diagnostics for the statistics overlay, read as they stand.
void FillStatistics(DisplayStatistics& s) {
  const Decoder& d = main_decoder();
  s.blackLevel = int(d.black_level);
  for (int i = 0; i < 4; ++i) s.channelBlack[i] = int(d.channel_black[i]);
  s.isoPosition = d.iso_position;
  s.baselineExposure = d.baseline_exposure;
  s.gainControl = d.gain_control;
  s.flip = int(d.orientation);
  s.rm = g_measuredWhitePoint;
  s.timeSharpen = g_timeSharpen;
  s.timeNoiseFilter = int(g_timeNoiseFilter);
  s.timeLoad = g_timeLoad;
  s.timeDecode = g_timeDecode;
  s.timeScale = g_timeScale;
  s.timePreinterpolate = g_timePreinterpolate;
  s.timeLinearise = g_timeLin;
  s.timeFull = g_timeFull;
  s.timeHalf = g_timeHalf;
  s.timeSave = g_exportTime;
  s.timeClut = g_timeClut;
  s.timeConversion = g_timeConversion;
  s.readOutSamples[0] = g_pickedRed;
  s.readOutSamples[1] = g_pickedGreen;
  s.readOutSamples[2] = g_pickedBlue;
  for (int i = 0; i < 3; ++i) s.readOutColor[i] = g_pickedColor[i];
  s.readOutX = g_readOutX;
  s.readOutY = g_readOutY;
}

void DrawDisplay(DisplayImage& display) {
  // The diagnostics are gathered just for frames that show them, so other frames skip the copying.
  display.m_showDiagnostics = g_bShowDiagnostics != 0;
  if (display.m_showDiagnostics) FillStatistics(display.m_statistics);
  display.Draw();
}

}  // namespace

void RenderWindow::RenderFrame() {
  DisplayImage& display = *m_displayImage;
  ColorProcessor* processor = m_colorProcessor;

  // Loading: only the loading state is drawn. So is a picture whose size
  // came after this frame looked for it: the next frame starts it from its
  // preview, which would otherwise follow its full size and stay.
  if (!g_bNewImageData || g_bImageSizeReady) {
    display.m_level = 1;
    display.RestartTileUpload();
    display.FreeStagingBuffer();
    DrawDisplay(display);
    return;
  }

  // A new image takes its angle and crop from the sidecar.
  if (m_bNewImage) {
    // These values are copied once per image. Afterwards the display's own angle and crop are the
    // live ones, which CurrentExportView reads.
    display.m_rotation = g_orientationAngle;
    const bool crop = g_bCropSelection;
    display.m_cropMode = crop;
    g_bCropShown = crop;
    if (crop) {
      display.m_cropCentreX = g_sidecarCropCenterX;
      display.m_cropCentreY = g_sidecarCropCenterY;
      display.m_cropWidth = g_sidecarCropWidth;
      display.m_cropHeight = g_sidecarCropHeight;
    }
    g_bRedrawDisplay = true;
  }

  // Table changed since the last frame.
  const bool tableChanged = m_bClutDirty;
  // The flag was sampled before the stage switch below sets it again, so a new image or an
  // arriving full size does not count as an adjustment here. Such a frame still rebuilds the
  // table, but is not forced back to the preview by the level choice.
  if (tableChanged) {
    g_bThumbnailRefreshPending = true;
    g_stripIndex = m_stripIndex.load();
    std::lock_guard<std::mutex> hold(m_lock);
    m_shownFolder = m_loadingFolder;
  }

  // Stage switch.
  bool uploadPreview = false;
  // A new image goes before an arriving full size. If both are flagged, this frame starts the
  // preview, and g_bFullVersionReady stays set for the next frame to take.
  if (m_bNewImage) {
    display.m_showClipped = m_bShowClipped;
    display.m_level = 1;
    m_bClutDirty = true;
    // The scale is the pixel count of the level shown: a 6000 by 4000 image gives 3000 * 2000 =
    // 6000000 for the preview and four times that for the full size.
    m_histogram.SetScale((m_width / 2) * (m_height / 2));
    g_bShowingFullSize = false;
    uploadPreview = true;
    m_bNewImage = false;
    m_viewGeneration = RequestedGeneration();
  } else if (g_bFullVersionReady) {
    display.m_level = 0;
    m_bClutDirty = true;
    m_histogram.SetScale(m_width * m_height);
    m_bSharpenChanged = true;
    // The full size counts as ready for exports only once the sharpen pass
    // below has filled the final image.
    m_bFullSizeArrived = true;
    g_bShowingFullSize = true;
    g_bFullSizePending = true;
    g_bFullVersionReady = false;
  }

  // Level choice: every adjustment shows on the preview first.
  bool readBackThumbnail = false;
  // An adjustment costs two steps: this frame shows the preview with the new table and marks the
  // full size as pending, and a later frame without a fresh change goes through showFullSize to
  // bring it back.
  if (tableChanged) {
    display.m_level = 1;
    m_histogram.SetScale((m_width / 2) * (m_height / 2));
    g_bFullSizePending = true;
    g_bShowingFullSize = false;
  } else {
    // Shown once it has arrived, not once it is sharpened: the sharpen pass
    // runs only while the full size is shown, so an adjustment in the frame
    // that took it would otherwise keep it off the screen for good.
    auto showFullSize = [&] {
      if (g_bFullSizePending && m_bFullSizeArrived && !g_bHoldPreview) {
        // The drawn level is taken before m_level changes, so that the comparison below asks for a
        // redraw just when the switch alters what is on the screen.
        const int drawn = display.DrawnLevel();
        display.m_level = 0;
        m_histogram.SetScale(m_width * m_height);
        // Zoomed out below one half, the half-size level stays on the screen.
        RefreshShownTiles(false, display.DrawnLevel() != drawn);
        g_bShowingFullSize = true;
        g_bFullSizePending = false;
        // The mark set by adjustments is used up here, so a run of quick changes leads to one
        // read-back, once the full size is shown again.
        if (g_bThumbnailRefreshPending) {
          g_stripIndex = m_stripIndex.load();
          readBackThumbnail = true;
          g_bThumbnailRefreshPending = false;
        }
      }
    };
    showFullSize();
    // A finished noise filter matters just while its strength is above 0.001. Below that
    // m_noiseFiltered stays set until some pass runs and the exchange below clears it.
    const bool noiseArrived = m_noiseFiltered && m_noiseLuminance > 0.001f;
    // This comes after showFullSize, so a full size that has just been switched in can be
    // sharpened in the same frame.
    if (g_bShowingFullSize && (m_bSharpenChanged || m_bNoiseChanged || noiseArrived)) {
      m_bSharpenChanged = false;
      m_bNoiseChanged = false;
      const bool filtered = m_noiseFiltered.exchange(false);
      // Raw images get their final image from the sharpen pass. Others already have theirs, so
      // just the table cells they use are flagged and the table is marked for rebuilding.
      if (m_isRawImage) {
        if (RunSharpenPass()) g_bFullVersionInterpolatedAndSharpened = true;
      } else {
        if (processor) {
          processor->FlagUsedCells(m_finalImage, m_width, m_height);
          m_bClutDirty = true;
        }
        g_bFullVersionInterpolatedAndSharpened = true;
      }
      if (filtered && g_bNoiseFilterReady) g_bFullVersionNoiseFiltered = true;
    }
  }

  // Colour table and tiles.
  bool converted = false, announceHistogram = false;
  uint32_t conversionStart = 0;
  if (!g_bAbortProcessing) {
    if (m_bClutDirty && processor) {
      const uint32_t t = Milliseconds();
      // The order matters: the table is rebuilt first, because the display's upload, the histogram
      // and, without shaders, the tile conversion below all read it.
      processor->BuildClut(ClutDecoderState());
      display.UploadColorTable();
      // The histogram is announced for the preview level alone, and the ready flag goes up near
      // the end of the frame, after the counts have been filled.
      announceHistogram = display.m_level == 1;
      g_timeClut = int32_t(Milliseconds() - t);
      RefreshShownTiles(uploadPreview, true);
      m_histogram.Clear();
      if (g_bUseShaders && m_halfImage) {
        PixelBufferLock lock(*m_halfImage);
        ComputeHistogram(lock.pixels(), m_width / 2);
      }
      m_bClutDirty = false;
    }
    converted = true;
    conversionStart = Milliseconds();
    display.RestartTileUpload();
    if (!g_bShowingFullSize) {
      // With shaders the preview tiles do not depend on the table, so they are uploaded just for a
      // new preview. Without shaders the colours are part of the tiles and each pass goes through
      // the upload again.
      if ((!g_bUseShaders || uploadPreview) && m_halfImage) {
        PixelBufferLock lock(*m_halfImage);
        display.m_level = 1;
        UploadPreviewTiles(lock.pixels(), m_width / 2);
      }
    } else if (m_finalImage) {
      display.m_level = 0;
      UploadFullTiles(m_finalImage, m_width);
    }
    // An abort during the full-size upload may leave tiles missing, so that frame is not drawn.
    // The preview upload does not stop for an abort and can still be drawn.
    if (!(g_bAbortProcessing && g_bShowingFullSize)) {
      display.FreeStagingBuffer();
      DrawDisplay(display);
    }
  }

  // Thumbnail for the strip.
  if (readBackThumbnail) {
    // Both ways of reading back come before the post, so the canvas handler is told to refresh
    // after the read-back has been called.
    if (g_bNoFramebuffer) {
      ReadBackThumbnailSoftware();
    } else {
      display.ReadBackPreview();
    }
    PostGuiUpdate(g_pThumbnailCanvasHandler, GuiUpdate::kRefresh);
  }

  // The controller copies the histogram once it is announced.
  if (announceHistogram) m_bHistogramReady = true;

  // The sidecar follows every adjustment.
  if (m_bSidecarDirty) {
    // The mark is cleared even when sidecars are not in use, so switching them on later does not
    // by itself write the earlier adjustment.
    if (UsesSidecars()) WriteSidecar();
    m_bSidecarDirty = false;
  }

  // Slow conversions show in the statistics.
  if (converted) {
    const uint32_t elapsed = Milliseconds() - conversionStart;
    // Shorter conversions leave the last slow figure standing: 40 ms followed by 10 ms still shows
    // 40.
    if (elapsed > 25) g_timeConversion = int32_t(elapsed);
  }
}

// ---------------------------------------------------------------- tiles

void RenderWindow::RefreshShownTiles(bool newPreview, bool redraw) {
  // At level 0 the need for new pixels comes from m_fullTilesCurrent, which RunSharpenPass clears;
  // at the preview level the caller states it. A mere table change on the shader path therefore
  // ends in a redraw without any upload.
  DisplayImage& display = *m_displayImage;
  // On the shader path a tile holds the picture's encoded samples, which a
  // new colour table leaves as they are: only new pixels are uploaded again.
  // The fixed-function path bakes the table's colours into its tiles.
  const bool newPixels = display.m_level == 0 ? !m_fullTilesCurrent : newPreview;
  if (g_bUseShaders && !newPixels) {
    if (redraw) g_bRedrawDisplay = true;
    return;
  }
  display.InvalidateTiles();
  if (display.m_level == 0) m_fullTilesCurrent = true;
}

void RenderWindow::UploadFullTiles(const uint16_t* source, int32_t rowWidth) {
  DisplayImage& display = *m_displayImage;
  const int32_t border = g_imageBorder;
  // The abort is looked at between tiles, so a tile once begun is filled and uploaded whole.
  while (!g_bAbortProcessing) {
    std::unique_ptr<PboTile> tile = display.NextTileUpload();
    if (!tile) break;
    const int tx = tile->GetX(), ty = tile->GetY(), tw = tile->GetWidth(), th = tile->GetHeight();
    if (g_bUseShaders) {
      uint16_t* out = reinterpret_cast<uint16_t*>(tile->Map());
      for (int y = 0; y < th; ++y) {
        // Tile positions leave out the border, while the source includes it. With a border of 4,
        // the first pixel of a tile at x 256, y 0 is read from column 260 of row 4.
        const uint16_t* in = source + (size_t(border + ty + y) * size_t(rowWidth) + size_t(border + tx)) * 3;
        uint16_t* o = out + size_t(y) * kTileSize * 4;
        for (int x = 0; x < tw; ++x, in += 3, o += 4) {
          // The full 16-bit sample is the index, so the table must hold 65536 entries.
          o[0] = g_aSqrtTable[in[0]];
          o[1] = g_aSqrtTable[in[1]];
          o[2] = g_aSqrtTable[in[2]];
          o[3] = 255;
        }
        // After the loop o points just past the last pixel, and one pixel of four 16-bit lanes is
        // cleared there. In a tile of full width that write would land in the next row, or past
        // the buffer after the last one.
        if (tw < kTileSize) std::memset(o, 0, 8);
      }
      if (th < kTileSize) {
        // Below a short tile comes one row filled with 255 and then, if there is still room, one
        // row of zeros. The second check keeps the clear inside the tile when th is kTileSize - 1.
        uint16_t* next = out + size_t(th) * kTileSize * 4;
        std::fill(next, next + size_t(kTileSize) * 4, uint16_t(255));
        if (th + 1 < kTileSize) std::memset(next + size_t(kTileSize) * 4, 0, size_t(kTileSize) * 8);
      }
      tile->Upload16();
    } else {
      const ColorProcessor& processor = *m_colorProcessor;
      // The tile is mapped and uploaded outside the parallel loop. Inside it each row writes its
      // own part of the buffer, so the threads need no lock.
      uint8_t* out = tile->Map();
#pragma omp parallel for schedule(dynamic, 32)
      for (int y = 0; y < th; ++y) {
        const uint16_t* in = source + (size_t(border + ty + y) * size_t(rowWidth) + size_t(border + tx)) * 3;
        uint8_t* o = out + size_t(y) * kTileSize * 4;
        for (int x = 0; x < tw; ++x, in += 3, o += 4) LookupDisplayColor(processor, in[0], in[1], in[2], o);
      }
      // At most two rows after the picture are cleared, and the limit of kTileSize keeps this
      // within the buffer.
      for (int y = th; y < std::min(th + 2, kTileSize); ++y) {
        std::memset(out + size_t(y) * kTileSize * 4, 0, size_t(kTileSize) * 4);
      }
      tile->Upload();
    }
  }
}

void RenderWindow::UploadPreviewTiles(const uint16_t* source, int32_t rowWidth) {
  DisplayImage& display = *m_displayImage;
  // The preview has half the resolution, so its border is half as wide.
  const int32_t margin = g_imageBorder / 2;
  const bool shaders = g_bUseShaders;
  const ColorProcessor* processor = m_colorProcessor;
  // Without shaders the colours come from the processor's table. Leaving before the first
  // NextTileUpload takes no tile that could not be filled.
  if (!shaders && !processor) return;
  // The half-size level rounds odd sizes up, the preview down: without a
  // border the last column and row of the level repeat the preview's last.
  const int32_t previewRows = m_halfImage ? m_halfImage->visibleHeight : (m_height / 2);
  if (rowWidth <= 0 || previewRows <= 0) return;
  while (std::unique_ptr<PboTile> tile = display.NextTileUpload()) {
    const int tx = tile->GetX(), ty = tile->GetY(), tw = tile->GetWidth(), th = tile->GetHeight();
    uint8_t* out = tile->Map();
#pragma omp parallel for schedule(static)
    for (int y = 0; y < th; ++y) {
      // With a height of 4001 and no border the level has 2001 rows and the preview 2000, so row
      // 2000 reads row 1999 again.
      const int32_t sy = std::min(margin + ty + y, previewRows - 1);
      const uint16_t* row = source + size_t(sy) * size_t(rowWidth) * 3;
      for (int x = 0; x < tw; ++x) {
        const uint16_t* in = row + size_t(std::min(margin + tx + x, rowWidth - 1)) * 3;
        if (shaders) {
          uint16_t* o = reinterpret_cast<uint16_t*>(out) + (size_t(y) * kTileSize + size_t(x)) * 4;
          o[0] = g_aSqrtTable[in[0]];
          o[1] = g_aSqrtTable[in[1]];
          o[2] = g_aSqrtTable[in[2]];
          o[3] = 255;
        } else {
          LookupDisplayColor(*processor, in[0], in[1], in[2], out + (size_t(y) * kTileSize + size_t(x)) * 4);
        }
      }
    }
    if (shaders) {
      // A row holds kTileSize pixels of 8 bytes here, so this clears exactly one row after the
      // picture.
      if (th < kTileSize) std::memset(out + size_t(th) * kTileSize * 8, 0, size_t(kTileSize) * 8);
      tile->Upload16();
    } else {
      for (int y = th; y < std::min(th + 2, kTileSize); ++y) {
        std::memset(out + size_t(y) * kTileSize * 4, 0, size_t(kTileSize) * 4);
      }
      tile->Upload();
    }
  }
}

// ---------------------------------------------------------------- histogram

void RenderWindow::ComputeHistogram(const uint16_t* preview, int32_t rowWidth) {
  // The counts are added to what the histogram holds, so the caller must clear it first. Old
  // counts would also be doubled at the end.
  if (!m_colorProcessor) return;
  const int32_t m = g_imageBorder;
  const int32_t rows = (m_height - 2 * m) / 2, columns = (m_width - 2 * m) / 2;
  // One pixel in 32 is looked up, every second row and every sixteenth column. A 3000 by 2000
  // preview gives 1000 * 188 = 188000 samples, which the doubling below turns into 376000 counts
  // per channel.
  for (int32_t y = 0; y < rows; y += 2) {
    for (int32_t x = 0; x < columns; x += 16) {
      const uint16_t* p = preview + (size_t(m / 2 + y) * size_t(rowWidth) + size_t(m / 2 + x)) * 3;
      uint8_t color[4];
      LookupDisplayColor(*m_colorProcessor, p[0], p[1], p[2], color);
      ++m_histogram.red[color[0]];
      ++m_histogram.green[color[1]];
      ++m_histogram.blue[color[2]];
    }
  }
  for (int i = 0; i < 256; ++i) {
    m_histogram.red[i] *= 2;
    m_histogram.green[i] *= 2;
    m_histogram.blue[i] *= 2;
  }
}

// ---------------------------------------------------------------- sharpening

namespace {

inline uint16_t ClampSample(int32_t v) { return uint16_t(std::clamp(v, 0, 65535)); }

}  // namespace

bool RenderWindow::RunSharpenPass() {
  const uint32_t start = Milliseconds();
  if (g_bAbortProcessing || !m_finalImage) return false;
  // The tiles are marked as out of date before the final image is written, so the next refresh at
  // level 0 uploads the new pixels.
  m_fullTilesCurrent = false;
  const int32_t width = m_width, height = m_height;
  if (g_bNoiseFilterReady && m_noiseLuminance > 0.001f && m_denoisedImage) {
    RunNoiseSharpenPass();
  } else {
    // The strength is in 256ths, and a sharpen value of 1.0 gives 127. At 0 the pass copies the
    // source samples unchanged.
    const int32_t t = int32_t(m_sharpen * 255.0f * 0.5f);
    HALVEX_REQUIRE(m_fullImage != nullptr, "px != 0");
    PixelBuffer& full = *m_fullImage;
    PixelBufferLock lock(full);
    const uint8_t* px = reinterpret_cast<const uint8_t*>(lock.pixels());
    const ptrdiff_t stride = full.rowStride;
    uint16_t* out = m_finalImage;
    // The rows to sharpen are 2 to height - 3, rounded up to blocks of 16: a height of 100 gives 6
    // blocks, 101 gives 7, and heights under 4 give none.
    const int32_t blocks = (height - 4 + 15) / 16;
    // Each thread's copy of 20 source rows, as wide as the image.
    const size_t rowSamples = size_t(width) * 3;
#pragma omp parallel
    {
      // Twenty rows are the 16 of a block and two more on either side. The array starts
      // uninitialised, and the copy below fills each row that the filter reads.
      const auto rowsCopy = std::make_unique_for_overwrite<int32_t[]>(rowSamples * 20);
#pragma omp for schedule(static)
      for (int32_t block = 0; block < blocks; ++block) {
        const int32_t first = 2 + block * 16;
        const int32_t last = std::min(first + 16, height - 2);
        // Rows first - 2 .. last + 1 of the source.
        for (int32_t r = first - 2; r < last + 2; ++r) {
          // The stride counts bytes, so the row is found on the byte pointer before the cast to
          // samples.
          const uint16_t* src = reinterpret_cast<const uint16_t*>(px + ptrdiff_t(r) * stride);
          int32_t* dst = rowsCopy.get() + size_t(r - (first - 2)) * rowSamples;
          for (size_t i = 0; i < rowSamples; ++i) dst[i] = src[i];
        }
        for (int32_t y = first; y < last; ++y) {
          const int32_t* row = rowsCopy.get() + size_t(y - (first - 2)) * rowSamples;
          const int32_t* up = row - rowSamples;
          const int32_t* down = row + rowSamples;
          uint16_t* o = out + size_t(y) * rowSamples;
          // The outer two rows and columns are not written here, so the final image keeps whatever
          // it held there.
          for (int32_t x = 2; x < width - 2; ++x) {
            for (int c = 0; c < 3; ++c) {
              const size_t i = size_t(x) * 3 + c;
              const int32_t p = row[i];
              const int32_t edges = up[i] + down[i] + row[i - 3] + row[i + 3];
              const int32_t corners = up[i - 3] + up[i + 3] + down[i - 3] + down[i + 3];
              // The weights 12, -2 and -1 add up to zero, so flat areas stay as they are. With t
              // at 127, a sample of 1000 among neighbours of 900 gives a difference of 1200, and
              // 1200 * 127 >> 8 adds 595, making 1595.
              o[i] = ClampSample(p + ((t * (12 * p - 2 * edges - corners)) >> 8));
            }
          }
        }
      }
    }
  }
  g_timeSharpen = int32_t(Milliseconds() - start);
  if (m_colorProcessor) {
    // The cells are flagged from the finished samples, whose colours may differ from the source's.
    // The dirty mark then makes RenderFrame rebuild the table in the same frame, unless processing
    // is aborted.
    m_colorProcessor->FlagUsedCells(m_finalImage, width, height);
    m_bClutDirty = true;
  }
  // An abort raised during the pass is reported as false, and the caller then does not mark the
  // full version as sharpened.
  return !g_bAbortProcessing;
}

void RenderWindow::RunNoiseSharpenPass() {
  const int32_t width = m_width, height = m_height;
  const size_t rowSamples = size_t(width) * 3;
  // The blurred copy is packed without row padding, hence its stride of rowSamples * 2 bytes,
  // while the two source buffers keep strides of their own.
  std::vector<uint16_t> blurred(rowSamples * size_t(height));
  PixelBuffer& denoised = *m_denoisedImage;
  HALVEX_REQUIRE(m_fullImage != nullptr, "px != 0");
  PixelBuffer& full = *m_fullImage;
  // Both locks are held to the end of the method, because the row pointers below go straight into
  // the locked buffers.
  PixelBufferLock denoisedLock(denoised);
  PixelBufferLock fullLock(full);
  const uint8_t* nf = reinterpret_cast<const uint8_t*>(denoisedLock.pixels());
  const uint8_t* fp = reinterpret_cast<const uint8_t*>(fullLock.pixels());
  BlurBinomial3x3(denoisedLock.pixels(), denoised.rowStride, blurred.data(), ptrdiff_t(rowSamples * 2), width, height);
  const int32_t t = int32_t(m_sharpen * 255.0f * 0.5f);
  // The share of the denoised image is in 256ths. At 0.25 it is 64, so a denoised 1000 and an
  // original 1200 mix to (64000 + 230400) >> 8 = 1150.
  const int32_t mix = int32_t(m_noiseLuminance * 256.0f);
  const float k = EstimateNoiseLevel() * 0.001f * 0.02f + 3.0f;
  // The limit is squared to match the squared difference below. An estimate of 0 gives k = 3 and a
  // limit of 9, so the green samples must differ by at least 4 to count as an edge.
  const int32_t threshold = int32_t(k * k);
  uint16_t* out = m_finalImage;
#pragma omp parallel for schedule(static)
  for (int32_t y = 2; y < height - 2; ++y) {
    const uint16_t* nrow = reinterpret_cast<const uint16_t*>(nf + ptrdiff_t(y) * denoised.rowStride);
    const uint16_t* frow = reinterpret_cast<const uint16_t*>(fp + ptrdiff_t(y) * full.rowStride);
    const uint16_t* b = blurred.data() + size_t(y) * rowSamples;
    const uint16_t* bu = b - rowSamples;
    const uint16_t* bd = b + rowSamples;
    uint16_t* o = out + size_t(y) * rowSamples;
    for (int32_t x = 2; x < width - 2; ++x) {
      const size_t p = size_t(x) * 3;
      // Up to 65535 apart: the square needs 64 bits.
      const int64_t d = int64_t(b[p + 1]) - int64_t(nrow[p + 1]);
      // Green alone decides for all three channels, so a pixel is sharpened in all of them or in
      // none.
      const bool edge = d * d > threshold;
      for (int c = 0; c < 3; ++c) {
        const size_t i = p + c;
        int32_t v = (int32_t(nrow[i]) * mix + int32_t(frow[i]) * (256 - mix)) >> 8;
        if (edge) {
          const int32_t edges = bu[i] + bd[i] + b[i - 3] + b[i + 3];
          const int32_t corners = bu[i - 3] + bu[i + 3] + bd[i - 3] + bd[i + 3];
          // The detail is measured on the blurred copy but added to the mixed sample, so fine
          // noise adds less to it than it would in the unblurred image.
          v += (t * (12 * int32_t(b[i]) - 2 * edges - corners)) >> 8;
        }
        o[i] = ClampSample(v);
      }
    }
  }
}

// ---------------------------------------------------------------- read-outs

void RenderWindow::ReadBackThumbnailSoftware() {
  if (!m_finalImage || !m_colorProcessor || m_width <= 0) return;
  const int32_t width = m_width, height = m_height, border = g_imageBorder;
  // The step is in 16.16 fixed point. A width of 6000 gives 1530023, about 23.35 source columns
  // for each thumbnail pixel.
  const int64_t s = (int64_t(width) * 65536) / 257;
  CriticalSectionLock hold(g_previewReadBackLock);
  for (int i = 0; i < kPreviewReadBackSize; ++i) {
    // The rows are stored bottom up: the first one computed goes to row 255.
    uint8_t* outRow = reinterpret_cast<uint8_t*>(g_previewReadBack + size_t(255 - i) * kPreviewReadBackSize);
    // The offset centres the image in the square. At 6000 by 4000 the first 43 rows fall above the
    // image and are zeroed, and row 43 reads source row 15. An upright image loses its top and
    // bottom instead.
    const int64_t sourceRow = ((int64_t(height - width) * 32768 + s / 2) + i * s) >> 16;
    if (sourceRow < 0 || sourceRow >= height) {
      std::memset(outRow, 0, kPreviewReadBackSize * 4);
      continue;
    }
    for (int j = 0; j < kPreviewReadBackSize; ++j) {
      const int64_t column = std::min<int64_t>(border + ((s / 2 + j * s) >> 16), width - 1);
      const uint16_t* p = m_finalImage + (size_t(sourceRow) * size_t(width) + size_t(column)) * 3;
      uint8_t c[4];
      LookupDisplayColor(*m_colorProcessor, p[0], p[1], p[2], c);
      // The four lanes are stored in reverse order, with the table's fourth lane first and red
      // last.
      outRow[4 * j + 0] = c[3];
      outRow[4 * j + 1] = c[2];
      outRow[4 * j + 2] = c[1];
      outRow[4 * j + 3] = c[0];
    }
  }
  // The flag goes up after the last row is filled, while the read-back lock is still held.
  g_bPreviewReadBackReady = true;
}

bool RenderWindow::ReadPixel(uint16_t& red, uint16_t& green, uint16_t& blue, float* color, int32_t x, int32_t y) {
  // False means that there is nothing to read yet. A position outside the picture returns true
  // with zero samples and black.
  if (!m_displayImage || !g_bPreviewReady) return false;
  float fx, fy;
  m_displayImage->ScreenToImage(x, y, &fx, &fy);
  int32_t ix = int32_t(fx), iy = int32_t(fy);
  g_readOutX = ix;
  g_readOutY = iy;
  const int32_t m = g_imageBorder;
  red = green = blue = 0;
  color[0] = color[1] = color[2] = 0.0f;
  color[3] = 1.0f;
  // The sign is tested on the floats because the conversion truncates towards zero: -0.4 would
  // otherwise pass as column 0.
  if (!(fx >= 0.0f && fy >= 0.0f) || ix < m || iy < m || ix >= m_width - 2 * m || iy >= m_height - 2 * m ||
      !m_colorProcessor) {
    return true;
  }
  ix += m;
  iy += m;
  uint16_t s[3] = {0, 0, 0};
  // Until the full size has been sharpened, the samples come from the preview.
  if (g_bFullVersionInterpolatedAndSharpened && m_finalImage) {
    const size_t rowSamples = size_t(m_width) * 3;
    // When zoomed out, the mean of a 3 by 3 neighbourhood is read, which steadies the figures. The
    // largest sum, 9 * 65535 = 589815, fits easily in 32 bits.
    if (m_displayImage->GetZoom() <= 0.99999f) {
      for (int c = 0; c < 3; ++c) {
        int32_t sum = 0;
        // Neighbours past the image edge repeat the edge.
        for (int dy = -1; dy <= 1; ++dy) {
          const size_t ny = size_t(std::clamp(iy + dy, 0, m_height - 1));
          for (int dx = -1; dx <= 1; ++dx) {
            const size_t nx = size_t(std::clamp(ix + dx, 0, m_width - 1));
            sum += m_finalImage[ny * rowSamples + nx * 3 + c];
          }
        }
        s[c] = uint16_t(sum / 9);
      }
    } else {
      std::memcpy(s, m_finalImage + size_t(iy) * rowSamples + size_t(ix) * 3, sizeof s);
    }
  } else if (m_halfImage) {
    PixelBufferLock lock(*m_halfImage);
    const int32_t hw = m_halfImage->visibleWidth, hh = m_halfImage->visibleHeight;
    // Odd sizes need the limit: in a width of 4001, column 4000 halves to 2000, while a preview of
    // 2000 columns ends at 1999.
    const int32_t hx = std::min(ix / 2, hw - 1), hy = std::min(iy / 2, hh - 1);
    const uint8_t* row = reinterpret_cast<const uint8_t*>(lock.pixels()) + ptrdiff_t(hy) * m_halfImage->rowStride;
    std::memcpy(s, reinterpret_cast<const uint16_t*>(row) + size_t(hx) * 3, sizeof s);
  } else {
    return true;
  }
  red = s[0];
  green = s[1];
  blue = s[2];
  uint8_t c[4];
  LookupDisplayColor(*m_colorProcessor, s[0], s[1], s[2], c);
  for (int i = 0; i < 3; ++i) color[i] = float(c[i]) / 255.0f;
  color[3] = 1.0f;
  return true;
}

void RenderWindow::PickWhiteBalance(float red, float green, float blue) {
  if (!m_colorProcessor) return;
  ColorProcessor& cp = *m_colorProcessor;
  const float samples[3] = {float(int32_t(red)), float(int32_t(green)), float(int32_t(blue))};
  float v[3];
  // The offset is a fraction of full scale, so it is multiplied by 65535 to match the samples
  // before it is subtracted.
  for (int c = 0; c < 3; ++c) v[c] = samples[c] - 65535.0f * cp.m_inputOffset[c];
  RgbTriple rgb;
  for (int r = 0; r < 3; ++r) {
    const float x = cp.m_cameraToSrgb[r][0] * v[0] + cp.m_cameraToSrgb[r][1] * v[1] + cp.m_cameraToSrgb[r][2] * v[2];
    // The matrix can give negative results, which are set to 0 before scaling to the range of the
    // 0.002 test below.
    rgb[r] = std::max(x, 0.0f) / 65535.0f;
  }
  // Only the adjustment moves: m_temperature stays the camera's as-shot
  // value, which the slider's reset and the Reset button return to.
  if (rgb[1] > 0.002f && rgb[2] > 0.002f) {
    // Both green and blue must exceed 0.002, about 131 of 65535. A darker pick leaves the
    // temperature and the table untouched.
    cp.m_temperature = RgbToColorTemperature(rgb);
    m_bClutDirty = true;
  }
}

}  // namespace halvex
