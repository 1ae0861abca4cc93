/*
 * Starts Qt, sizes the primary screen in device pixels and runs modal dialogs, each carrying its
 * last place as a property on itself, so no separate table of places is kept.
 */
#include "raw_converter/app/qt_application.h"

#include <algorithm>
#include <cstdlib>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>

#include "raw_converter/app/shell_state.h"
#include "raw_converter/state/app_state.h"

namespace halvex {

void CreateQtApplication() {
  // Both scaling switches must be set before the QApplication is constructed, since it reads them
  // then.
  setenv("QT_AUTO_SCREEN_SCALE_FACTOR", "1", 1);
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
  static int argc = 1;
  static char name[] = "halvex";
  static char* argv[] = {name, nullptr};
  g_pQtApplication = new QApplication(argc, argv);
}

ScreenGeometry PrimaryScreenGeometry() {
  ScreenGeometry result;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return result;
  // The fraction is dropped: a ratio of 1.5 counts as 1, so 1280 units give 1280 pixels.
  result.device_pixel_ratio = std::max(1, static_cast<int>(screen->devicePixelRatio()));
  const QRect available = screen->availableGeometry();
  const QRect whole = screen->geometry();
  result.width = std::min(available.width(), whole.width()) * result.device_pixel_ratio;
  result.height = std::min(available.height(), whole.height()) * result.device_pixel_ratio;
  return result;
}

int ExecWhereLeft(QDialog* dialog) {
  // Shown again, a dialog would be centred anew: only a place given by the
  // program itself is kept.
  const QVariant place = dialog->property("halvexPlaceLeft");
  // Invalid on the first run, as the property is set only after exec() returns.
  if (place.isValid()) dialog->move(place.toPoint());
  const int result = dialog->exec();
  dialog->setProperty("halvexPlaceLeft", dialog->pos());
  return result;
}

}  // namespace halvex
