// The export options and the preferences store. The store keeps the window
// placement, the browsed folder, the export options, the colour space and the
// demosaic method in the toolkit's file configuration in the user's XDG
// config folder; a system-wide file supplies values the user's file lacks.
// Start-up reads it once, closing writes it back once.
#pragma once

#include <wx/fileconf.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace halvex {

// ---- export options ----
// The Save command's folder inside the picture's folder, on a first start.
inline constexpr const char* kDefaultOutputDirectory = "Converted";
// The ranges of the numeric options; the save options dialog's boxes, the
// stored preferences and the engine driver take the same.
inline constexpr int kJpegQualityMinimum = 1;
inline constexpr int kJpegQualityMaximum = 100;
inline constexpr int kResizePercentMaximum = 1000;  // ten times each side
inline constexpr int kResizePixelsMaximum = 10000;  // width or height
// Whether `value` is a size the resize mode (1 percent, 2 width, 3 height)
// takes: 1 up to the mode's maximum.
bool ResizeValueInRange(int mode, int value);

// The strings build the Save command's path on the main thread only; they
// hold a name's bytes. The numbers are read by the export on the render thread.
extern std::string g_outputDirectory;  // kDefaultOutputDirectory until the preferences are read
extern bool g_bOutputDirectoryRelative;
extern std::string g_prefix;
extern std::string g_suffix;
extern std::atomic<bool> g_b16BitTiff;
extern std::atomic<int> g_bTiffCompression;  // LZW for 8-bit TIFF when not 0
extern std::atomic<bool> g_bTiffEmbedIccProfile;
extern std::atomic<bool> g_bJpegEmbedIccProfile;
extern std::atomic<bool> g_bJpegEmbedExif;
extern std::atomic<int> g_jpegQuality;
// This run only: 1 percent, 2 pixel width, 3 pixel height; the value; the
// resize method 0..5.
extern std::atomic<int> g_resizeMode;
extern std::atomic<int> g_resizeValue;
extern std::atomic<int> g_resizeMethod;

// Everything the store keeps, with the values in force before reading.
struct PreferenceValues {
  long windowSizeX = 1000;
  long windowSizeY = 596;
  long windowPosX = 0;
  long windowPosY = 0;
  bool windowMaximized = false;
  std::string outputDirectory = kDefaultOutputDirectory;
  bool outputDirectoryRelative = true;
  std::string prefix;
  std::string suffix;
  bool b16BitTiff = false;
  int tiffCompression = 1;
  bool tiffEmbedIccProfile = false;
  bool jpegEmbedIccProfile = false;
  bool jpegEmbedExif = true;
  int jpegQuality = 90;
  int colorSpace = 0;
  int demosaicMethod = 0;
  wxString picturesPath;
};

// The export options' part of the values, from and into their globals.
void StoreExportOptionsInto(PreferenceValues& values);
void LoadExportOptionsFrom(const PreferenceValues& values);

// A preferences file larger than this is not read (the defaults apply).
inline constexpr uint64_t kLargestPreferencesFile = 1 << 20;

class PreferencesStore {
 public:
  // The files in the standard places.
  PreferencesStore();
  PreferencesStore(std::filesystem::path userFile, std::filesystem::path systemFile);
  ~PreferencesStore();
  PreferencesStore(const PreferencesStore&) = delete;
  PreferencesStore& operator=(const PreferencesStore&) = delete;

  // "$XDG_CONFIG_HOME/Quillan Halvex/Quillan Halvex.conf" ($HOME/.config when
  // unset) and the same below the first folder of $XDG_CONFIG_DIRS (/etc/xdg).
  static std::filesystem::path DefaultUserFile();
  static std::filesystem::path DefaultSystemFile();

  // The user's value, else the system-wide one; false when neither exists or
  // the text is not a number.
  bool ReadLong(const wxString& key, long* value) const;
  bool ReadString(const wxString& key, wxString* value) const;

  void WriteLong(const wxString& key, long value);
  void WriteString(const wxString& key, const wxString& value);

  // Replaces the user's file with the values in memory, through a temporary
  // file; false with *error set when it could not be written.
  bool Flush(std::string* error = nullptr);

  const std::filesystem::path& UserFile() const { return m_userFile; }

 private:
  std::filesystem::path m_userFile;
  // The user's file was too large to be read: it is kept aside, whole, when
  // the preferences are written (before m_user, which sets it).
  bool m_userFileTooLarge = false;
  std::unique_ptr<wxFileConfig> m_user;
  std::unique_ptr<wxFileConfig> m_system;
};

// An absolute output folder is a full path: it starts at the root.
bool IsAbsoluteOutputFolder(const std::string& folder);

// Reads every key except "PicturesPath" by its rules into values; a missing,
// unreadable or out-of-range value keeps what values held. screenDefault is
// the window size derived from the screen. An output folder meant as
// absolute that is no full path gives the default folder, relative, and
// *warning says so.
void ReadPreferences(const PreferencesStore& store, PreferenceValues& values, const wxSize& screenDefault,
                     std::string* warning = nullptr);
// The stored browsed folder when it names an existing folder, else fallback.
wxString ReadPicturesPath(const PreferencesStore& store, const wxString& fallback);
// The first line of the warning of preferences that could not be written;
// the second says why, with the path ("Read-only file system: ...").
inline constexpr const char* kPreferencesWriteWarning = "Failed to save the preferences.";
// Writes every key and replaces the file; false with *error set on failure.
bool WritePreferences(PreferencesStore& store, const PreferenceValues& values, std::string* error = nullptr);

}  // namespace halvex
