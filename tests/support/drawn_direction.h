// The direction each character of a line of text is drawn in, as the
// toolkit's text layout orders it: Pango orders a label's paragraphs through
// FriBidi, by the Unicode bidirectional algorithm, each paragraph's
// direction taken from its first strong letter. A level is even where the
// text runs left to right, odd where it runs right to left; the paragraph's
// own words are drawn at its base level.
#pragma once

#include <fribidi.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace halvex::testing {

// The level of each character of the line (no line break in it), in the
// order of its characters; empty when the text is no UTF-8 FriBidi takes.
inline std::vector<int> DrawnLevels(const std::string& line, int* base = nullptr) {
  std::vector<FriBidiChar> text(line.size() + 1);
  const FriBidiStrIndex length = fribidi_charset_to_unicode(FRIBIDI_CHAR_SET_UTF8, line.data(),
                                                            static_cast<FriBidiStrIndex>(line.size()), text.data());
  std::vector<FriBidiCharType> types(static_cast<size_t>(length));
  std::vector<FriBidiBracketType> brackets(static_cast<size_t>(length));
  std::vector<FriBidiLevel> levels(static_cast<size_t>(length));
  fribidi_get_bidi_types(text.data(), length, types.data());
  fribidi_get_bracket_types(text.data(), length, types.data(), brackets.data());
  FriBidiParType direction = FRIBIDI_PAR_ON;
  if (length > 0 &&
      fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), length, &direction, levels.data()) == 0)
    return {};
  if (base) *base = FRIBIDI_DIR_TO_LEVEL(direction);
  return std::vector<int>(levels.begin(), levels.end());
}

// The levels of the characters of `words` where they stand in the line (its
// first place), in a line that reads left to right; empty when the line
// does not hold the words or reads right to left.
inline std::vector<int> LevelsOf(const std::string& line, const std::string& words) {
  const size_t at = line.find(words);
  if (at == std::string::npos) return {};
  const auto characters = [](const std::string& text) {
    size_t count = 0;
    for (const char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    return count;
  };
  const size_t first = characters(line.substr(0, at)), count = characters(words);
  int base = -1;
  const std::vector<int> levels = DrawnLevels(line, &base);
  if (base != 0 || levels.size() < first + count) return {};
  return std::vector<int>(levels.begin() + static_cast<std::ptrdiff_t>(first),
                          levels.begin() + static_cast<std::ptrdiff_t>(first + count));
}

// Whether the words are the line's own, drawn at its level, left to right:
// the program's words, which no name or value inside the line may turn
// around or carry off.
inline bool DrawnAsTheLinesOwnWords(const std::string& line, const std::string& words) {
  const std::vector<int> levels = LevelsOf(line, words);
  return !levels.empty() && std::all_of(levels.begin(), levels.end(), [](int level) { return level == 0; });
}

// Whether the words are drawn left to right where they stand: a value set
// apart inside the line (in an isolate of its own, drawn at a level above
// the line's) that reads as it was written.
inline bool DrawnLeftToRight(const std::string& line, const std::string& words) {
  const std::vector<int> levels = LevelsOf(line, words);
  return !levels.empty() && std::all_of(levels.begin(), levels.end(), [](int level) { return level % 2 == 0; });
}

}  // namespace halvex::testing
