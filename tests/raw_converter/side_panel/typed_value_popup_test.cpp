// The typed-value popup on Qt's offscreen platform: what the field opens
// with, and what Return, Escape and a close give back.
#include <cstdlib>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include "raw_converter/side_panel/typed_value_popup.h"

namespace halvex {
namespace {

QApplication* OffscreenApplication() {
  static int argc = 1;
  static char name[] = "halvex-test";
  static char* argv[] = {name, nullptr};
  if (qApp == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QApplication(argc, argv);
  }
  return static_cast<QApplication*>(QApplication::instance());
}

// While the popup runs: checks the field, types `text` and ends it the given way.
enum class End { kReturn, kEnter, kEscape, kClose };
void AnswerPopup(const QString& text, End end, QString* opened) {
  QTimer::singleShot(0, [=] {
    QWidget* popup = QApplication::activePopupWidget();
    if (popup == nullptr) {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && qobject_cast<QDialog*>(w) != nullptr) popup = w;
      }
    }
    ASSERT_NE(popup, nullptr) << "no popup is showing";
    auto* edit = popup->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    *opened = edit->text();
    EXPECT_EQ(edit->selectedText(), edit->text()) << "the value is not selected";
    edit->setText(text);
    const char* names[] = {"return", "enter", "esc"};
    if (end == End::kClose) {
      popup->close();
      return;
    }
    auto* action = edit->findChild<QAction*>(names[static_cast<int>(end)]);
    ASSERT_NE(action, nullptr);
    action->trigger();
  });
}

TEST(TypedValuePopup, ReturnAppliesTheTypedValueClampedToTheRange) {
  OffscreenApplication();
  QString opened;
  AnswerPopup("9", End::kReturn, &opened);
  EXPECT_FLOAT_EQ(PromptSliderValue(100, 0.5f, -4, 4, kGeneralValuePattern), 4);
  EXPECT_EQ(opened, "0.5");
  AnswerPopup("-1.25", End::kEnter, &opened);
  EXPECT_FLOAT_EQ(PromptSliderValue(100, 0.5f, -4, 4, kGeneralValuePattern), -1.25f);
}

TEST(TypedValuePopup, EscapeGivesBackTheShownValue) {
  OffscreenApplication();
  QString opened;
  AnswerPopup("3", End::kEscape, &opened);
  EXPECT_FLOAT_EQ(PromptSliderValue(100, 6300, 3010, 40000, kKelvinValuePattern), 6300);
  EXPECT_EQ(opened, "6300");
}

TEST(TypedValuePopup, ClosingThePopupAcceptsItsText) {
  OffscreenApplication();
  QString opened;
  AnswerPopup("0.75", End::kClose, &opened);
  EXPECT_FLOAT_EQ(PromptSliderValue(100, 0, -1, 1, kGeneralValuePattern), 0.75f);
  // A lone minus sign reads as 0.
  AnswerPopup("-", End::kReturn, &opened);
  EXPECT_FLOAT_EQ(PromptSliderValue(100, 0.5f, -1, 1, kGeneralValuePattern), 0);
}

}  // namespace
}  // namespace halvex
