// The toolkit's threads and event queues need it initialised, with its
// console application object, for the whole test program.
#include <gtest/gtest.h>
#include <wx/init.h>

namespace {

class ToolkitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(wxInitialize()); }
  void TearDown() override { wxUninitialize(); }
};

[[maybe_unused]] ::testing::Environment* const g_toolkit = ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

}  // namespace
