/*
 * Reads UDisks2's managed objects into TDrive values, chooses which are offered as destinations,
 * and mounts, unmounts and releases them. ListFileSystems checks the service, fetches every
 * managed object and converts those with both Block and Filesystem interfaces through FromObject.
 * DrivesOffered filters that list by protected devices, hints, loop settings and read-only state.
 * Mount, Unmount and Release go through CallOnDrive, which turns a D-Bus error into a user text
 * naming the drive.
 */
#include "Drives.h"

#include "fanout/Texts.h"
#include "UDisks.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <algorithm>
#include <cstdlib>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fanout::drives {

namespace {

std::string Text(const QString& s) { return s.toStdString(); }

// A byte string of UDisks2 ("ay"), which ends with a NUL.
std::string Bytes(const QByteArray& bytes)
{
    std::string s = bytes.toStdString();
    // All trailing NULs are stripped; for example "/dev/sdb1\0" becomes "/dev/sdb1".
    while (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

std::vector<std::string> ByteStrings(const QVariant& value)
{
    QList<QByteArray> list;
    // The property may come still marshalled as a QDBusArgument or already as a list; both forms
    // give the same strings.
    if (value.canConvert<QDBusArgument>())
        list = qdbus_cast<QList<QByteArray>>(value.value<QDBusArgument>());
    else
        list = value.value<QList<QByteArray>>();
    std::vector<std::string> out;
    for (const QByteArray& b : list)
        out.push_back(Bytes(b));
    return out;
}

std::uint64_t DeviceOf(const std::string& path)
{
    struct stat st {};
    // 0 stands for "unknown": ProtectedDevices drops it and isProtected never matches it.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_dev) : 0;
}

// The drive's facts from its objects' properties.
TDrive FromObject(const QString& path, const udisks::TInterfaces& block, const udisks::TObjects& objects)
{
    const QVariantMap b = block.value(udisks::kBlock);
    TDrive d;
    d.ObjectPath = Text(path);
    d.Device = Bytes(b.value("Device").toByteArray());
    d.Label = Text(b.value("IdLabel").toString());
    d.Size = b.value("Size").toULongLong();
    d.FsType = Text(b.value("IdType").toString());
    d.DeviceNumber = b.value("DeviceNumber").toULongLong();
    d.HintSystem = b.value("HintSystem").toBool();
    d.HintIgnore = b.value("HintIgnore").toBool();
    d.ReadOnly = b.value("ReadOnly").toBool();
    // A device counts as a loop either by its Loop interface or by a /dev/loop name.
    d.IsLoop = block.contains(udisks::kLoop) || d.Device.rfind("/dev/loop", 0) == 0;
    d.BackingFile = Bytes(block.value(udisks::kLoop).value("BackingFile").toByteArray());
    d.MountPoints = ByteStrings(block.value(udisks::kFilesystem).value("MountPoints"));
    d.DriveObject = Text(b.value("Drive").value<QDBusObjectPath>().path());
    // A missing Drive property reads as empty and is mapped to "/", so later checks only need to
    // test for "/".
    if (d.DriveObject.empty())
        d.DriveObject = "/";
    const auto drive = objects.constFind(QDBusObjectPath(QString::fromStdString(d.DriveObject)));
    if (drive != objects.constEnd()) {
        const QVariantMap p = drive->value(udisks::kDrive);
        // It is removable if either the drive itself or its media can be removed.
        d.Removable = p.value("Removable").toBool() || p.value("MediaRemovable").toBool();
        d.CanPowerOff = p.value("CanPowerOff").toBool();
        d.Ejectable = p.value("Ejectable").toBool();
    }
    // Only drives already mounted get a device number and free space here; the others keep 0 and
    // false until Mount.
    if (!d.MountPoints.empty()) {
        d.MountedDevice = DeviceOf(d.MountPoints.front());
        d.FreeKnown = FreeSpace(d.MountPoints.front(), d.Free);
    }
    return d;
}

std::string HomeFolder()
{
    // A non-empty HOME wins; otherwise the passwd entry of the real user is used; an empty result
    // means neither is known.
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    const struct passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

// Calls method of the drive's object; false with error (template filled with the drive and
// UDisks2's reason) when it failed.
bool CallOnDrive(const TDrive& drive, const QString& path, const QString& iface, const QString& method,
                 const char* errorText, std::string& error, QDBusMessage* reply = nullptr)
{
    // The service is checked first, so a stopped UDisks2 gives the user text rather than a raw
    // D-Bus error.
    if (!ServiceRunning(error))
        return false;
    QDBusMessage answer = udisks::Call(path, iface, method, {udisks::NoInteraction()});
    if (answer.type() == QDBusMessage::ErrorMessage) {
        // The template gets two arguments: the drive's display name, then UDisks2's message.
        error = texts::FormatArgs(errorText, {DisplayName(drive), Text(answer.errorMessage())});
        return false;
    }
    if (reply)
        *reply = answer;
    return true;
}

} // namespace

std::string DisplayName(const TDrive& drive) { return drive.Label.empty() ? drive.Device : drive.Label; }

bool ServiceRunning(std::string& error)
{
    QDBusConnection bus = udisks::Bus();
    QDBusConnectionInterface* names = bus.isConnected() ? bus.interface() : nullptr;
    if (!names) {
        error = texts::kDrivesServiceMissing;
        return false;
    }
    if (names->isServiceRegistered(udisks::kService))
        return true;
    // On a desktop the bus starts UDisks2 on the first call; where it cannot, it is not running.
    const QStringList startable = names->activatableServiceNames();
    // It counts as running only if the name can be activated, the start request returns a valid
    // reply, and the name is then registered.
    if (startable.contains(udisks::kService) && names->startService(udisks::kService).isValid() &&
        names->isServiceRegistered(udisks::kService))
        return true;
    error = texts::kDrivesServiceMissing;
    return false;
}

bool ListFileSystems(std::vector<TDrive>& out, std::string& error)
{
    out.clear();
    if (!ServiceRunning(error))
        return false;
    udisks::TObjects objects;
    if (!udisks::ManagedObjects(objects, error))
        return false;
    // Objects without a file system, such as a whole disk holding a partition table, never become
    // drives.
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it)
        if (it->contains(udisks::kBlock) && it->contains(udisks::kFilesystem))
            out.push_back(FromObject(it.key().path(), *it, objects));
    return true;
}

std::vector<std::uint64_t> ProtectedDevices(const std::vector<std::string>& paths)
{
    std::vector<std::uint64_t> devices;
    for (const std::string& path : paths)
        if (std::uint64_t dev = DeviceOf(path))
            devices.push_back(dev);
    return devices;
}

TLoopDevices LoopDevicesFromEnvironment()
{
    TLoopDevices loops;
    const char* value = std::getenv("FANOUT_DRIVES_INCLUDE_LOOP");
    // Unset, empty or "0" turns loops off; "1" admits every loop; any other value is a folder,
    // resolved by realpath, with the raw value kept when it cannot be resolved.
    if (!value || !*value || std::string(value) == "0")
        return loops;
    loops.Included = true;
    if (std::string(value) != "1") {
        char* real = ::realpath(value, nullptr);
        loops.Folder = real ? real : value;
        std::free(real);
    }
    return loops;
}

std::vector<TDrive> DrivesOffered(const std::vector<TDrive>& all, const std::vector<std::uint64_t>& protectedDevices,
                                  const TLoopDevices& loops, std::vector<TDrive>* readOnly)
{
    auto loopAdmitted = [&](const TDrive& d) {
        if (!loops.Included)
            return false;
        const std::string& folder = loops.Folder;
        // The backing file must lie strictly inside the folder: "/tmp/t" admits "/tmp/t/a.img" but
        // neither "/tmp/tx/a.img" nor "/tmp/t" itself.
        return folder.empty() || (d.BackingFile.size() > folder.size() && d.BackingFile.compare(0, folder.size(), folder) == 0 &&
                                  (folder.back() == '/' || d.BackingFile[folder.size()] == '/'));
    };
    auto holdsProtected = [&](const TDrive& d) {
        auto isProtected = [&](std::uint64_t dev) {
            // Device 0 is skipped, so an unmounted drive's MountedDevice never matches.
            return dev != 0 && std::find(protectedDevices.begin(), protectedDevices.end(), dev) != protectedDevices.end();
        };
        return isProtected(d.DeviceNumber) || isProtected(d.MountedDevice);
    };
    // A drive with one protected file system is offered with none of its others.
    std::set<std::string> protectedDrives;
    // Devices without a drive ("/") are not grouped, so one protected loop device does not shut
    // out every other loop.
    for (const TDrive& d : all)
        if (d.DriveObject != "/" && holdsProtected(d))
            protectedDrives.insert(d.DriveObject);
    std::vector<TDrive> offered;
    for (const TDrive& d : all) {
        // An empty FsType means no recognised file system to copy into.
        if (d.HintIgnore || d.FsType.empty() || holdsProtected(d) || protectedDrives.count(d.DriveObject))
            continue;
        // A loop device is judged only by loopAdmitted and its HintSystem is ignored; any other
        // device is left out when HintSystem is set.
        if (d.IsLoop ? !loopAdmitted(d) : d.HintSystem)
            continue;
        if (!d.ReadOnly)
            offered.push_back(d);
        else if (readOnly)
            readOnly->push_back(d);
    }
    return offered;
}

std::vector<std::uint64_t> ProtectedDevicesFor(const std::vector<std::string>& sources)
{
    std::vector<std::string> paths = sources;
    paths.push_back("/");
    if (std::string home = HomeFolder(); !home.empty())
        paths.push_back(home);
    return ProtectedDevices(paths);
}

bool OfferedDrives(const std::vector<std::string>& sources, std::vector<TDrive>& out, std::string& error,
                   std::vector<TDrive>* readOnly)
{
    std::vector<TDrive> all;
    if (!ListFileSystems(all, error))
        return false;
    out = DrivesOffered(all, ProtectedDevicesFor(sources), LoopDevicesFromEnvironment(), readOnly);
    return true;
}

bool Mount(TDrive& drive, std::string& error)
{
    if (drive.MountPoints.empty()) {
        QDBusMessage reply;
        if (CallOnDrive(drive, QString::fromStdString(drive.ObjectPath), udisks::kFilesystem, "Mount",
                        texts::kDriveMountFailed, error, &reply)) {
            // Filesystem.Mount's first reply argument is the path where the file system was
            // mounted.
            drive.MountPoints = {Text(reply.arguments().value(0).toString())};
        } else {
            // Someone else (a desktop's automounter) may have been quicker: its mount serves.
            std::vector<TDrive> now;
            // The error from the failed call is already in error; the relisting only looks for a
            // mount made meanwhile, so its own error is dropped.
            std::string ignored;
            if (ListFileSystems(now, ignored))
                for (const TDrive& d : now)
                    if (d.ObjectPath == drive.ObjectPath)
                        drive.MountPoints = d.MountPoints;
            if (drive.MountPoints.empty())
                return false;
        }
    }
    // Both paths reach this point, so an already-mounted drive also gets its device number and
    // free space refreshed.
    drive.MountedDevice = DeviceOf(drive.MountPoints.front());
    drive.FreeKnown = FreeSpace(drive.MountPoints.front(), drive.Free);
    return true;
}

bool Unmount(const TDrive& drive, std::string& error)
{
    return CallOnDrive(drive, QString::fromStdString(drive.ObjectPath), udisks::kFilesystem, "Unmount",
                       texts::kDriveUnmountFailed, error);
}

bool Release(const TDrive& drive, bool powerOff, std::string& error)
{
    // A device without a drive has nothing to power off or eject, which counts as success.
    if (drive.DriveObject == "/")
        return true;
    const QString path = QString::fromStdString(drive.DriveObject);
    // PowerOff is tried only when it is asked for and the drive can do it; otherwise Eject is used
    // where possible; otherwise nothing is done.
    if (powerOff && drive.CanPowerOff)
        return CallOnDrive(drive, path, udisks::kDrive, "PowerOff", texts::kDriveReleaseFailed, error);
    if (drive.Ejectable)
        return CallOnDrive(drive, path, udisks::kDrive, "Eject", texts::kDriveReleaseFailed, error);
    return true;
}

bool FreeSpace(const std::string& folder, std::uint64_t& free)
{
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0)
        return false;
    // Blocks available to unprivileged users times the fragment size; 1000 blocks of 4096 give
    // 4096000 bytes.
    free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return true;
}

} // namespace fanout::drives
