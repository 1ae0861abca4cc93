#include "raw_converter/side_panel/crop_ratio_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QMouseEvent>
#include <QPalette>

#include "core/tool_mode.h"
#include "platform/file_names_qt.h"
#include "raw_converter/side_panel/crop_ratio_dialog_qt.h"
#include "raw_converter/side_panel/side_panel_geometry.h"
#include "raw_converter/state/app_state.h"
#include "rawconverterlib/engine/render_controller.h"

namespace halvex {

int g_iCropRatioIndex = 0;

namespace {

XDialog* g_pCropDialog = nullptr;
QComboBox* g_pCropRatioCombo = nullptr;

// Portrait and landscape forms sit at i and 22 - i.
constexpr CropRatioEntry kCropRatios[kCropRatioCount] = {
    {"arbitrary", 0, 0}, {nullptr, 0, 0},
    {"2 : 1", 2, 1},     {"16 : 9", 16, 9},
    {"5 : 3", 5, 3},     {"1.618 : 1", 1.618034f, 1},
    {"3 : 2", 3, 2},     {"1.414 : 1", 1.4142135f, 1},
    {"4 : 3", 4, 3},     {"5 : 4", 5, 4},
    {"7 : 6", 7, 6},     {"1 : 1", 1, 1},
    {"6 : 7", 6, 7},     {"4 : 5", 4, 5},
    {"3 : 4", 3, 4},     {"1 : 1.414", 1, 1.4142135f},
    {"2 : 3", 2, 3},     {"1 : 1.618", 1, 1.618034f},
    {"3 : 5", 3, 5},     {"9 : 16", 9, 16},
    {"1 : 2", 1, 2},
};

const char* const kCaptionStyle =
    "QPushButton { border: 0px solid #000000; border-radius: 2px; border-style: inset;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #000000, stop:0.48 #000000,"
    " stop:0.52 #000000, stop:1 #000000); color: #ffffff; font: 8pt \"Verdana\"; }";
const char* const kClearStyle =
    "QPushButton { border: 1px solid #333333; border-radius: 2px; border-style: inset;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #797979, stop:0.48 #393939,"
    " stop:0.52 #1e1e1e, stop:1 #000000); color: #ffffff; font: 8pt \"Verdana\"; }";

QString ComboStyle() {
  QString style =
      "QComboBox { border: 1px solid #333333; border-radius: 2px; border-style: inset;"
      " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #797979, stop:0.48 #393939,"
      " stop:0.52 #1e1e1e, stop:1 #000000); color: #ffffff; font: 8pt \"Verdana\"; text-align: center; }"
      " QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: top right; width: 20px;"
      " border-top-right-radius: 3px; border-bottom-right-radius: 3px; }"
      " QComboBox QAbstractItemView { background: #4f4f4f; color: #999999;"
      " selection-background-color: #999999; selection-color: #4f4f4f; }";
  // The arrow image is used when the data folder has one.
  const QString arrow = platform::ToQString(DataFilePath("comboBoxDown.png"));
  if (QFile::exists(arrow)) style += " QComboBox::down-arrow { image: url(" + arrow + "); }";
  return style;
}

}  // namespace

const CropRatioEntry* CropRatioAt(int index) {
  if (index < 0 || index >= kCropRatioCount) return nullptr;
  return &kCropRatios[index];
}

void SetCropAspectRatio(int index) {
  g_iCropRatioIndex = index;
  if (g_pRenderController == nullptr) return;
  if (index == 0) {
    g_pRenderController->SetCropRatioFree();
  } else if (index >= 2 && index <= 20) {
    g_pRenderController->SetCropRatio(kCropRatios[index].width, kCropRatios[index].height);
  }
}

XDialog::~XDialog() { delete m_pOwned; }

void XDialog::closeEvent(QCloseEvent* event) {
  if (event->isAccepted()) accept();
}

void XDialog::ClearSelection() {
  if (g_pRenderController != nullptr) g_pRenderController->ClearCropSelection();
}

void XDialog::RatioChanged(int index) { SetCropAspectRatio(index); }

void SinkingPushButton::mousePressEvent(QMouseEvent* event) {
  m_pressedY = y();
  QAbstractButton::mousePressEvent(event);
  move(x(), m_pressedY + 1);
}

void SinkingPushButton::mouseReleaseEvent(QMouseEvent* event) {
  QAbstractButton::mouseReleaseEvent(event);
  move(x(), m_pressedY);
}

void CloseCropRatioDialog() {
  if (g_pCropDialog != nullptr) {
    g_pCropDialog->close();
    delete g_pCropDialog;
    g_pCropDialog = nullptr;
  }
  g_pCropRatioCombo = nullptr;
}

void ShowCropRatioDialog() {
  if (CurrentToolMode() != kToolCrop) {
    CloseCropRatioDialog();
    return;
  }
  CloseCropRatioDialog();
  // Without the dialogs' toolkit (headless runs) there is no dialog to show.
  if (qApp == nullptr) return;
  const FrameGeometry frame = MainFrameGeometry();
  auto* dialog = new XDialog();
  g_pCropDialog = dialog;
  dialog->setModal(false);
  dialog->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
  dialog->setWindowTitle("Crop");

  auto* caption = new QPushButton("Ratio", dialog);
  caption->setGeometry(4, 4, 55, 21);
  caption->setStyleSheet(kCaptionStyle);

  auto* clear = new SinkingPushButton("Clear", dialog);
  clear->setGeometry(154, 4, 55, 21);
  clear->setStyleSheet(kClearStyle);
  QObject::connect(clear, &QPushButton::clicked, dialog, &XDialog::ClearSelection);

  auto* combo = new QComboBox(dialog);
  g_pCropRatioCombo = combo;
  combo->setGeometry(61, 4, 89, 21);
  combo->addItem(kCropRatios[0].text);
  for (int i = 2; i < kCropRatioCount; ++i) combo->addItem(kCropRatios[i].text);
  combo->insertSeparator(1);
  combo->setCurrentIndex(g_iCropRatioIndex);
  combo->setFont(QFont("Verdana", 8));
  QObject::connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), dialog, &XDialog::RatioChanged);
  combo->setStyleSheet(ComboStyle());

  const double d = qApp->devicePixelRatio();
  dialog->setGeometry(0, 0, 213, 30);
  // Above the strip's crop button, in the screen's pixels.
  dialog->move(static_cast<int>((frame.clientWidth - 514 * frame.scale + frame.clientX) / d),
               static_cast<int>((frame.clientHeight - 93 * frame.scale + frame.clientY) / d));
  dialog->setPalette(QPalette(Qt::black));
  dialog->show();
  dialog->activateWindow();
}

bool CropRatioDialogExists() { return g_pCropDialog != nullptr; }

void HideCropRatioDialog() {
  if (g_pCropDialog != nullptr) g_pCropDialog->hide();
}

void ShowExistingCropRatioDialog() {
  if (g_pCropDialog != nullptr) g_pCropDialog->show();
}

void SelectCropRatioInDialog(int index) {
  if (g_pCropRatioCombo != nullptr) g_pCropRatioCombo->setCurrentIndex(index);
}

int CropRatioDialogIndex() { return g_pCropRatioCombo != nullptr ? g_pCropRatioCombo->currentIndex() : -1; }

XDialog* CropDialogForTest() { return g_pCropDialog; }
QComboBox* CropRatioComboForTest() { return g_pCropRatioCombo; }

}  // namespace halvex
