// File and folder names as photographers write them, for the tests that take
// a picture through every place a name passes: accented letters in the file
// or in the folder, Asian letters, an emoji, bytes that are not UTF-8 (an old
// card, a Latin-1 archive) and a name of 255 bytes, the most the system allows.
#pragma once

#include <string>
#include <vector>

namespace halvex::test_support {

struct NameCase {
  const char* title;   // for the test's messages
  std::string folder;  // one folder level, its bytes
  std::string base;    // the file's name without its extension, its bytes
};

// A name of exactly `bytes` bytes with the extension (".dng"): accented
// letters up to the length, the rest ASCII.
inline std::string LongBaseName(size_t bytes, const std::string& extension) {
  std::string base = "Langer Name ";
  while (base.size() + 2 + extension.size() <= bytes) base += "\xC3\xA9";  // é
  while (base.size() + extension.size() < bytes) base += 'e';
  return base;
}

inline std::vector<NameCase> PhotographerNames() {
  return {
      {"accented file", "Fotos",
       "\xC3\x86r\xC3\xB8sk\xC3\xB8"
       "bing stra\xC3\x9F"
       "e caf\xC3\xA9"},                                         // Ærøskøbing straße café
      {"accented folder", "Urlaub \xC3\x86r\xC3\xB8", "plain"},  // Urlaub Ærø
      {"Asian letters", "\xE5\x86\x99\xE7\x9C\x9F",
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE5\x86\x99\xE7\x9C\x9F"},  // 写真 / 日本語の写真
      {"emoji", "Reise \xF0\x9F\x8C\x85", "Sonnenuntergang \xF0\x9F\x93\xB7"},       // 🌅 / 📷
      {"bytes that are not UTF-8", "Karte \xC4", "bad\xFF\xFE"},
      {"255-byte name", "Lang", LongBaseName(255, ".dng")},
  };
}

}  // namespace halvex::test_support
