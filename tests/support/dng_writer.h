// Writers of DNG raw data for tests: uncompressed rows (16-bit in either byte
// order, or packed most significant bit first at 1 to 16 bits with each row
// starting on a byte), uncompressed tiles and strips at offsets of their own,
// and lossless-JPEG pieces (tiles, strips or one stream) with their table of
// 32-bit offsets.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "support/ljpeg_encoder.h"

namespace halvex::test_support {

// A raw image: rows x cols pixels of `samples` samples each, interleaved.
struct RawImage {
  int rows = 0;
  int cols = 0;
  int samples = 1;
  std::vector<uint16_t> data;
  uint16_t at(int r, int c, int s = 0) const { return data[(size_t(r) * cols + c) * samples + s]; }
};

inline std::vector<uint8_t> write_u16_rows(const RawImage& img, bool little_endian) {
  std::vector<uint8_t> out;
  for (uint16_t v : img.data) {
    if (little_endian) {
      out.push_back(uint8_t(v));
      out.push_back(uint8_t(v >> 8));
    } else {
      out.push_back(uint8_t(v >> 8));
      out.push_back(uint8_t(v));
    }
  }
  return out;
}

inline std::vector<uint8_t> write_packed_rows(const RawImage& img, int bits) {
  std::vector<uint8_t> out;
  const size_t per_row = size_t(img.cols) * img.samples;
  for (int r = 0; r < img.rows; ++r) {
    uint64_t acc = 0;
    int filled = 0;
    for (size_t i = 0; i < per_row; ++i) {
      acc = acc << bits | (img.data[r * per_row + i] & ((1u << bits) - 1));
      filled += bits;
      while (filled >= 8) {
        out.push_back(uint8_t(acc >> (filled - 8)));
        filled -= 8;
      }
    }
    if (filled) out.push_back(uint8_t(acc << (8 - filled)));
  }
  return out;
}

// Uncompressed pieces: tiles of tile_cols x tile_rows (edge tiles whole,
// their padding filled with `padding`), or strips of tile_rows rows as wide
// as the image (the last one cut) when tile_cols is 0.
struct UncompressedLayout {
  int tile_cols = 0;
  int tile_rows = 16;
  int bits = 16;
  bool little_endian = true;  // byte order of 16-bit samples
  uint32_t gap = 0;           // filler bytes before every piece
  bool last_first = false;    // pieces stored in reverse order
  uint16_t padding = 0x0A5A;
};

struct Pieces {
  std::vector<uint8_t> data;               // the bytes from `base` on
  std::vector<uint32_t> offsets, lengths;  // absolute, in image order
};

inline Pieces write_uncompressed_pieces(const RawImage& img, const UncompressedLayout& layout, uint32_t base) {
  const bool tiles = layout.tile_cols > 0;
  const int across = tiles ? layout.tile_cols : img.cols;
  std::vector<std::vector<uint8_t>> pieces;
  for (int r = 0; r < img.rows; r += layout.tile_rows)
    for (int c = 0; c < img.cols; c += across) {
      RawImage part;
      part.cols = across;
      part.rows = tiles ? layout.tile_rows : std::min(layout.tile_rows, img.rows - r);
      part.samples = img.samples;
      for (int y = 0; y < part.rows; ++y)
        for (int x = 0; x < part.cols; ++x)
          for (int s = 0; s < img.samples; ++s)
            part.data.push_back(r + y < img.rows && c + x < img.cols ? img.at(r + y, c + x, s) : layout.padding);
      pieces.push_back(layout.bits == 16 ? write_u16_rows(part, layout.little_endian)
                                         : write_packed_rows(part, layout.bits));
    }
  Pieces out;
  out.offsets.resize(pieces.size());
  out.lengths.resize(pieces.size());
  for (size_t k = 0; k < pieces.size(); ++k) {
    const size_t i = layout.last_first ? pieces.size() - 1 - k : k;
    out.data.insert(out.data.end(), layout.gap, uint8_t(0xEE));
    out.offsets[i] = base + uint32_t(out.data.size());
    out.lengths[i] = uint32_t(pieces[i].size());
    out.data.insert(out.data.end(), pieces[i].begin(), pieces[i].end());
  }
  return out;
}

struct LosslessLayout {
  int tile_cols = 0;  // 0: one stream for the whole image
  int tile_rows = 0;
  int frame_components = 2;  // samples per frame position for mosaic data
  int precision = 12;
  int predictor = 1;
  bool little_endian = true;  // byte order of the offset table
};

// Lossless pieces of the image. With tiles: the offset table first (one
// 32-bit offset per piece, absolute from `base`), then the streams. Edge tiles
// are padded by repeating the last column and row. Without tiles: the single
// stream.
inline std::vector<uint8_t> write_lossless_pieces(const RawImage& img, const LosslessLayout& layout,
                                                  uint32_t base = 0) {
  auto encode_piece = [&](int r0, int c0, int rows, int cols) {
    LjpegFrame f;
    f.precision = layout.precision;
    f.predictor = layout.predictor;
    if (img.samples == 1) {
      if (cols % layout.frame_components) throw std::invalid_argument("tile width");
      f.components = layout.frame_components;
      f.width = cols / layout.frame_components;
    } else {
      f.components = img.samples;
      f.width = cols;
    }
    f.height = rows;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        for (int s = 0; s < img.samples; ++s)
          f.samples.push_back(img.at(std::min(r0 + r, img.rows - 1), std::min(c0 + c, img.cols - 1), s));
    return encode_ljpeg(f);
  };
  if (layout.tile_cols == 0) return encode_piece(0, 0, img.rows, img.cols);
  std::vector<std::vector<uint8_t>> pieces;
  for (int r = 0; r < img.rows; r += layout.tile_rows)
    for (int c = 0; c < img.cols; c += layout.tile_cols) {
      // Strips (as wide as the image) are cut at the last row; tiles are whole.
      const bool strip = layout.tile_cols >= img.cols;
      const int rows = strip ? std::min(layout.tile_rows, img.rows - r) : layout.tile_rows;
      pieces.push_back(encode_piece(r, c, rows, layout.tile_cols));
    }
  std::vector<uint8_t> out(pieces.size() * 4);
  uint32_t offset = base + uint32_t(out.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    for (int b = 0; b < 4; ++b) out[i * 4 + b] = uint8_t(offset >> (layout.little_endian ? 8 * b : 8 * (3 - b)));
    offset += uint32_t(pieces[i].size());
  }
  for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace halvex::test_support
