#include "raw_converter/side_panel/typed_value_popup.h"

#include <QAction>
#include <QFont>
#include <QLineEdit>
#include <QPalette>
#include <QRegExp>
#include <QRegExpValidator>
#include <QString>

#include <algorithm>

#include "raw_converter/side_panel/crop_ratio_dialog.h"
#include "raw_converter/side_panel/crop_ratio_dialog_qt.h"
#include "raw_converter/side_panel/side_panel_geometry.h"

namespace halvex {

const char* const kGeneralValuePattern = "[-+0123456789.]\\d{0,4}[.]\\d{0,1}[0-9]\\d{0,2}";
const char* const kKelvinValuePattern = "[1-9]\\d{0,4}";

float TypedTextValue(const std::string& text, float minimum, float maximum) {
  // A text that is no number reads as 0.
  const float value = QString::fromStdString(text).toFloat();
  return std::max(std::min(value, maximum), minimum);
}

std::string TypedFieldText(float value) { return QString::number(value, 'g', 6).toStdString(); }

bool TypedTextAllowed(const char* pattern, const std::string& text) {
  QRegExpValidator validator(QRegExp(pattern, Qt::CaseSensitive, QRegExp::RegExp));
  QString input = QString::fromStdString(text);
  int position = input.size();
  return validator.validate(input, position) != QValidator::Invalid;
}

float PromptSliderValue(float top, float value, float minimum, float maximum, const char* pattern) {
  const FrameGeometry frame = MainFrameGeometry();
  HideCropRatioDialog();

  auto* edit = new QLineEdit();
  XDialog dialog(nullptr, edit);
  edit->setParent(&dialog);
  dialog.setModal(true);
  dialog.setWindowFlags(Qt::Popup);

  const int r = std::max(1, static_cast<int>(dialog.devicePixelRatio()));
  const int u = value < 0 ? 6 : 0;
  const double pw = (35.0 + u) / r;
  const double ph = 26.0 / r;
  dialog.setGeometry(0, 0, static_cast<int>(pw), static_cast<int>(ph));
  edit->setGeometry(0, 0, static_cast<int>(pw), static_cast<int>(ph));
  // Centred 15 pixels (21 for a negative value) left of the window's right
  // edge, level with the clicked row.
  const int right = frame.clientX + frame.clientWidth;
  dialog.move(static_cast<int>((right - 15 - u) / r - pw / 2), static_cast<int>((frame.panelTop + top + 2 - 11) / r));

  edit->setValidator(new QRegExpValidator(QRegExp(pattern, Qt::CaseSensitive, QRegExp::RegExp), edit));
  edit->setText(QString::number(value, 'g', 6));
  edit->selectAll();
  edit->setFocus();
  QFont font("Hevetica");
  font.setPixelSize(std::max(1, 12 / r));
  edit->setFont(font);
  edit->setPalette(QPalette(Qt::black));

  const struct {
    const char* name;
    QKeySequence key;
    bool accept;
  } actions[] = {{"return", QKeySequence(Qt::Key_Return), true},
                 {"enter", QKeySequence(Qt::Key_Enter), true},
                 {"esc", QKeySequence(Qt::Key_Escape), false}};
  for (const auto& a : actions) {
    auto* action = new QAction(a.name, edit);
    action->setObjectName(a.name);
    action->setShortcut(a.key);
    action->setShortcutContext(Qt::WidgetShortcut);
    edit->addAction(action);
    if (a.accept) {
      QObject::connect(action, &QAction::triggered, &dialog, &QDialog::accept);
    } else {
      QObject::connect(action, &QAction::triggered, &dialog, &QDialog::reject);
    }
  }

  int result = QDialog::Rejected;
  RunWithWxWindowsDisabled([&] { result = dialog.exec(); });
  if (result == QDialog::Accepted) return TypedTextValue(edit->text().toStdString(), minimum, maximum);
  return value;
}

}  // namespace halvex
