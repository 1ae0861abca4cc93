#include "raw_converter/side_panel/typed_value_popup.h"

#include <QAction>
#include <QColor>
#include <QFont>
#include <QLineEdit>
#include <QPalette>
#include <QString>
#include <QStyle>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "raw_converter/side_panel/crop_ratio_dialog.h"
#include "raw_converter/side_panel/crop_ratio_dialog_qt.h"
#include "raw_converter/side_panel/side_panel_geometry.h"

namespace halvex {

std::optional<double> ReadTypedNumber(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  bool negative = false;
  if (begin < end && (text[begin] == '-' || text[begin] == '+')) negative = text[begin++] == '-';
  // Digits and one mark, the mark as a point; a bare mark at either end gets its zero.
  std::string number = "0";
  bool digits = false, mark = false;
  for (size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      number += c;
      digits = true;
    } else if ((c == '.' || c == ',') && !mark) {
      number += '.';
      mark = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  if (number.back() == '.') number += '0';
  double value = 0;
  const auto [stop, error] =
      std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed);
  if (stop != number.data() + number.size()) return std::nullopt;
  // Without an exponent only a number of hundreds of digits is out of range:
  // too large to be anything but beyond every slider's end.
  if (error == std::errc::result_out_of_range) value = std::numeric_limits<double>::infinity();
  return negative ? -value : value;
}

std::optional<float> TypedTextValue(const std::string& text, float minimum, float maximum) {
  const std::optional<double> number = ReadTypedNumber(text);
  if (!number) return std::nullopt;
  return static_cast<float>(std::clamp(*number, static_cast<double>(minimum), static_cast<double>(maximum)));
}

std::string TypedFieldText(float value) { return QString::number(value, 'g', 6).toStdString(); }

namespace {

// The field open now; a close of the main window ends it first.
XDialog* g_pOpenField = nullptr;

}  // namespace

bool CloseOpenTypedValueField() {
  if (g_pOpenField == nullptr) return false;
  g_pOpenField->reject();
  g_pOpenField = nullptr;
  return true;
}

std::optional<float> PromptSliderValue(float top, float value, float minimum, float maximum) {
  const FrameGeometry frame = MainFrameGeometry();
  HideCropRatioDialog();

  auto* edit = new QLineEdit();
  XDialog dialog(nullptr, edit);
  edit->setParent(&dialog);
  dialog.setModal(true);
  dialog.setWindowFlags(Qt::Popup);

  // Qt's pixels are r of the screen's, the panel's units frame.scale of them.
  const int r = std::max(1, static_cast<int>(dialog.devicePixelRatio()));
  const int s = frame.scale;
  QFont font("Hevetica");
  font.setPixelSize(std::max(1, 12 * s / r));
  edit->setFont(font);
  // The field lies over the row's printed value whole, from where a negative
  // value begins to the panel's right edge, and widens to the left as far as
  // the panel goes while the typed text needs it: every character typed stays
  // in sight, none of the old value shows beside it.
  const int height = 26 * s / r;
  const int y = static_cast<int>((static_cast<float>(frame.panelTop) + (top + 2 - 11) * static_cast<float>(s)) / r);
  const int right = (frame.panelLeft + frame.panelWidth - 1) / r;
  const int least = right - (frame.valueLeft - 3) / r;
  const int most = std::max(least, frame.panelWidth / r);
  const auto fitText = [&dialog, edit, right, y, height, least, most](const QString& text) {
    const QMargins margins = edit->textMargins() + edit->contentsMargins();
    const int frameWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    // The line edit keeps two pixels beside its text, and the cursor takes one more.
    const int needed =
        edit->fontMetrics().horizontalAdvance(text) + margins.left() + margins.right() + 2 * frameWidth + 2 * 2 + 2;
    const int width = std::clamp(needed, least, most);
    dialog.setGeometry(right - width, y, width, height);
    edit->setGeometry(0, 0, width, height);
  };

  // Every key shows as typed (a refused key would make "1e400" read 1400);
  // a text that is no number shows in red and changes nothing.
  edit->setText(QString::fromStdString(TypedFieldText(value)));
  fitText(edit->text());
  QObject::connect(edit, &QLineEdit::textChanged, edit, fitText);
  edit->selectAll();
  edit->setFocus();
  const auto showReadable = [edit](const QString& text) {
    QPalette palette(Qt::black);
    if (!text.isEmpty() && !ReadTypedNumber(text.toStdString())) palette.setColor(QPalette::Text, QColor(255, 64, 64));
    edit->setPalette(palette);
  };
  showReadable(edit->text());
  QObject::connect(edit, &QLineEdit::textChanged, edit, showReadable);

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
  g_pOpenField = &dialog;
  RunWithWxPanesDisabled([&] { result = dialog.exec(); });
  g_pOpenField = nullptr;
  if (result != QDialog::Accepted) return std::nullopt;
  return TypedTextValue(edit->text().toStdString(), minimum, maximum);
}

}  // namespace halvex
