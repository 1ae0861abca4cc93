// The Rollei, Sinar IA, SMaL, CINE and RED header readers and the
// layered-sensor section directory, on headers built here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

#include "decoder/decoder.h"
#include "support/container_fixtures.h"
#include "support/time_zones.h"

namespace halvex {
namespace {

using testing::Blob;
using testing::ByteOrder;
using testing::camera_time;
using testing::DecoderFile;
using testing::fresh;

// No terminator is added: the file ends with the last character of the text.
std::vector<uint8_t> text_bytes(const std::string& s) { return {s.begin(), s.end()}; }

// --- Rollei ---

// A camera's date is its own clock in every zone, in winter as in summer.
class RolleiDates : public testing::EveryZoneTest {};
HALVEX_IN_EVERY_ZONE(RolleiDates);

TEST_P(RolleiDates, KeysDateAndDataOffset) {
  // Keys are three characters wide with blanks as padding, so "X=1234" is not the width. The
  // second width comes after EOHD, where reading has stopped, and must not replace 2000.
  const std::string header =
      "DSC-Image\nX=1234\nX  =2000\nY  =1500\nTX =100\nTY =50\nHDR=1024\nDAT=24.12.2004\nTIM=18:30:00\n"
      "EOHD\nX  =9999\n";
  for (auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
    auto summer = fresh(kind);
    DecoderFile s(*summer, text_bytes("DSC-Image\nDAT=14.07.2019\nTIM=18:30:05\nEOHD\n"));
    summer->parse_rollei_header();
    EXPECT_EQ(summer->capture_time, camera_time(2019, 7, 14, 18, 30, 5));
    auto d = fresh(kind);
    DecoderFile f(*d, text_bytes(header));
    d->parse_rollei_header();
    EXPECT_EQ(d->raw_width, 2000);
    EXPECT_EQ(d->raw_height, 1500);
    EXPECT_EQ(d->thumb_width, 100);
    EXPECT_EQ(d->thumb_height, 50);
    EXPECT_EQ(d->thumb_offset, 1024);
    // The raw data follows the preview: 1024 + 100 * 50 pixels of 2 bytes = 11024.
    EXPECT_EQ(d->data_offset, 11024);
    EXPECT_EQ(d->capture_time, camera_time(2004, 12, 24, 18, 30, 0));
    EXPECT_STREQ(d->make, "Rollei");
    EXPECT_STREQ(d->model, "d530flex");
    EXPECT_EQ(d->preview_kind(), PreviewKind::rollei);
  }
}

// Without EOHD only the end of the data can stop the loop. Blank lines and a line that arrives in
// several pieces must neither stall it nor disturb the width already read.
TEST(RolleiHeader, EndsAtTheEndOfDataWithoutEohd) {
  std::string header = "X  =640\n";
  header += std::string(1000, '\n');
  header += std::string(300, 'a');  // a line longer than the buffer
  auto d = fresh();
  DecoderFile f(*d, text_bytes(header));
  d->parse_rollei_header();
  EXPECT_EQ(d->raw_width, 640);
  EXPECT_EQ(d->capture_time, 0);  // an all-zero date is before 1970
}

// --- Sinar IA ---

std::vector<uint8_t> sinar_file(const std::string& camera, uint32_t count_override = 0) {
  // The head is 16 bytes: the tag, the entry count, the directory offset 16 and four zeros. Each
  // entry then takes 16 bytes: offset, an unused length and an eight-byte name.
  Blob b(ByteOrder::little);
  struct Entry {
    uint32_t offset;
    const char* name;
  } entries[] = {{512, "META"}, {4096, "THUMB"}, {8192, "RAW0"}, {1, "RAW"}, {2, "META1"}, {3, "RAW0XYZW"}};
  // The last three entries are near misses of the wanted names. They come after the real ones and
  // carry offsets 1, 2 and 3, so a loose match on a name would overwrite a good offset and show in
  // the result.
  const uint32_t n = sizeof entries / sizeof entries[0];
  b.text("PWAD").u32(count_override ? count_override : n).u32(16).zeros(4);
  for (const Entry& e : entries) {
    char name[8] = {};
    // Short names are filled up with zeros. An eight-letter name fills the field and has no
    // terminator, so the reader cannot treat it as a plain C string.
    std::memcpy(name, e.name, std::min<size_t>(8, std::strlen(e.name)));
    b.u32(e.offset).u32(0).bytes(std::vector<uint8_t>(name, name + 8));
  }
  b.pad_to(512 + 20);
  std::string text = camera;
  text.resize(64, '\0');
  // The camera text starts 20 bytes into the META block and is always 64 bytes; raw width and
  // height follow, then four bytes to skip, then the preview size. The last padding puts the RAW0
  // offset inside the file.
  b.text(text).u16(5440).u16(4080).u32(0).u16(544).u16(408).pad_to(8192 + 16);
  return b.data;
}

// The camera text is split at its first blank: "Sinar" becomes the make and "Hy6 back" the model.
TEST(SinarIaHeader, EntriesMakeModelAndSizes) {
  auto d = fresh();
  DecoderFile f(*d, sinar_file("Sinar Hy6 back"));
  d->parse_sinar_ia_header();
  EXPECT_EQ(d->meta_start, 512);
  EXPECT_EQ(d->thumb_offset, 4096);
  EXPECT_EQ(d->data_offset, 8192);
  EXPECT_STREQ(d->make, "Sinar");
  EXPECT_STREQ(d->model, "Hy6 back");
  EXPECT_EQ(d->raw_width, 5440);
  EXPECT_EQ(d->raw_height, 4080);
  EXPECT_EQ(d->thumb_width, 544);
  EXPECT_EQ(d->thumb_height, 408);
  EXPECT_EQ(d->white_level, 0x3fffu);
  EXPECT_TRUE(d->load_raw == &Decoder::unpacked_load_raw);
  EXPECT_EQ(d->preview_kind(), PreviewKind::ppm);
}

// The 70 letters are cut to the 64-byte field, which leaves it with neither a blank nor a
// terminator. The make keeps 63 letters and its closing zero, and the model is not touched. The
// claimed 0xFFFFFFFF entries run far past the file, so the walk has to end early and still keep
// the offsets it found.
TEST(SinarIaHeader, MakeWithoutBlankLeavesModelAndHugeCountStops) {
  auto d = fresh();
  std::strcpy(d->model, "before");
  DecoderFile f(*d, sinar_file(std::string(70, 'S'), 0xFFFFFFFF));
  d->parse_sinar_ia_header();
  EXPECT_STREQ(d->model, "before");
  EXPECT_EQ(std::strlen(d->make), 63u);
  EXPECT_EQ(d->data_offset, 8192);
}

// --- SMaL ---

TEST(SmalHeader, VersionsSixAndNineAndSizeMismatch) {
  // Version 6 has neither a data offset in its header nor one in the result. Version 7 is
  // recognised and gets its sizes and model but no loader. In the last row the stored file size is
  // one byte off, so the header is rejected as a whole.
  struct Case {
    int version;
    bool size_matches;
    const char* model;
    int32_t data_offset;
    DecoderRoutine loader;
  } cases[] = {
      {6, true, "v6 2000x1500", 0, &Decoder::smal6_load_raw},
      {9, true, "v9 2000x1500", 777, &Decoder::smal9_load_raw},
      {7, true, "v7 2000x1500", 777, nullptr},
      {9, false, "", 0, nullptr},
  };
  for (const Case& c : cases) {
    const uint32_t file_size = 4096;
    Blob b(ByteOrder::little);
    b.zeros(100).zeros(2).u8(uint32_t(c.version));
    // The file size moves with the version: version 6 has five more bytes before it, the later
    // ones have the data offset after it. Height comes before width in all of them.
    if (c.version == 6) b.zeros(5);
    b.u32(c.size_matches ? file_size : file_size - 1);
    if (c.version > 6) b.u32(777);
    // The header starts 100 bytes in, so the file is 4196 bytes long, while the size to match is
    // the 4096 given to the parser.
    b.u16(1500).u16(2000).pad_to(file_size + 100);
    auto d = fresh();
    d->byte_order = 0x4D4D;
    DecoderFile f(*d, b.data);
    d->parse_smal_header(100, int32_t(file_size));
    EXPECT_STREQ(d->model, c.model) << c.version;
    EXPECT_EQ(d->data_offset, c.data_offset) << c.version;
    EXPECT_TRUE(d->load_raw == c.loader) << c.version;
    // The byte order was preset to big-endian. It becomes little-endian even for the rejected
    // header, as it has to be set before the stored size can be read.
    EXPECT_EQ(d->byte_order, 0x4949);
    if (c.size_matches) {
      EXPECT_STREQ(d->make, "SMaL");
      EXPECT_EQ(d->raw_width, 2000);
      EXPECT_EQ(d->height, 1500);
    } else {
      EXPECT_EQ(d->raw_width, 0);
    }
  }
}

// --- CINE ---

std::vector<uint8_t> cine_file(uint32_t rotation, uint32_t cfa_code, uint16_t bits, uint32_t white_bits) {
  // Three blocks are reached through offsets in the file head: the image header, the camera setup
  // and the list of image offsets. The gaps between them stay zero.
  const uint32_t image_header = 64, setup = 128, offsets = 2000;
  Blob b(ByteOrder::little);
  // Of the two numbers at the end, 1000 and 2000, the second is the capture time in seconds.
  b.text("CI").u16(0).u16(2).zeros(14).u32(3).u32(image_header).u32(setup).u32(offsets).u32(1000).u32(2000);
  // The height is stored with a bit set above its low 16 bits; the expected 800 shows that only
  // those 16 bits count.
  b.pad_to(image_header + 4).u32(1280).u32(0x10000 + 800).u16(1).u16(bits);
  // The top byte of the filter word is filled with other bits, so the code 3 or 4 is found only if
  // they are masked off.
  b.pad_to(setup + 792).u32(4321).pad_to(setup + 808).u32(0x5A000000 | cfa_code);
  b.pad_to(setup + 884).u32(rotation);
  float m0 = 1.5f, m2 = 2.25f;
  uint32_t bits0, bits2;
  // The multipliers are floats in the file; their bit patterns are copied so that they can be
  // written as 32-bit words.
  std::memcpy(&bits0, &m0, 4);
  std::memcpy(&bits2, &m2, 4);
  b.u32(bits0).u32(bits2).u32(white_bits);
  // The exposure is in nanoseconds: 8000000 becomes 0.008 seconds.
  b.pad_to(setup + 1568).u32(8000000);
  b.pad_to(offsets).u32(123456).u32(1).pad_to(offsets + 64);
  return b.data;
}

TEST(CineHeader, FieldsRotationsAndFilterCodes) {
  struct Case {
    uint32_t rotation;
    // 270 and -90 are the same turn and give the same code. That needs a signed reading: taken as
    // unsigned, -90 modulo 360 would be 166. An angle that is no quarter turn gives all bits set.
    uint32_t orientation;
  } rotations[] = {{0, 2}, {90, 7}, {180, 1}, {270, 4}, {uint32_t(-90), 4}, {45, 0xFFFFFFFF}};
  for (const Case& c : rotations) {
    auto d = fresh();
    DecoderFile f(*d, cine_file(c.rotation, 3, 16, 12));
    d->parse_cine_header();
    EXPECT_EQ(d->orientation, c.orientation) << c.rotation;
  }
  auto d = fresh();
  DecoderFile f(*d, cine_file(0, 3, 16, 12));
  d->parse_cine_header();
  EXPECT_EQ(d->raw_image_count, 3u);
  EXPECT_EQ(d->capture_time, 2000);
  EXPECT_EQ(d->raw_width, 1280);
  EXPECT_EQ(d->raw_height, 800);
  EXPECT_TRUE(d->load_raw == &Decoder::unpacked_load_raw);
  EXPECT_STREQ(d->make, "CINE");
  EXPECT_STREQ(d->model, "4321");
  EXPECT_EQ(d->cfa_pattern, 0x94949494u);
  EXPECT_FLOAT_EQ(d->camera_multipliers[0], 1.5f);
  EXPECT_FLOAT_EQ(d->camera_multipliers[2], 2.25f);
  EXPECT_EQ(d->white_level, 4095u);
  EXPECT_FLOAT_EQ(d->exposure_time, 0.008f);
  // Image data starts 8 bytes after the first listed offset. The 1 in the word behind that offset
  // leaves no trace in the result.
  EXPECT_EQ(d->data_offset, 123456 + 8);

  auto e = fresh();
  DecoderFile g(*e, cine_file(0, 4, 8, 44));
  e->parse_cine_header();
  EXPECT_EQ(e->cfa_pattern, 0x49494949u);
  EXPECT_TRUE(e->load_raw == &Decoder::eight_bit_load_raw);
  EXPECT_EQ(e->white_level, 4095u);  // 44 mod 32 = 12

  auto u = fresh();
  // Neither filter code 5 nor depth 12 is among the accepted values (3 and 4, 8 and 16). The file
  // states 3 images, but the count ends at 0 and no loader is chosen.
  DecoderFile h(*u, cine_file(0, 5, 12, 12));
  u->parse_cine_header();
  EXPECT_EQ(u->raw_image_count, 0u);
  EXPECT_EQ(u->load_raw, nullptr);
}

// --- RED ---

TEST(RedCine, TailGivesFrameCountAndFirstFrame) {
  // The file is 8192 + 100 bytes long, so the tail is found by rounding the length down to a
  // multiple of 512. The tail names the frame list at 1024 and the frame count 2.
  Blob b;
  b.u32(0).text("RED1").pad_to(52).u32(4096).u32(2160).pad_to(1024);
  // Frame list at 1024: 8 bytes, then one offset per frame.
  b.zeros(8).u32(5000).u32(6000).pad_to(8192);
  // The tail at the last 512-byte boundary, 100 bytes before the end.
  b.u32(100).u32(0x52454F42).u32(1024).zeros(12).u32(2).pad_to(8192 + 100);
  auto d = fresh();
  DecoderFile f(*d, b.data);
  d->parse_red_cine();
  EXPECT_EQ(d->width, 4096);
  EXPECT_EQ(d->height, 2160);
  EXPECT_EQ(d->raw_image_count, 2u);
  // The data offset is the first entry of the frame list, not the list's own position.
  EXPECT_EQ(d->data_offset, 5000);
}

TEST(RedCine, LengthMultipleOf512HasNoTailAndWalksChunks) {
  Blob b;
  // A chunk's length includes its 8-byte head, so lengths lead from head to head: 64, 164, 364,
  // and 512 at the end of the file. Only the two REDV chunks count as frames, and the data offset
  // is the head of the first one, 164.
  b.u32(64).text("RED1").pad_to(52).u32(4096).u32(2160).pad_to(64);
  b.u32(100).text("REDA").pad_to(164);
  b.u32(200).text("REDV").pad_to(364);
  b.u32(148).text("REDV").pad_to(512);
  ASSERT_EQ(b.data.size(), 512u);
  for (auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
    auto d = fresh(kind);
    DecoderFile f(*d, b.data);
    d->parse_red_cine();
    EXPECT_EQ(d->raw_image_count, 2u);
    EXPECT_EQ(d->data_offset, 164);
  }
}

// --- Layered-sensor sections ---

struct Section {
  // The four-letter type as the directory lists it; layered_file() derives the section's own tag
  // from its first letter.
  std::string type;
  std::vector<uint8_t> body;  // after the 4-byte tag
};

std::vector<uint8_t> property_body(const std::vector<std::pair<std::string, std::string>>& props,
                                   uint32_t extra_pairs = 0) {
  const uint32_t n = uint32_t(props.size()) + extra_pairs;
  Blob b(ByteOrder::little);
  // With the 4-byte tag in front, the section head is 24 bytes. The position table follows, 8
  // bytes per pair, and the text starts right after it.
  b.u32(0).u32(n).zeros(12);
  std::vector<uint16_t> text;
  std::vector<uint32_t> positions;
  auto add = [&](const std::string& s) {
    // Positions count 16-bit units from the start of the text, not bytes. For "ISO" and "100" they
    // are 0 and 4, and the next name would start at 8.
    positions.push_back(uint32_t(text.size()));
    for (char c : s) text.push_back(uint8_t(c));
    text.push_back(0);
  };
  for (const auto& [name, value] : props) {
    add(name);
    add(value);
  }
  // Extra pairs lengthen the table without adding text: both positions point at the first string.
  for (uint32_t i = 0; i < extra_pairs; ++i) positions.push_back(0), positions.push_back(0);
  for (uint32_t p : positions) b.u32(p);
  for (uint16_t u : text) b.u16(u);
  return b.data;
}

std::vector<uint8_t> image_body(uint32_t format, uint32_t w, uint32_t h, bool jpeg, size_t extra = 16) {
  Blob b(ByteOrder::little);
  // These 24 bytes and the section tag put the samples 28 bytes into the section. A JPEG image is
  // known by its first two bytes, FF D8, at that place.
  b.zeros(8).u32(format).u32(w).u32(h).zeros(4);
  if (jpeg) b.u8(0xFF).u8(0xD8);
  b.zeros(extra);
  return b.data;
}

std::vector<uint8_t> layered_file(const std::vector<Section>& sections, uint32_t orientation = 90) {
  Blob b(ByteOrder::little);
  // Orientation sits at byte 36 of the file head, and the first section always starts at 64; the
  // tests below rely on that when they patch bytes.
  b.text("FOVb").pad_to(36).u32(orientation).pad_to(64);
  std::vector<uint32_t> offsets, lengths;
  for (const Section& s : sections) {
    offsets.push_back(uint32_t(b.data.size()));
    // Setting bit 0x20 turns the type's first letter into lower case: PROP gives "SECp", IMA2
    // gives "SECi", CAMF gives "SECc".
    b.text("SEC").u8(uint8_t(s.type[0]) | 0x20).bytes(s.body);
    lengths.push_back(uint32_t(4 + s.body.size()));
  }
  const uint32_t dir = uint32_t(b.data.size());
  b.text("SECd").u32(0).u32(uint32_t(sections.size()));
  for (size_t i = 0; i < sections.size(); ++i) b.u32(offsets[i]).u32(lengths[i]).text(sections[i].type);
  // The last four bytes of the file hold the directory's offset, so a reader starts from the end.
  b.u32(dir);
  return b.data;
}

TEST(LayeredSensorSections, PropertiesImagesAndCalibrationBlock) {
  const std::string long_name(70, 'I');
  const auto file = layered_file({
      {"PROP", property_body({{"CAMMANUF", "SIGMA"},
                              {"CAMMODEL", "SIGMA DP2"},
                              {"ISO", "100"},
                              {"EXPTIME", "8000"},
                              {"APERTURE", "5.6"},
                              {"FLENGTH", "24.2"},
                              {"TIME", "1234567890"},
                              {"WB_DESC", "Auto"},
                              {long_name, "7"},
                              {"iso", "3200"}})},
      {"CAMF", std::vector<uint8_t>(60, 0)},
      {"IMA2", image_body(30, 2640, 1760, false)},
      {"IMA2", image_body(5, 1320, 880, false)},
  });
  for (auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
    auto d = fresh(kind);
    DecoderFile f(*d, file);
    d->parse_layered_sensor_sections();
    EXPECT_EQ(d->orientation, 90u);
    EXPECT_STREQ(d->make, "SIGMA");
    EXPECT_STREQ(d->model, "SIGMA DP2");
    // Property names are matched by case, so the later "iso" with 3200 does not replace 100. The
    // 70-letter name between them must not upset the pairs that follow.
    EXPECT_FLOAT_EQ(d->iso_speed, 100);
    // EXPTIME is in microseconds: 8000 is 0.008 seconds.
    EXPECT_FLOAT_EQ(d->exposure_time, 0.008f);
    EXPECT_FLOAT_EQ(d->f_number, 5.6f);
    EXPECT_FLOAT_EQ(d->focal_length, 24.2f);
    EXPECT_EQ(d->capture_time, 1234567890);
    EXPECT_STREQ(d->firmware_text, "Auto");
    // Calibration block: after its 8-byte start, 28 bytes shorter than the section.
    EXPECT_EQ(d->meta_length, 64u - 28u);
    // The first, larger image is the raw image; the second is not larger.
    EXPECT_EQ(d->raw_width, 2640);
    EXPECT_EQ(d->raw_height, 1760);
    EXPECT_TRUE(d->load_raw == &Decoder::layered_sensor_format30_load_raw);
    EXPECT_EQ(d->loader_flags, 0u);
    EXPECT_EQ(d->layered_sensor, 1);
    // Without JPEG data the second image section is the preview.
    EXPECT_EQ(d->preview_kind(), PreviewKind::layered_sensor);
    EXPECT_EQ(d->thumb_width, 1320);
    EXPECT_EQ(d->thumb_height, 880);
    // Sections follow one another: CAMF (64 bytes), the first image (44
    // bytes), the second. Raw data 28 bytes into the first image, the
    // preview's samples 24 bytes into the second.
    const int32_t first_image = d->meta_start - 8 + 64;
    EXPECT_EQ(d->data_offset, first_image + 28);
    EXPECT_EQ(d->thumb_offset, first_image + 44 + 24);
  }
}

TEST(LayeredSensorSections, LargestJpegSectionIsThePreviewAndFormatFiveSetsFlags) {
  // The 800x600 image is the largest and becomes the raw image. The bigger JPEG comes before the
  // smaller one, so taking simply the last JPEG section would fail.
  const auto file = layered_file({
      {"IMAG", image_body(5, 800, 600, false)},
      {"IMAG", image_body(99, 300, 200, true, 100)},
      {"IMAG", image_body(99, 160, 120, true, 20)},
  });
  auto d = fresh();
  DecoderFile f(*d, file);
  d->parse_layered_sensor_sections();
  EXPECT_TRUE(d->load_raw == &Decoder::layered_sensor_load_raw);
  EXPECT_EQ(d->loader_flags, 1u);
  EXPECT_EQ(d->preview_kind(), PreviewKind::jpeg);
  // The preview length leaves out the 28 bytes before the samples: 126 bytes of body + 4 of tag -
  // 28 = 102, the two marker bytes and 100 more.
  EXPECT_EQ(d->thumb_length, image_body(99, 300, 200, true, 100).size() + 4 - 28);
}

TEST(LayeredSensorSections, PropertyListCutAt256PairsWithTextAfterAll) {
  // 300 pairs: the first 256 are applied; the text area starts after all 300.
  std::vector<std::pair<std::string, std::string>> props;
  for (int i = 0; i < 255; ++i) props.push_back({"X", "1"});
  // ISO is pair number 256, the last one applied, and CAMMODEL is number 257, the first one
  // dropped. With 43 extra pairs the table has 300 entries and the text starts 24 + 300 * 8 = 2424
  // bytes into the section. Counting only 256 pairs would read names out of the table.
  props.push_back({"ISO", "200"});
  props.push_back({"CAMMODEL", "beyond the cut"});
  const auto file = layered_file({{"PROP", property_body(props, 300 - 257)}});
  auto d = fresh();
  DecoderFile f(*d, file);
  d->parse_layered_sensor_sections();
  EXPECT_FLOAT_EQ(d->iso_speed, 200);
  EXPECT_EQ(d->model[0], 0);
}

TEST(LayeredSensorSections, WrongTagsAndShortCalibrationSection) {
  auto good = layered_file({{"IMAG", image_body(6, 800, 600, false)}, {"CAMF", std::vector<uint8_t>(8, 0)}});
  {
    auto d = fresh();
    DecoderFile f(*d, good);
    d->parse_layered_sensor_sections();
    EXPECT_EQ(d->raw_width, 800);
    EXPECT_EQ(d->meta_length, 0u);  // 12 bytes < 28: no block
    EXPECT_EQ(d->meta_start, 0);
  }
  {
    auto bad_dir = good;
    // The low two bytes of the stored offset are enough, as the file is far smaller than 64 KiB.
    const uint32_t dir = bad_dir[bad_dir.size() - 4] | bad_dir[bad_dir.size() - 3] << 8;
    bad_dir[dir] = 'X';
    auto d = fresh();
    DecoderFile f(*d, bad_dir);
    d->parse_layered_sensor_sections();
    // With a damaged directory tag no section is read. The orientation survives because it comes
    // from the file head.
    EXPECT_EQ(d->raw_width, 0);
    EXPECT_EQ(d->orientation, 90u);
  }
  {
    auto bad_section = good;
    bad_section[64 + 3] = 'x';  // "SECx" where "SECi" belongs
    auto d = fresh();
    DecoderFile f(*d, bad_section);
    d->parse_layered_sensor_sections();
    // The directory still lists the section as IMAG, but the tag at the section itself must agree
    // before its sizes are used.
    EXPECT_EQ(d->raw_width, 0);
  }
}

TEST(Utf16Text, SizeOneAndBigEndianUnits) {
  const std::vector<uint8_t> bytes = {0x00, 0x41, 0x00, 0x42, 0x00, 0x00, 0x00, 0x43};
  auto d = fresh();
  DecoderFile f(*d, bytes);
  char buffer[8];
  std::memset(buffer, 'z', sizeof buffer);
  // The position is moved away first, so that the 0 checked below proves the seek to the text took
  // place. A buffer of one has room for the terminator only, and no unit is read.
  d->input.seek(6, SEEK_SET);
  d->read_utf16_text(0, buffer, 1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(d->input.tell(), 0);
  d->byte_order = 0x4D4D;
  // The zero unit ends the text, so the "C" behind it is not added.
  EXPECT_STREQ(d->read_utf16_text(0, buffer, 8), "AB");
  d->byte_order = 0x4949;
  EXPECT_STREQ(d->read_utf16_text(0, buffer, 8), "");  // low bytes first: 00
  // A text that runs to the end of the data is cut and terminated in size.
  d->byte_order = 0x4D4D;
  std::memset(buffer, 'z', sizeof buffer);
  d->read_utf16_text(6, buffer, 4);
  EXPECT_EQ(buffer[0], 'C');
  EXPECT_EQ(buffer[3], 0);
}

}  // namespace
}  // namespace halvex
