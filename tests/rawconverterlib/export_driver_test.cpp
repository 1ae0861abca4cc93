// Exports of the sample files through the headless driver, saved through the
// controller as the strip toolbar saves: formats and options checked with
// exiftool, geometry and colour planes with the image library.
#include <gtest/gtest.h>

#include <FreeImage.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rawconverterlib/xmp_sidecar.h"
#include "support/file_faults.h"
#include "support/run_tool.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

std::string Driver() { return std::string(HALVEX_BINARY_DIR) + "/tools/halvex-engine-run"; }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ExportDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path sample =
        fs::path(HALVEX_SAMPLES_DIR) / "digicam_corpus" / "Canon_PowerShot_G2_CRW_0304.CRW";
    if (!fs::exists(sample)) GTEST_SKIP() << "sample folder absent: " << sample;
    image_ = folder_.path() / "photo.crw";
    fs::copy_file(sample, image_);
  }

  // Runs the driver on the image with the options; returns its line.
  std::string Export(const fs::path& output, std::vector<std::string> options = {}) {
    std::vector<std::string> arguments;
    for (const std::string& option : options) {
      arguments.push_back("--option");
      arguments.push_back(option);
    }
    arguments.push_back("--export");
    arguments.push_back(output.string());
    arguments.push_back(image_.string());
    const std::string line = testing::RunTool(Driver(), arguments);
    EXPECT_TRUE(Has(line, "\"export_ok\":true")) << line;
    return line;
  }

  void WriteSidecar(const std::string& properties) {
    std::ofstream(SidecarPathFor(image_))
        << "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
           "xmlns:qvx='" << kSidecarNamespace << "'>" << properties
        << "</rdf:Description></rdf:RDF></x:xmpmeta>";
  }

  std::string Exif(const fs::path& file, const std::vector<std::string>& tags) {
    std::vector<std::string> arguments = {"-s"};
    for (const std::string& tag : tags) arguments.push_back("-" + tag);
    arguments.push_back(file.string());
    return testing::RunTool("exiftool", arguments);
  }

  struct Picture {
    FIBITMAP* bitmap = nullptr;
    ~Picture() {
      if (bitmap) FreeImage_Unload(bitmap);
    }
    int32_t width() const { return int32_t(FreeImage_GetWidth(bitmap)); }
    int32_t height() const { return int32_t(FreeImage_GetHeight(bitmap)); }
    // Channel 0 red, 1 green, 2 blue of pixel (x, y), top row first.
    int Sample(int32_t x, int32_t y, int channel) const {
      const uint8_t* row = FreeImage_GetScanLine(bitmap, unsigned(height() - 1 - y));
      if (FreeImage_GetImageType(bitmap) == FIT_RGB16) {
        const FIRGB16& p = reinterpret_cast<const FIRGB16*>(row)[x];
        return channel == 0 ? p.red : channel == 1 ? p.green : p.blue;
      }
      const int offset[3] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE};
      return row[x * int(FreeImage_GetBPP(bitmap) / 8) + offset[channel]];
    }
  };

  void Load(const fs::path& path, Picture& picture) {
    picture.bitmap = FreeImage_Load(FreeImage_GetFileType(path.c_str()), path.c_str());
    ASSERT_NE(picture.bitmap, nullptr) << path;
  }

  testing::ScratchFolder folder_;
  fs::path image_;
};

TEST_F(ExportDriverTest, TiffInEightAndSixteenBitsWithAndWithoutLzwAndProfile) {
  if (!testing::ToolAvailable("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const fs::path lzw = folder_.path() / "lzw.tif";
  const std::string line = Export(lzw, {"TIFFEmbedICCProfile=true", "ColorSpace=1"});
  EXPECT_TRUE(Has(line, "\"export_ms\":")) << line;
  EXPECT_TRUE(Has(line, "\"output\":\"" + lzw.string() + "\"")) << line;
  std::string tags = Exif(lzw, {"Compression", "BitsPerSample", "ImageWidth", "ImageHeight",
                                "ICC_Profile:ProfileDescription"});
  EXPECT_TRUE(Has(tags, "LZW")) << tags;
  EXPECT_TRUE(Has(tags, "8 8 8")) << tags;
  EXPECT_TRUE(Has(tags, "ImageWidth                      : 2296")) << tags;
  EXPECT_TRUE(Has(tags, "ImageHeight                     : 1704")) << tags;
  EXPECT_TRUE(Has(tags, "Adobe RGB")) << tags;

  const fs::path plain = folder_.path() / "plain.TIFF";
  Export(plain, {"TIFFCompression=0"});
  tags = Exif(plain, {"Compression", "ICC_Profile:ProfileDescription"});
  EXPECT_TRUE(Has(tags, "Uncompressed")) << tags;
  EXPECT_FALSE(Has(tags, "ProfileDescription")) << tags;

  const fs::path deep = folder_.path() / "deep.tif";
  Export(deep, {"16BitTIFF=true", "TIFFCompression=1", "TIFFEmbedICCProfile=true"});
  tags = Exif(deep, {"Compression", "BitsPerSample", "ICC_Profile:ProfileDescription"});
  EXPECT_TRUE(Has(tags, "Uncompressed")) << tags;
  EXPECT_TRUE(Has(tags, "16 16 16")) << tags;
  EXPECT_TRUE(Has(tags, "sRGB")) << tags;
  Picture eight, sixteen;
  Load(lzw, eight);
  Load(deep, sixteen);
  EXPECT_EQ(FreeImage_GetImageType(sixteen.bitmap), FIT_RGB16);
  EXPECT_EQ(sixteen.width(), 2296);
}

TEST_F(ExportDriverTest, JpegCarriesTheCameraExifAndTheProfile) {
  if (!testing::ToolAvailable("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const fs::path jpeg = folder_.path() / "photo.jpeg";
  Export(jpeg, {"JPEGQuality=95", "JPEGEmbedICCProfile=true"});
  const std::string tags =
      Exif(jpeg, {"Make", "Model", "Software", "ICC_Profile:ProfileDescription", "ImageWidth"});
  EXPECT_TRUE(Has(tags, "Make                            : Canon")) << tags;
  EXPECT_TRUE(Has(tags, "PowerShot G2")) << tags;
  EXPECT_TRUE(Has(tags, "Quillan Halvex")) << tags;
  EXPECT_TRUE(Has(tags, "sRGB")) << tags;
  EXPECT_TRUE(Has(tags, "ImageWidth                      : 2296")) << tags;
}

TEST_F(ExportDriverTest, CropRotationAndResizeFromTheSidecarAndTheOptions) {
  // A quarter turn and a crop of 400 x 300 along the turned picture's axes.
  WriteSidecar("<qvx:Version>2</qvx:Version><qvx:Angle>1.5707964</qvx:Angle>"
               "<qvx:Selection>True</qvx:Selection><qvx:CenterX>1000</qvx:CenterX>"
               "<qvx:CenterY>800</qvx:CenterY><qvx:ClipWidth>400</qvx:ClipWidth>"
               "<qvx:ClipHeight>300</qvx:ClipHeight>");
  const fs::path cropped = folder_.path() / "cropped.png";
  Export(cropped);
  Picture crop;
  Load(cropped, crop);
  EXPECT_EQ(crop.width(), 400);
  EXPECT_EQ(crop.height(), 300);

  // A free turn: the corners of the turned bitmap are black, its centre is not.
  WriteSidecar("<qvx:Version>2</qvx:Version><qvx:Angle>0.3</qvx:Angle>");
  const fs::path turned = folder_.path() / "turned.png";
  Export(turned, {"ResizeMode=2", "ResizeValue=1000", "ResizeMethod=1"});
  Picture free;
  Load(turned, free);
  EXPECT_EQ(free.width(), 1000);
  const double w = 2296, h = 1704;
  const double expectedHeight = 1000.0 * (w * std::sin(0.3) + h * std::cos(0.3)) /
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
  WriteSidecar("<qvx:Version>2</qvx:Version>");
  const fs::path straight = folder_.path() / "straight.tif";
  Export(straight, {"TIFFCompression=0"});
  WriteSidecar("<qvx:Version>2</qvx:Version><qvx:CARG>1</qvx:CARG><qvx:CAGB>-1</qvx:CAGB>");
  const fs::path corrected = folder_.path() / "corrected.tif";
  Export(corrected, {"TIFFCompression=0"});
  Picture a, b;
  Load(straight, a);
  Load(corrected, b);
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

// The number after "key": in the driver's line; -1 when absent.
long Number(const std::string& line, const std::string& key) {
  const size_t at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  return std::strtol(line.c_str() + at + key.size() + 3, nullptr, 10);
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
  testing::ScratchFolder folder;
  for (const fs::path& file : files) {
    const fs::path output = folder.path() / (file.stem().string() + ".jpg");
    const std::string line =
        testing::RunTool(Driver(), {"--export", output.string(), file.string()});
    EXPECT_TRUE(Has(line, "\"export_ok\":true")) << line;
    FIBITMAP* bitmap = FreeImage_Load(FIF_JPEG, output.c_str());
    ASSERT_NE(bitmap, nullptr) << file;
    // The whole picture without the border, turned by the file's orientation.
    const long width = Number(line, "width"), height = Number(line, "height");
    const long w = long(FreeImage_GetWidth(bitmap)), h = long(FreeImage_GetHeight(bitmap));
    EXPECT_TRUE((w == width && h == height) || (w == height && h == width)) << line;
    FreeImage_Unload(bitmap);
  }
}

}  // namespace
}  // namespace halvex
