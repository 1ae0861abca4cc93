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

// What the bytes of an embedded preview are, by the preview writer that
// identification recorded in write_thumb.
enum class PreviewKind { none, jpeg, ppm, ppm16, layer, rollei, layered_sensor };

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

  // --- TIFF directories, DNG tags and image selection ---

  // --- camera colour matrices ---

  // --- maker notes ---

  // --- bit reader, Huffman tables and lossless JPEG ---

  // --- container walkers and headers ---

  // --- identification ---

  // --- sample placement ---

  // --- demosaic ---
  // Merges the second Bayer green (code 3) into channel 1 and recodes
  // cfa_pattern to three colours.
  void pre_interpolate();
  // Fills the non-own channels of the pixels within band of an edge with the
  // truncated means of the same colours in their clipped 3 x 3 neighbourhood.
  void fill_border_by_average(uint32_t band);
  void layered_sensor_interpolate();
  void bilinear_interpolate();
  void vng_interpolate();
  void ppg_interpolate();
  void ahd_interpolate();
  void xtrans_interpolate(int passes);
  // Null camera samples rebuilds the tables from rgb_from_camera and
  // channel_count; otherwise converts lab_channel_count samples to L, a, b
  // (64 times the CIE values).
  void convert_to_cielab(const uint16_t* camera, int16_t lab[3]);

  // The same routines on one thread: the reference the parallel forms must
  // match bit for bit.
  void bilinear_interpolate_serial();
  void vng_interpolate_serial();
  void ppg_interpolate_serial();
  void ahd_interpolate_serial();
  void xtrans_interpolate_serial(int passes);

  // Layout checks that route each method to the pictures it is made for.
  // A three-colour Bayer word: codes 0 to 2, green on a checkerboard, red and
  // blue rows alternating, and channel_count 3.
  bool is_three_colour_bayer() const;
  // An X-Trans-shaped 6 x 6 layout: codes 0 to 2, greens exactly where the
  // row and the column are both or neither on the solitary green's phase
  // (mod 3). Gives that position.
  bool find_xtrans_solitary_green(int* row, int* col) const;
  // True when image holds width x height pixels.
  bool demosaic_image_usable() const;

  // The embedded preview's kind, compared by identity of write_thumb; none
  // when thumb_offset is 0 or the marker is not one of the six.
  PreviewKind preview_kind() const;
  // Bytes the preview occupies at thumb_offset (64-bit: sizes come from the
  // file); 0 for none and for the layered-sensor kind.
  uint64_t preview_byte_count() const;
  // The header that makes the 8-bit RGB kind a complete binary PPM image.
  std::string ppm_preview_header() const;
  // The body of each routine, on OpenMP threads or on the calling thread.
  void bilinear_run(bool parallel);
  void vng_run(bool parallel);
  void ppg_run(bool parallel);
  void ahd_run(bool parallel);
  void xtrans_run(int passes, bool parallel);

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
