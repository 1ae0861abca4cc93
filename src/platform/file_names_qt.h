// File names in Qt's strings: the Qt side of file_names.h, for the code that
// already links Qt (the dialogs, the folder watcher).
//
// Qt turns its strings into a name's bytes itself as it opens, lists or
// watches a file: through the locale's encoding, which it takes as UTF-8 in
// the "C" locale too. A name crosses between Qt and the rest of the program
// through the same conversion; a byte that is not UTF-8 does not survive it,
// as it does not survive Qt's own file functions.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <filesystem>
#include <string>

namespace halvex::platform {

inline QString ToQString(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }
inline QString ToQString(const std::filesystem::path& path) { return ToQString(path.native()); }
inline std::string BytesFromQString(const QString& text) { return QFile::encodeName(text).toStdString(); }

}  // namespace halvex::platform
