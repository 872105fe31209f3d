/*
 * Converts between Qt's text paths and the core's byte paths, and elides a shown path so that its
 * last folder stays whole.
 */
#include "PathText.h"

#include <QFile>

namespace fanout::ui {

Path PathFromQt(const QString& text)
{
    QByteArray bytes = QFile::encodeName(text);
    return Path(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::optional<Path> LocalPathOfUrl(const QUrl& url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    // The fully encoded path is ASCII, so Latin-1 keeps it byte for byte, and percent-decoding
    // then yields the original bytes without a QString in between.
    QByteArray encoded = url.path(QUrl::FullyEncoded).toLatin1();
    QByteArray bytes = QByteArray::fromPercentEncoding(encoded);
    if (bytes.isEmpty())
        return std::nullopt;
    return Path(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString ElideKeepingLastFolder(const QString& text, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    // A trailing slash is skipped in the search, so "/a/b/" is cut before "/b/". A cut at 0 (a
    // root path) gives no tail.
    const qsizetype cut = text.lastIndexOf('/', text.endsWith('/') ? -2 : -1);
    const QString tail = cut > 0 ? text.mid(cut) : QString();
    const int room = width - metrics.horizontalAdvance(tail);
    // With no tail, or room for less than two ellipses before it, the whole text is elided in its
    // middle instead.
    if (tail.isEmpty() || room < metrics.horizontalAdvance(QStringLiteral("\u2026")) * 2)
        return metrics.elidedText(text, Qt::ElideMiddle, width);
    return metrics.elidedText(text.left(cut), Qt::ElideRight, room) + tail;
}

} // namespace fanout::ui
