// The bit readers on their own: the JPEG-style reader with its Huffman look-
// up and signed differences, the 32-bit word reader and the Panasonic block
// reader, driven by a list of reads over one data stream. Every read runs
// twice, from a memory stream (the reader's in-place refill) and from a C
// file stream; both must give the same values and errors.
// Input: a flags byte (bit 0 JPEG byte stuffing, bit 1 Motorola words, bit 2
// a DNG 1.0 for the difference rule), two bytes of Panasonic block split,
// a count and that many read bytes (high 3 bits the reader, low 5 bits its
// width), a Huffman code list (16 counts, then the symbols), then the data.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr int kMaxReads = 1024;

struct Program {
  uint8_t flags = 0;
  uint16_t split = 0;
  std::vector<uint8_t> reads;
  std::vector<uint8_t> code_list;
};

// Builds tables: make_decoder reads nothing of the decoder's state.
halvex::Decoder& table_builder() {
  static halvex::Decoder builder(halvex::DecoderInstanceKind::main);
  return builder;
}

// The Canon tables, built once: tables of 16-bit codes are large enough that
// building them for every input would cost more than the reads.
const halvex::HuffmanTable* canon_tables(unsigned index) {
  static halvex::HuffmanTable tables[3][2];
  static bool built = false;
  if (!built) {
    for (unsigned i = 0; i < 3; ++i) table_builder().canon_init_huffman_tables(i, tables[i]);
    built = true;
  }
  return tables[index < 3 ? index : 2];
}

std::vector<int64_t> run(const Program& p, const uint16_t* own, const uint8_t* data, size_t size,
                         halvex::DecoderInstanceKind kind) {
  std::vector<int64_t> out;
  const halvex::HuffmanTable* canon = canon_tables(p.flags >> 4);
  halvex::fuzz::FuzzDecoder d(data, size, kind);
  d.run([&](halvex::Decoder& dec) {
    dec.jpeg_byte_stuffing = p.flags & 1;
    dec.byte_order = p.flags & 2 ? 0x4D4D : 0x4949;
    dec.dng_format_version = p.flags & 4 ? 0x01000000 : 0;
    dec.loader_flags = p.split;
    const uint16_t* table = own ? own : canon[1].get();
    dec.read_bits_huffman(-1, nullptr);
    dec.phase_one_read_bits(-1, nullptr);
    dec.panasonic_read_bits(0);
    for (int i = 0; !p.reads.empty() && i < kMaxReads; ++i) {
      const uint8_t r = p.reads[size_t(i) % p.reads.size()];
      const int n = r & 31;
      int64_t v = 0;
      switch (r >> 5) {
        case 0:
          v = dec.read_bits_huffman(n - 1, nullptr);
          break;
        case 1:
          v = dec.read_bits_huffman(table[0], table + 1);
          break;
        case 2:
          v = dec.ljpeg_read_difference(n & 1 ? canon[0].get() : table, n & 2);
          break;
        case 3:
          v = dec.phase_one_read_bits(n == 31 ? 32 : n - 1, nullptr);
          break;
        case 4:
          v = dec.phase_one_read_bits(table[0], table + 1);
          break;
        case 5:
          v = dec.panasonic_read_bits(n % 10 - 1);
          break;
        case 6:
          v = dec.read_bits_huffman(canon[n & 1][0], canon[n & 1].get() + 1);
          break;
        default:
          dec.read_bits_huffman(-1, nullptr);
          dec.phase_one_read_bits(-1, nullptr);
          dec.panasonic_read_bits(0);
          break;
      }
      out.push_back(v);
    }
    out.push_back(dec.data_error_count);
  });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  Program p;
  p.flags = data[0];
  p.split = uint16_t(data[1] | data[2] << 8);
  const size_t count = data[3];
  size_t at = 4;
  const size_t reads = std::min(count, size - at);
  p.reads.assign(data + at, data + at + reads);
  at += reads;
  size_t list = 16;
  if (size - at >= 16) {
    size_t symbols = 0;
    for (size_t k = 0; k < 16; ++k) symbols += data[at + k];
    list = std::min(16 + symbols, size - at);
  } else {
    list = size - at;
  }
  p.code_list.assign(data + at, data + at + list);
  // Codes of at most 15 bits: a table of 16-bit codes is just too large for
  // the sanitizer allocator's pools, and mapping one afresh for every input
  // costs more than the reads. The Canon tables keep 16-bit codes in play.
  if (p.code_list.size() >= 16) p.code_list[15] = 0;
  at += list;
  // The input's own table, built once for both readers; a malformed code
  // list is refused, and the reads use a Canon table instead.
  halvex::HuffmanTable own;
  try {
    own = table_builder().make_decoder(p.code_list.data(), p.code_list.size());
  } catch (const halvex::DecoderAccessViolation&) {
  }
  const std::vector<int64_t> a = run(p, own.get(), data + at, size - at, halvex::DecoderInstanceKind::main);
  const std::vector<int64_t> b = run(p, own.get(), data + at, size - at, halvex::DecoderInstanceKind::thumbnail);
  if (a != b) {
    std::fprintf(stderr, "the memory and the file stream read differently\n");
    std::abort();
  }
  return 0;
}
