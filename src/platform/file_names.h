// File and folder names: the one way they are held and the one place that
// converts them.
//
// A name is held as the system gives it: a std::filesystem::path, whose
// native form is the name's bytes, or those bytes in a std::string. It never
// passes through the C library's locale, which cannot convert "é" in a
// program that runs in the "C" locale, and no byte is lost on the way from a
// listing to an open. A name is shown as UTF-8: each byte that is not part of
// a UTF-8 character shows as U+FFFD. The window toolkit's strings carry a name
// through the conversion here, which gives back the very bytes it was given,
// those that are not UTF-8 included; the toolkit's own file functions use the
// same conversion once UseFileNameConversion has run.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

class wxString;

namespace halvex::platform {

// Valid UTF-8: the UTF-8 characters of the bytes, and U+FFFD for every byte
// that is not part of one (a Latin-1 "\xE9", a cut sequence, an overlong form).
std::string DisplayText(std::string_view bytes);
// The whole path as display text.
std::string DisplayName(const std::filesystem::path& path);
// True when the bytes are UTF-8 throughout.
bool IsValidUtf8(std::string_view bytes);

// The longest file or folder name the system's file systems take, in bytes.
inline constexpr size_t kLongestName = 255;
// The name cut to at most that many bytes, never inside a UTF-8 character:
// for names of the program's own (a temporary file, a trash entry) made from
// a user's name, which may already be as long as the system allows.
std::string ShortenedName(std::string_view name, size_t most_bytes);

// The extension without its dot, its ASCII letters in lower case ("CR2"
// gives "cr2"); every other byte as it is. Empty when the name has none.
std::string LowerExtension(const std::filesystem::path& path);

// Whether two paths name the same file: the same bytes once "." steps, ".."
// steps and trailing slashes are left out, or the same file of the same disk
// (a link, a second name of the file). A name is never read as anything else:
// "$HOME", "$(X)" and "~" in it are those bytes, whatever the environment holds.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// The name in the toolkit's string, and back: PathFromWxString(ToWxString(p))
// is p, byte for byte.
wxString ToWxString(const std::filesystem::path& path);
std::filesystem::path PathFromWxString(const wxString& text);
// The bytes of a name held in the toolkit's string.
std::string BytesFromWxString(const wxString& text);
// The display text of a name in the toolkit's string, for labels, titles and
// messages (U+FFFD where a byte is not UTF-8).
wxString DisplayWxString(const std::filesystem::path& path);
wxString DisplayWxString(const std::string& bytes);
wxString DisplayWxString(const wxString& name);

// A name shown beside other text: set apart by U+2068 ... U+2069, so that a
// name written right to left keeps its own order as one block and neither
// reorders the text around it nor draws that text into its direction. The
// argument is display text already.
std::string IsolatedText(std::string_view display_text);
wxString IsolatedName(const wxString& display_name);
// A text that begins with a name (the window's title, a thumbnail's caption)
// also starts with a left-to-right mark (U+200E): a text's direction is taken
// from its first letter, which the isolation does not hide, and the program's
// texts read left to right.
wxString LeadingName(const wxString& display_name);

// Makes the toolkit convert file names (its file dialogs, folder listings and
// file tests) as ToWxString does, whatever the locale. Runs once the toolkit
// has started, on the GUI thread, before any name passes.
void UseFileNameConversion();

}  // namespace halvex::platform
