// Arithmetic-coded JPEG streams, written by the JPEG library's own encoder:
// a photograph's kind of content (shading with a sensor's fine grain, or a
// landscape's detailed ground), with or without a black band at the bottom,
// or one flat grey. The arithmetic coder leaves out the zero bytes a scan's
// code ends in, and a flat picture of any size codes to a few bytes. The
// same pictures Huffman-coded beside them, in every sampling and with
// restart markers by rows or by MCUs, and streams damaged as fault campaigns
// damaged them: a restart interval's data taken out, a stream cut short and
// closed by an end marker, one byte of an interval's data changed. Beside
// them, what the library itself reports decoding a stream.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>
// After the C headers it needs.
#include <jpeglib.h>
// After the library's header, whose message codes it names.
#include <jerror.h>

namespace halvex::test_support {

struct ArithmeticJpegOptions {
  int width = 320;
  int height = 240;
  // 1 (grey) or 3 (colour).
  int components = 3;
  bool progressive = false;
  // Progressive by bands of coefficients alone, each sent whole in one scan
  // (no scan refines another): the DC values, then the luma's first AC band,
  // the colours' AC and the rest of the luma's last.
  bool by_bands = false;
  // A restart marker after every this many rows of blocks, or else after
  // every this many MCUs (0: none).
  int restart_rows = 0;
  int restart_mcus = 0;
  // How the luma of a colour picture is sampled against its two colours
  // (2 x 2: the colours at half resolution both ways).
  int h_sampling = 2;
  int v_sampling = 2;
  // Huffman tables made for the picture (as `cjpeg -optimize`).
  bool optimize = false;
  // Rows at the bottom that are black.
  int black_rows = 0;
  // Every pixel mid-grey.
  bool flat = false;
  // The top left 64 x 32 pixels mid-grey: the blocks of the first MCUs are
  // flat, their DC differences and every AC coefficient zero.
  bool grey_corner = false;
  // Huffman-coded instead, as cameras and most programs write.
  bool huffman = false;
  // The encoder's quality (a camera's finest mode writes 95 or more).
  int quality = 85;
  // A landscape instead: a smooth sky over ground of coarse detail
  // (gravel, foliage) down to the bottom row, which a camera's finest mode
  // codes in many bits a block; no level clipped.
  bool landscape = false;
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
  jpeg_set_quality(&e->cinfo, o.quality, TRUE);
  e->cinfo.arith_code = o.huffman ? FALSE : TRUE;
  if (o.progressive) jpeg_simple_progression(&e->cinfo);
  // Static: the library keeps a pointer to it.
  static const jpeg_scan_info colour_bands[] = {{3, {0, 1, 2}, 0, 0, 0, 0},
                                                {1, {0}, 1, 5, 0, 0},
                                                {1, {1}, 1, 63, 0, 0},
                                                {1, {2}, 1, 63, 0, 0},
                                                {1, {0}, 6, 63, 0, 0}};
  static const jpeg_scan_info grey_bands[] = {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 5, 0, 0}, {1, {0}, 6, 63, 0, 0}};
  if (o.progressive && o.by_bands) {
    e->cinfo.scan_info = o.components == 3 ? colour_bands : grey_bands;
    e->cinfo.num_scans = o.components == 3 ? 5 : 3;
  }
  e->cinfo.restart_in_rows = o.restart_rows;
  e->cinfo.restart_interval = JDIMENSION(o.restart_mcus);
  e->cinfo.optimize_coding = o.optimize ? TRUE : FALSE;
  e->cinfo.comp_info[0].h_samp_factor = o.components == 3 ? o.h_sampling : 1;
  e->cinfo.comp_info[0].v_samp_factor = o.components == 3 ? o.v_sampling : 1;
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
          const int value = y >= o.height - o.black_rows        ? 0
                            : o.grey_corner && x < 64 && y < 32 ? 128
                            : !o.landscape                      ? 40 + shade + int((grain >> 16) % 25)
                            : y < o.height / 2                  ? 150 + shade / 4 + int((grain >> 16) % 4)
                                                                : 30 + shade / 4 + int((grain >> 16) % 110);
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

// Where the data of the stream's scan `scan` (counted from 0) starts and
// ends (at the marker after it, restart markers inside it); {0, 0} when it
// has no such scan.
inline std::pair<size_t, size_t> ScanData(const std::vector<uint8_t>& jpeg, int scan) {
  size_t at = 2;
  for (int found = 0; at + 4 < jpeg.size() && jpeg[at] == 0xFF;) {
    while (at + 4 < jpeg.size() && jpeg[at + 1] == 0xFF) ++at;
    const uint8_t marker = jpeg[at + 1];
    if (marker == 0xD9) break;
    at += 2 + size_t((jpeg[at + 2] << 8) | jpeg[at + 3]);
    if (marker != 0xDA) continue;
    const size_t start = at;
    size_t end = start;
    while (end + 1 < jpeg.size() && !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] & 0xF8) != 0xD0)) ++end;
    if (found++ == scan) return {start, end};
    at = end;
  }
  return {0, 0};
}

inline std::pair<size_t, size_t> FirstScanData(const std::vector<uint8_t>& jpeg) { return ScanData(jpeg, 0); }

inline int ScanCount(const std::vector<uint8_t>& jpeg) {
  int scans = 0;
  while (ScanData(jpeg, scans).second != 0) ++scans;
  return scans;
}

// Where the data of each restart interval of the scan starts and ends.
inline std::vector<std::pair<size_t, size_t>> RestartIntervalData(const std::vector<uint8_t>& jpeg, int scan) {
  const auto [start, end] = ScanData(jpeg, scan);
  std::vector<std::pair<size_t, size_t>> intervals;
  size_t from = start;
  for (size_t at = start; at + 1 < end; ++at)
    if (jpeg[at] == 0xFF && (jpeg[at + 1] & 0xF8) == 0xD0) {
      intervals.emplace_back(from, at);
      from = at + 2;
    }
  if (end != 0) intervals.emplace_back(from, end);
  return intervals;
}

// The stream with the data of the first scan's restart interval `index`
// (counted from 0; the last one too) taken out after its first `kept` (a
// fraction of it), the restart markers before and after it kept: the same
// stream when the interval has no marker before it.
inline std::vector<uint8_t> WithRestartIntervalCut(const std::vector<uint8_t>& jpeg, size_t index, double kept = 0) {
  const std::vector<std::pair<size_t, size_t>> intervals = RestartIntervalData(jpeg, 0);
  if (index == 0 || index >= intervals.size()) return jpeg;
  const auto [data, end] = intervals[index];
  const size_t cut = data + size_t(double(end - data) * kept);
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(cut));
  out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(end), jpeg.end());
  return out;
}

// What the library reports decoding the stream whole without help (no
// zeros after arithmetic-coded data): each warning, with the two numbers it
// gives (for data left over before a marker: the bytes and the marker), and
// the error that stopped it (0: none). The stream is given to it in pieces
// of fewer than 512 bytes, so that it decodes every Huffman code on its
// careful path, which reports a bad one (its fast path, taken while its
// source holds 512 bytes or more for each block of an MCU, decodes a code
// longer than any of its table as a zero, without a word); given whole, as
// its memory source gives a stream, it reports what that path sees.
struct LibraryWarning {
  int code;
  int first;
  int second;
  // As the library words it.
  std::string text;
  // Data left over before the end marker that is all zero bytes, led at most
  // by one stuffed 0xFF byte: an encoder's padding, which carries nothing.
  bool padding = false;
};
struct LibraryDecode {
  std::vector<LibraryWarning> warnings;
  int error = 0;
  std::string error_text;
  // Every report, as the library words them.
  std::string Text() const {
    std::string all;
    for (const LibraryWarning& w : warnings) all += (all.empty() ? "" : "; ") + w.text;
    if (error != 0) all += (all.empty() ? "" : "; ") + error_text;
    return all;
  }
};

namespace arithmetic_jpeg_detail {

struct Decoder {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  std::jmp_buf jump;
  LibraryDecode* result;
  // The stream in pieces of this many bytes, after an end marker past its end.
  jpeg_source_mgr source;
  const std::vector<uint8_t>* stream;
  size_t piece;
  size_t at;
};

inline boolean ServePiece(j_decompress_ptr cinfo) {
  static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
  auto* d = static_cast<Decoder*>(cinfo->client_data);
  if (d->at >= d->stream->size()) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    d->source.next_input_byte = kEnd;
    d->source.bytes_in_buffer = 2;
    return TRUE;
  }
  const size_t left = d->stream->size() - d->at;
  d->source.next_input_byte = d->stream->data() + d->at;
  d->source.bytes_in_buffer = left < d->piece ? left : d->piece;
  d->at += d->source.bytes_in_buffer;
  return TRUE;
}

inline void SkipInPieces(j_decompress_ptr cinfo, long count) {
  auto* d = static_cast<Decoder*>(cinfo->client_data);
  while (count > long(d->source.bytes_in_buffer)) {
    count -= long(d->source.bytes_in_buffer);
    ServePiece(cinfo);
  }
  if (count > 0) {
    d->source.next_input_byte += count;
    d->source.bytes_in_buffer -= size_t(count);
  }
}

// Nothing with a destructor lives here: the library may jump out of it.
inline void DecodeWhole(Decoder* d, const std::vector<uint8_t>& jpeg) {
  d->cinfo.err = jpeg_std_error(&d->errors);
  d->cinfo.client_data = d;
  d->errors.error_exit = [](j_common_ptr c) { std::longjmp(static_cast<Decoder*>(c->client_data)->jump, 1); };
  d->errors.emit_message = [](j_common_ptr c, int level) {
    if (level >= 0) return;
    char text[JMSG_LENGTH_MAX];
    (*c->err->format_message)(c, text);
    static_cast<Decoder*>(c->client_data)
        ->result->warnings.push_back({c->err->msg_code, c->err->msg_parm.i[0], c->err->msg_parm.i[1], text});
  };
  jpeg_create_decompress(&d->cinfo);
  if (setjmp(d->jump)) {
    d->result->error = d->errors.msg_code;
    char text[JMSG_LENGTH_MAX];
    (*d->errors.format_message)(reinterpret_cast<j_common_ptr>(&d->cinfo), text);
    d->result->error_text = text;
    jpeg_destroy_decompress(&d->cinfo);
    return;
  }
  if (d->piece == 0) {
    jpeg_mem_src(&d->cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  } else {
    d->stream = &jpeg;
    d->source.init_source = [](j_decompress_ptr) {};
    d->source.fill_input_buffer = ServePiece;
    d->source.skip_input_data = SkipInPieces;
    d->source.resync_to_restart = jpeg_resync_to_restart;
    d->source.term_source = [](j_decompress_ptr) {};
    d->cinfo.src = &d->source;
  }
  jpeg_read_header(&d->cinfo, TRUE);
  jpeg_start_decompress(&d->cinfo);
  JSAMPARRAY row = (*d->cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d->cinfo), JPOOL_IMAGE,
                                                 d->cinfo.output_width * JDIMENSION(d->cinfo.output_components), 1);
  while (d->cinfo.output_scanline < d->cinfo.output_height) jpeg_read_scanlines(&d->cinfo, row, 1);
  jpeg_finish_decompress(&d->cinfo);
  jpeg_destroy_decompress(&d->cinfo);
}

}  // namespace arithmetic_jpeg_detail

inline constexpr size_t kCarefulPieces = 511;

// Whether the last `count` bytes before the stream's end marker (and the
// 0xFF bytes before it) are zero bytes, led at most by one stuffed 0xFF byte.
inline bool IsPaddingBeforeTheEnd(const std::vector<uint8_t>& jpeg, size_t count) {
  const size_t n = jpeg.size();
  if (n < 2 || jpeg[n - 2] != 0xFF || jpeg[n - 1] != JPEG_EOI) return false;
  size_t fill = n - 2;
  while (fill > 0 && jpeg[fill - 1] == 0xFF) --fill;
  if (count > fill) return false;
  const size_t start = fill - count;
  for (size_t at = start; at < fill; ++at)
    if (jpeg[at] != 0x00 && !(at == start && jpeg[at] == 0xFF && at + 1 < fill && jpeg[at + 1] == 0x00)) return false;
  return true;
}

inline LibraryDecode DecodedByTheLibrary(const std::vector<uint8_t>& jpeg, size_t piece = kCarefulPieces) {
  LibraryDecode result;
  arithmetic_jpeg_detail::Decoder decoder{};
  decoder.result = &result;
  decoder.piece = piece;
  arithmetic_jpeg_detail::DecodeWhole(&decoder, jpeg);
  for (LibraryWarning& w : result.warnings)
    w.padding = w.code == JWRN_EXTRANEOUS_DATA && w.second == JPEG_EOI && w.first > 0 &&
                IsPaddingBeforeTheEnd(jpeg, size_t(w.first));
  return result;
}

// Whether the library reports damage: anything but the padding some
// encoders leave just before the end marker.
inline bool ReportsDamage(const LibraryDecode& decode) {
  if (decode.error != 0) return true;
  for (const LibraryWarning& w : decode.warnings)
    if (!w.padding) return true;
  return false;
}

// Calls `look` with the stream and one byte of the data of the scan's
// restart intervals changed, from the middle interval on, round to the one
// before it, a bit or a few at a time, until it returns true; never a byte
// 0xFF or a stuffed zero, and never to 0xFF, so that every marker stays
// where it was. False when no change was taken.
template <typename Look>
bool ForEachOneByteChange(const std::vector<uint8_t>& jpeg, int scan, Look look) {
  const std::vector<std::pair<size_t, size_t>> intervals = RestartIntervalData(jpeg, scan);
  std::vector<uint8_t> changed = jpeg;
  for (size_t turn = 0; turn < intervals.size(); ++turn) {
    const auto [start, end] = intervals[(intervals.size() / 2 + turn) % intervals.size()];
    for (size_t at = start; at < end; ++at) {
      if (jpeg[at] == 0xFF || (at > start && jpeg[at - 1] == 0xFF)) continue;
      for (const uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0x3C)}) {
        if ((jpeg[at] ^ flip) == 0xFF) continue;
        changed[at] = uint8_t(jpeg[at] ^ flip);
        const bool taken = look(changed);
        changed[at] = jpeg[at];
        if (taken) return true;
      }
    }
  }
  return false;
}

// The stream with one byte of the scan's data changed such that the library
// reports nothing but data left over before a restart marker or the next
// segment: an interval's blocks decoded from the wrong bits, which ended
// before its data did. Empty when no change does that.
inline std::vector<uint8_t> WithDataLeftOverBeforeAMarker(const std::vector<uint8_t>& jpeg, int scan = 0) {
  std::vector<uint8_t> found;
  ForEachOneByteChange(jpeg, scan, [&](const std::vector<uint8_t>& changed) {
    const LibraryDecode decode = DecodedByTheLibrary(changed);
    bool only_left_over = decode.error == 0 && !decode.warnings.empty();
    for (const LibraryWarning& w : decode.warnings)
      only_left_over = only_left_over && w.code == JWRN_EXTRANEOUS_DATA && w.second != 0xD9;
    if (only_left_over) found = changed;
    return only_left_over;
  });
  return found;
}

// The first `length` bytes, closed by an end marker: a stream cut short that
// still ends as a whole one does.
inline std::vector<uint8_t> CutAndClosed(const std::vector<uint8_t>& jpeg, size_t length) {
  std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(length < jpeg.size() ? length : jpeg.size()));
  cut.insert(cut.end(), {0xFF, 0xD9});
  return cut;
}

}  // namespace halvex::test_support
