#include "platform/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/file_name_cases.h"

namespace halvex::platform {
namespace {

// The main window's drop test once folded case with the toolkit's Unicode
// rules while the strip's listing folded ASCII only: a name the strip never
// lists must not open as a raw file either.
TEST(RawExtension, FoldsAsciiCaseOnly) {
  struct Case {
    const char* extension;
    bool raw;
  };
  const Case cases[] = {
      {"cr2", true},
      {"CR2", true},
      {"Rw2", true},
      {"srw", true},
      {"", false},
      {"cr", false},
      {"cr2x", false},
      {"cr 2", false},
      {"jpg", false},
      {"\xE2\x84\xAA"
       "dc",
       false},  // KELVIN SIGN, which Unicode folds to 'k'
      {"\xC4\xB0"
       "iq",
       false},  // dotted capital I
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_raw_extension(c.extension), c.raw) << c.extension;
    EXPECT_EQ(has_raw_extension(std::string("x.") + c.extension), c.raw) << c.extension;
  }
}

TEST(RawExtension, NeedsANameBeforeTheDot) {
  EXPECT_FALSE(has_raw_extension(".dng"));
  EXPECT_FALSE(has_raw_extension("xdng"));
  EXPECT_TRUE(has_raw_extension("a.dng"));
  EXPECT_TRUE(has_extension("IMG_1.CR2", "cr2"));
  EXPECT_FALSE(has_extension("IMG_1.CR2", "nef"));
}

TEST(TrailingSlash, AddsOneAndRemovesAllButTheRoot) {
  struct Case {
    std::string path, with, without;
  };
  const Case cases[] = {
      {"", "/", ""},        {"/", "/", "/"},        {"//", "//", "/"}, {"/a", "/a/", "/a"},
      {"/a/", "/a/", "/a"}, {"/a//", "/a//", "/a"}, {"a", "a/", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(with_trailing_slash(c.path), c.with) << c.path;
    EXPECT_EQ(without_trailing_slash(c.path), c.without) << c.path;
  }
}

TEST(Prefix, ReadsNoFurtherThanThePrefixAndFoldsAsciiCase) {
  EXPECT_TRUE(starts_with("NIKON D70", "NIKON"));
  EXPECT_TRUE(starts_with("NIKON", ""));
  EXPECT_FALSE(starts_with("NIK", "NIKON"));
  EXPECT_FALSE(starts_with("nikon", "NIKON"));
  EXPECT_TRUE(starts_with_ignoring_case("nikon d70", "NIKON"));
  EXPECT_FALSE(starts_with_ignoring_case("nik", "NIKON"));
  EXPECT_EQ(ascii_lower("Canon EOS \xC3\x89"), "canon eos \xC3\x89");
  EXPECT_TRUE(equals_ignoring_case("Leaf", "LEAF"));
  EXPECT_FALSE(equals_ignoring_case("Leaf", "Leaf "));
}

// A message about a picture whose name is as long as the system allows (255
// bytes, accented letters in it) or whose path has no blank: the message box
// wraps its lines at blanks only, so a long run is broken into lines no
// longer than the width, between letters; short words and the lines the
// text has are kept, and no byte is lost.
TEST(WrapLongWords, LongRunsAreBrokenBetweenLettersAndTheRestIsKept) {
  const std::string long_name = test_support::LongBaseName(255, ".dng") + ".dng";
  const std::string path = "/home/anna/Bilder/" + std::string(80, 'x') + "/b.dng";
  struct Case {
    std::string text;
    size_t width;
  };
  const Case cases[] = {
      {"The file \"" + long_name + "\" cannot be opened.\nNo such file or directory.", 64},
      {"The folder \"" + path + "\" could not be opened.", 64},
      {"Short words stay as they are.\nSecond line.", 10},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE5\x86\x99\xE7\x9C\x9F", 3},
      {"bad\xFF\xFE bytes", 2},
      {"", 64},
  };
  for (const Case& c : cases) {
    const std::string wrapped = WrapLongWords(c.text, c.width);
    std::string without_breaks;
    size_t added = 0;
    // Only line breaks are added; the text is otherwise the same bytes.
    for (size_t i = 0, j = 0; i < wrapped.size(); ++i) {
      if (j < c.text.size() && wrapped[i] == c.text[j]) {
        ++j;
      } else {
        EXPECT_EQ(wrapped[i], '\n') << c.text;
        ++added;
      }
      if (i + 1 == wrapped.size()) {
        EXPECT_EQ(j, c.text.size()) << c.text;
      }
    }
    // No line holds a run of more than `width` characters without a blank,
    // and none is broken inside a UTF-8 character.
    size_t run = 0;
    for (size_t i = 0; i < wrapped.size(); ++i) {
      const unsigned char byte = static_cast<unsigned char>(wrapped[i]);
      if (wrapped[i] == ' ' || wrapped[i] == '\n') {
        if (wrapped[i] == '\n' && i + 1 < wrapped.size()) {
          EXPECT_NE(static_cast<unsigned char>(wrapped[i + 1]) & 0xC0, 0x80) << "a break inside a letter";
        }
        run = 0;
      } else if ((byte & 0xC0) != 0x80) {
        EXPECT_LT(run, c.width) << wrapped;
        ++run;
      }
    }
    if (c.text.find("Short") == 0 || c.text.empty()) {
      EXPECT_EQ(added, 0u) << c.text;
    }
  }
  // The 255-byte name, 121 accented letters and its extension after its
  // first words, takes two lines.
  const std::string wrapped = WrapLongWords(long_name, 64);
  EXPECT_EQ(std::count(wrapped.begin(), wrapped.end(), '\n'), 1);
}

// A message box's text within a number of lines of a width: a line break
// starts a line, a line longer than the width takes each line it fills, and
// the text is cut where it would need one more, with "..." in place of the
// rest, never inside a UTF-8 character. A text that fits is kept whole.
TEST(FirstLines, ATextIsCutWhereItWouldFillMoreLinesThanAllowed) {
  std::string cjk;
  for (int i = 0; i < 30; ++i) cjk += "\xE5\x86\x99";
  const struct {
    std::string text;
    size_t lines, width;
    std::string kept;
  } cases[] = {
      {"one\ntwo\nthree", 3, 10, "one\ntwo\nthree"},
      {"one\ntwo\nthree\nfour", 3, 10, "one\ntwo\nthree..."},
      {std::string(25, 'a'), 3, 10, std::string(25, 'a')},
      {std::string(31, 'a'), 3, 10, std::string(30, 'a') + "..."},
      {"first line\n" + std::string(1 << 20, 'b'), 2, 64, "first line\n" + std::string(64, 'b') + "..."},
      {std::string(1 << 20, '\n'), 4, 64, "..."},
      {cjk, 1, 20, cjk.substr(0, 60) + "..."},
      {"", 1, 64, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(FirstLines(c.text, c.lines, c.width), c.kept);
  }
}

}  // namespace
}  // namespace halvex::platform
