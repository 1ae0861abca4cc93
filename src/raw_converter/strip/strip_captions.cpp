#include "raw_converter/strip/strip_captions.h"

#include "platform/file_names.h"

#include "rawconverterlib/opengl/gl.h"
// After GLEW.
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/image.h>

#include <algorithm>
#include <cmath>

namespace halvex {

namespace {

constexpr int kCaptionWidth = 90;
// A folder of many pictures does not keep a texture for every one it showed.
constexpr size_t kMostTextures = 400;

wxFont CaptionFont(int scale) { return wxFont(wxFontInfo(wxSize(0, 13 * scale)).Family(wxFONTFAMILY_SWISS)); }

struct Extent {
  int width = 0, height = 0, descent = 0;
};

Extent Measure(const wxString& text, int scale = 1) {
  wxBitmap scratch(1, 1, 24);
  wxMemoryDC dc(scratch);
  dc.SetFont(CaptionFont(scale));
  Extent extent;
  wxCoord width = 0, height = 0, descent = 0;
  dc.GetTextExtent(text, &width, &height, &descent);
  extent.width = width;
  extent.height = height;
  extent.descent = descent;
  return extent;
}

}  // namespace

wxString StripCaption(const wxString& name, const std::function<int(const wxString&)>& text_width) {
  // The name stands apart from the strip's left-to-right text, the "..."
  // after a cut included: a name written right to left keeps its order.
  if (name.empty()) return name;
  if (text_width(name) < kCaptionWidth) return platform::LeadingName(name);
  // Letters are taken while the caption stays short of the width.
  wxString caption;
  for (wxUniChar letter : name) {
    if (text_width(caption + letter) >= kCaptionWidth) break;
    caption += letter;
  }
  return platform::LeadingName(caption) + "...";
}

int CaptionTextWidth(const wxString& text) { return Measure(text).width; }

CaptionPixels RenderCaption(const wxString& text, int scale) {
  CaptionPixels pixels;
  const Extent extent = Measure(text, scale);
  if (text.empty() || extent.width <= 0 || extent.height <= 0) return pixels;
  wxBitmap bitmap(extent.width, extent.height, 24);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    dc.SetFont(CaptionFont(scale));
    dc.SetTextForeground(*wxWHITE);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.DrawText(text, 0, 0);
  }
  const wxImage image = bitmap.ConvertToImage();
  pixels.width = extent.width;
  pixels.height = extent.height;
  pixels.baseline = extent.height - extent.descent;
  pixels.coverage.resize(size_t(pixels.width) * pixels.height);
  const unsigned char* rgb = image.GetData();
  // White on black: the brightest channel is the cover, also where the
  // renderer's smoothing colours the edges. The strip's other texts are
  // solid bitmap letters: a pixel half covered or more is drawn solid, so
  // that the caption reads as firmly as they do, its outline still smooth.
  for (size_t i = 0; i < pixels.coverage.size(); ++i) {
    const int cover = std::max({rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]});
    pixels.coverage[i] = uint8_t(std::min(255, 2 * cover));
  }
  return pixels;
}

void CaptionTextures::Draw(const wxString& text, float left, float baseline, int scale) {
  scale = std::max(1, scale);
  if (scale != m_scale) {
    Clear();
    m_scale = scale;
  }
  auto found = m_textures.find(text);
  if (found == m_textures.end()) {
    if (m_textures.size() >= kMostTextures) Clear();
    const CaptionPixels pixels = RenderCaption(text, scale);
    Texture texture;
    texture.width = pixels.width;
    texture.height = pixels.height;
    texture.baseline = pixels.baseline;
    if (!pixels.coverage.empty()) {
      GLuint name = 0;
      glGenTextures(1, &name);
      glBindTexture(GL_TEXTURE_2D, name);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, pixels.width, pixels.height, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                   pixels.coverage.data());
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      texture.name = name;
    }
    found = m_textures.emplace(text, texture).first;
  }
  const Texture& texture = found->second;
  if (texture.name == 0) return;
  // Whole pixels: the letters' pixels land as the renderer made them.
  const float unit = 1.0f / float(scale);
  const float x0 = std::floor(left), top = std::floor(baseline) + float(texture.baseline) * unit;
  const float x1 = x0 + float(texture.width) * unit, bottom = top - float(texture.height) * unit;
  glBindTexture(GL_TEXTURE_2D, texture.name);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2f(x0, top);
  glTexCoord2f(1, 0);
  glVertex2f(x1, top);
  glTexCoord2f(1, 1);
  glVertex2f(x1, bottom);
  glTexCoord2f(0, 1);
  glVertex2f(x0, bottom);
  glEnd();
  glDisable(GL_BLEND);
  glDisable(GL_TEXTURE_2D);
}

void CaptionTextures::Clear() {
  for (const auto& [text, texture] : m_textures)
    if (texture.name != 0) glDeleteTextures(1, &texture.name);
  m_textures.clear();
}

}  // namespace halvex
