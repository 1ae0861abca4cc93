#include "raw_converter/dialogs/fit_texts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionSpinBox>
#include <algorithm>
#include <vector>

namespace halvex {

namespace {

constexpr int kGap = 4;             // between a widget and the one it pushed
constexpr int kEdge = 6;            // kept free at the parent's right edge
constexpr qreal kSmallest = 5.0;    // points; below this no text is readable
constexpr int kLineEditMargin = 2;  // a line edit's own padding on each side

// Widgets showing a text; a bare radio button has none to fit.
bool HasText(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return !label->text().isEmpty();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return !button->text().isEmpty();
  return qobject_cast<QComboBox*>(w) != nullptr || qobject_cast<QSpinBox*>(w) != nullptr;
}

// Width of the widest text w can show (every item of a combo box).
int TextNeed(QWidget* w) {
  const QFontMetrics metrics = w->fontMetrics();
  if (auto* label = qobject_cast<QLabel*>(w)) return metrics.horizontalAdvance(label->text());
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return metrics.horizontalAdvance(button->text());
  if (auto* spin = qobject_cast<QSpinBox*>(w)) {
    // Room for every value it takes, as the box's own size hint reckons.
    const QString ends[] = {QString::number(spin->minimum()), QString::number(spin->maximum())};
    int need = 0;
    for (const QString& end : ends)
      need = std::max(need, metrics.horizontalAdvance(spin->prefix() + end + spin->suffix()));
    return need;
  }
  int need = 0;
  auto* combo = qobject_cast<QComboBox*>(w);
  for (int i = 0; i < combo->count(); ++i) need = std::max(need, metrics.horizontalAdvance(combo->itemText(i)));
  return need;
}

// How much narrower w could be and still show what it shows.
int Spare(QWidget* w) {
  if (HasText(w)) return std::max(0, TextRoom(w) - TextNeed(w));
  return std::max(0, w->width() - w->minimumSizeHint().width());
}

bool SameRow(const QRect& a, const QRect& b) { return a.top() <= b.bottom() && b.top() <= a.bottom(); }

std::vector<QWidget*> PlacedChildren(QWidget* parent) {
  std::vector<QWidget*> children;
  for (QWidget* w : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (!w->isWindow() && !w->isHidden()) children.push_back(w);
  std::sort(children.begin(), children.end(),
            [](QWidget* a, QWidget* b) { return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x(); });
  return children;
}

// The nearest sibling to the right of w on its row, or null.
QWidget* RightNeighbour(QWidget* w, const std::vector<QWidget*>& siblings) {
  QWidget* nearest = nullptr;
  for (QWidget* s : siblings)
    if (s != w && s->x() > w->x() && SameRow(s->geometry(), w->geometry()) &&
        (nearest == nullptr || s->x() < nearest->x()))
      nearest = s;
  return nearest;
}

int RightLimit(QWidget* w, const std::vector<QWidget*>& siblings) {
  QWidget* next = RightNeighbour(w, siblings);
  if (next != nullptr) return next->x() - kGap;
  return std::max(w->geometry().right() + 1, w->parentWidget()->width() - kEdge);
}

void Fit(QWidget* w, const std::vector<QWidget*>& siblings) {
  const int limit = RightLimit(w, siblings);
  int deficit = TextNeed(w) - TextRoom(w);
  if (deficit <= 0 && w->x() + w->width() <= limit) return;
  // Grow into the free room on the right, or give back what overlaps the neighbour.
  int width = std::min(w->width() + std::max(deficit, 0), limit - w->x());
  w->resize(width, w->height());
  deficit = TextNeed(w) - TextRoom(w);
  if (deficit > 0) {
    if (QWidget* next = RightNeighbour(w, siblings)) {
      // Move the neighbour's left edge by what it can spare, then move it whole
      // by what is free on its own right.
      const int shrink = std::min(deficit, Spare(next));
      const int free = std::max(0, RightLimit(next, siblings) - (next->x() + next->width()));
      const int shift = std::min(deficit - shrink, free);
      next->setGeometry(next->x() + shrink + shift, next->y(), next->width() - shrink, next->height());
      width = std::min(w->width() + shrink + shift, next->x() - kGap - w->x());
      w->resize(width, w->height());
      deficit = TextNeed(w) - TextRoom(w);
    }
  }
  // Last, the smallest font step down that fits.
  QFont font = w->font();
  while (deficit > 0 && font.pointSizeF() - 0.5 >= kSmallest) {
    font.setPointSizeF(font.pointSizeF() - 0.5);
    w->setFont(font);
    deficit = TextNeed(w) - TextRoom(w);
  }
}

// A layout sizes its widgets from their texts, but only within its own
// widget: widen that up to the parent's edge, then shrink the texts' fonts.
void FitLayout(QWidget* holder) {
  QLayout* layout = holder->layout();
  layout->activate();
  const int limit = std::max(holder->geometry().right() + 1, holder->parentWidget()->width() - kEdge);
  if (layout->minimumSize().width() > holder->width())
    holder->resize(std::min(layout->minimumSize().width(), limit - holder->x()), holder->height());
  bool shrunk = true;
  while (layout->minimumSize().width() > holder->width() && shrunk) {
    shrunk = false;
    for (QWidget* w : PlacedChildren(holder)) {
      if (!HasText(w) || w->font().pointSizeF() - 0.5 < kSmallest) continue;
      QFont font = w->font();
      font.setPointSizeF(font.pointSizeF() - 0.5);
      w->setFont(font);
      shrunk = true;
    }
    layout->invalidate();
    layout->activate();
  }
}

void FitChildren(QWidget* parent) {
  const std::vector<QWidget*> children = PlacedChildren(parent);
  if (parent->layout() != nullptr && parent->parentWidget() != nullptr) {
    FitLayout(parent);
    return;
  }
  for (QWidget* w : children)
    if (HasText(w)) Fit(w, children);
  for (QWidget* w : children)
    if (!HasText(w)) FitChildren(w);
}

}  // namespace

// Width the style leaves for the text inside w at its present size.
int TextRoom(QWidget* w) {
  QStyle* style = w->style();
  if (auto* label = qobject_cast<QLabel*>(w)) return label->contentsRect().width() - 2 * label->margin();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.text = button->text();
    const QStyle::SubElement element = qobject_cast<QCheckBox*>(w)      ? QStyle::SE_CheckBoxContents
                                       : qobject_cast<QRadioButton*>(w) ? QStyle::SE_RadioButtonContents
                                                                        : QStyle::SE_PushButtonContents;
    return style->subElementRect(element, &opt, button).width();
  }
  if (auto* spin = qobject_cast<QSpinBox*>(w)) {
    QStyleOptionSpinBox opt;
    opt.initFrom(spin);
    opt.frame = spin->hasFrame();
    opt.buttonSymbols = spin->buttonSymbols();
    opt.subControls = QStyle::SC_All;
    return style->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, spin).width() -
           2 * kLineEditMargin;
  }
  if (auto* combo = qobject_cast<QComboBox*>(w)) {
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    opt.editable = combo->isEditable();
    opt.subControls = QStyle::SC_All;
    return style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo).width();
  }
  return -1;
}

void FitTextsToFont(QWidget* dialog) {
  // Measure with the fonts and style the widgets will be shown with.
  dialog->ensurePolished();
  FitChildren(dialog);
  OpenAroundContentAndTitle(dialog);
}

void OpenAroundContentAndTitle(QWidget* dialog) {
  // The hand-placed controls keep the margin they have at the top left on
  // the right and at the bottom too.
  const QRect content = dialog->childrenRect();
  int width = std::max(dialog->width(), content.right() + 1 + std::max(content.left(), 0));
  int height = std::max(dialog->height(), content.bottom() + 1 + std::max(content.top(), 0));
  // The window manager draws the title in bold beside the window's icon and
  // its buttons, each about as wide as the title bar is high.
  QFont bold = dialog->font();
  bold.setBold(true);
  const int bar = std::max(dialog->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, dialog), 18);
  const int title = QFontMetrics(bold).horizontalAdvance(dialog->windowTitle()) * 5 / 4;
  width = std::max(width, title + 6 * bar);
  // A dialog of fixed size keeps it unless its content needs more.
  if (dialog->maximumWidth() < width) dialog->setMaximumWidth(width);
  if (dialog->maximumHeight() < height) dialog->setMaximumHeight(height);
  if (dialog->minimumWidth() > 0 && dialog->minimumWidth() < width) dialog->setMinimumWidth(width);
  if (dialog->minimumHeight() > 0 && dialog->minimumHeight() < height) dialog->setMinimumHeight(height);
  dialog->resize(width, height);
}

}  // namespace halvex
