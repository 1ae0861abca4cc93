// The per-instance state of the raw decoder: every field that more than one
// area of the decoder, or a caller outside it, reads or writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decoder/input/decoder_input.h"

namespace halvex {

class Decoder;

// A routine of the decoder that takes nothing and returns nothing: the raw
// loaders and the preview writers. Callers compare preview writers by
// identity only; they are never called.
using DecoderRoutine = void (Decoder::*)();

// What one TIFF directory says about its image.
struct TiffDirectoryRecord {
  int32_t width = 0;
  int32_t height = 0;
  int32_t sample_bits = 0;
  uint32_t compression = 0;
  uint32_t photometric = 0;
  int32_t data_start = 0;
  uint32_t orientation_code = 0;
  int32_t samples = 0;
  uint32_t data_length = 0;
  uint32_t tile_cols = 0;
  uint32_t tile_rows = 0;
  float exposure = 0;
  // Strips: how many StripOffsets entries, where their list of 32-bit
  // offsets lies (0 when they are not 32-bit or are base-relative) and the
  // RowsPerStrip value (0 when absent).
  uint32_t strip_count = 0;
  int32_t strip_list_start = 0;
  uint32_t rows_per_strip = 0;
  // A single TileOffsets value: where it is stored and the tile size in force
  // when it was read (the record's own tile size is then 0).
  int32_t single_tile_offset_at = 0;
  uint32_t single_tile_cols = 0;
  uint32_t single_tile_rows = 0;
  // How many TileOffsets entries.
  uint32_t tile_count = 0;
  // The byte count StripByteCounts or TileByteCounts gives the first strip
  // or tile; 0 when absent.
  uint32_t first_piece_bytes = 0;
  // SampleFormat (3: floating point) and PlanarConfiguration (2: each sample
  // in a plane of its own); 0 when absent.
  uint32_t sample_format = 0;
  uint32_t planar_configuration = 0;
};

// The DNG hue/saturation map of a calibration profile. Cells are hue-major,
// three floats each (hue shift in degrees, saturation scale, value scale).
struct HueSatMap {
  int32_t hue_divisions = 0;
  int32_t saturation_divisions = 0;
  int32_t value_divisions = 0;
  std::vector<float> table1;
  std::vector<float> table2;
};

// One EXIF entry kept for the export, in the image library's terms: the
// entry's tag number, TIFF type, value count, length in bytes and value
// bytes (out-of-line values as stored in the file, inline values in host
// order). The export turns these into the library's own tag objects.
struct CapturedExifTag {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t length = 0;
  std::vector<uint8_t> value;
};

// Values of the Phase One header that the Phase One loaders and the sensor
// correction read.
struct PhaseOneInfo {
  int32_t raw_format = 0;
  int32_t key_position = 0;
  int32_t calibration_selector = 0;
  int32_t sensor_black = 0;
  int32_t quadrant_column = 0;
  int32_t column_black_start = 0;
  int32_t quadrant_row = 0;
  int32_t row_black_start = 0;
  float curve_adjust_value = 0;
};

enum class DecoderInstanceKind { main, calibration, thumbnail };

// What one scan of a Canon colour-data block set, kept so that the same
// block reached again in one walk (embedded copies of a directory lead to
// it over and over) gives its values without being read again.
struct CanonColorScan {
  const void* input = nullptr;  // the stream or file the block was read from
  int64_t start = 0;
  uint32_t count = 0;
  uint16_t byte_order = 0;
  float camera_multipliers[4] = {};
  bool ycc_set = false;
  uint16_t ycc_multipliers[4] = {};
  bool white_set = false;
  uint32_t white_level = 0;
  int64_t end = 0;  // the input position the scan ended at
};
inline constexpr uint32_t kCanonColorScansKept = 8;

// Samples of DNG data below this pass through the linearisation curve; a
// longer table extends the curve to its own length.
inline constexpr uint32_t kLinearizationCurvePart = 4096;
// The longest linearisation table read: one entry for every 16-bit sample.
inline constexpr uint32_t kLinearizationTableMaximum = 65536;
inline constexpr const char* kLinearizationTableTooLongMessage =
    "The linearization table of this file holds more than 65,536 values, more than any sample can reach: "
    "the file cannot be loaded.";

// Why a well-formed file is not loaded: the decoder reads what it holds but
// does not decode it (refusal, UnsupportedRawData). Shown as they are.
inline constexpr const char* kColorFilterLayoutMessage =
    "This file's colour filter layout (the arrangement of colours over its pixels) is not supported.";
inline constexpr const char* kFloatingPointSamplesMessage =
    "The raw data of this file holds floating-point samples, which are not supported.";
inline constexpr const char* kWideSamplesMessage =
    "The raw data of this file holds samples of more than 16 bits, which are not supported.";
inline constexpr const char* kSeparatePlanesMessage =
    "The raw data of this file keeps each colour in a plane of its own, which is not supported.";
inline constexpr const char* kRawJpegCodingMessage =
    "The raw data of this file is in a JPEG coding that is not supported.";
inline constexpr const char* kRawImageTooSmallMessage =
    "The raw image is too small to be loaded: it must be at least 22 pixels wide and 22 pixels high.";
inline constexpr const char* kTooManySamplesMessage =
    "The raw data of this file holds more than 6 samples a pixel, which is not supported.";
inline constexpr const char* kTooManyColorsMessage =
    "The raw data of this file holds more than 4 colours, which is not supported.";

// Every plain value a file can set. Identification starts each file from
// one copy of these values (Decoder::reset_identification_fields), so that
// nothing of the file before reaches the next: a field added here is reset
// with the rest. Plain values only, so that the copy is whole.
struct DecoderFileValues {
  // --- diagnostics ---
  uint16_t byte_order = 0;
  int32_t data_error_count = 0;

  // --- identity and exposure ---
  char make[64] = {};
  char model[64] = {};
  char firmware_text[64] = {};
  char owner_text[64] = {};
  char description[512] = {};
  float iso_speed = 0;
  float exposure_time = 0;
  float f_number = 0;
  float focal_length = 0;
  int64_t capture_time = 0;
  uint16_t flash = 0;
  double baseline_exposure = 0;
  int32_t default_crop[4] = {};
  char lens_model[64] = {};

  // --- file structure and format ---
  TiffDirectoryRecord tiff_directories[10];
  uint32_t tiff_directory_count = 0;
  uint32_t dng_format_version = 0;
  uint32_t raw_image_count = 0;
  int32_t layered_sensor = 0;
  uint32_t shot_sequence = 0;
  uint32_t camera_id = 0;
  uint32_t kodak_bits_code = 0;
  uint32_t exif_cfa_pattern = 0;
  int32_t icc_profile_start = 0;
  uint32_t icc_profile_length = 0;
  int32_t meta_start = 0;
  uint32_t meta_length = 0;
  int32_t strip_start = 0;

  // --- geometry ---
  uint16_t raw_width = 0;
  uint16_t raw_height = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t top_margin = 0;
  uint16_t left_margin = 0;
  uint16_t fuji_rotated_width = 0;
  uint32_t fuji_sensor_layout = 0;
  double pixel_aspect_ratio = 0;
  uint32_t orientation = 0;
  uint32_t tiff_orientation = 0;
  int32_t masked_areas[8][4] = {};
  uint16_t canon_slices[3] = {};

  // --- colour filter ---
  uint32_t cfa_pattern = 0;
  uint8_t xtrans_pattern[6][6] = {};
  uint32_t channel_count = 0;
  char color_letters[5] = {};
  uint32_t green_mix = 0;

  // --- samples, loader and preview ---
  uint32_t bits_per_sample = 0;
  uint32_t samples_per_pixel = 0;
  uint32_t compression = 0;
  uint32_t tile_cols = 0;
  uint32_t tile_rows = 0;
  uint32_t loader_flags = 0;
  uint32_t jpeg_byte_stuffing = 0;
  uint32_t zero_means_defect = 0;
  // A directory claims a frame its data cannot fill: the file is not
  // loadable (the load buffer refuses it).
  bool frame_beyond_data = false;
  // The raw image's directory names a coding of its data that no loader
  // reads (a raw format this decoder does not open, such as GoPro's VC-5).
  uint32_t unknown_raw_compression = 0;
  // Why the file cannot be loaded although its format is read (a table
  // larger than the decoder takes, one of the texts above); null when
  // nothing stands in the way.
  const char* refusal = nullptr;
  // The TIFF file holds a processed picture (colour or 8-bit samples), not
  // raw data.
  bool processed_picture = false;
  int32_t data_offset = 0;
  // The raw data as the file's own directories place them (a metadata tool
  // that writes the file anew may move them): the byte count the raw image's
  // directory gives its first strip or tile, or the length of a CRW's raw
  // data record (0: not given), and where the heap puts that record (0: no
  // record found; the camera's place, after the header, is read).
  uint32_t raw_piece_bytes = 0;
  int32_t ciff_raw_start = 0;
  DecoderRoutine load_raw = nullptr;
  DecoderRoutine write_thumb = nullptr;
  int32_t thumb_offset = 0;
  uint32_t thumb_length = 0;
  uint16_t thumb_width = 0;
  uint16_t thumb_height = 0;
  uint32_t thumb_info_bits = 0;
  // The linearisation curve; a file's table covers its first
  // tone_curve_length entries, the identity the rest.
  uint16_t tone_curve[65536] = {};
  uint32_t tone_curve_length = 0;

  // --- levels and colour ---
  uint32_t black_level = 0;
  // What the DNG black-level deltas added to black_level: masked areas
  // clear the black level they stand beside, never the deltas.
  int32_t black_level_deltas = 0;
  uint32_t channel_black[4102] = {};
  uint32_t white_level = 0;
  uint16_t white_block[8][8] = {};
  float camera_multipliers[4] = {};
  float pre_multipliers[4] = {};
  float camera_matrix[3][4] = {};
  float color_matrix_1[4][3] = {};
  float color_matrix_2[4][3] = {};
  float rgb_from_camera[3][4] = {};
  uint32_t raw_color_only = 0;
  uint16_t ycc_multipliers[4] = {};
  float flash_level = 0;
  float camera_ev = 0;

  // --- EXIF additions of the main and calibration instances ---
  int32_t gain_control = 0;
  int32_t iso_position = 0;
  int32_t exif_big_endian = 0;
  char timestamp_text[20] = {};

  // --- TIFF directories and DNG colour data ---
  // Nesting depth and the directories and entries visited since the
  // outermost directory walk began: hostile files can point directories at
  // themselves, so every walk is bounded.
  int32_t tiff_parse_depth = 0;
  uint32_t tiff_directories_visited = 0;
  uint32_t tiff_entries_visited = 0;
  // Bytes of file-sized tables (maps, texts, level blocks) read in the walk.
  uint64_t tiff_bulk_bytes = 0;
  // The TIFF headers walked from in the walk, by input and position: an
  // embedded TIFF at one of them (the file itself, or one already walked) is
  // not walked again.
  struct WalkedTiffHeader {
    const void* input = nullptr;
    int64_t position = 0;
  };
  WalkedTiffHeader tiff_walked_headers[32] = {};
  uint32_t tiff_walked_header_count = 0;
  // Colour-data blocks scanned in the walk, newest replacing the oldest.
  CanonColorScan canon_color_scans[kCanonColorScansKept] = {};
  uint32_t canon_color_scan_count = 0;

  // --- bit reader and lossless JPEG ---
  uint32_t bit_buffer = 0;      // newest byte in the low 8 bits
  int32_t bit_count = 0;        // unread bits at the low end; negative once the stream ran dry
  int32_t bit_marker_seen = 0;  // a JPEG marker ended the data: no more bytes are taken

  // --- container and header parsers ---
  // Records a CIFF walk may still visit: nested heaps that point back at
  // themselves end when it runs out.
  int32_t ciff_records_left = 0;
  PhaseOneInfo phase_one_info;
  // The whole sensor's 6 x 6 colour layout as a Fujifilm file gives it;
  // identification turns it into xtrans_pattern.
  uint8_t xtrans_file_pattern[6][6] = {};
  // Nesting of the mosaic-back record walk now running: records nested in
  // records without end stop at a fixed depth.
  int32_t mos_nesting = 0;
  // The CR3 track being described: set by its track header and sample-size
  // boxes, used by its chunk-offset box.
  uint32_t cr3_track_id = 0;
  uint16_t cr3_track_width = 0;
  uint16_t cr3_track_height = 0;
  uint32_t cr3_sample_size = 0;
  // Nesting depth of the JPEG, RIFF, QuickTime and CR3 walkers, the chunks an
  // outermost walk may still visit, and where the input's data ends: chains
  // that nest or point back at themselves end on these.
  int32_t container_walk_depth = 0;
  int64_t container_records_left = 0;
  int64_t container_data_end = 0;

  // --- loaders ---
  // Word bit reader of the Phase One, Hasselblad and Samsung data: 32-bit
  // words appended below the unread bits.
  uint64_t word_bit_buffer = 0;
  int32_t word_bit_count = 0;
  // Set when a refill found fewer than four bytes; loaders stop there.
  int32_t word_bit_past_end = 0;
  // Sony keystream, continued from call to call until a restart.
  uint32_t keystream_pad[128] = {};
  uint32_t keystream_position = 0;
  // Panasonic bit reader: one 16 KiB block, read from its top bit down.
  uint8_t panasonic_block[0x4000] = {};
  int32_t panasonic_bit_count = 0;
  // Set when a block read came up short; the loader stops there.
  int32_t panasonic_past_end = 0;

  // --- identification ---
  // What identification learnt of the file before the per-camera rules run;
  // the rules' corrections read them.
  uint8_t file_header[32] = {};  // the first 32 bytes (zero beyond a short file)
  int32_t file_length = 0;
  // The file length while no header named the maker, else 0: the key of the
  // rules for headerless cameras.
  int32_t size_key = 0;
};

// A file's values and its tables: everything identification starts afresh.
struct DecoderFileState : DecoderFileValues {
  HueSatMap hue_sat_map;
  // The EXIF entries kept for the export.
  std::vector<CapturedExifTag> exif_tags;
  // The frame of the loaders that predict from earlier samples, margins
  // included: raw_height x raw_width samples plus a little slack behind.
  std::vector<uint16_t> loader_frame;
};

// What a caller sets around each file (the input, the image buffer, the
// switches of the load pipeline) and what an instance keeps whatever the
// file (tables built once, the colour conversion's tables rebuilt from the
// file's matrix before each use). Never a value read from a file.
struct DecoderCallerState {
  // --- input ---
  DecoderInput input;
  const char* input_name = "";
  // Path of the file being decoded, as the caller opened it (input_name stays
  // the name printed in diagnostics). The companion JPEG of a headerless raw
  // file is found beside it; empty when the caller gave none.
  std::string input_path;
  uint32_t shot_index = 0;

  // --- the caller's image buffer ---
  // image_width x image_height pixels of four samples. image_capacity is the
  // number of pixels the buffer really holds, so that no store can leave it
  // whatever the file claims.
  uint16_t image_width = 0;
  uint16_t image_height = 0;
  int16_t half_size_shift = 0;
  uint16_t (*image)[4] = nullptr;
  uint16_t* raw_image = nullptr;
  uint8_t* meta_data = nullptr;
  uint64_t image_capacity = 0;
  uint64_t meta_capacity = 0;

  // --- switches the load pipeline sets ---
  uint8_t hue_sat_map_enabled = 0;
  int32_t auto_white_balance = 0;
  int32_t camera_white_balance = 0;
  int32_t highlight_mode = 0;
  int32_t verbose = 0;

  // --- tables of the instance ---
  // Cosines of the DCT path of the DNG loader, filled on first use.
  float idct_cosines[106] = {};
  // The CIELab conversion's tables, rebuilt by its set-up from the current
  // rgb_from_camera; lab_channel_count is the channel count they were built
  // for (at most 4), which every conversion reads.
  float lab_cube_root_table[65536] = {};
  float xyz_from_camera[3][4] = {};
  uint32_t lab_channel_count = 0;
};

struct DecoderState : DecoderFileState, DecoderCallerState {};

}  // namespace halvex
