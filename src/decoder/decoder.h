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
#include "decoder/ljpeg_decoder.h"

namespace halvex {

// Thrown by a loader that this build cannot run: the file is not loadable,
// which the engine reports instead of showing a black picture.
class UnsupportedRawData : public std::runtime_error {
 public:
  explicit UnsupportedRawData(const std::string& what) : std::runtime_error(what) {}
};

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

  // --- EXIF metadata ---
  void read_exif_timestamp(int reversed);

  // --- TIFF directories, DNG tags and image selection ---
  int32_t parse_tiff_file(int32_t base);
  // Picks the raw image and the preview among the parsed directories and
  // chooses the loader.
  void select_tiff_image();
  void choose_tiff_loader(const TiffDirectoryRecord& raw_record);

  // --- camera colour matrices ---
  void lookup_camera_matrix(const char* make_text, const char* model_text);
  void build_gamma_curve(double power, double toe_slope, int mode, int largest_value);

  // --- maker notes ---
  void parse_phase_one_header(int32_t base);

  // --- bit reader, Huffman tables and lossless JPEG ---
  // Reads the headers of the JPEG stream at the input position into the
  // record; 1 on success, 0 on failure. Header-only mode reads no tables.
  int ljpeg_start(LjpegDecoder& jh, int header_only);

  // --- container walkers and headers ---
  void parse_ciff_heap(int32_t heap_start, int32_t heap_length, int32_t depth);
  void parse_external_jpeg();
  void parse_fuji_raf(int32_t offset);
  void parse_minolta_mrw(int32_t base);
  void parse_rollei_header();
  void parse_sinar_ia_header();
  void parse_cine_header();
  void parse_red_cine();
  void parse_smal_header(int32_t offset, int32_t file_size);
  void parse_layered_sensor_sections();
  void parse_riff_chunks();
  void parse_cr3_boxes(int32_t end);
  void parse_quicktime_atoms(int32_t end);
  void parse_jpeg_markers(int32_t offset);

  // --- identification ---
  // Data tests for headerless files that share a size or hide their layout.
  int tail_pattern_test();
  int packed12_pattern_test();
  void model_from_header_table();
  int tail_nonzero_test();
  int powershot_s2_is_test();
  uint16_t guess_sample_byte_order(int count);
  float green_channel_difference(int bits, int refill_bits, int32_t offset0, int32_t offset1);
  // The parts of identify_file, in the order they run. read_file_header
  // returns the header length that a CIFF file gives at offset 2.
  uint32_t read_file_header();
  void identify_by_header(uint32_t header_length);
  void identify_by_file_size();
  void normalise_make_and_model();
  void correct_and_choose_loader();
  // The number of the first per-camera rule that holds, 0 for none.
  int first_camera_rule() const;
  void finish_orientation();
  // The corrections of the Canon sensor table and of the per-camera rules.
  void apply_canon_sensor_table();
  void apply_canon_nikon_fujifilm_rule(int rule);
  void apply_other_camera_rule(int rule);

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
