// The export's JPEG output: the bitmap is encoded into memory, then written
// segment by segment with the encoder's JFIF segment replaced by the
// program's own EXIF segment (the camera's make and model and every EXIF tag
// the decoder captured) and the ICC profile in APP2 segments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "decoder/decoder_state.h"
#include "rawconverterlib/export/tiff_writer.h"

namespace halvex {

// What the EXIF segment carries; taken from the main decoder instance.
struct ExifSource {
  std::string make;
  std::string model;
  bool bigEndian = false;  // the raw file's EXIF block was big-endian
  const std::vector<CapturedExifTag>* tags = nullptr;
};

// The main decoder instance's make, model, EXIF byte order and captured tags.
inline ExifSource ExifSourceFromDecoder(const DecoderState& decoder) {
  return {std::string(decoder.make, strnlen(decoder.make, sizeof decoder.make)),
          std::string(decoder.model, strnlen(decoder.model, sizeof decoder.model)), decoder.exif_big_endian != 0,
          &decoder.exif_tags};
}

struct JpegOptions {
  int quality = 90;  // 1..100
  bool embedExif = true;
  bool embedIccProfile = false;  // only together with the EXIF segment
};

// The largest side of a JPEG picture that libjpeg writes.
inline constexpr int64_t kJpegLargestSide = 65500;

// The 16-byte comment the encoder writes: the program's name, zero-padded.
inline constexpr char kJpegComment[16] = "Quillan Halvex";

// Encodes an 8-bit image as a baseline YCbCr JPEG stream: 2x2 chroma
// subsampling at quality 50 and below, none above, with the comment. The
// buffer grows as the stream needs. False with *error set when encoding fails.
bool EncodeJpeg(const RgbImageRows& image, int quality, std::vector<uint8_t>& stream, std::string* error = nullptr);

// The EXIF segment from its length field on (the FF E1 marker not included).
// Tags that would make it longer than a segment can be are left out.
std::vector<uint8_t> BuildExifSegment(const ExifSource& exif);

// Appends the APP2 segments of the profile, markers included, split into
// chunks of at most 65519 bytes.
void WriteIccProfileSegments(std::vector<uint8_t>& out, const uint8_t* profile, size_t size);

// The file's bytes from the encoder's stream: the stream unchanged without
// EXIF; else JFIF and comment replaced by the EXIF and ICC segments. False
// when the stream is not a well-formed JPEG stream.
bool AssembleJpegFile(std::span<const uint8_t> stream, const JpegOptions& options, const ExifSource& exif,
                      std::span<const uint8_t> iccProfile, std::vector<uint8_t>& file);

// Encodes and writes the file through a temporary file and a rename. False
// with *error set when it could not be written; the final name is then untouched.
bool WriteJpegFile(const std::filesystem::path& path, const RgbImageRows& image, const JpegOptions& options,
                   const ExifSource& exif, std::span<const uint8_t> iccProfile, std::string* error = nullptr);

}  // namespace halvex
