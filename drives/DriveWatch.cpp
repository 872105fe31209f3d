/*
 * Turns UDisks2 signals into drive events for the caller. Each of the three subscribed signals
 * only schedules one deferred Look, which lists every file system again and compares it with what
 * is already known. Look reports drives gone from watched_, announces newly offered drives after
 * mounting them, and reports read-only ones. Start must run before any event comes. seen_ and
 * pending_ are used only on the event-loop thread, while watched_ is also reached by Forget from
 * other threads under mutex_.
 */
#include "DriveWatch.h"

#include "UDisks.h"

#include <QObject>
#include <QTimer>

#include <map>
#include <mutex>
#include <set>
#include <unistd.h>

namespace fanout::drives {

// Every signal of UDisks2 about objects, interfaces or properties asks for one look at the
// whole list (a plug sends several); what changed since the last look is told.
class TDriveWatch::TWatcher : public QObject {
    Q_OBJECT
public:
    TWatcher(std::vector<std::string> sources, TEvents events) : sources_(std::move(sources)), events_(std::move(events))
    {
    }

    // The subscriptions are made before the initial listing, so a plug during that listing still
    // triggers a look.
    bool Start(bool takePresent, std::string& error)
    {
        if (!ServiceRunning(error))
            return false;
        QDBusConnection bus = udisks::Bus();
        const bool subscribed =
            bus.connect(udisks::kService, udisks::kRoot, udisks::kObjectManager, "InterfacesAdded", this,
                        SLOT(Changed(QDBusMessage))) &&
            bus.connect(udisks::kService, udisks::kRoot, udisks::kObjectManager, "InterfacesRemoved", this,
                        SLOT(Changed(QDBusMessage))) &&
            bus.connect(udisks::kService, QString(), udisks::kProperties, "PropertiesChanged", this,
                        SLOT(Changed(QDBusMessage)));
        if (!subscribed) {
            error = bus.lastError().message().toStdString();
            return false;
        }
        // The protected devices are computed once here and hold for the whole watch.
        protected_ = ProtectedDevicesFor(sources_);
        std::vector<TDrive> offered, readOnly;
        if (!OfferedDrives(sources_, offered, error, &readOnly))
            return false;
        // Without takePresent, today's drives go into seen_, so the first look treats them as
        // handled and neither mounts nor announces them; they leave seen_ only once they
        // disappear.
        if (!takePresent) {
            for (const TDrive& d : offered)
                seen_.insert(d.ObjectPath);
            for (const TDrive& d : readOnly)
                seen_.insert(d.ObjectPath);
        }
        // An empty message schedules the first look; with takePresent it announces the drives
        // present now once the loop runs.
        Changed(QDBusMessage());
        return true;
    }

    void Forget(const std::string& objectPath)
    {
        std::lock_guard lock(mutex_);
        // With the entry erased, the caller's own unmount later makes the next look report no
        // Removed for this path.
        watched_.erase(objectPath);
    }

public slots:
    void Changed(const QDBusMessage&)
    {
        // Signals that arrive before the zero-delay timer fires collapse into one look; a plug
        // sending InterfacesAdded and three PropertiesChanged gives a single Look.
        if (pending_)
            return;
        pending_ = true;
        QTimer::singleShot(0, this, [this] {
            pending_ = false;
            Look();
        });
    }

private:
    void Look()
    {
        std::string error;
        std::vector<TDrive> all;
        // A failed listing counts as an empty one, so every watched drive is reported removed and
        // seen_ is emptied.
        if (!ListFileSystems(all, error))
            all.clear(); // the service went away, and every drive with it
        std::vector<TDrive> readOnly;
        std::vector<TDrive> offered = DrivesOffered(all, protected_, LoopDevicesFromEnvironment(), &readOnly);
        // Gone: a handed-out drive whose file system or mount is no more.
        std::vector<std::string> removed;
        {
            std::lock_guard lock(mutex_);
            // A watched drive stays only while its object exists and one of its mount points
            // equals the one recorded at arrival; an unmount or a remount elsewhere counts as
            // removal.
            for (auto it = watched_.begin(); it != watched_.end();) {
                bool there = false;
                for (const TDrive& d : all)
                    if (d.ObjectPath == it->first)
                        for (const std::string& mp : d.MountPoints)
                            there = there || mp == it->second;
                if (there) {
                    ++it;
                } else {
                    removed.push_back(it->first);
                    it = watched_.erase(it);
                }
            }
        }
        // seen_ keeps only objects still present, so a drive unplugged and plugged back in is new
        // again.
        for (auto it = seen_.begin(); it != seen_.end();) {
            bool there = false;
            for (const TDrive& d : all)
                there = there || d.ObjectPath == *it;
            it = there ? std::next(it) : seen_.erase(it);
        }
        for (const std::string& path : removed)
            if (events_.Removed)
                events_.Removed(path);
        // Read-only drives also enter seen_, so ReadOnly fires once per appearance.
        for (const TDrive& d : readOnly)
            if (seen_.insert(d.ObjectPath).second && events_.ReadOnly)
                events_.ReadOnly(d);
        // New: an offered file system not seen before.
        for (TDrive& d : offered) {
            // The drive is marked seen before mounting, so a failed mount is not retried until the
            // object disappears and comes back.
            if (!seen_.insert(d.ObjectPath).second)
                continue;
            if (!Mount(d, error)) {
                if (events_.NotMounted)
                    events_.NotMounted(d, error);
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                // A successful Mount leaves MountPoints non-empty, so front() is the mount
                // recorded for the removal check.
                watched_[d.ObjectPath] = d.MountPoints.front();
            }
            if (events_.Arrived)
                events_.Arrived(d);
        }
    }

    std::vector<std::string> sources_;
    std::vector<std::uint64_t> protected_;
    TEvents events_;
    bool pending_ = false;
    std::set<std::string> seen_; // offered file systems already handled, while they are there
    std::mutex mutex_;
    std::map<std::string, std::string> watched_; // handed out: object path -> mount point
};

// The watcher is created on the constructing thread, so as a QObject its slot and timer run on
// that thread's event loop.
TDriveWatch::TDriveWatch(std::vector<std::string> sources, TEvents events)
    : watcher_(std::make_unique<TWatcher>(std::move(sources), std::move(events)))
{
}

TDriveWatch::~TDriveWatch() = default;

bool TDriveWatch::Start(bool takePresent, std::string& error) { return watcher_->Start(takePresent, error); }

void TDriveWatch::Forget(const std::string& objectPath) { watcher_->Forget(objectPath); }

} // namespace fanout::drives

#include "DriveWatch.moc"
