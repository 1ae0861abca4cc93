#include "platform/file_names.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/string.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/file_faults.h"
#include "support/file_name_cases.h"

namespace halvex::platform {
namespace {

using testing::ScratchFolder;

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(FileNames, DisplayTextKeepsEveryUtf8CharacterAndReplacesEveryOtherByte) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"IMG_0001.CR2", "IMG_0001.CR2"},
      {"\xC3\x86r\xC3\xB8sk\xC3\xB8"
       "bing",
       "\xC3\x86r\xC3\xB8sk\xC3\xB8"
       "bing"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.dng", "\xE6\x97\xA5\xE6\x9C\xAC.dng"},
      {"\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7"},
      // Latin-1 "café", a cut character, a stray continuation byte.
      {"caf\xE9.dng", "caf" + kReplacement + ".dng"},
      {"a\xE6\x97", "a" + kReplacement + kReplacement},
      {"\x80x", kReplacement + "x"},
      // Forms UTF-8 forbids: overlong, a surrogate, beyond U+10FFFF, 0xFF.
      {"\xC0\xAF", kReplacement + kReplacement},
      {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
      {"\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
      {"pic.dn\xFF", "pic.dn" + kReplacement},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayText(c.bytes), c.shown) << c.shown;
    EXPECT_EQ(DisplayName(std::filesystem::path(c.bytes)), c.shown);
    EXPECT_TRUE(IsValidUtf8(DisplayText(c.bytes)));
    EXPECT_EQ(IsValidUtf8(c.bytes), c.bytes == c.shown) << c.shown;
  }
}

TEST(FileNames, AShortenedNameFitsAndNeverEndsInsideACharacter) {
  const std::string name = test_support::LongBaseName(255, ".dng") + ".dng";
  ASSERT_EQ(name.size(), 255u);
  for (size_t most = 0; most <= 256; ++most) {
    const std::string cut = ShortenedName(name, most);
    EXPECT_LE(cut.size(), most);
    EXPECT_GE(cut.size() + 1, std::min(most, name.size()));  // at most one byte of a two-byte letter is left out
    EXPECT_EQ(name.compare(0, cut.size(), cut), 0);
    EXPECT_TRUE(IsValidUtf8(cut)) << most;
  }
  // Bytes that are not UTF-8 count one each.
  EXPECT_EQ(ShortenedName("ab\xFF\xFE"
                          "cd",
                          4),
            "ab\xFF\xFE");
}

TEST(FileNames, TheExtensionIsLowerCaseAsciiWhateverTheName) {
  EXPECT_EQ(LowerExtension("/Fotos/IMG_1.CR2"), "cr2");
  EXPECT_EQ(LowerExtension("/Urlaub \xC3\x86r\xC3\xB8/plain.Dng"), "dng");
  EXPECT_EQ(LowerExtension("\xE6\x97\xA5.NEF"), "nef");
  EXPECT_EQ(LowerExtension("pic.DN\xFF"), "dn\xFF");
  EXPECT_EQ(LowerExtension("/a.b/noextension"), "");
}

// A photographer's pictures "sunx.dng" and "$(XPIC)x.dng" while XPIC=sun is
// set, a folder named "$HOME" or "~", a name with a lone "$(": each is the
// file its bytes name, never what the environment makes of them; the same
// file under two spellings or two names is one file.
TEST(FileNames, FilesAreTheSameByTheirBytesOrTheirIdentityNeverByTheEnvironment) {
  ScratchFolder folder;
  const std::filesystem::path home = folder / "home";
  for (const char* name : {"home", "$HOME", "~", "${XPIC}", "sub"}) std::filesystem::create_directories(folder / name);
  for (const char* name : {"sunx.dng", "$(XPIC)x.dng", "${XPIC}x.dng", "$XPICx.dng", "a$(.dng", "b.dng", "home/a.dng",
                           "$HOME/a.dng", "~/a.dng", "${XPIC}/a.dng"})
    std::ofstream(folder / name) << name;
  std::filesystem::create_hard_link(folder / "b.dng", folder / "b again.dng");
  testing::ScopedEnvironment environment;
  environment.Set("XPIC", "sun");
  environment.Set("HOME", home.native());
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  struct Case {
    std::filesystem::path a, b;
    bool same;
  };
  const Case cases[] = {
      {"$(XPIC)x.dng", "sunx.dng", false},     {folder / "$(XPIC)x.dng", folder / "sunx.dng", false},
      {"${XPIC}x.dng", "sunx.dng", false},     {"$XPICx.dng", "sunx.dng", false},
      {"$HOME/a.dng", home / "a.dng", false},  {"~/a.dng", home / "a.dng", false},
      {"${XPIC}/a.dng", "sun/a.dng", false},   {"a$(.dng", "b.dng", false},
      {"a$(.dng", folder / "a$(.dng", true},   {"$(XPIC)x.dng", folder / "$(XPIC)x.dng", true},
      {"sub/../sunx.dng", "./sunx.dng", true}, {folder / "sub/", folder / "sub", true},
      {"b again.dng", "b.dng", true},          {"gone.dng", "gone.dng", true},
      {"gone.dng", "also gone.dng", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameFile(c.a, c.b), c.same) << c.a << " and " << c.b;
    EXPECT_EQ(SameFile(c.b, c.a), c.same) << c.b << " and " << c.a;
  }
  std::filesystem::current_path(before);
}

// Every name goes into the toolkit's string and comes back as the same bytes,
// the ones that are not UTF-8 included; what is shown of it is valid text.
TEST(FileNames, TheToolkitsStringGivesBackTheBytesItWasGiven) {
  for (const test_support::NameCase& c : test_support::PhotographerNames()) {
    const std::filesystem::path path = "/photos/" + c.folder + "/" + c.base + ".dng";
    const wxString held = ToWxString(path);
    EXPECT_EQ(PathFromWxString(held), path) << c.title;
    EXPECT_EQ(BytesFromWxString(held), path.native()) << c.title;
    const wxString shown = DisplayWxString(path);
    EXPECT_EQ(std::string(shown.utf8_str()), DisplayName(path)) << c.title;
    EXPECT_EQ(DisplayWxString(held), shown) << c.title;
  }
}

// The toolkit's own file functions (its file tests, folder listings and
// dialogs) find a file of any name once they convert as the program does,
// in the "C" locale the tests run in.
TEST(FileNames, TheToolkitsFileFunctionsFindFilesOfEveryName) {
  UseFileNameConversion();
  ScratchFolder folder;
  for (const test_support::NameCase& c : test_support::PhotographerNames()) {
    std::filesystem::create_directories(folder / c.folder);
    const std::filesystem::path file = folder / c.folder / (c.base + ".dng");
    std::ofstream(file) << "x";
    ASSERT_TRUE(std::filesystem::exists(file)) << c.title;
    EXPECT_TRUE(wxFileName::FileExists(ToWxString(file))) << c.title;
    EXPECT_TRUE(wxFileName::DirExists(ToWxString(folder / c.folder))) << c.title;
    wxDir listing(ToWxString(folder / c.folder));
    ASSERT_TRUE(listing.IsOpened()) << c.title;
    wxString listed;
    ASSERT_TRUE(listing.GetFirst(&listed, wxEmptyString, wxDIR_FILES)) << c.title;
    EXPECT_EQ(BytesFromWxString(listed), c.base + ".dng") << c.title;
  }
}

}  // namespace
}  // namespace halvex::platform
