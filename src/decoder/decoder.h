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

// Thrown where the decoder would otherwise touch memory it does not own; the
// guard turns it into the int exception 1.
struct DecoderAccessViolation {};

// The diagnostics sink of the main and calibration instances: prints nothing.
int discard_diagnostic(FILE* stream, const char* format, ...);

// One lossless (or DCT) JPEG stream being decoded: its header values, its
// Huffman tables and two rows of samples. Lives on the caller's stack for one
// decoding; ljpeg_free releases what it owns.
struct LjpegDecoder {
  int32_t frame_type;
  int32_t precision;
  int32_t frame_height;
  int32_t frame_width;
  int32_t components;
  int32_t chroma_subsampling;
  int32_t predictor;
  int32_t restart_interval;
  int32_t column_predictors[6];
  uint16_t quant_table[64];
  uint16_t idct_block[64];
  uint16_t* huffman_tables[20];
  uint16_t* owned_tables[20];
  uint16_t* row_buffer;
};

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
  // Runs a decoder operation under the guard: an access violation becomes the
  // int exception 1; any other exception passes on unchanged. Both print the
  // guard's lines on the standard output.
  template <class Operation>
  static void guarded_call(Operation&& operation) {
    try {
      operation();
    } catch (const DecoderAccessViolation&) {
      print_guard_lines(true);
      throw 1;
    } catch (...) {
      print_guard_lines(false);
      throw;
    }
  }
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

  // --- TIFF directories, DNG tags and image selection ---

  // --- camera colour matrices ---

  // --- maker notes ---

  // --- bit reader, Huffman tables and lossless JPEG ---
  unsigned read_bits_huffman(int n, const uint16_t* entries);
  // Table from a code list; the second form leaves *source just past the list.
  uint16_t* make_decoder(const uint8_t* source);
  uint16_t* make_decoder(const uint8_t** source);
  int ljpeg_read_difference(const uint16_t* table);
  int ljpeg_start(LjpegDecoder* jh, int header_only);
  uint16_t* ljpeg_decode_row(int jrow, LjpegDecoder* jh);
  void ljpeg_free(LjpegDecoder* jh);
  void ljpeg_inverse_dct(LjpegDecoder* jh);
  void dng_store_pixel(unsigned row, unsigned col, const uint16_t** sample);
  // Decodes one started JPEG piece of a DNG whose top-left raw position is
  // (trow, tcol).
  void dng_ljpeg_piece(LjpegDecoder* jh, unsigned trow, unsigned tcol);
  // dng_ljpeg_load_raw one piece after the other, and with independent tiles
  // decoded at the same time; both give the same image.
  void dng_ljpeg_load_raw_serial();
  void dng_ljpeg_load_raw_parallel();
  void dng_ljpeg_layout_checks();

  // --- container walkers and headers ---

  // --- identification ---

  // --- sample placement ---
  void place_raw_sample(int row, int col, unsigned value);

  // --- demosaic ---

 private:
  static void print_guard_lines(bool access_violation_caught);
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
