// The crop-ratio dialog on Qt's offscreen platform.
#include <cstdlib>

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/tool_mode.h"
#include "raw_converter/side_panel/crop_ratio_dialog.h"
#include "raw_converter/side_panel/crop_ratio_dialog_qt.h"
#include "raw_converter/state/app_state.h"
#include "rawconverterlib/engine/render_controller.h"

namespace halvex {
namespace {

// Drives the crop-ratio dialog inside the test process through global state: the tool mode, the
// stored ratio index and the render controller's change flags. Each test starts in crop mode with
// index 0 and cleared flags, so a flag found set later was raised by that test. The application
// and the controller are created once and reused, while the dialog is closed after each test.
class CropRatioDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // QApplication keeps a reference to argc and uses argv for its whole life, so these must
    // outlive SetUp.
    static int argc = 1;
    static char name[] = "halvex-test";
    static char* argv[] = {name, nullptr};
    if (qApp == nullptr) {
      // Must precede the constructor, which picks the platform plugin.
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      new QApplication(argc, argv);
    }
    if (g_pRenderController == nullptr) g_pRenderController = new RenderController();
    g_pRenderController->ResetChangeFlags();
    g_iToolMode = kToolCrop;
    g_iCropRatioIndex = 0;
  }
  void TearDown() override {
    CloseCropRatioDialog();
    g_iToolMode = kToolHand;
  }
};

TEST_F(CropRatioDialogTest, OpensOnTheLastRatioWithTheTableAsItsItems) {
  // Set before the dialog is shown, since the opening selection comes from this index.
  g_iCropRatioIndex = 3;
  ShowCropRatioDialog();
  ASSERT_TRUE(CropRatioDialogExists());
  XDialog* dialog = CropDialogForTest();
  EXPECT_EQ(dialog->windowTitle(), "Crop");
  EXPECT_EQ(std::string(dialog->metaObject()->className()), "halvex::XDialog");
  QComboBox* combo = CropRatioComboForTest();
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(combo->count(), kCropRatioCount);
  EXPECT_EQ(combo->currentIndex(), 3);
  EXPECT_EQ(combo->currentText(), "16 : 9");
  EXPECT_TRUE(combo->itemText(1).isEmpty());
  for (int i = 2; i < kCropRatioCount; ++i) EXPECT_EQ(combo->itemText(i), CropRatioAt(i)->text);
  // Opening sends nothing.
  EXPECT_EQ(g_pRenderController->ChangeFlags(), 0u);
}

TEST_F(CropRatioDialogTest, ChoosingARatioSendsItAndTheFlipSelectsItsOtherForm) {
  ShowCropRatioDialog();
  QComboBox* combo = CropRatioComboForTest();
  combo->setCurrentIndex(6);
  EXPECT_EQ(g_iCropRatioIndex, 6);
  EXPECT_NE(g_pRenderController->ChangeFlags() & kChangeCropRatio, 0u);
  // A ratio and its flipped form sit at indices that add up to 22: 6 is "3 : 2", so 22 - 6 = 16 is
  // "2 : 3".
  SetCropAspectRatio(22 - 6);
  SelectCropRatioInDialog(16);
  EXPECT_EQ(combo->currentText(), "2 : 3");
}

TEST_F(CropRatioDialogTest, ClosingHidesAndClearSinksWhileHeld) {
  ShowCropRatioDialog();
  XDialog* dialog = CropDialogForTest();
  dialog->close();
  EXPECT_TRUE(CropRatioDialogExists()) << "closing the dialog must only hide it";
  EXPECT_EQ(g_iToolMode, kToolCrop);
  QPushButton* clear = nullptr;
  for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
    if (button->text() == "Clear") clear = button;
  }
  ASSERT_NE(clear, nullptr);
  // The close above hid the dialog, so it is shown again before the button gets mouse events.
  dialog->show();
  const QPointF inside(5, 5);
  QMouseEvent press(QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers synchronously, so the button's one-pixel shift can be checked without
  // running an event loop.
  QApplication::sendEvent(clear, &press);
  EXPECT_EQ(clear->y(), 5);
  QMouseEvent release(QEvent::MouseButtonRelease, inside, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(clear, &release);
  EXPECT_EQ(clear->y(), 4);
  EXPECT_NE(g_pRenderController->ChangeFlags() & kChangeClearCrop, 0u);
}

TEST_F(CropRatioDialogTest, LeavingCropModeClosesIt) {
  ShowCropRatioDialog();
  g_iToolMode = kToolHand;
  // In another tool mode this same call removes the dialog, after which the accessors report null
  // and -1.
  ShowCropRatioDialog();
  EXPECT_FALSE(CropRatioDialogExists());
  EXPECT_EQ(CropRatioComboForTest(), nullptr);
  EXPECT_EQ(CropRatioDialogIndex(), -1);
}

}  // namespace
}  // namespace halvex
