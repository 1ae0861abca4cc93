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
