#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace halvex::platform
