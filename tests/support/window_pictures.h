// Pictures for the window tests: small generated DNG files whose embedded
// preview is one solid colour that names the file, and the reading of the
// thumbnails the strip shows of them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "raw_converter/browse/thumbnail_making.h"
#include "raw_converter/gui_session.h"
#include "support/engine_files.h"

namespace halvex::gui_test {

using halvex::testing::TiffBuilder;
using halvex::testing::TiffDir;

enum class Preview { none, rgb, jpeg_old, jpeg_new };

struct DngLayout {
  int raw_cols = 64, raw_rows = 48;
  uint16_t orientation = 1;
  Preview preview = Preview::rgb;
  int preview_cols = 32, preview_rows = 24;
  // The preview in the first directory and the raw image in a sub-directory,
  // as cameras write them; otherwise the raw image first, the preview chained.
  bool preview_first = true;
};

inline std::vector<uint8_t> SolidJpeg(int cols, int rows, Rgb color) {
  RgbImage image{cols, rows, {}};
  for (int i = 0; i < cols * rows; ++i)
    image.pixels.insert(image.pixels.end(), {uint8_t(color.r), uint8_t(color.g), uint8_t(color.b)});
  std::vector<uint8_t> jpeg;
  EncodeJpeg(image, &jpeg);
  return jpeg;
}

inline std::vector<uint8_t> SolidRgb(int cols, int rows, Rgb color) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < cols * rows; ++i)
    bytes.insert(bytes.end(), {uint8_t(color.r), uint8_t(color.g), uint8_t(color.b)});
  return bytes;
}

// A small Bayer DNG whose embedded preview is the bytes given, of the
// layout's kind, with the EXIF capture time given ("2026:12:17 09:30:05";
// empty: no EXIF directory).
inline std::vector<uint8_t> MakeDngWithPreview(const DngLayout& layout, const std::vector<uint8_t>& preview,
                                               const std::string& date_taken = {}) {
  constexpr uint32_t kRawAt = 4096;
  const test_support::RawImage scene = test_support::TestScene(layout.raw_rows, layout.raw_cols, 12);
  const std::vector<uint8_t> raw = test_support::write_u16_rows(scene, true);
  const uint32_t preview_at = kRawAt + uint32_t(raw.size());

  TiffBuilder t;
  TiffDir& first = t.ifd();
  TiffDir* raw_dir = &first;
  TiffDir* preview_dir = nullptr;
  if (layout.preview != Preview::none) {
    if (layout.preview_first) {
      preview_dir = &first;
      raw_dir = &t.detached();
    } else {
      preview_dir = &t.add_ifd();
    }
  }
  first.ascii(271, "Halvex Test").ascii(272, "Scene").bytes(50706, {1, 4, 0, 0});
  if (!date_taken.empty()) first.pointer(34665, t.detached().ascii(36867, date_taken));
  if (preview_dir) {
    const bool rgb = layout.preview == Preview::rgb;
    preview_dir->longs(254, {1}).longs(256, {uint32_t(layout.preview_cols)});
    preview_dir->longs(257, {uint32_t(layout.preview_rows)});
    preview_dir->shorts(258, {8, 8, 8}).shorts(259, {uint16_t(rgb ? 1 : layout.preview == Preview::jpeg_old ? 6 : 7)});
    preview_dir->shorts(262, {uint16_t(rgb ? 2 : 6)}).longs(273, {preview_at}).shorts(277, {3});
    preview_dir->longs(278, {uint32_t(layout.preview_rows)}).longs(279, {uint32_t(preview.size())});
    if (layout.preview_first) preview_dir->pointer(330, *raw_dir);
  }
  TiffDir& e = *raw_dir;
  e.longs(254, {0}).longs(256, {uint32_t(layout.raw_cols)}).longs(257, {uint32_t(layout.raw_rows)});
  e.shorts(258, {12}).shorts(259, {1}).shorts(262, {32803}).shorts(274, {layout.orientation}).shorts(277, {1});
  e.longs(273, {kRawAt}).longs(278, {uint32_t(layout.raw_rows)}).longs(279, {uint32_t(raw.size())});
  e.shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2}).longs(50717, {4095});
  e.srationals(50721, {{8000, 10000},
                       {-2000, 10000},
                       {-1000, 10000},
                       {-4000, 10000},
                       {12000, 10000},
                       {2000, 10000},
                       {-500, 10000},
                       {1500, 10000},
                       {6000, 10000}});
  e.shorts(50778, {21}).rationals(50728, {{5, 10}, {10, 10}, {7, 10}});
  t.blob(kRawAt, raw);
  if (!preview.empty()) t.blob(preview_at, preview);
  return t.build();
}

// A small Bayer DNG whose embedded preview is one solid colour.
inline std::vector<uint8_t> MakeDng(const DngLayout& layout, Rgb color, const std::string& date_taken = {}) {
  std::vector<uint8_t> preview;
  if (layout.preview == Preview::rgb) preview = SolidRgb(layout.preview_cols, layout.preview_rows, color);
  if (layout.preview == Preview::jpeg_old || layout.preview == Preview::jpeg_new)
    preview = SolidJpeg(layout.preview_cols, layout.preview_rows, color);
  return MakeDngWithPreview(layout, preview, date_taken);
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The program opens no raw file under 300000 bytes: a DNG is padded with a
// hole to that size, which costs no disk.
inline void WriteDng(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFile(path, bytes);
  std::filesystem::resize_file(path, std::max<uintmax_t>(bytes.size(), 300000));
}

// Colours that name their entry: components 17 apart from 80 up, far from
// the placeholder's grey and the black around the pictures.
inline Rgb EntryColor(int index) { return {80 + index % 10 * 17, 80 + index / 10 % 10 * 17, 80 + index / 100 * 100}; }

// The entry a thumbnail's colour names, or -1.
inline int EntryOfColor(Rgb c) {
  auto digit = [](int v, int step) {
    const int d = int(std::lround((v - 80) / double(step)));
    return std::abs(v - (80 + d * step)) <= 6 ? d : -1;
  };
  const int a = digit(c.r, 17), b = digit(c.g, 17), h = digit(c.b, 100);
  if (a < 0 || a > 9 || b < 0 || b > 9 || h < 0 || h > 1) return -1;
  return h * 100 + b * 10 + a;
}

inline const DngLayout kLayouts[] = {
    {64, 48, 1, Preview::rgb, 32, 24, true},         // landscape 8-bit RGB preview
    {48, 64, 6, Preview::jpeg_new, 24, 32, true},    // portrait JPEG preview, turned raw
    {64, 48, 3, Preview::jpeg_old, 600, 400, true},  // JPEG decoded at one half
    {64, 48, 8, Preview::rgb, 40, 30, false},        // preview chained after the raw image
    {96, 64, 1, Preview::jpeg_old, 160, 120, false},
};

// A thumbnail seen on the strip: its centre and what it shows.
struct Seen {
  int x = 0;
  Rgb color;
  int entry = -1;  // the entry its colour names
  bool placeholder = false;
};

// The thumbnails along the strip's resting row, left to right.
inline std::vector<Seen> SeenThumbnails(const Screenshot& shot) {
  const int y = shot.height - kStripHeight + 65;
  std::vector<Seen> seen;
  int x = 0;
  while (x < shot.width) {
    auto lit = [&](int at) {
      const Rgb p = shot.At(at, y);
      return std::max({p.r, p.g, p.b}) > 30;
    };
    if (!lit(x)) {
      ++x;
      continue;
    }
    const int start = x;
    while (x < shot.width && lit(x)) ++x;
    // Pictures cut by the window's edges are not counted.
    if (x - start < 50 || start == 0 || x >= shot.width) continue;
    Seen s;
    s.x = (start + x) / 2;
    s.color = shot.Mean(s.x - 6, y - 6, s.x + 6, y + 6);
    s.entry = EntryOfColor(s.color);
    s.placeholder = std::abs(s.color.r - 55) <= 8 && std::abs(s.color.g - 55) <= 8 && std::abs(s.color.b - 55) <= 8;
    seen.push_back(s);
  }
  return seen;
}

// The distance of neighbouring thumbnails as drawn (the strip's height sets it).
inline double Spacing(const Screenshot& shot) {
  const std::vector<Seen> seen = SeenThumbnails(shot);
  return seen.size() < 2 ? 1 : double(seen.back().x - seen.front().x) / double(seen.size() - 1);
}

// Where the entry's thumbnail is centred, or -1 when it is not in view.
inline int XOf(const Screenshot& shot, int entry) {
  for (const Seen& s : SeenThumbnails(shot))
    if (s.entry == entry) return s.x;
  return -1;
}

// Share of the caption band under a thumbnail's centre in the colour.
inline double CaptionShare(const Screenshot& shot, int x, Rgb color) {
  const int top = shot.height - kStripHeight;
  return shot.ShareNear(x - 40, top + 100, x + 50, top + 116, color, 40);
}
inline const Rgb kSelectedCaption{255, 255, 255};
inline const Rgb kCaption{242, 209, 25};

}  // namespace halvex::gui_test
