// A synthetic raw mosaic in a decoder, for the demosaic benchmarks: smooth
// shading with texture and noise, like a real scene. reset() restores the
// mosaic that a demosaic method overwrote.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "decoder/decoder.h"

struct MosaicScene {
  // xtrans: the 6 x 6 pattern of an X-Trans sensor, or null for the Bayer
  // cfa_pattern given.
  MosaicScene(int width, int height, uint32_t cfa_pattern, const uint8_t (*xtrans)[6] = nullptr)
      : d(std::make_unique<halvex::Decoder>(halvex::DecoderInstanceKind::main)) {
    mosaic.assign(size_t(width) * height * 4, 0);
    work.resize(mosaic.size());
    d->width = d->image_width = width;
    d->height = d->image_height = height;
    d->image = reinterpret_cast<uint16_t(*)[4]>(work.data());
    d->image_capacity = size_t(width) * height;
    d->channel_count = 3;
    d->cfa_pattern = cfa_pattern;
    if (xtrans != nullptr) std::memcpy(d->xtrans_pattern, xtrans, sizeof d->xtrans_pattern);
    std::mt19937 rng(1);
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < width; ++c) {
        const int f = d->filter_color(r, c);
        const int base = 4000 + 3 * r + 2 * c + ((r / 37 + c / 41) & 1) * 6000 + f * 900;
        mosaic[(size_t(r) * width + c) * 4 + f] = uint16_t(base + int(rng() % 400));
      }
  }
  void reset() { std::memcpy(work.data(), mosaic.data(), mosaic.size() * sizeof(uint16_t)); }
  std::unique_ptr<halvex::Decoder> d;
  std::vector<uint16_t> mosaic, work;
};
