/*
 * Shows the export options, which live in globals, in a form and writes changes back through small
 * slots, so there is no pending state to confirm or discard. The output folder is the exception:
 * the dialog remembers one folder for each mode, and only the one in use reaches
 * g_outputDirectory. SaveCommandPath reads the same globals when it builds a path, so an edit
 * counts from the next call on. IsInRootFolder judges a path from its text alone, without asking
 * the disk.
 */
#include "raw_converter/dialogs/save_options_dialog.h"

#include <QFileDialog>
#include <QRegularExpression>

#include <vector>

#include "platform/file_names_qt.h"
#include "platform/user_folders.h"
#include "raw_converter/dialogs/fit_texts.h"
#include "rawconverterlib/settings/preferences.h"
#include "ui_dialog.h"

namespace halvex {

namespace {

QString ChooseFolderWithQt(QWidget* parent, const QString& title, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, title, start,
                                           QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

FolderChooser g_folderChooser = ChooseFolderWithQt;

}  // namespace

// Null puts the Qt chooser back, so g_folderChooser can be called without a check; the returned
// value lets a caller restore what was set before.
FolderChooser SetFolderChooser(FolderChooser chooser) {
  FolderChooser previous = g_folderChooser;
  g_folderChooser = chooser ? chooser : ChooseFolderWithQt;
  return previous;
}

// Invalid, unlike Intermediate, makes a line edit refuse the keystroke. Slashes are refused too,
// so a typed folder is a single level: "Converted" passes, "a/b" does not. Empty text is
// acceptable. QLineEdit::setText bypasses the validator, which is how an absolute path can still
// be shown in the same box.
QValidator::State FilenameValidator::validate(QString& input, int&) const {
  static const QRegularExpression forbidden(QStringLiteral("[?\":*<>/|\\\\]"));
  return input.contains(forbidden) ? Invalid : Acceptable;
}

Dialog::Dialog() : QDialog(nullptr), m_ui(std::make_unique<Ui::Dialog>()) {
  m_ui->setupUi(this);
  Ui::Dialog& ui = *m_ui;
  ui.SizePercentageSpinBox->setEnabled(false);
  ui.SizeWidthSpinBox->setEnabled(false);
  ui.SizeHeightSpinBox->setEnabled(false);
  ui.TIFFPrecisionComboBox->setCurrentIndex(g_b16BitTiff ? 1 : 0);
  ui.SizePercentageRadioButton->setChecked(true);

  // Each box takes its option's whole range; a value beyond it (none is
  // stored so) would be held and stored back.
  ui.JPEGQualitySpinBox->setRange(kJpegQualityMinimum, kJpegQualityMaximum);
  ui.SizePercentageSpinBox->setRange(1, kResizePercentMaximum);
  ui.SizeWidthSpinBox->setRange(1, kResizePixelsMaximum);
  ui.SizeHeightSpinBox->setRange(1, kResizePixelsMaximum);
  const int quality = g_jpegQuality;
  ui.JPEGQualitySpinBox->setValue(quality);
  if (ui.JPEGQualitySpinBox->value() != quality) JPEGQualityChanged(ui.JPEGQualitySpinBox->value());

  // With 16 bits the box is cleared and locked while g_bTiffCompression keeps its value, so
  // TIFFPrecisionChanged can show it again when the precision goes back.
  if (g_b16BitTiff) {
    ui.LZWCompressionCheckBox->setEnabled(false);
    ui.LZWCompressionCheckBox->setChecked(false);
  } else {
    ui.LZWCompressionCheckBox->setChecked(g_bTiffCompression != 0);
  }
  ui.TIFFEmbedICCProfileCheckBox->setChecked(g_bTiffEmbedIccProfile);
  ui.JPEGEmbedICCProfileCheckBox->setChecked(g_bJpegEmbedIccProfile);
  ui.JPEGEmbedEXIFCheckBox->setChecked(g_bJpegEmbedExif);
  ui.RelativeToCurrectDirectoryCheckBox->setChecked(g_bOutputDirectoryRelative);
  ui.SelectDirectoryButton->setEnabled(!g_bOutputDirectoryRelative);
  ui.DirectoryLineEdit->setEnabled(g_bOutputDirectoryRelative);

  // One validator serves three line edits; setValidator takes no ownership, so the dialog deletes
  // it as its parent.
  m_validator = new FilenameValidator(this);
  ui.PrefixLineEdit->setValidator(m_validator);
  ui.SuffixLineEdit->setValidator(m_validator);
  ui.DirectoryLineEdit->setValidator(m_validator);

  const QString output = platform::ToQString(g_outputDirectory);
  // Only the mode in use has a stored folder; the other gets a starting value to show when the
  // user switches.
  m_relativeFolder = g_bOutputDirectoryRelative ? output : tr("Converted");
  m_absoluteFolder = g_bOutputDirectoryRelative
                         ? platform::ToQString(platform::GetUserFolder(platform::UserFolder::pictures))
                         : output;
  ui.DirectoryLineEdit->setText(output);
  ui.PrefixLineEdit->setText(platform::ToQString(g_prefix));
  ui.SuffixLineEdit->setText(platform::ToQString(g_suffix));

  const char* tips[] = {"Chooses between Lánczos, bilinear, and bicubic based on ratio.",
                        "Sharp, high quality resampling.",
                        "Sharp, medium quality resampling.",
                        "Smooth. Recommended for enlargement.",
                        "Averages pixels in a box. Reduces noise if used for downsampling.",
                        "Fast, low quality."};
  for (int i = 0; i < 6 && i < ui.ResizeMethodComboBox->count(); ++i)
    ui.ResizeMethodComboBox->setItemData(i, QString::fromUtf8(tips[i]), Qt::ToolTipRole);
  FitTextsToFont(this);
}

// Defined here because unique_ptr needs the complete Ui::Dialog to delete it, and the header only
// declares that class.
Dialog::~Dialog() = default;

void Dialog::JPEGQualityChanged(int value) { g_jpegQuality = value; }

// The mode runs from 1 to 3 and picks boxes[mode - 1]. Going from percent to width brings a call
// for each button: the one going off only locks its box, the one going on stores mode 2 and the
// width, so their order does not matter.
void Dialog::SizeRadioToggled(bool checked, int mode) {
  QSpinBox* boxes[] = {m_ui->SizePercentageSpinBox, m_ui->SizeWidthSpinBox, m_ui->SizeHeightSpinBox};
  QSpinBox* box = boxes[mode - 1];
  box->setEnabled(checked);
  if (!checked) return;
  g_resizeMode = mode;
  g_resizeValue = box->value();
}

void Dialog::SizeRadioPercentToggled(bool checked) { SizeRadioToggled(checked, 1); }
void Dialog::SizeRadioWidthToggled(bool checked) { SizeRadioToggled(checked, 2); }
void Dialog::SizeRadioHeightToggled(bool checked) { SizeRadioToggled(checked, 3); }

// The argument is ignored: the value is read from the box of the current mode, so a change in
// another box cannot replace it.
void Dialog::ResizeValueChanged(int) {
  switch (g_resizeMode) {
    case 2:
      g_resizeValue = m_ui->SizeWidthSpinBox->value();
      break;
    case 3:
      g_resizeValue = m_ui->SizeHeightSpinBox->value();
      break;
    default:
      g_resizeValue = m_ui->SizePercentageSpinBox->value();
      break;
  }
}

void Dialog::ResizeMethodChanged(int index) { g_resizeMethod = index; }
void Dialog::JPEGEmbedEXIFChanged(int state) { g_bJpegEmbedExif = state != 0; }
void Dialog::JPEGEmbedICCProfileChanged(int state) { g_bJpegEmbedIccProfile = state != 0; }
void Dialog::TIFFEmbedICCProfileChanged(int state) { g_bTiffEmbedIccProfile = state != 0; }

void Dialog::TIFFPrecisionChanged(int index) {
  if (index != 0) {
    g_b16BitTiff = true;
    m_ui->LZWCompressionCheckBox->setEnabled(false);
    m_ui->LZWCompressionCheckBox->setChecked(false);
  } else {
    g_b16BitTiff = false;
    m_ui->LZWCompressionCheckBox->setEnabled(true);
    m_ui->LZWCompressionCheckBox->setChecked(g_bTiffCompression != 0);
  }
}

// Flips the option instead of reading the box, so it must run once per user click and not for the
// setChecked calls made in code.
void Dialog::TIFFCompressionChanged() { g_bTiffCompression = g_bTiffCompression == 0 ? 1 : 0; }

void Dialog::PrefixEdited(const QString& text) { g_prefix = platform::BytesFromQString(text); }
void Dialog::SuffixEdited(const QString& text) { g_suffix = platform::BytesFromQString(text); }

// Takes the text as the relative folder, so it must hear only typed edits: a setText with the
// absolute folder would overwrite m_relativeFolder.
void Dialog::DirectoryEdited(const QString& text) {
  m_relativeFolder = text;
  g_outputDirectory = platform::BytesFromQString(text);
}

void Dialog::RelativeToCurrentDirectoryChanged(bool checked) {
  g_bOutputDirectoryRelative = checked;
  const QString& shown = checked ? m_relativeFolder : m_absoluteFolder;
  m_ui->DirectoryLineEdit->setText(shown);
  g_outputDirectory = platform::BytesFromQString(shown);
  m_ui->DirectoryLineEdit->setEnabled(checked);
  m_ui->SelectDirectoryButton->setEnabled(!checked);
}

void Dialog::SelectOutputDirectory() {
  const QString folder = g_folderChooser(this, tr("Open Directory"), m_absoluteFolder);
  // A cancelled chooser returns an empty string, and the old folder stays.
  if (folder.isEmpty()) return;
  m_absoluteFolder = folder;
  g_outputDirectory = platform::BytesFromQString(folder);
  m_ui->DirectoryLineEdit->setText(folder);
}

std::filesystem::path SaveCommandPath(const std::filesystem::path& image_folder, const std::string& image_name) {
  // An absolute folder that is no full path (none was found for the user's
  // pictures) is the default folder beside the picture, as in the preferences.
  std::string folder;
  if (g_bOutputDirectoryRelative) {
    // Joined as text because the path operator "/" would drop the image folder if the right side
    // began with a slash. For example, /photos/a, "Converted", IMG_1 and the suffix "_s" give
    // /photos/a/Converted/IMG_1_s.jpg.
    folder = image_folder.native() + "/" + g_outputDirectory;
  } else if (IsAbsoluteOutputFolder(g_outputDirectory)) {
    folder = g_outputDirectory;
  } else {
    folder = image_folder.native() + "/" + kDefaultOutputDirectory;
  }
  return std::filesystem::path(folder + "/" + g_prefix + image_name + g_suffix + ".jpg");
}

bool IsInRootFolder(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (bytes.empty() || bytes.front() != '/') return false;
  // The folder's parts with "." and ".." taken as the file system takes them.
  std::vector<std::string> parts;
  size_t start = 0;
  // Only the text before the last slash is examined. For "/a/../x.jpg" the loop pushes "a", pops
  // it at ".." and ends empty, so the file is in the root; "/x.jpg" never enters the loop.
  const size_t name = bytes.find_last_of('/');
  while (start < name) {
    size_t end = bytes.find('/', start);
    if (end == std::string::npos || end > name) end = name;
    const std::string part = bytes.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  return parts.empty();
}

}  // namespace halvex
