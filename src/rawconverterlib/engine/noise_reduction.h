// Non-local-means noise reduction of the full-size image: a tiled filter
// that runs on the load thread after the full-size image is finished, and
// that the render thread can park while it exports an image.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace halvex {

class RenderWindow;

// Pause protocol with the render thread. The render thread raises the
// request before an export and withdraws it after; the filter acts on it at
// tile boundaries: it frees its work memory, marks itself paused and waits
// until the pause is withdrawn or the load is aborted.
extern std::atomic<bool> g_bNoiseFilterPauseRequest;
extern std::atomic<bool> g_bNoiseFilterPaused;
// Steady-clock ticks (nanoseconds) of the last tile's conversion back
// ("noise filter" of the statistics overlay).
extern std::atomic<int64_t> g_timeNoiseFilter;

void RequestNoiseFilterPause();
// Withdraws a pending request and ends a pause, so that a pause lasts no
// longer than the export that asked for it.
void ResumeNoiseFilter();

// Filter strength for the engine's noise estimate of the image.
double NoiseFilterStrength(float estimatedNoiseLevel);

// Bytes of work memory the filter holds at this moment (0 while parked or idle).
size_t NoiseFilterWorkBytes();
// Tiles of the running (or last) filter run that are finished.
int NoiseFilterTilesDone();
// Work pixels (four area pixels each) the last run filtered.
int64_t NoiseFilterWorkPixels();
// Times the running (or last) filter run stepped aside for the render thread.
int NoiseFilterYields();

// Filters width x height pixels (3 x u16, strides in bytes) at (x0, y0) of
// source into the same place of destination. blackR, blackG, blackB are
// fractions of 65535 taken off before the colour transform and added back
// after; colourMatrix is the colour processor's 3 x 3 camera matrix,
// row-major. Returns true when the whole area was written; false when abort
// was raised, the work memory could not be had, or the matrix cannot be
// inverted. Images too small for one tile are copied unfiltered. With
// yieldToRenderThread the workers sleep a millisecond every twelfth row,
// leaving the cores to a render thread that draws meanwhile.
bool NonLocalMeansFilter(const uint16_t* source, ptrdiff_t sourceStride, uint16_t* destination,
                         ptrdiff_t destinationStride, int x0, int y0, int width, int height, int patchSize,
                         double strength, float blackR, float blackG, float blackB, const float colorMatrix[9],
                         int borderExtra, const std::atomic<bool>& abort, bool yieldToRenderThread = false);

// The same filter with each quadrant's arithmetic in plain floats, one lane
// after the other: the reference the vector form must match bit for bit.
bool NonLocalMeansFilterPlain(const uint16_t* source, ptrdiff_t sourceStride, uint16_t* destination,
                              ptrdiff_t destinationStride, int x0, int y0, int width, int height, int patchSize,
                              double strength, float blackR, float blackG, float blackB, const float colorMatrix[9],
                              int borderExtra);

// Messages of a failed noise filter run.
inline constexpr const char* kNoiseFilterMemoryCaption = "Memory allocation failed - Noise filter.";
inline constexpr const char* kNoiseFilterFailedMessage = "Loading image failed - load thread 2.";

// Called at the end of every pipeline run (load thread). For a raw image with
// a colour filter that loaded completely, makes the engine's denoised copy of
// the full-size image and then raises g_bNoiseFilterReady and the engine's
// m_noiseFiltered; it steps aside for the render thread while the engine's
// images are drawn (m_bYieldToDisplay). Does nothing after a failed or
// aborted load, for images read through the image library and for images
// without a colour filter.
// Holds no image lock while it filters: the render thread reads the
// full-size image alongside and the denoised one only after the flag.
void RunNoiseReduction(RenderWindow& engine);

// The filter's weight of a scaled patch distance (0 to 255).
float NoiseFilterWeight(int index);

}  // namespace halvex
