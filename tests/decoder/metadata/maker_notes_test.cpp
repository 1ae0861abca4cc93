// The maker-note parser: header forms of each maker, the tag rules, the Nikon
// colour-balance decryption, nesting and hostile notes, and real files.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/current_extension.h"
#include "decoder/identify/nikon_colour_balance_tables.h"
#include "support/maker_note_builder.h"
#include "support/sample_files.h"

namespace halvex {
namespace {

using testing::ByteOrder;
using testing::DecoderFile;
using testing::NoteBuilder;
using testing::tiff_with_note;
using namespace testing;  // TIFF type names

// Takes a std::string, so embedded NULs survive when the caller builds the string with an explicit
// length, as the header cases do. A plain literal stops at its first NUL: text_bytes("0100") is
// four bytes with no terminator.
std::vector<uint8_t> text_bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::vector<uint8_t> zeros(size_t n) { return std::vector<uint8_t>(n, 0); }
// Takes the left side by value, so in a chain such as a + b + c the temporary is moved along and
// grows in place. The tests lay out binary blocks this way, with zeros(n) as the gap that puts the
// next field at a known offset.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Both marks have two equal bytes, "II" or "MM", so the value is the same whichever order it is
// read in. It can therefore be compared directly with Decoder::byte_order.
uint16_t order_mark(ByteOrder o) { return o == ByteOrder::little ? 0x4949 : 0x4D4D; }

struct Parsed {
  // The DecoderFile is built from a reference to the decoder, so d is declared first: members are
  // destroyed in reverse order and f goes before d. Holding both through pointers also keeps the
  // decoder's address fixed when a Parsed is moved out of a helper.
  std::unique_ptr<Decoder> d;
  std::unique_ptr<DecoderFile> f;
};

// The whole path: TIFF directory, EXIF directory, maker note.
Parsed via_tiff(DecoderInstanceKind kind, std::vector<uint8_t> bytes,
                const std::function<void(Decoder&)>& setup = nullptr) {
  Parsed p;
  p.d = std::make_unique<Decoder>(kind);
  // Reset comes before setup, so that fields a test presets, such as iso_speed or data_offset, are
  // still there when parsing starts.
  p.d->reset_identification_fields();
  if (setup) setup(*p.d);
  p.f = std::make_unique<DecoderFile>(*p.d, std::move(bytes));
  // A non-fatal check, because gtest's ASSERT macros need a function that returns void. A failed
  // parse is recorded and the caller's checks still run.
  EXPECT_EQ(p.d->parse_tiff_file(0), 1);
  return p;
}

// The note alone at block_at in a file of at least 4096 bytes, with patches
// at absolute positions, parsed directly with base 0 as the EXIF reader
// would call it.
struct Direct {
  const char* make = "";
  const char* model = "";
  // Where the note starts in the file. Patches are given as absolute file positions, not relative
  // to this one, so a test that moves the note has to work out the offsets stored inside it
  // itself.
  uint32_t block_at = 0;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> patches;
  std::function<void(Decoder&)> setup;
  // The least size: the note is padded with zeros up to it, and a patch reaching further extends
  // the file. A test that needs the input to end inside the note cannot use direct() and builds
  // its decoder by hand.
  size_t file_size = 4096;
};

Parsed direct(DecoderInstanceKind kind, const NoteBuilder& note, const Direct& o = {}) {
  // The builder is told the note's final position, so the offsets it writes for values stored
  // outside their entries fit the place where the bytes end up. Building for 0 and then prefixing
  // zeros would leave outer-based offsets short by block_at.
  std::vector<uint8_t> bytes = zeros(o.block_at) + note.build(o.block_at);
  if (bytes.size() < o.file_size) bytes.resize(o.file_size, 0);
  for (const auto& [at, b] : o.patches) {
    if (bytes.size() < at + b.size()) bytes.resize(at + b.size(), 0);
    std::memcpy(bytes.data() + at, b.data(), b.size());
  }
  Parsed p;
  p.d = std::make_unique<Decoder>(kind);
  p.d->reset_identification_fields();
  std::strcpy(p.d->make, o.make);
  std::strcpy(p.d->model, o.model);
  // Runs after make and model are copied in, so a setup function can see or replace them, and
  // before the file is attached and parsed.
  if (o.setup) o.setup(*p.d);
  p.f = std::make_unique<DecoderFile>(*p.d, std::move(bytes));
  // No TIFF header is read on this path, so the state the directory reader would have left is set
  // by hand: the byte order of the note, and the input standing at the note's first byte. The
  // parser starts from that position.
  p.d->byte_order = note.writer().little() ? 0x4949 : 0x4D4D;
  p.d->input.seek(o.block_at, SEEK_SET);
  p.d->parse_maker_notes(0, 0);
  return p;
}

class ExtensionScope {
 public:
  // Keeps the old extension in a string of its own, filled by the initialiser before the body sets
  // the new one. The destructor puts it back on each way out of the scope, so the process-wide
  // value does not leak into the next test.
  explicit ExtensionScope(const char* e) : saved_(current_extension()) { set_current_extension(e); }
  ~ExtensionScope() { set_current_extension(saved_); }

 private:
  std::string saved_;
};

constexpr DecoderInstanceKind kKinds[] = {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail};

// ---------------------------------------------------------------------------
// Header forms: each maker's header fixes byte order, base and directory.

struct HeaderCase {
  const char* name;
  // The order of the surrounding TIFF file, apart from note_order, which is that of the entries
  // inside the note. Where the two differ, the parser has to switch for the note and switch back
  // afterwards.
  ByteOrder file_order;
  const char* make;
  std::vector<uint8_t> header;
  ByteOrder note_order;
  NoteBuilder::Base base;
  // When true the note comes from NoteBuilder::nikon(note_order), and the header and base fields
  // of the case are not used.
  bool nikon = false;
};

TEST(MakerNoteHeaders, EachMakersHeaderFindsItsDirectoryInItsByteOrder) {
  using B = NoteBuilder::Base;
  const ByteOrder L = ByteOrder::little, M = ByteOrder::big;
  // The header strings carry explicit lengths because they hold embedded and trailing NULs:
  // "OLYMPUS\0II\3\0" is 12 bytes, but as a plain C string it would end after seven. Change a
  // header and its length together.
  const std::vector<HeaderCase> cases = {
      {"bare, little-endian file", L, "Canon", {}, L, B::outer},
      {"bare, big-endian file", M, "Canon", {}, M, B::outer},
      {"Nikon, big-endian inside little", L, "NIKON CORPORATION", {}, M, B::nikon, true},
      {"Nikon, little-endian inside big", M, "NIKON", {}, L, B::nikon, true},
      {"OLYMPUS II", M, "OLYMPUS IMAGING CORP.", text_bytes(std::string("OLYMPUS\0II\3\0", 12)), L, B::block},
      {"OLYMPUS MM", L, "OLYMPUS IMAGING CORP.", text_bytes(std::string("OLYMPUS\0MM\3\0", 12)), M, B::block},
      {"PENTAX", L, "PENTAX", text_bytes(std::string("PENTAX \0MM", 10)), M, B::block},
      {"SONY", M, "SONY", text_bytes(std::string("SONY DSC \0\0\0", 12)), L, B::outer},
      {"Panasonic", M, "Panasonic", text_bytes(std::string("Panasonic\0\0\0", 12)), L, B::outer},
      {"FUJIFILM", M, "FUJIFILM", text_bytes(std::string("FUJIFILM\x0c\0\0\0", 12)), L, B::block},
      {"OLYMP", M, "OLYMPUS OPTICAL CO.,LTD", text_bytes(std::string("OLYMP\0\1\0", 8)), M, B::outer},
      {"LEICA", L, "LEICA", text_bytes(std::string("LEICA\0\0\0", 8)), L, B::outer},
      {"Ricoh", M, "RICOH", text_bytes(std::string("Ricoh\0\0\0", 8)), M, B::outer},
      {"EPSON", L, "SEIKO EPSON CORP.", text_bytes(std::string("EPSON\0\1\0", 8)), L, B::outer},
      {"AOC", L, "Asahi Optical Co.,Ltd", text_bytes(std::string("AOC\0II", 6)), L, B::outer},
      {"QVC", M, "CASIO", text_bytes(std::string("QVC\0\0\0", 6)), M, B::outer},
      {"SAMSUNG bare", L, "SAMSUNG", {}, L, B::block},
  };
  for (const HeaderCase& c : cases) {
    for (auto kind : kKinds) {
      SCOPED_TRACE(c.name);
      NoteBuilder note = c.nikon ? NoteBuilder::nikon(c.note_order) : NoteBuilder(c.note_order, c.header, c.base);
      // Two probes for order and position. 0x12345678 read in the wrong order would be 0x78563412.
      // The four shorts take 8 bytes, too many for the entry itself, so they are found only if the
      // base for offsets is right.
      note.longs(0x10, {0x12345678}).shorts(0x201, {11, 22, 33, 44});
      Parsed p = via_tiff(kind, tiff_with_note(c.file_order, c.make, "", note));
      EXPECT_EQ(p.d->camera_id, 0x12345678u);
      EXPECT_FLOAT_EQ(p.d->camera_multipliers[0], 11);
      EXPECT_FLOAT_EQ(p.d->camera_multipliers[1], 22);
      // The four shorts fill indexes 0, 1, 3, 2 in file order, so the third, 33, lands in index 3
      // and the fourth, 44, in index 2. Many rules below store multipliers or black levels in this
      // swapped order.
      EXPECT_FLOAT_EQ(p.d->camera_multipliers[3], 33);
      EXPECT_FLOAT_EQ(p.d->camera_multipliers[2], 44);
      // The caller's order must be back once the note is done, as the directories around it are
      // still read in the file's own order.
      EXPECT_EQ(p.d->byte_order, order_mark(c.file_order));
    }
  }
}

TEST(MakerNoteHeaders, BlocksThatAreNoDirectoryChangeNothing) {
  struct Case {
    const char* name;
    const char* make;
    NoteBuilder note;
  };
  auto with_header = [](const std::string& h) {
    return NoteBuilder(ByteOrder::little, text_bytes(h), NoteBuilder::Base::outer);
  };
  std::vector<Case> cases = {
      {"Nokia", "Nokia", NoteBuilder(ByteOrder::little)},
      {"KDK", "EASTMAN KODAK", with_header(std::string("KDK INFO\0\0", 10))},
      {"VER", "X", with_header(std::string("VER\0\0\0\0\0\0\0", 10))},
      {"IIII", "X", with_header(std::string("IIII\0\0\0\0\0\0", 10))},
      {"MMMM", "X", with_header(std::string("MMMM\0\0\0\0\0\0", 10))},
      {"1001 entries", "X", NoteBuilder(ByteOrder::little)},
      {"no entries", "X", NoteBuilder(ByteOrder::little)},
  };
  // Indexes 5 and 6 are the two "entries" cases at the end of the list; a case inserted before
  // them would shift these numbers. Just the stated count changes, the entries added below are
  // still written, so the count alone must make the parser refuse the directory.
  cases[5].note.entry_count(1001);
  cases[6].note.entry_count(0);
  // A Nikon header whose inner TIFF test value is not 42.
  NoteBuilder bad_nikon = NoteBuilder::nikon(ByteOrder::little);
  // Each block gets entries that would set camera_id to 77 and the first multiplier to 1. If one
  // of them were taken for a directory after all, the zero checks below would fail.
  for (auto& c : cases) c.note.longs(0x10, {77}).shorts(0x201, {1, 2, 3, 4});
  for (const auto& c : cases) {
    for (auto kind : kKinds) {
      SCOPED_TRACE(c.name);
      Direct o;
      o.make = c.make;
      Parsed p = direct(kind, c.note, o);
      EXPECT_EQ(p.d->camera_id, 0u);
      EXPECT_FLOAT_EQ(p.d->camera_multipliers[0], 0);
      EXPECT_EQ(p.d->byte_order, 0x4949);
      // Wrapping the literal in std::string makes this a comparison of text; two const char
      // pointers would be compared by address. The Nokia case also checks the position: the input
      // must stand at 0, where direct() put it for the note.
      if (c.name == std::string("Nokia")) {
        EXPECT_EQ(p.d->input.tell(), 0);
      }
    }
  }
  bad_nikon.longs(0x10, {77});
  std::vector<uint8_t> block = bad_nikon.build(0);
  block[14] = 43;  // the inner header's 42
  for (auto kind : kKinds) {
    auto d = std::make_unique<Decoder>(kind);
    d->reset_identification_fields();
    std::strcpy(d->make, "NIKON");
    DecoderFile f(*d, block);
    // The caller is big-endian here while the note inside is little-endian, so an order left
    // behind by the inner header would show up in the last check.
    d->byte_order = 0x4D4D;
    d->parse_maker_notes(0, 0);
    EXPECT_EQ(d->camera_id, 0u);
    EXPECT_EQ(d->byte_order, 0x4D4D);
  }
}

// ---------------------------------------------------------------------------
// The white-balance scan of "KC" and "MLY" notes.

std::vector<uint8_t> be16(std::initializer_list<uint16_t> v) { return ByteWriter(ByteOrder::big).u16(v); }
// The byte order is fixed by the helper, not taken from the note. That suits fields whose order
// does not follow the note, and little-endian notes, where the two agree.
std::vector<uint8_t> le16(std::initializer_list<uint16_t> v) { return ByteWriter(ByteOrder::little).u16(v); }
std::vector<uint8_t> le32(std::initializer_list<uint32_t> v) { return ByteWriter(ByteOrder::little).u32(v); }

// Puts the block at position 0 and adds no padding, so the input ends where the test's bytes end.
// data_offset is one of the scan's two limits and has to be set before parsing.
Parsed scan(std::vector<uint8_t> bytes, int32_t data_offset) {
  Parsed p;
  p.d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  p.d->reset_identification_fields();
  p.d->data_offset = data_offset;
  p.f = std::make_unique<DecoderFile>(*p.d, std::move(bytes));
  p.d->byte_order = 0x4949;
  p.d->parse_maker_notes(0, 0);
  return p;
}

TEST(MakerNoteWhiteBalanceScan, FindsTheQuadrupleAndStopsAtItsLimits) {
  // The header fills exactly 10 bytes, so the 16-bit values appended to it start at byte 10.
  const std::vector<uint8_t> head = text_bytes(std::string("KC\0\0\0\0\0\0\0\0", 10));
  // The match itself, in a file far shorter than the scan's limits.
  Parsed p = scan(head + be16({7, 300, 500, 256, 256, 9}), 1000000);
  // Stored as 300, 500, 256, 256, the quadruple goes to indexes 0, 2, 1, 3. The 7 before it shows
  // that a match may start at a later value than the first. The values are big-endian although the
  // decoder was set to little-endian, and that setting must be restored.
  EXPECT_FLOAT_EQ(p.d->camera_multipliers[0], 300);
  EXPECT_FLOAT_EQ(p.d->camera_multipliers[1], 256);
  EXPECT_FLOAT_EQ(p.d->camera_multipliers[2], 500);
  EXPECT_FLOAT_EQ(p.d->camera_multipliers[3], 256);
  EXPECT_EQ(p.d->byte_order, 0x4949);

  // A later match overwrites; one at 16384 or beyond, or at data_offset, is not read.
  std::vector<uint8_t> bytes = text_bytes(std::string("MLY\0\0\0\0\0\0\0", 10)) + be16({300, 500, 256, 256});
  // The resizes place the quadruples at bytes 10, 1000 and 16384. With data_offset at 2^30 the
  // fixed limit of 16384 ends the scan, so the second match is the last one taken. With
  // data_offset at 1000 the scan ends just before the second and the first stays.
  bytes.resize(1000, 0);
  bytes = bytes + be16({400, 600, 256, 256});
  bytes.resize(16384, 0);
  bytes = bytes + be16({330, 550, 256, 256});
  Parsed later = scan(bytes, 1 << 30);
  EXPECT_FLOAT_EQ(later.d->camera_multipliers[0], 400);
  EXPECT_FLOAT_EQ(later.d->camera_multipliers[2], 600);
  Parsed cut = scan(bytes, 1000);
  EXPECT_FLOAT_EQ(cut.d->camera_multipliers[0], 300);
  // Values out of range are no match.
  Parsed none = scan(head + be16({256, 500, 256, 256, 300, 640, 256, 256}), 1 << 30);
  EXPECT_FLOAT_EQ(none.d->camera_multipliers[0], 0);
}

// ---------------------------------------------------------------------------
// The tag rules, each on a note of its own, in the main and thumbnail
// instances alike.

struct RuleCase {
  const char* name;
  std::function<void(NoteBuilder&)> build;
  // Gets the builder as well as the decoder, so a check can ask value_position() where an entry's
  // value landed in the file instead of repeating that arithmetic.
  std::function<void(const Decoder&, const NoteBuilder&)> check;
  Direct options = {};
  ByteOrder order = ByteOrder::little;
};

// Thirty shorts, zero apart from the five fields the rule reads at indexes 2, 4, 5, 7 and 9. The
// white-balance index matters beyond this entry: the 0x29 and 0xA4 rules use it to choose a
// record, so their tests write 0x04 first.
std::vector<uint16_t> canon_shot_info(uint16_t iso, uint16_t f, uint16_t exposure, uint16_t wb, uint16_t shot) {
  std::vector<uint16_t> v(30, 0);
  v[2] = iso;
  v[4] = f;
  v[5] = exposure;
  v[7] = wb;
  v[9] = shot;
  return v;
}
// Adds an entry from a vector built at run time. The values go through the note's own writer, so
// they follow its byte order, and the count is the number of values, not of bytes.
NoteBuilder& shorts_v(NoteBuilder& n, uint16_t tag, const std::vector<uint16_t>& v, uint16_t type = kShort) {
  std::vector<uint8_t> b;
  for (uint16_t x : v) n.writer().put(b, x, 2);
  return n.entry(tag, type, uint32_t(v.size()), b);
}
// Arguments are in index order of camera_multipliers, not in file order. 0, 1, 0, 0 is what the
// tests expect when a note leaves the multipliers unset, which is why index 1 is so often 1 where
// an entry gives just two values.
void expect_multipliers(const Decoder& d, float a, float b, float c, float e) {
  EXPECT_FLOAT_EQ(d.camera_multipliers[0], a);
  EXPECT_FLOAT_EQ(d.camera_multipliers[1], b);
  EXPECT_FLOAT_EQ(d.camera_multipliers[2], c);
  EXPECT_FLOAT_EQ(d.camera_multipliers[3], e);
}
// Index order again: levels stored as 1, 2, 3, 4 are expected here as 1, 2, 4, 3.
void expect_black(const Decoder& d, uint32_t a, uint32_t b, uint32_t c, uint32_t e) {
  EXPECT_EQ(d.channel_black[0], a);
  EXPECT_EQ(d.channel_black[1], b);
  EXPECT_EQ(d.channel_black[2], c);
  EXPECT_EQ(d.channel_black[3], e);
}

std::vector<RuleCase> rule_cases() {
  std::vector<RuleCase> r;
  auto opts = [](const char* make, const char* model = "", std::function<void(Decoder&)> setup = nullptr) {
    Direct o;
    o.make = make;
    o.model = model;
    o.setup = std::move(setup);
    return o;
  };
  r.push_back({"0x0D ISO of the EOS 5D Mark III",
               [](NoteBuilder& n) {
                 // Byte 6 is 14 << 3 = 112, which agrees with 100 * 2^(112/8 - 9) = 3200. The rule
                 // depends on the model name given in the options.
                 n.undefined(0x0D, {0, 0, 0, 0, 0, 0, 14 << 3, 0});
               },
               [](const Decoder& d, const NoteBuilder&) { EXPECT_FLOAT_EQ(d.iso_speed, 3200); },
               opts("Canon", "Canon EOS 5D Mark III")});
  r.push_back({"0x0D orientation scan",
               [](NoteBuilder& n) {
                 // The scan needs 0xAAAA at the start, then looks for 0xBBBB, here one byte later
                 // than it could be. After it come the little-endian long 257 (bytes 1, 1, 0, 0),
                 // four bytes that are passed over, and the code: 2 gives orientation 5. The
                 // walk-budget test below uses code 1, which gives 6.
                 n.undefined(0x0D, {0xAA, 0xAA, 0x11, 0xBB, 0xBB, 1, 1, 0, 0, 9, 9, 9, 9, 2, 0, 0, 0});
               },
               [](const Decoder& d, const NoteBuilder&) { EXPECT_EQ(d.orientation, 5u); }, opts("SONY")});
  // Shifted into the top byte of a little-endian long, 72 is the fourth byte of the value. It
  // agrees with 100 * 2^(72/12 - 5) = 200.
  r.push_back(
      {"0x25 Nikon ISO from its exponent", [](NoteBuilder& n) { n.undefined(0x25, le32({72u << 24}) + le16({0})); },
       [](const Decoder& d, const NoteBuilder&) { EXPECT_FLOAT_EQ(d.iso_speed, 200); }, opts("NIKON CORPORATION")});
  // With the first four bytes zero, the short that follows them decides. This case and the next
  // differ in nothing else: 0x302 gives 64 and 5 gives 400.
  r.push_back({"0x25 Nikon ISO codes", [](NoteBuilder& n) { n.undefined(0x25, le32({0}) + le16({0x302})); },
               [](const Decoder& d, const NoteBuilder&) { EXPECT_FLOAT_EQ(d.iso_speed, 64); }, opts("NIKON")});
  r.push_back({"0x25 other Nikon ISO value", [](NoteBuilder& n) { n.undefined(0x25, le32({0}) + le16({5})); },
               [](const Decoder& d, const NoteBuilder&) { EXPECT_FLOAT_EQ(d.iso_speed, 400); }, opts("NIKON")});
  r.push_back({"0x02 Nikon ISO only when none is known",
               [](NoteBuilder& n) {
                 // The ISO is the second short of the pair. The next case sends the same entry to
                 // a decoder that already has ISO 100, and there 800 must not replace it.
                 n.shorts(0x02, {0, 800});
               },
               [](const Decoder& d, const NoteBuilder&) { EXPECT_FLOAT_EQ(d.iso_speed, 800); }, opts("NIKON")});
  r.push_back({"0x02 keeps a known ISO",
               [](NoteBuilder& n) {
                 n.shorts(0x02, {0, 800});
               },
               [](const Decoder& d, const NoteBuilder&) { EXPECT_FLOAT_EQ(d.iso_speed, 100); },
               opts("NIKON", "", [](Decoder& d) { d.iso_speed = 100; })});
  // The expected numbers are powers of two of the stored ones: 50 * 2^(224/32 - 4) = 400 for the
  // ISO, 2^(192/64) = 8 for the f-number and 2^(-256/32) = 1/256 s for the exposure.
  r.push_back({"0x04 Canon shot values",
               [](NoteBuilder& n) { shorts_v(n, 0x04, canon_shot_info(224, 192, 256, 5, 77)); },
               [](const Decoder& d, const NoteBuilder&) {
                 EXPECT_FLOAT_EQ(d.iso_speed, 400);
                 EXPECT_FLOAT_EQ(d.f_number, 8);
                 EXPECT_FLOAT_EQ(d.exposure_time, 1.0f / 256);
                 EXPECT_EQ(d.shot_sequence, 77u);
               },
               opts("Canon")});
  // 0x7FFF for ISO and f-number and 0xFFFF for the exposure stand for unknown, so these fields
  // keep their zeros. The shot number in the same entry is still taken.
  r.push_back({"0x04 unknown values and known EXIF values",
               [](NoteBuilder& n) { shorts_v(n, 0x04, canon_shot_info(0x7FFF, 0x7FFF, 0xFFFF, 0, 3)); },
               [](const Decoder& d, const NoteBuilder&) {
                 EXPECT_FLOAT_EQ(d.iso_speed, 0);
                 EXPECT_FLOAT_EQ(d.f_number, 0);
                 EXPECT_FLOAT_EQ(d.exposure_time, 0);
                 EXPECT_EQ(d.shot_sequence, 3u);
               },
               opts("Canon")});
  // The orientation code is the short at byte 160: 76 gives 6. For tag 0x04 it lies at byte 140
  // instead, where 82 gives 5. That value is 142 bytes long, so it is not mistaken for Canon's
  // shot values.
  r.push_back({"0x114 Konica orientation", [](NoteBuilder& n) { n.undefined(0x114, zeros(160) + le16({76})); },
               [](const Decoder& d, const NoteBuilder&) { EXPECT_EQ(d.orientation, 6u); }, opts("KONICA MINOLTA")});
  r.push_back({"0x04 goes on to the Konica orientation",
               [](NoteBuilder& n) { n.undefined(0x04, zeros(140) + le16({82})); },
               [](const Decoder& d, const NoteBuilder&) { EXPECT_EQ(d.orientation, 5u); }, opts("KONICA")});
  // The same entry as for "KONICA MINOLTA", but this make does not begin with KONICA, so the
  // orientation stays at its unset value, 0xFFFFFFFF.
  r.push_back({"0x114 of other makers", [](NoteBuilder& n) { n.undefined(0x114, zeros(160) + le16({76})); },
               [](const Decoder& d, const NoteBuilder&) { EXPECT_EQ(d.orientation, 0xFFFFFFFFu); }, opts("MINOLTA")});
  r.push_back({"0x07 firmware text", [](NoteBuilder& n) { n.ascii(0x07, "Firmware Version 1.0.2"); },
               [](const Decoder& d, const NoteBuilder&) { EXPECT_STREQ(d.firmware_text, "Firmware Version 1.0.2"); },
               opts("Canon")});
  // The text has 19 characters and its terminator makes 20 bytes, a length the rule leaves out.
  // The entry before it, with another length, is copied.
  r.push_back({"0x07 of 20 bytes", [](NoteBuilder& n) { n.ascii(0x07, "Firmware 1.0.2 abcd"); },
               [](const Decoder& d, const NoteBuilder&) { EXPECT_STREQ(d.firmware_text, ""); }, opts("Canon")});
  // Expected to be cut at 63 characters, leaving the 64th byte for the terminator. The owner and
  // model texts below are held to the same limit.
  r.push_back(
      {"0x07 longer than its field", [](NoteBuilder& n) { n.ascii(0x07, std::string(100, 'f')); },
       [](const Decoder& d, const NoteBuilder&) { EXPECT_EQ(std::string(d.firmware_text), std::string(63, 'f')); },
       opts("Canon")});
  r.push_back({"0x08 shot counter", [](NoteBuilder& n) { n.longs(0x08, {4242}); },
               [](const Decoder& d, const NoteBuilder&) { EXPECT_EQ(d.shot_sequence, 4242u); }, opts("X")});
  r.push_back({"0x09 owner of Canon files",
               [](NoteBuilder& n) { n.undefined(0x09, text_bytes("Jane Doe") + zeros(56)); },
               [](const Decoder& d, const NoteBuilder&) { EXPECT_STREQ(d.owner_text, "Jane Doe"); }, opts("Canon")});
  r.push_back({"0x09 owner without a terminator",
               [](NoteBuilder& n) { n.undefined(0x09, text_bytes(std::string(70, 'o'))); },
               [](const Decoder& d, const NoteBuilder&) { EXPECT_EQ(std::string(d.owner_text), std::string(63, 'o')); },
               opts("Canon")});
  // The make has to be exactly "Canon" for the owner text; "Canon Inc." begins the same way and
  // must not match.
  r.push_back({"0x09 of other makes", [](NoteBuilder& n) { n.undefined(0x09, text_bytes("Jane Doe") + zeros(56)); },
               [](const Decoder& d, const NoteBuilder&) { EXPECT_STREQ(d.owner_text, ""); }, opts("Canon Inc.")});
  r.push_back({"0x0C three multipliers",
               [](NoteBuilder& n) {
                 // Four rationals in file order: 2/1, 3/2, 1/4 and 9/1. The first three go to
                 // indexes 0, 2 and 1, giving 2, 0.25 and 1.5 in index order. The fourth is there
                 // to show that it is not read.
                 n.entry(0x0C, kRational, 4, le32({2, 1, 3, 2, 1, 4, 9, 1}));
               },
               [](const Decoder& d, const NoteBuilder&) { expect_multipliers(d, 2, 0.25f, 1.5f, 0); }, opts("X")});
  r.push_back({"0x14 block of 2560 bytes",
               [](NoteBuilder& n) {
                 // 1248 + 4 + 1308 bytes make the 2560 the rule looks for. The pair at byte 1248
                 // is big-endian in a little-endian note and scaled by 1/256: 512 gives 2 and 768
                 // gives 3.
                 n.undefined(0x14, zeros(1248) + be16({512, 768}) + zeros(1308));
               },
               [](const Decoder& d, const NoteBuilder&) { expect_multipliers(d, 2, 1, 3, 0); }, opts("NIKON")});
  r.push_back(
      {"0x14 NRW 0100",
       [](NoteBuilder& n) {
         // The four longs start at 10 + 1546 = 1556. The outer two are multiplied by 4 and the
         // middle two added: 100 * 4 = 400, 200 + 300 = 500, 400 * 4 = 1600.
         n.undefined(0x14, text_bytes(std::string("NRW 0100\0\0", 10)) + zeros(1546) + le32({100, 200, 300, 400}));
       },
       [](const Decoder& d, const NoteBuilder&) { expect_multipliers(d, 400, 500, 1600, 0); }, opts("NIKON")});
  r.push_back({"0x14 NRW of another version",
               [](NoteBuilder& n) {
                 // Same arithmetic, but for a version other than 0100 the longs start at 10 + 46 =
                 // 56: 1 * 4 = 4, 2 + 3 = 5, 4 * 4 = 16.
                 n.undefined(0x14, text_bytes(std::string("NRW 0200\0\0", 10)) + zeros(46) + le32({1, 2, 3, 4}));
               },
               [](const Decoder& d, const NoteBuilder&) { expect_multipliers(d, 4, 5, 16, 0); }, opts("NIKON")});
  r.push_back({"0x15 model text", [](NoteBuilder& n) { n.ascii(0x15, std::string(70, 'm')); },
               [](const Decoder& d, const NoteBuilder&) { EXPECT_EQ(std::string(d.model), std::string(63, 'm')); },
               opts("X", "old")});
  // With raw_image_count at 0 the name already in the model field must stay; the case before shows
  // it being replaced.
  r.push_back({"0x15 of a file that is no raw", [](NoteBuilder& n) { n.ascii(0x15, "new"); },
               [](const Decoder& d, const NoteBuilder&) { EXPECT_STREQ(d.model, "old"); },
               opts("X", "old", [](Decoder& d) { d.raw_image_count = 0; })});
  r.push_back({"0x29 by white-balance index",
               [](NoteBuilder& n) {
                 // White-balance index 2 selects the record at 8 + 2 * 32 = 72. Its four longs go
                 // to indexes 1, 0, 2, 3, so 10 and 20 change places. The index entry must come
                 // first, as entries act in the order they are stored.
                 shorts_v(n, 0x04, canon_shot_info(0, 0, 0, 2, 0));
                 n.entry(0x29, kByte, 200, zeros(72) + le32({10, 20, 30, 40}) + zeros(112));
               },
               [](const Decoder& d, const NoteBuilder&) { expect_multipliers(d, 20, 10, 30, 40); }, opts("X")});
  r.push_back({"0x29 with an index beyond its table",
               [](NoteBuilder& n) {
                 // An index outside the table falls back to the first record, at byte 8. The
                 // values lie there and nowhere else, so any other position would read zeros.
                 shorts_v(n, 0x04, canon_shot_info(0, 0, 0, 0xFFFF, 0));
                 n.entry(0x29, kByte, 200, zeros(8) + le32({10, 20, 30, 40}) + zeros(176));
               },
               [](const Decoder& d, const NoteBuilder&) { expect_multipliers(d, 20, 10, 30, 40); }, opts("X")});
  r.push_back({"0x3D black levels of 12-bit samples",
               [](NoteBuilder& n) {
                 // The levels are expected on the scale of the samples. With 12 bits they are
                 // divided by 4, so 400 becomes 100; the next case, with 16 bits, multiplies by 4,
                 // so 400 becomes 1600. Both match a 14-bit scale in the file. The last two levels
                 // are swapped as well.
                 n.shorts(0x3D, {400, 404, 408, 412});
               },
               [](const Decoder& d, const NoteBuilder&) { expect_black(d, 100, 101, 103, 102); },
               opts("NIKON", "", [](Decoder& d) { d.bits_per_sample = 12; })});
  r.push_back({"0x3D black levels of 16-bit samples",
               [](NoteBuilder& n) {
                 n.shorts(0x3D, {400, 404, 408, 412});
               },
               [](const Decoder& d, const NoteBuilder&) { expect_black(d, 1600, 1616, 1648, 1632); },
               opts("NIKON", "", [](Decoder& d) { d.bits_per_sample = 16; })});
  {
    Direct o = opts("X");
    // The entry holds 2959 and the size pair lies 41 bytes further on, at 3000. The first short is
    // doubled to give the height, 1000 * 2 = 2000, and the second is the width as it stands.
    o.patches = {{3000, le16({1000, 3000})}};
    r.push_back({"0x81 raw data header", [](NoteBuilder& n) { n.longs(0x81, {3000 - 41}); },
                 [](const Decoder& d, const NoteBuilder&) {
                   EXPECT_EQ(d.data_offset, 2959);
                   EXPECT_EQ(d.raw_height, 2000);
                   EXPECT_EQ(d.raw_width, 3000);
                   EXPECT_EQ(d.cfa_pattern, 0x61616161u);
                 },
                 o});
  }
  r.push_back({"0x81, 0x100 and 0x280 previews in place",
               [](NoteBuilder& n) {
                 // Three preview entries in one note, each able to set the place. The later one
                 // wins, so the check expects the value position and the 32 bytes of entry number
                 // 2, counted from 0.
                 n.undefined(0x81, zeros(16)).undefined(0x100, zeros(24)).entry(0x280, kByte, 32, zeros(32));
               },
               [](const Decoder& d, const NoteBuilder& n) {
                 EXPECT_EQ(d.thumb_offset, int32_t(n.value_position(2)));
                 EXPECT_EQ(d.thumb_length, 32u);
               },
               opts("X")});
  r.push_back({"0x88 and 0x89 preview place", [](NoteBuilder& n) { n.longs(0x88, {500}).longs(0x89, {26}); },
               [](const Decoder& d, const NoteBuilder&) {
                 EXPECT_EQ(d.thumb_offset, 500);
                 EXPECT_EQ(d.thumb_length, 26u);
               },
               opts("X")});
  r.push_back({"0x8C, 0x96 and 0x220 calibration data",
               [](NoteBuilder& n) { n.undefined(0x8C, zeros(8)).undefined(0x220, zeros(8)).shorts(0x221, {1}); },
               [](const Decoder& d, const NoteBuilder& n) { EXPECT_EQ(d.meta_start, int32_t(n.value_position(1))); },
               opts("X")});
  r.push_back({"0x97 version 100",
               [](NoteBuilder& n) {
                 // The version text decides both offset and order. Version 0100 has its shorts at
                 // 4 + 68 = 72, going to indexes 0, 2, 1, 3. The next cases have 0102 at byte 10,
                 // going to 0, 1, 3, 2, and 0103 at byte 20 in plain index order.
                 n.undefined(0x97, text_bytes("0100") + zeros(68) + le16({1, 2, 3, 4}));
               },
               [](const Decoder& d, const NoteBuilder&) { expect_multipliers(d, 1, 3, 2, 4); }, opts("NIKON")});
  r.push_back({"0x97 version 102",
               [](NoteBuilder& n) {
                 n.undefined(0x97, text_bytes("0102") + zeros(6) + le16({1, 2, 3, 4}));
               },
               [](const Decoder& d, const NoteBuilder&) { expect_multipliers(d, 1, 2, 4, 3); }, opts("NIKON")});
  r.push_back({"0x97 version 103",
               [](NoteBuilder& n) {
                 n.undefined(0x97, text_bytes("0103") + zeros(16) + le16({1, 2, 3, 4}));
               },
               [](const Decoder& d, const NoteBuilder&) { expect_multipliers(d, 1, 2, 3, 4); }, opts("NIKON")});
  r.push_back({"0x97 version 101",
               [](NoteBuilder& n) {
                 // The same layout as version 0103, so the version text alone makes the
                 // difference: nothing is read and the multipliers stay unset.
                 n.undefined(0x97, text_bytes("0101") + zeros(16) + le16({1, 2, 3, 4}));
               },
               [](const Decoder& d, const NoteBuilder&) { expect_multipliers(d, 0, 1, 0, 0); }, opts("NIKON")});
  r.push_back({"0xA1 little-endian in any note",
               [](NoteBuilder& n) {
                 // Three little-endian longs at byte 140, inside a big-endian note. Read in the
                 // note's order, 5 would come out as 0x05000000.
                 n.undefined(0xA1, zeros(140) + le32({5, 6, 7}));
               },
               [](const Decoder& d, const NoteBuilder&) { expect_multipliers(d, 5, 6, 7, 0); }, opts("X"),
               ByteOrder::big});
  {
    // A record takes 24 shorts, so index 1 starts at value 24 and index 2 would start at 48, just
    // past the end of this table. The lambdas capture the table by value because they run after
    // this block has ended.
    std::vector<uint16_t> table(48, 0);
    table[24] = 7, table[25] = 8, table[26] = 9;
    r.push_back({"0xA4 record of the white-balance index",
                 [table](NoteBuilder& n) {
                   shorts_v(n, 0x04, canon_shot_info(0, 0, 0, 1, 0));
                   shorts_v(n, 0xA4, table);
                 },
                 [](const Decoder& d, const NoteBuilder&) { expect_multipliers(d, 7, 8, 9, 0); }, opts("X")});
    r.push_back({"0xA4 index beyond the entry",
                 [table](NoteBuilder& n) {
                   shorts_v(n, 0x04, canon_shot_info(0, 0, 0, 2, 0));
                   shorts_v(n, 0xA4, table);
                 },
                 [](const Decoder& d, const NoteBuilder&) { expect_multipliers(d, 0, 1, 0, 0); }, opts("X")});
  }
  r.push_back({"0x200 shot counter",
               [](NoteBuilder& n) {
                 // Tag 0x200 has two meanings. Three longs make it a shot counter with the number
                 // in the middle, while the four shorts in the next case are black levels.
                 n.longs(0x200, {1, 55, 3});
               },
               [](const Decoder& d, const NoteBuilder&) { EXPECT_EQ(d.shot_sequence, 55u); }, opts("X")});
  r.push_back({"0x200 black levels",
               [](NoteBuilder& n) {
                 n.shorts(0x200, {1, 2, 3, 4});
               },
               [](const Decoder& d, const NoteBuilder&) { expect_black(d, 1, 2, 4, 3); }, opts("X")});
  r.push_back({"0x401 black levels",
               [](NoteBuilder& n) {
                 n.longs(0x401, {5, 6, 7, 8});
               },
               [](const Decoder& d, const NoteBuilder&) { expect_black(d, 5, 6, 8, 7); }, opts("X")});
  r.push_back({"0xE80 balance block",
               [](NoteBuilder& n) {
                 n.undefined(0xE80, zeros(48) + le16({1000, 2000}) + zeros(204));
               },
               [](const Decoder& d, const NoteBuilder&) {
                 // 508000 is 1000 * 508 and 764000 is 2000 * 382, so the results are about 8.36
                 // and 13.67. The float conversion matches the type of the multipliers being
                 // compared.
                 EXPECT_FLOAT_EQ(d.camera_multipliers[0], float(508000 * 1.078 / 65536));
                 EXPECT_FLOAT_EQ(d.camera_multipliers[2], float(764000 * 1.173 / 65536));
               },
               opts("X")});
  for (uint32_t count : {614u, 734u, 1502u}) {
    // The entry's length selects where the big-endian pair lies: byte 176 for 614 bytes and byte
    // 148 for the two longer forms. The zeros after the pair fill the entry to exactly count
    // bytes.
    const size_t skip = count == 614 ? 176 : 148;
    r.push_back({"0xF00 balance block",
                 [count, skip](NoteBuilder& n) {
                   n.undefined(0xF00, zeros(skip) + be16({512, 1024}) + zeros(count - skip - 4));
                 },
                 [](const Decoder& d, const NoteBuilder&) { expect_multipliers(d, 2, 1, 4, 0); }, opts("X")});
  }
  r.push_back({"0x1011 colour matrix",
               [](NoteBuilder& n) {
                 // Nine signed values in row order, scaled by 1/256. 0xFF80 is -128 and gives
                 // -0.5, 0xFF00 is -256 and gives -1; read as unsigned they would come out near
                 // 255.
                 n.entry(0x1011, kSShort, 9, le16({256, 0xFF80, 0, 64, 512, 0xFF00, 0, 0, 256}));
               },
               [](const Decoder& d, const NoteBuilder&) {
                 EXPECT_FLOAT_EQ(d.camera_matrix[0][0], 1);
                 EXPECT_FLOAT_EQ(d.camera_matrix[0][1], -0.5f);
                 EXPECT_FLOAT_EQ(d.camera_matrix[1][0], 0.25f);
                 EXPECT_FLOAT_EQ(d.camera_matrix[1][1], 2);
                 EXPECT_FLOAT_EQ(d.camera_matrix[1][2], -1);
                 EXPECT_FLOAT_EQ(d.camera_matrix[2][2], 1);
               },
               opts("OLYMPUS")});
  r.push_back({"0x1012 black levels",
               [](NoteBuilder& n) {
                 n.shorts(0x1012, {9, 8, 7, 6});
               },
               [](const Decoder& d, const NoteBuilder&) { expect_black(d, 9, 8, 6, 7); }, opts("X")});
  // One tag for each multiplier, scaled by 1/256: 0x1017 sets index 0 and 0x1018 sets index 2. The
  // Pentax pair below works the other way round, with 0x1B for index 2 and 0x1C for index 0, and
  // depends on the make.
  r.push_back({"0x1017 and 0x1018", [](NoteBuilder& n) { n.shorts(0x1017, {512}).shorts(0x1018, {384}); },
               [](const Decoder& d, const NoteBuilder&) { expect_multipliers(d, 2, 1, 1.5f, 0); }, opts("X")});
  r.push_back({"Pentax 0x1B and 0x1C", [](NoteBuilder& n) { n.shorts(0x1B, {384}).shorts(0x1C, {512}); },
               [](const Decoder& d, const NoteBuilder&) { expect_multipliers(d, 2, 1, 1.5f, 0); },
               opts("PENTAX Corporation")});
  r.push_back({"0x1B in other notes", [](NoteBuilder& n) { n.shorts(0x1B, {384}).shorts(0x1C, {512}); },
               [](const Decoder& d, const NoteBuilder&) { expect_multipliers(d, 0, 1, 0, 0); }, opts("RICOH")});
  r.push_back({"0x2011 big-endian pair",
               [](NoteBuilder& n) {
                 // The bytes are given literally to fix their order: big-endian 0x0200 is 512 and
                 // gives 2, 0x0180 is 384 and gives 1.5. The note itself is little-endian.
                 n.entry(0x2011, kShort, 2, {2, 0, 1, 0x80});
               },
               [](const Decoder& d, const NoteBuilder&) { expect_multipliers(d, 2, 1, 1.5f, 0); }, opts("X")});
  // Two nonzero values set all four multipliers to 1024, whatever the values are here; in the next
  // case a single zero is enough to leave the multipliers unset.
  r.push_back({"0x4021 equal multipliers",
               [](NoteBuilder& n) {
                 n.longs(0x4021, {1, 1});
               },
               [](const Decoder& d, const NoteBuilder&) { expect_multipliers(d, 1024, 1024, 1024, 1024); }, opts("X")});
  r.push_back({"0x4021 with a zero",
               [](NoteBuilder& n) {
                 n.longs(0x4021, {1, 0});
               },
               [](const Decoder& d, const NoteBuilder&) { expect_multipliers(d, 0, 1, 0, 0); }, opts("X")});
  r.push_back({"0xA021 then 0xA028",
               [](NoteBuilder& n) {
                 // 0xA028 is subtracted from what 0xA021 stored, with the same swap of the last
                 // two: 100 - 1, 200 - 2, 400 - 4 at index 2 and 300 - 3 at index 3.
                 n.longs(0xA021, {100, 200, 300, 400}).longs(0xA028, {1, 2, 3, 4});
               },
               [](const Decoder& d, const NoteBuilder&) { expect_multipliers(d, 99, 198, 396, 297); }, opts("X")});
  r.push_back({"0xB001 camera id", [](NoteBuilder& n) { n.shorts(0xB001, {0x1234}); },
               [](const Decoder& d, const NoteBuilder&) { EXPECT_EQ(d.camera_id, 0x1234u); }, opts("X")});
  // The four counts are expected to give the same result, so for each of them the decoder must
  // find the levels where canon_color_block() put them. The lambda copies count because it runs
  // after the loop has moved on.
  for (const uint32_t count : {582u, 653u, 5120u, 600u}) {
    r.push_back({"0x4001 Canon colour data", [count](NoteBuilder& n) { shorts_v(n, 0x4001, canon_color_block(count)); },
                 [](const Decoder& d, const NoteBuilder&) {
                   expect_multipliers(d, 2002, 1185, 2364, 1187);
                   EXPECT_EQ(d.ycc_multipliers[0], 7);
                   EXPECT_EQ(d.ycc_multipliers[1], 1170);
                   EXPECT_EQ(d.ycc_multipliers[2], 8);
                   EXPECT_EQ(d.ycc_multipliers[3], 9);
                   EXPECT_EQ(d.white_level, 16383u);
                 },
                 opts("Canon")});
  }
  return r;
}

TEST(MakerNoteRules, EachRuleInBothInstances) {
  for (const RuleCase& c : rule_cases()) {
    for (auto kind : kKinds) {
      SCOPED_TRACE(c.name);
      NoteBuilder note(c.order);
      c.build(note);
      Parsed p = direct(kind, note, c.options);
      c.check(*p.d, note);
      // Checked for each rule, as some of them read values in a fixed order and must put the
      // note's order back afterwards.
      EXPECT_EQ(p.d->byte_order, order_mark(c.order));
    }
  }
}

// ---------------------------------------------------------------------------
// Nikon colour-balance decryption, checked against the published tables.

std::map<std::string, std::vector<int>> published_tables() {
  std::ifstream in(std::string(HALVEX_SOURCE_DIR) + "/data/nikon-colour-balance-tables.tsv");
  std::map<std::string, std::vector<int>> t;
  std::string table;
  int index, value;
  std::string header;
  // Drops the column titles, which would otherwise stop the loop at once, as they are not numbers.
  // The check inside the loop requires each table's indexes to run from 0 without gaps, because
  // the index is then just the position in the vector.
  std::getline(in, header);
  while (in >> table >> index >> value) {
    EXPECT_EQ(index, int(t[table].size()));
    t[table].push_back(value);
  }
  return t;
}

TEST(NikonColorBalanceTables, MatchTheDataFile) {
  auto t = published_tables();
  // Fatal on purpose: if the data file is absent or short, the test stops here and the loop below
  // never indexes past the end of a vector.
  ASSERT_EQ(t["serial"].size(), 256u);
  ASSERT_EQ(t["value"].size(), 256u);
  EXPECT_EQ(sizeof nikon_color_balance_serial_table, 256u);
  EXPECT_EQ(sizeof nikon_color_balance_value_table, 256u);
  // A few values as the data file states them, then every one.
  EXPECT_EQ(nikon_color_balance_serial_table[0], 193);
  EXPECT_EQ(nikon_color_balance_serial_table[3], 13);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(nikon_color_balance_serial_table[i], t["serial"][i]) << i;
    EXPECT_EQ(nikon_color_balance_value_table[i], t["value"][i]) << i;
  }
}

// The colour-balance entry of a version, its multipliers at byte offset
// `offset` of the 324-byte block, encrypted with the key of serial and
// shutter count.
std::vector<uint8_t> encrypted_color_balance(int version, uint32_t serial, const std::vector<uint8_t>& count_bytes,
                                             size_t offset, const std::vector<uint16_t>& values) {
  auto t = published_tables();
  std::vector<uint8_t> block(324, 0);
  for (size_t i = 0; i < values.size(); ++i) {
    // The values are little-endian inside the block, low byte first, before the encryption is laid
    // over them.
    block[offset + 2 * i] = uint8_t(values[i]);
    block[offset + 2 * i + 1] = uint8_t(values[i] >> 8);
  }
  // The low byte of the serial number picks k1, and the XOR of the four count bytes picks k2. For
  // serial 12345678 (0xBC614E) the index is 0x4E; for count 3619 (0x0E23) it is 0x23 ^ 0x0E =
  // 0x2D.
  const uint8_t k1 = uint8_t(t["serial"][serial & 0xFF]);
  const uint8_t k2 = uint8_t(t["value"][count_bytes[0] ^ count_bytes[1] ^ count_bytes[2] ^ count_bytes[3]]);
  // The key stream starts from k1 * 0x60 and k2, adds the step to the sum for each byte and raises
  // the step by k1, all modulo 256. Being an XOR, the same walk encrypts and decrypts. It has to
  // run from byte 0 of the block, since each key byte depends on the position.
  uint8_t step = uint8_t(k1 * 0x60), acc = k2;
  for (uint8_t& b : block) {
    acc = uint8_t(acc + step);
    b ^= acc;
    step = uint8_t(step + k1);
  }
  char text[8];
  std::snprintf(text, sizeof text, "%04d", version);
  // The encrypted block follows the four version characters directly in version 205; in the others
  // 280 bytes lie between, so it starts at byte 284 of the entry.
  return text_bytes(text) + zeros(version == 205 ? 0 : 280) + block;
}

TEST(NikonColorBalance, EveryVersionReadsItsOffsetAndOrder) {
  // Block offset and element order of each version 200 to 216.
  struct V {
    int version;
    size_t offset;
    // Element order of the version. True means the stored values go to indexes 1, 0, 2, 3, so 600,
    // 256, 257, 450 reads as 256, 600, 257, 450. False means 0, 1, 3, 2, which gives 600, 256,
    // 450, 257.
    bool odd;
  };
  std::vector<V> versions;
  for (int v = 200; v <= 216; ++v) {
    if (v == 205) versions.push_back({v, 14, false});
    else if (v == 209 || v == 212 || v == 214) versions.push_back({v, 10, true});
    else if (v == 211) versions.push_back({v, 16, true});
    else if (v == 213) versions.push_back({v, 10, false});
    else if (v == 215 || v == 216) versions.push_back({v, 4, true});
    else versions.push_back({v, 6, false});
  }
  const std::vector<uint8_t> shutter = le32({3619});
  for (const V& v : versions) {
    for (auto kind : kKinds) {
      SCOPED_TRACE(v.version);
      NoteBuilder note(ByteOrder::little);
      // Entry order matters: the serial number and the encrypted block have to be known by the
      // time 0xA7 brings the shutter count, because that entry sets off the decryption.
      note.ascii(0x1D, "12345678")
          .undefined(0x97, encrypted_color_balance(v.version, 12345678, shutter, v.offset, {600, 256, 257, 450}))
          .entry(0xA7, kLong, 1, shutter);
      Direct o;
      o.make = "NIKON CORPORATION";
      Parsed p = direct(kind, note, o);
      if (v.odd) expect_multipliers(*p.d, 256, 600, 257, 450);
      else expect_multipliers(*p.d, 600, 256, 450, 257);
    }
  }
}

// Encrypted bytes that an independent metadata reader decrypts to the
// levels 600 256 257 450 for serial 12345678 and shutter count 3619.
TEST(NikonColorBalance, DecryptsWhatAnIndependentReaderDecrypts) {
  std::vector<uint8_t> block(324, 0);
  const uint8_t encrypted[8] = {0x64, 0x59, 0x03, 0x35, 0xef, 0x30, 0x3f, 0x53};
  // Offset 6 is where version 0204 keeps its levels. The remaining bytes are zeros and decrypt to
  // noise that is not looked at. These bytes do not come from encrypted_color_balance(), so an
  // error shared by that helper and the decoder would show here.
  std::memcpy(block.data() + 6, encrypted, 8);
  NoteBuilder note = NoteBuilder::nikon(ByteOrder::little);
  note.ascii(0x1D, "12345678").undefined(0x97, text_bytes("0204") + zeros(280) + block).longs(0xA7, {3619});
  Parsed p =
      via_tiff(DecoderInstanceKind::main, tiff_with_note(ByteOrder::little, "NIKON CORPORATION", "NIKON D2X", note));
  expect_multipliers(*p.d, 600, 256, 450, 257);
}

TEST(NikonColorBalance, KeyAndOrderOfEntriesMatter) {
  const std::vector<uint8_t> shutter = le32({0x01020304});
  // Encrypted for serial 0 and for a count whose bytes XOR to 4 ^ 3 ^ 2 ^ 1 = 4. The cases below
  // use this one block and vary the entries around it.
  const auto block = encrypted_color_balance(204, 0, shutter, 6, {600, 256, 257, 450});
  auto parse = [&](const std::function<void(NoteBuilder&)>& build) {
    NoteBuilder note(ByteOrder::little);
    build(note);
    Direct o;
    o.make = "NIKON";
    return direct(DecoderInstanceKind::main, note, o);
  };
  // Without a serial number the key uses serial 0.
  Parsed no_serial = parse([&](NoteBuilder& n) { n.undefined(0x97, block).entry(0xA7, kLong, 1, shutter); });
  expect_multipliers(*no_serial.d, 600, 256, 450, 257);
  // 0xA7 before 0x97 finds no block yet.
  Parsed early = parse([&](NoteBuilder& n) { n.entry(0xA7, kLong, 1, shutter).undefined(0x97, block); });
  expect_multipliers(*early.d, 0, 1, 0, 0);
  // Version 217 is not decrypted.
  auto v217 = block;
  // Bytes 2 and 3 are the last two digits of the version text, so "0204" becomes "0217" while the
  // encrypted part stays as it was.
  v217[2] = '1', v217[3] = '7';
  Parsed late = parse([&](NoteBuilder& n) { n.undefined(0x97, v217).entry(0xA7, kLong, 1, shutter); });
  expect_multipliers(*late.d, 0, 1, 0, 0);
  // Another serial gives another key: the decrypted values differ.
  Parsed wrong =
      parse([&](NoteBuilder& n) { n.ascii(0x1D, "7").undefined(0x97, block).entry(0xA7, kLong, 1, shutter); });
  EXPECT_NE(wrong.d->camera_multipliers[0], 600);
}

// ---------------------------------------------------------------------------
// The lens name: main and calibration instances, Canon extensions only.

TEST(MakerNoteLens, OnlyCanonExtensionsInTheMainAndCalibrationInstances) {
  struct Case {
    const char* extension;
    DecoderInstanceKind kind;
    const char* expected;
  };
  const Case cases[] = {
      {"cr2", DecoderInstanceKind::main, "EF-S18-55mm f/3.5-5.6"},
      {"crw", DecoderInstanceKind::calibration, "EF-S18-55mm f/3.5-5.6"},
      {"cr2", DecoderInstanceKind::thumbnail, ""},
      {"nef", DecoderInstanceKind::main, ""},
      {"CR2", DecoderInstanceKind::main, ""},
  };
  for (const Case& c : cases) {
    // Set anew in each round and restored at the end of it, so a row cannot pass because of the
    // extension of the row before.
    ExtensionScope scope(c.extension);
    NoteBuilder note(ByteOrder::little);
    note.ascii(0x95, "EF-S18-55mm f/3.5-5.6");
    Direct o;
    o.make = "Canon";
    Parsed p = direct(c.kind, note, o);
    EXPECT_STREQ(p.d->lens_model, c.expected);
  }
  // Without a terminator before the end of the input: the bytes up to the end.
  ExtensionScope scope("cr2");
  NoteBuilder note(ByteOrder::little);
  note.undefined(0x95, text_bytes("EF50mm"));
  std::vector<uint8_t> bytes = note.build(0);
  bytes.resize(bytes.size() - 1);  // "EF50m" ends the file
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  d->reset_identification_fields();
  // A preset text shows that the field is replaced and properly terminated: bytes left over from
  // "old" would spoil the comparison. The decoder is built by hand since direct() would pad the
  // file with zeros and so supply the terminator that must be absent.
  std::strcpy(d->lens_model, "old");
  DecoderFile f(*d, bytes);
  d->byte_order = 0x4949;
  d->parse_maker_notes(0, 0);
  EXPECT_STREQ(d->lens_model, "EF50m");
}

// Loops bounded by the walk's budget take only what they read from it, so
// a large file keeps its budget for the directories after the note.
TEST(MakerNoteHostile, OrdinaryEntriesLeaveTheWalkBudget) {
  NoteBuilder note(ByteOrder::little);
  note.ascii(0x1D, "12345678").undefined(0x0D, {0xAA, 0xAA, 0xBB, 0xBB, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});
  std::vector<uint16_t> color(582, 0);
  shorts_v(note, 0x4001, color);
  Direct o;
  o.make = "Canon";
  // A file of 8 MiB leaves room for a loop to charge far more than it reads. The values here come
  // to some 1.2 KB, mostly the 582 shorts, so a total under 4096 shows that the charge follows the
  // bytes read.
  o.file_size = 8 << 20;
  Parsed p = direct(DecoderInstanceKind::main, note, o);
  EXPECT_LT(p.d->tiff_bulk_bytes, 4096u);
  EXPECT_EQ(p.d->orientation, 6u);
}

// ---------------------------------------------------------------------------
// Capture note records.

std::vector<uint8_t> capture_record(uint32_t id, const std::vector<uint8_t>& data, std::optional<uint32_t> size = {}) {
  // A record is a 22-byte header, made of id, 14 bytes and size, followed by the data. The size
  // field counts four bytes more than the data. The optional argument replaces it with a size that
  // does not fit.
  return le32({id}) + zeros(14) + le32({size.value_or(uint32_t(data.size()) + 4)}) + data;
}

TEST(MakerNoteCaptureNote, FindsTheOrientationRecordAndEndsOnHostileSizes) {
  for (auto kind : kKinds) {
    NoteBuilder note(ByteOrder::big);  // the records are little-endian whatever the note
    // Behind 22 leading bytes comes a record with another id, which must be stepped over by 22 +
    // 30 = 52 bytes to reach the one at byte 74. Its little-endian 6 would read as 0x0600 in the
    // note's big-endian order.
    note.undefined(
        0xE01, zeros(22) + capture_record(0x11111111, zeros(30)) + capture_record(0x76A43207, le16({6})) + zeros(8));
    Parsed p = direct(kind, note, {});
    EXPECT_EQ(p.d->orientation, 6u);
    EXPECT_EQ(p.d->byte_order, 0x4D4D);
  }
  // A record whose size would turn the scan back onto itself, and one whose
  // size is below its own header: both end the scan.
  for (uint32_t size : {0xFFFFFFEEu, 0u, 2u}) {
    NoteBuilder note(ByteOrder::little);
    // The entry claims nearly 4 GiB, so its length cannot be what ends the scan; the record's size
    // has to.
    note.entry(0xE01, kUndefined, 0xFFFFFFF0u, zeros(22) + capture_record(0x22222222, {}, size)).shorts(0xB001, {9});
    Parsed p = direct(DecoderInstanceKind::main, note, {});
    EXPECT_EQ(p.d->orientation, 0xFFFFFFFFu);
    EXPECT_EQ(p.d->camera_id, 9u);  // the entries after it are still read
  }
}

// ---------------------------------------------------------------------------
// Sub-directories, preview notes and nesting.

TEST(MakerNoteNesting, OlympusSubDirectoryAndPreviewNotes) {
  for (auto kind : kKinds) {
    // The 0x2040 sub-directory, reached through its offset (type 4).
    NoteBuilder sub(ByteOrder::little);
    // The values are those of the rule cases in Olympus form: 512 and 768 give the multipliers 2
    // and 3, 0xFF00 at the end of the matrix gives -1, and the black levels swap their last two.
    sub.shorts(0x0100, {512, 768})
        .entry(0x0200, kSShort, 9, le16({256, 0, 0, 0, 256, 0, 0, 0, 0xFF00}))
        .shorts(0x0600, {1, 2, 3, 4})
        .longs(0x2040, {0});  // 0x20402040: no deeper note
    const uint32_t block_at = 100, sub_at = 2000, preview_at = 2500, preview2_at = 2800;
    NoteBuilder preview(ByteOrder::little);
    preview.longs(0x101, {700}).longs(0x102, {26});
    NoteBuilder preview2(ByteOrder::little);
    preview2.longs(0x88, {900}).longs(0x89, {27});
    NoteBuilder note(ByteOrder::little, text_bytes(std::string("OLYMPUS\0II\3\0", 12)), NoteBuilder::Base::block);
    // With the block-based header, offsets count from the start of the note, so both file
    // positions are reduced by block_at, 100.
    note.longs(0x2040, {sub_at - block_at}).longs(0x2020, {preview_at - block_at});
    Direct o;
    o.make = "OLYMPUS IMAGING CORP.";
    o.block_at = block_at;
    // Offsets inside the sub-directory count from the note's base, its block start.
    o.patches = {{sub_at, sub.build(sub_at - block_at)}, {preview_at, preview.build(preview_at)}};
    Parsed p = direct(kind, note, o);
    expect_multipliers(*p.d, 2, 1, 3, 0);
    EXPECT_FLOAT_EQ(p.d->camera_matrix[0][0], 1);
    EXPECT_FLOAT_EQ(p.d->camera_matrix[2][2], -1);
    expect_black(*p.d, 1, 2, 4, 3);
    // The preview note takes over the base of the note that points to it, so its 700 becomes file
    // position 800. In the second half the base is 0 and 900 is expected unchanged.
    EXPECT_EQ(p.d->thumb_offset, int32_t(700 + block_at));
    EXPECT_EQ(p.d->thumb_length, 26u);
    EXPECT_EQ(p.d->byte_order, 0x4949);

    // 0xB028 preview note; 0x2020 needs an Olympus header.
    NoteBuilder other(ByteOrder::little);
    // Both preview notes are present in the file. If 0x2020 were followed without the Olympus
    // header, its values of 700 and 26 could appear in place of 900 and 27.
    other.longs(0x2020, {preview_at}).longs(0xB028, {preview2_at});
    Direct o2;
    o2.make = "X";
    o2.patches = {{preview_at, preview.build(preview_at)}, {preview2_at, preview2.build(preview2_at)}};
    Parsed q = direct(kind, other, o2);
    EXPECT_EQ(q.d->thumb_offset, 900);
    EXPECT_EQ(q.d->thumb_length, 27u);
  }
}

// Hostile notes that point at themselves or repeat heavy entries: every
// one ends, leaves the caller's byte order and stays within the records.
std::vector<std::pair<std::string, std::vector<uint8_t>>> hostile_notes() {
  // The names double as file names in the fuzz corpus, and the corpus test compares the bytes.
  // Changing a note here means rewriting the stored file too.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  const uint32_t note_at = 0x200;
  {
    // Nikon preview directory pointing back at the first TIFF directory,
    // whose EXIF directory holds this note again.
    NoteBuilder note = NoteBuilder::nikon(ByteOrder::little);
    // The inner TIFF header lies 10 bytes into the note, at 0x200 + 10 = 522. The stored value 8 -
    // 522 wraps to 0xFFFFFDFE, and adding the base 522 in 32 bits gives 8, the first directory of
    // the file.
    note.longs(0x11, {uint32_t(8 - (note_at + 10))}).longs(0x08, {1});
    files.push_back({"makernote-nikon-preview-points-at-ifd0",
                     tiff_with_note(ByteOrder::little, "NIKON CORPORATION", "NIKON D70", note, note_at)});
  }
  {
    // A 0x2040 sub-directory that is the note itself.
    NoteBuilder note(ByteOrder::big);
    // Two equal entries, so each level would open two more: without a limit the work would double
    // with every level of nesting.
    note.longs(0x2040, {note_at}).longs(0x2040, {note_at});
    files.push_back({"makernote-2040-points-at-itself", tiff_with_note(ByteOrder::big, "OLYMPUS", "", note, note_at)});
  }
  {
    // Many entries whose counts claim the whole 32-bit range.
    NoteBuilder note(ByteOrder::little);
    for (int i = 0; i < 100; ++i) {
      note.field(0x4001, kShort, 0xFFFFFFFFu, 0)
          .field(0x0D, kUndefined, 0xFFFFFFFFu, 0)
          .field(0x1D, kAscii, 0xFFFFFFFFu, 0)
          .field(0xE01, kUndefined, 0xFFFFFFFFu, 0);
    }
    std::vector<uint8_t> file = tiff_with_note(ByteOrder::little, "Canon", "", note, note_at);
    // Gives the loops real bytes to run over beyond the note. Without them the input would end at
    // once and the huge counts would hardly be tried.
    file.resize(file.size() + 20000, 0x41);
    files.push_back({"makernote-entries-with-huge-counts", file});
  }
  {
    // A white-balance scan whose limits lie far beyond the end of the file.
    NoteBuilder note(ByteOrder::big, text_bytes(std::string("KC\0\0\0\0\0\0\0\0", 10)));
    files.push_back({"makernote-kc-scan-past-the-end", tiff_with_note(ByteOrder::big, "KODAK", "", note, note_at)});
  }
  {
    NoteBuilder note(ByteOrder::little);
    note.entry(0xE01, kUndefined, 0xFFFFFFF0u, zeros(22) + capture_record(0x22222222, {}, 0xFFFFFFEEu));
    files.push_back(
        {"makernote-capture-record-turns-back", tiff_with_note(ByteOrder::little, "NIKON", "", note, note_at)});
  }
  return files;
}

TEST(MakerNoteHostile, SelfReferencingAndHeavyNotesEnd) {
  for (const auto& [name, bytes] : hostile_notes()) {
    for (auto kind : kKinds) {
      SCOPED_TRACE(name);
      // data_offset is one limit of the KC scan. Set to 2^30 it lies far past the end of these
      // files and cannot be what stops the scan.
      Parsed p = via_tiff(kind, bytes, [](Decoder& d) { d.data_offset = 1 << 30; });
      EXPECT_LE(p.d->tiff_directory_count, 10u);
      // Back at 0, so each nested level that was entered was also left, including those cut short
      // by a limit.
      EXPECT_EQ(p.d->tiff_parse_depth, 0);
      EXPECT_EQ(p.d->byte_order, bytes[0] == 'I' ? 0x4949 : 0x4D4D);
    }
  }
}

// The same files are in the fuzz corpus; HALVEX_WRITE_CORPUS=1 rewrites them.
TEST(MakerNoteHostile, FuzzCorpusHoldsTheFixtures) {
  const std::filesystem::path corpus = std::filesystem::path(HALVEX_SOURCE_DIR) / "tests/fuzz/corpus/decoder";
  // Just the presence of the variable counts, not its value. Writing happens before the
  // comparison, so a run that rewrites the files also checks that they were stored whole.
  const bool write = std::getenv("HALVEX_WRITE_CORPUS") != nullptr;
  for (const auto& [name, bytes] : hostile_notes()) {
    if (write) {
      std::ofstream out(corpus / name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::ifstream in(corpus / name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::vector<uint8_t> stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, bytes) << name;
  }
}

// ---------------------------------------------------------------------------
// Real files whose maker notes are intact. Expected values from an
// independent metadata reader.

using testing::sample;

Parsed parse_sample(std::vector<uint8_t> bytes, int32_t tiff_at = 0) {
  Parsed p;
  p.d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  p.d->reset_identification_fields();
  // Read before the vector is moved away in the next line. Low byte first, but both bytes of a
  // TIFF mark are equal, so "II" gives 0x4949 and "MM" 0x4D4D.
  p.d->byte_order = uint16_t(bytes[0] | bytes[1] << 8);
  p.f = std::make_unique<DecoderFile>(*p.d, std::move(bytes));
  EXPECT_EQ(p.d->parse_tiff_file(tiff_at), 1);
  return p;
}

// ---------------------------------------------------------------------------
// Long Canon colour-data blocks: the scans pass over values they need not
// convert; what they settle is what reading every value settles, also where
// a value lies across the 64 KiB read block, off the value grid or past the
// end of the input.

struct ColorBlockCase {
  const char* name;
  size_t stored_values;  // values in the file (the block claims kCount)
  // Sets values by index, independent of byte order. patch works on the finished bytes, for what
  // cannot be said in whole values: a marker at an odd byte or half a value at the end.
  std::function<void(std::vector<uint16_t>&)> fill;
  std::function<void(std::vector<uint8_t>&, ByteOrder)> patch;  // bytes after the values are laid out
  // Empty when the case is about the white level alone; the multipliers are then not compared.
  std::optional<std::array<uint16_t, 4>> ycc;                   // as ycc_multipliers holds them
  // Two entries because a value cut off by the end of the file reads differently in the two
  // orders. In the other cases both are the same.
  std::array<uint32_t, 2> white;                                // little-endian file, big-endian file
};

constexpr uint32_t kColorCount = 80000;  // s = 126: passes from value 67, five values each
// 126 bytes are 63 values, and the four levels after them bring the first pass to value 67.
constexpr size_t kPass = 67;
constexpr int64_t kColorStart = 6;

// Pass p holds {skipped, y0, y1 (1170 ends the scan), y3, y2}.
void set_pass(std::vector<uint16_t>& v, size_t p, uint16_t y0, uint16_t y1, uint16_t y2, uint16_t y3) {
  // The arguments run y0 to y3, but y3 is stored before y2, so the order in the file is 0, 1, 3,
  // 2. The first value of the pass is left as it was.
  v[kPass + 5 * p + 1] = y0, v[kPass + 5 * p + 2] = y1, v[kPass + 5 * p + 3] = y3, v[kPass + 5 * p + 4] = y2;
}

std::vector<ColorBlockCase> color_block_cases() {
  // The count limits the scan as a number of bytes, at 10 bytes a pass, so 80000 covers about
  // 40000 of the 16-bit values. The last pass takes values 39992 to 39996; the files store 40020,
  // a few more than may be read.
  const size_t last_pass = (kColorCount - 126 - 18) / 10;  // 7985
  // (32768 - 67) / 5 = 6540, and that pass starts at value 67 + 5 * 6540 = 32767: one value before
  // the 64 KiB boundary and four after it.
  const size_t across_block = (32768 - kPass) / 5;         // its values straddle byte 65,536 of the block
  std::vector<ColorBlockCase> r;
  r.push_back({"one marker in reach",
               40020,
               [](std::vector<uint16_t>& v) { v[39999] = 0x2866, v[40000] = 77; },
               nullptr,
               std::nullopt,
               {77, 77}});
  r.push_back({"no pass ends the scan: the last pass's values",
               40020,
               [=](std::vector<uint16_t>& v) {
                 // 1171 is one more than the value that ends the scan, so each pass is read and
                 // the last in range remains. Three passes beyond it are filled as well: a scan
                 // that ran too far would end with 3 and 4 in the last places instead of 13 and
                 // 14.
                 for (size_t p = 0; p <= last_pass + 3; ++p) set_pass(v, p, uint16_t(p), 1171, 3, 4);
                 set_pass(v, last_pass, 11, 12, 13, 14);
               },
               nullptr,
               std::array<uint16_t, 4>{11, 12, 13, 14},
               {0, 0}});
  r.push_back({"1170 in the pass across the read block",
               40020,
               [=](std::vector<uint16_t>& v) {
                 // The next pass also holds 1170, so a scan that missed the first one at the
                 // boundary would stop there and give 31, 1170, 33, 34.
                 set_pass(v, across_block, 21, 1170, 23, 24);
                 set_pass(v, across_block + 1, 31, 1170, 33, 34);
               },
               nullptr,
               std::array<uint16_t, 4>{21, 1170, 23, 24},
               {0, 0}});
  r.push_back({"1170 off the pass grid is no end",
               40020,
               [=](std::vector<uint16_t>& v) {
                 v[kPass + 5 * 10 + 1] = 1170;  // y0, not y1
                 v[kPass + 5 * 11 + 3] = 1170;
                 set_pass(v, 12, 41, 1170, 43, 44);
               },
               nullptr,
               std::array<uint16_t, 4>{41, 1170, 43, 44},
               {0, 0}});
  r.push_back({"last marker wins, across the read block",
               40020,
               [](std::vector<uint16_t>& v) {
                 // An earlier marker with another value, which the one at 32767 must override.
                 v[50] = 0x2CAB, v[51] = 1234;
                 v[32767] = 0x2A73, v[32768] = 4000;  // the marker ends the first block, its value starts the next
                 v[40003] = 0x2866, v[40004] = 9999;  // past count / 2 values and the two marker values
               },
               [](std::vector<uint8_t>& b, ByteOrder o) {
                 // A marker one byte off the value grid is not a marker.
                 const size_t at = size_t(kColorStart) + 2 * 35000 + 1;
                 // Writes 0x2CAB in the file's own order but starting at an odd byte of the block.
                 // The 0x77 bytes behind it would give a white level of 0x7777 if the scan went
                 // byte by byte.
                 b[at] = o == ByteOrder::little ? 0xAB : 0x2C;
                 b[at + 1] = o == ByteOrder::little ? 0x2C : 0xAB;
                 b[at + 2] = b[at + 3] = 0x77;
               },
               std::nullopt,
               {4000, 4000}});
  r.push_back({"marker as the last whole value of a file of odd length",
               30001,
               [](std::vector<uint16_t>& v) {
                 // The marker at 100 gives 5 first, so the result also shows that the cut-off
                 // value at the end replaces it. With 0x0042 the remaining byte is 0x42 in
                 // little-endian order, giving 0xFF42, and 0x00 in big-endian order, giving
                 // 0x00FF.
                 v[100] = 0x2866, v[101] = 5;
                 v[29999] = 0x2CAB, v[30000] = 0x0042;
               },
               // The value after it keeps its first byte; 0xFF stands for the other.
               [](std::vector<uint8_t>& b, ByteOrder) { b.pop_back(); },
               std::nullopt,
               {0xFF42, 0x00FF}});
  return r;
}

TEST(CanonColorData, LongBlocksSettleWhatEveryValueSays) {
  for (const ColorBlockCase& c : color_block_cases()) {
    for (const ByteOrder order : {ByteOrder::little, ByteOrder::big}) {
      for (const auto kind : kKinds) {
        SCOPED_TRACE(::testing::Message() << c.name << (order == ByteOrder::little ? " II " : " MM ") << int(kind));
        std::vector<uint16_t> v(c.stored_values, 0);
        c.fill(v);
        std::vector<uint8_t> bytes(size_t(kColorStart), 0);
        for (const uint16_t x : v) {
          const uint8_t lo = uint8_t(x), hi = uint8_t(x >> 8);
          bytes.push_back(order == ByteOrder::little ? lo : hi);
          bytes.push_back(order == ByteOrder::little ? hi : lo);
        }
        if (c.patch) c.patch(bytes, order);
        auto d = std::make_unique<Decoder>(kind);
        d->reset_identification_fields();
        DecoderFile file(*d, bytes);
        d->byte_order = order_mark(order);
        // Cleared so that an expected 0 means no marker was found.
        d->white_level = 0;
        d->input.seek(kColorStart, SEEK_SET);
        // Called directly with the claimed count, not the number of stored values, so the limits
        // of the scan and the end of the file can fall in different places.
        d->canon_color_data(kColorCount);
        if (c.ycc) {
          for (int i = 0; i < 4; ++i) EXPECT_EQ(d->ycc_multipliers[i], (*c.ycc)[size_t(i)]) << i;
        }
        EXPECT_EQ(d->white_level, c.white[order == ByteOrder::little ? 0 : 1]);
      }
    }
  }
}

TEST(MakerNoteSamples, CanonCr2) {
  auto bytes = sample("exiftool/CanonRaw.cr2");
  if (!bytes) GTEST_SKIP() << "sample files absent";
  Parsed p = parse_sample(std::move(*bytes));
  const Decoder& d = *p.d;
  EXPECT_STREQ(d.firmware_text, "Firmware 1.0.2");
  EXPECT_STREQ(d.owner_text, "unknown");
  EXPECT_EQ(d.camera_id, 2147484041u);  // CanonModelID
  EXPECT_EQ(d.shot_sequence, 0u);       // SequenceNumber
  // WB_RGGBLevelsAsShot 2002 1185 1187 2364 (R, G, G, B).
  expect_multipliers(d, 2002, 1185, 2364, 1187);
  // The YCbCr multipliers end at the last 10-byte step of the colour data.
  EXPECT_EQ(d.ycc_multipliers[0], 106);
  EXPECT_EQ(d.ycc_multipliers[1], 120);
  EXPECT_EQ(d.ycc_multipliers[2], 104);
  EXPECT_EQ(d.ycc_multipliers[3], 113);
  EXPECT_FLOAT_EQ(d.iso_speed, 400);  // the EXIF value stays
}

TEST(MakerNoteSamples, NikonNef) {
  auto bytes = sample("exiftool/Nikon.nef");
  if (!bytes) GTEST_SKIP() << "sample files absent";
  Parsed p = parse_sample(std::move(*bytes));
  const Decoder& d = *p.d;
  // ColorBalance0103: WB_RGBGLevels 478 265 493 265.
  expect_multipliers(d, 478, 265, 493, 265);
  // NikonCaptureData: Rotation 0.
  EXPECT_EQ(d.orientation, 0u);
  // NEFLinearizationTable at 0x94e.
  EXPECT_EQ(d.meta_start, 0x94e);
  // PreviewIFD: a JPEG of 26 bytes at 4204 from the note's TIFF header (0x6da).
  ASSERT_EQ(d.tiff_directory_count, 4u);
  EXPECT_EQ(d.tiff_directories[3].compression, 6u);
  EXPECT_EQ(d.tiff_directories[3].data_start, 0x6da + 4204);
  EXPECT_EQ(d.tiff_directories[3].data_length, 26u);
  EXPECT_FLOAT_EQ(d.iso_speed, 200);
}

TEST(MakerNoteSamples, MinoltaMrw) {
  auto bytes = sample("exiftool/Minolta.mrw");
  if (!bytes) GTEST_SKIP() << "sample files absent";
  // The TIFF block of the file's TTW segment.
  const std::string text(bytes->begin(), bytes->end());
  // The length argument keeps the leading NUL, which is part of the segment's tag; without it the
  // string would be empty and match at position 0. The tag and the four bytes after it take 8
  // bytes, so the TIFF block starts at ttw + 8.
  const size_t ttw = text.find(std::string("\0TTW", 4));
  ASSERT_NE(ttw, std::string::npos);
  const int32_t tiff_at = int32_t(ttw + 8);
  Parsed p = parse_sample(std::move(*bytes), tiff_at);
  // PreviewImageStart 2082, PreviewImageLength 26.
  EXPECT_EQ(p.d->thumb_offset, tiff_at + 2082);
  EXPECT_EQ(p.d->thumb_length, 26u);
}

}  // namespace
}  // namespace halvex
