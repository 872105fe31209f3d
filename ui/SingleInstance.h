// One window per user. The first Fanout owns a name on the session bus; a later
// `fanout PATHS` hands its paths to that window, which adds them to its source list as if
// they were dropped on it, and exits. Without a session bus every Fanout opens its own
// window.
#pragma once

#include "fanout/Files.h"

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <vector>

namespace fanout::ui {

inline constexpr const char* kInstanceService = "io.github.fanout.fanout";
inline constexpr const char* kInstancePath = "/io/github/fanout/fanout";
inline constexpr const char* kInstanceInterface = "io.github.fanout.fanout";

class TSingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.fanout.fanout")
public:
    explicit TSingleInstance(const QDBusConnection& bus, QObject* parent = nullptr);
    ~TSingleInstance() override;

    // Exports the object and owns the name. False when there is no bus or another
    // instance owns the name already.
    bool Register();
    // What another instance handed over, on this thread, after its call has been answered
    // (so a notice the window shows about them does not keep the caller waiting).
    std::function<void(const std::vector<Path>&)> Received;

public slots:
    // paths: absolute paths, each ended by a NUL byte (a path is bytes, and never holds one).
    Q_SCRIPTABLE void AddSources(const QByteArray& paths);

private:
    QDBusConnection bus_;
    bool registered_ = false;
};

// Hands paths to the instance that owns the name on bus, which brings its window to the
// front. True when it took them; false when nobody owns the name, there is no bus, or
// the owner did not answer in a few seconds.
bool HandOver(const QDBusConnection& bus, const std::vector<Path>& paths);

} // namespace fanout::ui
