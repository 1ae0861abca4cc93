// The raw decoder. One Decoder object is one instance of the decoder with its
// own complete state; its member functions are the decoder's operations.
// The system keeps three instances (main, calibration, thumbnail) that may run
// at the same time on different threads because they share nothing mutable.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "decoder/decoder_routines.h"
#include "decoder/decoder_state.h"

namespace halvex {

// A Huffman look-up table: element 0 is the longest code length L, then 2^L
// entries of (code length << 8) | symbol indexed by the next L bits.
using HuffmanTable = std::unique_ptr<uint16_t[]>;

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
  // 1 when a CRW file keeps the two low bits of each sample in an area of
  // their own before the compressed data. Moves the input.
  int canon_has_low_bits();
  // The next run of count (at most 768) values of the Kodak 65000
  // compression into out, which must hold count rounded up to a multiple of
  // 8; 1 when the run was stored as plain 12-bit values, 0 for differences.
  int kodak_65000_decode_run(int16_t* out, int count);
  // The Hasselblad rows after the lossless-JPEG header: the differences
  // decoded with the header's first Huffman table and its predictor.
  void hasselblad_decode_rows(const LjpegDecoder& jh);

  // --- EXIF metadata ---

  // --- TIFF directories, DNG tags and image selection ---
  // Non-zero when a TIFF structure was found at base.
  int32_t parse_tiff_file(int32_t base);

  // --- camera colour matrices ---
  // Applies the first row of the built-in table that "make model" starts with.
  void lookup_camera_matrix(const char* make_text, const char* model_text);
  void set_builtin_matrix(int index);
  void camera_matrix_from_xyz(const double camera_from_xyz[4][3]);
  // output = input x (input^T x input)^-1 for n (0 to 4) rows of three.
  static void matrix_pseudoinverse(const double (*input)[3], double (*output)[3], int n);
  void build_gamma_curve(double power, double toe_slope, int mode, int largest_value);
  // Power, toe slope and four values derived from them (mode 0 of build_gamma_curve).
  double gamma_params[6] = {0.45, 4.5, 0, 0, 0, 0};

  // --- maker notes ---

  // --- bit reader, Huffman tables and lossless JPEG ---
  // n of 1 to 25 with entries null: the next n bits; with entries = table + 1
  // and n = table[0]: the next Huffman symbol; n < 0 resets the reader.
  unsigned read_bits_huffman(int n, const uint16_t* entries);
  // Builds a table from a code list (16 counts, then the symbols). The list
  // must lie within source_length bytes (or before source_end); a list that
  // claims more symbols than it holds ends the file. The second form leaves
  // *source just past the list.
  HuffmanTable make_decoder(const uint8_t* source, size_t source_length);
  HuffmanTable make_decoder(const uint8_t** source, const uint8_t* source_end);
  // One Huffman-coded signed difference. Without the version rule (Pentax) a
  // length of 16 always means -32768.
  int ljpeg_read_difference(const uint16_t* table, bool dng_version_rule = true);
  // tables[0] decodes a block's first difference, tables[1] the others.
  void canon_init_huffman_tables(unsigned index, HuffmanTable tables[2]);
  // The 32-bit-word reader: n = -1 empties it, n = 0 reads nothing; with a
  // table (look-up width n) the next Huffman symbol, else the next n bits.
  int phase_one_read_bits(int n, const uint16_t* table);
  int ljpeg_start(LjpegDecoder* jh, int header_only);
  void ljpeg_free(LjpegDecoder* jh);

  // --- container walkers and headers ---
  // Canon CIFF (CRW) metadata: a heap whose record table sits at its end,
  // with heaps nested inside heaps.
  void parse_ciff_heap(int32_t heap_start, int32_t heap_length, int32_t depth);
  // The scrambled white-sample record at the input position into white_block.
  void ciff_read_white_balance_block();
  // Metadata of a headerless raw file from the JPEG the camera wrote beside
  // it, whose name is derived from input_path.
  void parse_external_jpeg();
  // The companion JPEG's name for a raw file's name; empty when the name does
  // not have the camera's 8.3 form.
  static std::string companion_jpeg_name(const std::string& raw_name);

  // --- identification ---

  // --- sample placement ---
  // Stores one decoded sample by its position in the stored frame; samples
  // outside the visible area are dropped.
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
