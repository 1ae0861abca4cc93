// Writes the seed corpora of the parser targets into tests/fuzz/corpus/:
// small well-formed inputs built with the test builders, in the form each
// target reads (a leading choice byte where the target takes one), and the
// crafted whole-file inputs of the decoder corpus that each parser walks.
//   halvex-fuzz-make-seeds SOURCE_DIR
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/container_fixtures.h"
#include "support/ljpeg_encoder.h"
#include "support/maker_note_builder.h"
#include "support/tiff_builder.h"

namespace {

namespace fs = std::filesystem;
using halvex::testing::Blob;
using halvex::testing::box;
using halvex::testing::ByteOrder;
using halvex::testing::concat;
using halvex::testing::NoteBuilder;
using halvex::testing::TiffBuilder;
using Bytes = std::vector<uint8_t>;

// Set by main before the first seed function runs; every path written or copied is built on it.
fs::path g_corpus;
// Counts files written and copied together. A decoder corpus file that goes to two targets counts
// twice.
int g_written = 0;

// Replaces a file of the same name, so the program can be run again over an existing corpus. The
// target's folder is made on first use; a failure to make it throws and ends the run.
void write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path folder = g_corpus / target;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ++g_written;
}

// Puts the choice byte in front of the input, so offsets inside rest still count from rest's own
// first byte.
Bytes with_choice(uint8_t choice, const Bytes& rest) {
  Bytes out{choice};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// A directory at offset 0 whose out-of-line values follow it, offsets from 0.
struct Entry {
  // The count goes into the directory as given and isn't checked against the value, so the two
  // must be kept in step by hand: type 5 with count 1 needs 8 bytes, for instance. The value's
  // bytes must already be in the directory's byte order.
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  Bytes value;
};
// Builds the directory in two parts: out takes the entry count, the 12-byte entries and the
// next-directory offset, while tail gathers the values too long for an entry. The tail is joined
// on last, at the place its offsets were computed for.
Bytes directory(bool big, const std::vector<Entry>& entries) {
  Bytes out;
  // Appends the low n bytes of v in the chosen order: 0x0102 with n = 2 gives 01 02 for big-endian
  // and 02 01 for little-endian.
  auto put = [&](Bytes& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(big ? v >> (8 * (n - 1 - i)) : v >> (8 * i)));
  };
  Bytes tail;
  // The first byte after the directory: 2 for the entry count, 12 for each entry and 4 for the
  // next-directory offset. Ten entries give 2 + 120 + 4 = 126.
  const uint32_t values_at = uint32_t(2 + 12 * entries.size() + 4);
  put(out, uint32_t(entries.size()), 2);
  for (const Entry& e : entries) {
    put(out, e.tag, 2);
    put(out, e.type, 2);
    put(out, e.count, 4);
    // TIFF keeps a value of up to four bytes in the entry itself, starting at the field's first
    // byte in either byte order. The padding zeros therefore go after the value: a big-endian
    // short 800 is stored as 03 20 00 00.
    if (e.value.size() <= 4) {
      Bytes v = e.value;
      v.resize(4, 0);
      out.insert(out.end(), v.begin(), v.end());
    } else {
      // The offset is taken before the value joins the tail. With ten entries, a first 8-byte
      // value lands at 126 and the next at 134.
      put(out, values_at + uint32_t(tail.size()), 4);
      tail.insert(tail.end(), e.value.begin(), e.value.end());
      // Keeps the next value on an even offset, as TIFF asks. This works because values_at is
      // itself always even.
      if (tail.size() & 1) tail.push_back(0);
    }
  }
  // A next-directory offset of zero ends the chain.
  put(out, 0, 4);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}
// The high byte goes before or after the low one depending on the order: 800 is 03 20 when big and
// 20 03 when little.
Bytes u16s(bool big, std::initializer_list<uint16_t> v) {
  Bytes b;
  for (uint16_t x : v) {
    if (big) b.push_back(uint8_t(x >> 8));
    b.push_back(uint8_t(x));
    if (!big) b.push_back(uint8_t(x >> 8));
  }
  return b;
}
// Also makes rationals, as numerator then denominator: {1, 125} gives the 8 bytes of one type 5
// value.
Bytes u32s(bool big, std::initializer_list<uint32_t> v) {
  Bytes b;
  for (uint32_t x : v)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(big ? x >> (8 * (3 - i)) : x >> (8 * i)));
  return b;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end() + 1); }

// The decoder corpus's crafted files, by the first words of their names.
void copy_from_decoder_corpus() {
  // Pairs of a target folder and the name prefixes it takes. A prefix may stand under several
  // targets: files starting with "kodak-" or "mos-" go to both tiff and maker_directories.
  const std::vector<std::pair<std::string, std::vector<std::string>>> routes = {
      {"tiff",
       {"tiff-", "dng-", "exif-", "makernote-", "kodak-", "mos-", "corr-fujifilm", "corr-nikon",
        "phase-one-header-inside"}},
      {"ciff", {"ciff-"}},
      {"container", {"jpeg-", "riff-", "quicktime-", "cr3-", "ident-exif-jpeg", "ident-quicktime"}},
      {"maker_directories",
       {"mrw-", "raf-", "phase-one-", "layered-sensor-", "red-", "ident-red1", "ident-fujifilm", "kodak-", "mos-"}},
  };
  // The decoder folder must exist, since the iterator throws otherwise. Copies go to its sibling
  // folders, so the folder being walked doesn't change.
  for (const auto& entry : fs::directory_iterator(g_corpus / "decoder")) {
    const std::string name = entry.path().filename().string();
    for (const auto& [target, prefixes] : routes) {
      for (const std::string& prefix : prefixes) {
        // Searching backwards from position 0 can match only there, which makes this a starts-with
        // test.
        if (name.rfind(prefix, 0) != 0) continue;
        fs::create_directories(g_corpus / target);
        fs::copy_file(entry.path(), g_corpus / target / name, fs::copy_options::overwrite_existing);
        ++g_written;
        // Leaves only the prefix loop: a file is copied once to a target even if several of its
        // prefixes match, and the remaining targets are still tried.
        break;
      }
    }
  }
}

void tiff_seeds() {
  for (ByteOrder order : {ByteOrder::little, ByteOrder::big}) {
    const std::string o = order == ByteOrder::little ? "le" : "be";
    TiffBuilder t(order);
    // The detached directories are reached only through the pointers set in the main directory
    // below: 34665 for this one and 330 for the raw image's.
    auto& exif = t.detached();
    exif.rationals(33434, {{1, 250}}).rationals(33437, {{28, 10}}).shorts(34855, {400});
    exif.ascii(36867, "2024:05:06 07:08:09").rationals(37386, {{50, 1}});
    auto& sub = t.detached();
    sub.longs(254, {0}).longs(256, {64}).longs(257, {48}).shorts(258, {12}).shorts(259, {1});
    // The strip's offset and byte count (64 * 48 * 2 = 6144) describe the blob placed at 0x400
    // further down. Change the picture size or the offset in both places.
    sub.shorts(262, {32803}).longs(273, {0x400}).longs(279, {64 * 48 * 2}).shorts(277, {1});
    sub.shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2}).longs(50714, {64}).longs(50717, {4095});
    // The crop starts at 2, 2 and spans 60 x 44, which leaves a border of two pixels on each side
    // of the 64 x 48 frame.
    sub.longs(50719, {2, 2}).longs(50720, {60, 44});
    t.ifd()
        .longs(254, {1})
        .ascii(271, "Halvex")
        .ascii(272, "Test Camera")
        .shorts(274, {6})
        .bytes(50706, {1, 4, 0, 0})
        .ascii(50708, "Halvex Test Camera")
        .srationals(50721,
                    {{10000, 10000}, {0, 1}, {0, 1}, {0, 1}, {10000, 10000}, {0, 1}, {0, 1}, {0, 1}, {10000, 10000}})
        .rationals(50728, {{1, 2}, {1, 1}, {2, 3}})
        .shorts(50778, {21})
        .pointer(34665, exif)
        .pointer(330, sub);
    t.blob(0x400, Bytes(64 * 48 * 2, 0x11));
    write("tiff", "seed-dng-" + o, t.build());
  }
}

void exif_seeds() {
  for (bool big : {false, true}) {
    const std::string o = big ? "be" : "le";
    const Bytes d = directory(big, {{33434, 5, 1, u32s(big, {1, 125})},
                                    {33437, 5, 1, u32s(big, {56, 10})},
                                    {34855, 3, 1, u16s(big, {800})},
                                    {36867, 2, 20, text("2023:01:02 03:04:05")},
                                    {37377, 10, 1, u32s(big, {7, 1})},
                                    {37378, 5, 1, u32s(big, {4, 1})},
                                    {37385, 3, 1, u16s(big, {16})},
                                    {37386, 5, 1, u32s(big, {35, 1})},
                                    {37500, 7, 8, {'K', 'D', 'K', 0, 0, 0, 0, 0}},
                                    {41986, 3, 1, u16s(big, {0})}});
    // One directory serves three choices. Bit 0 of the choice byte follows the byte order, and the
    // bits above it run 0, 1, 2 over the three seeds, giving 0, 2, 4 for little-endian and 1, 3, 5
    // for big-endian.
    write("exif", "seed-camera-" + o, with_choice(big ? 1 : 0, d));
    write("exif", "seed-kodak-" + o, with_choice(big ? 3 : 2, d));
    write("exif", "seed-thumbnail-" + o, with_choice(big ? 5 : 4, d));
  }
}

void makernote_seeds() {
  // Choice byte: make in bits 0-3 (see the target), byte order in bit 5.
  {
    NoteBuilder n(ByteOrder::little);
    n.shorts(0x1, {0, 1, 2, 3, 4, 5, 6}).longs(0x10, {0x80000281}).ascii(0x6, "Canon EOS 5D Mark III");
    n.ascii(0x7, "Firmware Version 1.2.3 and more text").longs(0xc, {123456}).shorts(0x4, {0, 0, 0, 0, 0, 160, 256});
    n.undefined(0x4001, Bytes(1312, 0x20));
    write("makernote", "seed-canon", with_choice(1, n.build(0)));
    // The same note and the same make as the seed above, with bit 7 of the choice byte also set.
    write("makernote", "seed-canon-cr2", with_choice(0x81, n.build(0)));
  }
  for (ByteOrder order : {ByteOrder::little, ByteOrder::big}) {
    NoteBuilder n = NoteBuilder::nikon(order);
    n.shorts(0x2, {0, 200}).ascii(0x1d, "3001234").longs(0xa7, {42}).shorts(0xc, {256, 256, 256, 256});
    n.undefined(0x97, {'0', '2', '0', '4', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    n.undefined(0x11, {0, 0, 0, 0});
    n.undefined(0xe, {0x10, 0x20, 0x30, 0x40});
    // Both byte orders use the same choice byte with bit 5 clear; the order is given to the note
    // builder alone.
    write("makernote", std::string("seed-nikon-") + (order == ByteOrder::little ? "le" : "be"),
          with_choice(3, n.build(0)));
  }
  {
    NoteBuilder n(ByteOrder::big, {'O', 'L', 'Y', 'M', 'P', 'U', 'S', 0, 'M', 'M', 3, 0}, NoteBuilder::Base::block);
    n.shorts(0x100, {1}).longs(0x1017, {512}).longs(0x1018, {400}).ascii(0x207, "E-3 firmware");
    // 8 | 0x20 is 0x28: make 8 with the byte order bit set, to agree with the big-endian note.
    write("makernote", "seed-olympus", with_choice(8 | 0x20, n.build(0)));
  }
  {
    NoteBuilder n(ByteOrder::big, {'A', 'O', 'C', 0, 'M', 'M'});
    n.shorts(0x1, {1}).shorts(0x1b, {8192}).shorts(0x1c, {8192}).shorts(0x200, {64, 64, 64, 64});
    write("makernote", "seed-pentax", with_choice(6 | 0x20, n.build(0)));
  }
  {
    // After the eight letters, 12, 0, 0, 0 is a little-endian 12, which is also the header's own
    // length.
    NoteBuilder n(ByteOrder::little, {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 12, 0, 0, 0}, NoteBuilder::Base::block);
    n.shorts(0x1000, {1}).shorts(0x1001, {0});
    write("makernote", "seed-fujifilm", with_choice(9, n.build(0)));
  }
  {
    NoteBuilder n(ByteOrder::little, {'P', 'a', 'n', 'a', 's', 'o', 'n', 'i', 'c', 0, 0, 0});
    n.shorts(0x1, {0}).ascii(0x2, "0110");
    write("makernote", "seed-panasonic", with_choice(11, n.build(0)));
  }
  {
    NoteBuilder n(ByteOrder::little);
    n.shorts(0x100, {0, 0}).ascii(0x101, "MINOLTA").longs(0x88, {0x200}).longs(0x89, {64});
    // This note has no maker header, so the same bytes can serve several makes. The last of the
    // three seeds has make 0 with bit 6 set.
    write("makernote", "seed-konica", with_choice(5, n.build(0)));
    write("makernote", "seed-samsung", with_choice(7, n.build(0)));
    write("makernote", "seed-plain-no-raw", with_choice(0x40, n.build(0)));
  }
  // No directory here: just the letters, their closing zero byte and 400 bytes of filler.
  write("makernote", "seed-kc-scan", with_choice(13, concat({text("KC"), Bytes(400, 0x20)})));
}

void ciff_seeds() {
  // A heap of one make/model record after a 26-byte header.
  Blob heap;
  // The explicit length of 20 is needed because the text holds zero bytes: without it the string
  // would end after the first "Canon". The two names take 6 and 14 bytes with their terminators,
  // and four zeros bring the data to 24 bytes.
  heap.text(std::string("Canon\0Canon EOS D30\0", 20)).zeros(4);
  // The table holds two records of 10 bytes after its count. The first covers the 24 bytes of
  // names from heap offset 0. The closing 24 is where the table itself starts, so it has to change
  // if the names or their padding do.
  heap.u16(2).u16(0x080a).u32(24).u32(0).u16(0x5029).u32(0x00400100).u32(0).u32(24);
  Blob file;
  file.text("II").u32(26).text("HEAPCCDR").u32(0x10000).u32(0).zeros(6);
  file.bytes(heap.data);
  write("ciff", "seed-make-model", file.data);
}

void container_seeds() {
  using namespace halvex::testing;
  {
    Blob b;
    b.u8(0xFF).u8(0xD8);
    b.bytes(jpeg_segment(0xE1, exif_segment_data("Canon", "PowerShot Test")));
    b.bytes(jpeg_segment(0xC0, frame_header(1200, 1600)));
    b.bytes(jpeg_segment(0xDA, {0, 0, 0, 0, 0, 0}));
    write("container", "seed-jpeg-exif-frame", b.data);
  }
  {
    Blob b;
    b.text("RIFF").u32(60).text("AVI ");
    b.text("LIST").u32(44).text("hdrl");
    // The date has 24 characters and two zero bytes follow, which makes up the chunk's size of 26.
    b.text("IDIT").u32(26).text("Thu Jun 10 09:22:35 2004").zeros(2);
    b.text("nctg").u32(0);
    write("container", "seed-riff-idit", b.data);
  }
  {
    Blob b;
    // The box size counts its own size field: 4 + 4 + 4 + 12 = 24.
    b.u32(24).text("ftyp").text("crx ").zeros(12);
    b.bytes(box("moov", concat({box("uuid", Bytes(40, 0)), cr3_track(1, 6000, 4000, 4096, 0x1000),
                                cr3_track(2, 1620, 1080, 2048, 0x2000)})));
    write("container", "seed-cr3-tracks", b.data);
  }
  {
    Blob b;
    b.u32(20).text("ftyp").text("qt  ").zeros(8);
    // The innermost box holds the smallest marker sequence, a JPEG start marker followed directly
    // by an end marker.
    b.bytes(box("moov", box("udta", box("CNTH", box("CNDA", {0xFF, 0xD8, 0xFF, 0xD9})))));
    write("container", "seed-quicktime-cnth", b.data);
  }
}

void maker_directories_seeds() {
  {
    // Minolta MRW: the block list, a PRD block with the sizes, a WBG block.
    Blob b;
    b.u8(0).text("MRM").u32(8 + 32 + 8 + 16);
    // The block's length of 24 leaves out its name and the length field: 8 characters, four sizes
    // of 2 bytes, two single bytes and three 2-byte words.
    b.u8(0)
        .text("PRD")
        .u32(24)
        .text("21860002")
        .u16(1544)
        .u16(2056)
        .u16(1544)
        .u16(2056)
        .u8(12)
        .u8(12)
        .u16(0x59)
        .u16(0)
        .u16(0);
    // The length of 12 covers the four zeros and the four 2-byte values.
    b.u8(0).text("WBG").u32(12).zeros(4).u16(400).u16(256).u16(256).u16(300);
    write("maker_directories", "seed-mrw", b.data);
  }
  {
    // Kodak private directory: "II" then the entries.
    const Bytes d = directory(false, {{0xfa0d, 3, 1, u16s(false, {1})},
                                      {0xfa13, 3, 1, u16s(false, {2})},
                                      {0x03fd, 3, 1, u16s(false, {5})},
                                      {0x0fa0, 3, 1, u16s(false, {6500})}});
    // The two letters in front would shift any offset counted from the directory's start. All four
    // values are shorts kept inside their entries, so there is none to shift.
    write("maker_directories", "seed-kodak-directory", concat({{'I', 'I'}, d}));
  }
  {
    // Leaf MOS records: "PKTS", a word, a name of 40 bytes, size, data.
    Blob b;
    // Appends one record with no padding after it, so the next starts right behind the value. The
    // fixed part is 4 + 4 + 40 + 4 = 52 bytes; with the value "1" a record takes 53.
    auto record = [&](const std::string& name, const std::string& value) {
      b.bytes({'P', 'K', 'T', 'S'}).zeros(4);
      Bytes n(name.begin(), name.end());
      // Pads the name with zeros to its fixed width; a longer name would be cut to 40 bytes.
      n.resize(40, 0);
      b.bytes(n);
      const uint32_t size = uint32_t(value.size());
      // Written byte by byte, so the high byte comes first whatever order the blob uses for whole
      // words.
      b.u8(size >> 24).u8(size >> 16).u8(size >> 8).u8(size);
      b.text(value);
    };
    record("CaptProf_number_of_planes", "1");
    record("CaptProf_mosaic_pattern", "1 1 0 0 1 2 1 1");
    record("ImgProf_rotation_angle", "90");
    record("NeutObj_neutrals", "0 1000 2000 3000");
    write("maker_directories", "seed-mos-records", b.data);
  }
  {
    Blob b;
    b.text("FOVb").u32(0x00020000).u32(0x00020000).zeros(64);
    write("maker_directories", "seed-layered-sensor", b.data);
  }
  {
    Blob b;
    b.text("DSC-Image\nHDR 16\nX 640\nY 480\nTX 160\nTY 120\nEOHD\n").zeros(64);
    write("maker_directories", "seed-rollei", b.data);
  }
}

void ljpeg_seeds() {
  using halvex::test_support::LjpegFrame;
  // The case rows below fill these fields by position, so a reordered or added field changes what
  // their numbers mean.
  struct Case {
    const char* name;
    int width, height, components, predictor, restart, subsampling;
    bool two_tables;
  };
  const Case cases[] = {
      {"gray-p1", 8, 4, 1, 1, 0, 0, false},   {"two-p6", 6, 3, 2, 6, 0, 0, true},
      {"four-p7", 4, 4, 4, 7, 0, 0, false},   {"restart-p1", 8, 6, 2, 1, 8, 0, false},
      {"ycc-shared", 8, 2, 4, 1, 0, 1, true}, {"ycc-four", 4, 4, 6, 1, 0, 3, true},
  };
  for (const Case& c : cases) {
    LjpegFrame f;
    f.width = c.width;
    f.height = c.height;
    f.components = c.components;
    f.predictor = c.predictor;
    f.restart_interval = c.restart;
    f.chroma_subsampling = c.subsampling;
    f.two_tables = c.two_tables;
    // The width counts samples of each component, so a row holds width * components of them. In
    // the restart case the interval of 8 equals the width, so each of the six rows is an interval
    // of its own.
    f.samples.resize(size_t(c.width) * c.height * c.components);
    // A repeatable pattern whose step changes at every fifth sample: i = 4 gives 148, i = 5 gives
    // 185 + 11 = 196. The mask holds samples to 12 bits; the largest case has 96 samples and peaks
    // at 3724, so the values don't wrap yet.
    for (size_t i = 0; i < f.samples.size(); ++i) f.samples[i] = uint16_t((i * 37 + i / 5 * 11) & 0xFFF);
    const Bytes stream = halvex::test_support::encode_ljpeg(f);
    write("ljpeg", std::string("seed-") + c.name, with_choice(0, stream));
    // Only the cases without chroma subsampling get a second seed under choice 3, so the six cases
    // make ten files.
    if (c.subsampling == 0) write("ljpeg", std::string("seed-dng-") + c.name, with_choice(3, stream));
  }
}

void bit_reader_seeds() {
  // Flags, split, the reads, a code list of 1, 2 and 3 bit codes, the data.
  const Bytes code_list = {0, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 8, 12};
  Bytes data(512);
  // Since 73 is odd, each run of 256 bytes holds every byte value once, 0xFF and 0 included; the
  // 512 bytes are that run twice.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 73 + 5);
  // Each program is one flag byte, two split bytes, the number of reads and then the reads. That
  // number must match the bytes after it, because the code list follows with nothing to mark its
  // start. A read has its kind in the top three bits and an argument in the low five: 0x60 | 31 is
  // kind 3 with argument 31.
  const std::vector<std::pair<std::string, Bytes>> programs = {
      {"jpeg-bits", {0x01, 0, 0, 6, 0x00 | 4, 0x00 | 12, 0x20, 0x40, 0x40 | 1, 0x00 | 26}},
      {"words", {0x02, 0, 0, 5, 0x60 | 9, 0x60 | 31, 0x80, 0x60 | 0, 0x60 | 17}},
      {"panasonic", {0x00, 0x00, 0x20, 4, 0xA0 | 9, 0xA0 | 3, 0xA0 | 1, 0xE0}},
      {"mixed", {0x05, 0x10, 0x00, 8, 0x00 | 9, 0x20, 0x40 | 2, 0x60 | 8, 0x80, 0xA0 | 5, 0xC0 | 1, 0xE0}},
  };
  for (const auto& [name, program] : programs) write("bit_reader", "seed-" + name, concat({program, code_list, data}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: halvex-fuzz-make-seeds SOURCE_DIR\n");
    return 2;
  }
  // The argument is the root of the source tree, not the corpus folder. This must come before the
  // calls below, which all build their paths on it.
  g_corpus = fs::path(argv[1]) / "tests/fuzz/corpus";
  copy_from_decoder_corpus();
  tiff_seeds();
  exif_seeds();
  makernote_seeds();
  ciff_seeds();
  container_seeds();
  maker_directories_seeds();
  ljpeg_seeds();
  bit_reader_seeds();
  std::printf("wrote %d seeds\n", g_written);
  return 0;
}
