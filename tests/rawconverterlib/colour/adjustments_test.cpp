/*
 * Runs one set of checks over every row of the adjustment list, following a setting from its
 * default through the controller to the engine, across copy and paste, and out to the sidecar and
 * back. The test parameter is a row index that selects the same row in kAdjustments and in kReach.
 * A value set on the controller reaches the engine only with ApplyChanges, so the tests look at
 * both sides of that call. Sidecar tests work on small DNG files in a scratch folder.
 */
#include "rawconverterlib/colour/adjustments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/message_box.h"
#include "rawconverterlib/engine/render_controller.h"
#include "rawconverterlib/settings/xmp_sidecar.h"
#include "support/export_files.h"
#include "support/file_faults.h"
#include "support/headless_engine.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

// What the test reaches of each row, expanded from the same list as the
// program: a row added there is tested here without a word more.
struct RowReach {
  // The complete ChangeFlags value expected after moving this row alone, not just one bit of it.
  uint32_t change;
  float ImageSettings::*member;
  void (RenderWindow::*set)(float);
  float (RenderWindow::*get)() const;
};

// The accessor names are pasted together from the row's Name, so a row whose RenderWindow lacks a
// matching Set or Get function fails to compile here.
const RowReach kReach[] = {
#define HALVEX_ROW_REACH(Name, member, key, minimum, maximum, initial, beyond, scale, change, ...) \
  {change, &ImageSettings::member, &RenderWindow::Set##Name, &RenderWindow::Get##Name},
    HALVEX_ADJUSTMENTS(HALVEX_ROW_REACH)
#undef HALVEX_ROW_REACH
};
// Reach() and Row() use the same index, so both tables must have equal length.
static_assert(sizeof kReach / sizeof kReach[0] == size_t(kAdjustmentCount));

// Two values of the row's range away from its default and from each other,
// which the sidecar's six decimals keep.
float Moved(const AdjustmentRow& row) { return row.range.minimum + 0.75f * (row.range.maximum - row.range.minimum); }
// For a range of -100 to 100, Moved gives 50 and this gives -75.
float OtherMoved(const AdjustmentRow& row) {
  return row.range.minimum + 0.125f * (row.range.maximum - row.range.minimum);
}
// The sidecar's form of a setting's value.
double Stored(const AdjustmentRow& row, float value) {
  // A power-of-two row is stored as the factor and not the exponent: a setting of 1 is written as
  // 2, and -1 as 0.5.
  return row.scale == AdjustmentScale::kPowerOfTwo ? std::exp2(double(value)) : double(value);
}
// Scales with the range, since a row may span a fraction or thousands. A span of 200 allows about
// 0.002; the constant keeps a floor under very small spans.
float Tolerance(const AdjustmentRow& row) { return 1e-5f * (row.range.maximum - row.range.minimum) + 1e-6f; }

std::string FileBytes(const fs::path& path) {
  // A file that cannot be opened yields an empty string, so a search in it fails the test in the
  // normal way.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class AdjustmentRowTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // Replaces message boxes with a handler that does nothing, so that none can hold up an
    // unattended run. The previous handler is put back in TearDown.
    previous_ = platform::set_message_box_handler([](const std::string&, const std::string&) {});
  }
  void TearDown() override { platform::set_message_box_handler(previous_); }

  const AdjustmentRow& Row() const { return kAdjustments[GetParam()]; }
  const RowReach& Reach() const { return kReach[GetParam()]; }
  float EngineValue() { return (engine_->*Reach().get)(); }
  bool RunUntilIdle() { return headless_.RunUntilIdle(); }
  fs::path MakeDng(const char* name) { return testing::WriteSmallDng(folder_.path() / name); }

  // Opens the picture and gives the row's value as the controller has it.
  float OpenedValue(const fs::path& image) {
    // The load is only queued here, so the engine has to run until idle before the controller's
    // value belongs to the new picture.
    controller_.QueueLoadImage(image, 0);
    EXPECT_TRUE(RunUntilIdle());
    controller_.ApplyChanges();
    return controller_.GetAdjustment(Row().id);
  }

  testing::ScratchFolder folder_;
  platform::MessageBoxHandler previous_;
  // Must stay above controller_ and engine_, which are initialised from it. Members are destroyed
  // in reverse order, so the engine goes before folder_ does.
  testing::HeadlessEngine headless_;
  RenderController& controller_ = headless_.controller;
  RenderWindow* engine_ = headless_.engine;
};

TEST_P(AdjustmentRowTest, StartsAtItsDefaultAndAResetReturnsThere) {
  const AdjustmentRow& row = Row();
  EXPECT_FLOAT_EQ(ImageSettings().*Reach().member, row.range.initial);
  EXPECT_NEAR(EngineValue(), row.range.initial, Tolerance(row));
  controller_.SetAdjustment(row.id, Moved(row));
  controller_.ApplyChanges();
  ASSERT_NEAR(EngineValue(), Moved(row), Tolerance(row));
  // The reset shows in the controller at once, but the engine keeps the moved value until the next
  // ApplyChanges.
  controller_.ResetSettings();
  EXPECT_FLOAT_EQ(controller_.GetAdjustment(row.id), row.range.initial);
  controller_.ApplyChanges();
  EXPECT_NEAR(EngineValue(), row.range.initial, Tolerance(row));
}

TEST_P(AdjustmentRowTest, ACopiedValueIsPastedOverAnotherAndReachesTheEngine) {
  const AdjustmentRow& row = Row();
  controller_.SetAdjustment(row.id, Moved(row));
  controller_.CopySettings();
  // A second value is set and confirmed in the engine first; otherwise the paste could do nothing
  // and the test would still pass.
  controller_.SetAdjustment(row.id, OtherMoved(row));
  controller_.ApplyChanges();
  ASSERT_NEAR(EngineValue(), OtherMoved(row), Tolerance(row));
  controller_.PasteSettings();
  EXPECT_FLOAT_EQ(controller_.GetAdjustment(row.id), Moved(row));
  controller_.ApplyChanges();
  EXPECT_NEAR(EngineValue(), Moved(row), Tolerance(row));
}

TEST_P(AdjustmentRowTest, AMoveRaisesItsChangeWhichCarriesItToTheEngine) {
  const AdjustmentRow& row = Row();
  controller_.SetAdjustment(row.id, Moved(row));
  EXPECT_EQ(controller_.ChangeFlags(), Reach().change);
  EXPECT_NEAR(EngineValue(), row.range.initial, Tolerance(row));
  controller_.ApplyChanges();
  EXPECT_EQ(controller_.ChangeFlags(), 0u);
  EXPECT_NEAR(EngineValue(), Moved(row), Tolerance(row));
  EXPECT_TRUE(engine_->m_bSidecarDirty);
}

TEST_P(AdjustmentRowTest, AValueWrittenToTheSidecarIsReadBack) {
  const AdjustmentRow& row = Row();
  const fs::path image = MakeDng("photo.dng");
  // Called for its effect: the picture has to be open before the edit so that the edit belongs to
  // it.
  OpenedValue(image);
  controller_.SetAdjustment(row.id, Moved(row));
  ASSERT_TRUE(RunUntilIdle());
  // Headless, the next load writes the edited picture's sidecar.
  OpenedValue(MakeDng("next.dng"));
  // Looking for the tag in the file shows that the value was really saved, not merely remembered
  // by the controller.
  EXPECT_NE(FileBytes(SidecarPathFor(image)).find(std::string("<qvx:") + row.key + ">"), std::string::npos);
  EXPECT_NEAR(OpenedValue(image), Moved(row), Tolerance(row));
}

TEST_P(AdjustmentRowTest, ASidecarValueBeyondEitherEndIsHeldWithinTheRange) {
  const AdjustmentRow& row = Row();
  const float span = row.range.maximum - row.range.minimum;
  // Each value lies one whole span outside: a range of 0 to 100 tries 200 and -100.
  const struct {
    float beyond;
    float end;
  } ends[] = {{row.range.maximum + span, row.range.maximum}, {row.range.minimum - span, row.range.minimum}};
  for (const auto& end : ends) {
    const fs::path image = MakeDng(end.end == row.range.maximum ? "high.dng" : "low.dng");
    char value[64];
    std::snprintf(value, sizeof value, "%.6f", Stored(row, end.beyond));
    testing::WriteSidecarFor(
        image, std::string("<qvx:Version>2</qvx:Version><qvx:") + row.key + ">" + value + "</qvx:" + row.key + ">");
    // Rows that are not held at the end fall back to their default for a value out of range.
    const float expected = row.beyond == AdjustmentBeyond::kHeldAtTheEnd ? end.end : row.range.initial;
    EXPECT_NEAR(OpenedValue(image), expected, Tolerance(row)) << value;
  }
}

// GoogleTest needs unique test names made of letters, digits and underscores, so every key has to
// meet that too.
INSTANTIATE_TEST_SUITE_P(EveryRow, AdjustmentRowTest, ::testing::Range(0, kAdjustmentCount),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(kAdjustments[info.param].key);
                         });

// The side panel's rows of a section keep their places apart.
TEST(AdjustmentList, TheRowsOfASectionHaveTheirOwnPlacesAndEveryKeyIsItsOwn) {
  for (int a = 0; a < kAdjustmentCount; ++a) {
    for (int b = a + 1; b < kAdjustmentCount; ++b) {
      EXPECT_STRNE(kAdjustments[a].key, kAdjustments[b].key);
      // Rows without a section are exempt from the place check, but their keys must still be
      // unique.
      if (kAdjustments[a].section != AdjustmentSection::kNoSection &&
          kAdjustments[a].section == kAdjustments[b].section) {
        EXPECT_NE(kAdjustments[a].top, kAdjustments[b].top) << kAdjustments[a].key << " " << kAdjustments[b].key;
      }
    }
    const SettingRange& range = kAdjustments[a].range;
    EXPECT_LT(range.minimum, range.maximum) << kAdjustments[a].key;
    EXPECT_GE(range.initial, range.minimum) << kAdjustments[a].key;
    EXPECT_LE(range.initial, range.maximum) << kAdjustments[a].key;
  }
}

}  // namespace
}  // namespace halvex
