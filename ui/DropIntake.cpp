/*
 * Turns drags of local files into path lists. LocalPathsOf collects the local paths carried by a
 * drag's URLs. TakeDrop accepts or refuses drag enter, drag move and drop by whether any such path
 * exists, and passes an accepted drop's paths to the callback. TDropFilter lets a handler such as
 * TakeDrop claim events before the watched object sees them.
 */
#include "DropIntake.h"

#include "PathText.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>

namespace fanout::ui {

std::vector<Path> LocalPathsOf(const QMimeData* mime)
{
    std::vector<Path> paths;
    // Null mime data, or data without URLs, gives an empty list, which TakeDrop refuses.
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls())
        if (auto path = LocalPathOfUrl(url))
            paths.push_back(*path);
    return paths;
}

bool TDropFilter::eventFilter(QObject* watched, QEvent* event)
{
    // True from the handler consumes the event; anything else reaches the base filter.
    if (handler_(event))
        return true;
    return QObject::eventFilter(watched, event);
}

bool TakeDrop(QEvent* event, const std::function<void(const std::vector<Path>&)>& onDrop)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (LocalPathsOf(drag->mimeData()).empty()) {
            drag->ignore();
        } else {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        }
        // The event counts as handled even when refused, so the watched list does not process it
        // as well.
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        std::vector<Path> paths = LocalPathsOf(drop->mimeData());
        if (paths.empty()) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        onDrop(paths);
        return true;
    }
    default:
        return false;
    }
}

} // namespace fanout::ui
