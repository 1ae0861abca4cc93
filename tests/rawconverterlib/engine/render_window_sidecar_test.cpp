#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/message_box.h"
#include "rawconverterlib/engine/render_window.h"
#include "rawconverterlib/settings/xmp_sidecar.h"
#include "support/engine_files.h"
#include "support/file_faults.h"
#include "support/headless_engine.h"
#include "support/sidecar_properties.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

// The engine writes a sidecar only for the load whose sidecar it read.
class EngineSidecarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = scratch_.path();
    image_ = folder_ / "photo.dng";
    // The picture is there: a sidecar is written only beside one.
    WriteText(image_, "picture");
    RenderWindow::UseSidecars();
    engine_ = CreateRenderWindow();
  }
  void TearDown() override { DestroyRenderWindow(engine_); }
  static std::string Read(const fs::path& path) { return testing::FileText(path); }
  static void WriteText(const fs::path& path, const std::string& text) { testing::WriteFileText(path, text); }
  void WaitForPipeline() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (engine_->FinishedGeneration() != engine_->RequestedGeneration() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  testing::ScratchFolder scratch_;
  fs::path folder_;
  fs::path image_;
  RenderWindow* engine_ = nullptr;
};

TEST_F(EngineSidecarTest, NoWriteForAnotherImageBeforeItsSidecarWasRead) {
  const fs::path sidecar = SidecarPathFor(image_);
  WriteText(sidecar, testing::SidecarPacket("<qvx:Contrast>0.5</qvx:Contrast>"));
  engine_->m_imageFile = image_;
  ASSERT_TRUE(engine_->ReadSidecar());
  g_bPreviewReady = true;  // as the pipeline raises it after the read
  const std::string before = Read(sidecar);
  // The JPEG of a pair and an unreadable file: neither reads a sidecar.
  for (const char* name : {"photo.jpg", "missing.dng"}) {
    engine_->LoadImage(folder_ / name, 1);
    WaitForPipeline();
    engine_->SetContrast(-0.75f);
    engine_->SetSidecarDirty();
    engine_->WriteSidecar();
    EXPECT_EQ(Read(sidecar), before) << name;
  }
  EXPECT_FALSE(fs::exists(SidecarPathFor(folder_ / "missing.dng")));
}

TEST_F(EngineSidecarTest, AFailedWriteIsShownOncePerLoadedImage) {
  std::vector<std::string> messages;
  auto previous =
      platform::set_message_box_handler([&](const std::string& text, const std::string&) { messages.push_back(text); });
  engine_->m_imageFile = image_;
  ASSERT_FALSE(engine_->ReadSidecar());  // no sidecar yet
  g_bPreviewReady = true;
  // A folder where the sidecar would go: no write can replace it.
  fs::create_directories(SidecarPathFor(image_));
  engine_->WriteSidecar();
  engine_->WriteSidecar();
  EXPECT_EQ(messages.size(), 1u);
  engine_->ReadSidecar();  // the image loaded again
  engine_->WriteSidecar();
  platform::set_message_box_handler(previous);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], std::string(kSidecarWriteWarning) + "\nIs a directory: " + SidecarPathFor(image_).string());
  EXPECT_TRUE(fs::is_directory(SidecarPathFor(image_)));
  NoteUnsavedAdjustments(image_, false);
}

// Every failed write says why and where, as the system says it, and the
// picture stays named among those whose edits are not stored until a write
// of it succeeds: a folder under the sidecar's name, a full disk (a file
// size limit stands for it).
TEST_F(EngineSidecarTest, AFailedWriteSaysWhyAndWhereAndThePictureIsNamedUntilItIsSaved) {
  const fs::path sidecar = SidecarPathFor(image_);
  const struct {
    const char* what;
    std::function<void()> make, mend;
    const char* reason;
  } cases[] = {
      {"a folder has the name", [&] { fs::create_directories(sidecar); }, [&] { fs::remove(sidecar); },
       "Is a directory"},
      {"the disk is full", [] {}, [] {}, "File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> messages;
    auto previous = platform::set_message_box_handler(
        [&](const std::string& text, const std::string&) { messages.push_back(text); });
    engine_->m_imageFile = image_;
    engine_->ReadSidecar();
    g_bPreviewReady = true;
    c.make();
    {
      std::optional<testing::FileSizeLimit> full;
      if (std::string(c.reason) == "File too large") full.emplace(1024);
      engine_->SetContrast(0.25f);
      engine_->WriteSidecar();
    }
    platform::set_message_box_handler(previous);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], std::string(kSidecarWriteWarning) + "\n" + c.reason + ": " + sidecar.string());
    auto named = [&] {
      const std::vector<fs::path> unsaved = PicturesWithUnsavedAdjustments();
      return std::find(unsaved.begin(), unsaved.end(), image_) != unsaved.end();
    };
    EXPECT_TRUE(named());
    const std::string message = UnsavedAdjustmentsMessage();
    EXPECT_EQ(message.rfind(std::string(kUnsavedAdjustmentsMessage) + "\n", 0), 0u) << message;
    EXPECT_NE(message.find("\n" + image_.string()), std::string::npos) << message;
    c.mend();
    engine_->WriteSidecar();
    EXPECT_FALSE(named());
    fs::remove(sidecar);
  }
}

TEST_F(EngineSidecarTest, TheLoadOfAnotherImageWritesThePreviousImagesSidecar) {
  const fs::path sidecar = SidecarPathFor(image_);
  WriteText(sidecar, testing::SidecarPacket("<qvx:Contrast>0.5</qvx:Contrast><qvx:Foreign>x</qvx:Foreign>"));
  engine_->m_imageFile = image_;
  ASSERT_TRUE(engine_->ReadSidecar());
  // Before the pipeline has completed the image's values nothing is written.
  g_bPreviewReady = false;
  engine_->SetContrast(0.125f);
  engine_->WriteSidecar();
  EXPECT_EQ(Read(sidecar).find("0.125000"), std::string::npos);
  g_bPreviewReady = true;
  engine_->SetContrast(-0.75f);
  engine_->SetRating(3);
  engine_->SetSidecarDirty();
  engine_->LoadImage(folder_ / "next.dng", 1);
  WaitForPipeline();
  const std::string text = Read(sidecar);
  EXPECT_NE(text.find("<qvx:Contrast>-0.750000</qvx:Contrast>"), std::string::npos);
  EXPECT_NE(text.find("<xmp:Rating>3</xmp:Rating>"), std::string::npos);
  EXPECT_NE(text.find("<qvx:Foreign>x</qvx:Foreign>"), std::string::npos);
  EXPECT_FALSE(fs::exists(SidecarPathFor(folder_ / "next.dng")));
}

// A cataloguing program sets the rating in the sidecar of the picture shown
// (the file written anew, as exiftool writes it): the next write keeps it
// and the engine takes it, which the controller hands to the stars; a
// rating given here before that write wins.
TEST_F(EngineSidecarTest, ARatingAnotherProgramSetsIsTakenByTheEngineUnlessOneIsGivenHere) {
  const fs::path sidecar = SidecarPathFor(image_);
  for (const int givenHere : {0, 2}) {
    SCOPED_TRACE(givenHere ? "a rating given here" : "none given here");
    WriteText(sidecar, testing::SidecarPacket("<xmp:Rating>1</xmp:Rating>"));
    engine_->m_imageFile = image_;
    ASSERT_TRUE(engine_->ReadSidecar());
    ASSERT_EQ(engine_->GetRating(), 1);
    g_bPreviewReady = true;
    WriteText(folder_ / "catalogue.tmp",
              testing::SidecarPacket("<xmp:Rating>4</xmp:Rating><xmp:Label>Red</xmp:Label>"));
    fs::rename(folder_ / "catalogue.tmp", sidecar);
    if (givenHere) engine_->SetRating(givenHere);
    engine_->SetContrast(0.25f);
    engine_->WriteSidecar();
    const int expected = givenHere ? givenHere : 4;
    EXPECT_EQ(engine_->GetRating(), expected);
    const std::string text = Read(sidecar);
    EXPECT_NE(text.find("<xmp:Rating>" + std::to_string(expected) + "</xmp:Rating>"), std::string::npos) << text;
    EXPECT_NE(text.find("<qvx:Contrast>0.250000</qvx:Contrast>"), std::string::npos) << text;
    EXPECT_NE(text.find("Red"), std::string::npos) << text;
  }
}

// The picture shown is renamed by another program (a.dng to b.dng) and its
// sidecar left behind; as the engine moves the sidecar beside it, another
// program's sidecar comes to b.xmp first. That file is never replaced: the
// picture's edits are written into it, with its label, and a.xmp stays as
// it was.
TEST_F(EngineSidecarTest, ASidecarWaitingAtTheNewNameIsNeverReplacedByAFollow) {
  const fs::path sidecar = SidecarPathFor(image_), renamed = folder_ / "b.dng", waiting = folder_ / "b.xmp";
  const std::string own = testing::SidecarPacket("<qvx:Contrast>0.5</qvx:Contrast><xmp:Label>Mine</xmp:Label>");
  WriteText(sidecar, own);
  engine_->m_imageFile = image_;
  ASSERT_TRUE(engine_->ReadSidecar());
  g_bPreviewReady = true;
  fs::rename(image_, renamed);
  static fs::path s_waiting;
  s_waiting = waiting;
  g_engineHoldPoints.sidecarMove = [](RenderWindow&) {
    testing::WriteFileText(s_waiting, testing::SidecarPacket("<xmp:Label>Other</xmp:Label>"));
  };
  engine_->FollowMovedSidecar(image_, renamed, platform::FileIdentity{});
  g_engineHoldPoints.sidecarMove = nullptr;
  EXPECT_EQ(Read(sidecar), own) << "the sidecar left behind was changed";
  EXPECT_NE(Read(waiting).find("Other"), std::string::npos) << "the waiting sidecar was replaced\n" << Read(waiting);
  engine_->SetContrast(0.25f);
  engine_->WriteSidecar();
  const std::string text = Read(waiting);
  EXPECT_NE(text.find("Other"), std::string::npos) << text;
  EXPECT_NE(text.find("<qvx:Contrast>0.250000</qvx:Contrast>"), std::string::npos) << text;
  EXPECT_EQ(Read(sidecar), own);
}

// The engine of the window with pictures that a renamer moves without their
// sidecars while one is shown (the engine's part of the follow), and its
// messages.
class EngineSidecarFollow : public ::testing::Test {
 protected:
  void SetUp() override {
    RenderWindow::UseSidecars();
    previous_ = platform::set_message_box_handler(
        [this](const std::string& text, const std::string&) { messages_.push_back(text); });
  }
  void TearDown() override { platform::set_message_box_handler(previous_); }

  fs::path Picture(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = folder_ / name;
    test_support::WriteBytes(path, bytes);
    return path;
  }
  // The picture opened as the window opens it; false when it did not load.
  bool Open(const fs::path& picture) {
    headless_.controller.QueueLoadImage(picture, int32_t(++loads_));
    return headless_.RunUntilIdle() && headless_.engine->m_colorProcessor != nullptr;
  }
  // A slider moved and the frame's write.
  void Edit(float contrast) {
    headless_.engine->SetContrast(contrast);
    headless_.engine->WriteSidecar();
  }
  float Contrast() const { return headless_.engine->m_colorProcessor->m_contrast; }
  // A renamer's move of the picture shown, followed as the window follows it.
  void Follow(const fs::path& from, const fs::path& to) {
    headless_.engine->FollowMovedSidecar(from, to, platform::IdentityOfPath(to));
  }
  static std::string Read(const fs::path& path) { return testing::FileText(path); }
  // Every message said, one a line.
  std::string Said() const {
    std::string all;
    for (const std::string& message : messages_) all += message + "\n";
    return all;
  }

  testing::ScratchFolder scratch_;
  fs::path folder_ = scratch_.path();
  testing::HeadlessEngine headless_;
  std::vector<std::string> messages_;
  int loads_ = 0;

 private:
  platform::MessageBoxHandler previous_;
};

// `mv a.dng b.dng; mv c.dng a.dng` while a.dng is shown, c.dng another frame
// of its second: the sidecar goes with the picture to b.xmp, whole, and
// none stays beside the photograph that took the name, which then opens
// with its own defaults. A DNG converted from the picture, beside it under
// its name, still reads the sidecar: a copy goes along and it stays, and
// the frame that took the name is told it is not its own.
TEST_F(EngineSidecarFollow, ARawOnlyRenameTakesTheSidecarAlongAndLeavesItBesideNoOtherPhotograph) {
  for (const bool converted : {false, true}) {
    SCOPED_TRACE(converted ? "with the DNG converted from it beside it" : "alone");
    const fs::path a = Picture("a.dng", test_support::BurstFrame(0)), c = Picture("c.dng", test_support::BurstFrame(1));
    const fs::path b = folder_ / "b.dng";
    if (converted) Picture("a.DNG", test_support::BurstFrame(0, true));
    ASSERT_TRUE(Open(a));
    Edit(0.5f);
    const std::string sidecar = Read(folder_ / "a.xmp");
    ASSERT_NE(sidecar.find("<qvx:Contrast>0.500000</qvx:Contrast>"), std::string::npos) << sidecar;

    fs::rename(a, b);
    fs::rename(c, a);
    Follow(a, b);
    if (converted) {
      // The copy is written by the next frame.
      headless_.engine->WriteSidecar();
      EXPECT_NE(Read(folder_ / "b.xmp").find("<qvx:Contrast>0.500000</qvx:Contrast>"), std::string::npos)
          << "the picture's adjustments did not go along";
      EXPECT_TRUE(Read(folder_ / "a.xmp") == sidecar) << "the converted DNG's sidecar changed";
    } else {
      EXPECT_TRUE(Read(folder_ / "b.xmp") == sidecar) << "the sidecar did not go along whole";
      EXPECT_FALSE(fs::exists(folder_ / "a.xmp")) << "the sidecar stayed beside the photograph that took the name";
    }
    Edit(0.25f);
    EXPECT_NE(Read(folder_ / "b.xmp").find("<qvx:Contrast>0.250000</qvx:Contrast>"), std::string::npos);
    // The photograph that took the name opens with its own values; the
    // sidecar the converted DNG keeps is not its own, which is said.
    ASSERT_TRUE(Open(a));
    EXPECT_FLOAT_EQ(Contrast(), 0.0f);
    ASSERT_EQ(messages_.size(), converted ? 1u : 0u) << Said();
    if (converted) {
      EXPECT_NE(messages_.back().find("written for another photograph"), std::string::npos);
    }
    messages_.clear();
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
  }
}

// Two frames swapped by a renamer while the first is shown (`mv a.dng t;
// mv b.dng a.dng; mv t b.dng`): the sidecars change places with their
// photographs, and the next edit goes into the picture's own; the other
// frame's adjustments are never written over, and it opens with them. In a
// round of three (the file the picture left holds a third frame) the
// sidecar waiting at the new name is kept aside whole, and said once.
TEST_F(EngineSidecarFollow, FramesSwappedByARenamerKeepTheirOwnSidecars) {
  for (const bool third : {false, true}) {
    SCOPED_TRACE(third ? "a round of three" : "a swap");
    const fs::path a = Picture("a.dng", test_support::BurstFrame(0)), b = Picture("b.dng", test_support::BurstFrame(1));
    ASSERT_TRUE(Open(b));
    Edit(-0.5f);
    ASSERT_TRUE(Open(a));
    Edit(0.5f);
    const std::string mine = Read(folder_ / "a.xmp"), theirs = Read(folder_ / "b.xmp");

    fs::rename(a, folder_ / "t");
    fs::rename(b, a);
    if (third) test_support::WriteBytes(a, test_support::BurstFrame(2));
    fs::rename(folder_ / "t", b);
    Follow(a, b);
    EXPECT_TRUE(Read(folder_ / "b.xmp") == mine) << "the picture's sidecar did not come along whole";
    const fs::path kept = OtherPhotographPathFor(folder_ / "b.xmp");
    if (third) {
      EXPECT_TRUE(Read(kept) == theirs) << "the other frame's sidecar was not kept aside whole";
      EXPECT_FALSE(fs::exists(folder_ / "a.xmp")) << "a sidecar was left beside the third frame";
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(messages_[0], OtherPhotographKeptMessage(RecordedPhotograph(kept), folder_ / "b.xmp", kept));
    } else {
      EXPECT_TRUE(Read(folder_ / "a.xmp") == theirs) << "the other frame's sidecar did not go with it";
      EXPECT_FALSE(fs::exists(kept));
      EXPECT_TRUE(messages_.empty()) << Said();
    }
    Edit(0.25f);
    EXPECT_NE(Read(folder_ / "b.xmp").find("<qvx:Contrast>0.250000</qvx:Contrast>"), std::string::npos);
    EXPECT_TRUE((third ? Read(kept) : Read(folder_ / "a.xmp")) == theirs)
        << "the other frame's adjustments were written over";
    if (!third) {
      ASSERT_TRUE(Open(a));
      EXPECT_FLOAT_EQ(Contrast(), -0.5f) << "the other frame did not open with its own adjustments";
    }
    EXPECT_EQ(messages_.size(), third ? 1u : 0u);
    messages_.clear();
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
  }
}

// A picture opened after a renamer moved the raw files while the program
// was closed (`mv a.dng b.dng; mv c.dng a.dng`), a.xmp written for the
// other frame: it opens with its own defaults, which is said once with the
// file; its first edit keeps the other frame's sidecar aside whole, without
// a second word, and records this frame.
TEST_F(EngineSidecarFollow, APictureOpenedBesideAnotherFramesSidecarDoesNotTakeItAndSaysSoOnce) {
  const fs::path a = Picture("a.dng", test_support::BurstFrame(0));
  ASSERT_TRUE(Open(a));
  Edit(0.5f);
  const std::string other = Read(folder_ / "a.xmp");
  fs::rename(a, folder_ / "b.dng");
  Picture("a.dng", test_support::BurstFrame(1));

  ASSERT_TRUE(Open(a));
  EXPECT_FLOAT_EQ(Contrast(), 0.0f) << "the other frame's adjustments were applied";
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], OtherPhotographReason(RecordedPhotograph(folder_ / "a.xmp"), folder_ / "a.xmp",
                                                OtherPhotographPathFor(folder_ / "a.xmp")));
  Edit(-0.25f);
  Edit(0.75f);
  EXPECT_EQ(messages_.size(), 1u) << Said();
  EXPECT_TRUE(Read(OtherPhotographPathFor(folder_ / "a.xmp")) == other);
  EXPECT_NE(Read(folder_ / "a.xmp").find("<qvx:Contrast>0.750000</qvx:Contrast>"), std::string::npos);
  EXPECT_NE(RecordedPhotograph(folder_ / "a.xmp"), RecordedPhotograph(OtherPhotographPathFor(folder_ / "a.xmp")));
  ASSERT_TRUE(Open(a));
  EXPECT_FLOAT_EQ(Contrast(), 0.75f);
  EXPECT_EQ(messages_.size(), 1u);
}

// The picture said gone (moved out of reach) and found back under a name
// whose sidecar another frame's is: that sidecar is kept aside whole and
// said, the picture's own goes beside it, and its edits are written there,
// recording its photograph.
TEST_F(EngineSidecarFollow, APictureFoundBackBesideAnotherFramesSidecarKeepsThatOneAside) {
  const fs::path a = Picture("a.dng", test_support::BurstFrame(0)), b = Picture("b.dng", test_support::BurstFrame(1));
  ASSERT_TRUE(Open(b));
  Edit(-0.5f);
  const std::string theirs = Read(folder_ / "b.xmp");
  ASSERT_TRUE(Open(a));
  Edit(0.5f);
  const SidecarPhotograph mine = RecordedPhotograph(folder_ / "a.xmp");
  fs::rename(b, folder_ / "elsewhere.dng");
  fs::rename(a, folder_ / "away.dng");
  headless_.engine->DropSidecar(a);
  fs::rename(folder_ / "away.dng", b);
  headless_.engine->AdoptSidecar(a, b, platform::IdentityOfPath(b));
  const fs::path kept = OtherPhotographPathFor(folder_ / "b.xmp");
  EXPECT_TRUE(Read(kept) == theirs) << "the other frame's sidecar was not kept aside whole";
  ASSERT_EQ(messages_.size(), 1u) << Said();
  EXPECT_EQ(messages_[0], OtherPhotographKeptMessage(RecordedPhotograph(kept), folder_ / "b.xmp", kept));
  Edit(0.25f);
  EXPECT_NE(Read(folder_ / "b.xmp").find("<qvx:Contrast>0.250000</qvx:Contrast>"), std::string::npos);
  EXPECT_EQ(RecordedPhotograph(folder_ / "b.xmp"), mine);
  EXPECT_TRUE(Read(kept) == theirs) << "the other frame's adjustments were written over";
  EXPECT_FALSE(fs::exists(folder_ / "a.xmp"));
}

// A camera's raw file and the DNG converted from it (their raw data stored
// otherwise: plain rows and lossless tiles), beside each other under one
// name: each opens with the sidecar the other wrote. The DNG of another
// frame of that second (its sub-seconds apart) does not.
TEST_F(EngineSidecarFollow, ARawFileAndTheDngConvertedFromItShareTheirSidecar) {
  const fs::path raw = Picture("c.CRW", test_support::BurstFrame(0)),
                 dng = Picture("c.dng", test_support::BurstFrame(0, true));
  ASSERT_TRUE(Open(raw));
  Edit(0.5f);
  ASSERT_TRUE(Open(dng));
  EXPECT_FLOAT_EQ(Contrast(), 0.5f) << "the converted DNG did not take the raw file's sidecar";
  Edit(-0.25f);
  ASSERT_TRUE(Open(raw));
  EXPECT_FLOAT_EQ(Contrast(), -0.25f) << "the raw file did not take the converted DNG's edit";
  EXPECT_TRUE(messages_.empty()) << Said();

  test_support::WriteBytes(dng, test_support::BurstFrame(1, false, "5"));
  ASSERT_TRUE(Open(dng));
  EXPECT_FLOAT_EQ(Contrast(), 0.0f) << "another frame's DNG took the sidecar";
  EXPECT_EQ(messages_.size(), 1u);
}

// A metadata tool writes the raw file shown anew (`exiftool -AllDates+=1
// -Model=... c.CR2`: a new file renamed over it, its raw data as they were)
// and the window finds it is still the picture: the next write records
// what the file holds now, its new time and camera. Its DNG beside it,
// retimed by the tool too, opens with the edit, without a word; so does the
// raw file after the DNG's edit.
TEST_F(EngineSidecarFollow, TheRecordSaysWhatThePicturesFileHoldsOnceAMetadataToolWroteItAnew) {
  const fs::path raw = Picture("c.CR2", test_support::BurstFrame(0)),
                 dng = Picture("c.dng", test_support::BurstFrame(0, true));
  ASSERT_TRUE(Open(raw));
  Edit(0.5f);
  EXPECT_EQ(RecordedPhotograph(folder_ / "c.xmp").time, "2024:05:01 10:00:00.25");

  // The tool's rewrite: the same photograph, another time and camera name.
  const auto retimed = [](bool lossless, const std::string& model) {
    test_support::TestDngOptions options;
    options.dateTaken = "2024:05:01 11:00:00";
    options.subSeconds = "25";
    options.lossless = lossless;
    options.model = model;
    std::vector<uint8_t> bytes = test_support::MakeTestDng(options);
    bytes.resize(std::max<size_t>(bytes.size(), 300000));
    return bytes;
  };
  test_support::WriteBytes(folder_ / "c.CR2_exiftool_tmp", retimed(false, "Scene II"));
  fs::rename(folder_ / "c.CR2_exiftool_tmp", raw);
  test_support::WriteBytes(folder_ / "c.dng_exiftool_tmp", retimed(true, "Scene"));
  fs::rename(folder_ / "c.dng_exiftool_tmp", dng);
  headless_.engine->ConfirmSidecarImage(raw, platform::IdentityOfPath(raw));
  Edit(0.25f);
  const SidecarPhotograph recorded = RecordedPhotograph(folder_ / "c.xmp");
  EXPECT_EQ(recorded.time, "2024:05:01 11:00:00.25") << "the record keeps the time read at opening";
  EXPECT_EQ(recorded.camera, "Halvex Test Scene II") << "the record keeps the camera read at opening";
  EXPECT_EQ(recorded.size, "400x400");

  ASSERT_TRUE(Open(dng));
  EXPECT_FLOAT_EQ(Contrast(), 0.25f) << "the retimed DNG did not take the raw file's sidecar";
  Edit(-0.5f);
  ASSERT_TRUE(Open(raw));
  EXPECT_FLOAT_EQ(Contrast(), -0.5f) << "the raw file did not take the DNG's edit";
  EXPECT_TRUE(messages_.empty()) << Said();
  EXPECT_FALSE(fs::exists(OtherPhotographPathFor(folder_ / "c.xmp")));
}

// A camera that gives no sub-seconds, its raw file (c.CRW, plain rows
// standing for it) and the DNG converted from it by a converter that keeps
// less of the sensor (c.dng): a metadata tool shifts the time of both
// (`exiftool -AllDates+=1 .`, each file written anew) after the raw file's
// edit, while the raw file is shown (the window finds it still the picture)
// and the DNG is opened next without an edit between, then again after the
// DNG's edit: each opens with the other's look, nothing is said or kept
// aside. Only the DNG retimed after that, it is no longer told from another
// frame of the camera: it opens without the look, and says so.
TEST_F(EngineSidecarFollow, ARawFileAndItsDngRetimedTogetherKeepOneLookWithoutSubSeconds) {
  const auto write = [&](const fs::path& file, bool converted, int hour) {
    test_support::TestDngOptions options;
    options.dateTaken = "2024:05:01 " + std::to_string(hour) + ":00:00";
    options.lossless = converted;
    if (converted) {
      options.cols = 392;
      options.rows = 396;
    }
    std::vector<uint8_t> bytes = test_support::MakeTestDng(options);
    bytes.resize(std::max<size_t>(bytes.size(), 300000));
    test_support::WriteBytes(file.string() + "_exiftool_tmp", bytes);
    fs::rename(file.string() + "_exiftool_tmp", file);
  };
  const fs::path raw = folder_ / "c.CRW", dng = folder_ / "c.dng", sidecar = folder_ / "c.xmp";
  write(raw, false, 10);
  write(dng, true, 10);
  ASSERT_TRUE(Open(raw));
  Edit(0.5f);
  write(raw, false, 11);
  write(dng, true, 11);
  headless_.engine->ConfirmSidecarImage(raw, platform::IdentityOfPath(raw));
  ASSERT_TRUE(Open(dng));
  EXPECT_FLOAT_EQ(Contrast(), 0.5f) << "the DNG did not open with the raw file's look";
  Edit(-0.25f);
  write(raw, false, 12);
  write(dng, true, 12);
  ASSERT_TRUE(Open(raw));
  EXPECT_FLOAT_EQ(Contrast(), -0.25f) << "the raw file did not open with the DNG's look";
  Edit(0.75f);
  EXPECT_TRUE(messages_.empty()) << Said();
  EXPECT_FALSE(fs::exists(OtherPhotographPathFor(sidecar))) << "the shared look was kept aside";

  write(dng, true, 13);
  ASSERT_TRUE(Open(dng));
  EXPECT_FLOAT_EQ(Contrast(), 0.0f) << "the DNG retimed alone took the raw file's look";
  EXPECT_EQ(messages_.size(), 1u) << Said();
}

// Two cameras' photographs of one name beside each other (c.CR2 of one
// camera, c.dng of another, taken at another time), each edited in turn,
// three times: the second one's first edit keeps the first one's sidecar
// aside (said once, when it opened); from then on each opens with its own
// look, the two sidecars change places at each edit, and no further file is
// kept aside or said.
TEST_F(EngineSidecarFollow, TwoCamerasPhotographsOfOneNameEachKeepTheirOwnLookAndNoKeptAsideFileGrows) {
  const fs::path x = Picture("c.CR2", test_support::BurstFrame(0));
  test_support::TestDngOptions other;
  other.model = "Other";
  other.dateTaken = "2024:05:01 10:07:31";
  other.lossless = true;
  std::vector<uint8_t> bytes = test_support::MakeTestDng(other);
  bytes.resize(std::max<size_t>(bytes.size(), 300000));
  const fs::path y = Picture("c.dng", bytes);
  const fs::path sidecar = folder_ / "c.xmp";
  ASSERT_TRUE(Open(x));
  Edit(0.5f);
  ASSERT_TRUE(Open(y));
  EXPECT_FLOAT_EQ(Contrast(), 0.0f);
  Edit(-0.25f);
  ASSERT_EQ(messages_.size(), 1u) << Said();
  float mine = 0.5f, theirs = -0.25f;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(Open(x));
    EXPECT_FLOAT_EQ(Contrast(), mine) << "the first camera's photograph did not open with its own look";
    mine = 0.125f * float(round);
    Edit(mine);
    ASSERT_TRUE(Open(y));
    EXPECT_FLOAT_EQ(Contrast(), theirs) << "the second camera's photograph did not open with its own look";
    theirs = -0.125f * float(round);
    Edit(theirs);
    EXPECT_TRUE(fs::exists(OtherPhotographPathFor(sidecar)));
    EXPECT_FALSE(fs::exists(OtherPhotographPathFor(sidecar, 2))) << "a kept-aside file was added";
    EXPECT_EQ(messages_.size(), 1u) << Said();
  }
  EXPECT_EQ(RecordedPhotograph(sidecar).camera, "Halvex Test Other");
  EXPECT_EQ(RecordedPhotograph(OtherPhotographPathFor(sidecar)).camera, "Halvex Test Scene");
}

// What the hold between the check and the rename does to the picture's file.
std::function<void()> g_atSidecarRename;

// The picture shown is changed by another program in the last instant before
// its sidecar's new text takes its name (the engine held there, the check
// that the name holds the picture passed): another photograph of its
// camera, time and size put in its place (`rm a.dng; cp other.dng a.dng`),
// or its own bytes written anew and renamed over it (a metadata tool).
// Another photograph gets no sidecar: the write is held for the window to
// look for the picture, and the last write finds it gone and writes
// nothing. The picture written anew gets its edit once it is found there.
TEST(EngineSidecarWrite, APictureReplacedBetweenTheCheckAndTheRenameGetsNoSidecar) {
  RenderWindow::UseSidecars();
  struct Case {
    const char* what;
    bool anotherPhotograph;
  };
  for (const Case& c : {Case{"another photograph in its place", true}, Case{"its own bytes written anew", false}}) {
    SCOPED_TRACE(c.what);
    testing::ScratchFolder folder;
    const fs::path image = testing::WriteSmallDng(folder / "a.dng");
    const std::string picture = testing::FileText(image);
    std::string other = picture;
    other[8192 + 96 * 64] ^= 0x01;  // a raw sample
    testing::HeadlessEngine headless;
    headless.controller.QueueLoadImage(image, 0);
    ASSERT_TRUE(headless.RunUntilIdle());
    int held = 0;
    g_atSidecarRename = [&] {
      ++held;
      fs::remove(image);
      testing::WriteFileText(folder / "new.dng", c.anotherPhotograph ? other : picture);
      fs::rename(folder / "new.dng", image);
    };
    g_engineHoldPoints.sidecarRename = [](RenderWindow&) {
      if (g_atSidecarRename) std::exchange(g_atSidecarRename, nullptr)();
    };
    headless.engine->SetContrast(0.25f);
    headless.engine->WriteSidecar();
    g_engineHoldPoints.sidecarRename = nullptr;
    ASSERT_EQ(held, 1) << "the write never reached the rename";
    EXPECT_FALSE(fs::exists(SidecarPathFor(image))) << "the sidecar was written after the picture changed";
    EXPECT_TRUE(headless.engine->m_bSidecarWriteHeld) << "the write was not held for the window";
    headless.engine->WriteLastSidecar();
    if (c.anotherPhotograph) {
      EXPECT_FALSE(fs::exists(SidecarPathFor(image))) << "a sidecar was written beside the other photograph";
      EXPECT_EQ(testing::FileText(image), other);
    } else {
      EXPECT_NE(testing::FileText(SidecarPathFor(image)).find("<qvx:Contrast>0.250000</qvx:Contrast>"),
                std::string::npos)
          << "the edit did not reach the picture written anew";
    }
    NoteUnsavedAdjustments(image, false);
  }
}

// Another program files the picture's folder away (`mkdir archive; mv shoot
// archive/`) in the last instant before its sidecar's new text takes its
// name: the write is called off and held for the window, and leaves no
// temporary file where the folder went; the last write finds the picture
// there and stores the edit beside it.
TEST(EngineSidecarWrite, AFolderFiledAwayJustBeforeTheRenameKeepsNoTemporaryFile) {
  RenderWindow::UseSidecars();
  testing::ScratchFolder scratch;
  fs::create_directories(scratch / "shoot");
  fs::create_directories(scratch / "archive");
  testing::WriteSmallDng(scratch / "shoot" / "a.dng");
  testing::HeadlessEngine headless;
  headless.controller.QueueLoadImage(scratch / "shoot" / "a.dng", 0);
  ASSERT_TRUE(headless.RunUntilIdle());
  static fs::path s_scratch;
  s_scratch = scratch.path();
  g_engineHoldPoints.sidecarRename = [](RenderWindow&) {
    std::error_code ignored;
    fs::rename(s_scratch / "shoot", s_scratch / "archive" / "shoot", ignored);
  };
  headless.engine->SetContrast(0.25f);
  headless.engine->WriteSidecar();
  g_engineHoldPoints.sidecarRename = nullptr;
  ASSERT_FALSE(fs::exists(scratch / "shoot")) << "the write never reached the rename";
  const auto files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(scratch.path()))
      if (!entry.is_directory()) names.push_back(entry.path().lexically_relative(scratch.path()).string());
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(files(), std::vector<std::string>{"archive/shoot/a.dng"}) << "the write left its temporary file";
  EXPECT_TRUE(headless.engine->m_bSidecarWriteHeld) << "the write was not held for the window";
  headless.engine->WriteLastSidecar();
  EXPECT_EQ(files(), (std::vector<std::string>{"archive/shoot/a.dng", "archive/shoot/a.xmp"}));
  EXPECT_NE(testing::FileText(scratch / "archive" / "shoot" / "a.xmp").find("<qvx:Contrast>0.250000</qvx:Contrast>"),
            std::string::npos)
      << "the edit did not reach the picture where its folder went";
  NoteUnsavedAdjustments(scratch / "archive" / "shoot" / "a.dng", false);
}

}  // namespace
}  // namespace halvex
