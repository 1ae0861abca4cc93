// The export on an engine whose full-size output image the test fills: the
// geometry (border, quarter and free turns, crop, resize), the formats and
// the failures.
#include <gtest/gtest.h>

#include "rawconverterlib/settings/preferences.h"

#include <FreeImage.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/input/buffer_pool.h"
#include "platform/message_box.h"
#include "rawconverterlib/engine/image_blocks.h"
#include "rawconverterlib/engine/render_window.h"
#include "rawconverterlib/export/export.h"
#include "support/export_files.h"
#include "support/file_faults.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using testing::LoadedPicture;

constexpr int32_t kBorder = 8;
constexpr uint16_t kBright = 60000;
constexpr uint16_t kDark = 2000;

class ExportImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = platform::set_message_box_handler([this](const std::string& text, const std::string&) {
      std::lock_guard<std::mutex> guard(lock_);
      messages_.push_back(text);
    });
    engine_ = CreateRenderWindow();
    // A camera that records sRGB: the table maps grey to grey.
    auto& decoder = const_cast<DecoderState&>(engine_->ClutDecoderState());
    const float xyzToSrgb[3][3] = {
        {3.2406f, -1.5372f, -0.4986f}, {-0.9689f, 1.8758f, 0.0415f}, {0.0557f, -0.2040f, 1.0570f}};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        decoder.color_matrix_1[r][c] = decoder.color_matrix_2[r][c] = xyzToSrgb[r][c];
      }
    }
    g_imageBorder = kBorder;
    g_b16BitTiff = false;
    g_bTiffCompression = 1;
    g_bTiffEmbedIccProfile = false;
    g_bJpegEmbedExif = true;
    g_bJpegEmbedIccProfile = false;
    g_resizeMode = 1;
    g_resizeValue = 100;
    g_resizeMethod = 0;
  }
  void TearDown() override {
    DestroyRenderWindow(engine_);
    platform::set_message_box_handler(previous_);
  }

  // A dark picture of width x height (plus the border) with a bright square
  // of side `mark` at its top-left corner, and the border itself bright so
  // that any border pixel left in the output shows.
  void FillImage(int32_t width, int32_t height, int32_t mark, bool brightBorder = true) {
    const int32_t w = width + 2 * kBorder, h = height + 2 * kBorder;
    ReturnImageBlock(engine_->m_finalImage);
    engine_->m_finalImage = static_cast<uint16_t*>(TakeImageBlock(uint64_t(w) * h * 6));
    engine_->m_width = w;
    engine_->m_height = h;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const bool border = x < kBorder || y < kBorder || x >= w - kBorder || y >= h - kBorder;
        const bool marker = x - kBorder < mark && y - kBorder < mark;
        const uint16_t v = (border && brightBorder) || marker ? kBright : kDark;
        uint16_t* p = engine_->m_finalImage + (int64_t(y) * w + x) * 3;
        p[0] = p[1] = p[2] = v;
      }
    }
  }

  void SetView(double rotation, bool crop = false, float cx = 0, float cy = 0, float cw = 0, float ch = 0) {
    std::lock_guard<std::mutex> guard(engine_->m_exportViewLock);
    engine_->m_exportView = {rotation, crop, cx, cy, cw, ch};
  }

  std::vector<uint8_t> Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  testing::ScratchFolder folder_;
  RenderWindow* engine_ = nullptr;
  std::mutex lock_;
  std::vector<std::string> messages_;
  platform::MessageBoxHandler previous_;
};

// The export's own rows and the image library's bitmap give the same file,
// byte for byte: TIFF of 8 bits (LZW and plain, with a profile) and 16 bits,
// JPEG with and without its EXIF segment and at a subsampled quality, every
// quarter turn, with and without a crop.
TEST_F(ExportImageTest, DirectRowsWriteTheFileOfTheImageLibraryBitmap) {
  struct Case {
    const char* name;
    double degrees;
    bool crop;
    bool sixteenBit;
    int compression;
    bool icc;
    bool exif;
    int quality;
  };
  const Case cases[] = {
      {"lzw.tif", 0, false, false, 1, false, true, 90},      {"turn90.tif", 90, false, false, 1, true, true, 90},
      {"turn180.tif", 180, true, false, 0, false, true, 90}, {"turn270-16.tif", 270, false, true, 1, false, true, 90},
      {"plain16.tif", 0, true, true, 0, true, true, 90},     {"exif.jpg", 0, false, false, 1, false, true, 90},
      {"noexif.jpg", 90, true, false, 1, true, false, 95},   {"low.jpg", 270, false, false, 1, false, true, 40},
  };
  // Shading in every channel with a little noise, so that every table cell
  // around it and every rounding is used.
  FillImage(150, 100, 0);
  const int32_t w = engine_->m_width, h = engine_->m_height;
  uint32_t seed = 12345;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = engine_->m_finalImage + (int64_t(y) * w + x) * 3;
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        p[c] = uint16_t((x * 400 + y * 200 + c * 9000 + (seed >> 22)) % 65536);
      }
    }
  }
  const int quality = g_jpegQuality;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetView(c.degrees * M_PI / 180.0, c.crop, 60.0f, 40.0f, 70.0f, 45.0f);
    g_b16BitTiff = c.sixteenBit;
    g_bTiffCompression = c.compression;
    g_bTiffEmbedIccProfile = c.icc;
    g_bJpegEmbedIccProfile = c.icc;
    g_bJpegEmbedExif = c.exif;
    g_jpegQuality = c.quality;
    const fs::path bitmapFile = folder_.path() / (std::string("bitmap-") + c.name);
    const fs::path directFile = folder_.path() / (std::string("direct-") + c.name);
    engine_->ExportImage(bitmapFile, RenderWindow::ExportRows::kImageLibraryBitmap);
    engine_->ExportImage(directFile);
    const std::vector<uint8_t> expected = Bytes(bitmapFile);
    ASSERT_GT(expected.size(), 1000u);
    EXPECT_TRUE(Bytes(directFile) == expected);
  }
  EXPECT_TRUE(messages_.empty());
  g_jpegQuality = quality;
}

TEST_F(ExportImageTest, TheBorderIsCutAndTheTopLeftStaysTopLeft) {
  FillImage(120, 80, 10);
  SetView(0.0);
  const fs::path out = folder_.path() / "plain.png";
  engine_->ExportImage(out);
  EXPECT_TRUE(messages_.empty());
  LoadedPicture image;
  ASSERT_TRUE(image.Load(out)) << out;
  EXPECT_EQ(image.width(), 120);
  EXPECT_EQ(image.height(), 80);
  EXPECT_GT(image.Sample8(2, 2, 1), 128);
  EXPECT_LT(image.Sample8(117, 2, 1), 128);
  EXPECT_LT(image.Sample8(2, 77, 1), 128);
  EXPECT_LT(image.Sample8(117, 77, 1), 128);  // no bright border left
}

TEST_F(ExportImageTest, QuarterTurnsTurnClockwise) {
  FillImage(120, 80, 10);
  struct Case {
    double degrees;
    int32_t width, height;
    int32_t markX, markY;
  };
  for (const Case& c : {Case{90.0, 80, 120, 77, 2}, Case{90.1, 80, 120, 77, 2}, Case{180.0, 120, 80, 117, 77},
                        Case{270.0, 80, 120, 2, 117}}) {
    SetView(c.degrees * M_PI / 180.0);
    const fs::path out = folder_.path() / ("turn" + std::to_string(int(c.degrees * 10)) + ".tif");
    engine_->ExportImage(out);
    LoadedPicture image;
    ASSERT_TRUE(image.Load(out)) << out;
    EXPECT_EQ(image.width(), c.width) << c.degrees;
    EXPECT_EQ(image.height(), c.height) << c.degrees;
    EXPECT_GT(image.Sample8(c.markX, c.markY, 1), 128) << c.degrees;
    EXPECT_LT(image.Sample8(c.width - 1 - c.markX, c.height - 1 - c.markY, 1), 128) << c.degrees;
  }
}

TEST_F(ExportImageTest, AFreeRotationTurnsClockwiseWithBlackCorners) {
  // A free turn keeps the border inside the turned bitmap: here it is dark.
  FillImage(200, 200, 0, false);
  // A bright bar along the top edge, centred.
  const int32_t w = engine_->m_width;
  for (int32_t y = kBorder; y < kBorder + 10; ++y) {
    for (int32_t x = kBorder + 90; x < kBorder + 110; ++x) {
      uint16_t* p = engine_->m_finalImage + (int64_t(y) * w + x) * 3;
      p[0] = p[1] = p[2] = kBright;
    }
  }
  SetView(20.0 * M_PI / 180.0);
  const fs::path out = folder_.path() / "free.png";
  engine_->ExportImage(out);
  LoadedPicture image;
  ASSERT_TRUE(image.Load(out)) << out;
  EXPECT_GT(image.width(), 200);
  EXPECT_GT(image.height(), 200);
  EXPECT_EQ(image.Sample8(0, 0, 1), 0);
  // Clockwise, the top centre moves to the right of the centre.
  int32_t sumX = 0, count = 0;
  for (int32_t y = 0; y < image.height() / 2; ++y) {
    for (int32_t x = 0; x < image.width(); ++x) {
      if (image.Sample8(x, y, 1) > 128) {
        sumX += x;
        ++count;
      }
    }
  }
  ASSERT_GT(count, 0);
  EXPECT_GT(sumX / count, image.width() / 2 + 10);
}

TEST_F(ExportImageTest, ACropKeepsItsSizeAndItsPixels) {
  FillImage(120, 80, 10);
  // 20 x 16 around (10, 8): a quarter of it on the marker.
  SetView(0.0, true, 10.0f, 8.0f, 20.0f, 16.0f);
  const fs::path out = folder_.path() / "crop.tif";
  engine_->ExportImage(out);
  LoadedPicture image;
  ASSERT_TRUE(image.Load(out)) << out;
  EXPECT_EQ(image.width(), 20);
  EXPECT_EQ(image.height(), 16);
  EXPECT_GT(image.Sample8(2, 2, 1), 128);
  EXPECT_LT(image.Sample8(17, 13, 1), 128);
}

TEST_F(ExportImageTest, TheAberrationPathKeepsTheGeometryOfTheDirectPath) {
  // Below 0.01 only the kept pixels are mapped; from 0.01 on the whole turned
  // picture is mapped, corrected and then cropped.
  FillImage(120, 80, 30);
  SetView(M_PI / 2, true, 25.0f, 25.0f, 20.0f, 30.0f);
  LoadedPicture direct, corrected;
  engine_->m_caRedGreen = 0.005f;
  engine_->ExportImage(folder_.path() / "direct.png");
  ASSERT_TRUE(direct.Load(folder_.path() / "direct.png")) << folder_.path() / "direct.png";
  engine_->m_caRedGreen = 0.01f;
  engine_->ExportImage(folder_.path() / "corrected.png");
  ASSERT_TRUE(corrected.Load(folder_.path() / "corrected.png")) << folder_.path() / "corrected.png";
  engine_->m_caRedGreen = 0.0f;
  ASSERT_EQ(direct.width(), 20);
  ASSERT_EQ(direct.height(), 30);
  ASSERT_EQ(corrected.width(), 20);
  ASSERT_EQ(corrected.height(), 30);
  for (int32_t y = 0; y < 30; ++y) {
    for (int32_t x = 0; x < 20; ++x) EXPECT_EQ(direct.Sample8(x, y, 1), corrected.Sample8(x, y, 1)) << x << "," << y;
  }
  int bright = 0;
  for (int32_t y = 0; y < 30; ++y) {
    for (int32_t x = 0; x < 20; ++x) bright += direct.Sample8(x, y, 1) > 128;
  }
  // Part of the crop lies on the marker.
  EXPECT_GT(bright, 100);
  EXPECT_LT(bright, 500);
}

TEST_F(ExportImageTest, ResizeAndSixteenBitTiff) {
  FillImage(120, 80, 10);
  SetView(0.0);
  g_resizeMode = 1;
  g_resizeValue = 50;
  g_b16BitTiff = true;
  const fs::path out = folder_.path() / "half.tif";
  engine_->ExportImage(out);
  LoadedPicture image;
  ASSERT_TRUE(image.Load(out)) << out;
  EXPECT_EQ(image.width(), 60);
  EXPECT_EQ(image.height(), 40);
  EXPECT_EQ(FreeImage_GetImageType(image.bitmap()), FIT_RGB16);
  EXPECT_GT(image.Sample8(1, 1, 1), 128);
  g_resizeMode = 2;
  g_resizeValue = 30;
  engine_->ExportImage(out);
  LoadedPicture narrow;
  ASSERT_TRUE(narrow.Load(out)) << out;
  EXPECT_EQ(narrow.width(), 30);
  EXPECT_EQ(narrow.height(), 20);
}

TEST_F(ExportImageTest, AnEmptyCropIsRefusedWithAMessage) {
  FillImage(40, 40, 4);
  SetView(0.0, true, 500.0f, 500.0f, 10.0f, 10.0f);
  const fs::path out = folder_.path() / "empty.png";
  engine_->ExportImage(out);
  EXPECT_FALSE(fs::exists(out));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], ExportFailureMessage(std::string(kExportEmptyMessage) + ": " + out.string()));
}

TEST_F(ExportImageTest, WriteFailuresOfEveryFormatAreReported) {
  FillImage(40, 30, 4);
  SetView(0.0);
  for (const char* name : {"x.tif", "x.png", "x.jpg"}) {
    messages_.clear();
    const fs::path out = folder_.path() / "missing-folder" / name;
    engine_->ExportImage(out);
    EXPECT_FALSE(fs::exists(out)) << name;
    ASSERT_EQ(messages_.size(), 1u) << name;
    // What failed, then the system's reason and the path on a line of their own.
    EXPECT_EQ(messages_[0], "The image could not be saved.\nNo such file or directory: " + out.string());
  }
}

// The resize gives every side at least one pixel; a size outside the
// option's range, or one the format cannot hold, is refused with its reason
// and writes nothing, where it once saved the full size without a word.
TEST_F(ExportImageTest, ResizedSidesKeepOnePixelAndSizesBeyondTheBoundsAreRefused) {
  FillImage(300, 40, 4);
  SetView(0.0);
  g_resizeMode = 2;
  g_resizeValue = 1;
  const fs::path column = folder_.path() / "column.png";
  engine_->ExportImage(column);
  LoadedPicture picture;
  ASSERT_TRUE(picture.Load(column)) << column;
  EXPECT_EQ(picture.width(), 1);
  EXPECT_EQ(picture.height(), 1);
  EXPECT_TRUE(messages_.empty());

  const struct {
    int32_t width, height, mode, value;
    const char* name;
    std::string reason;
  } cases[] = {
      {300, 40, 1, 0, "none.jpg", "The output size 0 % is outside 1 to 1000"},
      {300, 40, 2, 0, "none.tif", "The output size 0 pixels is outside 1 to 10000"},
      {300, 40, 1, 10000, "huge.png", "The output size 10000 % is outside 1 to 1000"},
      {6600, 10, 1, 1000, "wide.jpg",
       "A picture of 66000 x 100 pixels is too large for JPEG, which holds at most 65500 pixels a side"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FillImage(c.width, c.height, 4);
    g_resizeMode = c.mode;
    g_resizeValue = c.value;
    messages_.clear();
    const fs::path out = folder_.path() / c.name;
    engine_->ExportImage(out);
    EXPECT_FALSE(fs::exists(out));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "The image could not be saved.\n" + c.reason + ": " + out.string());
  }
  // The same wide picture fits PNG.
  messages_.clear();
  const fs::path wide = folder_.path() / "wide.png";
  engine_->ExportImage(wide);
  ASSERT_TRUE(picture.Load(wide)) << wide;
  EXPECT_EQ(picture.width(), 66000);
  EXPECT_EQ(picture.height(), 100);
}

TEST_F(ExportImageTest, AJpegOfALibraryImageCarriesNoEarlierCameraData) {
  FillImage(64, 48, 4);
  SetView(0.0);
  Decoder& decoder = main_decoder();
  std::strcpy(decoder.make, "EarlierMake");
  std::strcpy(decoder.model, "EarlierModel");
  for (bool raw : {true, false}) {
    engine_->m_isRawImage = raw;
    const fs::path out = folder_.path() / (raw ? "raw.jpg" : "library.jpg");
    engine_->ExportImage(out);
    const std::vector<uint8_t> bytes = Bytes(out);
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(bytes[2], 0xFF);
    EXPECT_EQ(bytes[3], 0xE1);  // the EXIF segment in both cases
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("EarlierMake") != std::string::npos, raw);
  }
  decoder.make[0] = decoder.model[0] = 0;
  engine_->m_isRawImage = true;
}

TEST_F(ExportImageTest, ASmallCropJpegUsesTheImageLibraryWithoutExif) {
  FillImage(64, 48, 4);
  SetView(0.0, true, 20.0f, 20.0f, 7.0f, 12.0f);
  const fs::path out = folder_.path() / "small.jpg";
  engine_->ExportImage(out);
  const std::vector<uint8_t> bytes = Bytes(out);
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
  EXPECT_NE(bytes[3], 0xE1);
  LoadedPicture image;
  ASSERT_TRUE(image.Load(out)) << out;
  EXPECT_EQ(image.width(), 7);
  EXPECT_EQ(image.height(), 12);
}

}  // namespace
}  // namespace halvex
