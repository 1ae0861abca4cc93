// The typed-value popup on Qt's offscreen platform: what the field opens
// with, what it shows as keys are typed, and what Return, Enter, Escape and a
// close give back.
#include <cstdlib>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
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

// While the popup runs: checks the field, types `text` over the selected
// value key by key as a person does, notes what the field then shows and
// ends the popup the given way.
enum class End { kReturn, kEnter, kEscape, kClose };
struct Field {
  QString opened;
  QString shown;
  QColor textColor;
};
void AnswerPopup(const QString& text, End end, Field* field) {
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
    field->opened = edit->text();
    EXPECT_EQ(edit->selectedText(), edit->text()) << "the value is not selected";
    if (text.isEmpty()) {
      QTest::keyClick(edit, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(edit, text);
    }
    field->shown = edit->text();
    field->textColor = edit->palette().color(QPalette::Text);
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
  Field field;
  AnswerPopup("9", End::kReturn, &field);
  EXPECT_EQ(PromptSliderValue(100, 0.5f, -4, 4), 4.0f);
  EXPECT_EQ(field.opened, "0.5");
  // A comma is the decimal mark as much as a point.
  AnswerPopup("-1,25", End::kEnter, &field);
  EXPECT_EQ(PromptSliderValue(100, 0.5f, -4, 4), -1.25f);
  EXPECT_EQ(field.shown, "-1,25");
  AnswerPopup("5000,5", End::kReturn, &field);
  EXPECT_EQ(PromptSliderValue(100, 6300, 3010, 40000), 5000.5f);
}

TEST(TypedValuePopup, EscapeKeepsTheValue) {
  OffscreenApplication();
  Field field;
  AnswerPopup("3", End::kEscape, &field);
  EXPECT_EQ(PromptSliderValue(100, 6300, 3010, 40000), std::nullopt);
  EXPECT_EQ(field.opened, "6300");
}

TEST(TypedValuePopup, ClosingThePopupAcceptsItsText) {
  OffscreenApplication();
  Field field;
  AnswerPopup("0.75", End::kClose, &field);
  EXPECT_EQ(PromptSliderValue(100, 0, -1, 1), 0.75f);
}

// A text that is no number shows as typed, in another colour, and whether
// Return, Enter or a click elsewhere ends the popup, the value stays.
TEST(TypedValuePopup, AnEntryThatIsNoNumberShowsAsTypedAndKeepsTheValue) {
  OffscreenApplication();
  const struct {
    const char* text;
    End end;
  } cases[] = {{"1e400", End::kReturn}, {"NaN", End::kClose}, {"", End::kReturn},
               {"-", End::kEnter},      {"abc", End::kClose}, {"0,5,", End::kReturn}};
  Field readable;
  AnswerPopup("0,5", End::kReturn, &readable);
  ASSERT_EQ(PromptSliderValue(100, 0.25f, -4, 4), 0.5f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Field field;
    AnswerPopup(c.text, c.end, &field);
    EXPECT_EQ(PromptSliderValue(100, 0.25f, -4, 4), std::nullopt);
    EXPECT_EQ(field.shown, c.text) << "a key was dropped";
    if (*c.text != 0) {
      EXPECT_NE(field.textColor, readable.textColor) << "the field does not show the refusal";
    }
  }
}

}  // namespace
}  // namespace halvex
