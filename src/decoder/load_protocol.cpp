#include "decoder/load_protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "decoder/decoder.h"
#include "decoder/input/buffer_pool.h"

namespace halvex {

namespace {

// Loaders whose coding can fill many pixels from one bit: blocks that end
// early (DCT, Canon's run-length blocks), zero-length differences, runs and
// adaptive arithmetic coding.
bool codes_below_one_bit(DecoderRoutine r) {
  return r == &Decoder::canon_compressed_load_raw || r == &Decoder::dng_ljpeg_load_raw ||
         r == &Decoder::phase_one_load_raw_c || r == &Decoder::kodak_radc_blocks_load_raw ||
         r == &Decoder::samsung_v1_load_raw || r == &Decoder::samsung_v2_load_raw ||
         r == &Decoder::samsung_v3_load_raw || r == &Decoder::smal6_load_raw || r == &Decoder::smal9_load_raw ||
         r == &Decoder::quicktake_load_raw || r == &Decoder::minolta_rd_tiles_load_raw ||
         r == &Decoder::layered_sensor_load_raw || r == &Decoder::layered_sensor_format30_load_raw;
}

// Loaders that store every sample in a fixed number of bits (at least
// bits_per_sample, or at least a byte).
bool stores_samples_plainly(DecoderRoutine r) {
  return r == &Decoder::packed_dng_load_raw || r == &Decoder::unpacked_load_raw || r == &Decoder::bit_packed_load_raw ||
         r == &Decoder::eight_bit_load_raw || r == &Decoder::canon600_load_raw ||
         r == &Decoder::phase_one_plain_load_raw || r == &Decoder::sinar_4shot_load_raw ||
         r == &Decoder::rollei_10bit_load_raw || r == &Decoder::canon_rmf_packed_load_raw ||
         r == &Decoder::nokia_load_raw || r == &Decoder::panasonic_block_load_raw ||
         r == &Decoder::sony_arw2_load_raw || r == &Decoder::sony_encrypted_load_raw ||
         r == &Decoder::imacon_rgb_load_raw || r == &Decoder::leaf_hdr_load_raw;
}

}  // namespace

FrameBeyondData::FrameBeyondData()
    : std::runtime_error("The image size in this file is larger than its data can fill; the file cannot be loaded.") {}

uint64_t loadable_frame_pixels(DecoderRoutine loader, uint32_t bits_per_sample, int64_t file_bytes) {
  // Pixels per byte at the densest coding, doubled for the margin: 64
  // pixels from two bits (a block's first difference and its end); one bit
  // per pixel for entropy codes; the sample depth (a byte at most) for
  // plainly stored samples.
  uint64_t per_byte = 16;
  if (codes_below_one_bit(loader)) per_byte = 512;
  else if (stores_samples_plainly(loader)) per_byte = 16 / std::clamp<uint32_t>(bits_per_sample, 1, 8);
  const uint64_t bytes = uint64_t(std::max<int64_t>(file_bytes, 0));
  if (bytes >= kMaxFramePixels / per_byte) return kMaxFramePixels;
  return bytes * per_byte;
}

void prepare_main_instance(Decoder& d) {
  d.hue_sat_map_enabled = 1;
  for (int32_t& v : d.default_crop) v = 0;
  d.auto_white_balance = d.camera_white_balance = 0;
  d.channel_count = d.black_level = d.cfa_pattern = 0;
  std::memset(d.channel_black, 0, sizeof d.channel_black);
  d.lens_model[0] = 0;
}

LoadBuffer::LoadBuffer(Decoder& d) : d_(d) {
  d.image_width = d.width;
  d.image_height = d.height;
  const uint64_t rows = std::max<uint64_t>(d.height, d.raw_height);
  const uint64_t cols = std::max<uint64_t>(d.width, d.raw_width);
  if (d.frame_beyond_data || rows * cols > loadable_frame_pixels(d.load_raw, d.bits_per_sample, input_length(d.input)))
    throw FrameBeyondData();
  const uint64_t pixel_bytes = rows * cols * 8;
  const uint64_t total = pixel_bytes + d.meta_length + 256;
  bool zeroed = false;
  buffer_ = static_cast<uint8_t*>(pool_alloc(total, &zeroed));
  if (!buffer_) throw std::runtime_error("Memory allocation failed while trying to load image.");
  // Fresh pages are zero already, and stay untouched until the loader
  // writes them; a reused block is cleared, by all threads at once.
  if (!zeroed) {
    constexpr uint64_t kChunk = uint64_t{1} << 20;
    const int64_t chunks = int64_t((pixel_bytes + kChunk - 1) / kChunk);
    uint8_t* base = buffer_;
#pragma omp parallel for schedule(static) if (chunks > 8)
    for (int64_t i = 0; i < chunks; ++i) {
      const uint64_t at = uint64_t(i) * kChunk;
      std::memset(base + at, 0, size_t(std::min(kChunk, pixel_bytes - at)));
    }
  }
  d.image = reinterpret_cast<uint16_t(*)[4]>(buffer_);
  d.raw_image = reinterpret_cast<uint16_t*>(buffer_);
  d.image_capacity = rows * cols;
  visible_ = uint64_t(d.image_width) * d.image_height;
  d.meta_data = buffer_ + visible_ * 8;
  d.meta_capacity = total - visible_ * 8;
}

LoadBuffer::~LoadBuffer() {
  d_.image = nullptr;
  d_.raw_image = nullptr;
  d_.meta_data = nullptr;
  d_.image_capacity = d_.meta_capacity = 0;
  pool_free(buffer_);
}

void read_raw_data_ahead(Decoder& d) {
  RawFileStream* s = d.input.stream();
  if (s == nullptr) return;
  const uint64_t rows = std::max<uint64_t>(d.height, d.raw_height);
  const uint64_t cols = std::max<uint64_t>(d.width, d.raw_width);
  const uint64_t sample_bytes = d.bits_per_sample <= 8 ? 1 : 2;
  const uint64_t bytes = rows * cols * std::max<uint64_t>(d.samples_per_pixel, 1) * sample_bytes + (uint64_t{1} << 20);
  raw_stream_fill(s, std::max<int64_t>(d.data_offset, 0), int64_t(std::min<uint64_t>(bytes, INT32_MAX)));
}

void run_loader(Decoder& d) {
  read_raw_data_ahead(d);
  d.input.seek(d.data_offset, SEEK_SET);
  d.load_raw_guarded();
}

StoredRawPiece stored_raw_piece(Decoder& d) {
  StoredRawPiece piece{d.data_offset, 0};
  if (d.load_raw == &Decoder::canon_compressed_load_raw && d.ciff_raw_start > 0) {
    piece = {d.ciff_raw_start, d.raw_piece_bytes};
  } else if (d.dng_format_version != 0 &&
             (d.load_raw == &Decoder::packed_dng_load_raw || d.load_raw == &Decoder::dng_ljpeg_load_raw)) {
    // Pieces of tile_rows rows each start where the list at data_offset
    // says, as the DNG loaders read it; one piece starts at data_offset.
    if (d.tile_rows < 0x7FFFFFFF) {
      d.input.seek(d.data_offset, SEEK_SET);
      piece.start = d.read_u32();
    }
    piece.length = d.raw_piece_bytes;
  }
  return piece;
}

IdentifiedFile classify_identified_file(const Decoder& d) {
  // Loaders of formats this decoder recognises but does not decode.
  const DecoderRoutine unsupported[] = {&Decoder::canon_cr3_load_raw,
                                        &Decoder::dng_lossy_stub_load_raw,
                                        &Decoder::kodak_jpeg_stub_load_raw,
                                        &Decoder::layered_sensor_load_raw,
                                        &Decoder::layered_sensor_format30_load_raw,
                                        &Decoder::red_cine_load_raw,
                                        &Decoder::xtrans_compressed_stub_load_raw};
  for (DecoderRoutine r : unsupported)
    if (d.load_raw == r) return IdentifiedFile::kUnsupportedFormat;
  if (d.refusal != nullptr) return IdentifiedFile::kRefused;
  if (d.unknown_raw_compression != 0) return IdentifiedFile::kUnsupportedFormat;
  if (d.raw_image_count > 0 && d.load_raw) return IdentifiedFile::kLoadable;
  // A picture format's own signature (a JPEG's Exif names a camera too), or
  // nothing a camera's file has.
  static const uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
  static const uint8_t kPng[] = {0x89, 'P', 'N', 'G'};
  const bool picture = std::memcmp(d.file_header, kJpeg, sizeof kJpeg) == 0 ||
                       std::memcmp(d.file_header, kPng, sizeof kPng) == 0 || std::memcmp(d.file_header, "GIF8", 4) == 0;
  if (picture || d.make[0] == 0 || d.processed_picture) return IdentifiedFile::kNotRaw;
  return IdentifiedFile::kNoRawData;
}

}  // namespace halvex
