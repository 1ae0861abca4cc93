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
#include <vector>

#include "decoder/decoder_routines.h"
#include "decoder/decoder_state.h"

namespace halvex {

namespace ident {
// The per-camera rules by name, generated into "decoder/camera_rule_ids.h".
enum class CameraRuleId : uint8_t;
}  // namespace ident

// A Huffman look-up table: element 0 is the longest code length L, then 2^L
// entries of (code length << 8) | symbol indexed by the next L bits.
using HuffmanTable = std::unique_ptr<uint16_t[]>;

// Thrown by a loader that this build cannot run: the file is not loadable,
// which the engine reports instead of showing a black picture. A file the
// loader reads but does not decode says why in a sentence of its own (one
// of the refusal texts of decoder_state.h), which the engine shows.
class UnsupportedRawData : public std::runtime_error {
 public:
  explicit UnsupportedRawData(const std::string& what) : std::runtime_error(what) {}
};

// Thrown where the decoder would otherwise touch memory it does not own; the
// guard turns it into the int exception 1.
struct DecoderAccessViolation {};

// What the bytes of an embedded preview are, by the preview writer that
// identification recorded in write_thumb.
enum class PreviewKind { none, jpeg, ppm, ppm16, layer, rollei, layered_sensor };

inline constexpr int32_t kLjpegNoRestart = 2147483647;

// Huffman table numbers a JPEG header may define: 0-3 and 16-19.
inline constexpr int kLjpegTableSlots = 8;
// A code list: 16 counts, then up to 255 symbols of each length.
inline constexpr size_t kLjpegCodeListBytes = 16 + 16 * 255;

// What a lossless-JPEG record keeps from one stream to the next (the tiles of
// one image): the header's segment buffer, the row buffer and each table
// number's look-up table with the code list it was built from, so that the
// next stream allocates nothing and rebuilds only the tables it changes.
struct LjpegStorage {
  std::unique_ptr<uint8_t[]> segment;
  std::vector<uint16_t> rows;
  std::vector<uint16_t> tables[kLjpegTableSlots];
  std::vector<uint8_t> built_from[kLjpegTableSlots];  // empty: nothing built
  std::vector<uint8_t> lists[kLjpegTableSlots];       // the stream's own lists
  // Each table's look-up of whole short differences, built when a row first
  // needs it (empty until then, and again once the table is rebuilt).
  std::vector<uint32_t> difference_lookups[kLjpegTableSlots];
  // Look-up entries written by table builds over the record's life.
  uint64_t table_entries_built = 0;
  // Rows the wide bit reader decoded over the record's life; the others went
  // the plain way.
  uint64_t wide_rows = 0;
};

// One lossless (or DCT) JPEG stream being decoded: its header values, its
// Huffman tables and two rows of samples. Lives on the caller's stack for one
// decoding, or for the streams of one image read one after another (each
// ljpeg_start reuses what the last one left); ljpeg_free releases what it owns.
struct LjpegDecoder {
  int32_t frame_type = 0;
  int32_t precision = 0;
  int32_t frame_height = 0;
  int32_t frame_width = 0;
  int32_t components = 0;
  int32_t chroma_subsampling = 0;
  int32_t predictor = 0;
  int32_t restart_interval = 0;  // kLjpegNoRestart when the stream has none
  int32_t column_predictors[6] = {};
  uint16_t quant_table[64] = {};
  uint16_t idct_block[64] = {};
  uint16_t* huffman_tables[20] = {};
  // The tables this stream defined itself (held in storage); huffman_tables
  // also fills the numbers it left out.
  uint16_t* owned_tables[20] = {};
  uint16_t* row_buffer = nullptr;
  LjpegStorage storage;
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
  // CFARepeatPatternDim (0 when absent) and the pattern's byte count.
  uint32_t cfa_rows = 0, cfa_cols = 0;
  uint32_t cfa_pattern_count = 0;
  // A pattern was read in this directory, so the code step has bytes to use.
  bool cfa_pattern_seen = false;
  uint8_t plane_colors[4] = {0, 1, 2, 3};
};

// The camera-from-XYZ matrix of a directory's DNG colour data: calibration
// times colour matrix, each XYZ column weighted by the as-shot white, for the
// first n camera channels (n at most 4; other rows are left zero).
void dng_camera_from_xyz(const TiffDirectoryWork& work, int n, double camera_from_xyz[4][3]);

// --- maker notes ---
// What one maker-note call keeps while it reads its entries. Each call,
// nested ones included, starts from zero, so the order of the entries in the
// file matters: a serial number or colour-balance block acts only on the
// entries after it.
struct MakerNoteCall {
  uint8_t header[10] = {};
  uint32_t serial = 0;
  uint32_t white_balance_index = 0;
  uint32_t color_balance_version = 0;
  uint8_t color_balance[324] = {};
  uint16_t byte_order = 0;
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
  static const uint8_t* find_bytes(const uint8_t* buffer, size_t length, const uint8_t* pattern, size_t pattern_length);
  static const char* find_text_nocase(const char* text, const char* pattern);

  // Writes a diagnostic to the instance's error stream: the standard error
  // stream in the thumbnail instance, nothing in the others.
  void diagnostic(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Ends the file as an invalid memory access would: the decoder checks every
  // index, count and size taken from a file and calls this when one fails.
  [[noreturn]] static void access_violation();
  // Runs a decoder operation under the guard: an access violation becomes the
  // int exception 1; any other exception passes on unchanged. Both print the
  // guard's lines on the standard error stream, beside the decoder's other
  // diagnostics, so that a caller's standard output stays its own.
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

  // Every value a file can set back to what each identification starts
  // from: the reset column of the state, zero or empty elsewhere.
  void reset_identification_fields();

  // --- byte order and typed values ---
  uint16_t read_u16();
  uint32_t read_u32();
  uint16_t u16_from_bytes(const uint8_t* bytes) const;
  uint32_t u32_from_bytes(const uint8_t* bytes) const;
  uint32_t read_u16_or_u32(int type);
  static float float_from_bits(uint32_t bits);
  double read_typed_real(int type);
  // n values of a type as that many read_typed_real calls give them, for
  // values that lie wholly within the input: one read rather than one or two
  // for every value.
  void read_typed_reals(int type, uint32_t n, double* out);
  // Bytes read_typed_real takes for one value of a type.
  static int typed_real_bytes(int type);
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
  // The word bit reader: n = -1 empties it; otherwise the next n (1 to 32)
  // bits, or with entries the next Huffman symbol of an n-bit look-up.
  int phase_one_read_bits(int n, const uint16_t* entries);
  // The Panasonic bit reader; n = 0 starts a new block.
  unsigned panasonic_read_bits(int n);
  // Decodes one SMaL segment into loader_frame.
  void smal_decode_strip(uint32_t start_pixel, uint32_t start_offset, uint32_t end_pixel, uint32_t end_offset,
                         int gap_mask);
  // Fills the samples of the SMaL gap rows in loader_frame.
  void smal_fill_gaps(int gap_mask);
  static int median_of_four(int a, int b, int c, int d);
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
  void read_tiff_entry_header(int32_t base, uint32_t& tag, uint32_t& type, uint32_t& count, int32_t& next_entry);
  // The same, but leaves the input after the bytes read and gives where its
  // value is (kValueHere: where the input is) for seek_tiff_entry_value, so
  // that a walk that ignores the tag does not seek there and back.
  static constexpr int64_t kValueHere = INT64_MIN;
  int64_t read_tiff_entry_fields(int32_t base, uint32_t& tag, uint32_t& type, uint32_t& count, int32_t& next_entry);
  void seek_tiff_entry_value(int64_t value_position) {
    if (value_position != kValueHere) input.seek(value_position, SEEK_SET);
  }
  void read_linearization_table(uint32_t count);
  // Bytes of input from the current position to the end (0 when outside).
  int64_t input_bytes_left();
  // True when a TIFF header at this position of the input was walked from
  // already in the current walk; otherwise notes it and gives false.
  bool walked_tiff_header(int64_t position);
  // Applies a DNG or colour-layout tag; false when the tag is not one of them.
  bool apply_dng_tag(uint32_t tag, uint32_t type, uint32_t count, TiffDirectoryWork& work);
  void apply_cfa_pattern(uint32_t tag, uint32_t count, TiffDirectoryWork& work);
  void cfa_code_step(TiffDirectoryWork& work);
  void read_black_level_block(uint32_t type);
  void read_hue_sat_table(int which);
  void finish_directory_color(TiffDirectoryWork& work);
  void apply_tiff_tag(int32_t base, uint32_t tag, uint32_t type, uint32_t count, uint32_t& record,
                      TiffDirectoryWork& work);
  void tiff_jpeg_probe(uint32_t record);
  void read_imacon_header(const TiffDirectoryWork& work);
  void read_neutral_text(uint32_t count);
  void parse_embedded_tiff();
  void parse_private_directory(const TiffDirectoryWork& work);
  // Picks the raw image and the preview among the parsed directories and
  // chooses the loader.
  void select_tiff_image();
  void choose_tiff_loader(const TiffDirectoryRecord& raw_record);
  // A DNG image in several strips (lossless or uncompressed) is read as
  // pieces as wide as the image, from its list of strip offsets.
  void use_strip_list(const TiffDirectoryRecord& raw_record);
  // One tile padded beyond the image keeps its tile size.
  void use_single_tile(const TiffDirectoryRecord& raw_record);
  // Whether a DNG directory's data can fill the frame it claims: strips or
  // tiles that cover it, and a file holding the least bits its samples take.
  bool dng_data_fills_frame(const TiffDirectoryRecord& record);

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
  // Reads the maker-note block at the input position; value offsets are
  // relative to base unless the block's header gives its own. Entries of a
  // nested sub-directory carry its number in the upper 16 bits of the tag.
  void parse_maker_notes(uint32_t base, uint32_t subdirectory);
  // Reads a small directory at the input position whose two given tags hold
  // the embedded preview's offset (relative to base) and length.
  void parse_preview_note(uint32_t base, uint32_t offset_tag, uint32_t length_tag);
  void apply_maker_note_entry(uint32_t base, uint32_t tag, uint32_t type, uint32_t count, MakerNoteCall& call);
  void maker_note_white_balance_scan();
  void maker_note_orientation_scan(uint32_t count);
  void maker_note_capture_note(uint32_t count);
  void canon_color_data(uint32_t count);
  void decrypt_nikon_color_balance(MakerNoteCall& call);
  void parse_mos_metadata(int32_t offset);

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
  // The look-up table of a code list (16 counts, then the symbols) written
  // into storage of huffman_table_size(counts) entries.
  static size_t huffman_table_size(const uint8_t* counts);
  static void fill_huffman_table(const uint8_t* counts, uint16_t* table);
  // One Huffman-coded signed difference. Without the version rule (Pentax) a
  // length of 16 always means -32768.
  int ljpeg_read_difference(const uint16_t* table, bool dng_version_rule = true);
  // tables[0] decodes a block's first difference, tables[1] the others.
  void canon_init_huffman_tables(unsigned index, HuffmanTable tables[2]);
  int ljpeg_start(LjpegDecoder* jh, int header_only);
  uint16_t* ljpeg_decode_row(int jrow, LjpegDecoder* jh);
  // ljpeg_decode_row's samples of a row without shared luma, from input held
  // in memory; the same values, errors and input position.
  void ljpeg_decode_row_in_memory(int jrow, LjpegDecoder* jh, uint16_t* cur, const uint16_t* above);
  // The same row through a wide bit buffer and a look-up of whole short
  // differences; false, with nothing changed, for a row that is the plain
  // decoder's (data that runs out, a damaged code, the file's first error).
  bool ljpeg_decode_row_fast(int jrow, LjpegDecoder* jh, uint16_t* cur, const uint16_t* above);
  void ljpeg_free(LjpegDecoder* jh);
  // True once no later read can give the stream another bit: the reader ran
  // dry at the end of the input, or at a marker that no restart follows.
  bool ljpeg_data_exhausted(bool restarts_follow);
  void ljpeg_inverse_dct(LjpegDecoder* jh);
  void dng_store_pixel(unsigned row, unsigned col, const uint16_t** sample);
  // dng_store_pixel for count pixels of one raw row from raw column col.
  void dng_store_row(unsigned row, unsigned col, const uint16_t* sample, unsigned count, bool identity_curve);
  // Whether tone_curve leaves every value it applies to as it is.
  bool dng_curve_is_identity() const;
  // One row of uncompressed samples at the input position.
  void packed_dng_read_row(uint16_t* pixel, size_t count);
  // packed_dng_load_raw's rows of 16-bit samples decoded by all threads;
  // false (nothing read) where that does not apply.
  bool packed_dng_rows_parallel(size_t count, bool identity_curve);
  // Decodes one started JPEG piece of a DNG whose top-left raw position is
  // (trow, tcol).
  // Worker instances the parallel tile decoder keeps for the next load.
  size_t dng_worker_instances() const;
  // identity: the linearisation curve leaves every sample as it is.
  void dng_ljpeg_piece(LjpegDecoder* jh, unsigned trow, unsigned tcol, bool identity);
  // dng_ljpeg_load_raw one piece after the other, and with independent tiles
  // decoded at the same time; both give the same image.
  void dng_ljpeg_load_raw_serial();
  void dng_ljpeg_load_raw_parallel();
  void dng_ljpeg_layout_checks();
  // Worker t of the parallel tile decoder, built or reset to `fresh`, set up
  // for this image and reading it through `stream`.
  void prepare_dng_worker(size_t t, const DecoderState* fresh, RawFileStream*& stream);
  // The state every instance starts with.
  static const DecoderState& fresh_decoder_state();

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
  // Walkers of chunked containers; each hands what it finds to the TIFF,
  // EXIF and CIFF readers.
  void parse_jpeg_markers(int32_t offset);
  void parse_riff_chunks();
  void parse_quicktime_atoms(int32_t end);
  void parse_cr3_boxes(int32_t end);
  // Self-contained headers read at fixed places.
  void parse_rollei_header();
  void parse_sinar_ia_header();
  void parse_smal_header(int32_t offset, int32_t size);
  void parse_cine_header();
  void parse_red_cine();
  // The section directory of a layered-sensor (FOVb) file.
  void parse_layered_sensor_sections();
  // A text of 16-bit units at offset, low-order bytes only, NUL-terminated
  // within size bytes.
  char* read_utf16_text(int32_t offset, char* buffer, int32_t size);
  // The Kodak private directory at the input position; offsets of values
  // that do not fit an entry are relative to base.
  void parse_kodak_directory(int32_t base);
  // The blocks of a Minolta MRW structure at base; byte_order is left as found.
  void parse_minolta_mrw(int32_t base);
  // The directory of a Fujifilm RAF file at offset.
  void parse_fuji_raf(int32_t offset);
  // The Phase One header at base: geometry, colour, phase_one_info, model
  // and the loader.
  void parse_phase_one_header(int32_t base);
  // camera_matrix (first three columns) from a camera-to-ROMM matrix.
  void romm_camera_matrix(const float m[3][3]);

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
  // The first per-camera rule that holds, none for none.
  ident::CameraRuleId first_camera_rule() const;
  void finish_orientation();
  // The corrections of the Canon sensor table and of the per-camera rules.
  void apply_canon_sensor_table();
  void apply_canon_nikon_fujifilm_rule(ident::CameraRuleId rule);
  void apply_other_camera_rule(ident::CameraRuleId rule);

  // --- sample placement ---
  // Stores one decoded sample by its position in the stored frame; samples
  // outside the visible area are dropped.
  void place_raw_sample(int row, int col, unsigned value);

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
  bool is_three_color_bayer() const;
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
  static void print_guard_lines(bool access_violation_caught);
  [[noreturn]] void loader_not_available(const char* name);

  const DecoderInstanceKind kind_;
  // The parallel DNG tile decoder's worker instances, kept between loads.
  std::vector<std::unique_ptr<Decoder>> dng_workers_;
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
