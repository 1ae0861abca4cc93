// The JPEG, RIFF, QuickTime and CR3 walkers on containers built here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "decoder/decoder.h"
#include "support/container_fixtures.h"
#include "support/time_zones.h"

namespace halvex {
namespace {

using testing::Blob;
using testing::box;
using testing::ByteOrder;
using testing::camera_time;
using testing::concat;
using testing::DecoderFile;
using testing::fresh;

// --- JPEG markers ---

std::vector<uint8_t> jpeg_with_exif_and_frame() {
  Blob b;
  b.u8(0xFF).u8(0xD8);
  b.bytes(testing::jpeg_segment(0xE1, testing::exif_segment_data("Canon", "PowerShot Test")));
  // frame_header takes height before width, the order a JPEG frame header stores them, so 1200,
  // 1600 is read back as raw_width 1600 and raw_height 1200.
  b.bytes(testing::jpeg_segment(0xC0, testing::frame_header(1200, 1600)));
  b.bytes(testing::jpeg_segment(0xDA, {0, 0, 0, 0, 0, 0}));
  // After the start of scan: never read.
  b.bytes(testing::jpeg_segment(0xC0, testing::frame_header(99, 77)));
  // The values behind the scan differ from the earlier ones on purpose: a walk that ran past the
  // start of scan would show up as Nikon, or as a 77 x 99 frame.
  b.bytes(testing::jpeg_segment(0xE1, testing::exif_segment_data("Nikon", "Later")));
  return b.data;
}

TEST(JpegMarkers, ExifTiffAndFrameSizeUntilStartOfScan) {
  for (auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
    auto d = fresh(kind);
    DecoderFile f(*d, jpeg_with_exif_and_frame());
    d->parse_jpeg_markers(0);
    EXPECT_STREQ(d->make, "Canon");
    EXPECT_STREQ(d->model, "PowerShot Test");
    EXPECT_EQ(d->raw_width, 1600);
    EXPECT_EQ(d->raw_height, 1200);
  }
}

TEST(JpegMarkers, FrameHeadersC3AndC9SetTheSizeButC1DoesNot) {
  // C0 is covered by the test above. C1 is the control case: its segment has the same form and the
  // same 480 x 640 frame, so only the marker can keep both sizes at 0.
  for (uint8_t marker : {0xC3, 0xC9, 0xC1}) {
    Blob b;
    // Ten zero bytes come first so that the image starts at offset 10. The call below passes that
    // offset without seeking, which shows that the walker positions the input itself and does not
    // assume the start of the file.
    b.zeros(10).u8(0xFF).u8(0xD8).bytes(testing::jpeg_segment(marker, testing::frame_header(480, 640)));
    auto d = fresh();
    DecoderFile f(*d, b.data);
    d->parse_jpeg_markers(10);
    EXPECT_EQ(d->raw_width, marker == 0xC1 ? 0 : 640) << int(marker);
    EXPECT_EQ(d->raw_height, marker == 0xC1 ? 0 : 480) << int(marker);
  }
}

TEST(JpegMarkers, DataWithoutStartOfImageChangesNothing) {
  auto bytes = jpeg_with_exif_and_frame();
  // FF D8 becomes FF D9 while every later segment stays intact, so only the check of the first two
  // bytes can stop the walk.
  bytes[1] = 0xD9;
  auto d = fresh();
  // A little-endian order is set beforehand because JPEG segments are big-endian: a walker that
  // switched the order before checking the first two bytes would be caught by the last
  // expectation.
  d->byte_order = 0x4949;
  DecoderFile f(*d, bytes);
  d->parse_jpeg_markers(0);
  EXPECT_EQ(d->raw_width, 0);
  EXPECT_EQ(d->make[0], 0);
  EXPECT_EQ(d->byte_order, 0x4949);
}

TEST(JpegMarkers, CiffHeapInsideABigEndianSegment) {
  // Segment data: "MM", the heap's offset in the segment, "HEAP", then the
  // heap: one make/model record, its table and the table's offset.
  Blob heap;
  // The length of 20 is given explicitly because a plain C string would end at the first zero
  // byte. Canon with its zero takes 6 bytes and PowerShot Pro with its zero takes 14; four zeros
  // then fill the record up to 24.
  heap.text(std::string("Canon\0PowerShot Pro\0", 20)).zeros(4);
  // The table starts at heap offset 24: one entry, with tag 0x080a, length 24 and data offset 0.
  // The last four bytes of the heap hold 24 again, which is how the reader finds the table from
  // the heap's end.
  heap.u16(1).u16(0x080a).u32(24).u32(0).u32(24);
  Blob data;
  // The heap offset counts from the start of the segment data: MM takes 2 bytes, the offset field
  // 4 and HEAP 4, so the heap begins at 10.
  data.text("MM").u32(10).text("HEAP").bytes(heap.data);
  Blob b;
  b.u8(0xFF).u8(0xD8).bytes(testing::jpeg_segment(0xE2, data.data)).u8(0xFF).u8(0xDA);
  auto d = fresh();
  DecoderFile f(*d, b.data);
  d->parse_jpeg_markers(0);
  EXPECT_STREQ(d->make, "Canon");
  EXPECT_STREQ(d->model, "PowerShot Pro");

  // A heap offset beyond its segment is not followed.
  Blob far;
  // The heap itself is still valid, so an empty make can only come from refusing the offset.
  // 0x7FFFFFF0 is 16 below 2^31: adding even the heap's 40 bytes to it would no longer fit a
  // signed 32-bit value.
  far.text("MM").u32(0x7FFFFFF0).text("HEAP").bytes(heap.data);
  Blob c;
  c.u8(0xFF).u8(0xD8).bytes(testing::jpeg_segment(0xE2, far.data)).u8(0xFF).u8(0xDA);
  auto e = fresh();
  DecoderFile g(*e, c.data);
  e->parse_jpeg_markers(0);
  EXPECT_EQ(e->make[0], 0);
}

// --- RIFF chunks ---

std::vector<uint8_t> riff(const std::vector<uint8_t>& chunks) {
  Blob b(ByteOrder::little);
  // The size field counts the four bytes of the form type and the chunks, but not the eight bytes
  // of RIFF and the size itself: 30 bytes of chunks give 34.
  b.text("RIFF").u32(uint32_t(chunks.size() + 4)).text("AVI ").bytes(chunks);
  return b.data;
}
std::vector<uint8_t> chunk(const std::string& tag, const std::vector<uint8_t>& data) {
  Blob b(ByteOrder::little);
  // No padding byte follows data of odd length, so the next chunk starts directly after it. The
  // JUNK chunk of three bytes in the IDIT test depends on this.
  b.text(tag).u32(uint32_t(data.size())).bytes(data);
  return b.data;
}

// A camera's date is its own clock in every zone.
class RiffDates : public testing::EveryZoneTest {};
HALVEX_IN_EVERY_ZONE(RiffDates);

TEST_P(RiffDates, NctgDateRecordsSetTheCaptureTime) {
  struct Case {
    uint16_t tag, size;
    // A date record is 19 characters of text plus one zero, 20 bytes in all. The third case has
    // the right size under another tag and the fourth the right tag with a size of 19; neither may
    // set the time.
    bool sets;
  } cases[] = {{19, 20, true}, {20, 20, true}, {21, 20, false}, {19, 19, false}};
  for (const Case& c : cases) {
    Blob rec(ByteOrder::little);
    // Tag 7 with two data bytes takes 4 + 2 = 6 bytes, so the walker must step by each record's
    // own size to land on the date record.
    rec.u16(7).u16(2).zeros(2);  // another record first
    rec.u16(c.tag).u16(c.size).text("2008:03:01 10:20:30").zeros(c.size - 19u);
    auto d = fresh();
    DecoderFile f(*d, riff(chunk("LIST", concat({{'n', 'c', 'd', 't'}, chunk("nctg", rec.data)}))));
    // Unlike parse_jpeg_markers, this walker takes no offset and starts wherever the input stands,
    // so the caller has to seek first.
    d->input.seek(0, SEEK_SET);
    d->parse_riff_chunks();
    EXPECT_EQ(d->capture_time, c.sets ? camera_time(2008, 3, 1, 10, 20, 30) : 0) << c.tag << " " << c.size;
    // The little-endian order is expected in all four cases, including the two whose record gives
    // no date.
    EXPECT_EQ(d->byte_order, 0x4949);
  }
}

TEST_P(RiffDates, IditDateTextAndUnknownMonth) {
  struct Case {
    const char* text;
    int64_t expected;
  } cases[] = {
      {"Sat Mar 01 10:20:30 2008\n", camera_time(2008, 3, 1, 10, 20, 30)},
      {"sat mar 01 10:20:30 2008\n", camera_time(2008, 3, 1, 10, 20, 30)},
      {"Mon Jul 14 18:30:05 2008\n", camera_time(2008, 7, 14, 18, 30, 5)},
      // Month 12 carries into January of the following year.
      {"Sat Foo 01 10:20:30 2008\n", camera_time(2009, 1, 1, 10, 20, 30)},
      {"Sat Mar 01 10:20 2008\n", 0},
  };
  for (const Case& c : cases) {
    const std::string text = c.text;
    std::vector<uint8_t> data(text.begin(), text.end());
    auto d = fresh();
    // The date sits between other data: an odd-sized chunk before it and 64 bytes of x after it.
    // Read as a chunk header, those bytes claim a size of 0x78787878, far beyond the file, and the
    // date already found must survive that.
    DecoderFile f(*d, riff(concat({chunk("JUNK", {1, 2, 3}), chunk("IDIT", data), std::vector<uint8_t>(64, 'x')})));
    d->input.seek(0, SEEK_SET);
    d->parse_riff_chunks();
    EXPECT_EQ(d->capture_time, c.expected) << c.text;
  }
}

TEST(RiffChunks, IditOfSixtyFourBytesIsSkipped) {
  std::string text = "Sat Mar 01 10:20:30 2008";
  // The text is a date that would parse, 24 characters padded with spaces to 64, so only the size
  // of the chunk can keep the capture time at 0.
  text.resize(64, ' ');
  auto d = fresh();
  DecoderFile f(*d, riff(chunk("IDIT", std::vector<uint8_t>(text.begin(), text.end()))));
  d->input.seek(0, SEEK_SET);
  d->parse_riff_chunks();
  EXPECT_EQ(d->capture_time, 0);
}

// --- QuickTime atoms ---

std::vector<uint8_t> quicktime_with_cnda(uint32_t trailing_size_field) {
  Blob jpeg;
  jpeg.u8(0xFF).u8(0xD8);
  jpeg.bytes(testing::jpeg_segment(0xE1, testing::exif_segment_data("Canon", "PowerShot Movie")));
  jpeg.bytes(testing::jpeg_segment(0xC0, testing::frame_header(120, 160)));
  jpeg.u8(0xFF).u8(0xDA);
  Blob after;
  // These eight bytes follow CNDA inside CNTH and form an atom header of their own. With a size
  // field of 8 they are a complete atom without content, so the inner list ends exactly at its
  // parent's end.
  after.u32(trailing_size_field).text("CNTH");
  const auto cnth = box("CNTH", concat({box("CNDA", jpeg.data), after.data}));
  return concat({box("ftyp", {'q', 't', ' ', ' ', 0, 0, 0, 0}), box("moov", box("udta", cnth))});
}

TEST(QuickTimeAtoms, CndaInsideCnthInsideUdtaReachesTheState) {
  for (auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
    auto d = fresh(kind);
    const auto bytes = quicktime_with_cnda(8);
    DecoderFile f(*d, bytes);
    d->input.seek(0, SEEK_SET);
    // The argument is the position where the walk ends, here the file's size; the walk itself
    // begins at the input's current position.
    d->parse_quicktime_atoms(int32_t(bytes.size()));
    EXPECT_STREQ(d->make, "Canon");
    EXPECT_STREQ(d->model, "PowerShot Movie");
    EXPECT_EQ(d->raw_width, 160);
    EXPECT_EQ(d->raw_height, 120);
  }
}

TEST(QuickTimeAtoms, AtomSmallerThanItsHeaderEndsItsLevel) {
  // moov holds an atom of size 4 and then udta: the udta is never reached,
  // but the list around moov goes on.
  const auto inner = concat({Blob().u32(4).text("free").data, box("udta", box("CNTH", {}))});
  Blob jpeg;
  jpeg.u8(0xFF).u8(0xD8).bytes(testing::jpeg_segment(0xC0, testing::frame_header(10, 20)));
  // The only frame header lies in the CNDA after moov, so the 20 x 10 size appears only if the bad
  // atom ends the list inside moov and not the whole walk.
  const auto bytes = concat({box("moov", inner), box("CNDA", jpeg.data)});
  auto d = fresh();
  DecoderFile f(*d, bytes);
  d->input.seek(0, SEEK_SET);
  d->parse_quicktime_atoms(int32_t(bytes.size()));
  EXPECT_EQ(d->raw_width, 20);
  EXPECT_EQ(d->raw_height, 10);
}

// --- CR3 boxes ---

std::vector<uint8_t> cmt_block(bool exif) {
  testing::TiffBuilder t(ByteOrder::little);
  if (exif) {
    // Tag 34855 is the ISO speed and 33437 the f-number, stored as 28/10 = 2.8. The other branch
    // writes make and model, so each CMT block supplies fields that the other lacks.
    t.ifd().shorts(34855, {400}).rationals(33437, {{28, 10}});
  } else {
    t.ifd().ascii(271, "Canon").ascii(272, "Canon EOS Test");
  }
  return t.build();
}

std::vector<uint8_t> cr3_file(bool with_third_track = true) {
  Blob uuid;
  // The identifier takes 16 bytes, so with the 8-byte box header the child boxes of this kind
  // start 24 bytes into the box.
  uuid.u32(0x85C0B687).u32(0x7A4C3AB7).u32(0x2D9B1ABE).u32(0x31B2C9E1);
  uuid.bytes(box("CMT1", cmt_block(false))).bytes(box("CMT2", cmt_block(true)));
  // The numbers after the track's id are width, height, data size and data offset. Track 1 comes
  // back as the preview, 8192 bytes at 70000, and track 3 as the raw image at 90000.
  std::vector<uint8_t> tracks =
      concat({testing::cr3_track(1, 160, 120, 8192, 70000), testing::cr3_track(2, 1624, 1080, 5000, 80000)});
  if (with_third_track) tracks = concat({tracks, testing::cr3_track(3, 6000, 4000, 0, 90000)});
  return concat({box("ftyp", {'c', 'r', 'x', ' ', 0, 0, 0, 1}), box("moov", concat({box("uuid", uuid.data), tracks}))});
}

TEST(Cr3Boxes, TracksGivePreviewAndRawImageAndBlocksGiveMetadata) {
  for (auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
    auto d = fresh(kind);
    const auto bytes = cr3_file();
    DecoderFile f(*d, bytes);
    d->input.seek(0, SEEK_SET);
    d->parse_cr3_boxes(int32_t(bytes.size()));
    EXPECT_STREQ(d->make, "Canon");
    EXPECT_STREQ(d->model, "Canon EOS Test");
    EXPECT_FLOAT_EQ(d->iso_speed, 400);
    EXPECT_FLOAT_EQ(d->f_number, 2.8f);
    EXPECT_EQ(d->thumb_offset, 70000);
    EXPECT_EQ(d->thumb_length, 8192u);
    EXPECT_EQ(d->thumb_width, 160);
    EXPECT_EQ(d->thumb_height, 120);
    EXPECT_EQ(d->preview_kind(), PreviewKind::jpeg);
    EXPECT_EQ(d->raw_width, 6000);
    EXPECT_EQ(d->raw_height, 4000);
    EXPECT_EQ(d->data_offset, 90000);
    EXPECT_TRUE(d->load_raw == &Decoder::canon_cr3_load_raw);
    // The CMT blocks are little-endian TIFFs inside big-endian boxes. The walker must return to
    // big-endian after each block, or the sizes of the boxes that follow would be misread.
    EXPECT_EQ(d->byte_order, 0x4D4D);
  }
}

TEST(Cr3Boxes, OtherUuidsAreSkipped) {
  Blob uuid;
  // The first word and 12 zeros fill the 16 bytes of an identifier, so CMT1 sits where a known
  // uuid would hold it. Only the unknown identifier keeps make empty.
  uuid.u32(0x12345678).zeros(12).bytes(box("CMT1", cmt_block(false)));
  const auto bytes = box("uuid", uuid.data);
  auto d = fresh();
  DecoderFile f(*d, bytes);
  d->input.seek(0, SEEK_SET);
  d->parse_cr3_boxes(int32_t(bytes.size()));
  EXPECT_EQ(d->make[0], 0);
}

TEST(Cr3Boxes, SecondUuidKindHoldsItsChildrenFrom32) {
  Blob uuid;
  // The 8-byte box header, the first word and 20 zeros add up to 32, the offset where the children
  // start.
  uuid.u32(0xEAF42B5E).zeros(20).bytes(box("CMT1", cmt_block(false)));
  const auto bytes = box("uuid", uuid.data);
  auto d = fresh();
  DecoderFile f(*d, bytes);
  d->input.seek(0, SEEK_SET);
  d->parse_cr3_boxes(int32_t(bytes.size()));
  EXPECT_STREQ(d->make, "Canon");
}

TEST(Cr3Boxes, BoxOfSizeFourEndsItsLevel) {
  const auto inner = concat({Blob().u32(4).text("free").data, testing::cr3_track(3, 6000, 4000, 0, 90000)});
  // The header and chunk-offset box after moov stand at the top level without a track around them.
  // They still give a preview, in this order: the header names track 1, and the offset that
  // follows is taken as that track's.
  const auto bytes = concat({box("moov", inner), testing::tkhd(1, 320, 240), testing::co64(1234)});
  auto d = fresh();
  DecoderFile f(*d, bytes);
  d->input.seek(0, SEEK_SET);
  d->parse_cr3_boxes(int32_t(bytes.size()));
  EXPECT_EQ(d->raw_width, 0);
  EXPECT_EQ(d->load_raw, nullptr);
  EXPECT_EQ(d->thumb_offset, 1234);
  EXPECT_EQ(d->thumb_width, 320);
}

TEST(Cr3Boxes, TrackValuesNeverCarryOverToTheNextFile) {
  auto d = fresh();
  {
    const auto bytes = cr3_file();
    DecoderFile f(*d, bytes);
    d->input.seek(0, SEEK_SET);
    d->parse_cr3_boxes(int32_t(bytes.size()));
    // Without this check the test could pass for nothing: the first file must really have ended on
    // track 3 with its raw data accepted before a carry-over can be ruled out.
    ASSERT_TRUE(d->load_raw == &Decoder::canon_cr3_load_raw);
  }
  // The second file's first chunk-offset box comes before any track header:
  // it belongs to no track of this file, whatever the previous file's last
  // track was (3, 6000 x 4000), and names no raw data.
  d->reset_identification_fields();
  const auto second = testing::co64(4444);
  DecoderFile f(*d, second);
  d->input.seek(0, SEEK_SET);
  d->parse_cr3_boxes(int32_t(second.size()));
  // Had track 3 carried over, 4444 would appear here as the raw data's offset, together with a
  // 6000 x 4000 image.
  EXPECT_EQ(d->data_offset, 0);
  EXPECT_EQ(d->raw_width, 0);
  EXPECT_EQ(d->raw_height, 0);
  EXPECT_EQ(d->load_raw, nullptr);
  EXPECT_EQ(d->thumb_offset, 0);
}

TEST(Cr3Boxes, EndArgumentLimitsTheWalk) {
  const auto bytes = concat({testing::tkhd(1, 320, 240), testing::co64(1234)});
  auto d = fresh();
  DecoderFile f(*d, bytes);
  d->input.seek(0, SEEK_SET);
  // The end falls exactly where the chunk-offset box begins. The file still holds that box, so
  // only the argument keeps 1234 out of thumb_offset.
  d->parse_cr3_boxes(int32_t(testing::tkhd(1, 320, 240).size()));
  EXPECT_EQ(d->thumb_offset, 0);
}

// --- Hostile chains ---

void run_walker(Decoder& d, const std::string& name, const std::vector<uint8_t>& bytes) {
  d.input.seek(0, SEEK_SET);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // The prefix of a fixture's name picks its walker; a name with none of these prefixes runs
  // nothing, so a new family of fixtures needs its own line here.
  if (name.rfind("jpeg-", 0) == 0) d.parse_jpeg_markers(0);
  if (name.rfind("quicktime-", 0) == 0) d.parse_quicktime_atoms(int32_t(bytes.size()));
  if (name.rfind("cr3-", 0) == 0) d.parse_cr3_boxes(int32_t(bytes.size()));
  if (name.rfind("riff-", 0) == 0) d.parse_riff_chunks();
  if (name.rfind("red-", 0) == 0) d.parse_red_cine();
  if (name.rfind("layered-sensor-", 0) == 0) d.parse_layered_sensor_sections();
}

// Each hostile chain ends (the test would hang otherwise) in both kinds of
// input, and leaves the walkers' depth back at zero.
TEST(ContainerWalkers, SelfReferencingAndDeepChainsEnd) {
  for (const auto& [name, bytes] : testing::hostile_container_fixtures()) {
    for (auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
      SCOPED_TRACE(name);
      auto d = fresh(kind);
      DecoderFile f(*d, bytes);
      run_walker(*d, name, bytes);
      EXPECT_EQ(d->container_walk_depth, 0);
      // A length below the array's size means that the terminating zero lies inside make, whatever
      // text the file held.
      EXPECT_LT(std::strlen(d->make), sizeof d->make);
    }
  }
}

TEST(ContainerWalkers, HostileLayeredSensorFilesKeepSaneValues) {
  for (const auto& [name, bytes] : testing::hostile_container_fixtures()) {
    if (name.rfind("layered-sensor-", 0) != 0) continue;
    auto d = fresh();
    DecoderFile f(*d, bytes);
    d->parse_layered_sensor_sections();
    // A calibration section shorter than its header is no calibration block.
    EXPECT_EQ(d->meta_length, 0u) << name;
  }
}

// The same fixtures are in the fuzz corpus, byte for byte; writes them there
// when HALVEX_WRITE_CORPUS is set.
TEST(ContainerWalkers, FuzzCorpusHoldsTheHostileFixtures) {
  const std::filesystem::path corpus = std::filesystem::path(HALVEX_SOURCE_DIR) / "tests/fuzz/corpus/decoder";
  for (const auto& [name, bytes] : testing::hostile_container_fixtures()) {
    const auto path = corpus / name;
    if (std::getenv("HALVEX_WRITE_CORPUS")) {
      // The stream lives only in this block, so it is flushed and closed before the same path is
      // read back below.
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::ifstream in(path, std::ios::binary);
    // The empty braces are the end-of-stream iterator. A file that cannot be opened reads as no
    // bytes, so a fixture that is not in the corpus fails as a mismatch.
    std::vector<uint8_t> stored((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(stored, bytes) << name;
  }
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

// Every corpus input and the container samples, whole and cut short, through
// every walker and header reader in both kinds of input: nothing may crash,
// hang or read outside the input.
TEST(ContainerWalkers, EveryParserOnCorpusAndSamplesCutShort) {
  std::vector<std::filesystem::path> files;
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(HALVEX_SOURCE_DIR) / "tests/fuzz/corpus/decoder"))
    files.push_back(e.path());
  for (const char* s : {"exiftool/CanonRaw.cr3", "exiftool/Sigma.x3f", "exiftool/SigmaDP2.x3f",
                        "exiv2/Canon-R6-pruned.CR3", "file-type/fixture.cr3"}) {
    // The error code overload reports a sample that is not there as false instead of throwing, so
    // samples are used where present and otherwise left out.
    std::error_code ec;
    const auto p = std::filesystem::path(HALVEX_SAMPLES_DIR) / s;
    if (std::filesystem::is_regular_file(p, ec)) files.push_back(p);
  }
  using Parser = void (*)(Decoder&, int32_t);
  const Parser parsers[] = {
      [](Decoder& d, int32_t) { d.parse_jpeg_markers(0); },
      [](Decoder& d, int32_t) { d.parse_riff_chunks(); },
      [](Decoder& d, int32_t n) { d.parse_quicktime_atoms(n); },
      [](Decoder& d, int32_t n) { d.parse_cr3_boxes(n); },
      [](Decoder& d, int32_t) { d.parse_rollei_header(); },
      [](Decoder& d, int32_t) { d.parse_sinar_ia_header(); },
      [](Decoder& d, int32_t n) { d.parse_smal_header(0, n); },
      [](Decoder& d, int32_t) { d.parse_cine_header(); },
      [](Decoder& d, int32_t) { d.parse_red_cine(); },
      [](Decoder& d, int32_t) { d.parse_layered_sensor_sections(); },
  };
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    for (size_t cut : {bytes.size(), bytes.size() / 2, size_t(100)}) {
      // Only the cut at 100 can exceed the file: one of 60 bytes is tried at 60 and 30 and skips
      // the third length.
      if (cut > bytes.size()) continue;
      const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
      for (auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
        for (Parser parse : parsers) {
          // Each parser gets a new decoder, so nothing that one of them sets can change the path
          // another takes.
          auto d = fresh(kind);
          DecoderFile f(*d, part);
          d->input.seek(0, SEEK_SET);
          // A parser may give up on a broken file by throwing an int, which counts as a normal end
          // here. The checks below run after that too, so the walk depth must be back at zero even
          // when a throw cuts the walk short.
          try {
            parse(*d, int32_t(part.size()));
          } catch (int) {
          }
          EXPECT_EQ(d->container_walk_depth, 0) << path;
          EXPECT_LT(std::strlen(d->make), sizeof d->make) << path;
          EXPECT_LT(std::strlen(d->model), sizeof d->model) << path;
        }
      }
    }
  }
}

}  // namespace
}  // namespace halvex
