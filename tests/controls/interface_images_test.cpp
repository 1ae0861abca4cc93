// The interface images of the data folder: every one the program names is
// there with the size its layout needs, and a missing or wrong one stops
// start-up with its name.
#include <gtest/gtest.h>

#include "controls/interface_images.h"
#include "support/control_test_support.h"

// After the toolkit's headers (see interface_images.cpp).
#include <FreeImage.h>

#include <filesystem>
#include <set>
#include <string>

namespace halvex::test {
namespace {

namespace fs = std::filesystem;

// Compares the program's table of interface images with the files in the data folder beside the
// test executable. The first tests read the real folder: sizes through the program's own reader,
// alpha and cursor pixels through FreeImage directly. The fixture at the end copies the listed
// images to a temporary folder, where each test spoils one file and expects the start-up check to
// throw an error that names it.
std::string DataFolder() { return DataFolderBesideExecutable().native(); }

TEST(InterfaceImagesTest, EveryImageIsThereWithItsLayoutSize) {
  for (const InterfaceImage& image : InterfaceImages()) {
    int width = 0;
    int height = 0;
    // A file that cannot be read ends the test here, since its size would mean nothing. Wrong
    // sizes are only recorded, so one run reports them all.
    ASSERT_TRUE(ReadImageSize(DataFolder() + "/" + image.fileName, &width, &height)) << image.fileName;
    EXPECT_EQ(width, image.width) << image.fileName;
    EXPECT_EQ(height, image.height) << image.fileName;
  }
  // The same folder must also pass the check as a whole, which is what the spoiled copies further
  // down are measured against.
  EXPECT_NO_THROW(CheckInterfaceImages(DataFolder()));
}

TEST(InterfaceImagesTest, TheListHoldsEveryNameTheProgramLoads) {
  // The names as the side panel, the strip toolbar, the rating, the display,
  // the about box, the start page, the tool cursors and the frame use them.
  const char* const named[] = {"star.bmp",
                               "Loading.bmp",
                               "Quillan32x32.ico",
                               "splash.png",
                               "logo.png",
                               "dropper.ico",
                               "handCursor.ico",
                               "cross.ico",
                               "rotate.ico",
                               "AdjusmentsTab.bmp",
                               "DirectoryTab.bmp",
                               "MetadataTab.bmp",
                               "ExposureExpander.bmp",
                               "ExposureExpander2.bmp",
                               "ColorsExpander.bmp",
                               "ColorsExpander2.bmp",
                               "wb-picker-small-flipped.bmp",
                               "camerawb.bmp",
                               "SharpnessExpander.bmp",
                               "SharpnessExpander2.bmp",
                               "NoiseExpander.bmp",
                               "NoiseExpander2.bmp",
                               "CAExpander.bmp",
                               "CAExpander2.bmp",
                               "ToneCurveExpander.bmp",
                               "ToneCurveExpander2.bmp",
                               "SplitToneExpander.bmp",
                               "SplitToneExpander2.bmp",
                               "AdjustIndividualColors_d.bmp",
                               "AdjustIndividualColors_u.bmp",
                               "HueTab.bmp",
                               "LuminanceTab.bmp",
                               "SaturationTab.bmp",
                               "Checkbox0.bmp",
                               "Checkbox1.bmp",
                               "copy.bmp",
                               "paste.bmp",
                               "undo.bmp",
                               "redo.bmp",
                               "Quillan.bmp",
                               "cog.bmp",
                               "FullScreenArrow.bmp",
                               "filesave.bmp",
                               "filesaveas.bmp",
                               "handbutton.bmp",
                               "RotateArbitrary.bmp",
                               "CropButton.bmp",
                               "left.bmp",
                               "right.bmp",
                               "Fit.bmp",
                               "1_1.bmp",
                               "1_2.bmp",
                               "!.bmp",
                               "delete.bmp",
                               "Options.bmp"};
  // A set, so that an image listed twice in the table counts once in the comparison of sizes.
  std::set<std::string> listed;
  for (const InterfaceImage& image : InterfaceImages()) listed.insert(image.fileName);
  for (const char* name : named) EXPECT_TRUE(listed.count(name)) << name;
  // Together with the loop above this makes the two lists equal: every name is listed, and equal
  // counts leave no room for a listed image that is not named. An image added to the table
  // therefore has to be added to the names too, and only once.
  EXPECT_EQ(listed.size(), std::size(named));
}

TEST(InterfaceImagesTest, ControlBitmapsCarryAlpha) {
  // 32-bit bitmaps, so that the icons stand on the panels without a box;
  // the star is white where it is opaque, for the rating to tint it.
  FreeImage_Initialise(FALSE);
  for (const InterfaceImage& image : InterfaceImages()) {
    const std::string name = image.fileName;
    // The length is tested first because size() - 4 would wrap round for a shorter name and
    // substr() would throw. Icons and PNG files are skipped.
    if (name.size() < 4 || name.substr(name.size() - 4) != ".bmp") continue;
    FIBITMAP* dib = FreeImage_Load(FIF_BMP, (DataFolder() + "/" + name).c_str(), 0);
    ASSERT_NE(dib, nullptr) << name;
    EXPECT_EQ(FreeImage_GetBPP(dib), 32u) << name;
    if (name == "star.bmp") {
      const BYTE* centre = FreeImage_GetScanLine(dib, 7) + 7 * 4;
      EXPECT_EQ(centre[FI_RGBA_ALPHA], 255);
      EXPECT_EQ(centre[FI_RGBA_RED], 255);
      EXPECT_EQ(FreeImage_GetScanLine(dib, 0)[FI_RGBA_ALPHA], 0);  // a corner
    }
    FreeImage_Unload(dib);
  }
}

TEST(InterfaceImagesTest, CursorHotSpotsLieOnTheirShapes) {
  // The tool modes set these cursors with these hot spots.
  struct Cursor {
    const char* name;
    int x, y;
  };
  // Hot spots count from the top left corner with y downwards.
  const Cursor cursors[] = {
      {"dropper.ico", 0, 16}, {"handCursor.ico", 8, 8}, {"cross.ico", 4, 3}, {"rotate.ico", 8, 8}};
  FreeImage_Initialise(FALSE);
  for (const Cursor& c : cursors) {
    FIBITMAP* dib = FreeImage_Load(FIF_ICO, (DataFolder() + "/" + c.name).c_str(), 0);
    ASSERT_NE(dib, nullptr) << c.name;
    // The pixel arithmetic below takes four bytes per pixel, so any other depth has to stop the
    // test before it.
    ASSERT_EQ(FreeImage_GetBPP(dib), 32u) << c.name;
    const int height = static_cast<int>(FreeImage_GetHeight(dib));
    const BYTE* pixel = FreeImage_GetScanLine(dib, height - 1 - c.y) + c.x * 4;
    // More than half opaque, so that the point that clicks is on the drawn shape and a smoothed
    // edge still passes.
    EXPECT_GT(pixel[FI_RGBA_ALPHA], 128) << c.name;
    // Far from the hot spot the cursor is clear.
    EXPECT_EQ(FreeImage_GetScanLine(dib, 0)[31 * 4 + FI_RGBA_ALPHA], 0) << c.name;
    FreeImage_Unload(dib);
  }
}

// Gives each test its own complete copy of the images, so that it can damage one without touching
// the real data folder.
class InterfaceImagesFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the folder name, which keeps the tests of this fixture apart when
    // they run at the same time.
    folder = fs::temp_directory_path() /
             ("halvex-images-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left; copy_file() would otherwise fail on files that
    // already exist.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const InterfaceImage& image : InterfaceImages()) {
      fs::copy_file(fs::path(DataFolder()) / image.fileName, folder / image.fileName);
    }
  }
  void TearDown() override { fs::remove_all(folder); }
  // Runs the check on the copy, looks for the fragment in the message and returns the path the
  // error carries, for the caller to compare. If nothing is thrown, the test is marked as failed
  // and the path is empty. ADD_FAILURE() is used because FAIL() returns without a value and would
  // not compile here.
  std::string Expect(const char* fragment) {
    try {
      CheckInterfaceImages(folder.string());
    } catch (const InterfaceImageError& e) {
      EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
      return e.path();
    }
    ADD_FAILURE() << "the check passed";
    return {};
  }
  fs::path folder;
};

TEST_F(InterfaceImagesFolderTest, MissingImageIsNamed) {
  fs::remove(folder / "CropButton.bmp");
  EXPECT_EQ(Expect("missing or unreadable"), (folder / "CropButton.bmp").string());
}

TEST_F(InterfaceImagesFolderTest, TruncatedImageIsNamed) {
  // A PNG's signature and header chunk take 33 bytes, so 40 bytes still hold the width and height
  // but no complete image data. The check has to reject the file although its size can be read.
  fs::resize_file(folder / "logo.png", 40);
  EXPECT_EQ(Expect("logo.png"), (folder / "logo.png").string());
}

TEST_F(InterfaceImagesFolderTest, WrongSizeIsNamedWithBothSizes) {
  // The replacement is a readable image of 16 by 16, so only the size can be at fault. Without the
  // overwrite option the copy itself would fail, as the target exists.
  fs::copy_file(folder / "copy.bmp", folder / "Options.bmp", fs::copy_options::overwrite_existing);
  // The message gives the size found first and the size needed second.
  Expect("Options.bmp\": is 16 x 16, the layout needs 32 x 16");
}

}  // namespace
}  // namespace halvex::test
