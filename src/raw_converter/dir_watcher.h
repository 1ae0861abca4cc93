// Notices files appearing in the browsed folder (a card being copied in, an
// export written beside the raw files) so that the strip can add them
// without listing the folder anew.
#pragma once

#include <QFileSystemWatcher>
#include <QString>
#include <functional>
#include <string>

namespace halvex {

class DirWatcher : public QFileSystemWatcher {
  Q_OBJECT
 public:
  // The strip's rescan of a folder, called on the GUI thread.
  using AddNewFiles = std::function<void(const std::string& folder)>;

  DirWatcher(const std::string& folder, AddNewFiles add_new_files);

 public slots:
  void directoryChanged(const QString& path);
  void onModified(const QString& str);

 private:
  AddNewFiles m_addNewFiles;
};

// The one watcher of the browsed folder; null before the first folder switch.
extern DirWatcher* g_pDirWatcher;

}  // namespace halvex
