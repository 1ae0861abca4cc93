/*
 * Builds a real folder panel inside the test process over a throwaway home folder, then checks
 * what the tree lists, selects, renames and reads again. The fixture gives each test new folders,
 * a new frame and a new panel, while the started toolkit and the message list are shared by the
 * whole process. Messages from the tree go through a handler into that list, so a test can compare
 * text and caption. Tree calls run directly on the test's thread, and queued events are handled
 * only when the fixture pumps them.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "raw_converter/browse/strip_state.h"
#include "raw_converter/folder_tree/folder_tree.h"
#include "raw_converter/state/app_state.h"
#include "support/thread_usage.h"

namespace fs = std::filesystem;

namespace halvex {
namespace {

std::vector<std::pair<wxString, wxString>> g_messages;
void RecordMessage(const wxString& message, const wxString& caption) { g_messages.push_back({message, caption}); }

// A fresh HOME with its XDG folders, the toolkit started on the test's X
// display, and one frame holding the folder panel.
class FolderTree : public ::testing::Test {
 protected:
  // The folders and the environment must be in place before the panel is built. A skip returns
  // before home_ and frame_ are set, and TearDown still runs then, which is why it checks both.
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display: run under xvfb-run";
    // mkdtemp overwrites the X's in place, so it needs a writable buffer.
    std::string pattern = (fs::temp_directory_path() / "halvex-tree-XXXXXX").string();
    home_ = mkdtemp(pattern.data());
    for (const char* folder : {"Desktop/zeta", "Desktop/Alpha", "Desktop/beta", "Documents", "Pictures/2019/May",
                               "Pictures/2019/June", "Pictures/2019-old"})
      fs::create_directories(home_ + "/" + folder);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
    // The static initializer runs once per process; later tests reuse its result, because the
    // toolkit is not started again. argc and argv are static too, so they outlive the lambda if
    // the toolkit keeps pointers to them.
    static bool started = [] {
      wxApp::SetInstance(new wxApp);
      static int argc = 1;
      static char name[] = "halvex-tests";
      static char* argv[] = {name, nullptr};
      return wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
    }();
    ASSERT_TRUE(started) << "the toolkit could not start on this display";
    g_messages.clear();
    SetTreeMessageHandler(RecordMessage);
    frame_ = new wxFrame(nullptr, wxID_ANY, "tree", wxDefaultPosition, wxSize(300, 600));
    // The frame owns its child windows, so destroying the frame also deletes the panel.
    panel_ = new FolderPanel(frame_);
    frame_->Show();
    Pump();
  }
  void TearDown() override {
    // A test skipped without a display started no toolkit to pump.
    if (frame_) {
      // Destroy only queues a top-level window for deletion; the pumping after it lets that happen
      // while the handler and the folders still exist.
      frame_->Destroy();
      Pump();
    }
    SetTreeMessageHandler(nullptr);
    if (!home_.empty()) fs::remove_all(home_);
  }
  void Pump() {
    // Handling one event can queue another, hence several rounds. The fixed count keeps the loop
    // finite.
    for (int i = 0; i < 20; ++i) {
      wxTheApp->ProcessPendingEvents();
      wxYield();
    }
  }
  std::vector<wxString> ChildTexts(wxTreeItemId parent) {
    std::vector<wxString> texts;
    wxTreeItemIdValue cookie;
    CustomDirControl* tree = panel_->Tree();
    for (wxTreeItemId c = tree->GetFirstChild(parent, cookie); c.IsOk(); c = tree->GetNextChild(parent, cookie))
      texts.push_back(tree->GetItemText(c));
    return texts;
  }
  wxTreeItemId Child(wxTreeItemId parent, const wxString& text) {
    wxTreeItemIdValue cookie;
    CustomDirControl* tree = panel_->Tree();
    for (wxTreeItemId c = tree->GetFirstChild(parent, cookie); c.IsOk(); c = tree->GetNextChild(parent, cookie))
      if (tree->GetItemText(c) == text) return c;
    return wxTreeItemId();
  }

  std::string home_;
  wxFrame* frame_ = nullptr;
  FolderPanel* panel_ = nullptr;
};

TEST_F(FolderTree, RootHoldsTheSpecialFoldersTheComputerAndTheDesktopFolders) {
  CustomDirControl* tree = panel_->Tree();
  EXPECT_EQ(tree->GetItemText(tree->GetRootItem()), "Desktop");
  // Three fixed entries come first, then the desktop's own folders in sorted order, although zeta
  // was created before Alpha and beta.
  const std::vector<wxString> expected = {"Documents", "Pictures", "Computer", "Alpha", "beta", "zeta"};
  EXPECT_EQ(ChildTexts(tree->GetRootItem()), expected);
  // Fails only if an item is selected and its path is empty; having no selection passes.
  EXPECT_FALSE(tree->GetPath().empty() && tree->GetSelection().IsOk());
}

TEST_F(FolderTree, SetPathSelectsTheDeepestExistingFolderThroughTheDrives) {
  CustomDirControl* tree = panel_->Tree();
  panel_->SetPath(wxString::FromUTF8(home_ + "/Pictures/2019/May"));
  EXPECT_EQ(tree->GetPath(), wxString::FromUTF8(home_ + "/Pictures/2019/May"));
  EXPECT_EQ(ChildTexts(tree->ComputerItem()).front(), "/") << "the root folder is the first drive";
  // Only a prefix exists: the deepest existing folder is selected.
  panel_->SetPath(wxString::FromUTF8(home_ + "/Pictures/2019/July/x"));
  // July does not exist, so both July and x are dropped and 2019 is left.
  EXPECT_EQ(tree->GetPath(), wxString::FromUTF8(home_ + "/Pictures/2019"));
  // "2019" must not match "2019-old", nor the other way round.
  panel_->SetPath(wxString::FromUTF8(home_ + "/Pictures/2019-old"));
  EXPECT_EQ(tree->GetPath(), wxString::FromUTF8(home_ + "/Pictures/2019-old"));
  EXPECT_FALSE(tree->ExpandPath("relative/path"));
}

TEST_F(FolderTree, RenameChecksTheNameAndNeverReplaces) {
  CustomDirControl* tree = panel_->Tree();
  panel_->SetPath(wxString::FromUTF8(home_ + "/Pictures/2019/May"));
  const wxTreeItemId may = tree->GetSelection();
  ASSERT_TRUE(may.IsOk());

  // Linux itself allows a colon in a file name, so this refusal has to come from the tree's own
  // check.
  EXPECT_FALSE(tree->RenameItemFolder(may, "a:b"));
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].first, "Not a valid directory name.");
  EXPECT_EQ(g_messages[0].second, "Error");

  EXPECT_FALSE(tree->RenameItemFolder(may, "June"));
  // The list was not cleared, so the second refusal is at index 1. The assertion stops the test
  // before it could index past the end.
  ASSERT_EQ(g_messages.size(), 2u);
  EXPECT_EQ(g_messages[1].first, "File name already exists.");
  EXPECT_TRUE(fs::exists(home_ + "/Pictures/2019/May"));
  EXPECT_TRUE(fs::exists(home_ + "/Pictures/2019/June"));

  // A name of blanks is not a name; one the system refuses is refused at
  // once, with the system's reason. Nothing is renamed.
  const std::string too_long(300, 'x');
  // 300 bytes exceed the 255 that Linux file systems usually allow for a name, so here the
  // system's own error text must reach the message.
  const struct {
    std::string name, message, caption;
  } refused[] = {
      {"   ", "Not a valid directory name.", "Error"},
      {too_long, "The folder cannot be renamed.\nFile name too long: " + home_ + "/Pictures/2019/" + too_long,
       "Error Renaming Folder"},
  };
  for (const auto& r : refused) {
    g_messages.clear();
    // A thread that sleeps gives up the processor and raises this count, so an equal count
    // afterwards shows there was no pause. Nothing that may block belongs between the two
    // readings.
    const long switches = test_support::VoluntarySwitches();
    EXPECT_FALSE(tree->RenameItemFolder(may, wxString::FromUTF8(r.name)));
    EXPECT_EQ(test_support::VoluntarySwitches(), switches) << r.caption << ": it waited to try again";
    ASSERT_EQ(g_messages.size(), 1u) << r.caption;
    EXPECT_EQ(g_messages[0].first.utf8_string(), r.message);
    EXPECT_EQ(g_messages[0].second.utf8_string(), r.caption);
    EXPECT_TRUE(fs::exists(home_ + "/Pictures/2019/May")) << r.caption;
  }

  g_messages.clear();
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // rename. Finding it under the new name shows the contents moved along.
  std::ofstream(home_ + "/Pictures/2019/May/shot.dng") << "raw";
  // Trailing blanks are cut: "Mai  " becomes the folder "Mai".
  EXPECT_TRUE(tree->RenameItemFolder(may, "Mai  "));
  EXPECT_EQ(g_messages.size(), 0u);
  EXPECT_TRUE(fs::exists(home_ + "/Pictures/2019/Mai/shot.dng"));
  EXPECT_EQ(tree->GetPath(), wxString::FromUTF8(home_ + "/Pictures/2019/Mai"));
  // Both globals must follow the rename, or they would go on naming a folder that is gone.
  EXPECT_EQ(g_picturesPath, wxString::FromUTF8(home_ + "/Pictures/2019/Mai"));
  EXPECT_EQ(g_stripFolder, wxString::FromUTF8(home_ + "/Pictures/2019/Mai"));
}

TEST_F(FolderTree, CollapseAndRefreshListAgain) {
  CustomDirControl* tree = panel_->Tree();
  panel_->SetPath(wxString::FromUTF8(home_ + "/Pictures/2019"));
  const wxTreeItemId year = tree->GetSelection();
  ASSERT_EQ(ChildTexts(year), (std::vector<wxString>{"June", "May"}));
  fs::create_directory(home_ + "/Pictures/2019/April");
  // Collapsing drops the child items, so expanding must read the disk again: June and May become
  // April, June and May.
  tree->CollapseDir(year);
  EXPECT_TRUE(ChildTexts(year).empty());
  tree->ExpandDir(year);
  EXPECT_EQ(ChildTexts(year), (std::vector<wxString>{"April", "June", "May"}));
  // The drive-label thread's answer arrives as an event and is taken once.
  Pump();
  EXPECT_FALSE(ChildTexts(tree->ComputerItem()).empty());
}

}  // namespace
}  // namespace halvex
