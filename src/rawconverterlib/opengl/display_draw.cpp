// DisplayImage drawing: the tiles in three colour passes (red and blue scaled
// about the image centre for lateral chromatic aberration), the crop shading,
// the loading bitmap, the navigator, the statistics text, and the 256 x 256
// read-back for the thumbnail strip.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "rawconverterlib/opengl/display_image.h"
#include "rawconverterlib/opengl/gl_utilities.h"

namespace halvex {

namespace {

// a lies strictly between b - t and b + t.
bool Within(double a, double b, double t) { return a > b - t && a < b + t; }

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Turns the point about (cx, cy) and writes it back in place. Both offsets are taken first because
// x is overwritten before y is computed. About (0, 0), a quarter turn takes (1, 0) to (0, 1),
// which is clockwise where y runs down.
void RotateVector(float* x, float* y, float cx, float cy, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  const double dx = *x - cx, dy = *y - cy;
  *x = float(cx + c * dx - s * dy);
  *y = float(cy + s * dx + c * dy);
}

// Standard RGB to HSL, the hue in sextants (negative for magenta-reds).
void RgbToHsl(float r, float g, float b, float* hue, float* saturation, float* lightness) {
  const float maxc = std::fmax(r, std::fmax(g, b)), minc = std::fmin(r, std::fmin(g, b));
  const float d = maxc - minc;
  *lightness = (maxc + minc) * 0.5f;
  // A grey has no hue, and returning here keeps the divisions by d below from dividing by zero.
  if (d <= 0.0f) {
    *hue = *saturation = 0.0f;
    return;
  }
  *saturation = *lightness < 0.5f ? d / (maxc + minc) : d / (2.0f - maxc - minc);
  // The hue is a sextant offset from the largest channel, with red winning ties. For (1, 0, 0.5),
  // d is 1 and the hue is (0 - 0.5) / 1 = -0.5, which DrawStatistics turns into 5.5 sextants, or
  // 330 degrees.
  if (maxc == r) {
    *hue = (g - b) / d;
  } else if (maxc == g) {
    *hue = 2.0f + (b - r) / d;
  } else {
    *hue = 4.0f + (r - g) / d;
  }
}

}  // namespace

// Reads the member sizes, which RenderTiles swaps for the preview's during a read-back, so the
// same call serves both targets.
void DisplayImage::SetOrthographicView() { SetPixelProjection(m_viewportWidth, m_viewportHeight); }

void DisplayImage::Draw() {
  // Pause handshake: the paused flag tells the requester that drawing has stopped, and it stays up
  // until both the request and the resume delay are down. A resume delay adds 20 ms and is cleared
  // here, not by the requester.
  if (g_bDisplayPauseRequest) {
    g_bDisplayPaused = true;
    while (g_bDisplayPauseRequest || g_bDisplayResumeDelay) {
      SleepMs(1);
      if (g_bDisplayResumeDelay) {
        SleepMs(20);
        g_bDisplayResumeDelay = false;
      }
    }
    g_bDisplayPaused = false;
  }
  if (!g_bNoFramebuffer) {
    glBindFramebuffer(GL_FRAMEBUFFER, m_surface ? m_surface->WindowFramebuffer() : 0);
  }
  // The request is taken and cleared in one step before drawing, so one that arrives while the
  // frame is being drawn stays set for the next call.
  if (!g_bRedrawDisplay.exchange(false)) return;
  glViewport(0, 0, m_viewportWidth, m_viewportHeight);
  RenderTiles(false);
  if (m_cropMode) DrawCropOverlay();
  if (g_bShowLoadingImage) DrawLoadingImage();
  const float fullHeight = float(m_levels[0].height) * m_zoom;
  // The navigator appears when the zoomed picture is at least as tall as the window. 4000 rows at
  // zoom 0.25 make 1000 pixels: a window 800 high gives 0.8 and shows it, one 1200 high gives 1.2
  // and does not. The test for a positive height guards the division.
  if (m_navigator && fullHeight > 0.0f && float(m_viewportHeight) / fullHeight <= 1.0f) {
    DrawNavigator();
  }
  if (m_showDiagnostics) DrawStatistics();
  if (m_surface) m_surface->SwapBuffers();
  ++m_swapCount;
}

void DisplayImage::RenderTiles(bool readBack) {
  // Chosen before the read-back values replace the view, so DrawnLevel still sees the window's own
  // zoom and size.
  const int drawLevel = DrawnLevel();
  glClear(GL_COLOR_BUFFER_BIT);
  const double savedRotation = m_rotation;
  const int savedWidth = m_viewportWidth, savedHeight = m_viewportHeight;
  const float savedZoom = m_zoom, savedPanX = m_panX, savedPanY = m_panY;
  const bool savedShowClipped = m_showClipped;
  // A read-back borrows the view members, since DrawTilePass and SetOrthographicView read them.
  // The picture is centred, unrotated and fitted by width: 6000 x 4000 gets zoom 256 / 6000 =
  // 0.0427 and fills about 171 of the 256 rows.
  if (readBack) {
    m_panX = m_panY = 0.0f;
    m_rotation = 0.0;
    m_viewportWidth = m_viewportHeight = kPreviewReadBackSize;
    m_zoom = m_levels[0].width > 0 ? float(kPreviewReadBackSize) / float(m_levels[0].width) : 1.0f;
    m_showClipped = false;
  }

  glEnable(GL_CULL_FACE);
  // DrawTilePass flips y, which winds its strips clockwise on a y-up projection. Those are back
  // faces by GL's default, so the front faces are the ones to cull.
  glCullFace(GL_FRONT);
  glDisable(GL_DEPTH_TEST);
  SetOrthographicView();

  const bool shaders = g_bUseShaders && m_programs[0] != 0;
  // -1 tells DrawTilePass to use the fixed pipeline; otherwise this indexes both m_programs and
  // m_parameters.
  m_boundProgram = -1;
  if (shaders) {
    m_boundProgram = m_showClipped ? 1 : 0;
    glUseProgram(m_programs[m_boundProgram]);
  }
  // A setting of 1 enlarges the plane by about 0.26 percent: a point 3000 pixels from the centre
  // moves outwards by about 7.7 pixels. Zero leaves the plane the same size as green.
  const float caRed = 1.0f + m_caRed * 0.0025740026f;
  const float caBlue = 1.0f + m_caBlue * 0.0025740026f;
  static const float kRed[3] = {1, 0, 0}, kGreen[3] = {0, 1, 0}, kBlue[3] = {0, 0, 1};

  const TileLevel& level = m_levels[drawLevel];
  const int across = level.TilesAcross(), down = level.TilesDown();
  int index = 0;
  // Tiles are stored column by column, so with 3 tiles down, column 2, row 1 is tile 2 * 3 + 1 =
  // 7. The index advances in the loop header, so a skipped tile does not shift the ones after it.
  for (int column = 0; column < across; ++column) {
    for (int row = 0; row < down; ++row, ++index) {
      // Never past the tiles the level has, clipped colours shown or not.
      if (index >= level.tileCount || index >= int(level.tiles.size())) continue;
      const TileTexture& tile = level.tiles[size_t(index)];
      if (shaders) {
        const ProgramParameters& p = m_parameters[m_boundProgram];
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_3D, m_colorTableTexture);
        // Unit 0 must be the active one when the passes start, because DrawTilePass binds the
        // tile's texture to whichever unit is active.
        glActiveTexture(GL_TEXTURE0);
        glUniform1i(p.texture0, 0);
        glUniform1i(p.texture1, 1);
      }
      const float rotation = float(m_rotation);
      DrawTilePass(tile, column, row, drawLevel, rotation, m_zoom, caRed, kRed);
      DrawTilePass(tile, column, row, drawLevel, rotation, m_zoom, caBlue, kBlue);
      // Green goes last: without shaders its pass also paints the clipped-colour marks with
      // blending off, and a later pass over the same tile would add its colour on top of them.
      DrawTilePass(tile, column, row, drawLevel, rotation, m_zoom, 1.0f, kGreen);
    }
  }

  glColor4f(1, 1, 1, 1);
  // The view members must be back before returning, as ReadBackPreview sets the window's viewport
  // from them. The trip through float keeps sizes up to 16777216 exact.
  m_rotation = savedRotation;
  m_viewportWidth = int(float(savedWidth));
  m_viewportHeight = int(float(savedHeight));
  m_zoom = savedZoom;
  m_panX = savedPanX;
  m_panY = savedPanY;
  m_showClipped = savedShowClipped;
  if (shaders) {
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_3D, 0);
    glActiveTexture(GL_TEXTURE0);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  // DrawCropOverlay winds its quads counter-clockwise, so they would vanish if front-face culling
  // stayed on.
  glDisable(GL_CULL_FACE);
}

// Draws one colour plane of a tile. The tile's rectangle is first expressed in full-size image
// pixels, whatever the level, then scaled, panned, zoomed and rotated into window pixels, and
// added to what the other planes have drawn.
void DisplayImage::DrawTilePass(const TileTexture& tile, int column, int row, int drawLevel, float rotation, float zoom,
                                float caScale, const float mask[3]) {
  // Full-size pixels per tile pixel: at level 2 this is 4, so a tile 100 pixels wide spans 400.
  const float s = float(1 << drawLevel);
  const bool shaders = m_boundProgram >= 0;
  glBindTexture(GL_TEXTURE_2D, tile.texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Without shaders, nearest sampling is kept for the full-size level when enlarged, or at zoom 1
  // with the picture turned by a multiple of 90 degrees. At zoom 1 and a rotation of 0.1 the
  // filter is linear.
  const bool sharp =
      shaders ||
      (drawLevel == 0 &&
       (zoom > 1.00000095f || (Within(zoom, 1.0, 1e-6) && Within(std::fmod(double(rotation), M_PI / 2), 0.0, 1e-5))));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, sharp ? GL_NEAREST : GL_LINEAR);

  float tx = float(m_viewportWidth / 2);
  // The window's centre row, vh / 2 from the top, in GL's bottom-up rows.
  const float ty = -float(m_viewportHeight - m_viewportHeight / 2);
  // The red plane lands 0.2 pixel right of the green one and the blue one 0.2 left.
  if (mask[0] > 0.99f && mask[1] < 0.1f) tx += 0.2f;
  if (mask[2] > 0.99f && mask[1] < 0.1f) tx -= 0.2f;
  const float cx = float(m_levels[0].width / 2), cy = float(m_levels[0].height / 2);

  const float x0 = float(column * kTileSize) * s;
  const float x1 = float(column * kTileSize + tile.width) * s;
  const float y0 = float(row * kTileSize) * s;
  const float y1 = float(row * kTileSize + tile.height) * s;
  const float c = std::cos(rotation), sn = std::sin(rotation);
  // The colour scale applies about the image centre before the pan, so panning does not change how
  // the planes line up. For a 6000 x 4000 image at zoom 0.5, unpanned and unrotated in a 1000 x
  // 800 window, corner (0, 0) gives X = -1500 and Y = -1000 and lands at (-1000, 1400), 600 pixels
  // above the window's top edge.
  auto vertex = [&](float x, float y) {
    const float X = ((x - cx) * caScale - m_panX) * zoom;
    const float Y = ((y - cy) * caScale - m_panY) * zoom;
    glVertex2f(tx + c * X - sn * Y, -(ty + c * Y + sn * X));
  };

  if (shaders) {
    const ProgramParameters& p = m_parameters[m_boundProgram];
    glUniform4f(p.color, mask[0], mask[1], mask[2], 1.0f);
    glUniform2f(p.textureSize, float(kTileSize), float(kTileSize));
    glUniform2f(p.textureSizeRec, 1.0f / kTileSize, 1.0f / kTileSize);
  } else {
    glColor3f(mask[0], mask[1], mask[2]);
  }
  // A tile at the right or bottom edge can be smaller than kTileSize, so the coordinates stop
  // where its pixels end.
  const float u = float(tile.width) / kTileSize, v = float(tile.height) / kTileSize;
  auto strip = [&] {
    glBegin(GL_TRIANGLE_STRIP);
    glTexCoord2f(0, 0);
    vertex(x0, y0);
    glTexCoord2f(u, 0);
    vertex(x1, y0);
    glTexCoord2f(0, v);
    vertex(x0, y1);
    glTexCoord2f(u, v);
    vertex(x1, y1);
    glEnd();
  };
  glEnable(GL_BLEND);
  // Plain addition lets the three masked passes build up the full colour. It relies on RenderTiles
  // having cleared the buffer first.
  glBlendFunc(GL_ONE, GL_ONE);
  glEnable(GL_TEXTURE_2D);
  strip();
  if (m_showClipped) glDisable(GL_ALPHA_TEST);
  glDisable(GL_BLEND);

  // The shader path marks clipped colours through program 1 instead. Here the strip is drawn again
  // once per tile, in the green pass, and replaces the pixels whose alpha passes the test: with
  // 8-bit alpha, 254 and 255 do, while 253 (0.99216) does not.
  if (!shaders && m_showClipped && mask[1] > 0.01f) {
    glColor3f(1, 0, 0);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.9921875f);
    strip();
    glColor3f(1, 1, 1);
    glDisable(GL_ALPHA_TEST);
  }
}

void DisplayImage::DrawCropOverlay() {
  SetOrthographicView();
  glDisable(GL_TEXTURE_2D);
  float left, top, right, bottom;
  GetCropScreenRect(&left, &top, &right, &bottom);
  const float vw = float(m_viewportWidth), vh = float(m_viewportHeight);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(0, 0, 0, 0.5f);
  auto quad = [](float xa, float ya, float xb, float yb) {
    glBegin(GL_QUADS);
    glVertex2f(xa, ya);
    glVertex2f(xb, ya);
    glVertex2f(xb, yb);
    glVertex2f(xa, yb);
    glEnd();
  };
  // The crop rectangle is measured from the window's top, hence the vh - y. The side quads take
  // the full height and the other two just the width between them, so no area is darkened twice.
  // With a window 800 high and bottom at 700, the lower quad covers rows 0 to 100.
  quad(0, 0, left, vh);
  quad(right, 0, vw, vh);
  quad(left, 0, right, vh - bottom);
  quad(left, vh - top, right, vh);
  glDisable(GL_BLEND);
  glColor4f(1, 1, 1, 1);
  glBegin(GL_LINE_LOOP);
  glVertex2f(left, vh - top);
  glVertex2f(right, vh - top);
  glVertex2f(right, vh - bottom);
  glVertex2f(left, vh - bottom);
  glEnd();
}

void DisplayImage::DrawLoadingImage() {
  SetOrthographicView();
  const float left = std::floor(float(m_viewportWidth) / 2.0f + 0.0001f);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, m_loadingTexture);
  glColor4f(1, 1, 1, 1);
  glBegin(GL_QUADS);
  // The texture's first row goes to the lower edge, so a bitmap stored bottom-up appears upright.
  glTexCoord2f(0, 1);
  glVertex2f(left, 48);
  glTexCoord2f(1, 1);
  glVertex2f(left + 128, 48);
  glTexCoord2f(1, 0);
  glVertex2f(left + 128, 16);
  glTexCoord2f(0, 0);
  glVertex2f(left, 16);
  glEnd();
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
}

void DisplayImage::DrawNavigator() {
  const float W = float(m_levels[0].width), H = float(m_levels[0].height);
  if (W <= 0.0f || H <= 0.0f) return;
  SetOrthographicView();
  glDisable(GL_TEXTURE_2D);
  // The navigator is 80 pixels wide and keeps the picture's proportions: 6000 x 4000 gives f =
  // 53.3 and g = 0.0133 navigator pixels per image pixel.
  const float f = H / W * 80.0f;
  const float g = f / H;
  float view[4][2];
  const float corners[4][2] = {{0, 0},
                               {float(m_viewportWidth), 0},
                               {float(m_viewportWidth), float(m_viewportHeight)},
                               {0, float(m_viewportHeight)}};
  for (int i = 0; i < 4; ++i) {
    ScreenToImage(corners[i][0], corners[i][1], &view[i][0], &view[i][1]);
    view[i][0] *= g;
    view[i][1] *= g;
  }
  float box[4][2] = {{0, 0}, {80, 0}, {80, f}, {0, f}};
  // Both outlines turn about the navigator's centre with the same rotation as the tiles, so the
  // box leans as the picture does in the window.
  for (int i = 0; i < 4; ++i) {
    RotateVector(&view[i][0], &view[i][1], 40.0f, f / 2, m_rotation);
    RotateVector(&box[i][0], &box[i][1], 40.0f, f / 2, m_rotation);
  }
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(0.4f, 0.4f, 0.4f, 0.5f);
  glBegin(GL_QUADS);
  // Moves the box to the window's lower left and flips y. Unrotated, it spans x 30 to 110 and runs
  // down from y = 70.
  for (auto& p : box) glVertex2f(p[0] + 30.0f, 70.0f - p[1]);
  glEnd();
  glDisable(GL_BLEND);
  glColor4f(1, 1, 1, 1);
  glBegin(GL_LINE_LOOP);
  for (auto& p : view) glVertex2f(p[0] + 30.0f, 70.0f - p[1]);
  glEnd();
}

void DisplayImage::DrawStatistics() {
  SetOrthographicView();
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  glColor3f(1, 1, 1);
  const DisplayStatistics& d = m_statistics;
  char line[256];
  // Draws whatever the shared line buffer holds, so each snprintf must be followed by its text
  // call before the next one overwrites it.
  auto text = [&](float x, float y) { GLDrawText(line, x, y, 0); };
  std::snprintf(line, sizeof line, "black: %d  cblack: %d %d %d %d", d.blackLevel, d.channelBlack[0], d.channelBlack[1],
                d.channelBlack[2], d.channelBlack[3]);
  text(10, 404);
  std::snprintf(line, sizeof line, "scan: %d", d.scanCounter);
  text(10, 364);
  std::snprintf(line, sizeof line, "frame: %d", m_statistics.frame++);
  text(10, 324);
  std::snprintf(line, sizeof line, "be: %f", d.baselineExposure);
  text(10, 304);
  std::snprintf(line, sizeof line, "gc: %d", d.gainControl);
  text(10, 284);
  std::snprintf(line, sizeof line, "al: %d, %d", d.poolCounters[0], d.poolCounters[1]);
  text(10, 264);
  std::snprintf(line, sizeof line, "rm: %d", d.rm);
  text(10, 244);
  std::snprintf(line, sizeof line, "CA: %f %f", double(d.ca[0]), double(d.ca[1]));
  text(10, 224);
  std::snprintf(line, sizeof line, "noise filter:%d", d.timeNoiseFilter);
  text(10, 204);
  std::snprintf(line, sizeof line, "sharpen:%d", d.timeSharpen);
  text(10, 184);
  std::snprintf(line, sizeof line, "Save=%d", d.timeSave);
  text(10, 4);
  std::snprintf(line, sizeof line, "r:%d g:%d b:%d", d.readOutSamples[0], d.readOutSamples[1], d.readOutSamples[2]);
  text(10, 24);
  float h, s, l;
  RgbToHsl(d.readOutColor[0], d.readOutColor[1], d.readOutColor[2], &h, &s, &l);
  // Brings negative magenta-red hues into 0 to 6 sextants before they are shown as degrees.
  if (h < 0.0f) h += 6.0f;
  std::snprintf(line, sizeof line, "h:%f s:%f l:%f", double(h * 60.0f), double(s), double(l));
  text(200, 24);
  std::snprintf(line, sizeof line, "tr. pos:%d %d  ", d.readOutX, d.readOutY);
  text(10, 44);
  std::snprintf(line, sizeof line, "load:%d decode:%d scale:%d preinterpolate:%d", d.timeLoad, d.timeDecode,
                d.timeScale, d.timePreinterpolate);
  text(10, 84);
  std::snprintf(line, sizeof line, "qdemosaic:%d lin:%d full:%d half:%d  ", d.timeQuickDemosaic, d.timeLinearise,
                d.timeFull, d.timeHalf);
  text(10, 104);
  std::snprintf(line, sizeof line, "iso_pos:%d  ", d.isoPosition);
  text(10, 384);
  std::snprintf(line, sizeof line, "CLUT:%d conversion:%d", d.timeClut, d.timeConversion);
  text(10, 124);
  std::snprintf(line, sizeof line, "Jpeg decode time:%d", d.jpegDecodeTime);
  text(10, 144);
  std::snprintf(line, sizeof line, "Flip=%d", d.flip);
  text(10, 164);
  glColor3f(1, 1, 0);
  std::snprintf(line, sizeof line, "EXIFTool: %d", d.exifToolCounter);
  text(900, float(m_viewportHeight - 20));
  glColor3f(1, 1, 1);
}

// Draws the tiles into the off-screen texture and copies them to g_previewReadBack. Without a
// framebuffer it returns early, leaving the buffer and its ready flag as they were.
void DisplayImage::ReadBackPreview() {
  if (g_bNoFramebuffer || !m_readBackFramebuffer) return;
  glBindFramebuffer(GL_FRAMEBUFFER, m_readBackFramebuffer);
  glViewport(0, 0, kPreviewReadBackSize, kPreviewReadBackSize);
  RenderTiles(true);
  glBindFramebuffer(GL_FRAMEBUFFER, m_surface ? m_surface->WindowFramebuffer() : 0);
  glViewport(0, 0, m_viewportWidth, m_viewportHeight);
  glBindTexture(GL_TEXTURE_2D, m_readBackTexture);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  {
    // The copy and the ready flag change under one lock, so a reader holding the same lock cannot
    // see a half-written picture.
    CriticalSectionLock hold(g_previewReadBackLock);
    // Fills 256 * 256 * 4 = 262144 bytes, the bottom row first. Red is in the highest byte of each
    // 32-bit value, so on a little-endian machine the bytes lie as A, B, G, R.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8, g_previewReadBack);
    g_bPreviewReadBackReady = true;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

void DisplayImage::CreateReadBackFramebuffer() {
  glGenFramebuffers(1, &m_readBackFramebuffer);
  glGenTextures(1, &m_readBackTexture);
  glBindFramebuffer(GL_FRAMEBUFFER, m_readBackFramebuffer);
  glBindTexture(GL_TEXTURE_2D, m_readBackTexture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kPreviewReadBackSize, kPreviewReadBackSize, 0, GL_RGBA,
               GL_UNSIGNED_INT_8_8_8_8, nullptr);
  // GL's default minifying filter expects mipmaps, and this texture has a single level.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_readBackTexture, 0);
  // Must run while the new framebuffer is still bound, because the check looks at the current
  // binding.
  CheckFramebufferStatus();
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, m_surface ? m_surface->WindowFramebuffer() : 0);
}

bool DisplayImage::CheckFramebufferStatus() {
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) return true;
  std::string message;
  switch (status) {
    case GL_FRAMEBUFFER_UNSUPPORTED:
      message = "Unsupported framebuffer format";
      break;
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
      message = "Framebuffer incomplete, missing attachment";
      break;
    case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT:
      message = "Framebuffer incomplete, attached images must have same dimensions";
      break;
    case GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT:
      message = "Framebuffer incomplete, attached images must have same format";
      break;
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER:
      message = "Framebuffer incomplete, missing draw buffer";
      break;
    case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER:
      message = "Framebuffer incomplete, missing read buffer";
      break;
    default: {
      // Other statuses are reported by their hexadecimal value, for example 8cd6 for an incomplete
      // attachment.
      char text[32];
      std::snprintf(text, sizeof text, "Error %x\n", status);
      message = text;
    }
  }
  ReportDisplayError(message, false);
  return false;
}

}  // namespace halvex
