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
    QByteArray encoded = url.path(QUrl::FullyEncoded).toLatin1();
    QByteArray bytes = QByteArray::fromPercentEncoding(encoded);
    if (bytes.isEmpty())
        return std::nullopt;
    return Path(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace fanout::ui
