/*
 * Classifies the bytes of file names and carries them between std::filesystem paths and wxString.
 * Utf8CharacterLength does the decoding for DisplayText, IsValidUtf8 and ShortenedName, each
 * walking its input one character or one bad byte at a time. Text for the screen goes through
 * DisplayText before wxString::FromUTF8, which therefore gets valid UTF-8. Names that must come
 * back unchanged use the one converter object that UseFileNameConversion also hands to the
 * toolkit.
 */
#include "platform/file_names.h"

#include <sys/stat.h>
#include <wx/strconv.h>
#include <wx/string.h>

#include <algorithm>

namespace halvex::platform {

namespace {

// Length of the UTF-8 character at the start of the bytes, or 0 when they do
// not start with one (a stray continuation byte, a cut or overlong sequence, a
// surrogate, a value above U+10FFFF).
size_t Utf8CharacterLength(std::string_view bytes) {
  // The caller must pass at least one byte, as byte(0) is read unchecked. The cast matters where
  // char is signed: 0xC3 would compare as negative.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would be a
    // surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size is tested first, so the second byte is read only when it exists.
  if (bytes.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

// UTF-8 both ways; a byte that is not UTF-8 travels as a private-use
// character of its own, and goes back to the same byte.
wxMBConv& FileNameConversion() {
  static wxMBConvUTF8 conversion(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
  return conversion;
}

}  // namespace

std::string DisplayText(std::string_view bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const size_t length = Utf8CharacterLength(bytes);
    if (length == 0) {
      text += kReplacement;
      // Only one byte is dropped, so decoding resumes at the next: E2 82 41 gives two U+FFFD and
      // then "A".
      bytes.remove_prefix(1);
    } else {
      text.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return text;
}

std::string DisplayName(const std::filesystem::path& path) { return DisplayText(path.native()); }

bool IsValidUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t length = Utf8CharacterLength(bytes);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

std::string ShortenedName(std::string_view name, size_t most_bytes) {
  size_t kept = 0;
  while (kept < name.size()) {
    // A bad byte counts as one, which keeps the loop moving. "aé" (3 bytes) cut to 2 gives "a",
    // since 1 + 2 exceeds 2.
    const size_t length = std::max<size_t>(1, Utf8CharacterLength(name.substr(kept)));
    if (kept + length > most_bytes) break;
    kept += length;
  }
  return std::string(name.substr(0, kept));
}

std::string LowerExtension(const std::filesystem::path& path) {
  std::string extension = path.extension().native();
  if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
  // ASCII only and without the locale, so the bytes of a UTF-8 character stay intact.
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto plain = [](const std::filesystem::path& path) {
    std::string text = path.lexically_normal().native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  // Equal text suffices even when neither path exists: "/a/./b/" and "/a/b" match without touching
  // the disk.
  if (plain(a) == plain(b)) return true;
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

wxString ToWxString(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  return wxString(bytes.data(), FileNameConversion(), bytes.size());
}

std::string BytesFromWxString(const wxString& text) {
  const wxScopedCharBuffer bytes = text.mb_str(FileNameConversion());
  return std::string(bytes.data(), bytes.length());
}

std::filesystem::path PathFromWxString(const wxString& text) { return std::filesystem::path(BytesFromWxString(text)); }

wxString DisplayWxString(const std::filesystem::path& path) { return wxString::FromUTF8(DisplayName(path)); }

wxString DisplayWxString(const std::string& bytes) { return wxString::FromUTF8(DisplayText(bytes)); }

// Back to bytes first, so that private-use characters standing for bad bytes show as U+FFFD.
wxString DisplayWxString(const wxString& name) { return wxString::FromUTF8(DisplayText(BytesFromWxString(name))); }

std::string IsolatedText(std::string_view display_text) { return "\u2068" + std::string(display_text) + "\u2069"; }

wxString IsolatedName(const wxString& display_name) {
  return wxString::FromUTF8("\u2068") + display_name + wxString::FromUTF8("\u2069");
}

wxString LeadingName(const wxString& display_name) { return wxString::FromUTF8("\u200E") + IsolatedName(display_name); }

// The toolkit keeps this pointer; the converter is a function-local static, so it outlives the
// call.
void UseFileNameConversion() { wxConvFileName = &FileNameConversion(); }

}  // namespace halvex::platform
