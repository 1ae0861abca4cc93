// Files the engine tests and benchmarks load: Bayer DNGs of any size (plain
// 16-bit rows or lossless-JPEG tiles) from a smooth synthetic scene, and
// calibration profiles carrying a hue/saturation map.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/dng_writer.h"
#include "support/tiff_builder.h"

namespace halvex::test_support {

struct TestDngOptions {
  int cols = 400;
  int rows = 400;
  std::string make = "Halvex Test";
  std::string model = "Scene";
  bool lossless = false;  // lossless-JPEG tiles of 256 x 256, else plain 16-bit rows
  bool oneStrip = false;  // with lossless: one strip for the whole picture, decoded on one thread
  int bits = 12;
  uint16_t orientation = 1;
  bool xtrans = false;  // a 6 x 6 X-Trans colour layout in place of RGGB
  // Another colour layout in place of RGGB: CFARepeatPatternDim (rows,
  // columns) and CFAPattern; empty: RGGB.
  std::vector<uint16_t> cfaDimensions;
  std::vector<uint8_t> cfaPattern;
  uint16_t compression = 0;  // the compression tag's value when not 0 (a coding no loader reads)
  bool linear = false;       // three colours a pixel, no colour filter (plain rows only)
  // Patches of strong colours in place of the smooth scene, with camera values
  // that are linear sRGB (the colour matrix is sRGB's from XYZ, the as-shot
  // white neutral).
  bool srgbPatches = false;
  // Black levels: one value for the whole picture, or blackRows x blackCols
  // values, one per cell of a block repeated over the picture from its top
  // left (BlackLevelRepeatDim, BlackLevel). MakeTestDng raises each sample of
  // its scene by its cell's black. Empty: no black level.
  std::vector<uint32_t> blackLevels;
  int blackRows = 1, blackCols = 1;
  // Masked (optical black) columns left of the picture, each sample its
  // cell's black (ActiveArea, MaskedAreas); an even number.
  int maskedColumns = 0;
  // Row and column deltas of the black (BlackLevelDeltaH, BlackLevelDeltaV):
  // one value for every column and every row of the picture, each the same,
  // so that their means are the whole of them. 0: no delta tags.
  uint32_t blackDeltaColumns = 0, blackDeltaRows = 0;
  // A second colour matrix, the identity (as some converters write it), with
  // both camera calibrations and an analog balance.
  bool secondMatrix = false;
  // Samples stored through a LinearizationTable of 2^linearizationBits
  // entries (each stored code c stands for the linear c^2 / top, top the
  // largest code); 0: stored linear.
  int linearizationBits = 0;
  // The EXIF DateTimeOriginal text; empty: no EXIF directory.
  std::string dateTaken;
  // Its SubSecTimeOriginal ("25": a quarter past the second), with a date;
  // empty: none.
  std::string subSeconds;
  // An ImageDescription (a label or keywords a metadata tool writes); empty:
  // none.
  std::string description;
  // Where the raw data starts in the file; 0: at its usual place. A metadata
  // tool that writes more moves it.
  uint32_t dataOffset = 0;
};

// The black of the sample at (row, col) of the picture, its deltas apart.
inline uint32_t CellBlack(const TestDngOptions& o, int row, int col) {
  if (o.blackLevels.empty()) return 0;
  if (o.blackLevels.size() == 1) return o.blackLevels[0];
  return o.blackLevels[size_t(row % o.blackRows) * size_t(o.blackCols) + size_t(col % o.blackCols)];
}

// The scene squeezed into the lower seven eighths of the range, then each
// sample raised by its cell's black (below an eighth of the range): the same
// picture above the blacks whatever they are.
inline RawImage RaisedByBlacks(const RawImage& scene, const TestDngOptions& o) {
  if (o.blackLevels.empty()) return scene;
  RawImage out = scene;
  for (int r = 0; r < scene.rows; ++r)
    for (int c = 0; c < scene.cols; ++c)
      for (int s = 0; s < scene.samples; ++s) {
        uint16_t& v = out.data[(size_t(r) * scene.cols + c) * scene.samples + s];
        v = uint16_t(uint32_t(v) * 7 / 8 + CellBlack(o, r, c) + o.blackDeltaColumns + o.blackDeltaRows);
      }
  return out;
}

// The largest code of a linearization table of the options, and the code
// that stands nearest to a linear value (the table's entry c is c^2 / top).
inline uint32_t LinearizationTop(const TestDngOptions& o) { return (1u << o.linearizationBits) - 1; }
inline uint16_t LinearizationCode(const TestDngOptions& o, uint32_t linear) {
  const double top = LinearizationTop(o);
  return uint16_t(std::min(top, std::round(std::sqrt(double(linear) * top))));
}
inline std::vector<uint16_t> LinearizationTable(const TestDngOptions& o) {
  std::vector<uint16_t> table;
  const uint64_t top = LinearizationTop(o);
  for (uint64_t c = 0; c <= top; ++c) table.push_back(uint16_t(c * c / top));
  return table;
}

// Linear sRGB colours of the patches: strong, yet every channel well above black.
inline constexpr double kSrgbPatchColors[][3] = {{0.80, 0.12, 0.08}, {0.10, 0.60, 0.12}, {0.08, 0.15, 0.75},
                                                 {0.70, 0.60, 0.07}, {0.08, 0.55, 0.60}, {0.55, 0.10, 0.60},
                                                 {0.45, 0.30, 0.20}, {0.25, 0.25, 0.25}, {0.90, 0.45, 0.30},
                                                 {0.20, 0.35, 0.85}, {0.35, 0.80, 0.45}, {0.75, 0.25, 0.45}};

// The patches as an RGGB mosaic: 12 patches in a 4 x 3 grid.
inline RawImage SrgbPatchScene(int rows, int cols, int bits) {
  RawImage img;
  img.rows = rows;
  img.cols = cols;
  img.data.resize(size_t(rows) * cols);
  const double top = double((1u << bits) - 1);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const double* color = kSrgbPatchColors[(r * 3 / rows) * 4 + c * 4 / cols];
      const int channel = (r & 1) + (c & 1);  // 0 R, 1 G, 2 B
      img.data[size_t(r) * cols + c] = uint16_t(color[channel] * top + 0.5);
    }
  return img;
}

// An RGGB mosaic of a smooth scene: every value below 2^bits.
inline RawImage TestScene(int rows, int cols, int bits) {
  RawImage img;
  img.rows = rows;
  img.cols = cols;
  img.data.resize(size_t(rows) * cols);
  const uint32_t top = (1u << bits) - 1;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const int color = (r & 1) * 2 + (c & 1);  // 0 R, 1 and 2 G, 3 B
      const uint32_t base = uint32_t((uint64_t(r) * 3 + uint64_t(c) * 2) % 1024) * top / 1400;
      img.data[size_t(r) * cols + c] = uint16_t(std::min<uint32_t>(top, base + uint32_t(color) * top / 12 + 16));
    }
  return img;
}

// The same scene with all three colours at every pixel.
inline RawImage LinearTestScene(int rows, int cols, int bits) {
  const RawImage mosaic = TestScene(rows, cols, bits);
  RawImage img;
  img.rows = rows;
  img.cols = cols;
  img.samples = 3;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      for (const int color : {0, 1, 3})  // red, green, blue of the pixel's 2 x 2 block
        img.data.push_back(
            mosaic.at(std::min((r & ~1) + color / 2, rows - 1), std::min((c & ~1) + color % 2, cols - 1)));
  return img;
}

// A DNG of the given picture (rows and columns from the image; the options
// give the rest).
inline std::vector<uint8_t> MakeDngOfMosaic(const RawImage& picture, TestDngOptions o) {
  // Masked columns widen the stored image; the picture is its active area.
  RawImage img = picture;
  if (o.maskedColumns > 0) {
    img.cols = picture.cols + o.maskedColumns;
    img.data.clear();
    for (int r = 0; r < picture.rows; ++r) {
      for (int c = 0; c < o.maskedColumns; ++c)
        for (int s = 0; s < picture.samples; ++s)
          img.data.push_back(
              uint16_t(CellBlack(o, r, ((c - o.maskedColumns) % o.blackCols + o.blackCols) % o.blackCols)));
      for (int c = 0; c < picture.cols; ++c)
        for (int s = 0; s < picture.samples; ++s) img.data.push_back(picture.at(r, c, s));
    }
  }
  o.rows = img.rows;
  o.cols = img.cols;
  if (o.linearizationBits > 0)
    for (uint16_t& v : img.data) v = LinearizationCode(o, v);
  // Past the largest table (65,536 entries of two bytes) and the directories.
  const uint32_t dataAt = o.dataOffset != 0         ? o.dataOffset
                          : o.linearizationBits > 0 ? (2u << o.linearizationBits) + 8192
                                                    : 8192;
  std::vector<uint8_t> data;
  testing::TiffBuilder t;
  testing::TiffDir& e = t.ifd();
  e.longs(254, {0}).longs(256, {uint32_t(o.cols)}).longs(257, {uint32_t(o.rows)});
  const uint16_t samples = o.linear ? 3 : 1;
  // Plain rows hold each sample in 16 bits; the white level gives their depth.
  e.shorts(258, std::vector<uint16_t>(samples, uint16_t(o.lossless ? o.bits : 16)));
  e.shorts(259, {uint16_t(o.compression != 0 ? o.compression
                          : o.lossless       ? 7
                                             : 1)})
      .shorts(262, {uint16_t(o.linear ? 34892 : 32803)});
  if (!o.description.empty()) e.ascii(270, o.description);
  e.ascii(271, o.make).ascii(272, o.model).shorts(274, {o.orientation}).shorts(277, {samples});
  if (o.lossless && o.oneStrip) {
    LosslessLayout layout;
    layout.precision = o.bits;
    data = write_lossless_pieces(img, layout);
    e.longs(273, {dataAt}).longs(278, {uint32_t(o.rows)}).longs(279, {uint32_t(data.size())});
  } else if (o.lossless) {
    LosslessLayout layout;
    layout.tile_cols = layout.tile_rows = 256;
    layout.precision = o.bits;
    data = write_lossless_pieces(img, layout, dataAt);
    const uint32_t across = uint32_t((o.cols + 255) / 256), down = uint32_t((o.rows + 255) / 256);
    const uint32_t tiles = across * down;
    std::vector<uint32_t> offsets(tiles), lengths(tiles);
    for (uint32_t i = 0; i < tiles; ++i) {
      offsets[i] =
          uint32_t(data[i * 4] | data[i * 4 + 1] << 8 | data[i * 4 + 2] << 16 | uint32_t(data[i * 4 + 3]) << 24);
      lengths[i] = (i + 1 < tiles ? uint32_t(data[(i + 1) * 4] | data[(i + 1) * 4 + 1] << 8 |
                                             data[(i + 1) * 4 + 2] << 16 | uint32_t(data[(i + 1) * 4 + 3]) << 24)
                                  : dataAt + uint32_t(data.size())) -
                   offsets[i];
    }
    e.longs(322, {256}).longs(323, {256}).longs(324, offsets).longs(325, lengths);
  } else {
    data = write_u16_rows(img, true);
    e.longs(273, {dataAt}).longs(278, {uint32_t(o.rows)}).longs(279, {uint32_t(data.size())});
  }
  if (o.linear) {
    // No colour filter pattern.
  } else if (o.xtrans) {
    e.shorts(33421, {6, 6}).bytes(33422, {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1,
                                          1, 1, 2, 1, 1, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1});
  } else if (!o.cfaPattern.empty()) {
    e.shorts(33421, o.cfaDimensions).bytes(33422, o.cfaPattern);
  } else {
    e.shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2});
  }
  if (!o.dateTaken.empty()) {
    testing::TiffDir& exif = t.detached();
    exif.ascii(36867, o.dateTaken);
    if (!o.subSeconds.empty()) exif.ascii(37521, o.subSeconds);
    e.pointer(34665, exif);
  }
  e.bytes(50706, {1, 4, 0, 0});
  if (o.linearizationBits > 0) e.shorts(50712, LinearizationTable(o));
  if (o.blackLevels.size() > 1) e.shorts(50713, {uint16_t(o.blackRows), uint16_t(o.blackCols)});
  if (!o.blackLevels.empty()) e.longs(50714, o.blackLevels);
  if (o.blackDeltaColumns != 0 || o.blackDeltaRows != 0) {
    const int pictureCols = o.cols - o.maskedColumns;
    e.srationals(50715,
                 std::vector<std::pair<int32_t, int32_t>>(size_t(pictureCols), {int32_t(o.blackDeltaColumns), 1}));
    e.srationals(50716, std::vector<std::pair<int32_t, int32_t>>(size_t(o.rows), {int32_t(o.blackDeltaRows), 1}));
  }
  e.longs(50717, {(1u << o.bits) - 1});
  if (o.srgbPatches) {
    e.srationals(50721, {{32406, 10000},
                         {-15372, 10000},
                         {-4986, 10000},
                         {-9689, 10000},
                         {18758, 10000},
                         {415, 10000},
                         {557, 10000},
                         {-2040, 10000},
                         {10570, 10000}});
  } else {
    e.srationals(50721, {{8000, 10000},
                         {-2000, 10000},
                         {-1000, 10000},
                         {-4000, 10000},
                         {12000, 10000},
                         {2000, 10000},
                         {-500, 10000},
                         {1500, 10000},
                         {6000, 10000}});
  }
  if (o.secondMatrix) {
    e.srationals(50722, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}});
    e.srationals(50723, {{11, 10}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {9, 10}});
    e.srationals(50724, {{12, 10}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {8, 10}});
    e.rationals(50727, {{11, 10}, {1, 1}, {9, 10}});
  }
  e.shorts(50778, {21});
  if (o.secondMatrix) e.shorts(50779, {17});
  if (o.srgbPatches) {
    e.rationals(50728, {{1, 1}, {1, 1}, {1, 1}});
  } else {
    e.rationals(50728, {{5, 10}, {10, 10}, {7, 10}});
  }
  if (o.maskedColumns > 0) {
    e.longs(50829, {0, uint32_t(o.maskedColumns), uint32_t(o.rows), uint32_t(o.cols)});
    e.longs(50830, {0, 0, uint32_t(o.rows), uint32_t(o.maskedColumns)});
  }
  t.blob(dataAt, data);
  return t.build();
}

inline std::vector<uint8_t> MakeTestDng(const TestDngOptions& o) {
  return MakeDngOfMosaic(RaisedByBlacks(o.linear        ? LinearTestScene(o.rows, o.cols, o.bits)
                                        : o.srgbPatches ? SrgbPatchScene(o.rows, o.cols, o.bits)
                                                        : TestScene(o.rows, o.cols, o.bits),
                                        o),
                         o);
}

// A frame of a burst: one camera, one second and its sub-seconds, each
// frame's raw data its own from their first bytes on (frame 0 the scene as
// it is), as plain rows or as the lossless tiles of a DNG converter, padded
// to the smallest raw file the engine opens.
inline std::vector<uint8_t> BurstFrame(int frame, bool lossless = false, const std::string& subSeconds = "25") {
  TestDngOptions options;
  options.dateTaken = "2024:05:01 10:00:00";
  options.subSeconds = subSeconds;
  options.lossless = lossless;
  std::vector<uint8_t> bytes = MakeTestDng(options);
  // A sample near the start of the plain rows (from 8192 on).
  if (!lossless) bytes[8192 + 64 * 2 + 1] ^= uint8_t(frame);
  bytes.resize(std::max<size_t>(bytes.size(), 300000));
  return bytes;
}

// A calibration profile: a TIFF directory with only a hue/saturation map of
// the given divisions, every cell (shift, scale, scale); no map tags at all
// for 0 hues.
inline std::vector<uint8_t> MakeCalibrationProfile(uint32_t hues, uint32_t saturations, uint32_t values, float shift) {
  testing::TiffBuilder t;
  std::vector<float> table;
  for (uint32_t i = 0; i < hues * saturations * values; ++i) {
    table.push_back(shift);
    table.push_back(1.0f);
    table.push_back(1.0f);
  }
  testing::TiffDir& e = t.ifd();
  e.longs(256, {1}).longs(257, {1});
  if (hues) e.longs(50937, {hues, saturations, values}).floats(50938, table);
  return t.build();
}

// A Canon CR2 laid out as the camera writes it (the CR2 signature; a
// full-size JPEG preview, a small JPEG, a small RGB picture and the raw
// image's lossless JPEG, whose size only its data holds, each in its
// directory, the directories first), cut after its first `length` bytes,
// inside the preview: what is left of a copy broken off.
inline std::vector<uint8_t> CutCanonCr2(size_t length) {
  constexpr uint32_t kPreviewAt = 0x4000, kPreviewBytes = 1500000;
  constexpr uint32_t kSmallAt = kPreviewAt + kPreviewBytes, kSmallBytes = 9000;
  constexpr uint32_t kRgbAt = kSmallAt + kSmallBytes, kRgbBytes = 592 * 395 * 3;
  constexpr uint32_t kRawAt = kRgbAt + kRgbBytes, kRawBytes = 9000000;
  testing::TiffBuilder t;
  t.blob(8, {'C', 'R', 2, 0, 0, 0, 0, 0});
  t.ifd()
      .longs(256, {5184})
      .longs(257, {3456})
      .shorts(258, {8, 8, 8})
      .shorts(259, {6})
      .ascii(271, "Canon")
      .ascii(272, "Canon EOS 600D")
      .shorts(274, {1})
      .longs(273, {kPreviewAt})
      .longs(279, {kPreviewBytes});
  t.add_ifd().longs(513, {kSmallAt}).longs(514, {kSmallBytes});
  t.add_ifd()
      .longs(256, {592})
      .longs(257, {395})
      .shorts(258, {8, 8, 8})
      .shorts(259, {1})
      .shorts(262, {2})
      .longs(273, {kRgbAt})
      .shorts(277, {3})
      .longs(278, {395})
      .longs(279, {kRgbBytes});
  t.add_ifd()
      .shorts(259, {6})
      .longs(273, {kRawAt})
      .longs(279, {kRawBytes})
      .longs(50648, {1})
      .shorts(50752, {2, 1728, 1728});
  // The preview's JPEG: its start, then coded data (never a marker).
  std::vector<uint8_t> preview = {0xFF, 0xD8, 0xFF, 0xDB};
  uint32_t grain = 1;
  while (preview.size() < kPreviewBytes) {
    grain = grain * 1103515245u + 12345u;
    preview.push_back(uint8_t((grain >> 16) % 255));
  }
  t.blob(kPreviewAt, preview);
  std::vector<uint8_t> bytes = t.build();
  bytes.resize(std::min(length, bytes.size()));
  return bytes;
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A 24-megapixel 14-bit picture as a current camera writes it.
inline TestDngOptions Options24Mp(bool lossless) {
  TestDngOptions options;
  options.cols = 6016;
  options.rows = 4016;
  options.bits = 14;
  options.lossless = lossless;
  options.model = "Bench 24";
  return options;
}

// The benchmarks' 24-megapixel 14-bit lossless DNG, written once per process
// into the temporary folder under a name starting with `prefix`.
inline std::filesystem::path Bench24MpLosslessDng(const std::string& prefix) {
  const TestDngOptions options = Options24Mp(true);
  const std::filesystem::path p =
      std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()) + ".dng");
  WriteBytes(p, MakeTestDng(options));
  return p;
}

// A scratch file removed when its holder ends (at exit for a static).
struct RemovedAtEnd {
  std::filesystem::path path;
  ~RemovedAtEnd() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

}  // namespace halvex::test_support
