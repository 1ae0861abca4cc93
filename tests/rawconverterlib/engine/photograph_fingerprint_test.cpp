// The photograph a load takes, told apart from another in any file.
#include "rawconverterlib/engine/photograph_fingerprint.h"
// The toolkit's headers before the image library's, which names a system it
// is not.
#include "support/headless_engine.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/engine_files.h"
#include "support/export_files.h"
#include "support/file_faults.h"
#include "support/sample_files.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Padded(std::vector<uint8_t> bytes) {
  if (bytes.size() < 300000) bytes.resize(300000, 0);
  return bytes;
}

// What the engine took of the file as it loaded it.
std::optional<PhotographFingerprint> Loaded(testing::HeadlessEngine& headless, const fs::path& file) {
  static int32_t number = 0;
  headless.controller.QueueLoadImage(file, ++number);
  if (!headless.RunUntilIdle()) return std::nullopt;
  return OpenedPhotograph(platform::IdentityOfPath(file));
}

// A picture read whole, saved by the image library.
fs::path SavedPicture(const fs::path& path, FREE_IMAGE_FORMAT format, int flags, bool changed) {
  EXPECT_TRUE(testing::SaveGradientPicture(path, format, flags, changed));
  return path;
}

// A raw picture loaded is found in its own file, in a copy, and in the file
// a metadata tool writes anew (another description, the raw data moved),
// whatever the coding of its data (plain rows, lossless tiles decoded by
// several threads, one lossless strip); not in a file of another camera, of
// another capture time, or whose raw data differs in one byte past its
// middle, nor in the file cut short.
TEST(PhotographFingerprint, ARawPictureIsFoundInItsFileAndItsRewritesOnly) {
  testing::ScratchFolder folder;
  testing::HeadlessEngine headless;
  struct Coding {
    const char* what;
    bool lossless, oneStrip;
  };
  for (const Coding& coding : {Coding{"plain rows", false, false}, Coding{"lossless tiles", true, false},
                               Coding{"one lossless strip", true, true}}) {
    SCOPED_TRACE(coding.what);
    test_support::TestDngOptions options;
    options.cols = 600;
    options.rows = 400;
    options.lossless = coding.lossless;
    options.oneStrip = coding.oneStrip;
    options.dateTaken = "2024:05:01 10:00:00";
    const std::vector<uint8_t> bytes = test_support::MakeTestDng(options);
    const fs::path picture = folder / "picture.dng";
    test_support::WriteBytes(picture, Padded(bytes));
    const std::optional<PhotographFingerprint> photograph = Loaded(headless, picture);
    ASSERT_TRUE(photograph.has_value());
    ASSERT_EQ(photograph->kind, PhotographFingerprint::Kind::kRaw);
    EXPECT_TRUE(FileHoldsPhotograph(picture, *photograph));

    struct Candidate {
      const char* what;
      std::vector<uint8_t> bytes;
      bool holds;
    };
    test_support::TestDngOptions relabelled = options;
    relabelled.description = "keywords: sea, boat";
    relabelled.dataOffset = 20480;
    test_support::TestDngOptions otherCamera = options;
    otherCamera.model = "Scene Two";
    test_support::TestDngOptions otherTime = options;
    otherTime.dateTaken = "2024:05:01 10:00:01";
    std::vector<uint8_t> otherData = bytes;
    otherData[8192 + (bytes.size() - 8192) * 3 / 4] ^= 0x10;
    const std::vector<Candidate> candidates = {
        {"a copy", Padded(bytes), true},
        {"written anew by a metadata tool", Padded(test_support::MakeTestDng(relabelled)), true},
        {"another camera's", Padded(test_support::MakeTestDng(otherCamera)), false},
        {"of another capture time", Padded(test_support::MakeTestDng(otherTime)), false},
        {"of raw data that differs in one byte", Padded(otherData), false},
        {"cut short", std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() * 3 / 4)), false},
    };
    for (const Candidate& candidate : candidates) {
      SCOPED_TRACE(candidate.what);
      const fs::path file = folder / "candidate.dng";
      test_support::WriteBytes(file, candidate.bytes);
      EXPECT_EQ(FileHoldsPhotograph(file, *photograph), candidate.holds);
    }
  }
}

// A real camera's file loaded is found in its copy (the shared samples the
// engine loads: DNG of every coding, Canon CRW, Kodak KDC).
TEST(PhotographFingerprint, ARealCamerasPictureIsFoundInItsCopy) {
  testing::ScratchFolder folder;
  testing::HeadlessEngine headless;
  int found = 0;
  for (const fs::path& path : testing::raw_samples(300000)) {
    SCOPED_TRACE(path.filename().string());
    const std::optional<PhotographFingerprint> photograph = Loaded(headless, path);
    ASSERT_TRUE(photograph.has_value());
    // A sample whose raw data was taken out does not load.
    if (photograph->kind == PhotographFingerprint::Kind::kNone) continue;
    ASSERT_EQ(photograph->kind, PhotographFingerprint::Kind::kRaw);
    const fs::path copy = folder / path.filename();
    fs::copy_file(path, copy);
    EXPECT_TRUE(FileHoldsPhotograph(copy, *photograph));
    fs::remove(copy);
    ++found;
  }
  if (found == 0) GTEST_SKIP() << "no samples";
}

// A picture read whole is its pixels: a JPEG with a comment added, a PNG
// saved again in another compression hold it; a picture one pixel of which
// differs does not.
TEST(PhotographFingerprint, APictureReadWholeIsItsPixels) {
  testing::ScratchFolder folder;
  testing::HeadlessEngine headless;
  FreeImage_Initialise(FALSE);
  {
    SCOPED_TRACE("JPEG");
    const fs::path picture = SavedPicture(folder / "picture.jpg", FIF_JPEG, 90, false);
    const std::optional<PhotographFingerprint> photograph = Loaded(headless, picture);
    ASSERT_TRUE(photograph.has_value());
    ASSERT_EQ(photograph->kind, PhotographFingerprint::Kind::kPixels);
    EXPECT_TRUE(FileHoldsPhotograph(picture, *photograph));
    std::vector<uint8_t> commented = testing::read_file(picture);
    const std::vector<uint8_t> comment = {0xFF, 0xFE, 0x00, 0x0A, 'a', ' ', 'l', 'a', 'b', 'e', 'l', '!'};
    commented.insert(commented.begin() + 2, comment.begin(), comment.end());
    test_support::WriteBytes(folder / "commented.jpg", commented);
    EXPECT_TRUE(FileHoldsPhotograph(folder / "commented.jpg", *photograph));
    EXPECT_FALSE(FileHoldsPhotograph(SavedPicture(folder / "other.jpg", FIF_JPEG, 90, true), *photograph));
  }
  {
    SCOPED_TRACE("PNG");
    const fs::path picture = SavedPicture(folder / "picture.png", FIF_PNG, PNG_Z_BEST_SPEED, false);
    const std::optional<PhotographFingerprint> photograph = Loaded(headless, picture);
    ASSERT_TRUE(photograph.has_value());
    ASSERT_EQ(photograph->kind, PhotographFingerprint::Kind::kPixels);
    const fs::path again = SavedPicture(folder / "again.png", FIF_PNG, PNG_Z_BEST_COMPRESSION, false);
    ASSERT_NE(testing::read_file(again), testing::read_file(picture));
    EXPECT_TRUE(FileHoldsPhotograph(again, *photograph));
    EXPECT_FALSE(FileHoldsPhotograph(SavedPicture(folder / "other.png", FIF_PNG, 0, true), *photograph));
  }
}

// A file that is no picture of the kind is not the photograph, and its
// check ends at once: a FIFO under a raw file's name (nothing writes to it),
// 3 GB of nothing, a folder.
TEST(PhotographFingerprint, AHostileFileIsNotThePhotographAndHoldsNothingUp) {
  testing::ScratchFolder folder;
  testing::HeadlessEngine headless;
  const fs::path picture = testing::WriteSmallDng(folder / "picture.dng");
  const std::optional<PhotographFingerprint> photograph = Loaded(headless, picture);
  ASSERT_TRUE(photograph.has_value());
  const fs::path fifo = folder / "fifo.dng";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(FileHoldsPhotograph(fifo, *photograph));
  const fs::path sparse = folder / "sparse.dng";
  test_support::WriteBytes(sparse, {0});
  fs::resize_file(sparse, uintmax_t(3) << 30);
  EXPECT_FALSE(FileHoldsPhotograph(sparse, *photograph));
  fs::create_directory(folder / "folder.dng");
  EXPECT_FALSE(FileHoldsPhotograph(folder / "folder.dng", *photograph));
  // Nothing loaded: no file holds it.
  EXPECT_FALSE(FileHoldsPhotograph(picture, PhotographFingerprint()));
}

}  // namespace
}  // namespace halvex
