// Reading JPEG pictures whose bytes come from outside: a camera's embedded
// preview, a cache entry, a .jpg opened directly. What the stream declares is
// examined before anything is decoded, and the decoder runs within bounds:
// a stream that claims a picture no camera or photograph comes near, a
// progressive stream of hundreds of scans (each of which walks every block of
// the picture), or one whose working memory would be gigabytes is refused at
// once, as is a stream that has lost data (cut short, damaged entropy data,
// a scan or a restart interval that ends before its last block, an
// inconsistent or unfinished progression) or whose arithmetic-coded data is
// far too short for its picture, rather than decoded into a grey or garbled
// picture that would then be kept as if it were the photograph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvex::platform {

// Why a stream was refused; none when it was read.
enum class JpegRefusal {
  none,
  // Not a JPEG stream at all.
  not_jpeg,
  // A JPEG the decoder does not read: hierarchical or lossless, JPEG-LS or
  // another extension of the format, a second frame (before or after a
  // scan), 12-bit, a height given only after the
  // data, a number of colour components other than 1 (grey), 3 (colour) or
  // 4 (CMYK), or components sampled in proportions the decoder does not
  // scale between (3 to 2 across, say).
  unsupported,
  // More pixels than the bound, before or after the reduced-scale decode,
  // or a side longer than the decoder's 65,500 pixels.
  too_large,
  // A progressive stream of more scans than any encoder writes.
  too_many_scans,
  // The decoder's working memory would pass the bound.
  too_much_memory,
  // Data is missing or damaged: the stream is cut short, declares a picture
  // its data cannot hold, lacks restart intervals or scans, breaks a rule of
  // the format the decoder stops at, or the decoder reported damage: lost
  // data, a marker inside the data, a resynchronisation, a bad Huffman code
  // (one longer than any code of its table), bytes left over before a
  // marker (a scan or an interval whose blocks were decoded before its data
  // ended, or bytes that are no marker between two segments after the first
  // scan; before the end marker, anything but an encoder's padding after
  // the last code, and zeros some of the picture was decoded from: a lost
  // last sector), a lost segment that may have been a table the picture is
  // decoded with, or an arithmetic-coded scan or interval whose data ended
  // before its last block (cut short and closed by an end marker, or a bit
  // of it flipped).
  lost_data,
  // Arithmetic-coded data far shorter than any photograph's of the size
  // declared, found before anything is decoded: a scan that carries DC
  // values holds less than a byte per 512 blocks past its first 65536. A
  // valid picture can be coded that short only if it is almost flat or a
  // synthetic pattern; which it is cannot be known, so it is not said to be
  // damaged.
  too_little_data,
};

const char* JpegRefusalText(JpegRefusal refusal);

struct JpegLimits {
  // Declared width x height.
  uint64_t max_pixels;
  // Scans of the stream (a progressive stream's cost grows with them).
  int max_scans;
  // The decoder's own memory: whole-picture coefficient buffers of a
  // progressive or multi-scan stream.
  uint64_t max_working_bytes;
  // Pixels of the decoded output.
  uint64_t max_output_pixels;
};

// No camera's preview or photograph reaches these. A thumbnail's picture is
// decoded at a reduced scale and never needs more than 4 megapixels; its
// working memory allows a progressive preview of about 20 megapixels,
// which no camera writes (they write baseline previews, which need
// almost none).
inline constexpr JpegLimits kPreviewJpegLimits{uint64_t(1) << 28, 100, uint64_t(64) << 20, uint64_t(1) << 22};
// A picture opened whole: a panorama up to the decoder's 65,500 pixels a
// side (the format allows 65,535) within 2^28 pixels; a progressive one up
// to about 170 megapixels at full colour resolution (350 at half).
inline constexpr JpegLimits kPictureJpegLimits{uint64_t(1) << 28, 100, uint64_t(1) << 30, uint64_t(1) << 28};

// What the stream's headers declare, found by walking its markers without
// decoding anything.
struct JpegHeader {
  int width = 0;
  int height = 0;
  int components = 0;
  bool progressive = false;
  bool arithmetic = false;
  int scans = 0;
  // Whole-picture coefficient memory the decoder keeps (progressive or
  // multi-scan streams); 0 for a single-scan sequential stream.
  uint64_t coefficient_bytes = 0;
};

// Walks the stream's markers and holds what it declares to the limits and to
// every bound the decoder holds a stream to (its longest side, the blocks of
// an MCU, the sampling it scales, the scans' parameters): the size, the
// components, the number of scans, the decoder's working memory, and that
// every scan's data is there: each block takes at least one bit of a
// Huffman-coded scan that carries its DC value, and every 512 blocks past
// the first 65536 a byte of an arithmetic-coded one (a huge picture
// declared over a few bytes is found before it is decoded); every restart
// interval is there, in turn, with data (an arithmetic-coded one of 16
// blocks or more that carries DC values); the scans bring every
// coefficient of every component to its last bit; bytes passed over between
// two segments before the first scan may not have been a table, and after
// it nothing but markers stands between two segments (an encoder's padding
// before the end marker aside, which only a decode can tell from a lost
// sector; see DecodeJpeg); a second frame is a kind not read. Linear in the
// length.
JpegRefusal InspectJpeg(const uint8_t* data, size_t length, const JpegLimits& limits, JpegHeader* header = nullptr);

// A decoded picture: 8-bit R, G, B, top row first.
struct JpegPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// The DCT scale (1, 2, 4 or 8) a picture of that width is decoded at.
using JpegScaleForWidthFunction = int (*)(int width);

// Decodes the stream after InspectJpeg passed it, at the scale the function
// gives for its width (whole without one), within the limits: the decoder's
// memory is held to max_working_bytes, its scans to max_scans, and any
// report of damage by the decoder (data left over before a marker counts,
// beyond the zeros given after arithmetic-coded data and, before the end
// marker, an encoder's padding; every bad Huffman code is reported, the
// decoder being fed so that it takes its careful path), or an
// arithmetic-coded scan or restart interval whose data and the zeros
// allowed after it end before its last block, ends the decode.
// The picture's memory is taken once the decoder has read the headers and
// started (a progressive stream is then decoded into the decoder's own
// memory). Grey and CMYK pictures come out as RGB. *out is left alone when
// refused.
//
// Bytes passed over between two segments before the first scan (a segment
// that declares fewer bytes than it holds, one whose marker was lost) hold
// no picture data and are read past, unless they may have been a table:
// after a table segment (its rest, or a whole segment that may have defined
// one of its tables again, for the decoder keeps the first), a whole
// segment that reads as a quantisation table for a slot already defined,
// or a Huffman table (or conditioning values) the scans then lack.
//
// What an encoder may leave between the data of the last scan and the end
// marker: zero bytes after its last code, any number of them (some fill
// their data to an even length or a whole word, or pad a whole buffer), led
// at most by one byte of padding bits (0xFF, stuffed as 0xFF 0x00). They
// carry nothing, and the picture decodes the same without them. No camera's
// stream among the samples leaves any (nor does the library's own encoder).
// Any other byte the decoder did not need there is data left over because
// it decoded the blocks from the wrong bits and finished early (a bit
// flipped), and is refused. So are zero bytes some of the picture was
// decoded from before the decoder passed over the rest: a lost last sector,
// whose zeros the decoder reads as the last blocks, in far fewer bits than
// the lost data held. An encoder's own last codes may come to a zero byte
// or two; codes that end further into the zeros (a flat end coded in zero
// bits) are read where no more than two zero bytes follow them. Where the
// decoder's codes end is found by decoding the stream again, at an eighth,
// once or twice, with the zeros past a point left out, whatever the decoder
// read ahead or was fed at a time. An arithmetic-coded stream's encoder
// leaves out the zero bytes its data ends in, and the decoder supplies
// them: where the stream has zeros there, the decoder is given only as many
// as the end of a photograph's data leaves out.
JpegRefusal DecodeJpeg(const uint8_t* data, size_t length, const JpegLimits& limits,
                       JpegScaleForWidthFunction scale_for_width, JpegPicture* out);

}  // namespace halvex::platform
