// Plug and unplug: UDisks2's InterfacesAdded and InterfacesRemoved (and its mount points
// changing) turned into a drive that arrived, mounted and ready to copy into, and a drive
// that went away. Needs a QCoreApplication whose event loop runs on the thread that made
// the watch; the events come on that thread.
#pragma once

#include "Drives.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fanout::drives {

class TDriveWatch {
public:
    struct TEvents {
        // An offered drive plugged in (or present at Start, when asked), mounted:
        // MountPoints.front() is where it is mounted.
        std::function<void(const TDrive&)> Arrived;
        // An offered drive plugged in that could not be mounted; error says why.
        std::function<void(const TDrive&, const std::string& error)> NotMounted;
        // A drive plugged in (or present at Start, when asked) that would be offered but
        // cannot be written to: left out. Said once while it stays.
        std::function<void(const TDrive&)> ReadOnly;
        // A drive handed out by Arrived went away: its object or its file system is gone, or
        // it is no longer mounted where it was. Said once per arrival.
        std::function<void(const std::string& objectPath)> Removed;
    };

    // sources: what no offered drive may hold (with "/" and the home folder).
    TDriveWatch(std::vector<std::string> sources, TEvents events);
    ~TDriveWatch();
    TDriveWatch(const TDriveWatch&) = delete;
    TDriveWatch& operator=(const TDriveWatch&) = delete;

    // Listens to UDisks2. With takePresent the drives offered now arrive too, from the event
    // loop once it runs; else only those plugged in later. False with error (the service
    // is not running, or it did not answer) when it cannot.
    bool Start(bool takePresent, std::string& error);

    // Stops watching objectPath for removal, before its own unmount. Safe from any thread.
    void Forget(const std::string& objectPath);

private:
    class TWatcher;
    std::unique_ptr<TWatcher> watcher_;
};

} // namespace fanout::drives
