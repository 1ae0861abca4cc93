// Every raw loader and preview writer of the decoder, in one list. The
// decoder class declares one member per entry and the name table is built
// from the same list, so adding a loader touches this list and its body.
#pragma once

// X is a macro that the place of use passes in; it is applied to each name in turn, with nothing
// between the results, so X itself must supply any comma or semicolon. Each name has to be a
// Decoder member that fits DecoderRoutine. The name is also the text the lookups by name compare
// with, so renaming an entry changes which string finds it. Each line but the last needs its
// backslash, and a // comment inside the list would swallow all entries after it.
#define HALVEX_RAW_LOADERS(X)         \
  X(unpacked_load_raw)                \
  X(bit_packed_load_raw)              \
  X(eight_bit_load_raw)               \
  X(ljpeg_load_raw)                   \
  X(canon_ycc_load_raw)               \
  X(canon600_load_raw)                \
  X(canon_compressed_load_raw)        \
  X(pentax_huffman_load_raw)          \
  X(nikon_compressed_load_raw)        \
  X(nikon_ycc_load_raw)               \
  X(dng_ljpeg_load_raw)               \
  X(packed_dng_load_raw)              \
  X(hasselblad_load_raw)              \
  X(imacon_rgb_load_raw)              \
  X(leaf_hdr_load_raw)                \
  X(phase_one_plain_load_raw)         \
  X(phase_one_load_raw_c)             \
  X(sinar_4shot_load_raw)             \
  X(rollei_10bit_load_raw)            \
  X(canon_rmf_packed_load_raw)        \
  X(nokia_load_raw)                   \
  X(olympus_adaptive_load_raw)        \
  X(panasonic_block_load_raw)         \
  X(kodak_262_load_raw)               \
  X(kodak_65000_cfa_load_raw)         \
  X(kodak_65000_rgb_load_raw)         \
  X(kodak_65000_ycc_load_raw)         \
  X(kodak_c330_load_raw)              \
  X(kodak_c603_load_raw)              \
  X(kodak_dc120_rows_load_raw)        \
  X(kodak_radc_blocks_load_raw)       \
  X(samsung_v1_load_raw)              \
  X(samsung_v2_load_raw)              \
  X(samsung_v3_load_raw)              \
  X(smal6_load_raw)                   \
  X(smal9_load_raw)                   \
  X(sony_arw1_load_raw)               \
  X(sony_arw2_load_raw)               \
  X(sony_encrypted_load_raw)          \
  X(canon_cr3_load_raw)               \
  X(dng_lossy_stub_load_raw)          \
  X(kodak_jpeg_stub_load_raw)         \
  X(layered_sensor_format30_load_raw) \
  X(layered_sensor_load_raw)          \
  X(red_cine_load_raw)                \
  X(xtrans_compressed_stub_load_raw)  \
  X(minolta_rd_tiles_load_raw)        \
  X(quicktake_load_raw)

// Works like the loader list, and its entries follow the loaders in the name table. Both kinds
// share the type DecoderRoutine, so decoder_routine_by_name can return a writer as readily as a
// loader and the compiler will not notice a mix-up. jpeg_thumb is also the write_thumb value that
// each identification starts from.
#define HALVEX_PREVIEW_WRITERS(X) \
  X(jpeg_thumb)                   \
  X(ppm_thumb)                    \
  X(ppm16_thumb)                  \
  X(layer_thumb)                  \
  X(rollei_thumb)                 \
  X(layered_sensor_thumb)
