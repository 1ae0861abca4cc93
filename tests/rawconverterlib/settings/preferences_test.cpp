/*
 * Drives the preferences through real files in scratch folders: a test writes text or values,
 * reads them back through a store and compares. A value comes from the user's file, then from the
 * system's, then from the defaults, and one that is unusable counts as missing. Most tests name a
 * system file that does not exist, so that only the user's file decides. Reading usually goes
 * through a newly opened store, so the result comes from the disk and not from the store that
 * wrote it. Only the last test touches globals, and it resets them at its end.
 */
#include "rawconverterlib/settings/preferences.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/file_faults.h"
#include "support/sample_files.h"

namespace halvex {
namespace {

using testing::ScratchFolder;

// Unlike the width of 1000 that a fresh PreferenceValues holds, so a test can tell whether the
// screen's size or the record's own was used.
const wxSize kScreen(1280, 720);

// Makes the missing parent folders first. The stream is a temporary, closed at the end of its
// statement, so a store opened next finds the whole text; binary mode keeps each byte as given.
void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Starts from a fresh record each time, so a value that neither file supplies shows up as the
// default and not as a leftover of an earlier read.
PreferenceValues ReadFrom(const std::filesystem::path& user, const std::filesystem::path& system) {
  PreferencesStore store(user, system);
  PreferenceValues values;
  ReadPreferences(store, values, kScreen);
  return values;
}

// What a read must give when no stored value is usable: the window fills kScreen from the corner.
// The missing, corrupt, oversized and out-of-range cases all end here.
void ExpectFirstStartDefaults(const PreferenceValues& v) {
  EXPECT_EQ(v.windowSizeX, 1280);
  EXPECT_EQ(v.windowSizeY, 720);
  EXPECT_EQ(v.windowPosX, 0);
  EXPECT_EQ(v.windowPosY, 0);
  EXPECT_FALSE(v.windowMaximized);
  EXPECT_EQ(v.outputDirectory, "Converted");
  EXPECT_TRUE(v.outputDirectoryRelative);
  EXPECT_EQ(v.prefix, "");
  EXPECT_EQ(v.suffix, "");
  EXPECT_FALSE(v.b16BitTiff);
  EXPECT_EQ(v.tiffCompression, 1);
  EXPECT_FALSE(v.tiffEmbedIccProfile);
  EXPECT_FALSE(v.jpegEmbedIccProfile);
  EXPECT_TRUE(v.jpegEmbedExif);
  EXPECT_EQ(v.jpegQuality, 90);
  EXPECT_EQ(v.colorSpace, 0);
  EXPECT_EQ(v.demosaicMethod, 0);
}

// Each value written differs from its first-start default, so a key that is dropped on either side
// fails its own line.
TEST(Preferences, RoundTripThroughTheFile) {
  ScratchFolder folder;
  // Neither parent folder exists yet, so the write has to make them.
  const auto user = folder / "config" / "Quillan Halvex" / "Quillan Halvex.conf";
  PreferenceValues written;
  written.windowSizeX = 1500;
  written.windowSizeY = 900;
  written.windowPosX = 40;
  written.windowPosY = 30;
  written.windowMaximized = true;
  // Holds the characters most likely to be taken for syntax in such a file (equals sign, quotes,
  // semicolon, hash) along with letters outside ASCII.
  written.outputDirectory = "/media/Exports = \"größer\"; #1";
  written.outputDirectoryRelative = false;
  written.prefix = "pre_";
  // The leading space would be lost if values were trimmed on reading.
  written.suffix = " [web]";
  written.b16BitTiff = true;
  written.tiffCompression = 0;
  written.tiffEmbedIccProfile = true;
  written.jpegEmbedIccProfile = true;
  written.jpegEmbedExif = false;
  written.jpegQuality = 77;
  written.colorSpace = 1;
  written.demosaicMethod = 5;
  written.picturesPath = folder.path().string();
  {
    // This store ends with its block, before the one that reads is opened.
    PreferencesStore store(user, folder / "none");
    std::string error;
    ASSERT_TRUE(WritePreferences(store, written, &error)) << error;
  }
  PreferencesStore store(user, folder / "none");
  PreferenceValues read;
  ReadPreferences(store, read, kScreen);
  EXPECT_EQ(read.windowSizeX, 1500);
  EXPECT_EQ(read.windowSizeY, 900);
  EXPECT_EQ(read.windowPosX, 40);
  EXPECT_EQ(read.windowPosY, 30);
  EXPECT_TRUE(read.windowMaximized);
  EXPECT_EQ(read.outputDirectory, written.outputDirectory);
  EXPECT_FALSE(read.outputDirectoryRelative);
  EXPECT_EQ(read.prefix, "pre_");
  EXPECT_EQ(read.suffix, " [web]");
  EXPECT_TRUE(read.b16BitTiff);
  EXPECT_EQ(read.tiffCompression, 0);
  EXPECT_TRUE(read.tiffEmbedIccProfile);
  EXPECT_TRUE(read.jpegEmbedIccProfile);
  EXPECT_FALSE(read.jpegEmbedExif);
  EXPECT_EQ(read.jpegQuality, 77);
  EXPECT_EQ(read.colorSpace, 1);
  EXPECT_EQ(read.demosaicMethod, 5);
  // The pictures path is read by a call of its own with a fallback. The scratch folder exists, so
  // the stored path is returned and not "/".
  EXPECT_EQ(ReadPicturesPath(store, "/"), written.picturesPath);
  // Only the file itself is left in its folder.
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(user.parent_path()), std::filesystem::directory_iterator()), 1);
}

// Folders and name parts a photographer may well choose: "Trip $HOME", a
// prefix "$(XPIC)_", a lone "$(", "~" and "${VAR}". The store gives back what
// was written, as the program wrote it or as another program left it in the
// file, whatever the environment holds: nothing is read as a variable.
TEST(Preferences, StoredNamesComeBackAsWrittenWhateverTheEnvironmentHolds) {
  ScratchFolder folder;
  testing::ScopedEnvironment environment;
  environment.Set("HOME", (folder / "home").native());
  // Gives a mistaken expansion something to find: "$(XPIC)_" would come back as "sun_".
  environment.Set("XPIC", "sun");
  const std::string texts[] = {"Trip $HOME", "$HOME",    "${HOME}/Bilder", "$(XPIC)_", "a$(b",   "$(",
                               "~",          "~/Export", "$XPIC",          "50% $",    "\\$HOME"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto user = folder / "config" / "Quillan Halvex.conf";
    // Removes the previous round's file, so that its values cannot stand in for ones this round
    // failed to write.
    std::filesystem::remove(user);
    // The folder has to exist, because a stored pictures path that is gone is replaced by the
    // fallback.
    const std::filesystem::path browsed = folder / text;
    std::filesystem::create_directories(browsed);
    PreferenceValues written;
    // The leading "/media/" makes each text part of a full path, as a folder stored with the
    // relative flag off must be; "~" alone would be replaced by the default.
    written.outputDirectory = "/media/" + text + "/out";
    written.outputDirectoryRelative = false;
    written.prefix = text;
    written.suffix = " " + text;
    written.picturesPath = browsed.native();
    {
      PreferencesStore store(user, folder / "none");
      std::string error;
      ASSERT_TRUE(WritePreferences(store, written, &error)) << error;
    }
    PreferenceValues read;
    {
      PreferencesStore store(user, folder / "none");
      ReadPreferences(store, read, kScreen);
      EXPECT_EQ(ReadPicturesPath(store, "/"), written.picturesPath);
    }
    EXPECT_EQ(read.outputDirectory, written.outputDirectory);
    EXPECT_EQ(read.prefix, written.prefix);
    EXPECT_EQ(read.suffix, written.suffix);
    // A relative folder, as another program (or an editor) left it; the
    // file's own escape, the backslash, aside.
    if (text.find('\\') != std::string::npos) continue;
    // Stored as relative, so that texts such as "~" are taken as they stand and not refused for
    // being no full path.
    WriteText(user, "OutputDirectory=" + text + "\nOutputDirectoryRelative=1\nPrefix=" + text + "\n");
    const PreferenceValues edited = ReadFrom(user, folder / "none");
    EXPECT_EQ(edited.outputDirectory, text);
    EXPECT_EQ(edited.prefix, text);
  }
}

TEST(Preferences, MissingFileGivesTheDefaults) {
  ScratchFolder folder;
  const PreferenceValues v = ReadFrom(folder / "absent.conf", folder / "absent-too.conf");
  ExpectFirstStartDefaults(v);
  PreferencesStore store(folder / "absent.conf", folder / "absent-too.conf");
  EXPECT_EQ(ReadPicturesPath(store, "/"), "/");
}

TEST(Preferences, CorruptFilesGiveTheDefaults) {
  ScratchFolder folder;
  // The first text is given its length because it holds zero bytes, and a plain literal would end
  // at the first of them. In the second, "9x" must not pass as a quality of 9: the whole value has
  // to be a number, or the default of 90 applies.
  const std::string corrupt[] = {
      std::string("\x00\xff\xfe\x01garbage\x00\n[[[\n=\n", 20),
      "WindowSizeX=wide\nWindowSizeY=\nColorSpace=one\nJPEGQuality=9x\n16BitTIFF=yes\n",
      "[/]\n=1\nJPEGEmbedEXIF\n",
  };
  for (const std::string& text : corrupt) {
    WriteText(folder / "user.conf", text);
    ExpectFirstStartDefaults(ReadFrom(folder / "user.conf", folder / "none"));
  }
}

// A preferences file far larger than any the program writes (a 3 GB one took
// the window to 19 GB at its start) is not read: the defaults apply, and
// the file is kept aside whole, under a name no file has, when the
// preferences are written; the next start reads them.
TEST(Preferences, AFileTooLargeToBeReadGivesTheDefaultsAndIsKeptAsideWhole) {
  ScratchFolder folder;
  const std::filesystem::path user = folder / "user.conf";
  // Grows by whole lines to just past the limit. Its quality of 50 and width of 800 differ from
  // the defaults, so reading even a part of it would show.
  std::string large;
  while (large.size() <= kLargestPreferencesFile) large += "JPEGQuality=50\nWindowSizeX=800\n";
  WriteText(user, large);
  // Takes the first kept-aside name, so the large file must move on to "-2" and leave this one
  // untouched.
  WriteText(folder / "user.conf.bad", "kept before");
  {
    PreferencesStore store(user, folder / "none");
    PreferenceValues values;
    ReadPreferences(store, values, kScreen);
    ExpectFirstStartDefaults(values);
    // A value found in neither the large file nor the defaults: reading 70 at the end proves that
    // the new file is in place under the user's name.
    values.jpegQuality = 70;
    std::string error;
    ASSERT_TRUE(WritePreferences(store, values, &error)) << error;
  }
  std::ifstream kept(folder / "user.conf.bad-2", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), large);
  EXPECT_EQ(testing::read_file(folder / "user.conf.bad"),
            (std::vector<uint8_t>{'k', 'e', 'p', 't', ' ', 'b', 'e', 'f', 'o', 'r', 'e'}));
  EXPECT_EQ(ReadFrom(user, folder / "none").jpegQuality, 70);
}

TEST(Preferences, OutOfRangeValuesGiveTheDefaults) {
  ScratchFolder folder;
  // Values just past what is accepted: method 6 is refused where the round trip stores 5, and
  // quality 0 is refused as 101 is below. Neither window size is usable here, so both come from
  // the screen.
  WriteText(folder / "user.conf",
            "WindowSizeX=0\nWindowSizeY=10\nWindowPosX=-300\nWindowPosY=0\n"
            "ColorSpace=2\nDemosaicMethod=6\nJPEGQuality=0\nJPEGEmbedEXIF=7\n16BitTIFF=-1\n");
  PreferenceValues v = ReadFrom(folder / "user.conf", folder / "none");
  ExpectFirstStartDefaults(v);

  WriteText(folder / "user.conf", "DemosaicMethod=-1\nColorSpace=-1\nJPEGQuality=101\n");
  v = ReadFrom(folder / "user.conf", folder / "none");
  EXPECT_EQ(v.demosaicMethod, 0);
  EXPECT_EQ(v.colorSpace, 0);
  EXPECT_EQ(v.jpegQuality, 90);

  // A stored width of 0 keeps the width in force, a usable height is taken.
  WriteText(folder / "user.conf", "WindowSizeX=0\nWindowSizeY=700\nTIFFCompression=5\n");
  v = ReadFrom(folder / "user.conf", folder / "none");
  // With one usable size the screen is not consulted: the width stays at the fresh record's 1000,
  // not 1280.
  EXPECT_EQ(v.windowSizeX, 1000);
  EXPECT_EQ(v.windowSizeY, 700);
  EXPECT_EQ(v.tiffCompression, 5);
}

// The Save command's folder: a missing key keeps "Converted" beside the
// picture; a folder meant as absolute that is no full path (which would land
// inside the picture's folder, or at the root when empty) gives the default
// with a warning; everything else is taken as stored.
TEST(Preferences, TheOutputFolderIsTheDefaultUnlessAUsableOneIsStored) {
  ScratchFolder folder;
  // Each row gives the file's text, then the folder, the relative flag and the warning expected
  // after the read. A refused folder also turns the flag back to relative, since "Converted" is no
  // full path; for the same reason the flag stored as 0 without a folder is warned about.
  const struct {
    const char* text;
    const char* folder;
    bool relative;
    bool warned;
  } cases[] = {
      {"", "Converted", true, false},
      {"Prefix=web_\n", "Converted", true, false},
      {"OutputDirectoryRelative=1\n", "Converted", true, false},
      {"OutputDirectory=Out\n", "Out", true, false},
      {"OutputDirectory=\nOutputDirectoryRelative=1\n", "", true, false},
      {"OutputDirectory=/srv/photos/out\nOutputDirectoryRelative=0\n", "/srv/photos/out", false, false},
      {"OutputDirectory=Urlaub Ærø\nOutputDirectoryRelative=0\n", "Converted", true, true},
      {"OutputDirectory=\nOutputDirectoryRelative=0\n", "Converted", true, true},
      {"OutputDirectoryRelative=0\n", "Converted", true, true},
      {"OutputDirectory=~/out\nOutputDirectoryRelative=0\n", "Converted", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteText(folder / "user.conf", c.text);
    PreferencesStore store(folder / "user.conf", folder / "none");
    PreferenceValues v;
    std::string warning;
    ReadPreferences(store, v, kScreen, &warning);
    EXPECT_EQ(v.outputDirectory, c.folder);
    EXPECT_EQ(v.outputDirectoryRelative, c.relative);
    EXPECT_EQ(!warning.empty(), c.warned) << warning;
  }
  WriteText(folder / "user.conf", "OutputDirectory=Urlaub Ærø\nOutputDirectoryRelative=0\n");
  // This store and the values read through it are used again at the end of the test, where they
  // are written back.
  PreferencesStore store(folder / "user.conf", folder / "none");
  PreferenceValues v;
  std::string warning;
  ReadPreferences(store, v, kScreen, &warning);
  // The folder's name stands between Unicode isolate marks, so a name written right to left cannot
  // reorder the sentence around it.
  EXPECT_EQ(
      warning,
      "The output folder \"\u2068Urlaub Ærø\u2069\" of the preferences is not a full path: pictures are saved into "
      "\"Converted\" in their own folders.");
  // An absolute folder as the program writes it, in bytes that are not UTF-8:
  // kept.
  PreferenceValues odd;
  // Split in two because the "d" that follows is a hexadecimal digit and would be read as part of
  // the escape.
  odd.outputDirectory =
      "/m\xE9"
      "dia/out";
  odd.outputDirectoryRelative = false;
  {
    PreferencesStore written(folder / "odd.conf", folder / "none");
    ASSERT_TRUE(WritePreferences(written, odd));
  }
  PreferenceValues read;
  // Still holds the message above, so it is emptied before it can show that this read gives none.
  warning.clear();
  ReadPreferences(PreferencesStore(folder / "odd.conf", folder / "none"), read, kScreen, &warning);
  EXPECT_EQ(read.outputDirectory, odd.outputDirectory);
  EXPECT_FALSE(read.outputDirectoryRelative);
  EXPECT_EQ(warning, "");

  // What closing writes back is the folder in use: the next start warns no more.
  std::string error;
  // The values hold "Converted" as a relative folder since the read above, and that replaces the
  // unusable entry in the file.
  ASSERT_TRUE(WritePreferences(store, v, &error)) << error;
  warning.clear();
  PreferenceValues again;
  ReadPreferences(PreferencesStore(folder / "user.conf", folder / "none"), again, kScreen, &warning);
  EXPECT_EQ(again.outputDirectory, "Converted");
  EXPECT_TRUE(again.outputDirectoryRelative);
  EXPECT_EQ(warning, "");
}

// The fallback works key by key: the quality is in both files and the user's 60 wins over 70,
// while the colour space is only in the system's file and is taken from there.
TEST(Preferences, SystemFileIsTheFallbackForMissingValues) {
  ScratchFolder folder;
  WriteText(folder / "user.conf", "JPEGQuality=60\n");
  WriteText(folder / "system.conf", "JPEGQuality=70\nColorSpace=1\n");
  const PreferenceValues v = ReadFrom(folder / "user.conf", folder / "system.conf");
  EXPECT_EQ(v.jpegQuality, 60);
  EXPECT_EQ(v.colorSpace, 1);
}

TEST(Preferences, PicturesPathOfADeletedFolderFallsBack) {
  ScratchFolder folder;
  WriteText(folder / "user.conf", "PicturesPath=" + (folder / "deleted").string() + "\n");
  PreferencesStore store(folder / "user.conf", folder / "none");
  EXPECT_EQ(ReadPicturesPath(store, "/home"), "/home");
}

TEST(Preferences, WriteWithoutPermissionIsReportedAndKeepsTheOldFile) {
  ScratchFolder folder;
  const auto user = folder / "user.conf";
  WriteText(user, "JPEGQuality=60\n");
  // Both conditions are folded into the one result: the write must fail, and its error must carry
  // the system's own reason.
  const bool reported = testing::RunWithoutWritePermission(folder.path(), [&] {
    PreferencesStore store(user, folder / "none");
    PreferenceValues values;
    std::string error;
    return !WritePreferences(store, values, &error) && error.find("Permission denied") != std::string::npos;
  });
  EXPECT_TRUE(reported);
  // Still 60, so the refused write neither emptied the file nor replaced it.
  EXPECT_EQ(ReadFrom(user, folder / "none").jpegQuality, 60);
}

TEST(Preferences, ExportOptionsMoveBetweenValuesAndGlobals) {
  PreferenceValues values;
  values.jpegQuality = 55;
  values.prefix = "x";
  values.b16BitTiff = true;
  LoadExportOptionsFrom(values);
  EXPECT_EQ(g_jpegQuality.load(), 55);
  EXPECT_EQ(g_prefix, "x");
  EXPECT_TRUE(g_b16BitTiff.load());
  PreferenceValues back;
  StoreExportOptionsInto(back);
  EXPECT_EQ(back.jpegQuality, 55);
  EXPECT_TRUE(back.b16BitTiff);
  // The globals outlive this test, so they are set back to a fresh record's values; otherwise a
  // later test in the same process would start with a quality of 55 and the prefix "x".
  LoadExportOptionsFrom(PreferenceValues{});
}

}  // namespace
}  // namespace halvex
