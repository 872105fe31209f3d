// Paths are bytes in the core; Qt shows them as text. These keep the two apart.
#pragma once

#include "FileSystem.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace fanout::ui {

// For reading: bytes decoded as UTF-8, anything else shown escaped.
inline QString ShownPath(const Path& path) { return QString::fromStdString(DisplayPath(path)); }
// A path Qt gave as text (dialogs, models) back to the bytes the file system uses.
Path PathFromQt(const QString& text);
// The exact bytes of a local file URL, percent-decoded without passing through text.
std::optional<Path> LocalPathOfUrl(const QUrl& url);

} // namespace fanout::ui
