// Exports through the headless driver, saved through the controller as the
// strip toolbar saves: formats and options checked with exiftool, geometry
// and colour planes with the image library. A small synthetic DNG serves
// where the picture's size is not the point; the camera's EXIF and the
// sample files come from the sample folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <FreeImage.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "rawconverterlib/settings/xmp_sidecar.h"
#include "support/engine_files.h"
#include "support/export_files.h"
#include "support/file_faults.h"
#include "support/json_line.h"
#include "support/pictures_of_every_form.h"
#include "support/run_tool.h"
#include "support/sample_files.h"
#include "support/sidecar_properties.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using testing::LoadedPicture;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The number after "key": in the driver's line; -1 when absent.
long Number(const std::string& line, const std::string& key) {
  const size_t at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  return std::strtol(line.c_str() + at + key.size() + 3, nullptr, 10);
}

// A sidecar's quarter turn and crop of 400 x 300 along the turned picture's
// axes, for the 640 x 480 picture of the tests.
constexpr const char* kTurnAndCrop =
    "<qvx:Version>2</qvx:Version><qvx:Angle>1.5707964</qvx:Angle>"
    "<qvx:Selection>True</qvx:Selection><qvx:CenterX>232</qvx:CenterX>"
    "<qvx:CenterY>232</qvx:CenterY><qvx:ClipWidth>400</qvx:ClipWidth>"
    "<qvx:ClipHeight>300</qvx:ClipHeight>";

// The decoder's PPG keeps the runs short: no test here checks the demosaic.
const std::vector<std::string> kQuickDemosaic = {"--demosaic", "3"};

// One export of a run: the output and the options set before it (they hold
// for the later exports of the run too).
struct ExportCase {
  fs::path output;
  std::vector<std::string> options;
};

class ExportDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::TestDngOptions options;
    options.cols = 640;
    options.rows = 480;
    image_ = folder_.path() / "photo.dng";
    test_support::WriteBytes(image_, test_support::MakeTestDng(options));
  }

  // Runs the driver once on the image: it loads the image once and saves it
  // to each output in turn. Returns its lines, one an export.
  std::vector<std::string> Export(const std::vector<ExportCase>& exports) {
    std::vector<std::string> arguments = kQuickDemosaic;
    for (const ExportCase& e : exports) {
      for (const std::string& option : e.options) {
        arguments.push_back("--option");
        arguments.push_back(option);
      }
      arguments.push_back("--export");
      arguments.push_back(e.output.string());
    }
    arguments.push_back(image_.string());
    int status = -1;
    const std::vector<std::string> lines =
        testing::OutputLines(testing::RunTool(testing::EngineDriver(), arguments, &status));
    EXPECT_EQ(lines.size(), exports.size());
    for (const std::string& line : lines) EXPECT_TRUE(Has(line, "\"export_ok\":true")) << line;
    EXPECT_EQ(status, 0);
    return lines;
  }
  std::string Export(const fs::path& output, std::vector<std::string> options = {}) {
    const std::vector<std::string> lines = Export({{output, std::move(options)}});
    return lines.empty() ? std::string() : lines[0];
  }

  // exiftool's tags of each file, in the order given (one run for all).
  std::vector<std::string> Exif(const std::vector<fs::path>& files, const std::vector<std::string>& tags) {
    std::vector<std::string> arguments = {"-s"};
    for (const std::string& tag : tags) arguments.push_back("-" + tag);
    for (const fs::path& file : files) arguments.push_back(file.string());
    const std::string text = testing::RunTool("exiftool", arguments);
    if (files.size() == 1) return {text};
    std::vector<std::string> each;
    for (const fs::path& file : files) {
      const size_t at = text.find("======== " + file.string() + "\n");
      const size_t next = at == std::string::npos ? at : text.find("========", at + 9);
      each.push_back(at == std::string::npos ? std::string()
                                             : text.substr(at, next == std::string::npos ? next : next - at));
    }
    return each;
  }

  testing::ScratchFolder folder_;
  fs::path image_;
};

// The driver's line of one export that is to fail, and its exit status. A
// wrapper (a shell, setpriv) runs the driver when given: its first word is
// the program, the driver's path and arguments follow its words.
struct FailedExport {
  int status = -1;
  std::string line;
};
FailedExport RunFailingExport(const std::vector<std::string>& wrapper, const fs::path& output, const fs::path& image) {
  std::vector<std::string> arguments(wrapper.begin() + (wrapper.empty() ? 0 : 1), wrapper.end());
  if (!wrapper.empty()) arguments.push_back(testing::EngineDriver());
  for (const std::string& a : kQuickDemosaic) arguments.push_back(a);
  for (const std::string& a : {std::string("--export"), output.string(), image.string()}) arguments.push_back(a);
  FailedExport run;
  const std::vector<std::string> lines = testing::OutputLines(
      testing::RunTool(wrapper.empty() ? testing::EngineDriver() : wrapper.front(), arguments, &run.status));
  if (!lines.empty()) run.line = lines.back();
  return run;
}

// A save that cannot be written says why: the line's "error" carries the
// message with the system's reason and the path, and the run ends with
// status 1 (a run whose exports were all written ends with 0).
TEST_F(ExportDriverTest, AFailedExportCarriesTheSystemsReasonAndFailsTheRun) {
  fs::create_directories(folder_ / "taken.tif");
  const struct {
    const char* name;
    std::vector<std::string> wrapper;
    fs::path output;
    const char* reason;
  } cases[] = {
      {"a folder has the name", {}, folder_ / "taken.tif", "Is a directory"},
      {"the folder is missing", {}, folder_ / "missing" / "out.tif", "No such file or directory"},
      // A file size limit (32 KiB, its signal ignored) stands for a full disk.
      {"the disk is full",
       {"sh", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$@\""},
       folder_ / "big.tif",
       "File too large"},
      // The limit itself, as a shell's "ulimit -f" sets it, its signal not ignored.
      {"the file size limit",
       {"sh", "-c", "ulimit -f 64; exec \"$0\" \"$@\""},
       folder_ / "limited.tif",
       "File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FailedExport run = RunFailingExport(c.wrapper, c.output, image_);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.line, "\"ok\":true,")) << run.line;
    EXPECT_TRUE(Has(run.line, "\"export_ok\":false")) << run.line;
    const std::string error = "The image could not be saved.\\n" + std::string(c.reason) + ": " + c.output.string();
    EXPECT_TRUE(Has(run.line, "\"error\":\"" + error + "\"")) << run.line;
  }
  EXPECT_TRUE(fs::is_directory(folder_ / "taken.tif"));
  EXPECT_FALSE(fs::exists(folder_ / "big.tif"));
  EXPECT_FALSE(fs::exists(folder_ / "limited.tif"));
  for (const auto& entry : fs::directory_iterator(folder_.path()))
    EXPECT_FALSE(entry.path().extension() == ".tmp") << "left behind: " << entry.path();
}

// A size the format or the free memory cannot take is refused before the
// picture is made: the line says what failed and why, the run fails, and the
// driver's memory stays that of the load. A size the dialog does not offer
// is no option at all.
TEST_F(ExportDriverTest, ASizeTheFormatOrTheMemoryCannotTakeIsRefusedBeforeItIsMade) {
  int status = -1;
  for (const char* value :
       {"ResizeValue=0", "ResizeValue=-3", "ResizeValue=10001", "JPEGQuality=0", "JPEGQuality=101"}) {
    testing::RunTool(testing::EngineDriver(),
                     {"--option", value, "--export", (folder_ / "x.jpg").string(), image_.string()}, &status);
    EXPECT_EQ(status, 2) << value;
  }
  EXPECT_FALSE(fs::exists(folder_ / "x.jpg"));

  // Ten times a picture 6600 pixels wide: beyond JPEG's sides.
  test_support::TestDngOptions options;
  options.cols = 6600;
  options.rows = 64;
  const fs::path wide = folder_ / "wide.dng";
  test_support::WriteBytes(wide, test_support::MakeTestDng(options));
  const fs::path jpeg = folder_ / "wide.jpg";
  std::vector<std::string> arguments = kQuickDemosaic;
  for (const char* a : {"--option", "ResizeMode=1", "--option", "ResizeValue=1000", "--export"}) arguments.push_back(a);
  arguments.push_back(jpeg.string());
  arguments.push_back(wide.string());
  std::vector<std::string> lines = testing::OutputLines(testing::RunTool(testing::EngineDriver(), arguments, &status));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(status, 1);
  const long width = Number(lines[0], "width"), height = Number(lines[0], "height");
  EXPECT_GT(width * 10, 65500) << lines[0];
  EXPECT_TRUE(Has(
      lines[0], "\"error\":\"The image could not be saved.\\nA picture of " + std::to_string(width * 10) + " x " +
                    std::to_string(height * 10) +
                    " pixels is too large for JPEG, which holds at most 65500 pixels a side: " + jpeg.string() + "\""))
      << lines[0];
  EXPECT_FALSE(fs::exists(jpeg));
  // The resized picture alone would be 95 MB.
  EXPECT_LT(Number(lines[0], "peak_rss_mb"), 90) << "the picture was made before it was refused";

  // Ten times 4000 x 3000 as PNG under an address-space limit of 6 GiB: the
  // picture alone is 3.6 GB, with its file beside it twice that. The limit
  // holds the run whatever the machine has free.
  options.cols = 4000;
  options.rows = 3000;
  const fs::path large = folder_ / "large.dng";
  test_support::WriteBytes(large, test_support::MakeTestDng(options));
  const fs::path png = folder_ / "large.png";
  arguments = {"-c", "export MALLOC_ARENA_MAX=2; ulimit -v 6291456; exec \"$0\" \"$@\"", testing::EngineDriver()};
  for (const std::string& a : kQuickDemosaic) arguments.push_back(a);
  for (const char* a : {"--option", "ResizeMode=1", "--option", "ResizeValue=1000", "--export"}) arguments.push_back(a);
  arguments.push_back(png.string());
  arguments.push_back(large.string());
  lines = testing::OutputLines(testing::RunTool("sh", arguments, &status));
  ASSERT_EQ(lines.size(), 1u);
  if (!Has(lines[0], "\"ok\":true")) GTEST_SKIP() << "the picture does not load under the limit here: " << lines[0];
  EXPECT_EQ(status, 1);
  const std::string size =
      std::to_string(Number(lines[0], "width") * 10) + " x " + std::to_string(Number(lines[0], "height") * 10);
  EXPECT_TRUE(
      Has(lines[0], "\"error\":\"The image could not be saved.\\nA picture of " + size + " pixels needs about "))
      << lines[0];
  EXPECT_TRUE(Has(lines[0], " of memory; ")) << lines[0];
  EXPECT_LT(Number(lines[0], "peak_rss_mb"), 1500) << "the picture was made before it was refused";
  EXPECT_FALSE(fs::exists(png));
}

// An export never replaces the picture's own file (given as the output under
// its own name or another name of the same file), nor a file its user may
// not write: a read-only file of an ordinary user stays as it was.
TEST_F(ExportDriverTest, ThePicturesOwnFileAndAReadOnlyFileAreNotReplaced) {
  const std::vector<uint8_t> original = testing::read_file(image_);
  fs::create_hard_link(image_, folder_ / "link.dng");
  for (const fs::path& output : {image_, folder_ / "link.dng"}) {
    SCOPED_TRACE(output);
    const FailedExport run = RunFailingExport({}, output, image_);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.line, "\"error\":\"The picture cannot be saved over its own raw file.\\n" + output.string()))
        << run.line;
    EXPECT_EQ(testing::read_file(image_), original);
  }

  // The user's own file, made read-only (0444). As root, who may replace any
  // file, the driver runs as the user "nobody", who owns the folder.
  const fs::path locked = folder_ / "ro.tif";
  test_support::WriteBytes(locked, {'k', 'e', 'e', 'p'});
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::vector<std::string> wrapper;
  if (::geteuid() == 0) {
    if (!testing::ToolAvailable("setpriv")) GTEST_SKIP() << "setpriv is needed to run as an ordinary user";
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path()))
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(folder_.path().c_str(), 65534, 65534), 0);
    wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  const FailedExport run = RunFailingExport(wrapper, locked, image_);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.line, "\"error\":\"The image could not be saved.\\nPermission denied: " + locked.string() + "\""))
      << run.line;
  EXPECT_EQ(testing::read_file(locked), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(testing::read_file(image_), original);
}

// No export writes a sidecar or a file named as a camera original, there
// or not, in any case of its extension: the picture's own sidecar keeps the
// adjustments, another original of the folder stays, and no TIFF poses as a
// raw file. The refusal says why and names the file.
TEST_F(ExportDriverTest, AnExportNeverWritesASidecarOrAFileNamedAsARawFile) {
  testing::WriteSidecarFor(image_, "<qvx:Version>2</qvx:Version><xmp:Rating>4</xmp:Rating>");
  const fs::path sidecar = folder_ / "photo.xmp";
  test_support::WriteBytes(folder_ / "other.CR2", {'r', 'a', 'w'});
  test_support::WriteBytes(folder_ / "other.xmp", {'x', 'm', 'p'});
  const struct {
    fs::path output;
    const char* message;
  } cases[] = {
      {sidecar, "The picture cannot be saved over a sidecar: an .xmp file holds a picture's adjustments."},
      {folder_ / "other.xmp",
       "The picture cannot be saved over a sidecar: an .xmp file holds a picture's adjustments."},
      {folder_ / "new.XMP", "The picture cannot be saved over a sidecar: an .xmp file holds a picture's adjustments."},
      {folder_ / "other.CR2",
       "The picture cannot be saved under a raw file's extension: that name belongs to camera originals."},
      {folder_ / "new.nef",
       "The picture cannot be saved under a raw file's extension: that name belongs to camera originals."},
  };
  std::map<fs::path, std::vector<uint8_t>> before;
  for (const auto& entry : fs::directory_iterator(folder_.path())) before[entry.path()] = testing::read_file(entry);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const FailedExport run = RunFailingExport({}, c.output, image_);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.line, "\"export_ok\":false")) << run.line;
    EXPECT_TRUE(Has(run.line, "\"error\":\"" + std::string(c.message) + "\\n" + c.output.string() + "\"")) << run.line;
  }
  std::map<fs::path, std::vector<uint8_t>> after;
  for (const auto& entry : fs::directory_iterator(folder_.path())) after[entry.path()] = testing::read_file(entry);
  EXPECT_TRUE(after == before) << "a file was written, replaced or removed";
}

// A sidecar that cannot be read is a warning about the picture: the export
// is still written, its result and the run's status are the export's own.
TEST_F(ExportDriverTest, AnUnreadableSidecarIsAWarningAndTheExportIsStillWritten) {
  // Text, broken markup, and a sidecar of 100,000 attributes (1.9 MB), which
  // the XMP toolkit would take most of a minute to parse: refused unread.
  std::string crowded =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
      "xmlns:qvx='http://ns.quillan.net/halvex/1.0/'";
  for (int i = 0; i < 100000; ++i) crowded += " qvx:A" + std::to_string(i) + "='1'";
  crowded += "/></rdf:RDF></x:xmpmeta>";
  for (const std::string& bytes : {std::string("this is not xml"), std::string(100, '<'), crowded}) {
    SCOPED_TRACE(bytes.substr(0, 16));
    test_support::WriteBytes(folder_ / "photo.xmp", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const fs::path output = folder_ / "out.tif";
    fs::remove(output);
    const FailedExport run = RunFailingExport({}, output, image_);
    EXPECT_EQ(run.status, 0) << run.line;
    EXPECT_TRUE(Has(run.line, "\"export_ok\":true")) << run.line;
    EXPECT_FALSE(Has(run.line, "\"error\"")) << run.line;
    EXPECT_TRUE(Has(run.line, "\"warning\":\"Failed to load image settings XMP file.")) << run.line;
    EXPECT_TRUE(fs::exists(output));
  }
}

// A sidecar another program wrote with one of this program's values as a
// list or a structure (the star rating as a sequence): the value is ignored,
// and the crop and turn after it are still the export's.
TEST_F(ExportDriverTest, AValueOfAnotherShapeInTheSidecarLeavesTheOthersInForce) {
  testing::WriteSidecarFor(image_,
                           "<xmp:Rating><rdf:Seq><rdf:li>4</rdf:li></rdf:Seq></xmp:Rating>"
                           "<qvx:Contrast rdf:parseType='Resource'><qvx:Amount>1</qvx:Amount></qvx:Contrast>" +
                               std::string(kTurnAndCrop));
  const fs::path cropped = folder_.path() / "cropped.png";
  const std::string line = Export(cropped);
  EXPECT_FALSE(Has(line, "\"warning\"")) << line;
  LoadedPicture crop;
  ASSERT_TRUE(crop.Load(cropped)) << cropped;
  EXPECT_EQ(crop.width(), 400);
  EXPECT_EQ(crop.height(), 300);
}

// A turn stored in the sidecar as an edit is: an unreadable sidecar is kept
// aside under the first free name ("photo.xmp.bad" is taken) and the turn is
// stored; a list where a value belongs is written over; a folder holding the
// sidecar's name is told with the system's reason and the path. The export
// is written in each case, and its result is its own.
TEST_F(ExportDriverTest, ATurnIsStoredInTheSidecarOrWhyItCannotBeIsTold) {
  const fs::path sidecar = folder_ / "photo.xmp";
  const std::string seq = testing::SidecarPacket("<xmp:Rating><rdf:Seq><rdf:li>4</rdf:li></rdf:Seq></xmp:Rating>");
  const struct {
    const char* what;
    std::function<void()> make;
    std::string warning;  // empty: the turn is stored
  } cases[] = {
      {"unreadable, its kept name taken",
       [&] {
         test_support::WriteBytes(sidecar, {'n', 'o', 't'});
         test_support::WriteBytes(folder_ / "photo.xmp.bad", {'o', 'l', 'd'});
       },
       ""},
      {"a rating as a list",
       [&] {
         test_support::WriteBytes(sidecar, {seq.begin(), seq.end()});
       },
       ""},
      {"a folder under its name", [&] { fs::create_directories(sidecar); },
       "Failed to save adjustments.\\nIs a directory: " + sidecar.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const fs::path output = folder_ / "out.tif";
    const std::vector<std::string> lines = testing::OutputLines(testing::RunTool(
        testing::EngineDriver(), {"--demosaic", "3", "--rotate-right", "--export", output.string(), image_.string()}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(Has(lines[0], "\"export_ok\":true")) << lines[0];
    if (c.warning.empty()) {
      const std::vector<uint8_t> bytes = testing::read_file(sidecar);
      const std::string text(bytes.begin(), bytes.end());
      EXPECT_NE(text.find("Angle>1.5707"), std::string::npos) << text;
      EXPECT_EQ(text.find("rdf:Seq"), std::string::npos) << text;
    } else {
      EXPECT_TRUE(Has(lines[0], "\"warning\":\"" + c.warning + "\"")) << lines[0];
    }
    fs::remove_all(sidecar);
  }
  EXPECT_EQ(testing::read_file(folder_ / "photo.xmp.bad"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(testing::read_file(folder_ / "photo.xmp.bad-2"), (std::vector<uint8_t>{'n', 'o', 't'}));
}

// Four clicks of the turn button are no turn: the export equals the
// unturned picture's byte for byte, in the same session and after a restart
// that reads the turn back from the sidecar. Four turns once stored
// 6.283185, which read back as a free angle just under a full turn: every
// later export was a pixel larger each way, and resampled.
TEST_F(ExportDriverTest, FourQuarterTurnsAreNoTurnInTheSessionAndAfterARestart) {
  const fs::path unturned = folder_ / "unturned.tif", turned = folder_ / "turned.tif";
  const fs::path restarted = folder_ / "restarted.tif", turnedOnce = folder_ / "turned-once.tif";
  Export(unturned);
  ASSERT_FALSE(fs::exists(SidecarPathFor(image_)));
  std::vector<std::string> arguments = kQuickDemosaic;
  for (int i = 0; i < 4; ++i) arguments.push_back("--rotate-right");
  for (const std::string& a : {std::string("--export"), turned.string(), image_.string()}) arguments.push_back(a);
  const std::vector<std::string> lines = testing::OutputLines(testing::RunTool(testing::EngineDriver(), arguments));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(Has(lines[0], "\"export_ok\":true")) << lines[0];
  const std::vector<uint8_t> sidecar = testing::read_file(SidecarPathFor(image_));
  const std::string text(sidecar.begin(), sidecar.end());
  EXPECT_NE(text.find("<qvx:Angle>0.000000</qvx:Angle>"), std::string::npos) << text;
  Export(restarted);
  const std::vector<uint8_t> reference = testing::read_file(unturned);
  ASSERT_FALSE(reference.empty());
  EXPECT_TRUE(testing::read_file(turned) == reference) << "four turns in the session";
  EXPECT_TRUE(testing::read_file(restarted) == reference) << "four turns read back";
  // A fifth turn after the restart is one quarter turn, as the first was.
  std::vector<std::string> once = kQuickDemosaic;
  for (const std::string& a :
       {std::string("--rotate-right"), std::string("--export"), turnedOnce.string(), image_.string()})
    once.push_back(a);
  ASSERT_EQ(testing::OutputLines(testing::RunTool(testing::EngineDriver(), once)).size(), 1u);
  testing::LoadedPicture a, b;
  ASSERT_TRUE(a.Load(unturned));
  ASSERT_TRUE(b.Load(turnedOnce));
  EXPECT_EQ(b.width(), a.height());
  EXPECT_EQ(b.height(), a.width());
}

TEST_F(ExportDriverTest, TiffInEightAndSixteenBitsWithAndWithoutLzwAndProfile) {
  if (!testing::ToolAvailable("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  // One load, four exports: the defaults (LZW, 8 bits, no profile), LZW with
  // the Adobe RGB profile, uncompressed without a profile, and 16 bits (never
  // compressed) with sRGB.
  const fs::path defaults = folder_.path() / "defaults.tif";
  const fs::path lzw = folder_.path() / "lzw.tif";
  const fs::path plain = folder_.path() / "plain.TIFF";
  const fs::path deep = folder_.path() / "deep.tif";
  const std::vector<std::string> lines =
      Export({{defaults, {}},
              {lzw, {"TIFFEmbedICCProfile=true", "ColorSpace=1"}},
              {plain, {"TIFFCompression=0", "TIFFEmbedICCProfile=false", "ColorSpace=0"}},
              {deep, {"16BitTIFF=true", "TIFFCompression=1", "TIFFEmbedICCProfile=true"}}});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(Has(lines[1], "\"export_ms\":")) << lines[1];
  EXPECT_TRUE(Has(lines[1], "\"output\":\"" + lzw.string() + "\"")) << lines[1];
  const long width = Number(lines[1], "width"), height = Number(lines[1], "height");
  EXPECT_EQ(width, 640 - 16);  // the whole picture without the border
  EXPECT_EQ(height, 480 - 16);
  const std::vector<std::string> tags =
      Exif({defaults, lzw, plain, deep},
           {"Compression", "BitsPerSample", "ImageWidth", "ImageHeight", "ICC_Profile:ProfileDescription"});
  ASSERT_EQ(tags.size(), 4u);
  EXPECT_TRUE(Has(tags[0], "LZW")) << tags[0];
  EXPECT_TRUE(Has(tags[0], "8 8 8")) << tags[0];
  EXPECT_FALSE(Has(tags[0], "ProfileDescription")) << tags[0];

  EXPECT_TRUE(Has(tags[1], "LZW")) << tags[1];
  EXPECT_TRUE(Has(tags[1], "8 8 8")) << tags[1];
  EXPECT_TRUE(Has(tags[1], "ImageWidth                      : " + std::to_string(width))) << tags[1];
  EXPECT_TRUE(Has(tags[1], "ImageHeight                     : " + std::to_string(height))) << tags[1];
  EXPECT_TRUE(Has(tags[1], "Adobe RGB")) << tags[1];

  EXPECT_TRUE(Has(tags[2], "Uncompressed")) << tags[2];
  EXPECT_FALSE(Has(tags[2], "ProfileDescription")) << tags[2];

  EXPECT_TRUE(Has(tags[3], "Uncompressed")) << tags[3];
  EXPECT_TRUE(Has(tags[3], "16 16 16")) << tags[3];
  EXPECT_TRUE(Has(tags[3], "sRGB")) << tags[3];
  LoadedPicture eight, sixteen;
  ASSERT_TRUE(eight.Load(lzw)) << lzw;
  ASSERT_TRUE(sixteen.Load(deep)) << deep;
  EXPECT_EQ(FreeImage_GetImageType(sixteen.bitmap()), FIT_RGB16);
  EXPECT_EQ(sixteen.width(), width);
}

TEST_F(ExportDriverTest, JpegCarriesTheCameraExifAndTheProfile) {
  if (!testing::ToolAvailable("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const fs::path sample = fs::path(HALVEX_SAMPLES_DIR) / "digicam_corpus" / "Canon_PowerShot_G2_CRW_0304.CRW";
  if (!fs::exists(sample)) GTEST_SKIP() << "sample folder absent: " << sample;
  image_ = folder_.path() / "photo.crw";
  fs::copy_file(sample, image_);
  const fs::path jpeg = folder_.path() / "photo.jpeg";
  Export(jpeg, {"JPEGQuality=95", "JPEGEmbedICCProfile=true"});
  const std::string tags =
      Exif({jpeg}, {"Make", "Model", "Software", "ICC_Profile:ProfileDescription", "ImageWidth"})[0];
  EXPECT_TRUE(Has(tags, "Make                            : Canon")) << tags;
  EXPECT_TRUE(Has(tags, "PowerShot G2")) << tags;
  EXPECT_TRUE(Has(tags, "Quillan Halvex")) << tags;
  EXPECT_TRUE(Has(tags, "sRGB")) << tags;
  EXPECT_TRUE(Has(tags, "ImageWidth                      : 2296")) << tags;
}

TEST_F(ExportDriverTest, CropRotationAndResizeFromTheSidecarAndTheOptions) {
  testing::WriteSidecarFor(image_, kTurnAndCrop);
  const fs::path cropped = folder_.path() / "cropped.png";
  const std::string line = Export(cropped);
  LoadedPicture crop;
  ASSERT_TRUE(crop.Load(cropped)) << cropped;
  EXPECT_EQ(crop.width(), 400);
  EXPECT_EQ(crop.height(), 300);

  // A free turn: the corners of the turned bitmap are black, its centre is not.
  testing::WriteSidecarFor(image_, "<qvx:Version>2</qvx:Version><qvx:Angle>0.3</qvx:Angle>");
  const fs::path turned = folder_.path() / "turned.png";
  Export(turned, {"ResizeMode=2", "ResizeValue=500", "ResizeMethod=1"});
  LoadedPicture free;
  ASSERT_TRUE(free.Load(turned)) << turned;
  EXPECT_EQ(free.width(), 500);
  const double w = double(Number(line, "width")), h = double(Number(line, "height"));
  const double expectedHeight =
      500.0 * (w * std::sin(0.3) + h * std::cos(0.3)) / (w * std::cos(0.3) + h * std::sin(0.3));
  EXPECT_NEAR(free.height(), expectedHeight, 3.0);
  for (int c = 0; c < 3; ++c) {
    EXPECT_LT(free.Sample(2, 2, c), 8);
    EXPECT_LT(free.Sample(free.width() - 3, free.height() - 3, c), 8);
  }
  EXPECT_GT(free.Sample(free.width() / 2, free.height() / 2, 1), 20);
}

TEST_F(ExportDriverTest, AberrationCorrectionMovesRedAndBlueButNotGreen) {
  // A sidecar in both runs, so that both use the same white balance.
  testing::WriteSidecarFor(image_, "<qvx:Version>2</qvx:Version>");
  const fs::path straight = folder_.path() / "straight.tif";
  Export(straight, {"TIFFCompression=0"});
  testing::WriteSidecarFor(image_, "<qvx:Version>2</qvx:Version><qvx:CARG>1</qvx:CARG><qvx:CAGB>-1</qvx:CAGB>");
  const fs::path corrected = folder_.path() / "corrected.tif";
  Export(corrected, {"TIFFCompression=0"});
  LoadedPicture a, b;
  ASSERT_TRUE(a.Load(straight)) << straight;
  ASSERT_TRUE(b.Load(corrected)) << corrected;
  ASSERT_EQ(a.width(), b.width());
  int64_t greenDifference = 0, redDifference = 0, blueDifference = 0;
  for (int32_t y = 0; y < a.height(); y += 7) {
    for (int32_t x = 0; x < a.width(); x += 7) {
      greenDifference += std::abs(a.Sample(x, y, 1) - b.Sample(x, y, 1));
      redDifference += std::abs(a.Sample(x, y, 0) - b.Sample(x, y, 0));
      blueDifference += std::abs(a.Sample(x, y, 2) - b.Sample(x, y, 2));
    }
  }
  EXPECT_EQ(greenDifference, 0);
  EXPECT_GT(redDifference, 1000);
  EXPECT_GT(blueDifference, 1000);
}

// Mean over the samples of two pictures of one size of the absolute difference,
// the first's pixels taken through `transform` (none: as they are).
double MeanDifference(const LoadedPicture& a, const LoadedPicture& b, cmsHTRANSFORM transform) {
  double sum = 0;
  for (int32_t y = 0; y < a.height(); ++y)
    for (int32_t x = 0; x < a.width(); ++x) {
      uint8_t in[3], out[3];
      for (int c = 0; c < 3; ++c) in[c] = uint8_t(a.Sample(x, y, c));
      if (transform) {
        cmsDoTransform(transform, in, out, 1);
      } else {
        std::copy(in, in + 3, out);
      }
      for (int c = 0; c < 3; ++c) sum += std::abs(int(out[c]) - b.Sample(x, y, c));
    }
  return sum / (3.0 * a.width() * a.height());
}

// The working space of the save options: an Adobe RGB save holds Adobe RGB
// pixels, which its embedded profile takes back to the colours of the sRGB
// save; a save in sRGB after it is the first one again. The adjustments act
// in the working space, so the colours agree on average, not pixel for pixel.
TEST_F(ExportDriverTest, AnAdobeRgbSaveHoldsAdobeRgbPixels) {
  test_support::TestDngOptions options;
  options.cols = 240;
  options.rows = 180;
  options.bits = 16;
  options.srgbPatches = true;
  image_ = folder_.path() / "patches.dng";
  test_support::WriteBytes(image_, test_support::MakeTestDng(options));
  fs::resize_file(image_, std::max<uintmax_t>(fs::file_size(image_), 300000));
  // Away from clipping, no sharpening halos at the patch edges, and the
  // white of the working spaces (the file's as-shot white would tint them).
  testing::WriteSidecarFor(image_,
                           "<qvx:Version>2</qvx:Version><qvx:Brightness>0.5</qvx:Brightness>"
                           "<qvx:Sharpen>0</qvx:Sharpen><qvx:Temperature>6500</qvx:Temperature>");
  const fs::path srgb = folder_.path() / "srgb.tif", adobe = folder_.path() / "adobe.tif",
                 again = folder_.path() / "again.tif";
  Export({{srgb, {"TIFFCompression=0", "TIFFEmbedICCProfile=true", "ColorSpace=0"}},
          {adobe, {"ColorSpace=1"}},
          {again, {"ColorSpace=0"}}});
  LoadedPicture s, a, s2;
  ASSERT_TRUE(s.Load(srgb));
  ASSERT_TRUE(a.Load(adobe));
  ASSERT_TRUE(s2.Load(again));
  ASSERT_EQ(a.width(), s.width());
  ASSERT_EQ(a.height(), s.height());
  EXPECT_EQ(MeanDifference(s2, s, nullptr), 0.0);

  FIICCPROFILE* embedded = FreeImage_GetICCProfile(a.bitmap());
  ASSERT_TRUE(embedded != nullptr && embedded->size > 0);
  cmsHPROFILE adobeProfile = cmsOpenProfileFromMem(embedded->data, embedded->size);
  ASSERT_NE(adobeProfile, nullptr);
  cmsHPROFILE srgbProfile = cmsCreate_sRGBProfile();
  cmsHTRANSFORM toSrgb =
      cmsCreateTransform(adobeProfile, TYPE_RGB_8, srgbProfile, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  ASSERT_NE(toSrgb, nullptr);
  const double converted = MeanDifference(a, s, toSrgb), unconverted = MeanDifference(a, s, nullptr);
  cmsDeleteTransform(toSrgb);
  cmsCloseProfile(srgbProfile);
  cmsCloseProfile(adobeProfile);
  EXPECT_LE(converted, 2.0);
  EXPECT_GE(unconverted, 5.0);
}

TEST(ExportDriverSamples, EveryDngAndCrwSampleExportsWhole) {
  const fs::path samples = fs::path(HALVEX_SAMPLES_DIR);
  if (!fs::exists(samples / "dng")) GTEST_SKIP() << "no sample folder at " << samples;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(samples / "dng")) {
    if (entry.path().extension() == ".dng") files.push_back(entry.path());
  }
  const fs::path crw = samples / "digicam_corpus/Canon_PowerShot_S40_CRW_0101.CRW";
  if (fs::exists(crw)) files.push_back(crw);
  // One run opens and saves every file in turn, as browsing and saving does.
  testing::ScratchFolder folder;
  std::vector<std::string> arguments = kQuickDemosaic;
  std::vector<fs::path> outputs;
  for (const fs::path& file : files) {
    outputs.push_back(folder.path() / (file.stem().string() + ".jpg"));
    arguments.push_back("--export");
    arguments.push_back(outputs.back().string());
    arguments.push_back(file.string());
  }
  const std::vector<std::string> lines = testing::OutputLines(testing::RunTool(testing::EngineDriver(), arguments));
  ASSERT_EQ(lines.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& line = lines[i];
    EXPECT_TRUE(Has(line, "\"export_ok\":true")) << line;
    EXPECT_TRUE(Has(line, "\"file\":\"" + files[i].string() + "\"")) << line;
    FIBITMAP* bitmap = FreeImage_Load(FIF_JPEG, outputs[i].c_str());
    ASSERT_NE(bitmap, nullptr) << files[i];
    // The whole picture without the border, turned by the file's orientation.
    const long width = Number(line, "width"), height = Number(line, "height");
    const long w = long(FreeImage_GetWidth(bitmap)), h = long(FreeImage_GetHeight(bitmap));
    EXPECT_TRUE((w == width && h == height) || (w == height && h == width)) << line;
    FreeImage_Unload(bitmap);
  }
}

// Spread of a picture's luminance over a grid of samples (8-bit levels),
// and the number of distinct luminance values met.
struct Spread {
  double deviation = 0;
  size_t distinct = 0;
};

Spread LuminanceSpread(const LoadedPicture& p) {
  std::vector<double> values;
  for (int32_t y = 0; y < p.height(); y += 5)
    for (int32_t x = 0; x < p.width(); x += 5)
      values.push_back(0.2126 * p.Sample8(x, y, 0) + 0.7152 * p.Sample8(x, y, 1) + 0.0722 * p.Sample8(x, y, 2));
  double mean = 0;
  for (double v : values) mean += v;
  mean /= double(values.size());
  double square = 0;
  for (double v : values) square += (v - mean) * (v - mean);
  std::sort(values.begin(), values.end());
  Spread spread;
  spread.deviation = std::sqrt(square / double(values.size()));
  spread.distinct = size_t(std::unique(values.begin(), values.end()) - values.begin());
  return spread;
}

// A sidecar whose every number is not finite, not finite as a float, or one
// past its slider's end still gives a saved picture with the scene in it.
TEST_F(ExportDriverTest, HostileSidecarNumbersStillSaveThePicture) {
  const std::vector<testing::SidecarNumber> numbers = testing::SidecarNumbers();
  struct Case {
    std::string what;
    std::string properties;
  };
  std::vector<Case> cases;
  auto all = [&](const std::string& what, const std::function<std::string(const testing::SidecarNumber&)>& text,
                 const std::string& others) {
    std::string properties = "<qvx:Version>2</qvx:Version>" + others;
    for (const testing::SidecarNumber& n : numbers)
      properties += "<qvx:" + n.name + ">" + text(n) + "</qvx:" + n.name + ">";
    cases.push_back({what, properties});
  };
  for (const std::string& hostile : testing::NonFiniteTexts()) {
    const std::string others = "<qvx:TemperatureR>" + hostile + "</qvx:TemperatureR><qvx:TemperatureB>" + hostile +
                               "</qvx:TemperatureB><qvx:Angle>" + hostile +
                               "</qvx:Angle><qvx:Selection>True"
                               "</qvx:Selection><qvx:CenterX>" +
                               hostile + "</qvx:CenterX><qvx:CenterY>" + hostile + "</qvx:CenterY><qvx:ClipWidth>" +
                               hostile + "</qvx:ClipWidth><qvx:ClipHeight>" + hostile + "</qvx:ClipHeight>";
    all(
        hostile, [&](const testing::SidecarNumber&) { return hostile; }, others);
  }
  const size_t nonFinite = cases.size();
  // Past a range's end a value is that end: the pictures are the same.
  auto number = [](float v) {
    std::ostringstream text;
    text.precision(9);
    text << v;
    return text.str();
  };
  all(
      "one below each range", [&](const testing::SidecarNumber& n) { return number(n.minimum - 1); },
      "<qvx:Temperature>1</qvx:Temperature><xmp:Rating>-1</xmp:Rating>");
  // The aberration values read as 0 outside their range; the three tone
  // heights' ranges hang on each other, so they stay outside in both (the
  // reading test checks where they end up).
  auto tone = [](const testing::SidecarNumber& n) {
    return n.name == "Shadows" || n.name == "Midtones" || n.name == "Highlights";
  };
  all(
      "each range's lower end",
      [&](const testing::SidecarNumber& n) {
        return n.zeroOutside ? std::string("0") : number(tone(n) ? n.minimum - 1 : n.minimum);
      },
      "<qvx:Temperature>2000</qvx:Temperature><xmp:Rating>0</xmp:Rating>");
  all(
      "one above each range", [&](const testing::SidecarNumber& n) { return number(n.maximum + 1); },
      "<qvx:Temperature>40001</qvx:Temperature><xmp:Rating>6</xmp:Rating>");
  all(
      "each range's upper end",
      [&](const testing::SidecarNumber& n) {
        return n.zeroOutside ? std::string("0") : number(tone(n) ? n.maximum + 1 : n.maximum);
      },
      "<qvx:Temperature>40000</qvx:Temperature><xmp:Rating>5</xmp:Rating>");
  // The picture of no sidecar at all, which the non-finite values leave.
  cases.push_back({"no sidecar", ""});

  // One run saves each copy of a small scene (the smallest raw file the
  // engine opens) with its own sidecar. Its samples are spread over the
  // whole range, so that every slider at an end still leaves a picture.
  test_support::TestDngOptions options;
  test_support::RawImage noise;
  noise.rows = 376;
  noise.cols = 400;
  uint32_t state = 12345;
  for (int i = 0; i < noise.rows * noise.cols; ++i) {
    state = state * 1103515245u + 12345u;
    noise.data.push_back(uint16_t((state >> 16) & 0xFFF));
  }
  const std::vector<uint8_t> scene = test_support::MakeDngOfMosaic(noise, options);
  std::vector<std::string> arguments = kQuickDemosaic;
  std::vector<fs::path> outputs;
  for (size_t i = 0; i < cases.size(); ++i) {
    const fs::path image = folder_.path() / ("hostile" + std::to_string(i) + ".dng");
    test_support::WriteBytes(image, scene);
    if (!cases[i].properties.empty()) testing::WriteSidecarFor(image, cases[i].properties);
    outputs.push_back(folder_.path() / ("hostile" + std::to_string(i) + ".png"));
    arguments.insert(arguments.end(), {"--export", outputs.back().string(), image.string()});
  }
  const std::vector<std::string> lines = testing::OutputLines(testing::RunTool(testing::EngineDriver(), arguments));
  ASSERT_EQ(lines.size(), cases.size());
  std::vector<LoadedPicture> pictures(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_TRUE(Has(lines[i], "\"export_ok\":true")) << lines[i];
    ASSERT_TRUE(pictures[i].Load(outputs[i])) << outputs[i];
    // The whole scene (a crop that is no number is no crop), not one colour.
    EXPECT_EQ(pictures[i].width(), 400 - 16);
    EXPECT_EQ(pictures[i].height(), 376 - 16);
    const Spread spread = LuminanceSpread(pictures[i]);
    EXPECT_GT(spread.deviation, 1.0);
    EXPECT_GT(spread.distinct, 10u);
  }
  auto same = [&](size_t a, size_t b) {
    EXPECT_EQ(testing::DifferingSamples(pictures[a], pictures[b]), 0) << cases[a].what << " against " << cases[b].what;
  };
  const size_t plain = cases.size() - 1;
  for (size_t i = 0; i < nonFinite; ++i) same(i, plain);
  same(nonFinite, nonFinite + 1);
  same(nonFinite + 2, nonFinite + 3);
}

// The Kodak DC120 records camera multipliers of [0, 1, 0, 0] and has no
// colour matrix of its own: its picture is balanced with the camera's
// daylight multipliers, which without a colour matrix are 1, 1, 1, so that
// the chart's wall and grey patches keep the colour the file's own samples
// give them, not a black picture nor another balance's cast.
TEST(ExportDriverSamples, KodakDc120ChartKeepsItsWallAndGreysUnderTheDaylightBalance) {
  const fs::path sample = fs::path(HALVEX_SAMPLES_DIR) / "digicam_corpus/Kodak_DC120_P003908_uncompressed.KDC";
  if (!fs::exists(sample)) GTEST_SKIP() << "no sample at " << sample;
  testing::ScratchFolder folder;
  const fs::path image = folder.path() / "chart.kdc";
  fs::copy_file(sample, image);
  const fs::path output = folder.path() / "chart.png";
  std::vector<std::string> arguments = kQuickDemosaic;
  arguments.insert(arguments.end(), {"--export", output.string(), image.string()});
  const std::vector<std::string> lines = testing::OutputLines(testing::RunTool(testing::EngineDriver(), arguments));
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_TRUE(Has(lines[0], "\"export_ok\":true")) << lines[0];
  LoadedPicture picture;
  ASSERT_TRUE(picture.Load(output));
  ASSERT_EQ(picture.width(), 832);
  ASSERT_EQ(picture.height(), 960);
  struct Mean {
    double c[3] = {};
  };
  auto mean = [&](int x0, int y0) {
    Mean m;
    for (int y = y0; y < y0 + 40; ++y)
      for (int x = x0; x < x0 + 40; ++x)
        for (int c = 0; c < 3; ++c) m.c[c] += picture.Sample8(x, y, c) / 1600.0;
    return m;
  };
  // What the chart gives: red over green and blue over green of the file's
  // own 8-bit samples (black 0) in each 40 x 40 box, under the daylight
  // multipliers 1, 1, 1; the box lies 8 pixels further in the sensor's frame,
  // whose margins the picture leaves out. The white wall is near neutral; the
  // chart's greys, N8 to N5 from left to right along its bottom row, are
  // yellower than the wall, the darker the more.
  struct Patch {
    const char* what;
    int x, y;
    double redOverGreen, blueOverGreen;
  };
  const Patch patches[] = {{"wall below the chart", 600, 700, 0.96, 0.96},
                           {"grey N8", 10, 445, 0.97, 0.86},
                           {"grey N6.5", 110, 445, 0.96, 0.83},
                           {"grey N5", 220, 445, 1.00, 0.80}};
  double previous = 256;
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.what);
    const Mean m = mean(p.x, p.y);
    // Not a black picture: even N5, a middle grey, stands well clear of
    // black; the white wall is the brightest, each grey darker than the one
    // before it.
    EXPECT_GT(m.c[1], 60);
    EXPECT_LT(m.c[1], previous);
    previous = m.c[1];
    // The samples' own ratios: their rounding to 0.01 and the demosaic at
    // the boxes' edges allow 0.02 either way.
    EXPECT_NEAR(m.c[0] / m.c[1], p.redOverGreen, 0.02);
    // The same for blue, which the default tone curve draws up towards green
    // in the yellow greys, by up to 0.02 more.
    EXPECT_GE(m.c[2] / m.c[1], p.blueOverGreen - 0.02);
    EXPECT_LE(m.c[2] / m.c[1], p.blueOverGreen + 0.04);
  }
}

// What one run of the driver made of each picture: its export's bytes, its
// sidecar's bytes and what its line says of it (size, date, result).
struct PictureResult {
  std::vector<uint8_t> exported;
  std::vector<uint8_t> sidecar;
  std::string details;
};

// Runs the driver once over the pictures in the order given: each is turned
// once (so that its sidecar is written) and exported as TIFF into `out`.
// Sidecars of earlier runs are removed first, so that each run starts from
// the files alone.
std::map<std::string, PictureResult> ExportInOneEngine(const std::vector<fs::path>& pictures, const fs::path& out) {
  for (const fs::path& picture : pictures) fs::remove(SidecarPathFor(picture));
  fs::create_directories(out);
  std::vector<std::string> arguments = kQuickDemosaic;
  for (const fs::path& picture : pictures) {
    for (const std::string& a : {std::string("--rotate-right"), std::string("--export"),
                                 (out / (picture.filename().string() + ".tif")).string(), picture.string()})
      arguments.push_back(a);
  }
  const std::vector<std::string> lines = testing::OutputLines(testing::RunTool(testing::EngineDriver(), arguments));
  EXPECT_EQ(lines.size(), pictures.size());
  std::map<std::string, PictureResult> results;
  for (size_t i = 0; i < pictures.size() && i < lines.size(); ++i) {
    const auto members = test_support::JsonLineReader(lines[i]).Object();
    EXPECT_TRUE(members.has_value()) << lines[i];
    if (!members) continue;
    PictureResult& r = results[pictures[i].filename().string()];
    for (const char* key : {"file", "ok", "error", "warning", "width", "height", "date_taken", "export_ok"}) {
      const auto at = members->find(key);
      r.details += std::string(key) + "=" + (at == members->end() ? "-" : at->second) + " ";
    }
    r.exported = testing::read_file(out / (pictures[i].filename().string() + ".tif"));
    r.sidecar = testing::read_file(SidecarPathFor(pictures[i]));
  }
  return results;
}

// Each picture stands alone: a photographer who steps through a folder and
// saves each picture gets the same picture, sidecar and shot details as
// when the picture is opened alone, whatever was opened before it. Once the
// colour matrices of a DNG with two of them coloured the next DNG with one
// (17 of 255 less blue; a chart lost its red), an orientation that the view
// does not turn kept the turn of the picture before, and a date stayed.
// Every form of picture that once left something behind, and every shared
// sample the engine opens, is exported alone, then all in one engine
// forwards and backwards: every export is the picture's own, byte for byte.
TEST(EachPictureOnItsOwn, EveryPictureExportsAsAloneWhateverWasOpenedBefore) {
  testing::ScratchFolder folder;
  const std::vector<fs::path> pictures = test_support::WritePicturesOfEveryForm(folder.path());
  std::map<std::string, PictureResult> alone;
  for (const fs::path& picture : pictures) {
    const auto one = ExportInOneEngine({picture}, folder / "alone");
    const auto at = one.find(picture.filename().string());
    ASSERT_NE(at, one.end()) << picture;
    EXPECT_NE(at->second.details.find("ok=true"), std::string::npos) << at->second.details;
    EXPECT_FALSE(at->second.exported.empty()) << picture;
    EXPECT_FALSE(at->second.sidecar.empty()) << picture;
    alone[at->first] = at->second;
  }
  // The files given a date show it; none of the others shows it.
  EXPECT_NE(alone["orientation-6.dng"].details.find("date_taken=2021:07:04 17:39:26"), std::string::npos)
      << alone["orientation-6.dng"].details;
  EXPECT_NE(alone["chart.dng"].details.find("date_taken= "), std::string::npos) << alone["chart.dng"].details;

  std::vector<fs::path> backwards(pictures.rbegin(), pictures.rend());
  for (const auto& [order, run] : {std::pair{"forwards", pictures}, std::pair{"backwards", backwards}}) {
    SCOPED_TRACE(order);
    const auto together = ExportInOneEngine(run, folder / order);
    for (const fs::path& picture : pictures) {
      const std::string name = picture.filename().string();
      const auto at = together.find(name);
      ASSERT_NE(at, together.end()) << name;
      EXPECT_EQ(at->second.details, alone[name].details) << name;
      EXPECT_TRUE(at->second.exported == alone[name].exported) << name << ": not the export of the picture alone";
      EXPECT_TRUE(at->second.sidecar == alone[name].sidecar)
          << name << ": not the sidecar of the picture alone:\n"
          << std::string(at->second.sidecar.begin(), at->second.sidecar.end());
    }
  }
}

}  // namespace
}  // namespace halvex
