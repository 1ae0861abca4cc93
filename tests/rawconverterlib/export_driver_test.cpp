// Exports through the headless driver, saved through the controller as the
// strip toolbar saves: formats and options checked with exiftool, geometry
// and colour planes with the image library. A small synthetic DNG serves
// where the picture's size is not the point; the camera's EXIF and the
// sample files come from the sample folder.
#include <gtest/gtest.h>

#include <FreeImage.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/engine_files.h"
#include "support/export_files.h"
#include "support/file_faults.h"
#include "support/run_tool.h"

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
    const std::vector<std::string> lines = testing::OutputLines(testing::RunTool(testing::EngineDriver(), arguments));
    EXPECT_EQ(lines.size(), exports.size());
    for (const std::string& line : lines) EXPECT_TRUE(Has(line, "\"export_ok\":true")) << line;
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
  // A quarter turn and a crop of 400 x 300 along the turned picture's axes.
  testing::WriteSidecarFor(image_, "<qvx:Version>2</qvx:Version><qvx:Angle>1.5707964</qvx:Angle>"
                                   "<qvx:Selection>True</qvx:Selection><qvx:CenterX>232</qvx:CenterX>"
                                   "<qvx:CenterY>232</qvx:CenterY><qvx:ClipWidth>400</qvx:ClipWidth>"
                                   "<qvx:ClipHeight>300</qvx:ClipHeight>");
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
  const double expectedHeight = 500.0 * (w * std::sin(0.3) + h * std::cos(0.3)) /
                                (w * std::cos(0.3) + h * std::sin(0.3));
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
  // Away from clipping, and no sharpening halos at the patch edges.
  testing::WriteSidecarFor(image_, "<qvx:Version>2</qvx:Version><qvx:Brightness>0.5</qvx:Brightness>"
                                   "<qvx:Sharpen>0</qvx:Sharpen>");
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

}  // namespace
}  // namespace halvex
