// The "Preferences" dialog: the working colour space and the demosaic method,
// restoring both defaults, and clearing the thumbnail cache. Every change
// takes effect at once.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

namespace Ui {
class Prefs;
}

namespace halvex {

// What the dialog tells the engine; the application connects these to the
// render controller. Unset hooks are skipped.
struct PreferencesHooks {
  std::function<void()> colorSpaceChanged;
  std::function<void(int)> demosaicMethodChanged;
};
void SetPreferencesHooks(PreferencesHooks hooks);

class Preferences : public QDialog {
  Q_OBJECT
 public:
  Preferences();
  ~Preferences() override;

  Ui::Prefs& Form() { return *m_ui; }

 public slots:
  void ColorSpaceChanged(int index);
  void DemosaicChanged(int index);
  void ResetToDefaults();
  void ClearThumbnailCache();

 private:
  std::unique_ptr<Ui::Prefs> m_ui;
  bool m_ready = false;
};

}  // namespace halvex
