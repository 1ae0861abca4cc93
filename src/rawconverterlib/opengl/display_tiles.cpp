// DisplayImage tiles and view: handing the engine one tile at a time to fill,
// uploading it, and mapping between window and image coordinates.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "rawconverterlib/opengl/display_image.h"

namespace halvex {

// Sends m_height rows at four bytes a pixel. Rows are kTileSize pixels wide even for a narrower
// last column, since a row length of 0 takes the stride from the upload's width. The unpack
// settings belong to the context, so a value left by other drawing would skew the rows.
void PboTile::Upload() {
  glBindTexture(GL_TEXTURE_2D, m_texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kTileSize, m_height, GL_RGBA, GL_UNSIGNED_BYTE, m_pixels);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Takes eight bytes a pixel and sends one row beyond the tile's own while the texture has room for
// it, so whatever stands in that row of m_pixels reaches the texture too.
void PboTile::Upload16() {
  const int rows = m_height + 1 < kTileSize ? m_height + 1 : kTileSize;
  glBindTexture(GL_TEXTURE_2D, m_texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kTileSize, rows, GL_RGBA, GL_UNSIGNED_SHORT, m_pixels);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// The pan is dropped before the sizes are compared, so even an unchanged size recentres the view
// unless the zoom is about 1.
void DisplayImage::SetImageSize(int width, int height) {
  if (!(m_zoom >= 0.99999f && m_zoom <= 1.000001f)) {
    m_panX = 0.0f;
    m_panY = 0.0f;
  }
  if (width == m_levels[0].width && height == m_levels[0].height) return;
  m_levels[0].width = width;
  m_levels[0].height = height;
  // Rounded up, so that a partial block at the edge still gets a pixel: 1001 across at a factor of
  // 2 gives 501.
  m_levels[1].width = (width + m_downscaleFactor - 1) / m_downscaleFactor;
  m_levels[1].height = (height + m_downscaleFactor - 1) / m_downscaleFactor;
  m_relayout = true;
}

void DisplayImage::InvalidateTiles() {
  for (TileTexture& tile : m_levels[m_level].tiles) tile.uploaded = false;
  g_bRedrawDisplay = true;
}

// Null means either that the cursor is past the last tile or that it has just stepped over an
// uploaded one, so a single null does not prove the level finished.
std::unique_ptr<PboTile> DisplayImage::NextTileUpload() {
  TileLevel& level = m_levels[m_level];
  // A level laid out for more tiles than exist yet waits for the next Init.
  const int count = std::min(level.tileCount, int(level.tiles.size()));
  if (m_tileCursor >= count) return nullptr;
  const int down = level.TilesDown();
  const int across = level.TilesAcross();
  // Tiles are numbered down each column: with 3 down, cursor 4 is column 1, row 1.
  const int column = m_tileCursor / down;
  const int row = m_tileCursor % down;
  TileTexture& tile = level.tiles[size_t(m_tileCursor)];
  if (tile.uploaded) {
    ++m_tileCursor;
    return nullptr;
  }
  // One buffer serves each job in turn, so a tile must be uploaded before the next is filled. Its
  // pixel size is settled here, at allocation.
  if (!m_staging) {
    const size_t pixelBytes = g_bUseShaders ? 8 : 4;
    m_staging = std::make_unique<uint8_t[]>(size_t(kTileSize) * kTileSize * pixelBytes);
  }
  auto job = std::make_unique<PboTile>();
  job->m_pixels = m_staging.get();
  job->m_x = column * kTileSize;
  job->m_y = row * kTileSize;
  job->m_width = column == across - 1 ? level.width - (across - 1) * kTileSize : kTileSize;
  job->m_height = row == down - 1 ? level.height - (down - 1) * kTileSize : kTileSize;
  job->m_texture = tile.texture;
  job->m_owner = this;
  // Marked when handed out, not when uploaded: a job that is dropped leaves its texture unfilled
  // until the tile is invalidated.
  tile.uploaded = true;
  ++m_tileUploads[m_level];
  tile.width = job->m_width;
  tile.height = job->m_height;
  ++m_tileCursor;
  return job;
}

void DisplayImage::FreeStagingBuffer() { m_staging.reset(); }

void DisplayImage::SetViewportSize(int width, int height) {
  m_viewportWidth = width;
  m_viewportHeight = height;
}

void DisplayImage::SetZoom(float zoom) {
  if (zoom == m_zoom) return;
  m_zoom = zoom;
  g_bRedrawDisplay = true;
}

// Turns the drag back by the rotation and scales it to image pixels, so the picture follows the
// pointer: at zoom 2, unrotated, 10 pixels right take 5 from m_panX.
void DisplayImage::Pan(int dx, int dy) {
  const double a = -m_rotation;
  m_panX -= float((std::cos(a) * dx - std::sin(a) * dy) / m_zoom);
  m_panY -= float((std::sin(a) * dx + std::cos(a) * dy) / m_zoom);
  g_bRedrawDisplay = true;
}

// Window and image centres are the whole-pixel centres the drawing uses.
void DisplayImage::ScreenToImage(float x, float y, float* imageX, float* imageY) const {
  // With a viewport 800 wide, zoom 2 and an unrotated, unpanned image 4000 wide, x = 500 gives 50
  // here and 2050 in the image.
  const float u = (x - float(m_viewportWidth / 2)) / m_zoom;
  const float v = (y - float(m_viewportHeight / 2)) / m_zoom;
  const double a = -m_rotation;
  const float c = float(std::cos(a)), s = float(std::sin(a));
  *imageX = c * u - s * v + float(m_levels[0].width / 2) + m_panX;
  *imageY = s * u + c * v + float(m_levels[0].height / 2) + m_panY;
}

void DisplayImage::ScreenToImage(int x, int y, float* imageX, float* imageY) const {
  ScreenToImage(float(x), float(y), imageX, imageY);
}

void DisplayImage::SetCropFromScreenF(float x1, float y1, float x2, float y2) {
  float ax, ay, bx, by;
  ScreenToImage(x1, y1, &ax, &ay);
  ScreenToImage(x2, y2, &bx, &by);
  m_cropCentreX = (ax + bx) * 0.5f;
  m_cropCentreY = (ay + by) * 0.5f;
  // The sides are measured on the screen, so the crop stays upright in the window however the
  // image is turned.
  m_cropWidth = std::fabs(x2 - x1) / m_zoom;
  m_cropHeight = std::fabs(y2 - y1) / m_zoom;
  g_bRedrawDisplay = true;
}

void DisplayImage::SetCropFromScreen(int x1, int y1, int x2, int y2) {
  float ax, ay, bx, by;
  ScreenToImage(x1, y1, &ax, &ay);
  ScreenToImage(x2, y2, &bx, &by);
  m_cropCentreX = (ax + bx) * 0.5f;
  m_cropCentreY = (ay + by) * 0.5f;
  m_cropWidth = float(std::abs(x2 - x1)) / m_zoom;
  m_cropHeight = float(std::abs(y2 - y1)) / m_zoom;
}

// Undoes ScreenToImage for the crop's centre: pan and image centre come off first, then the turn,
// the zoom and the viewport's centre.
void DisplayImage::GetCropScreenRect(float* left, float* top, float* right, float* bottom) const {
  const float dx = m_cropCentreX - m_panX - float(m_levels[0].width / 2);
  const float dy = m_cropCentreY - m_panY - float(m_levels[0].height / 2);
  const float c = float(std::cos(m_rotation)), s = float(std::sin(m_rotation));
  const float sx = (c * dx - s * dy) * m_zoom + float(m_viewportWidth / 2);
  const float sy = (c * dy + s * dx) * m_zoom + float(m_viewportHeight / 2);
  const float hw = std::fabs(m_zoom * m_cropWidth) * 0.5f;
  const float hh = std::fabs(m_cropHeight * m_zoom) * 0.5f;
  *left = sx - hw;
  *top = sy - hh;
  *right = sx + hw;
  *bottom = sy + hh;
}

void DisplayImage::RotateByDrag(float x1, float y1, float x2, float y2) {
  const double cx = m_viewportWidth / 2.0, cy = m_viewportHeight / 2.0;
  // Adds the angle swept about the viewport's centre: from its left to straight above is a quarter
  // turn, +pi/2. The sum is not wrapped.
  m_rotation += std::atan2(cy - y2, cx - x2) - std::atan2(cy - y1, cx - x1);
  g_bRedrawDisplay = true;
}

}  // namespace halvex
