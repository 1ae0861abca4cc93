/*
 * Feeds the JPEG writer synthetic pictures, camera tags and colour profiles, then judges the
 * output in three independent ways: by fixed byte offsets, by decoding with libjpeg, and by
 * reading the metadata back with exiftool. The helpers at the top build the inputs and the
 * readers; the tests call the encoder, the EXIF segment builder, the assembler or the whole file
 * writer, depending on which stage is being pinned down. CameraTags and kExpectedExif are two
 * halves of one table, so a changed tag needs a change in both. Checks that need exiftool are
 * skipped where it is not installed.
 */
#include "rawconverterlib/export/jpeg_writer.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include <jpeglib.h>

#include "support/file_faults.h"
#include "support/run_tool.h"
#include "support/sample_files.h"

namespace halvex {
namespace {

using testing::ScratchFolder;

// A fixed seed gives the same bytes on every run, since the standard fixes the sequence of
// mt19937. Noise also compresses badly, which the size tests depend on.
std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 random(seed);
  for (auto& b : bytes) b = uint8_t(random());
  return bytes;
}

// Owns tightly packed 8-bit pixels, three bytes each, with no padding between rows. Rows() hands
// out a pointer into `bytes`, so the image must outlive the rows made from it. The `bgr` flag only
// labels the channel order and moves no bytes.
struct Image8 {
  Image8(int32_t w, int32_t h, uint32_t seed) : width(w), height(h), bytes(Noise(size_t(w) * 3 * h, seed)) {}
  RgbImageRows Rows(bool bgr = false) const { return {bytes.data(), ptrdiff_t(width) * 3, width, height, 8, bgr}; }
  int32_t width, height;
  std::vector<uint8_t> bytes;
};

// A captured tag as the decoder keeps it: values over four bytes in the file's
// order, shorter ones as numbers of this machine.
CapturedExifTag Tag(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> value) {
  // The length comes from the bytes while the count is taken as given, so a test can build a tag
  // in which the two disagree.
  CapturedExifTag t;
  t.tag = tag;
  t.type = type;
  t.count = count;
  t.length = uint32_t(value.size());
  t.value = std::move(value);
  return t;
}
// Example: {1, 250} gives 00 00 00 01 00 00 00 FA in big-endian order and 01 00 00 00 FA 00 00 00
// in little-endian. A rational is such a pair, numerator first.
std::vector<uint8_t> Ordered32(std::initializer_list<uint32_t> values, bool big) {
  std::vector<uint8_t> out;
  for (uint32_t v : values) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (big ? 24 - 8 * i : 8 * i)));
  }
  return out;
}
template <typename T>
std::vector<uint8_t> Host(std::initializer_list<T> values) {
  // Copying the memory keeps this machine's byte order: the 16-bit value 400 becomes 90 01 on a
  // little-endian host.
  std::vector<uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}
// The closing zero is part of an EXIF string and of its count, so the 19 characters of a date make
// a count of 20.
std::vector<uint8_t> Text(const std::string& text) {
  std::vector<uint8_t> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

// The count is in units of the type, not bytes: one rational (type 5 or 10) takes eight bytes.
// Only values over four bytes depend on `big`; two 16-bit numbers fill exactly four and stay in
// host order. The exposure compensation stores -2 as FFFFFFFE, which the signed type 10 turns back
// into -2/3.
std::vector<CapturedExifTag> CameraTags(bool big) {
  return {
      Tag(0x829A, 5, 1, Ordered32({1, 250}, big)),            // ExposureTime
      Tag(0x829D, 5, 1, Ordered32({56, 10}, big)),            // FNumber
      Tag(0x8822, 3, 1, Host<uint16_t>({3})),                 // ExposureProgram
      Tag(0x8827, 3, 1, Host<uint16_t>({400})),               // ISO
      Tag(0x9000, 7, 4, {'0', '2', '3', '0'}),                // ExifVersion
      Tag(0x9003, 2, 20, Text("2024:05:06 07:08:09")),        // DateTimeOriginal
      Tag(0x9204, 10, 1, Ordered32({uint32_t(-2), 3}, big)),  // ExposureCompensation
      Tag(0x9209, 3, 1, Host<uint16_t>({16})),                // Flash
      Tag(0x920A, 5, 1, Ordered32({50, 1}, big)),             // FocalLength
      Tag(0x9214, 3, 2, Host<uint16_t>({100, 200})),          // SubjectArea
      Tag(0xA001, 3, 1, Host<uint16_t>({1})),                 // ColorSpace
      Tag(0xA002, 4, 1, Host<uint32_t>({6016})),              // ExifImageWidth
      Tag(0xA003, 4, 1, Host<uint32_t>({4000})),              // ExifImageHeight
      Tag(0xA431, 2, 4, Text("123")),                         // SerialNumber
      Tag(0xA434, 2, 11, Text("EF50mm f/2")),                 // LensModel
  };
}

// Make and Model come from the ExifSource, and the resolution, software and positioning entries
// are added by the writer itself; the rest mirror CameraTags. Values are as exiftool prints them
// with -n, so 1/250 reads 0.004 and 56/10 reads 5.6.
const std::map<std::string, std::string> kExpectedExif = {
    {"Make", "Canon"},
    {"Model", "Canon EOS 5D"},
    {"XResolution", "72"},
    {"YResolution", "72"},
    {"ResolutionUnit", "2"},
    {"Software", "Quillan Halvex"},
    {"YCbCrPositioning", "1"},
    {"ExposureTime", "0.004"},
    {"FNumber", "5.6"},
    {"ExposureProgram", "3"},
    {"ISO", "400"},
    {"ExifVersion", "0230"},
    {"DateTimeOriginal", "2024:05:06 07:08:09"},
    {"ExposureCompensation", "-0.6666666667"},
    {"Flash", "16"},
    {"FocalLength", "50"},
    {"SubjectArea", "100 200"},
    {"ColorSpace", "1"},
    {"ExifImageWidth", "6016"},
    {"ExifImageHeight", "4000"},
    {"SerialNumber", "123"},
    {"LensModel", "EF50mm f/2"},
};

// Splitting at the first colon followed by a space leaves the colons inside a date alone. Asking
// for -Warning as well puts any complaint about the file into the map under that name.
std::map<std::string, std::string> ExifToolTags(const std::filesystem::path& path) {
  std::map<std::string, std::string> tags;
  std::istringstream lines(testing::RunTool("exiftool", {"-S", "-n", "-EXIF:all", "-Warning", path.string()}));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) tags[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return tags;
}

// lumaSampling packs the two factors of the first component into decimal digits, horizontal first:
// 22 is two by two, 11 means no subsampling. `ok` stays false unless the whole picture was
// decoded.
struct Decoded {
  int width = 0, height = 0, lumaSampling = 0;
  std::vector<uint8_t> pixels;
  bool ok = false;
};

// The manager must stay the first member: libjpeg only knows a pointer to it, and the error
// handler casts that pointer back to the whole struct.
struct DecodeError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// libjpeg requires error_exit not to return, and its default ends the process. The jump brings
// control back into Decode, so a bad stream fails one test instead of the whole run.
void OnDecodeError(j_common_ptr info) { std::longjmp(reinterpret_cast<DecodeError*>(info->err)->jump, 1); }

Decoded Decode(const std::vector<uint8_t>& file) {
  Decoded d;
  jpeg_decompress_struct info;
  DecodeError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = OnDecodeError;
  // setjmp returns 0 when first called and 1 when OnDecodeError jumps here, so this branch runs
  // only after a decoding error.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    d.ok = false;
    return d;
  }
  jpeg_create_decompress(&info);
  // The source reads straight from `file`, which therefore has to stay alive until decoding is
  // finished.
  jpeg_mem_src(&info, file.data(), file.size());
  jpeg_read_header(&info, TRUE);
  d.lumaSampling = info.comp_info[0].h_samp_factor * 10 + info.comp_info[0].v_samp_factor;
  // This must come after jpeg_read_header, which sets the default output colour space, and before
  // jpeg_start_decompress, which fixes it.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  d.width = int(info.output_width);
  d.height = int(info.output_height);
  d.pixels.resize(size_t(d.width) * d.height * 3);
  // libjpeg advances output_scanline with each row read, so the row's address is worked out anew
  // from it every time.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = d.pixels.data() + size_t(info.output_scanline) * d.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  d.ok = true;
  return d;
}

bool Contains(const std::vector<uint8_t>& bytes, const std::string& text) {
  const std::vector<uint8_t> wanted(text.begin(), text.end());
  return std::search(bytes.begin(), bytes.end(), wanted.begin(), wanted.end()) != bytes.end();
}

TEST(JpegWriter, ExifToolReadsBackEveryTagInBothByteOrders) {
  if (!testing::ToolAvailable("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  ScratchFolder folder;
  const Image8 image(64, 48, 1);
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    const auto tags = CameraTags(big);
    const ExifSource exif{"Canon", "Canon EOS 5D", big, &tags};
    const auto path = folder / "exif.jpg";
    std::string error;
    ASSERT_TRUE(WriteJpegFile(path, image.Rows(), {90, true, false}, exif, {}, &error)) << error;
    const auto read = ExifToolTags(path);
    for (const auto& [name, value] : kExpectedExif) {
      const auto found = read.find(name);
      EXPECT_NE(found, read.end()) << "missing " << name;
      if (found == read.end()) continue;
      EXPECT_EQ(found->second, value) << name;
    }
    // The message is evaluated only when the check fails, that is when a warning exists; otherwise
    // at() would throw.
    EXPECT_EQ(read.count("Warning"), 0u) << read.at("Warning");
    const auto file = testing::read_file(path);
    // Indexed by `big`: the byte order mark, the number 42 in that order, then 8 as the offset of
    // the first directory, which follows this header directly.
    const uint8_t header[2][8] = {{'I', 'I', 0x2A, 0, 8, 0, 0, 0}, {'M', 'M', 0, 0x2A, 0, 0, 0, 8}};
    ASSERT_GT(file.size(), 20u);
    // After the start marker and the APP1 marker come two length bytes, so the identifier begins
    // at 6 and, being six bytes long, puts the TIFF header at 12.
    EXPECT_EQ(std::memcmp(file.data(), "\xFF\xD8\xFF\xE1", 4), 0);
    EXPECT_EQ(std::memcmp(file.data() + 6, "Exif\0\0", 6), 0);
    EXPECT_EQ(std::memcmp(file.data() + 12, header[big], 8), 0);
    // With EXIF the encoder's own JFIF and comment segments must be gone. Both strings need
    // explicit lengths because they contain zero bytes; the comment's length 0x12 is 18, two for
    // the length field and 16 of text.
    EXPECT_FALSE(Contains(file, std::string("JFIF\0", 5)));
    EXPECT_FALSE(Contains(file, std::string("\xFF\xFE\x00\x12", 4) + std::string(kJpegComment, 16)));
    EXPECT_TRUE(Decode(file).ok);
  }
}

TEST(JpegWriter, WithoutTagsTheExifDirectoryIsEmpty) {
  const ExifSource exif{"Make", "Model", false, nullptr};
  const std::vector<uint8_t> segment = BuildExifSegment(exif);
  // Bytes of data stored outside the directory entries: "Make" and "Model" with their closing
  // zeros, 16 for the two resolutions, and 15 for the software name with its zero. That makes 42,
  // so the segment is 170 bytes.
  const size_t d = 5 + 6 + 16 + 15;
  ASSERT_EQ(segment.size(), 128 + d);
  // The segment starts with its big-endian length, not with the marker, and that length includes
  // its own two bytes.
  EXPECT_EQ((segment[0] << 8) | segment[1], int(segment.size()));
  EXPECT_EQ(segment[122 + d], 0);  // entry count
  EXPECT_EQ(segment[123 + d], 0);
  // The last four bytes are the offset of a next directory; zero ends the chain.
  for (size_t i = 124 + d; i < 128 + d; ++i) EXPECT_EQ(segment[i], 0);
}

TEST(JpegWriter, TagsThatWouldOverflowTheSegmentAreLeftOut) {
  std::vector<CapturedExifTag> tags;
  // Forty notes of 2000 bytes are 80000, more than the 65535 a segment length can express. The
  // small ISO tag comes last, so it survives only if the writer skips what does not fit and
  // carries on.
  for (int i = 0; i < 40; ++i) tags.push_back(Tag(0x927C, 7, 2000, std::vector<uint8_t>(2000, uint8_t(i))));
  tags.push_back(Tag(0x8827, 3, 1, Host<uint16_t>({800})));
  const ExifSource exif{"A", "B", false, &tags};
  const std::vector<uint8_t> segment = BuildExifSegment(exif);
  EXPECT_LE(segment.size(), 65535u);
  EXPECT_EQ((segment[0] << 8) | segment[1], int(segment.size()));
  if (!testing::ToolAvailable("exiftool")) return;
  ScratchFolder folder;
  const Image8 image(16, 16, 2);
  ASSERT_TRUE(WriteJpegFile(folder / "big.jpg", image.Rows(), {90, true, false}, exif, {}));
  EXPECT_EQ(ExifToolTags(folder / "big.jpg")["ISO"], "800");
}

TEST(JpegWriter, TagsWhoseCountDoesNotMatchTheirBytesAreLeftOut) {
  std::vector<CapturedExifTag> tags = {Tag(0xA434, 2, 40, Text("short")), Tag(0x829A, 5, 2, Ordered32({1, 250}, false)),
                                       Tag(0x8827, 3, 1, Host<uint16_t>({200}))};
  const ExifSource exif{"A", "B", false, &tags};
  const std::vector<uint8_t> segment = BuildExifSegment(exif);
  const size_t d = 2 + 2 + 16 + 15;
  // Six bytes cannot hold 40 characters, nor eight bytes two rationals, so both tags drop out. The
  // ISO value fits inside its own 12-byte entry, which is why the segment grows by exactly 12.
  EXPECT_EQ(segment[122 + d], 1);  // only the ISO entry
  EXPECT_EQ(segment.size(), 128 + d + 12);
}

TEST(JpegWriter, WithoutExifTheFileIsTheEncodersStreamAndHasNoProfile) {
  const Image8 image(40, 30, 3);
  std::vector<uint8_t> stream;
  ASSERT_TRUE(EncodeJpeg(image.Rows(), 90, stream));
  const std::vector<uint8_t> profile = Noise(1000, 4);
  ScratchFolder folder;
  // The profile is requested and supplied, yet must not appear: with EXIF off the writer passes
  // the encoder's stream through unchanged.
  ASSERT_TRUE(WriteJpegFile(folder / "plain.jpg", image.Rows(), {90, false, true}, {}, profile));
  const auto file = testing::read_file(folder / "plain.jpg");
  EXPECT_EQ(file, stream);
  EXPECT_TRUE(Contains(file, std::string("\xFF\xFE\x00\x12", 4) + std::string(kJpegComment, 16)));
  EXPECT_TRUE(Contains(file, std::string("JFIF\0", 5)));
  EXPECT_FALSE(Contains(file, "ICC_PROFILE"));
}

std::vector<uint8_t> IccFromExifTool(const std::filesystem::path& path) {
  const std::string bytes = testing::RunTool("exiftool", {"-b", "-ICC_Profile", path.string()});
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST(JpegWriter, IccProfileIsByteIdenticalAlsoAboveSixtyFourKibibytes) {
  const auto adobe =
      testing::read_file(std::filesystem::path(HALVEX_SOURCE_DIR) / "data/Program Data/AdobeRGB1998.icc");
  ASSERT_FALSE(adobe.empty());
  const std::vector<uint8_t> large = Noise(150000, 5);  // three segments
  ScratchFolder folder;
  const Image8 image(32, 32, 6);
  const ExifSource exif{"Make", "Model", false, nullptr};
  for (const std::vector<uint8_t>* profile : {&adobe, &large}) {
    SCOPED_TRACE(profile->size());
    ASSERT_TRUE(WriteJpegFile(folder / "icc.jpg", image.Rows(), {90, true, true}, exif, *profile));
    const auto file = testing::read_file(folder / "icc.jpg");
    // The segments: marker, length, identifier, sequence number and count.
    const size_t chunks = (profile->size() + 65518) / 65519;
    // A chunk holds 65519 bytes: 65535 less two for the length, twelve for the identifier and two
    // for number and count. For 150000 bytes that means two full chunks and one of 18962.
    std::vector<uint8_t> joined;
    size_t at = 0;
    for (size_t i = 1; i <= chunks; ++i) {
      const std::string identifier("ICC_PROFILE\0", 12);
      const auto found =
          std::search(file.begin() + std::ptrdiff_t(at), file.end(), identifier.begin(), identifier.end());
      ASSERT_NE(found, file.end());
      const size_t start = size_t(found - file.begin());
      ASSERT_EQ(file[start - 4], 0xFF);
      ASSERT_EQ(file[start - 3], 0xE2);
      const size_t length = (size_t(file[start - 2]) << 8) | file[start - 1];
      EXPECT_EQ(file[start + 12], i);
      EXPECT_EQ(file[start + 13], chunks);
      // The length counts from its own first byte at start - 2, so the segment ends at start - 2 +
      // length, and the profile data begins after the 12 identifier bytes and the two numbers.
      joined.insert(joined.end(), file.begin() + std::ptrdiff_t(start + 14),
                    file.begin() + std::ptrdiff_t(start - 2 + length));
      // Moving past this identifier's first byte makes the next search find the following segment.
      at = start + 1;
    }
    EXPECT_EQ(joined, *profile);
    if (profile == &adobe) {
      EXPECT_EQ(chunks, 1u);
    }
    if (testing::ToolAvailable("exiftool")) {
      EXPECT_EQ(IccFromExifTool(folder / "icc.jpg"), *profile);
    }
    EXPECT_TRUE(Decode(file).ok);
  }
}

TEST(JpegWriter, ChromaSubsampledUpToQualityFiftyAndBlueGreenRedInputKept) {
  // A left half of pure red and a right half of pure blue, given blue-green-red.
  Image8 image(64, 16, 0);
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      uint8_t* p = image.bytes.data() + (size_t(y) * 64 + x) * 3;
      p[0] = x < 32 ? 0 : 255;
      p[1] = 0;
      p[2] = x < 32 ? 255 : 0;
    }
  }
  // 50 and 51 sit on either side of the switch between subsampled and full colour.
  for (const auto& [quality, sampling] : {std::pair{50, 22}, std::pair{51, 11}, std::pair{100, 11}}) {
    std::vector<uint8_t> stream;
    ASSERT_TRUE(EncodeJpeg(image.Rows(true), quality, stream));
    const Decoded d = Decode(stream);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.lumaSampling, sampling) << quality;
    // Both samples lie in row 8, at columns 8 and 56, well away from the colour edge at 32 where
    // compression blurs. Had red and blue been swapped, all four checks would fail.
    const uint8_t* left = d.pixels.data() + (8 * 64 + 8) * 3;
    const uint8_t* right = d.pixels.data() + (8 * 64 + 56) * 3;
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[2], 60);
    EXPECT_GT(right[2], 200);
    EXPECT_LT(right[0], 60);
  }
}

TEST(JpegWriter, NoiseAtQualityHundredOutgrowsAPictureSizedBuffer) {
  // Noise is what makes the stream outgrow the buffer; the size of the
  // picture is not the point (both of its dimensions need two bytes).
  constexpr int kWidth = 1536, kHeight = 1024;
  const Image8 image(kWidth, kHeight, 24);
  ScratchFolder folder;
  const auto tags = CameraTags(false);
  const ExifSource exif{"Canon", "Canon EOS 5D", false, &tags};
  std::string error;
  const auto path = folder / "noise.jpg";
  ASSERT_TRUE(WriteJpegFile(path, image.Rows(), {100, true, false}, exif, {}, &error)) << error;
  // Noise at full quality needs more than a byte a sample: the buffer grew.
  const auto size = std::filesystem::file_size(path);
  EXPECT_GT(size, uintmax_t(kWidth) * kHeight * 3);
  // The frame header names the whole image and the stream ends whole.
  std::ifstream in(path, std::ios::binary);
  // The first 64 KiB are enough to find the frame header, which precedes the compressed data.
  std::vector<uint8_t> head(65536);
  in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
  in.seekg(-2, std::ios::end);
  char end[2] = {};
  in.read(end, 2);
  EXPECT_EQ(uint8_t(end[0]), 0xFF);
  EXPECT_EQ(uint8_t(end[1]), 0xD9);
  const std::vector<uint8_t> sof = {0xFF, 0xC0};
  const auto frame = std::search(head.begin(), head.end(), sof.begin(), sof.end());
  ASSERT_NE(frame, head.end());
  // After the two marker bytes come two of length and one of precision, then height before width,
  // each big-endian.
  EXPECT_EQ((frame[5] << 8) | frame[6], kHeight);
  EXPECT_EQ((frame[7] << 8) | frame[8], kWidth);
}

TEST(JpegWriter, FailuresAreReportedAndLeaveNoFileUnderTheFinalName) {
  const Image8 image(400, 400, 9);
  ScratchFolder folder;
  std::string error;
  {
    // The limit lasts only for this block, so the later cases fail for their own reasons and not
    // for the file size.
    testing::FileSizeLimit limit(16 * 1024);
    EXPECT_FALSE(WriteJpegFile(folder / "full.jpg", image.Rows(), {95, true, false}, {}, {}, &error));
  }
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  // An empty folder also rules out a partly written file left behind under another name.
  EXPECT_TRUE(folder.entries().empty());
  EXPECT_FALSE(WriteJpegFile(folder / "no" / "x.jpg", image.Rows(), {}, {}, {}, &error));
  const bool denied = testing::RunWithoutWritePermission(folder.path(), [&] {
    std::string message;
    return !WriteJpegFile(folder / "denied.jpg", image.Rows(), {}, {}, {}, &message) &&
           message.find("Permission denied") != std::string::npos;
  });
  EXPECT_TRUE(denied);
  EXPECT_TRUE(folder.entries().empty());
}

TEST(JpegWriter, MalformedStreamsAreRefused) {
  std::vector<uint8_t> stream;
  const Image8 image(16, 16, 10);
  ASSERT_TRUE(EncodeJpeg(image.Rows(), 90, stream));
  std::vector<uint8_t> file;
  const ExifSource exif{"A", "B", false, nullptr};
  // The cuts leave nothing, half a marker, half a length field, and, as the JFIF segment ends at
  // byte 20, a single byte of the next marker.
  for (size_t cut : {size_t(0), size_t(3), size_t(5), size_t(21)}) {
    std::vector<uint8_t> truncated(stream.begin(), stream.begin() + std::ptrdiff_t(cut));
    EXPECT_FALSE(AssembleJpegFile(truncated, {90, true, false}, exif, {}, file)) << cut;
  }
  // Bytes 4 and 5 are the length of the first segment, after the start marker and the segment's
  // own. It now claims 65535 bytes in a slice of 100.
  std::vector<uint8_t> badLength = stream;
  badLength[4] = 0xFF;  // the JFIF segment claims more bytes than there are
  badLength[5] = 0xFF;
  EXPECT_FALSE(AssembleJpegFile(std::vector<uint8_t>(badLength.begin(), badLength.begin() + 100), {90, true, false},
                                exif, {}, file));
}

}  // namespace
}  // namespace halvex
