// Arithmetic-coded JPEG streams, written by the JPEG library's own encoder:
// a photograph's kind of content (shading with a sensor's fine grain), with
// or without a black band at the bottom, or one flat grey. The arithmetic
// coder leaves out the zero bytes a scan's code ends in, and a flat picture
// of any size codes to a few bytes. The same pictures Huffman-coded beside
// them, and streams damaged as a fault campaign damaged them: a restart
// interval's data taken out, a stream cut short and closed by an end marker.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>
// After the C headers it needs.
#include <jpeglib.h>

namespace halvex::test_support {

struct ArithmeticJpegOptions {
  int width = 320;
  int height = 240;
  // 1 (grey) or 3 (colour, its chroma at half resolution both ways).
  int components = 3;
  bool progressive = false;
  // A restart marker after every this many rows of blocks (0: none).
  int restart_rows = 0;
  // Rows at the bottom that are black.
  int black_rows = 0;
  // Every pixel mid-grey.
  bool flat = false;
  // Huffman-coded instead, as cameras and most programs write.
  bool huffman = false;
};

namespace arithmetic_jpeg_detail {

struct Encoder {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  std::jmp_buf jump;
};

[[noreturn]] inline void OnError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<Encoder*>(cinfo)->jump, 1); }

// Nothing with a destructor lives here: the library may jump out of it.
inline bool Encode(Encoder* e, const ArithmeticJpegOptions& o, const uint8_t* pixels, unsigned char** out,
                   unsigned long* size) {
  e->cinfo.err = jpeg_std_error(&e->errors);
  e->errors.error_exit = OnError;
  if (setjmp(e->jump)) {
    jpeg_destroy_compress(&e->cinfo);
    return false;
  }
  jpeg_create_compress(&e->cinfo);
  jpeg_mem_dest(&e->cinfo, out, size);
  e->cinfo.image_width = JDIMENSION(o.width);
  e->cinfo.image_height = JDIMENSION(o.height);
  e->cinfo.input_components = o.components;
  e->cinfo.in_color_space = o.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&e->cinfo);
  jpeg_set_quality(&e->cinfo, 85, TRUE);
  e->cinfo.arith_code = o.huffman ? FALSE : TRUE;
  if (o.progressive) jpeg_simple_progression(&e->cinfo);
  e->cinfo.restart_in_rows = o.restart_rows;
  jpeg_start_compress(&e->cinfo, TRUE);
  while (e->cinfo.next_scanline < e->cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + size_t(e->cinfo.next_scanline) * size_t(o.width * o.components));
    jpeg_write_scanlines(&e->cinfo, &row, 1);
  }
  jpeg_finish_compress(&e->cinfo);
  jpeg_destroy_compress(&e->cinfo);
  return true;
}

}  // namespace arithmetic_jpeg_detail

// Empty when the library cannot encode it.
inline std::vector<uint8_t> ArithmeticJpeg(const ArithmeticJpegOptions& o) {
  std::vector<uint8_t> pixels(size_t(o.width) * size_t(o.height) * size_t(o.components), 128);
  if (!o.flat) {
    uint32_t grain = 12345;
    for (int y = 0; y < o.height; ++y)
      for (int x = 0; x < o.width; ++x)
        for (int c = 0; c < o.components; ++c) {
          grain = grain * 1103515245u + 12345u;
          const int shade = (x * (c + 2) * 3 + y * (4 - c) * 2) * 255 / (5 * (o.width + o.height));
          const int value = y >= o.height - o.black_rows ? 0 : 40 + shade + int((grain >> 16) % 25);
          pixels[(size_t(y) * size_t(o.width) + size_t(x)) * size_t(o.components) + size_t(c)] =
              uint8_t(value > 255 ? 255 : value);
        }
  }
  arithmetic_jpeg_detail::Encoder encoder{};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const bool encoded = arithmetic_jpeg_detail::Encode(&encoder, o, pixels.data(), &out, &size);
  std::vector<uint8_t> bytes;
  if (encoded) bytes.assign(out, out + size);
  std::free(out);
  return bytes;
}

// The stream with the size its frame header declares changed: its data
// stays that of the picture it was written for.
inline std::vector<uint8_t> DeclaringSize(std::vector<uint8_t> jpeg, int width, int height) {
  // The segments from the start of the stream to its frame header.
  for (size_t at = 2; at + 9 < jpeg.size() && jpeg[at] == 0xFF;) {
    const uint8_t marker = jpeg[at + 1];
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      jpeg[at + 5] = uint8_t(height >> 8);
      jpeg[at + 6] = uint8_t(height);
      jpeg[at + 7] = uint8_t(width >> 8);
      jpeg[at + 8] = uint8_t(width);
      break;
    }
    at += 2 + size_t((jpeg[at + 2] << 8) | jpeg[at + 3]);
  }
  return jpeg;
}

// Where the data of the stream's first scan starts and ends (at the marker
// after it).
inline std::pair<size_t, size_t> FirstScanData(const std::vector<uint8_t>& jpeg) {
  size_t at = 2;
  while (at + 4 < jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA)
    at += 2 + size_t((jpeg[at + 2] << 8) | jpeg[at + 3]);
  if (at + 4 >= jpeg.size()) return {0, 0};
  const size_t start = at + 2 + size_t((jpeg[at + 2] << 8) | jpeg[at + 3]);
  size_t end = start;
  while (end + 1 < jpeg.size() && !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] & 0xF8) != 0xD0)) ++end;
  return {start, end};
}

// The stream with the data of the first scan's restart interval `index`
// (counted from 0) taken out after its first `kept` (a fraction of it), the
// restart markers before and after it kept: the same stream when the
// interval has no marker on either side.
inline std::vector<uint8_t> WithRestartIntervalCut(const std::vector<uint8_t>& jpeg, size_t index, double kept = 0) {
  const auto [start, end] = FirstScanData(jpeg);
  std::vector<size_t> markers;  // where each restart marker of the scan starts
  for (size_t at = start; at + 1 < end; ++at)
    if (jpeg[at] == 0xFF && (jpeg[at + 1] & 0xF8) == 0xD0) markers.push_back(at);
  if (index == 0 || index >= markers.size()) return jpeg;
  const size_t data = markers[index - 1] + 2;
  const size_t cut = data + size_t(double(markers[index] - data) * kept);
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(cut));
  out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(markers[index]), jpeg.end());
  return out;
}

// The first `length` bytes, closed by an end marker: a stream cut short that
// still ends as a whole one does.
inline std::vector<uint8_t> CutAndClosed(const std::vector<uint8_t>& jpeg, size_t length) {
  std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(length < jpeg.size() ? length : jpeg.size()));
  cut.insert(cut.end(), {0xFF, 0xD9});
  return cut;
}

}  // namespace halvex::test_support
