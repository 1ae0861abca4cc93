// Choosing the raw image and the preview among a TIFF file's directories, and
// the loader for the raw image.
#include <algorithm>
#include <cstring>

#include "decoder/decoder.h"
#include "decoder/load_protocol.h"
#include "platform/text.h"

namespace halvex {

namespace {

using platform::starts_with;

// Products of the formats' 32-bit arithmetic, which wraps on overflow.
uint32_t mul32(uint32_t a, uint32_t b) { return a * b; }

}  // namespace

void Decoder::use_strip_list(const TiffDirectoryRecord& r) {
  // The DNG loaders read one offset per piece of tile_rows rows; the first
  // strip alone would leave every row below it empty, or fill it from the
  // bytes after the first strip. The list must hold an offset for every strip
  // the image needs.
  const bool dng_loader = r.compression == 7 || r.compression == 1 || r.compression == 0;
  if (dng_format_version == 0 || !dng_loader || r.tile_cols != 0) return;
  if (r.strip_count < 2 || r.strip_list_start <= 0 || r.rows_per_strip == 0 || r.width <= 0) return;
  const uint64_t strips = (uint64_t(uint32_t(r.height)) + r.rows_per_strip - 1) / r.rows_per_strip;
  if (strips > r.strip_count) return;
  data_offset = r.strip_list_start;
  tile_cols = uint32_t(r.width);
  tile_rows = r.rows_per_strip;
}

void Decoder::use_single_tile(const TiffDirectoryRecord& r) {
  // One tile larger than the image (padded on the right or below) is read as
  // a tile: its rows are tile_cols wide, not the image's width. The DNG
  // loaders then find its one offset where the directory stores it.
  const bool dng_loader = r.compression == 7 || r.compression == 1 || r.compression == 0;
  if (dng_format_version == 0 || !dng_loader || r.single_tile_offset_at <= 0 || r.width <= 0 || r.height <= 0) return;
  const uint32_t w = uint32_t(r.width), h = uint32_t(r.height);
  if (r.single_tile_cols < w || r.single_tile_rows < h) return;
  if (r.single_tile_cols == w && r.single_tile_rows == h) return;
  data_offset = r.single_tile_offset_at;
  tile_cols = r.single_tile_cols;
  tile_rows = r.single_tile_rows;
}

bool Decoder::dng_data_fills_frame(const TiffDirectoryRecord& r) {
  // Only the data the DNG loaders read; other compressions have loaders of
  // their own that check their data.
  if (r.compression != 1 && r.compression != 7) return true;
  if (r.width <= 0 || r.height <= 0) return true;
  const uint64_t w = uint32_t(r.width), h = uint32_t(r.height);
  const uint64_t samples = w * h * uint64_t(std::max(r.samples, 1));
  auto pieces = [](uint64_t length, uint64_t piece) { return (length + piece - 1) / piece; };
  const int64_t saved = input.tell();
  // Strips or tiles enough for the frame; one piece alone is one stream.
  int64_t first_piece = r.data_start;
  bool covered = true;
  if (r.tile_cols != 0 && r.tile_rows != 0 && r.tile_count > 1) {
    covered = pieces(w, r.tile_cols) * pieces(h, r.tile_rows) <= r.tile_count;
    input.seek(r.data_start, SEEK_SET);
    first_piece = read_u32();
  } else if (r.single_tile_offset_at > 0 && r.single_tile_cols != 0 && r.single_tile_rows != 0) {
    covered = r.single_tile_cols >= w && r.single_tile_rows >= h;
  } else if (r.tile_count == 0 && r.strip_count > 1 && r.rows_per_strip != 0) {
    covered = pieces(h, r.rows_per_strip) <= r.strip_count;
  }
  // The samples the file can fill, as the load buffer bounds any frame: for
  // a lossless-JPEG stream as for the entropy codes (a bit a sample at least)
  // rather than as for the DCT blocks the DNG loader also reads. A single
  // lossless-JPEG stream must hold the samples in its own frame too.
  DecoderRoutine loader = &Decoder::packed_dng_load_raw;
  if (covered && r.compression == 7) {
    input.seek(first_piece, SEEK_SET);
    LjpegDecoder jh;
    const bool header = ljpeg_start(&jh, 1) != 0;
    loader = header && jh.frame_type == 0xC3 ? &Decoder::ljpeg_load_raw : &Decoder::dng_ljpeg_load_raw;
    const bool one_stream = r.tile_count <= 1 && r.strip_count <= 1;
    if (one_stream && header)
      covered = uint64_t(jh.frame_width) * uint64_t(jh.components) * uint64_t(jh.frame_height) >= samples;
  }
  input.seek(saved, SEEK_SET);
  return covered && samples <= loadable_frame_pixels(loader, uint32_t(std::max(r.sample_bits, 1)), file_length);
}

void Decoder::select_tiff_image() {
  const uint32_t count = tiff_directory_count < 10 ? tiff_directory_count : 10;

  // 1. The size of a JPEG preview that a parser located.
  thumb_info_bits = 16;
  if (thumb_offset != 0) {
    input.seek(thumb_offset, SEEK_SET);
    LjpegDecoder jh;
    if (ljpeg_start(&jh, 1)) {
      thumb_info_bits = uint32_t(jh.precision);
      thumb_width = uint16_t(jh.frame_width);
      thumb_height = uint16_t(jh.frame_height);
    }
  }

  // 2. A directory without an exposure takes that of the nearest later one.
  float exposure = exposure_time;
  for (uint32_t i = count; i-- > 0;) {
    if (tiff_directories[i].exposure != 0) exposure = tiff_directories[i].exposure;
    tiff_directories[i].exposure = exposure;
  }
  exposure_time = exposure;

  // 3. The raw image: the first of the largest, counting the ties.
  int raw = -1;
  uint32_t ties = 0;
  int32_t max_samples = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const TiffDirectoryRecord& r = tiff_directories[i];
    if (r.samples > max_samples) max_samples = r.samples;
    if (max_samples > 3) max_samples = 3;
    int32_t old_size = int32_t(mul32(raw_width, raw_height));
    int32_t new_size = int32_t(mul32(uint32_t(r.width), uint32_t(r.height)));
    if (bits_per_sample != 0) {
      old_size = int32_t(mul32(uint32_t(old_size), bits_per_sample));
      new_size = int32_t(mul32(uint32_t(new_size), uint32_t(r.sample_bits)));
    }
    const bool color_jpeg = r.compression == 6 && r.samples == 3;
    if (color_jpeg || (r.width | r.height) >= 0x10000 || new_size == 0) continue;
    bool take = false;
    if (new_size > old_size) {
      ties = 1;
      take = true;
    } else if (new_size == old_size) {
      take = ties == shot_index;
      ++ties;
    }
    if (!take) continue;
    raw_width = uint16_t(r.width);
    raw_height = uint16_t(r.height);
    bits_per_sample = uint32_t(r.sample_bits);
    compression = r.compression;
    data_offset = r.data_start;
    raw_piece_bytes = r.first_piece_bytes;
    tiff_orientation = r.orientation_code;
    samples_per_pixel = uint32_t(r.samples);
    tile_cols = r.tile_cols;
    tile_rows = r.tile_rows;
    exposure_time = r.exposure;
    raw = int(i);
    use_strip_list(r);
    use_single_tile(r);
  }
  if (raw_image_count == 1 && ties != 0) raw_image_count = ties;
  // A DNG directory claiming a frame at least as large as the raw image's
  // that its data cannot fill is a damaged or hostile file: its size would
  // be taken for the picture (asking for memory no data fills), or, where the
  // formats' 32-bit products wrap, a preview would be taken for the picture.
  if (dng_format_version != 0) {
    const uint64_t chosen = raw >= 0 ? uint64_t(raw_width) * raw_height : 0;
    for (uint32_t i = 0; i < count && !frame_beyond_data; ++i) {
      const TiffDirectoryRecord& r = tiff_directories[i];
      if (r.width <= 0 || r.height <= 0 || uint64_t(uint32_t(r.width)) * uint32_t(r.height) < chosen) continue;
      frame_beyond_data = !dng_data_fills_frame(r);
    }
  }
  if (tile_cols == 0) tile_cols = 0x7FFFFFFF;
  if (tile_rows == 0) tile_rows = 0x7FFFFFFF;
  for (uint32_t i = count; i-- > 0;) {
    if (tiff_directories[i].orientation_code != 0) tiff_orientation = tiff_directories[i].orientation_code;
  }

  // 4. The loader, unless a tag chose one already.
  if (raw >= 0 && !load_raw) choose_tiff_loader(tiff_directories[raw]);
  // The DNG loaders read unsigned integers of up to 16 bits, the samples of
  // a pixel side by side.
  if (dng_format_version != 0 && raw >= 0 && refusal == nullptr) {
    const TiffDirectoryRecord& r = tiff_directories[raw];
    if (r.sample_format == 3) refusal = kFloatingPointSamplesMessage;
    else if (bits_per_sample > 16) refusal = kWideSamplesMessage;
    else if (r.planar_configuration == 2 && r.samples > 1) refusal = kSeparatePlanesMessage;
  }

  // 5. Processed images are not raw files. A directory of image data whose
  // size could not be read (a CR2's raw image takes its size from its data)
  // is a raw image cut off or stripped of its data: the file is then not
  // known to be a processed picture, whatever the directories left show.
  if (dng_format_version == 0) {
    bool image_unread = false;
    for (uint32_t i = 0; i < count; ++i) {
      const TiffDirectoryRecord& r = tiff_directories[i];
      if ((r.strip_count > 0 || r.tile_count > 0) && (r.width <= 0 || r.height <= 0)) image_unread = true;
    }
    if (raw >= 0 && samples_per_pixel == 3 && tiff_directories[raw].data_length != 0 && bits_per_sample != 14 &&
        (compression & 0xFFFFFFF0u) != 0x8000) {
      raw_image_count = 0;
      if (!image_unread) processed_picture = true;
    }
    if (bits_per_sample == 8 && !starts_with(make, "Phase") && !find_text_nocase(make, "Kodak") &&
        !std::strstr(firmware_text, "DEBUG RAW")) {
      raw_image_count = 0;
      if (!image_unread) processed_picture = true;
    }
  }

  // 6. The preview: the best score of pixels over (bits squared + 1).
  int preview = -1;
  for (uint32_t i = 0; i < count; ++i) {
    const TiffDirectoryRecord& r = tiff_directories[i];
    if (int(i) == raw || r.samples != max_samples || r.compression == 34892) continue;
    // Neither divisor can be 0 or -1: a square is 0 or 1 modulo 4, so a
    // square plus one is never 0 or -1 in 32-bit arithmetic.
    const int32_t pixels = int32_t(mul32(uint32_t(r.width), uint32_t(r.height)));
    const int32_t bits_term = int32_t(mul32(uint32_t(r.sample_bits), uint32_t(r.sample_bits)) + 1);
    const uint32_t score = uint32_t(pixels / bits_term);
    const uint32_t current = mul32(thumb_width, thumb_height) / (mul32(thumb_info_bits, thumb_info_bits) + 1);
    if (score > current) {
      thumb_offset = r.data_start;
      thumb_length = r.data_length;
      thumb_width = uint16_t(r.width);
      thumb_height = uint16_t(r.height);
      thumb_info_bits = uint32_t(r.sample_bits);
      preview = int(i);
    }
  }

  // 7. The kind of the chosen preview.
  if (preview >= 0) {
    const TiffDirectoryRecord& p = tiff_directories[preview];
    thumb_info_bits |= uint32_t(p.samples) << 5;
    if (p.compression == 0) {
      write_thumb = &Decoder::layer_thumb;
    } else if (p.compression == 1) {
      if (p.sample_bits <= 8) {
        write_thumb = &Decoder::ppm_thumb;
      } else if (std::strcmp(make, "Imacon") == 0) {
        write_thumb = &Decoder::ppm16_thumb;
      }
    }
  }
}

void Decoder::choose_tiff_loader(const TiffDirectoryRecord& r) {
  const uint32_t size = mul32(raw_width, raw_height);
  const uint32_t length = r.data_length;
  bool by_sample_size = false;
  switch (compression) {
    case 0:
    case 1:
      if (starts_with(make, "OLYMPUS") && mul32(length, 2) == mul32(size, 3)) loader_flags = 24;
      if (std::strcmp(make, "SONY") == 0 && bits_per_sample < 14 && length == mul32(size, 2)) bits_per_sample = 14;
      if (mul32(length, 5) == mul32(size, 8)) {
        loader_flags = 81;
        bits_per_sample = 12;
      }
      by_sample_size = true;
      break;
    case 6:
    case 7:
    case 99:
      load_raw = &Decoder::ljpeg_load_raw;
      break;
    case 262:
      load_raw = &Decoder::kodak_262_load_raw;
      break;
    case 32767:
      if (length == size) {
        bits_per_sample = 12;
        white_level = 0xFFF;
        load_raw = &Decoder::sony_arw2_load_raw;
      } else if (mul32(length, 8) != mul32(size, bits_per_sample)) {
        raw_height = uint16_t(raw_height + 8);
        load_raw = &Decoder::sony_arw1_load_raw;
      } else {
        loader_flags = 80;
        by_sample_size = true;
      }
      break;
    case 32769:
      ++loader_flags;
      by_sample_size = true;
      break;
    case 32770:
    case 32773:
      by_sample_size = true;
      break;
    case 32867:
    case 34892:
      break;
    case 34713:
      if (mul32(mul32((raw_width + 9u) / 10u, 16), raw_height) == length) {
        load_raw = &Decoder::bit_packed_load_raw;
        loader_flags = 1;
      } else if (mul32(size, 3) == mul32(length, 2)) {
        load_raw = &Decoder::bit_packed_load_raw;
        if (model[0] == 'N') loader_flags = 80;
      } else if (mul32(size, 3) == length) {
        load_raw = &Decoder::nikon_ycc_load_raw;
        build_gamma_curve(1 / 2.4, 12.92, 1, 4095);
        std::memset(channel_black, 0, sizeof channel_black);
        cfa_pattern = 0;
      } else if (mul32(size, 2) == length) {
        load_raw = &Decoder::unpacked_load_raw;
        loader_flags = 4;
        byte_order = 0x4D4D;
      } else {
        load_raw = &Decoder::nikon_compressed_load_raw;
      }
      break;
    case 65000:
      if (r.photometric == 2) {
        load_raw = &Decoder::kodak_65000_rgb_load_raw;
        cfa_pattern = 0;
      } else if (r.photometric == 6) {
        load_raw = &Decoder::kodak_65000_ycc_load_raw;
        cfa_pattern = 0;
      } else if (r.photometric == 32803) {
        load_raw = &Decoder::kodak_65000_cfa_load_raw;
      }
      break;
    case 65535:
      load_raw = &Decoder::pentax_huffman_load_raw;
      break;
    default:
      // A mosaic or linear raw directory (or any of a DNG) in a coding
      // no loader reads: a raw format that is not supported.
      if (dng_format_version != 0 || r.photometric == 32803 || r.photometric == 34892)
        unknown_raw_compression = compression;
      raw_image_count = 0;
      break;
  }
  if (!by_sample_size) return;

  switch (bits_per_sample) {
    case 8:
      load_raw = &Decoder::eight_bit_load_raw;
      break;
    case 12:
      if (r.photometric == 2) loader_flags = 6;
      load_raw = &Decoder::bit_packed_load_raw;
      break;
    case 14:
      if (mul32(length, 4) == mul32(size, 7)) {
        load_raw = &Decoder::bit_packed_load_raw;
        break;
      }
      loader_flags = 0;
      [[fallthrough]];
    case 16:
      load_raw = &Decoder::unpacked_load_raw;
      if (starts_with(make, "OLYMPUS") && int32_t(mul32(length, 7)) > int32_t(size)) {
        load_raw = &Decoder::olympus_adaptive_load_raw;
      }
      break;
    default:
      break;
  }
  // Compressed data of the 6 x 6 layout: fewer bytes than the samples need.
  if (cfa_pattern == 9 && mul32(length, 8) < mul32(size, bits_per_sample)) {
    load_raw = &Decoder::xtrans_compressed_stub_load_raw;
  }
}

}  // namespace halvex
