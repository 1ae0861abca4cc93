// Byte-string helpers shared by every layer. Case folding is ASCII only, so a
// maker string or a file name compares the same under every locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvex::platform {

// Reads no further into the text than the prefix is long.
bool starts_with(const char* text, const char* prefix);

char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
bool equals_ignoring_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

// The text with a line break put into every run of more than `width`
// characters without a blank or a line break (a long file name or path), so
// that a message box, which wraps its lines at blanks only, stays narrower
// than the screen. A break never falls inside a UTF-8 character.
std::string WrapLongWords(std::string_view text, size_t width);

// The text cut where it would fill more than `lines` lines of `width`
// characters (a line break starts a line, and a line longer than the width
// takes as many as it fills), with "..." in place of the rest: a message
// box that shows it stays within the screen, whatever length its text.
// Never cuts inside a UTF-8 character.
std::string FirstLines(std::string_view text, size_t lines, size_t width);

// The path with one '/' at its end, whatever it had ("" becomes "/"). Takes
// the toolkit's strings too, which keep their own encoding.
template <typename Path>
Path with_trailing_slash(const Path& path) {
  return !path.empty() && path[path.length() - 1] == '/' ? path : path + "/";
}
// The path without the slashes at its end; the root "/" stays.
template <typename Path>
Path without_trailing_slash(Path path) {
  while (path.length() > 1 && path[path.length() - 1] == '/') path.erase(path.length() - 1);
  return path;
}

// The nineteen raw extensions, lower case, in the order the strip lists them.
const std::vector<std::string>& raw_extensions();
// True when the extension (no dot, any ASCII case) is one of them.
bool is_raw_extension(std::string_view extension);
// True when the name ends in "." + the extension, with at least one character
// before the dot, compared without regard to ASCII case ("IMG_1.CR2", "cr2").
bool has_extension(std::string_view name, std::string_view extension);
// The same for any of the extensions.
bool has_raw_extension(std::string_view name, const std::vector<std::string>& extensions = raw_extensions());

}  // namespace halvex::platform
