/*
 * Drives the save options, preferences and crop dialogs as real Qt widgets on the offscreen
 * platform. The options live in process-wide globals that the dialogs read when they open and
 * write when a control changes, so the tests set the globals first, operate the controls and then
 * compare both sides. Engine hooks and the folder chooser are replaced by lambdas, which are taken
 * away again before the test ends. The last part measures the dialogs' texts and widget rectangles
 * under two fonts. App() has to run before the first widget is made.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/app_globals.h"
#include "core/app_state.h"
#include "core/tool_mode.h"
#include "raw_converter/browse/thumbnail_cache.h"
#include "raw_converter/dialogs/fit_texts.h"
#include "raw_converter/dialogs/preferences_dialog.h"
#include "raw_converter/dialogs/save_options_dialog.h"
#include "raw_converter/side_panel/crop_ratio_dialog.h"
#include "raw_converter/side_panel/crop_ratio_dialog_qt.h"
#include "raw_converter/state/app_state.h"
#include "rawconverterlib/engine/render_controller.h"
#include "rawconverterlib/engine/render_window.h"
#include "rawconverterlib/settings/preferences.h"
#include "ui_dialog.h"
#include "ui_prefs.h"

namespace halvex {
namespace {

// Qt widgets without a display: the offscreen platform.
QApplication& App() {
  // QApplication keeps a reference to argc and uses argv for as long as it lives, so all three are
  // static and not locals of one call.
  static int argc = 1;
  static char name[] = "halvex-tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // Has to come before the constructor, which picks the platform plugin; set later, it would
    // have no effect.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Puts the options back to known values before each test, because the dialogs write to these
// globals and a value left by one test would otherwise be the next one's starting point.
class SaveOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    g_outputDirectory = "Converted";
    g_bOutputDirectoryRelative = true;
    g_prefix.clear();
    g_suffix.clear();
    g_b16BitTiff = false;
    g_bTiffCompression = 1;
    g_jpegQuality = 90;
    g_resizeMode = 1;
    g_resizeValue = 100;
    g_resizeMethod = 0;
  }
};

// The tick shown and the choice stored are two things. At 16 bits the box is unticked and greyed
// while g_bTiffCompression stays 1, and that 1 is what ticks it again at 8 bits.
TEST_F(SaveOptions, TiffPrecisionGreysOutLzwAndRestoresIt) {
  Dialog dialog;
  Ui::Dialog& ui = dialog.Form();
  ASSERT_TRUE(ui.LZWCompressionCheckBox->isChecked());
  ui.TIFFPrecisionComboBox->setCurrentIndex(1);
  EXPECT_TRUE(g_b16BitTiff);
  EXPECT_FALSE(ui.LZWCompressionCheckBox->isEnabled());
  EXPECT_FALSE(ui.LZWCompressionCheckBox->isChecked());
  EXPECT_EQ(g_bTiffCompression, 1) << "the stored choice survives";
  ui.TIFFPrecisionComboBox->setCurrentIndex(0);
  EXPECT_FALSE(g_b16BitTiff);
  EXPECT_TRUE(ui.LZWCompressionCheckBox->isChecked());
  // A click by the user, unlike the untick caused by the precision, does reach the stored choice:
  // 1 becomes 0.
  QTest::mouseClick(ui.LZWCompressionCheckBox, Qt::LeftButton);
  EXPECT_EQ(g_bTiffCompression, 0);
}

TEST_F(SaveOptions, ForbiddenCharactersCannotBeTyped) {
  Dialog dialog;
  Ui::Dialog& ui = dialog.Form();
  for (QLineEdit* edit : {ui.PrefixLineEdit, ui.SuffixLineEdit, ui.DirectoryLineEdit}) {
    // The folder field opens with "Converted", which would otherwise stand in front of the typed
    // text.
    edit->clear();
    // Ten characters are typed and the colon, slash, backslash and question mark are dropped,
    // which leaves the six letters. The folder field refuses the slash too, so a nested or
    // absolute folder can't be typed there.
    QTest::keyClicks(edit, "ab:c/d\\e?f");
    EXPECT_EQ(edit->text(), "abcdef");
  }
  EXPECT_EQ(g_prefix, "abcdef");
  EXPECT_EQ(g_suffix, "abcdef");
  EXPECT_EQ(g_outputDirectory, "abcdef");
}

TEST_F(SaveOptions, RelativeAndAbsoluteFolders) {
  setenv("HOME", "/home/someone", 1);
  // With no configuration folder to read, a user-dirs setting on the machine can't name another
  // pictures folder, and the expected path follows from HOME alone.
  setenv("XDG_CONFIG_HOME", "/nonexistent-config", 1);
  Dialog dialog;
  Ui::Dialog& ui = dialog.Form();
  ui.RelativeToCurrectDirectoryCheckBox->click();
  EXPECT_FALSE(g_bOutputDirectoryRelative);
  EXPECT_EQ(ui.DirectoryLineEdit->text(), "/home/someone/Pictures");
  EXPECT_EQ(g_outputDirectory, "/home/someone/Pictures");
  EXPECT_TRUE(ui.SelectDirectoryButton->isEnabled());
  EXPECT_FALSE(ui.DirectoryLineEdit->isEnabled());

  // Cancelling the chooser keeps the folder; choosing one takes it.
  SetFolderChooser([](QWidget*, const QString&, const QString&) { return QString(); });
  ui.SelectDirectoryButton->click();
  EXPECT_EQ(g_outputDirectory, "/home/someone/Pictures");
  SetFolderChooser([](QWidget*, const QString&, const QString&) { return QString("/media/card/out"); });
  ui.SelectDirectoryButton->click();
  EXPECT_EQ(g_outputDirectory, "/media/card/out");
  // The chooser is set for the whole process, so it is taken away here to keep it out of later
  // tests.
  SetFolderChooser(nullptr);

  // Going back to relative brings the default name, not the absolute folder chosen last.
  ui.RelativeToCurrectDirectoryCheckBox->click();
  EXPECT_EQ(ui.DirectoryLineEdit->text(), "Converted");
  EXPECT_EQ(g_outputDirectory, "Converted");
  g_prefix = "p_";
  g_suffix = "_s";
  // The path is built from the globals as they stand, without the dialog: picture folder, output
  // folder, prefix, name, suffix and extension. In the absolute case below the picture folder
  // drops out.
  EXPECT_EQ(SaveCommandPath("/photos/2019", "IMG_1"), "/photos/2019/Converted/p_IMG_1_s.jpg");
  g_bOutputDirectoryRelative = false;
  g_outputDirectory = "/out";
  EXPECT_EQ(SaveCommandPath("/photos/2019", "IMG_1"), "/out/p_IMG_1_s.jpg");
  // An absolute folder that is none (no pictures folder was found) is the
  // default folder beside the picture, never the root.
  for (const char* none : {"", "Out", "~/Pictures"}) {
    g_outputDirectory = none;
    EXPECT_EQ(SaveCommandPath("/photos/2019", "IMG_1"), "/photos/2019/Converted/p_IMG_1_s.jpg");
  }
}

// The Save command refuses a path in the root folder, however it is spelt.
TEST(SaveCommand, ThePathsFolderIsTheRootOrNot) {
  // The answer comes from the spelling, as none of these folders need exist. Two steps down and
  // two up in "/photos/x/../../a.jpg" end at the root, while ".." at the root stays there, so
  // "/../photos/a.jpg" lies in /photos. The last two rows hold names outside ASCII, one in UTF-8
  // and one with bytes that are not valid UTF-8.
  const struct {
    const char* path;
    bool root;
  } cases[] = {
      {"/a.jpg", true},
      {"//a.jpg", true},
      {"/./a.jpg", true},
      {"/../a.jpg", true},
      {"/photos/../a.jpg", true},
      {"/photos/x/../../a.jpg", true},
      {"/photos/a.jpg", false},
      {"/photos/./a.jpg", false},
      {"/photos/x/../a.jpg", false},
      {"/../photos/a.jpg", false},
      {"relative/a.jpg", false},
      {"", false},
      {"/Urlaub \xC3\x86r\xC3\xB8/a.jpg", false},
      {"/\xE9t\xE9/../a.jpg", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsInRootFolder(c.path), c.root) << c.path;
}

// Each box takes what its option takes, no more and no less: a stored
// quality of 100 stays 100, a size of 0 (which meant the full size) is not
// offered.
TEST_F(SaveOptions, EachBoxTakesItsOptionsRange) {
  // Set before the dialog is built, since a box with too low a maximum would clamp the value while
  // loading it and could write the clamped one back.
  g_jpegQuality = 100;
  Dialog dialog;
  Ui::Dialog& ui = dialog.Form();
  EXPECT_EQ(g_jpegQuality, 100) << "showing the dialog changed the stored quality";
  EXPECT_EQ(ui.JPEGQualitySpinBox->value(), 100);
  // The order of the rows matters: the loop below uses the resize mode as an index, so rows 1, 2
  // and 3 must be percent, width and height. Row 0 is the quality box, which has no mode.
  const struct {
    QSpinBox* box;
    int minimum, maximum;
  } boxes[] = {{ui.JPEGQualitySpinBox, kJpegQualityMinimum, kJpegQualityMaximum},
               {ui.SizePercentageSpinBox, 1, kResizePercentMaximum},
               {ui.SizeWidthSpinBox, 1, kResizePixelsMaximum},
               {ui.SizeHeightSpinBox, 1, kResizePixelsMaximum}};
  for (const auto& b : boxes) {
    SCOPED_TRACE(b.box->objectName().toStdString());
    EXPECT_EQ(b.box->minimum(), b.minimum);
    EXPECT_EQ(b.box->maximum(), b.maximum);
  }
  EXPECT_EQ(kJpegQualityMinimum, 1);
  EXPECT_EQ(kJpegQualityMaximum, 100);
  // Checks both sides of each limit: 0 and maximum + 1 are refused, 1 and the maximum itself are
  // taken.
  for (int mode = 1; mode <= 3; ++mode) {
    EXPECT_FALSE(ResizeValueInRange(mode, 0)) << mode;
    EXPECT_TRUE(ResizeValueInRange(mode, 1)) << mode;
    EXPECT_TRUE(ResizeValueInRange(mode, boxes[mode].maximum)) << mode;
    EXPECT_FALSE(ResizeValueInRange(mode, boxes[mode].maximum + 1)) << mode;
  }
  // Typed as a person types: 100 is taken, 0 is not.
  ui.JPEGQualitySpinBox->setFocus();
  // Selecting everything first makes the typed digits replace the old value. The value goes to 80
  // before it goes to 100, because the stored quality is already 100 and typing that at once would
  // prove nothing.
  ui.JPEGQualitySpinBox->selectAll();
  QTest::keyClicks(ui.JPEGQualitySpinBox, "80");
  QTest::keyClick(ui.JPEGQualitySpinBox, Qt::Key_Enter);
  ui.JPEGQualitySpinBox->selectAll();
  QTest::keyClicks(ui.JPEGQualitySpinBox, "100");
  QTest::keyClick(ui.JPEGQualitySpinBox, Qt::Key_Enter);
  EXPECT_EQ(g_jpegQuality, 100);
  ui.SizePercentageSpinBox->selectAll();
  QTest::keyClicks(ui.SizePercentageSpinBox, "0");
  QTest::keyClick(ui.SizePercentageSpinBox, Qt::Key_Enter);
  // Percent is the chosen mode here, so this box feeds g_resizeValue. Which value the box falls
  // back to after the 0 is left open; it just may not be below 1.
  EXPECT_GE(g_resizeValue, 1);
}

// The tool tips say what the controls do: the JPEG profile is embedded
// (together with EXIF), not "not supported".
TEST_F(SaveOptions, TheProfileBoxesTipSaysWhatItDoes) {
  Dialog dialog;
  const QString tip = dialog.Form().JPEGEmbedICCProfileCheckBox->toolTip();
  EXPECT_EQ(tip, "Embeds the ICC profile of the target color space; it is written together with EXIF.");
  // Looks at each widget in the dialog, not just the profile box, so the old wording can't survive
  // on another control.
  for (QWidget* w : dialog.findChildren<QWidget*>()) {
    EXPECT_FALSE(w->toolTip().contains("not supported", Qt::CaseInsensitive)) << w->objectName().toStdString();
  }
}

// The three size boxes share one stored value, g_resizeValue, and the chosen radio button decides
// which box supplies it.
TEST_F(SaveOptions, QualityIsKeptAndResizeFollowsTheChosenMode) {
  Dialog dialog;
  Ui::Dialog& ui = dialog.Form();
  EXPECT_EQ(g_jpegQuality, 90);
  EXPECT_EQ(g_resizeMode, 1);
  EXPECT_EQ(g_resizeValue, 100);
  ui.SizeWidthSpinBox->setValue(800);
  EXPECT_EQ(g_resizeValue, 100) << "the width box does not count while percent is chosen";
  // Switching the mode takes over what the width box already holds: the 800 entered above counts
  // from here on without being typed again.
  ui.SizeWidthRadioButton->setChecked(true);
  EXPECT_EQ(g_resizeMode, 2);
  EXPECT_EQ(g_resizeValue, 800);
  EXPECT_TRUE(ui.SizeWidthSpinBox->isEnabled());
  EXPECT_FALSE(ui.SizePercentageSpinBox->isEnabled());
  ui.ResizeMethodComboBox->setCurrentIndex(4);
  EXPECT_EQ(g_resizeMethod, 4);
  EXPECT_EQ(ui.ResizeMethodComboBox->itemData(4, Qt::ToolTipRole).toString(),
            "Averages pixels in a box. Reduces noise if used for downsampling.");
}

// Counts the calls to the two engine hooks. A dialog that set its lists while opening and passed
// that on as a change would be caught by the first check.
TEST(PreferencesDialog, TellsTheEngineOnlyOfRealChanges) {
  App();
  int color_calls = 0, demosaic_calls = 0, last_method = -1;
  SetPreferencesHooks({[&] { ++color_calls; }, [&](int m) { ++demosaic_calls, last_method = m; }});
  // Both start values differ from the defaults, so the reset has a real change to report for each
  // and each hook must be called exactly once.
  g_nColorSpace = 1;
  g_demosaicMethod = 3;
  Preferences dialog;
  EXPECT_EQ(color_calls + demosaic_calls, 0) << "opening changes nothing";
  EXPECT_EQ(dialog.Form().comboBox_2->currentText(), "PPG");
  dialog.Form().pushButton->click();  // reset to defaults
  // The defaults are a first start's: what a missing preferences file gives.
  const auto missing = std::filesystem::temp_directory_path() / "halvex-no-such-preferences.conf";
  PreferenceValues fresh;
  // The expected defaults are read through the program's own reader from a path that doesn't
  // exist, so the reset button and a first start can't drift apart unnoticed.
  ReadPreferences(PreferencesStore(missing, missing), fresh, wxSize(1000, 600));
  EXPECT_EQ(g_nColorSpace, fresh.colorSpace);
  EXPECT_EQ(g_demosaicMethod, fresh.demosaicMethod);
  EXPECT_EQ(g_demosaicMethod, 0);
  EXPECT_EQ(dialog.Form().comboBox_2->currentText(), "Quillan");
  EXPECT_EQ(color_calls, 1);
  EXPECT_EQ(demosaic_calls, 1);
  EXPECT_EQ(last_method, 0);
  dialog.Form().pushButton->click();
  EXPECT_EQ(color_calls + demosaic_calls, 2) << "defaults again tell nothing";
  // The hooks hold references to this test's local counters, so they must be gone before it
  // returns.
  SetPreferencesHooks({});
}

TEST(PreferencesDialog, ClearsOnlyTheCache) {
  App();
  std::string pattern = std::filesystem::temp_directory_path() / "halvex-prefs-cache-XXXXXX";
  // mkdtemp fills in the name inside the string itself, which is why home is copied from it
  // afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern << ": " << std::strerror(errno);
  const std::string home = pattern;
  // Must be set before the cache folder is asked for; otherwise the button below would clear the
  // real thumbnails of whoever runs the test.
  setenv("XDG_CACHE_HOME", home.c_str(), 1);
  const std::string cache = ThumbnailCacheFolder();
  std::filesystem::create_directories(cache);
  std::ofstream(cache + "/shot-0123456789abcdef.tm2") << "x";
  std::ofstream(cache + "/keep.txt") << "x";
  Preferences dialog;
  dialog.Form().pushButton_2->click();
  EXPECT_FALSE(std::filesystem::exists(cache + "/shot-0123456789abcdef.tm2"));
  EXPECT_TRUE(std::filesystem::exists(cache + "/keep.txt"));
  std::filesystem::remove_all(home);
  unsetenv("XDG_CACHE_HOME");
}

// Every text a widget can show: each item of a combo box, the end values of a spin box.
QStringList Texts(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return {label->text()};
  // Covers push buttons, tick boxes and radio buttons alike, since all derive from
  // QAbstractButton.
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return {button->text()};
  // The end values stand for the whole range: for a quality of 1 to 100 the texts are "1" and
  // "100".
  if (auto* spin = qobject_cast<QSpinBox*>(w))
    return {QString::number(spin->minimum()), QString::number(spin->maximum())};
  QStringList items;
  if (auto* combo = qobject_cast<QComboBox*>(w))
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  // Empty for any other kind of widget, so the caller has no text to measure.
  return items;
}

// Texts cut off and widgets lying over their neighbours, one line each.
std::vector<std::string> LayoutFaults(QWidget* dialog) {
  std::vector<std::string> faults;
  // Widgets without an object name are reported by their class name, so that a fault line still
  // points somewhere.
  const auto name = [](QWidget* w) {
    return (w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName()).toStdString();
  };
  for (QWidget* w : dialog->findChildren<QWidget*>()) {
    // Leaves out widgets that stay hidden while the dialog is shown, and those that are windows of
    // their own, such as a combo box's drop-down list.
    if (!w->isVisibleTo(dialog) || w->isWindow()) continue;
    const int room = TextRoom(w);
    // A negative room means there is no width to hold the text against, so the widget is skipped
    // and not reported as too narrow.
    if (room < 0) continue;
    for (const QString& text : Texts(w)) {
      const int width = w->fontMetrics().horizontalAdvance(text);
      // A text exactly as wide as its room still fits.
      if (width > room)
        faults.push_back(name(w) + " \"" + text.toStdString() + "\" needs " + std::to_string(width) + " px, has " +
                         std::to_string(room));
    }
  }
  // Siblings placed by hand on the dialog or a group box.
  std::vector<QWidget*> parents{dialog};
  // The search goes through all levels, so a group box inside another one gets its own round as a
  // parent.
  for (QGroupBox* box : dialog->findChildren<QGroupBox*>()) parents.push_back(box);
  for (QWidget* parent : parents) {
    std::vector<QWidget*> children;
    // Direct children only, because geometry() is relative to the parent and rectangles can be
    // compared only between siblings. A group box and its own contents would otherwise count as an
    // overlap.
    for (QWidget* w : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (w->isVisibleTo(dialog) && !w->isWindow()) children.push_back(w);
    // Each pair is looked at once: three children give 0-1, 0-2 and 1-2. Rectangles that merely
    // touch don't intersect: one at x 0 and one at x 10, both 10 wide, cover 0 to 9 and 10 to 19.
    for (size_t i = 0; i < children.size(); ++i)
      for (size_t j = i + 1; j < children.size(); ++j)
        if (children[i]->geometry().intersects(children[j]->geometry()))
          faults.push_back(name(children[i]) + " overlaps " + name(children[j]));
    // Nothing hangs past the parent's edge either.
    for (QWidget* w : children)
      if (!parent->rect().contains(w->geometry())) faults.push_back(name(w) + " runs past " + name(parent));
  }
  return faults;
}

TEST(DialogLayout, EveryTextFitsAndNoWidgetCoversAnother) {
  App();
  if (g_pRenderController == nullptr) g_pRenderController = new RenderController();
  struct Case {
    const char* title;
    std::function<QWidget*()> open;
    std::function<void(QWidget*)> close;
  };
  // Each case brings its own way to close. The first two dialogs belong to the test and are
  // deleted, while the crop dialog is opened and closed through the program's functions and needs
  // the crop tool set beforehand.
  const Case cases[] = {
      {"Save options", [] { return new Dialog(); }, [](QWidget* w) { delete w; }},
      {"Preferences", [] { return new Preferences(); }, [](QWidget* w) { delete w; }},
      {"Crop",
       [] {
         g_iToolMode = kToolCrop;
         ShowCropRatioDialog();
         return static_cast<QWidget*>(CropDialogForTest());
       },
       [](QWidget*) {
         CloseCropRatioDialog();
         g_iToolMode = kToolHand;
       }},
  };
  // The desktop's default font and the larger one of Qt's offscreen platform.
  const QFont original = QApplication::font();
  const QFont fonts[] = {QFont("Sans Serif", 9), original};
  for (const QFont& font : fonts) {
    // Set before the dialog is built, so that its layout is worked out with this font.
    QApplication::setFont(font);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.title) + " in " + QFontInfo(font).family().toStdString() + " " +
                   std::to_string(font.pointSize()) + " pt");
      QWidget* dialog = c.open();
      ASSERT_NE(dialog, nullptr);
      dialog->show();
      // Lets the pending show and layout events run, so that the sizes measured below are the
      // final ones.
      QApplication::processEvents();
      EXPECT_EQ(dialog->windowTitle(), c.title);
      // Each fault is a failure of its own that doesn't stop the test, so one run lists them all
      // for both fonts.
      for (const std::string& fault : LayoutFaults(dialog)) ADD_FAILURE() << fault;
      c.close(dialog);
    }
  }
  // The application object is shared by the tests of this process, so the font is put back for
  // those that follow.
  QApplication::setFont(original);
}

}  // namespace
}  // namespace halvex
