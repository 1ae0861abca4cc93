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

#include "platform/file_identity.h"
#include "support/crw_heap.h"
#include "support/engine_files.h"
#include "support/export_files.h"
#include "support/file_faults.h"
#include "support/photograph_records.h"
#include "support/run_tool.h"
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

// A raw picture loaded is found in its own file, in a copy, and in every
// file a metadata tool writes anew with its raw data as they were, wherever
// it moves them and whatever else it changes (a description, the capture
// time shifted as a camera's clock is mended, the camera's name), whatever
// the coding of its data (plain rows, lossless tiles decoded by several
// threads, one lossless strip); its data coded anew are the photograph too,
// when the file names its camera and capture time. Not found in another
// photograph of its camera (another scene at another time, or the same
// second with data that differ in one byte past their middle), in another
// camera's photograph, nor in the file cut short. Of a file of another
// capture time only what its stored raw data begin with is read: its data
// coded anew are not decoded, so not found.
TEST(PhotographFingerprint, ARawPictureIsFoundInItsFileAndItsRewritesOnly) {
  testing::ScratchFolder folder;
  testing::HeadlessEngine headless;
  struct Coding {
    const char* what;
    bool lossless, oneStrip;
  };
  const Coding codings[] = {
      {"plain rows", false, false}, {"lossless tiles", true, false}, {"one lossless strip", true, true}};
  for (const Coding& coding : codings) {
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
    const auto with = [&](auto change) {
      test_support::TestDngOptions changed = options;
      change(changed);
      return Padded(test_support::MakeTestDng(changed));
    };
    const auto moved = [](test_support::TestDngOptions& o) {
      o.description = "keywords: sea, boat";
      o.dataOffset = 20480;
    };
    const auto shifted = [](test_support::TestDngOptions& o) { o.dateTaken = "2024:05:01 11:00:00"; };
    const auto anotherScene = [](test_support::TestDngOptions& o) { o.srgbPatches = true; };
    const auto codedAnew = [&](test_support::TestDngOptions& o) {
      o.lossless = !coding.lossless;
      o.oneStrip = false;
    };
    std::vector<uint8_t> otherData = bytes;
    otherData[8192 + (bytes.size() - 8192) * 3 / 4] ^= 0x10;
    const std::vector<Candidate> candidates = {
        {"a copy", Padded(bytes), true},
        {"written anew by a metadata tool", with(moved), true},
        {"its capture time shifted", with(shifted), true},
        {"its capture time shifted and its data moved", with([&](test_support::TestDngOptions& o) {
           moved(o);
           shifted(o);
         }),
         true},
        {"its camera's name changed", with([](test_support::TestDngOptions& o) { o.model = "Scene Two"; }), true},
        {"its data coded anew", with(codedAnew), true},
        {"its data coded anew at another capture time", with([&](test_support::TestDngOptions& o) {
           codedAnew(o);
           shifted(o);
         }),
         false},
        {"another scene at another time", with([&](test_support::TestDngOptions& o) {
           anotherScene(o);
           shifted(o);
         }),
         false},
        {"of the same second, its raw data differing in one byte", Padded(otherData), false},
        {"another camera's", with([&](test_support::TestDngOptions& o) {
           anotherScene(o);
           o.model = "Scene Two";
         }),
         false},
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
// engine loads: DNG of every coding, Canon CRW, Kodak KDC), and in that
// copy once exiftool has shifted its capture time where it writes the
// format.
TEST(PhotographFingerprint, ARealCamerasPictureIsFoundInItsCopy) {
  testing::ScratchFolder folder;
  testing::HeadlessEngine headless;
  const bool exiftool = testing::ToolAvailable("exiftool");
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
    if (exiftool) {
      fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
      const std::vector<uint8_t> before = testing::read_file(copy);
      testing::RunTool("exiftool", {"-overwrite_original", "-AllDates+=0:0:0 1:0:0", copy.string()});
      SCOPED_TRACE(testing::read_file(copy) == before ? "exiftool left it as it was" : "its time shifted by exiftool");
      EXPECT_TRUE(FileHoldsPhotograph(copy, *photograph));
    }
    fs::remove(copy);
    ++found;
  }
  if (found == 0) GTEST_SKIP() << "no samples";
}

// A Canon G2's CRW (a real camera's file) loaded is found in its copy whose
// capture time exiftool shifted by an hour (as a camera's clock is mended),
// and in that copy with its heap laid out again, the raw data record last,
// as another program may write it; not in the shifted copy with the first
// bytes of its raw data changed (another photograph of the camera, at
// another time).
TEST(PhotographFingerprint, ACanonCrwWhoseCaptureTimeIsShiftedIsStillThePicture) {
  const fs::path sample = fs::path(HALVEX_SAMPLES_DIR) / "digicam_corpus/Canon_PowerShot_G2_CRW_0304.CRW";
  if (!fs::exists(sample)) GTEST_SKIP() << "no sample " << sample;
  if (!testing::ToolAvailable("exiftool")) GTEST_SKIP() << "no exiftool to shift the capture time";
  testing::ScratchFolder folder;
  testing::HeadlessEngine headless;
  const fs::path picture = folder / "g2.CRW";
  fs::copy_file(sample, picture);
  fs::permissions(picture, fs::perms::owner_write, fs::perm_options::add);
  const std::optional<PhotographFingerprint> photograph = Loaded(headless, picture);
  ASSERT_TRUE(photograph.has_value());
  ASSERT_EQ(photograph->kind, PhotographFingerprint::Kind::kRaw);

  const fs::path shifted = folder / "shifted.CRW";
  fs::copy_file(picture, shifted);
  int status = -1;
  testing::RunTool("exiftool", {"-overwrite_original", "-AllDates+=0:0:0 1:0:0", shifted.string()}, &status);
  ASSERT_EQ(status, 0);
  EXPECT_NE(testing::read_file(shifted), testing::read_file(picture));
  EXPECT_TRUE(FileHoldsPhotograph(shifted, *photograph));

  const std::vector<uint8_t> relaid = test_support::CrwWithRawDataLast(testing::read_file(shifted));
  ASSERT_FALSE(relaid.empty());
  test_support::WriteBytes(folder / "relaid.CRW", relaid);
  EXPECT_TRUE(FileHoldsPhotograph(folder / "relaid.CRW", *photograph));

  std::vector<uint8_t> other = testing::read_file(shifted);
  for (size_t at = 600; at < 700; ++at) other[at] = uint8_t(other[at] == 0x55 ? 0x56 : 0x55);
  test_support::WriteBytes(folder / "other.CRW", other);
  EXPECT_FALSE(FileHoldsPhotograph(folder / "other.CRW", *photograph));
}

// The picture looked for among many other photographs of its camera and
// size, eight of them taken in its second (a burst), the others later: a
// check decodes a file only when it names the picture's camera and capture
// time or its stored raw data begin as the picture's do. Checked one by one,
// the burst's frames and the picture written anew by a metadata tool are
// decoded, no other. Followed, the picture moved among them decodes itself
// only; its name taken by a frame of its second decodes that frame, by a
// later frame nothing; written anew under its name, the new file only.
TEST(PhotographFingerprint, ThePictureLookedForAmongManyOfItsCameraDecodesOnlyFilesThatMayHoldIt) {
  testing::ScratchFolder folder;
  testing::HeadlessEngine headless;
  const fs::path shoot = folder / "shoot", picks = shoot / "picks";
  fs::create_directories(picks);
  test_support::TestDngOptions options;
  options.cols = 600;
  options.rows = 400;
  options.dateTaken = "2024:05:01 10:00:00";
  options.dataOffset = 8192;
  const fs::path picture = shoot / "IMG_0100.dng";
  test_support::WriteBytes(picture, test_support::MakeTestDng(options));
  const std::optional<PhotographFingerprint> photograph = Loaded(headless, picture);
  ASSERT_TRUE(photograph.has_value());
  ASSERT_EQ(photograph->kind, PhotographFingerprint::Kind::kRaw);
  const platform::FileIdentity opened = platform::IdentityOfPath(picture);

  constexpr int kOthers = 40, kBurst = 8;
  const auto other = [&](int i) { return shoot / ("IMG_0" + std::to_string(100 + i) + ".dng"); };
  for (int i = 1; i <= kOthers; ++i) {
    test_support::TestDngOptions taken = options;
    if (i > kBurst) taken.dateTaken = "2024:05:01 10:" + std::to_string(10 + i) + ":00";
    std::vector<uint8_t> bytes = test_support::MakeTestDng(taken);
    bytes[8192 + 64 * size_t(i)] ^= 0x01;  // its own raw data, from their first bytes
    test_support::WriteBytes(other(i), bytes);
  }
  test_support::TestDngOptions rewritten = options;
  rewritten.dateTaken = "2024:05:01 11:00:00";
  rewritten.description = "keywords: sea, boat";
  rewritten.dataOffset = 20480;
  const std::vector<uint8_t> anew = test_support::MakeTestDng(rewritten);
  test_support::WriteBytes(folder / "anew.dng", anew);

  // What one look costs, in files decoded.
  const platform::PhotographCheck check = CheckAgainst(*photograph);
  const auto decodedBy = [](const auto& look) {
    const uint64_t before = RawFilesDecodedByChecks();
    look();
    return RawFilesDecodedByChecks() - before;
  };
  int holding = 0;
  EXPECT_EQ(decodedBy([&] {
              for (int i = 1; i <= kOthers; ++i) holding += check(other(i));
              holding += check(folder / "anew.dng");
            }),
            uint64_t(kBurst + 1));
  EXPECT_EQ(holding, 1);

  fs::rename(picture, picks / "IMG_0100.dng");
  platform::FileWhereabouts now;
  EXPECT_EQ(decodedBy([&] { now = platform::LocateFile(picture, opened, check); }), 1u) << "moved among them";
  EXPECT_EQ(now.kind, platform::FileWhereabouts::kMoved);
  EXPECT_EQ(now.path, picks / "IMG_0100.dng");

  fs::rename(other(kBurst + 1), picture);
  EXPECT_EQ(decodedBy([&] { now = platform::LocateFile(picture, opened, check); }), 1u)
      << "moved, its name taken by a later frame";
  EXPECT_EQ(now.kind, platform::FileWhereabouts::kMoved);
  fs::remove(picks / "IMG_0100.dng");
  EXPECT_EQ(decodedBy([&] { now = platform::LocateFile(picture, opened, check); }), 0u)
      << "deleted, its name taken by a later frame";
  EXPECT_EQ(now.kind, platform::FileWhereabouts::kGone);
  fs::rename(other(1), picture);
  EXPECT_EQ(decodedBy([&] { now = platform::LocateFile(picture, opened, check); }), 1u)
      << "deleted, its name taken by a frame of its second";
  EXPECT_EQ(now.kind, platform::FileWhereabouts::kGone);
  EXPECT_TRUE(now.nameTaken);
  fs::rename(folder / "anew.dng", picture);
  EXPECT_EQ(decodedBy([&] { now = platform::LocateFile(picture, opened, check); }), 1u)
      << "written anew under its name";
  EXPECT_EQ(now.kind, platform::FileWhereabouts::kRewritten);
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

// The rule's table: a sidecar recording each photograph of it, held against
// the picture as recorded (no file read). A picture whose photograph is not
// known (no raw file) takes any.
TEST(SidecarPhotographRecord, APictureTakesOnlyASidecarWrittenForItsPhotographOrForNoneKnown) {
  for (const testing::RecordCase& c : testing::RecordCases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsSamePhotograph(c.recorded, c.picture), c.taken);
    EXPECT_TRUE(IsSamePhotograph(c.recorded, SidecarPhotograph{}));
  }
}

// A camera's raw file beside the DNG converted from it under one name, as
// the record of a sidecar and the files now hold them: c.CRW (plain rows
// standing for the camera's file) and c.dng (lossless tiles of less of the
// sensor, as a converter that keeps the active area writes them), of a
// camera that gives no sub-seconds.
class RecordAgainstTheFiles : public ::testing::Test {
 protected:
  // The pair as a camera's clock and name made them (`hour` hours later, its
  // model `model`); the raw file's data a frame's own (`frame`).
  void Write(const fs::path& file, bool converted, int hour = 10, const std::string& model = "Scene", int frame = 0) {
    test_support::TestDngOptions options;
    options.dateTaken = "2024:05:01 " + std::to_string(hour) + ":00:00";
    options.model = model;
    options.lossless = converted;
    if (converted) {
      options.cols = 392;
      options.rows = 396;
    }
    std::vector<uint8_t> bytes = test_support::MakeTestDng(options);
    // A sample near the start of the plain rows (from 8192 on).
    if (!converted) bytes[8192 + 64 * 2 + 1] ^= uint8_t(frame);
    // Written anew and renamed over the old file, as a metadata tool does.
    test_support::WriteBytes(file.string() + "_tmp", Padded(bytes));
    fs::rename(file.string() + "_tmp", file);
  }
  // What a sidecar written for the file records of it now.
  static SidecarPhotograph RecordOf(const fs::path& file) { return SidecarRecordOf(IdentifiedPhotograph(file)); }

  testing::ScratchFolder folder_;
  const fs::path raw_ = folder_.path() / "c.CRW", dng_ = folder_.path() / "c.dng";
};

// The two files retimed together (`exiftool -AllDates+=1 .`), or their
// camera renamed together, after the sidecar was written for one of them:
// the record names the other file, which still holds its data, and is read
// as that file holds it now: the two are one photograph, whichever wrote
// the record. As recorded (no file read) they would not be: neither camera
// and time agree, nor the sizes, and there are no sub-seconds.
TEST_F(RecordAgainstTheFiles, BothFilesChangedAlikeSinceTheRecordWasWrittenAreOnePhotograph) {
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "their camera renamed" : "their time shifted an hour");
    Write(raw_, false);
    Write(dng_, true);
    const SidecarPhotograph ofRaw = RecordOf(raw_), ofDng = RecordOf(dng_);
    ASSERT_TRUE(ofRaw.Known() && ofDng.Known());
    ASSERT_NE(ofRaw.size, ofDng.size);
    ASSERT_NE(ofRaw.coding, ofDng.coding);
    ASSERT_TRUE(IsSamePhotograph(ofRaw, ofDng, dng_));
    Write(raw_, false, renamed ? 10 : 11, renamed ? "Scene II" : "Scene");
    Write(dng_, true, renamed ? 10 : 11, renamed ? "Scene II" : "Scene");
    EXPECT_TRUE(IsSamePhotograph(ofRaw, RecordOf(dng_), dng_)) << "the DNG refused the raw file's record";
    EXPECT_TRUE(IsSamePhotograph(ofDng, RecordOf(raw_), raw_)) << "the raw file refused the DNG's record";
    EXPECT_FALSE(IsSamePhotograph(ofRaw, RecordOf(dng_)));
    EXPECT_FALSE(IsSamePhotograph(ofDng, RecordOf(raw_)));
  }
}

// What the strict rule rightly refused stays refused, with the files read:
// only the DNG retimed (nothing tells it from another frame of the camera an
// hour later); the raw file's name taken by another frame of the camera
// (its data differ) retimed like the DNG; the raw file gone from under the
// name; the DNG of another camera's photograph of the second beside it.
TEST_F(RecordAgainstTheFiles, WhatTheRecordNamesAsTheFilesAreNowDoesNotShareAnotherPhotograph) {
  Write(raw_, false);
  Write(dng_, true);
  const SidecarPhotograph ofRaw = RecordOf(raw_), ofDng = RecordOf(dng_);
  Write(dng_, true, 11);
  EXPECT_FALSE(IsSamePhotograph(ofRaw, RecordOf(dng_), dng_)) << "only the DNG retimed";
  EXPECT_FALSE(IsSamePhotograph(ofDng, RecordOf(raw_), raw_)) << "only the DNG retimed, the raw file opened";
  Write(raw_, false, 11, "Scene", 1);
  EXPECT_FALSE(IsSamePhotograph(ofRaw, RecordOf(dng_), dng_)) << "another frame under the raw file's name";
  fs::remove(raw_);
  EXPECT_FALSE(IsSamePhotograph(ofRaw, RecordOf(dng_), dng_)) << "the raw file gone";
  Write(raw_, false);
  Write(dng_, true, 10, "Other");
  EXPECT_FALSE(IsSamePhotograph(ofRaw, RecordOf(dng_), dng_)) << "another camera's DNG of the second";
}

}  // namespace
}  // namespace halvex
