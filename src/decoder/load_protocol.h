// How a caller loads a file with the main decoder instance: the fields set
// before identification, the one buffer the image is decoded into, and the
// loader call. The engine's load pipeline and the probe share it.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "decoder/decoder_state.h"

namespace halvex {

class Decoder;

// The largest frame any file may have: well above the largest supported
// camera (about 60 million pixels), far below what a damaged size field can
// claim (65535 x 65535).
inline constexpr uint64_t kMaxFramePixels = uint64_t{1} << 28;

// The most pixels a file of file_bytes bytes can fill through this loader
// (with samples of bits_per_sample bits): its data at the loader's densest
// coding, with a margin of two, and never more than kMaxFramePixels.
uint64_t loadable_frame_pixels(DecoderRoutine loader, uint32_t bits_per_sample, int64_t file_bytes);

// A frame larger than its file can fill: the file is not loadable.
class FrameBeyondData : public std::runtime_error {
 public:
  FrameBeyondData();
};

// The main instance as opening a file for loading leaves it: the fields the
// engine sets before identification.
void prepare_main_instance(Decoder& decoder);

// The load pipeline's buffer for one load: max(rows) x max(cols) zeroed
// cells plus room for the loader's meta data, from the buffer pool, with the
// decoder's image pointers set to it. Releasing it clears the pointers and
// leaves the block to the pool, which hands it to the next load.
// Throws FrameBeyondData, before allocating anything, when the frame is more
// than loadable_frame_pixels allows or identification found a frame the
// file's data cannot fill, and std::runtime_error when the memory cannot be
// had.
class LoadBuffer {
 public:
  explicit LoadBuffer(Decoder& decoder);
  ~LoadBuffer();
  LoadBuffer(const LoadBuffer&) = delete;
  LoadBuffer& operator=(const LoadBuffer&) = delete;
  // Pixels of the visible image (image_width x image_height).
  uint64_t visible_pixels() const { return visible_; }

 private:
  Decoder& d_;
  uint8_t* buffer_ = nullptr;
  uint64_t visible_ = 0;
};

// Reads the bytes the raw data can take from data_offset on (as many as the
// frame's samples would fill uncoded, and a MiB beside), where the input is
// read as its bytes are wanted: in one go, and before anything decodes them,
// so that a file cut meanwhile decodes as it was read.
void read_raw_data_ahead(Decoder& decoder);

// After identification: the raw data read ahead, the input at data_offset,
// then load_raw under the guard, into a buffer the caller holds.
void run_loader(Decoder& decoder);

// Where the raw data's first piece lies as the file stores it, read from the
// file's own directories after identification (a DNG's first strip or tile
// through its list of offsets, a CRW's raw data record where its heap puts
// it, else where the loader starts): its start, and its length where the
// file gives it (0: not given). A metadata tool that writes the file anew
// moves the piece with the directories that lead to it, and leaves its bytes
// as they were.
struct StoredRawPiece {
  int64_t start = 0;
  int64_t length = 0;
};
StoredRawPiece stored_raw_piece(Decoder& decoder);

// What identification found a file to be.
enum class IdentifiedFile {
  kLoadable,           // a raw image and a loader for its data
  kUnsupportedFormat,  // a raw image in a format (or a coding of its data) this decoder does not decode
  kNoRawData,          // a raw format's directories without raw data a loader could read: damaged
  kNotRaw,             // not a raw image at all: a JPEG, a PNG, a processed TIFF, text, zeros
  kRefused,            // a raw image with something the decoder does not take (refusal says what)
};
IdentifiedFile classify_identified_file(const Decoder& decoder);

}  // namespace halvex
