/*
 * Compares, folds, wraps and cuts byte strings, and recognises raw files by extension. The
 * comparisons all come down to ascii_lower on single bytes, so bytes outside A to Z, UTF-8
 * sequences among them, must match exactly. The two layout functions count characters rather than
 * bytes, by passing over UTF-8 continuation bytes. The only state is the extension list, built
 * once on first use.
 */
#include "platform/text.h"

#include <cstring>

namespace halvex::platform {

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

std::string WrapLongWords(std::string_view text, size_t width) {
  std::string wrapped;
  // Room for about one break per width characters; the + 1 also keeps a width of 0 from dividing
  // by zero.
  wrapped.reserve(text.size() + text.size() / (width + 1));
  size_t run = 0;  // characters since the last blank or line break
  for (const char c : text) {
    // Bytes of the form 10xxxxxx continue a character: they are copied without being counted, and
    // no break goes before them.
    const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
    if (c == ' ' || c == '\n' || c == '\t') {
      run = 0;
    } else if (!continuation) {
      // Tested before the character is counted, so a break comes only when another one follows: at
      // width 4, "abcd" stays whole and "abcdef" becomes "abcd\nef". A width of 0 turns wrapping
      // off.
      if (run == width && width > 0) {
        wrapped += '\n';
        run = 0;
      }
      ++run;
    }
    wrapped += c;
  }
  return wrapped;
}

std::string FirstLines(std::string_view text, size_t lines, size_t width) {
  if (width == 0) width = 1;
  size_t line = 1, run = 0;  // the line being filled, and its characters so far
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Skipping these means a cut below can only fall where a character starts.
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    if (c == '\n') {
      ++line;
      run = 0;
    } else if (++run > width) {
      // This character already stands on the new line, so the count restarts at 1, not 0.
      ++line;
      run = 1;
    }
    // With one line of width 4, "abcdef" is cut at index 4 and gives "abcd...". A line break at
    // the very end opens a line too, so "ab\n" gives "ab...".
    if (line > lines) {
      std::string cut(text.substr(0, i));
      while (!cut.empty() && (cut.back() == '\n' || cut.back() == ' ')) cut.pop_back();
      return cut + "...";
    }
  }
  return std::string(text);
}

const std::vector<std::string>& raw_extensions() {
  static const std::vector<std::string> extensions = {"dng", "cr2", "crw", "pef", "erf", "raw", "orf",
                                                      "nef", "mrw", "kdc", "dcr", "arw", "srf", "sr2",
                                                      "rwl", "rw2", "nrw", "raf", "srw"};
  return extensions;
}

bool is_raw_extension(std::string_view extension) {
  for (const std::string& known : raw_extensions()) {
    if (equals_ignoring_case(extension, known)) return true;
  }
  return false;
}

bool has_extension(std::string_view name, std::string_view extension) {
  // For "cr2" the name needs five bytes: "a.cr2" passes and ".cr2" does not. This also keeps the
  // subtraction below from wrapping around.
  if (name.size() < extension.size() + 2) return false;  // at least one character before the dot
  const std::size_t dot = name.size() - extension.size() - 1;
  return name[dot] == '.' && equals_ignoring_case(name.substr(dot + 1), extension);
}

bool has_raw_extension(std::string_view name, const std::vector<std::string>& extensions) {
  for (const std::string& extension : extensions) {
    if (has_extension(name, extension)) return true;
  }
  return false;
}

}  // namespace halvex::platform
