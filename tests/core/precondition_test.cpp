/*
 * Checks the two precondition macros by installing a handler that records failures: HALVEX_CHECK
 * reports and yields false, while HALVEX_REQUIRE reports and then throws. A test that installs a
 * handler puts the previous one back before it ends, because its lambda refers to locals of that
 * test and because the last test expects the default handler's output.
 */
#include "core/precondition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvex {
namespace {

TEST(Precondition, CheckReportsFileLineConditionAndMessageAndGoesOn) {
  std::vector<PreconditionFailure> seen;
  auto previous = set_precondition_handler([&](const PreconditionFailure& f) { seen.push_back(f); });
  const int value = 3;
  EXPECT_TRUE(HALVEX_CHECK(value == 3, "fine"));
  // The condition's text is checked as written.
  // clang-format off
  const int line = __LINE__ + 1;
  EXPECT_FALSE(HALVEX_CHECK(value>4, "value too small"));
  // clang-format on
  set_precondition_handler(previous);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(std::string(seen[0].file).find("precondition_test.cpp"), std::string::npos);
  // The number was taken as __LINE__ + 1 just above the check, so a line put between the two
  // breaks this comparison.
  EXPECT_EQ(seen[0].line, line);
  EXPECT_STREQ(seen[0].condition, "value>4");
  EXPECT_STREQ(seen[0].message, "value too small");
}

TEST(Precondition, RequireThrowsAfterReporting) {
  int reports = 0;
  auto previous = set_precondition_handler([&](const PreconditionFailure&) { ++reports; });
  try {
    HALVEX_REQUIRE(1 + 1 == 3, "arithmetic");
    FAIL() << "no exception";
  } catch (const PreconditionError& e) {
    EXPECT_STREQ(e.failure().condition, "1 + 1 == 3");
    EXPECT_NE(std::string(e.what()).find("arithmetic"), std::string::npos);
  }
  // A condition that holds must neither throw nor report, so the count stays at the 1 left by the
  // failure above.
  HALVEX_REQUIRE(true, "not reported");
  set_precondition_handler(previous);
  EXPECT_EQ(reports, 1);
}

TEST(Precondition, DefaultHandlerPrintsToStandardError) {
  ::testing::internal::CaptureStderr();
  HALVEX_CHECK(false, "shown");
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("precondition failed: false: shown"), std::string::npos) << text;
  EXPECT_NE(text.find("precondition_test.cpp("), std::string::npos) << text;
}

}  // namespace
}  // namespace halvex
