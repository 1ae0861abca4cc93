#include "raw_converter/dialogs/preferences_dialog.h"

#include "core/app_globals.h"
#include "raw_converter/browse/thumbnail_cache.h"
#include "raw_converter/dialogs/fit_texts.h"
#include "rawconverterlib/engine/render_window.h"
#include "rawconverterlib/settings/preferences.h"
#include "ui_prefs.h"

namespace halvex {

namespace {
PreferencesHooks g_preferencesHooks;
}

void SetPreferencesHooks(PreferencesHooks hooks) { g_preferencesHooks = std::move(hooks); }

Preferences::Preferences() : QDialog(nullptr), m_ui(std::make_unique<Ui::Prefs>()) {
  m_ui->setupUi(this);
  FitTextsToFont(this);
  // The stored values are only shown: the engine hears of nothing until the
  // dialog is ready.
  m_ui->comboBox->setCurrentIndex(g_nColorSpace);
  m_ui->comboBox_2->setCurrentIndex(g_demosaicMethod);
  m_ready = true;
}

Preferences::~Preferences() = default;

void Preferences::ColorSpaceChanged(int index) {
  g_nColorSpace = index;
  if (m_ready && g_preferencesHooks.colorSpaceChanged) g_preferencesHooks.colorSpaceChanged();
}

void Preferences::DemosaicChanged(int index) {
  g_demosaicMethod = index;
  if (m_ready && g_preferencesHooks.demosaicMethodChanged) g_preferencesHooks.demosaicMethodChanged(index);
}

void Preferences::ResetToDefaults() {
  // The values of a first start, without a preferences file.
  const PreferenceValues fresh;
  m_ui->comboBox->setCurrentIndex(fresh.colorSpace);
  m_ui->comboBox_2->setCurrentIndex(fresh.demosaicMethod);
}

void Preferences::ClearThumbnailCache() { DeleteThumbnailCacheFiles(); }

}  // namespace halvex
