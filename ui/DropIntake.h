// Drops from the desktop's file manager onto a list: a filter on the list's viewport
// that takes drag enter, drag move and drop, and passes every other event on.
#pragma once

#include "fanout/Files.h"

#include <QObject>
#include <functional>
#include <vector>

class QMimeData;

namespace fanout::ui {

// The local paths (exact bytes) a drop carries; other URLs are ignored.
std::vector<Path> LocalPathsOf(const QMimeData* mime);

class TDropFilter : public QObject {
public:
    using THandler = std::function<bool(QEvent*)>;
    TDropFilter(QObject* parent, THandler handler) : QObject(parent), handler_(std::move(handler)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    THandler handler_;
};

// What a list's window procedure does with a drag event; false for every other event.
bool TakeDrop(QEvent* event, const std::function<void(const std::vector<Path>&)>& onDrop);

} // namespace fanout::ui
