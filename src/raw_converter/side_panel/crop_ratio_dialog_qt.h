// The Qt side of the crop-ratio dialog and the typed-value popups. Qt code
// only: X11's macros clash with Qt's headers.
#pragma once

#include <QDialog>
#include <QPushButton>

class QCloseEvent;
class QMouseEvent;
class QComboBox;

namespace halvex {

// A dialog that owns one child widget, ends as accepted when it is closed,
// and carries the crop dialog's slots.
class XDialog : public QDialog {
  Q_OBJECT

 public:
  explicit XDialog(QWidget* parent = nullptr, QWidget* owned = nullptr) : QDialog(parent), m_pOwned(owned) {}
  ~XDialog() override;
  void SetOwned(QWidget* owned) { m_pOwned = owned; }

 public slots:
  void closeEvent(QCloseEvent* event) override;
  void ClearSelection();
  void RatioChanged(int index);

 private:
  QWidget* m_pOwned;
};

// A push button that sits one pixel lower while it is held.
class SinkingPushButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int m_pressedY = 0;
};

// The dialog and its combo box while they exist (tests look at them).
XDialog* CropDialogForTest();
QComboBox* CropRatioComboForTest();

}  // namespace halvex
