// Paths are bytes in the core; Qt shows them as text. These keep the two apart.
#pragma once

#include "fanout/Files.h"

#include <QByteArray>
#include <QFontMetrics>
#include <QString>
#include <QUrl>

namespace fanout::ui {

// For reading: bytes decoded as UTF-8, anything else shown escaped.
inline QString ShownPath(const Path& path) { return QString::fromStdString(DisplayPath(path)); }
// A path Qt gave as text (dialogs, models) back to the bytes the file system uses.
Path PathFromQt(const QString& text);
// The exact bytes of a local file URL, percent-decoded without passing through text.
std::optional<Path> LocalPathOfUrl(const QUrl& url);

// A path as wide as width at most, cut so that its last folder stays whole: what comes
// before it (a drive's label, the folders above) is cut at its end. A last folder wider
// than width alone is cut in its middle.
QString ElideKeepingLastFolder(const QString& text, const QFontMetrics& metrics, int width);

} // namespace fanout::ui
