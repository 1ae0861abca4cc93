// The "Save options" dialog: edits the process-wide export options in place,
// each control writing its option the moment it changes (no OK or Cancel).
#pragma once

#include <QDialog>
#include <QString>
#include <QValidator>
#include <filesystem>
#include <memory>
#include <string>

namespace Ui {
class Dialog;
}

namespace halvex {

// Refuses the characters a file or folder name may not hold anywhere a
// photograph may travel, so they cannot be typed.
class FilenameValidator : public QValidator {
  Q_OBJECT
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
};

class Dialog : public QDialog {
  Q_OBJECT
 public:
  Dialog();
  ~Dialog() override;

  Ui::Dialog& Form() { return *m_ui; }

 public slots:
  void JPEGQualityChanged(int value);
  void SizeRadioPercentToggled(bool checked);
  void SizeRadioWidthToggled(bool checked);
  void SizeRadioHeightToggled(bool checked);
  void ResizeValueChanged(int value);
  void ResizeMethodChanged(int index);
  void JPEGEmbedEXIFChanged(int state);
  void JPEGEmbedICCProfileChanged(int state);
  void TIFFEmbedICCProfileChanged(int state);
  void TIFFPrecisionChanged(int index);
  void TIFFCompressionChanged();
  void PrefixEdited(const QString& text);
  void SuffixEdited(const QString& text);
  void DirectoryEdited(const QString& text);
  void RelativeToCurrentDirectoryChanged(bool checked);
  void SelectOutputDirectory();

 private:
  void SizeRadioToggled(bool checked, int mode);

  std::unique_ptr<Ui::Dialog> m_ui;
  QString m_relativeFolder;
  QString m_absoluteFolder;
  FilenameValidator* m_validator;
};

// The folder chooser of SelectOutputDirectory; tests replace it.
using FolderChooser = QString (*)(QWidget* parent, const QString& title, const QString& start);
FolderChooser SetFolderChooser(FolderChooser chooser);

// The Save command's path for an image (folder, name without extension):
// the output folder inside the image's folder when relative, else the
// absolute output folder (the default folder beside the image when that is
// no full path); then prefix + name + suffix + ".jpg".
std::filesystem::path SaveCommandPath(const std::filesystem::path& image_folder, const std::string& image_name);
// Whether the file of a full path lies in the root folder of the file system,
// with "." and ".." taken into account: the Save command never writes there.
bool IsInRootFolder(const std::filesystem::path& path);

}  // namespace halvex
