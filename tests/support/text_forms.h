// The forms a text file can take: UTF-8, UTF-16 and UTF-32 of either byte
// order, each with and without a byte-order mark, and the characters of a
// text written in one of them. Any code point is written as the form's
// plain rule gives it, also one no valid text holds, so that a test can
// write the same wrong text in every form: a surrogate as itself (three
// bytes in UTF-8, one unit in UTF-16), one past U+10FFFF as UTF-8's
// four-byte pattern makes it and as itself in UTF-32.
#pragma once

#include <cstdint>
#include <string>

namespace halvex::testing {

struct TextForm {
  const char* name;
  int unitBytes;  // 1, 2 or 4
  bool bigEndian;
  bool mark;
};
inline constexpr TextForm kTextForms[] = {
    {"UTF-8", 1, false, false},    {"UTF-8 with a mark", 1, false, true},
    {"UTF-16LE", 2, false, false}, {"UTF-16LE with a mark", 2, false, true},
    {"UTF-16BE", 2, true, false},  {"UTF-16BE with a mark", 2, true, true},
    {"UTF-32LE", 4, false, false}, {"UTF-32LE with a mark", 4, false, true},
    {"UTF-32BE", 4, true, false},  {"UTF-32BE with a mark", 4, true, true},
};

// The name an XML declaration gives the form's encoding by.
inline const char* EncodingName(const TextForm& form) {
  return form.unitBytes == 1 ? "UTF-8" : form.unitBytes == 2 ? "UTF-16" : "UTF-32";
}

inline std::u32string Characters(const std::string& ascii) { return std::u32string(ascii.begin(), ascii.end()); }

// False for a text the form cannot write: UTF-16 has no unit for a code
// point past U+10FFFF.
inline bool Writable(const std::u32string& characters, const TextForm& form) {
  if (form.unitBytes != 2) return true;
  for (char32_t c : characters)
    if (c > 0x10FFFF) return false;
  return true;
}

inline std::string Utf8(const std::u32string& characters) {
  std::string bytes;
  for (char32_t c : characters) {
    if (c < 0x80) {
      bytes += char(c);
    } else if (c < 0x800) {
      bytes += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      bytes += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    } else {
      bytes += {char(0xF0 | ((c >> 18) & 0x07)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
                char(0x80 | (c & 0x3F))};
    }
  }
  return bytes;
}

// The characters in the form, after its mark when it has one.
inline std::string Encoded(const std::u32string& characters, const TextForm& form) {
  std::u32string text = characters;
  if (form.mark) text.insert(text.begin(), U'\uFEFF');
  if (form.unitBytes == 1) return Utf8(text);
  std::string bytes;
  auto unit = [&](uint32_t c) {
    for (int i = 0; i < form.unitBytes; ++i) {
      const int shift = 8 * (form.bigEndian ? form.unitBytes - 1 - i : i);
      bytes += char((c >> shift) & 0xFF);
    }
  };
  for (char32_t c : text) {
    if (form.unitBytes == 2 && c > 0xFFFF) {
      unit(0xD800 + ((uint32_t(c) - 0x10000) >> 10));
      unit(0xDC00 + ((uint32_t(c) - 0x10000) & 0x3FF));
    } else {
      unit(uint32_t(c));
    }
  }
  return bytes;
}

}  // namespace halvex::testing
