/*
 * Keeps the program's preferences in a text configuration file and the export options in globals.
 * PreferencesStore reads the user's file and a system-wide one into memory, with the user's
 * entries taking precedence, and writes only to the user's. ReadPreferences checks each value and
 * fills a PreferenceValues, from which LoadExportOptionsFrom sets the globals; on the way back
 * StoreExportOptionsInto gathers them and WritePreferences stores the record. Writes change memory
 * alone until Flush replaces the file.
 */
#include "rawconverterlib/settings/preferences.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/atomic_file.h"
#include "platform/file_names.h"
#include "platform/regular_file.h"

namespace halvex {

// The strings and g_bOutputDirectoryRelative are plain variables, unlike the atomics below, so
// they must not be changed while another thread reads them.
std::string g_outputDirectory = kDefaultOutputDirectory;
bool g_bOutputDirectoryRelative = true;
std::string g_prefix;
std::string g_suffix;
std::atomic<bool> g_b16BitTiff{false};
std::atomic<int> g_bTiffCompression{1};
std::atomic<bool> g_bTiffEmbedIccProfile{false};
std::atomic<bool> g_bJpegEmbedIccProfile{false};
std::atomic<bool> g_bJpegEmbedExif{true};
std::atomic<int> g_jpegQuality{90};
// StoreExportOptionsInto and LoadExportOptionsFrom leave the three resize settings out, so they
// are not carried with the other export options.
std::atomic<int> g_resizeMode{1};
std::atomic<int> g_resizeValue{100};
std::atomic<int> g_resizeMethod{0};

// Mode 1 is held to the percentage limit and any other mode to the pixel limit; 0 and negative
// values fail in both.
bool ResizeValueInRange(int mode, int value) {
  return value >= 1 && value <= (mode == 1 ? kResizePercentMaximum : kResizePixelsMaximum);
}

void StoreExportOptionsInto(PreferenceValues& values) {
  values.outputDirectory = g_outputDirectory;
  values.outputDirectoryRelative = g_bOutputDirectoryRelative;
  values.prefix = g_prefix;
  values.suffix = g_suffix;
  values.b16BitTiff = g_b16BitTiff.load();
  values.tiffCompression = g_bTiffCompression.load();
  values.tiffEmbedIccProfile = g_bTiffEmbedIccProfile.load();
  values.jpegEmbedIccProfile = g_bJpegEmbedIccProfile.load();
  values.jpegEmbedExif = g_bJpegEmbedExif.load();
  values.jpegQuality = g_jpegQuality.load();
}

// Each option is stored separately, so a thread reading during the call may see some new values
// beside old ones.
void LoadExportOptionsFrom(const PreferenceValues& values) {
  g_outputDirectory = values.outputDirectory;
  g_bOutputDirectoryRelative = values.outputDirectoryRelative;
  g_prefix = values.prefix;
  g_suffix = values.suffix;
  g_b16BitTiff.store(values.b16BitTiff, std::memory_order_release);
  g_bTiffCompression.store(values.tiffCompression, std::memory_order_release);
  g_bTiffEmbedIccProfile.store(values.tiffEmbedIccProfile, std::memory_order_release);
  g_bJpegEmbedIccProfile.store(values.jpegEmbedIccProfile, std::memory_order_release);
  g_bJpegEmbedExif.store(values.jpegEmbedExif, std::memory_order_release);
  g_jpegQuality.store(values.jpegQuality, std::memory_order_release);
}

namespace {

constexpr const char* kFolderName = "Quillan Halvex";
constexpr const char* kFileName = "Quillan Halvex.conf";
// Window sizes and positions beyond this are no real screen's.
constexpr long kLargestCoordinate = 32767;

// An empty path stands for a variable that is unset, empty or relative, and the callers test for
// that.
std::filesystem::path EnvironmentFolder(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value != '/') return {};  // relative paths are ignored
  return value;
}

// An empty configuration when the file is missing, unreadable, not text or
// far larger than any the program writes (a few hundred bytes; *tooLarge
// then, when given).
std::unique_ptr<wxFileConfig> LoadConfig(const std::filesystem::path& file, bool* tooLarge = nullptr) {
  wxLogNull quiet;
  std::string bytes;
  // The errno test must directly follow the failed read, before another call can change it. An
  // empty path skips the read and gives an empty configuration.
  if (!file.empty() && !platform::ReadRegularFile(file, &bytes, kLargestPreferencesFile)) {
    if (errno == EFBIG) {
      std::fprintf(stderr, "the preferences file %s is too large to be read\n", platform::DisplayName(file).c_str());
      if (tooLarge != nullptr) *tooLarge = true;
    }
    bytes.clear();
  }
  wxMemoryInputStream stream(bytes.data(), bytes.size());
  auto config = std::make_unique<wxFileConfig>(stream);
  // Text is read as it was written: a folder "Trip $HOME" or a prefix "$(X)"
  // is not a reference to the environment.
  config->SetExpandEnvVars(false);
  config->SetPath("/");
  return config;
}

}  // namespace

// With HOME as /home/u and no usable XDG_CONFIG_HOME, the base is /home/u/.config. Without either
// variable the result is empty, which Flush reports as an error.
std::filesystem::path PreferencesStore::DefaultUserFile() {
  std::filesystem::path base = EnvironmentFolder("XDG_CONFIG_HOME");
  if (base.empty()) {
    const std::filesystem::path home = EnvironmentFolder("HOME");
    if (home.empty()) return {};
    base = home / ".config";
  }
  return base / kFolderName / kFileName;
}

std::filesystem::path PreferencesStore::DefaultSystemFile() {
  std::filesystem::path base = "/etc/xdg";
  if (const char* dirs = std::getenv("XDG_CONFIG_DIRS"); dirs != nullptr && *dirs == '/') {
    const std::string list = dirs;
    // Only the first folder of the list is used: "/a:/b" gives /a. With no colon, find returns
    // npos and the whole text is taken.
    base = list.substr(0, list.find(':'));
  }
  return base / kFolderName / kFileName;
}

PreferencesStore::PreferencesStore() : PreferencesStore(DefaultUserFile(), DefaultSystemFile()) {}

// Loading m_user reads m_userFile and may set m_userFileTooLarge, so the class must declare both
// before m_user: members are initialised in the order of declaration.
PreferencesStore::PreferencesStore(std::filesystem::path userFile, std::filesystem::path systemFile)
    : m_userFile(std::move(userFile)),
      m_user(LoadConfig(m_userFile, &m_userFileTooLarge)),
      m_system(LoadConfig(systemFile)) {}

PreferencesStore::~PreferencesStore() = default;

bool PreferencesStore::ReadLong(const wxString& key, long* value) const {
  wxLogNull quiet;
  for (const wxFileConfig* config : {m_user.get(), m_system.get()}) {
    if (!config->HasEntry(key)) continue;
    // A text that is not a number counts as missing.
    wxString text;
    if (!config->Read(key, &text)) continue;
    long number = 0;
    // The whole text must be a number once the blanks at both ends are gone: " 90 " gives 90,
    // "90%" fails.
    if (text.Trim(true).Trim(false).ToLong(&number)) {
      *value = number;
      return true;
    }
    // The first file that has the key decides: a user entry "abc" hides a valid system entry, and
    // *value stays as it was.
    return false;
  }
  return false;
}

// An entry that is present but empty counts as found, so a user can blank out a string set
// system-wide.
bool PreferencesStore::ReadString(const wxString& key, wxString* value) const {
  wxLogNull quiet;
  for (const wxFileConfig* config : {m_user.get(), m_system.get()}) {
    if (config->HasEntry(key) && config->Read(key, value)) return true;
  }
  return false;
}

// Goes into the user's configuration in memory; nothing reaches the disk before Flush.
void PreferencesStore::WriteLong(const wxString& key, long value) { m_user->Write(key, value); }

void PreferencesStore::WriteString(const wxString& key, const wxString& value) { m_user->Write(key, value); }

bool PreferencesStore::Flush(std::string* error) {
  if (m_userFile.empty()) {
    if (error != nullptr) *error = "No folder for the preferences (HOME is not set)";
    return false;
  }
  // Formatted in memory first, so that a failure here leaves the file on disk untouched.
  wxMemoryOutputStream stream;
  if (!m_user->Save(stream)) {
    if (error != nullptr) *error = "Cannot format the preferences";
    return false;
  }
  std::error_code folderError;
  const auto folder = m_userFile.parent_path();
  if (!std::filesystem::is_directory(folder)) {
    std::filesystem::create_directories(folder, folderError);
    if (folderError) {
      if (error != nullptr) {
        *error =
            "Cannot create \"" + platform::IsolatedText(platform::DisplayName(folder)) + "\": " + folderError.message();
      }
      return false;
    }
    // Only a folder created just now is closed to other users; one that was there keeps its
    // permissions. A failure to set them does not stop the save.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 folderError);
  }
  // A file that was too large to be read is not the program's to replace.
  if (m_userFileTooLarge) {
    std::filesystem::path kept;
    // If the large file cannot be set aside, the save ends here, before anything replaces it.
    if (!KeepFileAside(m_userFile, &kept, error)) return false;
    if (!kept.empty())
      std::fprintf(stderr, "the preferences file %s is kept as %s\n", platform::DisplayName(m_userFile).c_str(),
                   platform::DisplayName(kept).c_str());
    // Cleared so that the next Flush does not set aside the file written below.
    m_userFileTooLarge = false;
  }
  std::vector<char> bytes(stream.GetLength());
  stream.CopyTo(bytes.data(), bytes.size());
  return WriteFileAtomically(m_userFile, bytes.data(), bytes.size(), error);
}

namespace {

// *value is written only on success, so callers put their default there first. Both limits are
// included.
bool ReadInRange(const PreferencesStore& store, const char* key, long lowest, long highest, long* value) {
  long number = 0;
  if (!store.ReadLong(key, &number) || number < lowest || number > highest) return false;
  *value = number;
  return true;
}

void ReadFlag(const PreferencesStore& store, const char* key, bool* flag) {
  long number = 0;
  if (ReadInRange(store, key, 0, 1, &number)) *flag = number != 0;
}

// The limits must lie within int, since the cast does not check the number.
void ReadInt(const PreferencesStore& store, const char* key, long lowest, long highest, int* value) {
  long number = 0;
  if (ReadInRange(store, key, lowest, highest, &number)) *value = static_cast<int>(number);
}

// A folder or a part of a file name: its bytes.
std::string ReadName(const PreferencesStore& store, const char* key) {
  wxString text;
  if (!store.ReadString(key, &text)) return {};
  return platform::BytesFromWxString(text);
}

}  // namespace

bool IsAbsoluteOutputFolder(const std::string& folder) { return !folder.empty() && folder.front() == '/'; }

void ReadPreferences(const PreferencesStore& store, PreferenceValues& values, const wxSize& screenDefault,
                     std::string* warning) {
  // A size read as 0 keeps the current one; an absent or unusable one is the
  // screen's.
  long width = screenDefault.x;
  ReadInRange(store, "WindowSizeX", 0, kLargestCoordinate, &width);
  if (width != 0) values.windowSizeX = width;
  long height = screenDefault.y;
  // Unlike the width, a negative height is let through, so that the test below sees it and drops
  // the stored size as a whole.
  ReadInRange(store, "WindowSizeY", LONG_MIN, kLargestCoordinate, &height);
  if (height != 0) values.windowSizeY = height;
  // Tests the height just read, not the one in values. A stored 1200 x 30 loses its width too, and
  // the screen's size replaces both.
  if (height < 50) {
    values.windowSizeX = screenDefault.x;
    values.windowSizeY = screenDefault.y;
  }
  // Positions of 0 or below (a monitor left of or above the primary) keep 0.
  long position = 0;
  if (ReadInRange(store, "WindowPosX", 1, kLargestCoordinate, &position)) values.windowPosX = position;
  if (ReadInRange(store, "WindowPosY", 1, kLargestCoordinate, &position)) values.windowPosY = position;
  long maximized = 0;
  // Any number from 1 up means maximized, where ReadFlag would ignore a 2.
  if (store.ReadLong("WindowMaximized", &maximized)) values.windowMaximized = maximized >= 1;

  // Without the key the default folder stays; a folder meant as absolute that
  // is not would land inside the picture's folder, or at the root when empty.
  wxString folder;
  if (store.ReadString("OutputDirectory", &folder)) values.outputDirectory = platform::BytesFromWxString(folder);
  ReadFlag(store, "OutputDirectoryRelative", &values.outputDirectoryRelative);
  // Checked once both keys are read, as either alone may be fine: "out" is good as a relative
  // folder but not with the flag at 0. Folder and flag are then reset together, since the default
  // folder is a relative one.
  if (!values.outputDirectoryRelative && !IsAbsoluteOutputFolder(values.outputDirectory)) {
    if (warning != nullptr) {
      *warning = "The output folder \"" + platform::IsolatedText(platform::DisplayText(values.outputDirectory)) +
                 "\" of the preferences is not a full path: pictures are saved into \"" +
                 std::string(kDefaultOutputDirectory) + "\" in their own folders.";
    }
    values.outputDirectory = kDefaultOutputDirectory;
    values.outputDirectoryRelative = true;
  }
  // Without the key the prefix and suffix become empty, whereas the settings below keep the value
  // they had.
  values.prefix = ReadName(store, "Prefix");
  values.suffix = ReadName(store, "Suffix");
  ReadFlag(store, "16BitTIFF", &values.b16BitTiff);
  // No list of known values is applied here: any number that fits an int is taken.
  ReadInt(store, "TIFFCompression", INT_MIN, INT_MAX, &values.tiffCompression);
  ReadFlag(store, "TIFFEmbedICCProfile", &values.tiffEmbedIccProfile);
  ReadFlag(store, "JPEGEmbedICCProfile", &values.jpegEmbedIccProfile);
  ReadFlag(store, "JPEGEmbedEXIF", &values.jpegEmbedExif);
  ReadInt(store, "JPEGQuality", kJpegQualityMinimum, kJpegQualityMaximum, &values.jpegQuality);
  ReadInt(store, "ColorSpace", 0, 1, &values.colorSpace);
  ReadInt(store, "DemosaicMethod", 0, 5, &values.demosaicMethod);
}

// The folder must exist at the time of the call. If it does not, the fallback is returned and the
// stored entry is left alone.
wxString ReadPicturesPath(const PreferencesStore& store, const wxString& fallback) {
  wxString path;
  if (store.ReadString("PicturesPath", &path) && !path.empty() && wxFileName::DirExists(path)) {
    return path;
  }
  return fallback;
}

// Sets all the keys and then flushes once. Values that came from the system file are thereby
// written to the user's, where they take precedence from then on. If Flush fails, the new values
// stay in the store's memory and a later Flush writes them.
bool WritePreferences(PreferencesStore& store, const PreferenceValues& values, std::string* error) {
  store.WriteString("PicturesPath", values.picturesPath);
  store.WriteLong("JPEGQuality", values.jpegQuality);
  store.WriteLong("WindowSizeX", values.windowSizeX);
  store.WriteLong("WindowSizeY", values.windowSizeY);
  store.WriteLong("WindowPosX", values.windowPosX);
  store.WriteLong("WindowPosY", values.windowPosY);
  // Flags are written as 1 or 0, the only numbers ReadFlag accepts.
  store.WriteLong("WindowMaximized", values.windowMaximized ? 1 : 0);
  store.WriteString("OutputDirectory", platform::ToWxString(values.outputDirectory));
  store.WriteLong("OutputDirectoryRelative", values.outputDirectoryRelative ? 1 : 0);
  store.WriteString("Prefix", platform::ToWxString(values.prefix));
  store.WriteString("Suffix", platform::ToWxString(values.suffix));
  store.WriteLong("16BitTIFF", values.b16BitTiff ? 1 : 0);
  store.WriteLong("TIFFCompression", values.tiffCompression);
  store.WriteLong("TIFFEmbedICCProfile", values.tiffEmbedIccProfile ? 1 : 0);
  store.WriteLong("JPEGEmbedICCProfile", values.jpegEmbedIccProfile ? 1 : 0);
  store.WriteLong("JPEGEmbedEXIF", values.jpegEmbedExif ? 1 : 0);
  store.WriteLong("ColorSpace", values.colorSpace);
  store.WriteLong("DemosaicMethod", values.demosaicMethod);
  return store.Flush(error);
}

}  // namespace halvex
