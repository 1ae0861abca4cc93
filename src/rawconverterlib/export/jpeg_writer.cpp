/*
 * Encodes 8-bit RGB rows with libjpeg into memory, then builds the JPEG to be saved by walking
 * that stream's marker segments. When Exif is asked for, the JFIF segment gives way to an Exif
 * segment and, if wanted, the ICC profile in chunks, comment segments are dropped and the rest is
 * copied; otherwise the stream passes through unchanged. The walk hands its pieces to a sink, so
 * the same code fills a vector or a file. Encoding ends before the file is opened, and the commit
 * comes after the last piece was accepted.
 */
#include "rawconverterlib/export/jpeg_writer.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "core/atomic_file.h"
#include "decoder/metadata/tiff_tags.h"
#include "platform/file_names.h"

namespace halvex {

namespace {

// libjpeg reports fatal errors by a jump back to the encoding call.
struct EncoderError {
  // Must stay the first member: libjpeg passes back a pointer to it, which OnEncoderError casts to
  // the whole struct.
  jpeg_error_mgr manager;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void OnEncoderError(j_common_ptr info) {
  auto* error = reinterpret_cast<EncoderError*>(info->err);
  (*info->err->format_message)(info, error->message);
  // libjpeg requires that error_exit does not return; the 1 makes setjmp in EncodeInto take its
  // failure branch.
  std::longjmp(error->jump, 1);
}

// Drops warnings and trace messages, which libjpeg's default handler would count and could print
// to stderr.
void OnEncoderMessage(j_common_ptr, int) {}

// Kept free of objects with destructors: it is left by longjmp.
bool EncodeInto(const RgbImageRows& image, int quality, unsigned char** buffer, unsigned long* size, char* message) {
  jpeg_compress_struct info;
  EncoderError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = OnEncoderError;
  error.manager.emit_message = OnEncoderMessage;
  error.message[0] = 0;
  // Zero on the direct call, 1 after a jump. It is armed before jpeg_create_compress because
  // libjpeg calls from there on can fail. The text is copied out since `error` ends with this
  // function.
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", error.message);
    return false;
  }
  jpeg_create_compress(&info);
  // With a null *buffer and a *size of 0, libjpeg allocates the output with malloc and enlarges it
  // as needed.
  jpeg_mem_dest(&info, buffer, size);
  info.image_width = JDIMENSION(image.width);
  info.image_height = JDIMENSION(image.height);
  info.input_components = 3;
  info.in_color_space = image.bgr ? JCS_EXT_BGR : JCS_RGB;
  // Reads in_color_space, so it follows the input fields; the calls below then override its
  // defaults.
  jpeg_set_defaults(&info);
  jpeg_set_colorspace(&info, JCS_YCbCr);
  jpeg_set_quality(&info, quality, TRUE);
  // Factor 2 for luminance against 1 for colour halves the colour planes both ways: at quality 50
  // a 100 x 80 picture keeps 50 x 40 colour samples, at 51 the full 100 x 80.
  const int factor = quality <= 50 ? 2 : 1;
  info.comp_info[0].h_samp_factor = factor;
  info.comp_info[0].v_samp_factor = factor;
  for (int c = 1; c < 3; ++c) {
    info.comp_info[c].h_samp_factor = 1;
    info.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&info, TRUE);
  // libjpeg takes extra markers between jpeg_start_compress and the first scanline.
  jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(kJpegComment), sizeof kJpegComment);
  // jpeg_write_scanlines advances next_scanline, which ends the loop.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.Row(int32_t(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// Writers of numbers in the segment's byte order.
class OrderedBuffer {
 public:
  OrderedBuffer(std::vector<uint8_t>& bytes, bool bigEndian) : m_bytes(bytes), m_big(bigEndian) {}
  void U16(uint16_t v) {
    if (m_big) {
      m_bytes.push_back(uint8_t(v >> 8));
      m_bytes.push_back(uint8_t(v));
    } else {
      m_bytes.push_back(uint8_t(v));
      m_bytes.push_back(uint8_t(v >> 8));
    }
  }
  void U32(uint32_t v) {
    // The halves change places as well as the bytes: 0x11223344 becomes 11 22 33 44 or 44 33 22
    // 11.
    if (m_big) {
      U16(uint16_t(v >> 16));
      U16(uint16_t(v));
    } else {
      U16(uint16_t(v));
      U16(uint16_t(v >> 16));
    }
  }
  void Bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + size);
  }
  // `value` is the number itself or, for data over four bytes, its offset from the byte-order
  // mark.
  void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    U16(tag);
    U16(type);
    U32(count);
    U32(value);
  }
  // A SHORT held in the first two bytes of the value field.
  void ShortEntry(uint16_t tag, uint16_t value) {
    // U32(value) would not do: in big-endian order a 2 would become 00 00 00 02, and a reader of
    // the first two bytes would see 0.
    U16(tag);
    U16(3);
    U32(1);
    U16(value);
    U16(0);
  }

 private:
  std::vector<uint8_t>& m_bytes;
  bool m_big;
};

constexpr const char kSoftware[] = "Quillan Halvex";

void PutMarker(std::vector<uint8_t>& out, uint8_t code) {
  out.push_back(0xFF);
  out.push_back(code);
}
constexpr size_t kLargestSegment = 65535;  // the length field's limit
// 65535 less the 16 other bytes that the length field counts: its own 2, the identifier's 12, and
// 2 for chunk number and chunk count.
constexpr size_t kIccChunk = 65519;

// The inline value field of a captured tag of at most four bytes: in the
// segment's order, unused bytes zero.
void InlineValue(OrderedBuffer& out, const CapturedExifTag& tag) {
  static const uint8_t kZeros[4] = {0, 0, 0, 0};
  const size_t length = std::min<size_t>(tag.value.size(), 4);
  switch (tag.type) {
    case 3:
    case 8: {
      // Every 16-bit value the decoder kept, as numbers of this machine.
      size_t k = 0;
      for (; k + 2 <= length; k += 2) {
        uint16_t v;
        std::memcpy(&v, tag.value.data() + k, 2);
        out.U16(v);
      }
      out.Bytes(kZeros, 4 - k);
      return;
    }
    case 4:
    case 9:
    case 11:
    case 13:
    case 14: {
      // Starting from zero keeps the bytes defined when fewer than four were captured.
      uint32_t v = 0;
      std::memcpy(&v, tag.value.data(), length);
      out.U32(v);
      return;
    }
    default:
      out.Bytes(tag.value.data(), length);
      out.Bytes(kZeros, 4 - length);
      return;
  }
}

// A tag whose bytes are not its count of its type's values would point other
// programs past its value; it is left out.
bool ConsistentTag(const CapturedExifTag& tag) {
  // 64 bits, so that a large count cannot wrap: 0x40000000 values of four bytes would give 0 in 32
  // bits.
  uint64_t size = 0;
  switch (tag.type) {
    case 1:
    case 2:
    case 6:
    case 7:
      size = 1;
      break;
    case 3:
    case 8:
      size = 2;
      break;
    case 4:
    case 9:
    case 11:
    case 13:
      size = 4;
      break;
    case 5:
    case 10:
    case 12:
      size = 8;
      break;
    default:
      // No value size is listed for these types, so the count goes unchecked.
      return tag.value.size() == tag.length;
  }
  return tag.value.size() == tag.length && uint64_t(tag.count) * size == tag.value.size();
}

// The encoder's stream in a buffer that libjpeg allocated and grew.
struct EncodedStream {
  // Comes from libjpeg's malloc, hence std::free. Pass this struct by reference: a copy would free
  // the same block twice.
  unsigned char* data = nullptr;
  unsigned long size = 0;
  ~EncodedStream() { std::free(data); }
};

// Keeps the size refusal in Encode in step with libjpeg's own limit.
static_assert(kJpegLargestSide == JPEG_MAX_DIMENSION);

bool Encode(const RgbImageRows& image, int quality, EncodedStream& stream, std::string* error) {
  if (image.firstRow == nullptr || image.width <= 0 || image.height <= 0 || image.bitsPerSample != 8) {
    if (error != nullptr) *error = "No 8-bit picture to write as JPEG";
    return false;
  }
  if (image.width > kJpegLargestSide || image.height > kJpegLargestSide) {
    if (error != nullptr) {
      *error = "A picture of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
               " pixels is too large for JPEG, which holds at most " + std::to_string(kJpegLargestSide) +
               " pixels a side";
    }
    return false;
  }
  char message[JMSG_LENGTH_MAX] = {};
  if (!EncodeInto(image, quality, &stream.data, &stream.size, message)) {
    if (error != nullptr) *error = std::string("JPEG encoding failed: ") + message;
    return false;
  }
  return true;
}

using Sink = std::function<bool(const uint8_t*, size_t)>;

}  // namespace

bool EncodeJpeg(const RgbImageRows& image, int quality, std::vector<uint8_t>& stream, std::string* error) {
  // `stream` is assigned after success, so a failed encoding leaves the caller's bytes as they
  // were.
  EncodedStream encoded;
  if (!Encode(image, quality, encoded, error)) return false;
  stream.assign(encoded.data, encoded.data + encoded.size);
  return true;
}

std::vector<uint8_t> BuildExifSegment(const ExifSource& exif) {
  const std::string make = exif.make;
  const std::string model = exif.model;
  const uint32_t lm = uint32_t(make.size() + 1);
  const uint32_t lo = uint32_t(model.size() + 1);
  const uint32_t ls = uint32_t(sizeof kSoftware);
  // Bytes of the first directory's outside values: make and model with their terminators, two
  // 8-byte resolutions, and the software name.
  const uint32_t d = lm + lo + 16 + ls;

  // The tags that fit, in capture order.
  std::vector<const CapturedExifTag*> tags;
  // The segment without captured tags: 2 length bytes, 6 of "Exif", 8 of TIFF header, 102 for the
  // first directory, d, its 4 zero bytes, and 6 for an empty Exif directory.
  size_t total = 128 + d;
  if (exif.tags != nullptr) {
    for (const CapturedExifTag& tag : *exif.tags) {
      if (!ConsistentTag(tag)) continue;
      const size_t extra = tag.value.size() > 4 ? tag.value.size() : 0;
      // A tag that is too big is skipped, not the end of the search; a smaller one after it may
      // still fit.
      if (total + 12 + extra > kLargestSegment) continue;
      total += 12 + extra;
      tags.push_back(&tag);
    }
  }
  const uint32_t n = uint32_t(tags.size());

  std::vector<uint8_t> segment;
  segment.reserve(total);
  OrderedBuffer big(segment, true);
  // JPEG lengths are big-endian whatever the order of the Exif data, hence the second writer on
  // the same vector.
  big.U16(uint16_t(total));
  segment.insert(segment.end(), {'E', 'x', 'i', 'f', 0, 0});
  OrderedBuffer out(segment, exif.bigEndian);
  if (exif.bigEndian) {
    segment.insert(segment.end(), {'M', 'M'});
  } else {
    segment.insert(segment.end(), {'I', 'I'});
  }
  out.U16(42);
  out.U32(8);
  out.U16(8);
  // The entries stand in ascending tag order, as TIFF asks. Offsets count from the byte-order
  // mark, and the values start at 8 + 2 + 8 x 12 + 4 = 110. With lm 3, lo 2 and ls 15, d is 36:
  // model at 113, resolutions at 115 and 123, software at 131, Exif directory at 150. Adding an
  // entry moves all of these.
  out.Entry(tiff_tag::kMake, 2, lm, 110);
  out.Entry(tiff_tag::kModel, 2, lo, 110 + lm);
  out.Entry(tiff_tag::kXResolution, 5, 1, 110 + lm + lo);
  out.Entry(tiff_tag::kYResolution, 5, 1, 118 + lm + lo);
  out.ShortEntry(tiff_tag::kResolutionUnit, 2);
  out.Entry(tiff_tag::kSoftware, 2, ls, 126 + lm + lo);
  out.ShortEntry(tiff_tag::kYCbCrPositioning, 1);
  out.Entry(tiff_tag::kExifIfd, 4, 1, 114 + d);
  out.U32(0);
  out.Bytes(make.c_str(), lm);
  out.Bytes(model.c_str(), lo);
  out.U32(72);
  out.U32(1);
  out.U32(72);
  out.U32(1);
  out.Bytes(kSoftware, ls);
  out.U32(0);
  out.U16(uint16_t(n));
  // First byte after the Exif directory. With d 36 and two tags it is 120 + 36 + 24 = 180: the
  // directory at 150 takes 2 + 24 + 4 bytes.
  uint32_t position = 120 + d + 12 * n;
  for (const CapturedExifTag* tag : tags) {
    out.U16(tag->tag);
    out.U16(tag->type);
    out.U32(tag->count);
    if (tag->value.size() > 4) {
      out.U32(position);
      position += uint32_t(tag->value.size());
    } else {
      InlineValue(out, *tag);
    }
  }
  out.U32(0);
  for (const CapturedExifTag* tag : tags) {
    // Same order and same size test as in the loop above, or the offsets would not match. The
    // bytes are copied unchanged, so they must already be in the segment's order.
    if (tag->value.size() > 4) out.Bytes(tag->value.data(), tag->value.size());
  }
  return segment;
}

void WriteIccProfileSegments(std::vector<uint8_t>& out, const uint8_t* profile, size_t size) {
  if (profile == nullptr || size == 0) return;
  // Rounded up: 65519 bytes make one chunk, 65520 make two, the second with a single byte.
  const size_t chunks = (size + kIccChunk - 1) / kIccChunk;
  if (chunks > 255) return;  // the sequence number has one byte
  for (size_t i = 0; i < chunks; ++i) {
    const size_t offset = i * kIccChunk;
    const size_t length = std::min(kIccChunk, size - offset);
    const size_t segmentLength = length + 16;
    PutMarker(out, 0xE2);
    out.push_back(uint8_t(segmentLength >> 8));
    out.push_back(uint8_t(segmentLength));
    static const char kIdentifier[12] = "ICC_PROFILE";
    out.insert(out.end(), kIdentifier, kIdentifier + 12);
    // Chunk numbers start at 1, as the ICC convention for JPEG has it.
    out.push_back(uint8_t(i + 1));
    out.push_back(uint8_t(chunks));
    out.insert(out.end(), profile + offset, profile + offset + length);
  }
}

namespace {

// Hands the file's bytes to the sink piece by piece; false when the stream is
// malformed or the sink failed.
bool Assemble(std::span<const uint8_t> stream, const JpegOptions& options, const ExifSource& exif,
              std::span<const uint8_t> iccProfile, const Sink& sink) {
  if (stream.size() < 4 || stream[0] != 0xFF || stream[1] != 0xD8) return false;
  // The profile depends on this option too: without Exif none is embedded.
  if (!options.embedExif) return sink(stream.data(), stream.size());
  static const uint8_t kSoi[2] = {0xFF, 0xD8};
  static const uint8_t kEoi[2] = {0xFF, 0xD9};
  if (!sink(kSoi, 2)) return false;
  size_t at = 2;
  while (true) {
    if (at + 2 > stream.size() || stream[at] != 0xFF) return false;
    const uint8_t marker = stream[at + 1];
    if (marker == 0xD9) return sink(kEoi, 2);
    if (at + 4 > stream.size()) return false;
    // The length counts its own two bytes but not the marker, so the next segment is 2 + length
    // further on; a value below 2 is malformed.
    const size_t length = (size_t(stream[at + 2]) << 8) | stream[at + 3];
    if (length < 2 || at + 2 + length > stream.size()) return false;
    // Start of scan: the compressed data that follows has no length field, so the rest goes out
    // whole, end marker included.
    if (marker == 0xDA) return sink(stream.data() + at, stream.size() - at);
    // libjpeg puts the JFIF segment right after the start marker, so Exif becomes the first
    // segment of the file.
    if (marker == 0xE0) {
      std::vector<uint8_t> segments;
      PutMarker(segments, 0xE1);
      const std::vector<uint8_t> exifSegment = BuildExifSegment(exif);
      segments.insert(segments.end(), exifSegment.begin(), exifSegment.end());
      if (options.embedIccProfile) {
        WriteIccProfileSegments(segments, iccProfile.data(), iccProfile.size());
      }
      if (!sink(segments.data(), segments.size())) return false;
    } else if (marker != 0xFE) {
      if (!sink(stream.data() + at, 2 + length)) return false;
    }
    at += 2 + length;
  }
}

}  // namespace

bool AssembleJpegFile(std::span<const uint8_t> stream, const JpegOptions& options, const ExifSource& exif,
                      std::span<const uint8_t> iccProfile, std::vector<uint8_t>& file) {
  file.clear();
  // This sink cannot fail, so false here means a malformed stream; pieces already appended are
  // then cleared.
  const bool ok = Assemble(stream, options, exif, iccProfile, [&](const uint8_t* data, size_t size) {
    file.insert(file.end(), data, data + size);
    return true;
  });
  if (!ok) file.clear();
  return ok;
}

bool WriteJpegFile(const std::filesystem::path& path, const RgbImageRows& image, const JpegOptions& options,
                   const ExifSource& exif, std::span<const uint8_t> iccProfile, std::string* error) {
  EncodedStream encoded;
  if (!Encode(image, options.quality, encoded, error)) {
    // Encode has set *error on each of its failures, so the path is appended to a fresh message.
    if (error != nullptr) *error += ": " + platform::DisplayName(path);
    return false;
  }
  AtomicFile file(path);
  auto fail = [&](const std::string& message) {
    if (error != nullptr) *error = message;
    return false;
  };
  if (!file.Open()) return fail(file.Error());
  const bool assembled = Assemble({encoded.data, encoded.size}, options, exif, iccProfile,
                                  [&](const uint8_t* data, size_t size) { return file.Write(data, size); });
  if (!assembled) {
    file.Fail("The JPEG encoder's stream is malformed: " + platform::DisplayName(path));
    // Pieces may already have been written when the walk stops, so the file is given up rather
    // than committed.
    file.Discard();
    return fail(file.Error());
  }
  if (!file.Commit()) return fail(file.Error());
  return true;
}

}  // namespace halvex
