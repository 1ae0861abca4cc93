// The raw decoder. One Decoder object is one instance of the decoder with its
// own complete state; its member functions are the decoder's operations.
// The system keeps three instances (main, calibration, thumbnail) that may run
// at the same time on different threads because they share nothing mutable.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "decoder/decoder_routines.h"
#include "decoder/decoder_state.h"

namespace halvex {

// Thrown by a loader that this build cannot run: the file is not loadable,
// which the engine reports instead of showing a black picture.
class UnsupportedRawData : public std::runtime_error {
 public:
  explicit UnsupportedRawData(const std::string& what) : std::runtime_error(what) {}
};

// --- bit reader, Huffman tables and lossless JPEG ---
// One lossless-JPEG decoding: frame and scan header values, tables and the
// two-row buffer. Header-only reads fill the header values alone.
struct LjpegDecoder {
  int32_t frame_type = 0;
  int32_t precision = 0;
  int32_t frame_height = 0;
  int32_t frame_width = 0;
  int32_t components = 0;
  int32_t chroma_subsampling = 0;
  int32_t predictor = 0;
  int32_t restart_interval = 0;
  int32_t column_predictors[6] = {};
  uint16_t quant_table[64] = {};
  uint16_t idct_block[64] = {};
  uint16_t* huffman_tables[20] = {};
  uint16_t* owned_tables[20] = {};
  uint16_t* row_buffer = nullptr;
};

// --- TIFF directories and DNG colour data ---
// What one directory walk gathers before it is applied at the directory's
// end: the private block, the Imacon data size, and the DNG colour and CFA
// working values. Each directory starts from these values.
struct TiffDirectoryWork {
  uint32_t private_block_offset = 0;
  uint32_t private_block_length = 0;
  uint32_t private_block_key = 0;
  uint32_t imacon_data_length = 0;
  double directory_calibration[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  double directory_color_matrix[4][3] = {};
  double analog_balance[4] = {1, 1, 1, 1};
  double as_shot_neutral[4] = {};
  double white_xyz[3] = {1, 1, 1};
  bool matrix_seen = false;
  uint8_t cfa_repeat_bytes[16] = {};
  uint32_t cfa_repeat_length = 16;
  // A pattern was read in this directory, so the code step has bytes to use.
  bool cfa_pattern_seen = false;
  uint8_t plane_colors[4] = {0, 1, 2, 3};
};

// The camera-from-XYZ matrix of a directory's DNG colour data: calibration
// times colour matrix, each XYZ column weighted by the as-shot white, for the
// first n camera channels (n at most 4; other rows are left zero).
void dng_camera_from_xyz(const TiffDirectoryWork& work, int n, double camera_from_xyz[4][3]);

// The diagnostics sink of the main and calibration instances: prints nothing.
int discard_diagnostic(FILE* stream, const char* format, ...);

class Decoder : public DecoderState {
 public:
  explicit Decoder(DecoderInstanceKind kind);
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  DecoderInstanceKind kind() const { return kind_; }
  bool is_thumbnail_instance() const { return kind_ == DecoderInstanceKind::thumbnail; }

  // --- entry, errors and small helpers ---
  void identify_guarded();
  void identify_file();
  // Runs load_raw with the same guard as identification: an access outside
  // what the decoder owns ends the file with the int exception 1.
  void load_raw_guarded();
  void report_data_error();
  void check_allocation(const void* pointer, const char* operation);
  int filter_color(int row, int col) const;
  static const uint8_t* find_bytes(const uint8_t* buffer, size_t length, const uint8_t* pattern,
                                   size_t pattern_length);
  static const char* find_text_nocase(const char* text, const char* pattern);

  // Writes a diagnostic to the instance's error stream: the standard error
  // stream in the thumbnail instance, nothing in the others.
  void diagnostic(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Ends the file as an invalid memory access would: the decoder checks every
  // index, count and size taken from a file and calls this when one fails.
  [[noreturn]] static void access_violation();
  static void require(bool condition) {
    if (!condition) access_violation();
  }

  // The pixel of the image buffer at a visible position; outside the buffer
  // the file is abandoned.
  uint16_t* image_pixel(int64_t row, int64_t col) {
    require(image != nullptr && row >= 0 && col >= 0 && row < image_height && col < image_width &&
            uint64_t(row) * image_width + uint64_t(col) < image_capacity);
    return image[size_t(row) * image_width + size_t(col)];
  }

  // The reset column of the state: what every identification starts from.
  void reset_identification_fields();

  // --- byte order and typed values ---
  uint16_t read_u16();
  uint32_t read_u32();
  uint16_t u16_from_bytes(const uint8_t* bytes) const;
  uint32_t u32_from_bytes(const uint8_t* bytes) const;
  uint32_t read_u16_or_u32(int type);
  static float float_from_bits(uint32_t bits);
  double read_typed_real(int type);
  void read_u16_array(uint16_t* dest, int count);
  // Size in bytes of one value of a TIFF type (types of 14 and above: 1).
  static int tiff_type_size(uint32_t type);

  // --- raw loaders and preview writers ---
#define HALVEX_DECLARE_ROUTINE(name) void name();
  HALVEX_RAW_LOADERS(HALVEX_DECLARE_ROUTINE)
  HALVEX_PREVIEW_WRITERS(HALVEX_DECLARE_ROUTINE)
#undef HALVEX_DECLARE_ROUTINE
  // XORs count words in place with the instance's keystream.
  void keystream_decrypt(uint32_t* words, int count, int restart, uint32_t key);

  // --- EXIF metadata ---
  // Reads the EXIF directory at the input position; value offsets are
  // relative to base.
  void parse_exif_directory(int32_t base);
  // Reads a 19-byte date text (stored backwards when reversed) into
  // capture_time.
  void read_exif_timestamp(int reversed);
  void clear_exif_tags();

  // --- TIFF directories, DNG tags and image selection ---
  // 1 when a TIFF header at base was found and its directory chain walked.
  int32_t parse_tiff_file(int32_t base);
  // 0 when the directory at the input position was read, 1 when refused.
  int32_t parse_tiff_directory(int32_t base);
  // Reads one 12-byte entry and leaves the input at its value.
  void read_tiff_entry_header(int32_t base, uint32_t& tag, uint32_t& type, uint32_t& count,
                              int32_t& next_entry);
  void read_linearization_table(uint32_t count);
  // Bytes of input from the current position to the end (0 when outside).
  int64_t input_bytes_left();
  // Applies a DNG or colour-layout tag; false when the tag is not one of them.
  bool apply_dng_tag(uint32_t tag, uint32_t type, uint32_t count, TiffDirectoryWork& work);
  void apply_cfa_pattern(uint32_t tag, uint32_t count, TiffDirectoryWork& work);
  void cfa_code_step(TiffDirectoryWork& work);
  void read_black_level_block(uint32_t type);
  void read_hue_sat_table(int which);
  void finish_directory_colour(TiffDirectoryWork& work);
  void apply_tiff_tag(int32_t base, uint32_t tag, uint32_t type, uint32_t count, uint32_t& record,
                      TiffDirectoryWork& work);
  void tiff_jpeg_probe(uint32_t record);
  void read_imacon_header(const TiffDirectoryWork& work);
  void read_neutral_text(uint32_t count);
  void parse_embedded_tiff();
  void parse_private_directory(const TiffDirectoryWork& work);

  // --- camera colour matrices ---
  void camera_matrix_from_xyz(double camera_from_xyz[4][3]);

  // --- maker notes ---
  void parse_maker_notes(uint32_t base, uint32_t subdirectory);
  void parse_mos_metadata(int32_t offset);

  // --- bit reader, Huffman tables and lossless JPEG ---
  int ljpeg_start(LjpegDecoder& jh, int header_only);
  void ljpeg_free(LjpegDecoder& jh);

  // --- container walkers and headers ---
  void parse_kodak_directory(int32_t base);
  void parse_minolta_mrw(int32_t base);

  // --- identification ---

  // --- sample placement ---

  // --- demosaic ---

 private:
  [[noreturn]] void loader_not_available(const char* name);

  const DecoderInstanceKind kind_;
};

// The name of a loader or preview writer ("unpacked_load_raw"); null for none
// or an unknown routine.
const char* decoder_routine_name(DecoderRoutine routine);
// The routine of that name; null when there is none.
DecoderRoutine decoder_routine_by_name(const std::string& name);

// The system's three instances.
Decoder& main_decoder();
Decoder& calibration_decoder();
Decoder& thumbnail_decoder();

}  // namespace halvex
