// The captions under the strip's thumbnails. They are drawn by the toolkit's
// text renderer, so that a file name shows in its own letters (accented,
// Asian, an emoji, as far as the fonts have them), where the bitmap font of
// the strip's other texts knows Latin-1 only.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace halvex {

// The caption of an entry: its display name, cut with "..." between whole
// letters where it reaches 90 px (the text's width given), the name set apart
// from the strip's left-to-right text (U+200E, U+2068 ... U+2069).
wxString StripCaption(const wxString& name, const std::function<int(const wxString&)>& text_width);

// The caption font's width of a text, in pixels.
int CaptionTextWidth(const wxString& text);

// A caption as the font covers it: 0 to 255 a pixel, rows top first.
struct CaptionPixels {
  int width = 0;
  int height = 0;
  int baseline = 0;  // rows from the top to the baseline
  std::vector<uint8_t> coverage;
};
// Drawn at `scale` times the caption font's size, for a screen of that many
// pixels a unit.
CaptionPixels RenderCaption(const wxString& text, int scale = 1);

// The textures of the captions drawn, by their text. GUI thread, with the
// strip's context current.
class CaptionTextures {
 public:
  CaptionTextures() = default;
  CaptionTextures(const CaptionTextures&) = delete;
  CaptionTextures& operator=(const CaptionTextures&) = delete;

  // Draws the caption in the current colour, its baseline's left end at the
  // window point (y upwards), in letters of the screen's own pixels where a
  // unit of the window spans `scale` of them.
  void Draw(const wxString& text, float left, float baseline, int scale = 1);
  // Deletes every texture (another folder, or too many kept).
  void Clear();

 private:
  struct Texture {
    uint32_t name = 0;
    int width = 0, height = 0, baseline = 0;
  };
  std::map<wxString, Texture> m_textures;
  int m_scale = 1;  // of the textures kept
};

}  // namespace halvex
