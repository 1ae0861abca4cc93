// A window test on one running program: its own X server and session, and
// a start on a picture that waits until the window's title names it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "raw_converter/gui_session.h"

namespace halvex::gui_test {

class PictureWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<XServer>();
    if (!server_->failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server_->failure();
    session_ = std::make_unique<HalvexSession>(*server_);
  }

  // The program started on the picture; its main window once the title
  // names the picture.
  unsigned long StartOn(const std::string& picture) {
    EXPECT_TRUE(session_->Start({picture}));
    EXPECT_TRUE(session_->WaitForTitle(std::filesystem::path(picture).filename().string() + " - " + kProductTitle,
                                       std::chrono::seconds(60)))
        << session_->MainTitle() << session_->Log();
    return session_->MainWindow();
  }

  std::unique_ptr<XServer> server_;
  std::unique_ptr<HalvexSession> session_;
};

}  // namespace halvex::gui_test
