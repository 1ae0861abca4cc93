// The headless engine driver as a developer runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "decoder/decoder_state.h"
#include "platform/file_names.h"
#include "platform/jpeg_reading.h"
#include "platform/regular_file.h"
#include "rawconverterlib/engine/load_pipeline.h"
#include "rawconverterlib/settings/xmp_sidecar.h"
#include "support/arithmetic_jpegs.h"
#include "support/engine_files.h"
#include "support/export_files.h"
#include "support/file_faults.h"
#include "support/file_name_cases.h"
#include "support/file_number_reuse.h"
#include "support/jpeg_damage.h"
#include "support/jpeg_streams.h"
#include "support/json_line.h"
#include "support/ljpeg_encoder.h"
#include "support/run_tool.h"
#include "support/sample_files.h"
#include "support/sidecar_properties.h"
#include "support/text_forms.h"
#include "support/time_zones.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

using testing::OutputLines;

bool Has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

TEST(EngineRun, OneLinePerFileWithSizeTimesOrTheFailure) {
  ASSERT_TRUE(fs::exists(testing::EngineDriver())) << testing::EngineDriver();
  const fs::path dir = fs::temp_directory_path() / ("halvex-engine-run-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  test_support::TestDngOptions options;
  options.cols = 404;
  test_support::WriteBytes(dir / "scene.dng", test_support::MakeTestDng(options));
  test_support::WriteBytes(dir / "text.dng", std::vector<uint8_t>(350000, 'a'));

  const auto lines =
      OutputLines(testing::RunTool(testing::EngineDriver(), {(dir / "scene.dng").string(), (dir / "text.dng").string(),
                                                             (dir / "scene.dng").string()}));
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i : {size_t(0), size_t(2)}) {
    EXPECT_TRUE(Has(lines[i], "\"ok\":true")) << lines[i];
    EXPECT_TRUE(Has(lines[i], "\"width\":388,\"height\":384")) << lines[i];
    EXPECT_TRUE(Has(lines[i], "\"preview_ms\":")) << lines[i];
    EXPECT_TRUE(Has(lines[i], "\"full_ms\":")) << lines[i];
    EXPECT_TRUE(Has(lines[i], "\"peak_rss_mb\":")) << lines[i];
    // The loading stage is the loader's own raise of the loading state,
    // standing while the file is decoded.
    EXPECT_TRUE(Has(lines[i], "\"stages\":[\"loading\",\"preview\",\"full\""))
        << "the loader did not show the loading state while it decoded the file: " << lines[i];
  }
  EXPECT_TRUE(Has(lines[1], "\"ok\":false")) << lines[1];
  EXPECT_TRUE(Has(lines[1], "\"error\":\"The file is not a raw image.\"")) << lines[1];

  // Rapid requests: only the last file is reported, loaded.
  options.cols = 410;
  test_support::WriteBytes(dir / "last.dng", test_support::MakeTestDng(options));
  const auto rapid = OutputLines(testing::RunTool(
      testing::EngineDriver(),
      {"--rapid", (dir / "scene.dng").string(), (dir / "text.dng").string(), (dir / "last.dng").string()}));
  ASSERT_EQ(rapid.size(), 1u);
  EXPECT_TRUE(Has(rapid[0], "last.dng\",\"ok\":true")) << rapid[0];
  EXPECT_TRUE(Has(rapid[0], "\"width\":394")) << rapid[0];
  fs::remove_all(dir);
}

// A raw file cut short loads what it holds and says so in its line; it saves
// like any other. The whole file says nothing of the kind.
TEST(EngineRun, AFileCutShortLoadsWithAWarningAndStillSaves) {
  const fs::path dir = fs::temp_directory_path() / ("halvex-engine-run-cut-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  test_support::TestDngOptions options;
  options.cols = 640;
  options.rows = 480;
  options.bits = 16;
  std::vector<uint8_t> bytes = test_support::MakeTestDng(options);
  test_support::WriteBytes(dir / "whole.dng", bytes);
  bytes.resize(bytes.size() * 2 / 3);
  test_support::WriteBytes(dir / "cut.dng", bytes);
  const std::string warning =
      "\"warning\":\"Part of this picture could not be read: the file is damaged or incomplete.\"";

  const auto lines = OutputLines(
      testing::RunTool(testing::EngineDriver(), {(dir / "whole.dng").string(), (dir / "cut.dng").string()}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FALSE(Has(lines[0], "\"warning\"")) << lines[0];
  EXPECT_TRUE(Has(lines[1], "\"ok\":true")) << lines[1];
  EXPECT_TRUE(Has(lines[1], warning)) << lines[1];

  const fs::path saved = dir / "cut.png";
  const auto exported =
      OutputLines(testing::RunTool(testing::EngineDriver(), {"--export", saved.string(), (dir / "cut.dng").string()}));
  ASSERT_EQ(exported.size(), 1u);
  EXPECT_TRUE(Has(exported[0], "\"export_ok\":true")) << exported[0];
  EXPECT_TRUE(Has(exported[0], warning)) << exported[0];
  EXPECT_TRUE(fs::exists(saved));
  fs::remove_all(dir);
}

// Each file that gives no picture says what it is: not a raw image (a JPEG
// or zeros named as a camera's file), empty, a raw format not decoded (data
// in a coding no loader reads, as GoPro's GPR), a raw image below the size
// the program opens, whatever its name says: a Canon CR2 cut inside its
// preview to 97,952 bytes, whose raw image's directory is left without the
// data that gives its size, once said it was not a raw image (its small RGB
// picture was taken for a processed one); cut to 600,000 bytes it is
// damaged.
TEST(EngineRun, AFileThatGivesNoPictureSaysWhatItIs) {
  testing::ScratchFolder folder;
  std::vector<uint8_t> jpeg(400000, 0x20);
  const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
  std::copy(std::begin(head), std::end(head), jpeg.begin());
  test_support::WriteBytes(folder / "picture.CRW", jpeg);
  test_support::WriteBytes(folder / "zeros.dng", std::vector<uint8_t>(400000, 0));
  test_support::WriteBytes(folder / "empty.nef", {});
  test_support::TestDngOptions vc5;
  vc5.compression = 9;
  test_support::WriteBytes(folder / "vc5.dng", test_support::MakeTestDng(vc5));
  std::vector<uint8_t> small = test_support::MakeTestDng(test_support::TestDngOptions{});
  small.resize(100000);
  test_support::WriteBytes(folder / "small.dng", small);
  // A linearization table of more entries than 16-bit samples can reach.
  testing::TiffBuilder longTable;
  longTable.ifd()
      .longs(254, {0})
      .longs(256, {64})
      .longs(257, {64})
      .shorts(258, {16})
      .shorts(259, {1})
      .shorts(262, {32803})
      .ascii(271, "Halvex Test")
      .ascii(272, "Scene")
      .longs(273, {200000})
      .shorts(277, {1})
      .longs(278, {64})
      .longs(279, {64 * 64 * 2})
      .shorts(33421, {2, 2})
      .bytes(33422, {0, 1, 1, 2})
      .bytes(50706, {1, 4, 0, 0})
      .shorts(50712, std::vector<uint16_t>(65537, 1000));
  longTable.blob(200000, std::vector<uint8_t>(64 * 64 * 2, 0x10));
  test_support::WriteBytes(folder / "long-table.dng", longTable.build());
  fs::resize_file(folder / "long-table.dng", 400000);
  test_support::WriteBytes(folder / "cut.CR2", test_support::CutCanonCr2(97952));
  test_support::WriteBytes(folder / "cut-cr2.nef", test_support::CutCanonCr2(97952));
  test_support::WriteBytes(folder / "cut-later.cr2", test_support::CutCanonCr2(600000));
  const struct {
    const char* name;
    const char* error;
  } cases[] = {
      {"picture.CRW", kNotRawMessage},        {"zeros.dng", kNotRawMessage},
      {"empty.nef", kEmptyFileMessage},       {"vc5.dng", kUnsupportedFormatMessage},
      {"small.dng", kTooSmallMessage},        {"long-table.dng", kLinearizationTableTooLongMessage},
      {"cut.CR2", kTooSmallMessage},          {"cut-cr2.nef", kTooSmallMessage},
      {"cut-later.cr2", kCorruptFileMessage},
  };
  std::vector<std::string> files;
  for (const auto& c : cases) files.push_back((folder / c.name).string());
  int status = -1;
  const auto lines = OutputLines(testing::RunTool(testing::EngineDriver(), files, &status));
  EXPECT_EQ(status, 1);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(Has(lines[i], "\"ok\":false,\"error\":\"" + std::string(cases[i].error) + "\"")) << lines[i];
}

// A picture made with the image library and saved in its format.
void SavePicture(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const fs::path& path) {
  ASSERT_NE(bitmap, nullptr);
  EXPECT_TRUE(FreeImage_Save(format, bitmap, path.c_str()));
  FreeImage_Unload(bitmap);
}

// A well-formed file of a kind the program does not process says why, in
// the driver's line as in the window, instead of calling the file damaged:
// a colour filter repeating over 4 x 2 pixels (plain rows or lossless
// tiles) or 3 x 3, floating-point or 32-bit samples, colours in planes of
// their own, raw data in a baseline JPEG coding, a camera's processed TIFF,
// a raw image less than 22 pixels wide or high, more colours or samples a
// pixel than are read, a picture of one pixel, a lossless, 12-bit or
// 127-scan JPEG, one of colours sampled 2 to luma's 3 across, a
// hierarchical JPEG and a JPEG-LS one (once said to be corrupt), a PNG
// named as a JPEG and the other way round. A 16-bit grey PNG, once refused so,
// loads, as does a raw image 22 pixels wide.
TEST(EngineRun, AWellFormedFileTheProgramDoesNotProcessSaysWhyNotThatItIsDamaged) {
  testing::ScratchFolder folder;
  test_support::TestDngOptions fourByTwo;
  fourByTwo.cfaDimensions = {4, 2};
  fourByTwo.cfaPattern = {0, 1, 1, 2, 1, 0, 2, 1};
  test_support::WriteBytes(folder / "cfa-4x2.dng", test_support::MakeTestDng(fourByTwo));
  fourByTwo.lossless = true;
  fourByTwo.cols = 1024;  // the tiles of a smaller picture take less than a raw file
  fourByTwo.rows = 768;
  test_support::WriteBytes(folder / "cfa-4x2-tiles.dng", test_support::MakeTestDng(fourByTwo));
  test_support::TestDngOptions threeByThree;
  threeByThree.cfaDimensions = {3, 3};
  threeByThree.cfaPattern = {0, 1, 2, 1, 2, 0, 2, 0, 1};
  test_support::WriteBytes(folder / "cfa-3x3.dng", test_support::MakeTestDng(threeByThree));
  test_support::TestDngOptions tiles;
  tiles.lossless = true;
  tiles.cols = 1024;
  tiles.rows = 768;
  std::vector<uint8_t> baseline = test_support::MakeTestDng(tiles);
  // Every tile's frame a baseline one (FF C3 is no other marker's, nor data).
  for (size_t i = 0; i + 1 < baseline.size(); ++i)
    if (baseline[i] == 0xFF && baseline[i + 1] == 0xC3) baseline[i + 1] = 0xC0;
  test_support::WriteBytes(folder / "baseline-tiles.dng", baseline);
  // 64 x 64 samples of these bits, kind and layout.
  auto dng = [&](const char* name, uint16_t bits, uint16_t format, uint16_t samples, uint16_t planar) {
    testing::TiffBuilder t;
    testing::TiffDir& e = t.ifd();
    e.longs(254, {0}).longs(256, {64}).longs(257, {64}).shorts(258, std::vector<uint16_t>(samples, bits));
    e.shorts(259, {1}).shorts(262, {uint16_t(samples == 1 ? 32803 : 34892)}).ascii(271, "Halvex Test");
    e.ascii(272, "Scene").longs(273, {8192}).shorts(277, {samples}).longs(278, {64});
    e.longs(279, {64u * 64u * samples * bits / 8u}).shorts(284, {planar});
    e.shorts(339, std::vector<uint16_t>(samples, format));
    if (samples == 1) e.shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2});
    e.bytes(50706, {1, 4, 0, 0});
    t.blob(8192, std::vector<uint8_t>(64 * 64 * samples * bits / 8, 0x10));
    test_support::WriteBytes(folder / name, t.build());
    fs::resize_file(folder / name, 400000);
  };
  dng("float-16.dng", 16, 3, 1, 1);
  dng("float-32.dng", 32, 3, 1, 1);
  dng("integer-32.dng", 32, 1, 1, 1);
  dng("planes.dng", 16, 1, 3, 2);
  dng("five-colours.dng", 16, 1, 5, 1);
  dng("seven-samples.dng", 16, 1, 7, 1);
  // 21 x 8000 pixels either way, of 16-bit samples: larger than the
  // smallest raw file taken.
  test_support::TestDngOptions narrow;
  narrow.cols = 21;
  narrow.rows = 8000;
  test_support::WriteBytes(folder / "narrow.dng", test_support::MakeTestDng(narrow));
  test_support::TestDngOptions low;
  low.cols = 8000;
  low.rows = 21;
  test_support::WriteBytes(folder / "low.dng", test_support::MakeTestDng(low));
  narrow.cols = 22;
  test_support::WriteBytes(folder / "narrow-22.dng", test_support::MakeTestDng(narrow));
  // A camera's own TIFF of a processed picture.
  testing::TiffBuilder processed;
  processed.ifd()
      .longs(256, {640})
      .longs(257, {480})
      .shorts(258, {8, 8, 8})
      .shorts(259, {1})
      .shorts(262, {2})
      .ascii(271, "Canon")
      .ascii(272, "Canon EOS 5D")
      .longs(273, {8192})
      .shorts(277, {3})
      .longs(278, {480})
      .longs(279, {640 * 480 * 3});
  processed.blob(8192, std::vector<uint8_t>(640 * 480 * 3, 0x80));
  test_support::WriteBytes(folder / "processed.tif", processed.build());
  FreeImage_Initialise(FALSE);
  SavePicture(FreeImage_Allocate(1, 1, 24), FIF_PNG, folder / "one-pixel.png");
  SavePicture(FreeImage_Allocate(64, 48, 24), FIF_PNG, folder / "png.jpg");
  SavePicture(FreeImage_Allocate(64, 48, 24), FIF_JPEG, folder / "jpeg.png");
  SavePicture(FreeImage_AllocateT(FIT_UINT16, 64, 48), FIF_PNG, folder / "grey-16.png");
  test_support::LjpegFrame lossless;
  lossless.width = lossless.height = 64;
  lossless.precision = 8;
  lossless.samples.assign(64 * 64, 100);
  test_support::WriteBytes(folder / "lossless.jpg", test_support::encode_ljpeg(lossless));
  std::vector<uint8_t> twelve = test_support::ZeroJpeg({});
  for (size_t i = 0; i + 4 < twelve.size(); ++i)
    if (twelve[i] == 0xFF && twelve[i + 1] == 0xC0) {
      twelve[i + 1] = 0xC1;  // an extended frame, of 12-bit samples
      twelve[i + 4] = 12;
    }
  test_support::WriteBytes(folder / "twelve-bit.jpg", twelve);
  test_support::ZeroJpegOptions scans;
  scans.progressive = true;
  scans.ac_bands = 63;
  scans.refine = true;  // 127 scans: the DC, then each coefficient in two
  test_support::WriteBytes(folder / "many-scans.jpg", test_support::ZeroJpeg(scans));
  test_support::ZeroJpegOptions fractional;
  fractional.width = 96;
  fractional.height = 32;
  fractional.components = 3;
  fractional.h_sampling = 3;  // luma 3 x 1, the colours 2 x 1
  fractional.other_h_sampling = 2;
  test_support::WriteBytes(folder / "fractional-sampling.jpg", test_support::ZeroJpeg(fractional));
  test_support::WriteBytes(folder / "hierarchical.jpg", test_support::HierarchicalJpeg());
  test_support::WriteBytes(folder / "jpeg-ls.jpg", test_support::JpegLsStream());
  test_support::WriteBytes(folder / "hierarchical-one-frame.jpg", test_support::HierarchicalJpeg(false));
  test_support::WriteBytes(folder / "second-frame-before-scan.jpg", test_support::TwoFrameJpeg(false));
  test_support::WriteBytes(folder / "second-frame-after-scan.jpg", test_support::TwoFrameJpeg(true));

  const struct {
    const char* name;
    const char* error;
  } cases[] = {
      {"cfa-4x2.dng", kColorFilterLayoutMessage},
      {"cfa-4x2-tiles.dng", kColorFilterLayoutMessage},
      {"cfa-3x3.dng", kColorFilterLayoutMessage},
      {"float-16.dng", kFloatingPointSamplesMessage},
      {"float-32.dng", kFloatingPointSamplesMessage},
      {"integer-32.dng", kWideSamplesMessage},
      {"planes.dng", kSeparatePlanesMessage},
      {"five-colours.dng", kTooManyColorsMessage},
      {"seven-samples.dng", kTooManySamplesMessage},
      {"narrow.dng", kRawImageTooSmallMessage},
      {"low.dng", kRawImageTooSmallMessage},
      {"baseline-tiles.dng", kRawJpegCodingMessage},
      {"processed.tif", kNotRawMessage},
      {"one-pixel.png", kPictureTooSmallMessage},
      {"png.jpg", kNotJpegMessage},
      {"jpeg.png", kNotPngMessage},
      {"lossless.jpg", kJpegKindMessage},
      {"twelve-bit.jpg", kJpegKindMessage},
      {"many-scans.jpg", kJpegScansMessage},
      {"fractional-sampling.jpg", kJpegKindMessage},
      {"hierarchical.jpg", kJpegKindMessage},
      {"jpeg-ls.jpg", kJpegKindMessage},
      {"hierarchical-one-frame.jpg", kJpegKindMessage},
      {"second-frame-before-scan.jpg", kJpegKindMessage},
      {"second-frame-after-scan.jpg", kJpegKindMessage},
  };
  std::vector<std::string> files;
  for (const auto& c : cases) files.push_back((folder / c.name).string());
  files.push_back((folder / "grey-16.png").string());
  files.push_back((folder / "narrow-22.dng").string());
  const auto lines = OutputLines(testing::RunTool(testing::EngineDriver(), files));
  ASSERT_EQ(lines.size(), std::size(cases) + 2);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(Has(lines[i], "\"ok\":false,\"error\":\"" + std::string(cases[i].error) + "\"")) << lines[i];
    EXPECT_FALSE(Has(lines[i], "corrupt")) << lines[i];
  }
  EXPECT_TRUE(Has(lines[std::size(cases)], "\"ok\":true,\"width\":64,\"height\":48")) << lines[std::size(cases)];
  EXPECT_TRUE(Has(lines.back(), "\"ok\":true,")) << lines.back();
}

// A .jpg whose data a fault campaign damaged is refused as damaged, where it
// once opened with a grey or black band, or with stripes: the data of one
// restart interval taken out of an arithmetic-coded stream, a progressive
// arithmetic-coded one cut late in its first scan and closed by an end
// marker; the same done to Huffman-coded streams is refused too; so is one
// with the last of its restart intervals' data taken out, and one with a
// byte of an interval's data changed, which the JPEG library reports as
// data left over before a restart marker (it once opened with a band of
// wrong blocks). The streams whole open.
//
// The JPEG library holds a picture to 65,500 pixels a side. A frame 65,535
// pixels wide is too large; a panorama 65,500 pixels wide opens. The walk of
// the markers holds the bound itself, at the frame, before the library sees
// the stream: a frame 65,501 pixels wide over data far too short for it is
// too large, where without that bound the walk would find its data short
// first and call the file corrupt.
TEST(EngineRun, ADamagedOrOversizedJpegIsRefusedForWhatItIs) {
  testing::ScratchFolder folder;
  std::vector<std::string> files;
  std::vector<std::string> errors;
  std::vector<std::string> sizes;
  auto add = [&](const std::string& name, const std::vector<uint8_t>& bytes, const char* error,
                 const char* size = "\"width\":320,\"height\":240") {
    test_support::WriteBytes(folder / name, bytes);
    files.push_back((folder / name).string());
    errors.push_back(error ? error : "");
    sizes.push_back(size);
  };
  for (const bool huffman : {false, true}) {
    const std::string coding = huffman ? "huffman-" : "arithmetic-";
    test_support::ArithmeticJpegOptions o;
    o.huffman = huffman;
    o.restart_rows = 1;
    const std::vector<uint8_t> restarts = test_support::ArithmeticJpeg(o);
    ASSERT_FALSE(restarts.empty());
    add(coding + "restarts.jpg", restarts, nullptr);
    add(coding + "interval-taken-out.jpg", test_support::WithRestartIntervalCut(restarts, 3), kCorruptFileMessage);
    add(coding + "last-interval-taken-out.jpg",
        test_support::WithRestartIntervalCut(restarts, test_support::RestartIntervalData(restarts, 0).size() - 1),
        kCorruptFileMessage);
    const std::vector<uint8_t> changed = test_support::WithDataLeftOverBeforeAMarker(restarts);
    ASSERT_FALSE(changed.empty());
    add(coding + "byte-changed.jpg", changed, kCorruptFileMessage);
    o.restart_rows = 0;
    o.progressive = true;
    const std::vector<uint8_t> progressive = test_support::ArithmeticJpeg(o);
    const auto [scan, scan_end] = test_support::FirstScanData(progressive);
    add(coding + "progressive.jpg", progressive, nullptr);
    add(coding + "progressive-cut-in-first-scan.jpg",
        test_support::CutAndClosed(progressive, scan + (scan_end - scan) * 19 / 20), kCorruptFileMessage);
  }
  test_support::ZeroJpegOptions widest;
  widest.width = 65535;
  widest.height = 4096;
  add("widest.jpg", test_support::ZeroJpeg(widest), kImageTooLargeMessage);
  test_support::ZeroJpegOptions short_data;
  short_data.width = 65501;
  short_data.scan_bytes = 64;
  add("65501-wide-short-data.jpg", test_support::ZeroJpeg(short_data), kImageTooLargeMessage);
  test_support::ArithmeticJpegOptions panorama;
  panorama.huffman = true;
  panorama.width = 65500;
  panorama.height = 16;
  add("65500-wide.jpg", test_support::ArithmeticJpeg(panorama), nullptr, "\"width\":65500,\"height\":16");
  const auto lines = OutputLines(testing::RunTool(testing::EngineDriver(), files));
  ASSERT_EQ(lines.size(), files.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (errors[i].empty()) EXPECT_TRUE(Has(lines[i], "\"ok\":true," + sizes[i])) << lines[i];
    else EXPECT_TRUE(Has(lines[i], "\"ok\":false,\"error\":\"" + errors[i] + "\"")) << lines[i];
  }
}

// A .jpg with data left before its end marker (57 bytes of its data put in
// again there; a lost sector of zeros the JPEG library reports, which once
// opened with most of its picture one flat colour), with a bad Huffman code
// (once passed over by the library's fast path and opened), or, coded
// arithmetically, with a bit of its data flipped (once said to be "far too
// short for the size it declares") is refused as damaged, in every coding;
// each stream whole opens.
TEST(EngineRun, AJpegWithDataLeftBeforeItsEndOrABadCodeIsRefusedAsDamagedInEveryCoding) {
  testing::ScratchFolder folder;
  std::vector<std::string> files, whats;
  std::vector<bool> clean;
  int flips = 0;
  auto add = [&](const std::string& what, const std::vector<uint8_t>& bytes, bool whole) {
    ASSERT_FALSE(bytes.empty()) << what;
    const std::string name = (folder / ("stream-" + std::to_string(files.size()) + ".jpg")).string();
    test_support::WriteBytes(name, bytes);
    files.push_back(name);
    whats.push_back(what);
    clean.push_back(whole);
  };
  for (const test_support::JpegCoding& coding : test_support::EveryCoding()) {
    const std::vector<uint8_t> whole = test_support::ArithmeticJpeg(coding.options);
    const std::string what = coding.what;
    add(what + ", whole", whole, true);
    add(what + ", 57 bytes before its end marker", test_support::WithDataBeforeTheEnd(whole, 57), false);
    for (int percent = 20; percent <= 80; percent += 10) {
      const std::vector<uint8_t> lost = test_support::WithLostSector(whole, percent / 100.0, 512);
      if (!test_support::ReportsDamage(test_support::DecodedByTheLibrary(lost))) continue;
      add(what + ", 512 zero bytes at " + std::to_string(percent) + " %", lost, false);
      break;
    }
    if (coding.options.huffman) {
      add(what + ", a bad Huffman code", test_support::WithBadHuffmanCode(whole), false);
      continue;
    }
    if (coding.options.restart_rows != 0 || coding.options.restart_mcus != 0) continue;
    // Of the first 300 changes of a byte of its data, the first that the
    // library does not report (its decoder reads on into the marker after
    // the data, taking zeros for what it lacks) and the reader refuses.
    std::vector<uint8_t> flipped;
    int tried = 0;
    test_support::ForEachOneByteChange(whole, 0, [&](const std::vector<uint8_t>& changed) {
      platform::JpegPicture picture;
      if (test_support::ReportsDamage(test_support::DecodedByTheLibrary(changed)) ||
          platform::DecodeJpeg(changed.data(), changed.size(), platform::kPictureJpegLimits, nullptr, &picture) ==
              platform::JpegRefusal::none)
        return ++tried == 300;
      flipped = changed;
      return true;
    });
    if (flipped.empty()) continue;
    add(what + ", a bit of its data flipped", flipped, false);
    ++flips;
  }
  EXPECT_GT(flips, 0) << "no bit flipped that the library does not report and the reader refuses";
  const auto lines = OutputLines(testing::RunTool(testing::EngineDriver(), files));
  ASSERT_EQ(lines.size(), files.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (clean[i])
      EXPECT_TRUE(Has(lines[i], "\"ok\":true,\"width\":320,\"height\":240")) << whats[i] << ": " << lines[i];
    else
      EXPECT_TRUE(Has(lines[i], std::string("\"ok\":false,\"error\":\"") + kCorruptFileMessage + "\""))
          << whats[i] << ": " << lines[i];
  }
}

// A .jpg with stray bytes between two header segments before its first scan
// opens whole: a trail camera's photograph whose XMP packet declares two
// bytes fewer than it holds ("?>" before the quantisation table) and an
// editor's file with the 14 bytes of a comment segment whose marker was lost
// were both refused as "The file may be corrupt". So does one with zero
// bytes before its end marker, four or ten, which opened or not by where
// its last code ended. Each, baseline and progressive, is saved pixel for
// pixel as the same stream without them is. The same comment's bytes after
// the scan's data, or a Huffman table segment whose marker was lost, stay
// refused as damaged.
TEST(EngineRun, AJpegWithStrayBytesBetweenItsHeaderSegmentsOrZerosBeforeItsEndOpensWhole) {
  testing::ScratchFolder folder;
  FreeImage_Initialise(FALSE);
  std::vector<std::string> arguments, whats;
  std::vector<fs::path> saved;
  std::vector<bool> opens;
  auto add = [&](const std::string& what, const std::vector<uint8_t>& bytes, bool whole) {
    ASSERT_FALSE(bytes.empty()) << what;
    const std::string name = (folder / ("stream-" + std::to_string(whats.size()) + ".jpg")).string();
    test_support::WriteBytes(name, bytes);
    saved.push_back(folder / ("saved-" + std::to_string(whats.size()) + ".png"));
    arguments.insert(arguments.end(), {"--export", saved.back().string(), name});
    whats.push_back(what);
    opens.push_back(whole);
  };
  std::vector<size_t> cleans;
  for (const bool progressive : {false, true}) {
    test_support::ArithmeticJpegOptions o;
    o.huffman = true;
    o.progressive = progressive;
    const std::vector<uint8_t> whole = test_support::ArithmeticJpeg(o);
    const std::string coding = progressive ? "progressive" : "baseline";
    cleans.push_back(whats.size());
    add(coding + ", whole", whole, true);
    add(coding + ", an XMP packet declaring two bytes less", test_support::WithXmpDeclaringTwoBytesLess(whole), true);
    add(coding + ", a comment's 14 bytes without their marker",
        test_support::WithBytesAt(whole, test_support::SegmentStart(whole, 0xDB), test_support::LostCommentSegment()),
        true);
    add(coding + ", 4 zero bytes before its end", test_support::WithBytesBeforeTheEnd(whole, {0, 0, 0, 0}), true);
    add(coding + ", 10 zero bytes before its end",
        test_support::WithBytesBeforeTheEnd(whole, std::vector<uint8_t>(10, 0)), true);
    add(coding + ", a comment's 14 bytes after its first scan's data",
        test_support::WithBytesAt(whole, test_support::ScanData(whole, 0).second, test_support::LostCommentSegment()),
        false);
    add(coding + ", a Huffman table's marker lost", test_support::WithAHuffmanTableMarkerLost(whole), false);
  }
  const auto lines = OutputLines(testing::RunTool(testing::EngineDriver(), arguments));
  ASSERT_EQ(lines.size(), whats.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!opens[i]) {
      EXPECT_TRUE(Has(lines[i], std::string("\"ok\":false,\"error\":\"") + kCorruptFileMessage + "\""))
          << whats[i] << ": " << lines[i];
      continue;
    }
    EXPECT_TRUE(Has(lines[i], "\"ok\":true,\"width\":320,\"height\":240")) << whats[i] << ": " << lines[i];
    EXPECT_TRUE(Has(lines[i], "\"export_ok\":true")) << whats[i] << ": " << lines[i];
  }
  // Each picture saved as the stream without those bytes is.
  for (size_t i = 0; i < whats.size(); ++i) {
    if (!opens[i]) continue;
    const size_t clean = i < cleans[1] ? cleans[0] : cleans[1];
    if (i == clean) continue;
    SCOPED_TRACE(whats[i]);
    testing::LoadedPicture picture, expected;
    ASSERT_TRUE(picture.Load(saved[i]));
    ASSERT_TRUE(expected.Load(saved[clean]));
    ASSERT_EQ(picture.width(), expected.width());
    ASSERT_EQ(picture.height(), expected.height());
    int differ = 0;
    for (int32_t y = 0; y < picture.height(); ++y)
      for (int32_t x = 0; x < picture.width(); ++x)
        for (int c = 0; c < 3; ++c) differ += picture.Sample(x, y, c) != expected.Sample(x, y, c) ? 1 : 0;
    EXPECT_EQ(differ, 0);
  }
}

// A .jpg whose last sector was lost (the last 512, 4096 or 16384 bytes of
// its data zeroed, its end marker kept, as a card or a bad copy loses them)
// once opened in the driver without a word, a band at its bottom decoded
// from zeros; it is refused as damaged, sequential with standard and
// optimised tables, progressive and arithmetic-coded, with and without
// restart markers. The same stream with hundreds of zero bytes after its
// last code opens and is saved pixel for pixel as the stream without them.
// A stream whose quantisation table, defined again after the first, lost
// its marker (it once opened with the first table, almost every pixel
// wrong) is refused too.
TEST(EngineRun, AJpegWhoseLastSectorWasLostIsRefusedWhileZerosAfterItsLastCodeOpenWhole) {
  testing::ScratchFolder folder;
  FreeImage_Initialise(FALSE);
  std::vector<std::string> arguments, whats;
  std::vector<fs::path> saved;
  // The stream each opened one is saved as (itself for a clean one); -1 for
  // one that is refused.
  std::vector<int> same_as;
  auto add = [&](const std::string& what, const std::vector<uint8_t>& bytes, int clean) {
    ASSERT_FALSE(bytes.empty()) << what;
    const std::string name = (folder / ("stream-" + std::to_string(whats.size()) + ".jpg")).string();
    test_support::WriteBytes(name, bytes);
    saved.push_back(folder / ("saved-" + std::to_string(whats.size()) + ".png"));
    // Every file of an export run is saved.
    arguments.insert(arguments.end(), {"--export", saved.back().string(), name});
    whats.push_back(what);
    same_as.push_back(clean);
  };
  for (const test_support::JpegCoding& coding : test_support::EveryCodingOfADetailedPhotograph()) {
    const std::vector<uint8_t> whole = test_support::ArithmeticJpeg(coding.options);
    const int clean = int(whats.size());
    const std::string what = coding.what;
    add(what + ", whole", whole, clean);
    for (const size_t lost : {size_t(512), size_t(4096), size_t(16384)})
      add(what + ", the last " + std::to_string(lost) + " bytes lost", test_support::WithTheLastBytesLost(whole, lost),
          -1);
    add(what + ", 300 zero bytes after its data",
        test_support::WithBytesBeforeTheEnd(whole, std::vector<uint8_t>(300, 0)), clean);
    // Just before the frame header, after the quantisation tables.
    size_t frame = 0;
    for (const uint8_t marker : {0xC0, 0xC2, 0xC9, 0xCA})
      frame = frame ? frame : test_support::SegmentStart(whole, marker);
    add(what + ", a quantisation table defined again, its marker lost",
        test_support::WithSlotZerosQuantisationTableRedefined(whole, frame, true), -1);
  }
  const auto lines = OutputLines(testing::RunTool(testing::EngineDriver(), arguments));
  ASSERT_EQ(lines.size(), whats.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (same_as[i] < 0) {
      EXPECT_TRUE(Has(lines[i], std::string("\"ok\":false,\"error\":\"") + kCorruptFileMessage + "\""))
          << whats[i] << ": " << lines[i];
      continue;
    }
    EXPECT_TRUE(Has(lines[i], "\"ok\":true,\"width\":640,\"height\":480")) << whats[i] << ": " << lines[i];
    EXPECT_TRUE(Has(lines[i], "\"export_ok\":true")) << whats[i] << ": " << lines[i];
    if (same_as[i] == int(i) || !Has(lines[i], "\"export_ok\":true")) continue;
    SCOPED_TRACE(whats[i]);
    testing::LoadedPicture picture, expected;
    ASSERT_TRUE(picture.Load(saved[i]));
    ASSERT_TRUE(expected.Load(saved[size_t(same_as[i])]));
    ASSERT_EQ(picture.width(), expected.width());
    ASSERT_EQ(picture.height(), expected.height());
    int differ = 0;
    for (int32_t y = 0; y < picture.height(); ++y)
      for (int32_t x = 0; x < picture.width(); ++x)
        for (int c = 0; c < 3; ++c) differ += picture.Sample(x, y, c) != expected.Sample(x, y, c) ? 1 : 0;
    EXPECT_EQ(differ, 0);
  }
}

// A float picture of 64 x 48 pixels: a bright frame one pixel wide around a
// dark inside.
FIBITMAP* FramedFloatPicture() {
  FIBITMAP* floats = FreeImage_AllocateT(FIT_RGBF, 64, 48);
  for (int y = 0; y < 48; ++y) {
    auto* line = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(floats, y));
    for (int x = 0; x < 64; ++x) {
      const float v = x == 0 || y == 0 || x == 63 || y == 47 ? 1.0f : 0.01f;
      line[x] = FIRGBF{v, v, v};
    }
  }
  return floats;
}

// An HDR or EXR picture keeps its whole size and its edges, opened first in
// the driver or after a raw file (whose border of 8 pixels it once kept:
// 64 x 48 pixels came out 48 x 32, their frame cut away).
TEST(EngineRun, AnHdrOrExrPictureKeepsItsWholeSizeWhateverWasOpenedBefore) {
  testing::ScratchFolder folder;
  FreeImage_Initialise(FALSE);
  SavePicture(FramedFloatPicture(), FIF_HDR, folder / "frame.hdr");
  SavePicture(FramedFloatPicture(), FIF_EXR, folder / "frame.exr");
  test_support::WriteBytes(folder / "scene.dng", test_support::MakeTestDng(test_support::TestDngOptions{}));
  for (const char* name : {"frame.hdr", "frame.exr"}) {
    for (const bool afterRaw : {false, true}) {
      SCOPED_TRACE(std::string(name) + (afterRaw ? " after a raw file" : " first"));
      const fs::path saved = folder / (std::string(afterRaw ? "after-" : "first-") + name + ".png");
      std::vector<std::string> arguments;
      // Every file of an export run is saved.
      if (afterRaw) arguments = {"--export", (folder / "scene.png").string(), (folder / "scene.dng").string()};
      arguments.insert(arguments.end(), {"--export", saved.string(), (folder / name).string()});
      const auto lines = OutputLines(testing::RunTool(testing::EngineDriver(), arguments));
      ASSERT_EQ(lines.size(), afterRaw ? 2u : 1u);
      EXPECT_TRUE(Has(lines.back(), "\"ok\":true,\"width\":64,\"height\":48")) << lines.back();
      EXPECT_TRUE(Has(lines.back(), "\"export_ok\":true")) << lines.back();
      testing::LoadedPicture picture;
      ASSERT_TRUE(picture.Load(saved)) << saved;
      EXPECT_EQ(picture.width(), 64);
      EXPECT_EQ(picture.height(), 48);
      if (picture.width() != 64 || picture.height() != 48) continue;
      // The frame at every edge and corner; the dark inside next to it.
      for (const auto& [x, y] : {std::pair{0, 0}, {63, 0}, {0, 47}, {63, 47}, {31, 0}, {31, 47}, {0, 23}, {63, 23}})
        EXPECT_GT(picture.Sample8(x, y, 1), 200) << x << ", " << y;
      for (const auto& [x, y] : {std::pair{1, 1}, {62, 1}, {1, 46}, {62, 46}, {31, 23}})
        EXPECT_LT(picture.Sample8(x, y, 1), 100) << x << ", " << y;
    }
  }
}

// The bytes of a Radiance picture of 64 x 48 mid-grey pixels, stored flat,
// under these header lines and this resolution line.
std::vector<uint8_t> RadianceFile(const std::string& variables, const std::string& resolution) {
  const std::string head = "#?RADIANCE\n" + variables + "\n" + resolution + "\n";
  std::vector<uint8_t> bytes(head.begin(), head.end());
  for (int i = 0; i < 64 * 48; ++i) bytes.insert(bytes.end(), {128, 128, 128, 129});
  return bytes;
}

// An EXR or HDR file the program does not read says why: a file whose
// contents are not the format its name says says so, and a well-formed
// Radiance picture of a form not read (XYZE colours, no stated format, rows
// stored bottom up, mirrored or by columns) says that kind is not
// supported, instead of calling either damaged. Data cut short still is
// damaged; the well-formed pictures load.
TEST(EngineRun, AnExrOrHdrFileThatIsNotReadSaysWhyAndOnlyDamagedDataIsCalledCorrupt) {
  testing::ScratchFolder folder;
  FreeImage_Initialise(FALSE);
  SavePicture(FramedFloatPicture(), FIF_HDR, folder / "saved.hdr");
  SavePicture(FramedFloatPicture(), FIF_EXR, folder / "saved.exr");
  SavePicture(FreeImage_Allocate(64, 48, 24), FIF_PNG, folder / "png.exr");
  const std::string rgbe = "FORMAT=32-bit_rle_rgbe\n";
  test_support::WriteBytes(folder / "flat.hdr", RadianceFile(rgbe, "-Y 48 +X 64"));
  test_support::WriteBytes(folder / "xyze.hdr", RadianceFile("FORMAT=32-bit_rle_xyze\n", "-Y 48 +X 64"));
  test_support::WriteBytes(folder / "no-format.hdr", RadianceFile("EXPOSURE=1.0\n", "-Y 48 +X 64"));
  test_support::WriteBytes(folder / "bottom-up.hdr", RadianceFile(rgbe, "+Y 48 +X 64"));
  test_support::WriteBytes(folder / "mirrored.hdr", RadianceFile(rgbe, "-Y 48 -X 64"));
  test_support::WriteBytes(folder / "columns.hdr", RadianceFile(rgbe, "+X 64 -Y 48"));
  fs::copy_file(folder / "saved.hdr", folder / "radiance.exr");
  fs::copy_file(folder / "saved.exr", folder / "exr.hdr");
  fs::copy_file(folder / "png.exr", folder / "png.hdr");
  std::vector<uint8_t> cut = RadianceFile(rgbe, "-Y 48 +X 64");
  cut.resize(cut.size() / 2);
  test_support::WriteBytes(folder / "cut.hdr", cut);
  ASSERT_TRUE(platform::ReadRegularFile(folder / "saved.exr", &cut, 1 << 20));
  cut.resize(cut.size() / 2);
  test_support::WriteBytes(folder / "cut.exr", cut);

  const struct {
    const char* name;
    const char* error;  // null: loads
  } cases[] = {
      {"saved.hdr", nullptr},
      {"saved.exr", nullptr},
      {"flat.hdr", nullptr},
      {"xyze.hdr", kHdrKindMessage},
      {"no-format.hdr", kHdrKindMessage},
      {"bottom-up.hdr", kHdrKindMessage},
      {"mirrored.hdr", kHdrKindMessage},
      {"columns.hdr", kHdrKindMessage},
      {"radiance.exr", kNotExrMessage},
      {"png.exr", kNotExrMessage},
      {"exr.hdr", kNotHdrMessage},
      {"png.hdr", kNotHdrMessage},
      {"cut.hdr", kCorruptFileMessage},
      {"cut.exr", kCorruptFileMessage},
  };
  std::vector<std::string> files;
  for (const auto& c : cases) files.push_back((folder / c.name).string());
  const auto lines = OutputLines(testing::RunTool(testing::EngineDriver(), files));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (cases[i].error == nullptr) {
      EXPECT_TRUE(Has(lines[i], "\"ok\":true,\"width\":64,\"height\":48")) << lines[i];
    } else {
      EXPECT_TRUE(Has(lines[i], "\"ok\":false,\"error\":\"" + std::string(cases[i].error) + "\"")) << lines[i];
    }
  }
}

// exiftool's DateTimeOriginal of a file, in the form of the EXIF dates;
// empty when it has none or exiftool is missing.
std::string ExiftoolDate(const fs::path& file) {
  if (!testing::ToolAvailable("exiftool")) return {};
  const std::vector<std::string> lines = OutputLines(
      testing::RunTool("exiftool", {"-s", "-s", "-s", "-d", "%Y:%m:%d %H:%M:%S", "-DateTimeOriginal", file.string()}));
  return lines.empty() ? std::string() : lines[0];
}

// The line carries the "Date taken" text the side panel shows, the camera's
// own time in every zone: a DNG's EXIF text as stored, and a Canon CRW
// file's count of seconds as exiftool reads it (that count once went
// through the machine's zone: New York showed five hours early, and a zone
// across the date line the next day). A file without a date shows none.
class EngineRunDates : public testing::EveryZoneTest {};
HALVEX_IN_EVERY_ZONE(EngineRunDates);

TEST_P(EngineRunDates, TheLineCarriesTheDateTakenInTheCamerasOwnTime) {
  testing::ScratchFolder folder;
  test_support::TestDngOptions dated;
  dated.dateTaken = "2021:07:04 17:39:26";
  test_support::WriteBytes(folder / "dated.dng", test_support::MakeTestDng(dated));
  test_support::WriteBytes(folder / "undated.dng", test_support::MakeTestDng(test_support::TestDngOptions{}));
  std::vector<std::pair<fs::path, std::string>> expected = {{folder / "dated.dng", "2021:07:04 17:39:26"},
                                                            {folder / "undated.dng", ""}};
  for (const fs::path& sample : testing::raw_samples(uintmax_t(kMinimumRawFileBytes))) {
    if (platform::LowerExtension(sample) != "crw") continue;
    const std::string date = ExiftoolDate(sample);
    if (!date.empty()) expected.emplace_back(sample, date);
  }
  std::vector<std::string> arguments = {"--demosaic", "3"};
  for (const auto& [file, date] : expected) arguments.push_back(file.string());
  const auto lines = OutputLines(testing::RunTool(testing::EngineDriver(), arguments));
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto members = test_support::JsonLineReader(lines[i]).Object();
    ASSERT_TRUE(members.has_value()) << lines[i];
    EXPECT_EQ(members->at("ok"), "true") << lines[i];
    ASSERT_EQ(members->count("date_taken"), 1u) << lines[i];
    EXPECT_EQ(members->at("date_taken"), expected[i].second) << expected[i].first;
  }
}

// A file of 3 GB costs the memory of what its format reaches, not its size:
// zeros named as a DNG are refused after their first bytes, and a small DNG
// padded to 3 GB loads as the DNG it is. (Sparse files: no disk is used.)
TEST(EngineRun, AThreeGigabyteFileCostsWhatItsFormatReaches) {
  testing::ScratchFolder folder;
  test_support::TestDngOptions options;
  options.cols = 640;
  options.rows = 480;
  test_support::WriteBytes(folder / "padded.dng", test_support::MakeTestDng(options));
  fs::resize_file(folder / "padded.dng", uintmax_t(3) << 30);
  test_support::WriteBytes(folder / "zeros.dng", {});
  fs::resize_file(folder / "zeros.dng", uintmax_t(3) << 30);
  for (const char* name : {"zeros.dng", "padded.dng"}) {
    SCOPED_TRACE(name);
    const auto lines =
        OutputLines(testing::RunTool(testing::EngineDriver(), {"--demosaic", "3", (folder / name).string()}));
    ASSERT_EQ(lines.size(), 1u);
    if (std::string(name) == "zeros.dng") {
      EXPECT_TRUE(Has(lines[0], "\"error\":\"The file is not a raw image.\"")) << lines[0];
    } else {
      EXPECT_TRUE(Has(lines[0], "\"ok\":true,\"width\":624,\"height\":464")) << lines[0];
    }
    const size_t at = lines[0].find("\"peak_rss_mb\":");
    ASSERT_NE(at, std::string::npos) << lines[0];
    // The engine's own tables and the picture: far below the file's 3 GB.
    EXPECT_LT(std::atof(lines[0].c_str() + at + 14), 256.0) << lines[0];
  }
}

TEST(EngineRun, SampleFilesLoad) {
  const fs::path samples = fs::path(HALVEX_SAMPLES_DIR);
  if (!fs::exists(samples / "dng")) GTEST_SKIP() << "no sample folder at " << samples;
  // The decoder's PPG keeps the run short; the engine tests cover the other methods.
  std::vector<std::string> files = {"--demosaic", "3"};
  for (const auto& entry : fs::directory_iterator(samples / "dng"))
    if (entry.path().extension() == ".dng") files.push_back(entry.path().string());
  const fs::path crw = samples / "digicam_corpus/Canon_PowerShot_S40_CRW_0101.CRW";
  if (fs::exists(crw)) files.push_back(crw.string());
  const auto lines = OutputLines(testing::RunTool(testing::EngineDriver(), files));
  ASSERT_EQ(lines.size(), files.size() - 2);
  for (const std::string& line : lines) EXPECT_TRUE(Has(line, "\"ok\":true")) << line;
}

// Every shared sample the engine opens is saved through the driver with a
// sidecar that moves every setting it holds away from its default, inside
// its slider's range: each save succeeds and shows a picture, not one colour.
TEST(EngineRun, EverySampleSavesWithEverySidecarSettingMoved) {
  const fs::path samples = fs::path(HALVEX_SAMPLES_DIR);
  if (!fs::exists(samples)) GTEST_SKIP() << "no sample folder at " << samples;
  const std::vector<fs::path> files = testing::raw_samples(uintmax_t(kMinimumRawFileBytes));
  ASSERT_FALSE(files.empty());

  // Each number 30% of the way from its default to the nearer end of its
  // range (the upper one when both are as near): moved, yet not so far that
  // a fair picture turns white under the crop.
  std::string properties = "<qvx:Version>2</qvx:Version>";
  for (const testing::SidecarNumber& n : testing::SidecarNumbers()) {
    const float end = n.maximum - n.absent <= n.absent - n.minimum ? n.maximum : n.minimum;
    properties += "<qvx:" + n.name + ">" + std::to_string(n.absent + 0.3f * (end - n.absent)) + "</qvx:" + n.name + ">";
  }
  properties +=
      "<qvx:Temperature>4300</qvx:Temperature><qvx:Grayscale>True</qvx:Grayscale><qvx:Angle>0.1</qvx:Angle>"
      "<qvx:Selection>True</qvx:Selection><qvx:CenterX>180</qvx:CenterX><qvx:CenterY>140</qvx:CenterY>"
      "<qvx:ClipWidth>220</qvx:ClipWidth><qvx:ClipHeight>160</qvx:ClipHeight><xmp:Rating>3</xmp:Rating>";

  testing::ScratchFolder folder;
  std::vector<std::string> arguments = {"--demosaic", "3"};
  std::vector<fs::path> outputs;
  for (size_t i = 0; i < files.size(); ++i) {
    const fs::path copy = folder.path() / (std::to_string(i) + "-" + files[i].filename().string());
    fs::copy_file(files[i], copy);
    testing::WriteSidecarFor(copy, properties);
    outputs.push_back(folder.path() / (std::to_string(i) + ".png"));
    arguments.insert(arguments.end(), {"--export", outputs.back().string(), copy.string()});
  }
  const auto lines = OutputLines(testing::RunTool(testing::EngineDriver(), arguments));
  ASSERT_EQ(lines.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].string());
    EXPECT_TRUE(Has(lines[i], "\"export_ok\":true")) << lines[i];
    testing::LoadedPicture picture;
    if (!picture.Load(outputs[i])) {
      ADD_FAILURE() << "no picture saved";
      continue;
    }
    // The crop's size, turned by the angle's few degrees.
    EXPECT_GT(picture.width(), 100);
    EXPECT_GT(picture.height(), 80);
    EXPECT_GT(picture.GreenRange(), 16) << "a flat picture";
  }
}

// Names as photographers write them (accented, Asian, an emoji, bytes that
// are not UTF-8, 255 bytes) pass through the driver as through the window,
// in the "C" locale and in a UTF-8 one alike: the picture opens, a turn is
// written into its sidecar beside it, the picture is saved under a name of
// the same kind (as long as the picture's own), and the next run reads the
// turn back from the sidecar. Every line is one valid JSON object in UTF-8
// that names the files as they are shown.
TEST(EngineRun, NamesAsPhotographersWriteThemOpenSaveAndKeepTheirSidecarsInEveryLocale) {
  test_support::TestDngOptions options;
  options.cols = 404;  // 388 x 384 once the border is off: a turn shows in the saved size
  const std::vector<uint8_t> dng = test_support::MakeTestDng(options);
  for (const char* locale : {"C", "C.UTF-8"}) {
    for (const test_support::NameCase& c : test_support::PhotographerNames()) {
      SCOPED_TRACE(std::string(locale) + ", " + c.title);
      testing::ScratchFolder scratch;
      const fs::path folder = scratch / c.folder;
      fs::create_directories(folder);
      const fs::path picture = folder / (c.base + ".dng");
      test_support::WriteBytes(picture, dng);
      const fs::path tiff = folder / (c.base + ".tif"), png = folder / (c.base + ".png");
      auto run = [&](const std::vector<std::string>& arguments, int* status) {
        std::vector<std::string> command = {"LANG=" + std::string(locale), "LC_ALL=" + std::string(locale),
                                            testing::EngineDriver()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return OutputLines(testing::RunTool("env", command, status));
      };
      auto expectLine = [&](const std::string& line, const fs::path& output) {
        const auto members = test_support::ReadJsonLine(line);
        ASSERT_TRUE(members.has_value()) << "not one valid JSON object in UTF-8: " << line;
        EXPECT_EQ(members->at("file"), platform::DisplayName(picture));
        EXPECT_EQ(members->at("ok"), "true") << line;
        if (!output.empty()) {
          EXPECT_EQ(members->at("export_ok"), "true") << line;
          EXPECT_EQ(members->at("output"), platform::DisplayName(output));
          EXPECT_EQ(members->count("export_error"), 0u) << line;
        }
      };

      int status = -1;
      const auto opened = run({picture.native()}, &status);
      EXPECT_EQ(status, 0);
      ASSERT_EQ(opened.size(), 1u);
      expectLine(opened[0], {});

      const auto turned = run({"--rotate-right", "--export", tiff.native(), picture.native()}, &status);
      EXPECT_EQ(status, 0);
      ASSERT_EQ(turned.size(), 1u);
      expectLine(turned[0], tiff);
      const std::vector<uint8_t> sidecar = testing::read_file(SidecarPathFor(picture));
      EXPECT_NE(std::string(sidecar.begin(), sidecar.end()).find("Angle>1.5707"), std::string::npos)
          << "the turn is not in the sidecar";

      const auto saved = run({"--export", png.native(), picture.native()}, &status);
      EXPECT_EQ(status, 0);
      ASSERT_EQ(saved.size(), 1u);
      expectLine(saved[0], png);
      for (const fs::path& output : {tiff, png}) {
        testing::LoadedPicture written;
        ASSERT_TRUE(written.Load(output)) << platform::DisplayName(output);
        EXPECT_EQ(written.width(), 384) << "the turn read from the sidecar";
        EXPECT_EQ(written.height(), 388);
      }
      // The picture, its sidecar and the two saves; no temporary file is left.
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().native());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{c.base + ".dng", c.base + ".png", c.base + ".tif", c.base + ".xmp"}));
    }
  }
}

// The sidecar's text in UTF-32 of the byte order, with a byte-order mark
// when asked.
std::string Utf32(const std::string& ascii, bool big, bool mark) {
  return testing::Encoded(testing::Characters(ascii), {"UTF-32", 4, big, mark});
}

// A sidecar another program wrote in UTF-32 beside the picture is read as
// its UTF-8 form: the picture saves with its brightness and its quarter turn,
// pixel for pixel as with the UTF-8 sidecar, and nothing is said of the
// sidecar. A turn then writes it back in UTF-8 with the other program's label
// kept and nothing set aside.
TEST(EngineRun, APicturesSidecarInUtf32IsReadAndWrittenBackInUtf8) {
  test_support::TestDngOptions options;
  options.cols = 404;  // 388 x 384 once the border is off: a turn shows in the saved size
  const std::vector<uint8_t> dng = test_support::MakeTestDng(options);
  const std::string packet = testing::SidecarPacket(
      "<qvx:Brightness>1.5</qvx:Brightness><qvx:Angle>1.5707964</qvx:Angle><xmp:Label>Kept</xmp:Label>");
  testing::ScratchFolder folder;
  auto save = [&](const std::string& name, const std::string& sidecar, std::vector<std::string> before = {}) {
    const fs::path picture = folder / (name + ".dng"), saved = folder / (name + ".png");
    test_support::WriteBytes(picture, dng);
    testing::WriteFileText(SidecarPathFor(picture), sidecar);
    before.insert(before.end(), {"--export", saved.string(), picture.string()});
    const auto lines = OutputLines(testing::RunTool(testing::EngineDriver(), before));
    EXPECT_EQ(lines.size(), 1u);
    const std::string line = lines.empty() ? "" : lines[0];
    EXPECT_TRUE(Has(line, "\"export_ok\":true")) << line;
    EXPECT_FALSE(Has(line, "\"warning\"")) << line;
    return saved;
  };
  testing::LoadedPicture expected;
  ASSERT_TRUE(expected.Load(save("utf-8", packet)));
  ASSERT_EQ(expected.width(), 384) << "the turn of the UTF-8 sidecar";
  ASSERT_EQ(expected.height(), 388);
  for (const bool big : {false, true}) {
    for (const bool mark : {false, true}) {
      const std::string name = std::string(big ? "utf-32be" : "utf-32le") + (mark ? "-with-a-mark" : "");
      SCOPED_TRACE(name);
      testing::LoadedPicture saved;
      ASSERT_TRUE(saved.Load(save(name, Utf32(packet, big, mark))));
      ASSERT_EQ(saved.width(), expected.width());
      ASSERT_EQ(saved.height(), expected.height());
      EXPECT_EQ(testing::DifferingSamples(saved, expected), 0);

      // The turn writes the sidecar: UTF-8 now, the other program's label kept.
      save(name + "-turned", Utf32(packet, big, mark), {"--rotate-right"});
      const fs::path sidecar = SidecarPathFor(folder / (name + "-turned.dng"));
      const std::string written = testing::FileText(sidecar);
      EXPECT_EQ(written.find('\0'), std::string::npos) << "not UTF-8";
      EXPECT_TRUE(Has(written, "<xmp:Label>Kept</xmp:Label>")) << written;
      EXPECT_TRUE(Has(written, "<qvx:Brightness>1.500000</qvx:Brightness>")) << written;
      EXPECT_TRUE(Has(written, "<qvx:Angle>3.141593</qvx:Angle>")) << written;
      EXPECT_FALSE(fs::exists(KeptAsidePathFor(sidecar)));
    }
  }
}

// What a turn of the picture through the driver says, and what its sidecar
// then holds: the picture's line, its "warning" member (empty for none), the
// text of the file at `written` and the lines of the files after it.
struct TurnedPicture {
  std::string line, warning, written;
  std::vector<std::string> after;
};
TurnedPicture TurnPicture(const fs::path& picture, const fs::path& written, const std::vector<std::string>& wrapper,
                          const std::vector<std::string>& after = {}) {
  std::vector<std::string> command = wrapper;
  const fs::path saved = fs::path(picture).replace_extension(".png");
  command.insert(command.end(),
                 {testing::EngineDriver(), "--rotate-right", "--export", saved.string(), picture.string()});
  command.insert(command.end(), after.begin(), after.end());
  const std::string tool = command.front();
  command.erase(command.begin());
  const auto lines = OutputLines(testing::RunTool(tool, command));
  TurnedPicture turned;
  EXPECT_FALSE(lines.empty());
  turned.line = lines.empty() ? "" : lines[0];
  if (!lines.empty()) turned.after.assign(lines.begin() + 1, lines.end());
  const auto members = test_support::ReadJsonLine(turned.line);
  EXPECT_TRUE(members.has_value()) << turned.line;
  if (members && members->count("warning")) turned.warning = members->at("warning");
  turned.written = testing::FileText(written);
  return turned;
}

// A picture's sidecar gets the same answer through the driver in every
// encoding another program may write: a byte-order mark alone is replaced
// by the turn without a word; U+0000 in a value is read as a space, the
// sidecar's brightness kept and its label written back; a lone surrogate is
// warned about as not valid Unicode and kept aside, and the turn is written
// in a new sidecar.
TEST(EngineRun, APicturesSidecarGetsTheSameAnswerInEveryEncoding) {
  test_support::TestDngOptions options;
  options.cols = 404;
  const std::vector<uint8_t> dng = test_support::MakeTestDng(options);
  auto labelled = [](std::u32string label) {
    std::u32string text =
        testing::Characters(testing::SidecarPacket("<qvx:Brightness>1.5</qvx:Brightness><xmp:Label>@</xmp:Label>"));
    text.replace(text.find(U">@<") + 1, 1, label);
    return text;
  };
  // Each row in one form of every code unit's size; the rows together take
  // both byte orders, with and without a mark.
  const struct {
    const char* what;
    std::u32string text;
    std::vector<const char*> forms;
    const char* reason;  // null when nothing is said
    const char* written;
  } cases[] = {
      {"a byte-order mark alone",
       U"",
       {"UTF-8 with a mark", "UTF-16LE with a mark", "UTF-32BE with a mark"},
       nullptr,
       "<qvx:Brightness>1.000000</qvx:Brightness>"},
      {"U+0000 in a value",
       labelled(std::u32string{U'a', U'\0', U'b'}),
       {"UTF-8", "UTF-16BE", "UTF-32LE with a mark"},
       nullptr,
       "<qvx:Brightness>1.500000</qvx:Brightness>"},
      {"a lone surrogate",
       labelled(std::u32string{U'a', char32_t(0xDC00), U'b'}),
       {"UTF-8 with a mark", "UTF-16LE", "UTF-32BE"},
       "Its text is not valid Unicode",
       "<qvx:Brightness>1.000000</qvx:Brightness>"},
  };
  testing::ScratchFolder folder;
  int number = 0;
  for (const auto& c : cases) {
    for (const testing::TextForm& form : testing::kTextForms) {
      if (std::find_if(c.forms.begin(), c.forms.end(),
                       [&](const char* name) { return name == std::string(form.name); }) == c.forms.end())
        continue;
      SCOPED_TRACE(std::string(c.what) + ", " + form.name);
      const fs::path picture = folder / ("picture-" + std::to_string(++number) + ".dng");
      const fs::path sidecar = SidecarPathFor(picture);
      test_support::WriteBytes(picture, dng);
      const std::string bytes = testing::Encoded(c.text, form);
      testing::WriteFileText(sidecar, bytes);
      const TurnedPicture turned = TurnPicture(picture, sidecar, {});
      EXPECT_TRUE(Has(turned.line, "\"export_ok\":true")) << turned.line;
      EXPECT_EQ(turned.warning, c.reason ? std::string(kSidecarReadWarning) + "\n" + c.reason + ": " + sidecar.string()
                                         : std::string());
      EXPECT_TRUE(Has(turned.written, "<qvx:Angle>1.570796</qvx:Angle>")) << turned.written;
      EXPECT_TRUE(Has(turned.written, c.written)) << turned.written;
      if (c.text.find(U'\0') != std::u32string::npos) {
        EXPECT_TRUE(Has(turned.written, "<xmp:Label>a b</xmp:Label>")) << turned.written;
      }
      EXPECT_EQ(testing::FileText(KeptAsidePathFor(sidecar)), c.reason ? bytes : "");
    }
  }
}

// The driver turns a frame, then a renamer moves the raw files without
// their sidecars (`mv IMG_0304.dng IMG_0999.dng; mv IMG_0101.dng
// IMG_0304.dng`, another frame of the same second): turned again, the frame
// that took the name does not take the first frame's turn, the line's
// warning says why, and the first frame's sidecar is kept aside whole. A
// camera's file and the DNG converted from it (c.CRW and c.dng) share
// their sidecar: the second turn adds to the first, without a word.
TEST(EngineRun, AnotherFramesSidecarIsNotAppliedAndIsKeptAsideWhileTheConvertedDngSharesItsOwn) {
  testing::ScratchFolder folder;
  const fs::path picture = folder / "IMG_0304.dng", sidecar = SidecarPathFor(picture);
  test_support::WriteBytes(picture, test_support::BurstFrame(0));
  test_support::WriteBytes(folder / "IMG_0101.dng", test_support::BurstFrame(1));
  const TurnedPicture first = TurnPicture(picture, sidecar, {});
  EXPECT_EQ(first.warning, "");
  ASSERT_TRUE(Has(first.written, "<qvx:Angle>1.570796</qvx:Angle>")) << first.written;
  fs::rename(picture, folder / "IMG_0999.dng");
  fs::rename(folder / "IMG_0101.dng", picture);

  const TurnedPicture second = TurnPicture(picture, sidecar, {});
  EXPECT_TRUE(Has(second.line, "\"export_ok\":true")) << second.line;
  EXPECT_EQ(second.warning, OtherPhotographReason(RecordedPhotograph(OtherPhotographPathFor(sidecar)), sidecar,
                                                  OtherPhotographPathFor(sidecar)));
  EXPECT_TRUE(Has(second.written, "<qvx:Angle>1.570796</qvx:Angle>")) << "the first frame's turn was taken\n"
                                                                      << second.written;
  EXPECT_EQ(testing::FileText(OtherPhotographPathFor(sidecar)), first.written);

  const fs::path raw = folder / "c.CRW", converted = folder / "c.dng";
  test_support::WriteBytes(raw, test_support::BurstFrame(0));
  test_support::WriteBytes(converted, test_support::BurstFrame(0, true));
  TurnPicture(raw, SidecarPathFor(raw), {});
  const TurnedPicture shared = TurnPicture(converted, SidecarPathFor(raw), {});
  EXPECT_EQ(shared.warning, "");
  EXPECT_TRUE(Has(shared.written, "<qvx:Angle>3.141593</qvx:Angle>")) << shared.written;
  EXPECT_FALSE(fs::exists(OtherPhotographPathFor(SidecarPathFor(raw))));
}

// A camera that gives no sub-seconds (as every camera of the samples), its
// raw file c.CRW turned through the driver, and beside it a DNG under its
// name: the DNG of another frame of the camera of the same raw size, a
// second, an hour or a day later, and another camera's photograph of the
// same second and size, do not take the raw file's turn: the line's warning
// says why, and the raw file's sidecar is kept aside whole. The DNG
// converted from it by a converter that keeps less of the sensor shares
// it, also once a metadata tool shifted the time of both files between two
// runs, and says nothing.
TEST(EngineRun, ADngSharesTheSidecarOfARawFileWithoutSubSecondsOnlyWhenItIsThatPhotograph) {
  const auto write = [](const fs::path& file, bool converted, const std::string& time,
                        const std::string& model = "Scene", bool keepsLess = false) {
    test_support::TestDngOptions options;
    options.dateTaken = time;
    options.model = model;
    options.lossless = converted;
    if (keepsLess) {
      options.cols = 392;
      options.rows = 396;
    }
    std::vector<uint8_t> bytes = test_support::MakeTestDng(options);
    bytes.resize(std::max<size_t>(bytes.size(), 300000));
    test_support::WriteBytes(file.string() + "_tmp", bytes);
    fs::rename(file.string() + "_tmp", file);
  };
  const struct {
    const char* what;
    std::string time, model;
  } others[] = {
      {"another frame a second later", "2024:05:01 10:00:01", "Scene"},
      {"another frame an hour later", "2024:05:01 11:00:00", "Scene"},
      {"another frame a day later", "2024:05:02 10:00:00", "Scene"},
      {"another camera's photograph of the second", "2024:05:01 10:00:00", "Other"},
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other.what);
    testing::ScratchFolder folder;
    const fs::path raw = folder / "c.CRW", dng = folder / "c.dng", sidecar = SidecarPathFor(raw);
    write(raw, false, "2024:05:01 10:00:00");
    write(dng, true, other.time, other.model);
    const TurnedPicture first = TurnPicture(raw, sidecar, {});
    ASSERT_EQ(first.warning, "");
    const TurnedPicture second = TurnPicture(dng, sidecar, {});
    const fs::path kept = OtherPhotographPathFor(sidecar);
    EXPECT_EQ(second.warning, OtherPhotographReason(RecordedPhotograph(kept), sidecar, kept));
    EXPECT_TRUE(Has(second.written, "<qvx:Angle>1.570796</qvx:Angle>")) << "the raw file's turn was taken\n"
                                                                        << second.written;
    EXPECT_EQ(testing::FileText(kept), first.written);
  }

  testing::ScratchFolder folder;
  const fs::path raw = folder / "c.CRW", dng = folder / "c.dng", sidecar = SidecarPathFor(raw);
  write(raw, false, "2024:05:01 10:00:00");
  write(dng, true, "2024:05:01 10:00:00", "Scene", true);
  TurnPicture(raw, sidecar, {});
  const TurnedPicture shared = TurnPicture(dng, sidecar, {});
  EXPECT_EQ(shared.warning, "");
  EXPECT_TRUE(Has(shared.written, "<qvx:Angle>3.141593</qvx:Angle>")) << shared.written;
  // `exiftool -AllDates+=1 .` between two runs.
  write(raw, false, "2024:05:01 11:00:00");
  write(dng, true, "2024:05:01 11:00:00", "Scene", true);
  const TurnedPicture retimed = TurnPicture(raw, sidecar, {});
  EXPECT_EQ(retimed.warning, "");
  EXPECT_TRUE(Has(retimed.written, "<qvx:Angle>4.712389</qvx:Angle>")) << retimed.written;
  write(raw, false, "2024:05:01 12:00:00");
  write(dng, true, "2024:05:01 12:00:00", "Scene", true);
  const TurnedPicture again = TurnPicture(dng, sidecar, {});
  EXPECT_EQ(again.warning, "");
  EXPECT_TRUE(Has(again.written, "<qvx:Angle>0.000000</qvx:Angle>")) << again.written;
  EXPECT_FALSE(fs::exists(OtherPhotographPathFor(sidecar)));
}

// Pictures whose sidecars are symbolic links to one shared file, as a
// photographer sets them up, turned through the driver: the turn is written
// into the shared file, where the links lead, and the links stay, so that a
// picture linked to the same file opens turned; a shared file that cannot
// be read is warned about and kept aside beside itself. A link that leads
// nowhere a sidecar can be written is the run's warning, with the reason,
// the file and the link, and leaves every file as it was.
TEST(EngineRun, ALinkedSidecarIsWrittenWhereTheLinkLeads) {
  test_support::TestDngOptions options;
  options.cols = 404;  // 388 x 384 once the border is off: a turn shows in the saved size
  const std::vector<uint8_t> dng = test_support::MakeTestDng(options);
  const std::string packet = testing::SidecarPacket("<qvx:Brightness>1.5</qvx:Brightness><xmp:Label>Kept</xmp:Label>");
  const bool asRoot = ::geteuid() == 0;
  if (asRoot && !testing::ToolAvailable("setpriv")) GTEST_SKIP() << "setpriv is needed to run as an ordinary user";
  const struct {
    const char* what;
    const char* link;  // from the picture's folder
    bool shared;       // the link leads to looks/shared.xmp, which holds the packet
    const char* end;   // the file written, from the folder; null when nothing may be
    const char* reason;
    const char* readOnly;  // the file or folder made read-only, from the folder
  } cases[] = {
      {"a relative link", "looks/shared.xmp", true, "looks/shared.xmp", nullptr, nullptr},
      {"a chain of links", "looks/middle.xmp", true, "looks/shared.xmp", nullptr, nullptr},
      {"a link to a file not made yet", "looks/new.xmp", false, "looks/new.xmp", nullptr, nullptr},
      {"a link to a file that is no sidecar", "looks/text.xmp", false, "looks/text.xmp", nullptr, nullptr},
      {"a link to a file that may not be written", "looks/shared.xmp", true, nullptr, "Permission denied: %end",
       "looks/shared.xmp"},
      {"a link into a folder that may not be written", "looks/shared.xmp", true, nullptr, "Permission denied: %end",
       "looks"},
      {"a link into a folder that is not there", "gone/shared.xmp", false, nullptr, "No such file or directory: %end",
       nullptr},
      {"a loop of links", "round.xmp", false, nullptr, "Too many levels of symbolic links: %sidecar", nullptr},
      {"a link to a folder", "looks", false, nullptr, "It is a folder, not a file: %end", nullptr},
      {"a link to a device", "/dev/null", false, nullptr, "It is a device, not a file: %end", nullptr},
      {"a link to the picture itself", "%picture", false, nullptr,
       "It is not named as a sidecar (.xmp) and is not written over: %end", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchFolder scratch;
    const fs::path folder = scratch.path(), looks = folder / "looks";
    fs::create_directories(looks);
    const fs::path picture = folder / "photo.dng", second = folder / "second.dng";
    const fs::path sidecar = SidecarPathFor(picture);
    test_support::WriteBytes(picture, dng);
    test_support::WriteBytes(second, dng);
    if (c.shared) testing::WriteFileText(looks / "shared.xmp", packet);
    testing::WriteFileText(looks / "text.xmp", "not xml");
    fs::create_symlink("shared.xmp", looks / "middle.xmp");
    fs::create_symlink("photo.xmp", folder / "round.xmp");
    const std::string link = std::string(c.link) == "%picture" ? "photo.dng" : c.link;
    fs::create_symlink(link, sidecar);
    fs::create_symlink(link, SidecarPathFor(second));
    std::vector<std::string> wrapper;
    if (c.readOnly) {
      if (asRoot) {
        for (const auto& entry : fs::recursive_directory_iterator(folder))
          ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
      }
      fs::permissions(folder / c.readOnly, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
    // Every file and folder but the links and the saves, with its bytes.
    const auto contents = [&] {
      std::map<fs::path, std::string> files;
      for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_symlink() && entry.path().extension() != ".png")
          files[entry.path()] = testing::FileText(entry.path());
      return files;
    };
    const std::map<fs::path, std::string> before = contents();

    const fs::path end = link.front() == '/' ? fs::path(link) : folder / link;
    // The other picture linked to the same file is opened after the turn.
    const fs::path saved = folder / "second.png";
    const TurnedPicture turned = TurnPicture(picture, c.end ? folder / c.end : fs::path(), wrapper,
                                             {"--export", saved.string(), second.string()});
    EXPECT_TRUE(Has(turned.line, "\"export_ok\":true")) << turned.line;
    std::error_code noLink;
    EXPECT_EQ(fs::read_symlink(sidecar, noLink), link) << "the sidecar is no longer the link";
    if (c.readOnly) fs::permissions(folder / c.readOnly, fs::perms::owner_write, fs::perm_options::add);
    if (!c.end) {
      std::string reason = c.reason;
      if (const size_t at = reason.find("%end"); at != std::string::npos) reason.replace(at, 4, end.string());
      if (const size_t at = reason.find("%sidecar"); at != std::string::npos) reason.replace(at, 8, sidecar.string());
      if (reason.find(sidecar.string()) == std::string::npos)
        reason += " (the sidecar " + sidecar.string() + " is a link to it)";
      EXPECT_TRUE(Has(turned.warning, std::string(kSidecarWriteWarning) + "\n" + reason)) << turned.warning;
      EXPECT_TRUE(contents() == before) << "a file was written, replaced or removed";
      continue;
    }
    EXPECT_TRUE(Has(turned.written, "<qvx:Angle>1.570796</qvx:Angle>")) << turned.written;
    if (c.shared) {
      EXPECT_EQ(turned.warning, "");
      EXPECT_TRUE(Has(turned.written, "<xmp:Label>Kept</xmp:Label>")) << turned.written;
      EXPECT_TRUE(Has(turned.written, "<qvx:Brightness>1.500000</qvx:Brightness>")) << turned.written;
    }
    const bool unreadable = std::string(c.end) == "looks/text.xmp";
    EXPECT_EQ(testing::FileText(KeptAsidePathFor(folder / c.end)), unreadable ? "not xml" : "");
    if (unreadable) {
      EXPECT_TRUE(
          Has(turned.warning, std::string(kSidecarReadWarning) + "\nIt is not well-formed XML: " + sidecar.string()))
          << turned.warning;
    }
    // The other picture linked to the same file opens turned.
    EXPECT_EQ(turned.after.size(), 1u);
    testing::LoadedPicture opened;
    ASSERT_TRUE(opened.Load(saved));
    EXPECT_EQ(opened.width(), 384) << "the second picture is not turned";
    EXPECT_EQ(opened.height(), 388);
  }
}

// The driver started, its lines written into `lines` (none: thrown away) and
// its messages thrown away; -1 when it could not be.
pid_t StartDriver(const std::vector<std::string>& arguments, const fs::path& lines = {}) {
  const std::string program = testing::EngineDriver();
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t driver = ::fork();
  if (driver == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    const int out = lines.empty() ? quiet : ::open(lines.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(quiet, 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return driver;
}

// The driver's wait status once it ended (its output thrown away).
int DriverEndStatus(const std::vector<std::string>& arguments) {
  const pid_t driver = StartDriver(arguments);
  int status = -1;
  if (driver < 0 || ::waitpid(driver, &status, 0) != driver) return -1;
  return status;
}

// A run ended by SIGTERM, SIGINT or SIGHUP while it writes an export leaves
// no temporary file and nothing under the export's name, wherever in the
// write the signal comes: the temporary file just made, after the first, a
// middle and the last band of rows, with every byte written, and flushed and
// closed before its rename. The driver raises the signal on itself at that
// step, where one sent from outside at that moment is handled alike.
TEST(EngineRun, ASignalDuringAnExportLeavesNoTemporaryFile) {
  testing::ScratchFolder folder;
  test_support::TestDngOptions options;
  options.cols = 1000;  // 8-bit rows of 2952 bytes: four bands of them at least, on any number of threads
  options.rows = 700;
  const fs::path image = folder / "picture.dng";
  test_support::WriteBytes(image, test_support::MakeTestDng(options));
  const fs::path output = folder / "out.tif";
  auto temporary = [&] {
    for (const std::string& name : folder.entries())
      if (name.starts_with(".out.tif.") && name.ends_with(".tmp")) return true;
    return false;
  };
  const std::vector<std::string> exportOptions = {"--option", "16BitTIFF=false", "--option", "TIFFCompression=1"};
  // The whole run writes the export and leaves nothing else.
  std::vector<std::string> arguments = exportOptions;
  arguments.insert(arguments.end(), {"--export", output.string(), image.string()});
  int status = DriverEndStatus(arguments);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  ASSERT_TRUE(fs::exists(output));
  ASSERT_FALSE(temporary()) << "a temporary file is left by a whole run";
  const struct {
    const char* step;
    const char* what;
    int signal;
  } points[] = {
      {"opened", "its temporary file made", SIGTERM}, {"band-1", "its first band written", SIGINT},
      {"band-3", "a middle band written", SIGHUP},    {"last-band", "its last band written", SIGTERM},
      {"written", "every byte written", SIGINT},      {"flushed", "flushed and closed, before its rename", SIGHUP}};
  for (const auto& point : points) {
    const std::string where = std::string(point.step) + ":" + std::to_string(point.signal);
    SCOPED_TRACE(where);
    fs::remove(output);
    arguments = exportOptions;
    arguments.insert(arguments.end(), {"--raise-in-export", where, "--export", output.string(), image.string()});
    status = DriverEndStatus(arguments);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the export ended without reaching the step: status " << status;
    EXPECT_EQ(WTERMSIG(status), point.signal);
    EXPECT_FALSE(temporary()) << "a temporary file is left by signal " << point.signal << " with the export "
                              << point.what;
    EXPECT_FALSE(fs::exists(output)) << "an export under its name from a run ended with the export " << point.what;
  }
}

// Another program files the export's folder away (`mkdir 2026; mv out
// 2026/`) once the export is flushed and closed, just before its rename (the
// driver stops itself there): the export is refused, saying that its folder
// is no longer there, and leaves no temporary file, as large as the export,
// where the folder went.
TEST(EngineRun, AnExportWhoseFolderIsFiledAwayBeforeItsRenameLeavesNoTemporaryFile) {
  testing::ScratchFolder folder;
  const fs::path image = folder / "picture.dng", out = folder / "out", output = out / "picture.tif";
  const fs::path lines = folder / "lines.txt";
  test_support::WriteBytes(image, test_support::MakeTestDng(test_support::TestDngOptions{}));
  fs::create_directories(out);
  fs::create_directories(folder / "2026");
  const pid_t driver = StartDriver(
      {"--raise-in-export", "flushed:" + std::to_string(SIGSTOP), "--export", output.string(), image.string()}, lines);
  ASSERT_GE(driver, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(driver, &status, WUNTRACED), driver);
  if (!WIFSTOPPED(status)) FAIL() << "the driver ended before its export's rename: status " << status;
  fs::rename(out, folder / "2026" / "out");
  ::kill(driver, SIGCONT);
  ASSERT_EQ(::waitpid(driver, &status, 0), driver);
  EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
    if (!entry.is_directory()) files.push_back(entry.path().lexically_relative(folder.path()).string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"lines.txt", "picture.dng"})) << "the export left its temporary file";
  const auto printed = OutputLines(testing::FileText(lines));
  ASSERT_EQ(printed.size(), 1u) << testing::FileText(lines);
  const auto members = test_support::ReadJsonLine(printed[0]);
  ASSERT_TRUE(members.has_value()) << printed[0];
  EXPECT_EQ(members->at("export_ok"), "false") << printed[0];
  ASSERT_EQ(members->count("export_error"), 1u) << printed[0];
  EXPECT_NE(members->at("export_error").find("No such file or directory: " + output.string()), std::string::npos)
      << printed[0];
}

// Whether the process holds the file open.
bool HoldsOpen(pid_t process, const fs::path& file) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(process) + "/fd", error)) {
    std::error_code unreadable;
    if (fs::read_symlink(entry.path(), unreadable) == file) return true;
  }
  return false;
}

// Another program changes the picture while the driver loads it for a turn
// and a save before the next picture's (the driver held still once it has
// read the file): the picture deleted and another photograph of its size
// made in its folder, which the system gives the picture's number, with the
// picture's times (`cp -p a.dng ref; rm a.dng; cp other.dng c.dng; touch -r
// ref c.dng`), or the picture renamed. The turn's sidecar write finds the
// name without the picture and is held: the other photograph's own sidecar
// keeps its label (it took the turn, run after run), nothing is written
// under the old name, and the line's warning says the picture is gone; a
// renamed picture gets the turn in a sidecar beside it, its own sidecar
// going along with what another program put in it, and the warning says
// where it went. Each case is a test of its own: the one that needs the
// picture's number given to another file skips alone, saying why, on a disk
// that does not give it.
struct HeldWriteCase {
  const char* name;
  bool replaced;    // else renamed to a_best.dng
  bool ownSidecar;  // the picture had a sidecar, labelled by another program
};

class EngineRunHeldWrite : public ::testing::TestWithParam<HeldWriteCase> {};

TEST_P(EngineRunHeldWrite, ASidecarWriteHeldBecauseThePictureWentIsTheLinesWarningAndGoesOnlyBesideThePicture) {
  const HeldWriteCase& c = GetParam();
  test_support::TestDngOptions options;
  options.cols = 3000;
  options.rows = 2000;
  options.dateTaken = "2024:05:01 10:00:00";
  const std::vector<uint8_t> picture = test_support::MakeTestDng(options);
  std::vector<uint8_t> other = picture;
  other[other.size() * 3 / 4] ^= 0x01;
  testing::ScratchFolder folder;
  const fs::path image = folder / "a.dng", made = folder / "c.dng", best = folder / "a_best.dng";
  const fs::path output = folder / "out.tif", lines = folder / "lines.txt";
  // The next picture of the run, whose load settles what was left of the
  // one before.
  const fs::path next = folder / "z.dng", nextOutput = folder / "z.tif";
  test_support::WriteBytes(next, test_support::MakeTestDng(test_support::TestDngOptions{}));
  const std::string label =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/"
      "22-rdf-syntax-ns#\"><rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
      "xmp:Label=\"Other\"/></rdf:RDF></x:xmpmeta>\n";
  testing::WriteFileText(SidecarPathFor(made), label);
  const std::string own =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/"
      "22-rdf-syntax-ns#\"><rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
      "xmp:Label=\"Mine\"/></rdf:RDF></x:xmpmeta>\n";
  pid_t driver = -1;
  int status = 0;
  // Starts the driver on the folder as set up and holds it still once it
  // has read the picture and closed it, before the load has ended (the
  // turn's write comes after it): the picture's number is free for the next
  // file then. False when that moment went by between two looks, or was
  // seen only once the driver had written the sidecar, as it can be on a
  // busy machine; what the driver wrote is then taken away for the next
  // try.
  const auto startAndHold = [&]() -> bool {
    std::error_code ignored;
    for (const fs::path& written : {SidecarPathFor(image), SidecarPathFor(next), output, nextOutput, lines, made, best})
      fs::remove(written, ignored);
    test_support::WriteBytes(image, picture);
    if (c.ownSidecar) testing::WriteFileText(SidecarPathFor(image), own);
    driver = StartDriver(
        {"--rotate-right", "--export", output.string(), image.string(), "--export", nextOutput.string(), next.string()},
        lines);
    if (driver < 0) return false;
    bool seenOpen = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
      if (::waitpid(driver, &status, WNOHANG) == driver) return false;
      const bool open = HoldsOpen(driver, image);
      seenOpen = seenOpen || open;
      if (seenOpen && !open) {
        ::kill(driver, SIGSTOP);
        if (::waitpid(driver, &status, WUNTRACED) != driver || !WIFSTOPPED(status)) break;
        // Held before the turn's write, or the poll saw the close only
        // after the driver had gone on to write the sidecar.
        std::error_code unread;
        const bool untouched = fs::exists(SidecarPathFor(image), unread) == c.ownSidecar &&
                               (!c.ownSidecar || testing::FileText(SidecarPathFor(image)) == own);
        if (untouched) return true;
        break;
      }
      ::usleep(200);
    }
    // No driver is left running into the next try.
    ::kill(driver, SIGKILL);
    ::waitpid(driver, &status, 0);
    return false;
  };
  // A busy disk can give the freed number to another program's file first:
  // the whole run is tried again a few times before the case skips.
  test_support::NumberTaken taken;
  for (int run = 0; run < 3; ++run) {
    bool held = false;
    for (int attempt = 0; attempt < 10 && !held; ++attempt) held = startAndHold();
    if (!held) {
      FAIL() << "the driver was never held between reading the picture and its sidecar write, in 10 tries: "
                "each time it had written the sidecar before it was seen to close the picture, or the moment "
                "went by between two looks";
    }
    if (c.replaced) {
      taken = test_support::ReplaceTakingItsNumber(image, made, std::string(other.begin(), other.end()));
    } else {
      fs::rename(image, best);
    }
    ::kill(driver, SIGCONT);
    ASSERT_EQ(::waitpid(driver, &status, 0), driver);
    if (!c.replaced || taken) break;
  }
  if (c.replaced && !taken) GTEST_SKIP() << "in 3 runs of the driver, " << taken.failure;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  const auto printed = OutputLines(testing::FileText(lines));
  ASSERT_EQ(printed.size(), 2u);
  const auto members = test_support::ReadJsonLine(printed[0]);
  ASSERT_TRUE(members.has_value()) << printed[0];
  EXPECT_EQ(members->at("export_ok"), "true") << printed[0];
  EXPECT_FALSE(fs::exists(SidecarPathFor(image))) << "a sidecar beside no picture";
  EXPECT_EQ(testing::FileText(SidecarPathFor(made)), label) << "the other photograph's sidecar was written";
  ASSERT_EQ(members->count("warning"), 1u) << "no warning for the held write: " << printed[0];
  if (c.replaced) {
    EXPECT_EQ(members->at("warning"), PictureGoneMessage(image, false)) << printed[0];
  } else {
    EXPECT_NE(members->at("warning").find("was renamed or moved by another program; it is now \"" +
                                          platform::DisplayName(best) + "\""),
              std::string::npos)
        << printed[0];
    EXPECT_NE(testing::FileText(SidecarPathFor(best)).find("Angle>1.5707"), std::string::npos)
        << "the turn did not go beside the renamed picture";
    if (c.ownSidecar) {
      EXPECT_NE(testing::FileText(SidecarPathFor(best)).find("Mine"), std::string::npos)
          << "another program's label did not go along";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PictureWent, EngineRunHeldWrite,
                         ::testing::Values(HeldWriteCase{"DeletedAndAnotherPhotographGivenItsNumberAndTimes", true,
                                                         false},
                                           HeldWriteCase{"Renamed", false, false},
                                           HeldWriteCase{"RenamedWithItsSidecarLeftBehind", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvex
