// Removable drives as destinations: what UDisks2, the desktop's disk service on the system
// D-Bus, knows of the file systems on this machine, which of them are offered, and mounting,
// unmounting and powering off. The interface is plain C++; the talk is QtDBus inside. Every
// call blocks until UDisks2 has answered (or D-Bus's timeout has passed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fanout::drives {

// One file system UDisks2 knows, as it was when asked.
struct TDrive {
    std::string ObjectPath; // the block device's object, /org/freedesktop/UDisks2/block_devices/sdb1
    std::string Device;     // /dev/sdb1
    std::string Label;      // may be empty
    std::uint64_t Size = 0; // of the block device
    bool FreeKnown = false; // statvfs of the first mount point, once mounted
    std::uint64_t Free = 0;
    std::string FsType; // ext4, vfat, exfat ...
    std::vector<std::string> MountPoints;
    std::uint64_t DeviceNumber = 0;   // the block device's dev_t
    std::uint64_t MountedDevice = 0;  // st_dev of the first mount point (0 when not mounted)
    std::string DriveObject;          // its drive's object; "/" when it has none (a loop device)
    bool Removable = false;           // its drive's media or the drive itself can be removed
    bool HintSystem = false, HintIgnore = false;
    bool ReadOnly = false;
    bool IsLoop = false;
    std::string BackingFile; // of a loop device
    bool CanPowerOff = false, Ejectable = false; // of its drive
};

// The drive as people name it: its label, else its device.
std::string DisplayName(const TDrive& drive);

// Whether UDisks2 answers on the system bus, started on demand where the bus can start it.
// False, with error set to the user text saying it is not running, where there is no
// system bus or no one owns the name org.freedesktop.UDisks2.
bool ServiceRunning(std::string& error);

// Every file system UDisks2 knows, offered or not, in the order of their object paths.
// False with error set when the service is not running or does not answer.
bool ListFileSystems(std::vector<TDrive>& out, std::string& error);

// The devices no offered drive may hold: st_dev of each path (sources, "/", the home folder).
// Paths that cannot be read are left out.
std::vector<std::uint64_t> ProtectedDevices(const std::vector<std::string>& paths);

// ProtectedDevices of the sources, "/" and the home folder.
std::vector<std::uint64_t> ProtectedDevicesFor(const std::vector<std::string>& sources);

// Which loop devices count as removable drives: a test switch, the environment variable
// FANOUT_DRIVES_INCLUDE_LOOP. "1": every loop device; a folder: those whose backing file lies
// in it (so a test takes only its own sticks on a machine where others use loop devices);
// unset: none. UDisks2 marks loop devices root set up as system devices; that mark is then
// not held against them. Nothing else changes.
struct TLoopDevices {
    bool Included = false;
    std::string Folder; // empty: any backing file
};
TLoopDevices LoopDevicesFromEnvironment();

// The file systems of all that are offered, in its order: not read-only, not HintSystem, not
// HintIgnore, not a loop device (unless loops admits it), and none that is or shares a drive with
// a file system holding one of the protected devices. readOnly, where given, gets those that
// would be offered but cannot be written to, so that the user is told why they are not.
std::vector<TDrive> DrivesOffered(const std::vector<TDrive>& all, const std::vector<std::uint64_t>& protectedDevices,
                                  const TLoopDevices& loops, std::vector<TDrive>* readOnly = nullptr);

// The drives offered now (ListFileSystems and DrivesOffered, with the sources, "/" and the
// home folder protected, loop devices as LoopDevicesFromEnvironment says).
bool OfferedDrives(const std::vector<std::string>& sources, std::vector<TDrive>& out, std::string& error,
                   std::vector<TDrive>* readOnly = nullptr);

// Mounts drive's file system without asking the user anything (Filesystem.Mount with
// auth.no_user_interaction) and fills its MountPoints, MountedDevice and free space. One
// already mounted is left as it is. False with error (a user text naming the drive) on failure.
bool Mount(TDrive& drive, std::string& error);

// Unmounts every mount of drive's file system (Filesystem.Unmount); the data is on the
// disk when it returns. False with error on failure.
bool Unmount(const TDrive& drive, std::string& error);

// After Unmount, makes the drive safe to pull: Drive.PowerOff when powerOff is asked and the
// drive can, else Drive.Eject where it is ejectable; nothing for a drive that has neither
// (a loop device). False with error on failure.
bool Release(const TDrive& drive, bool powerOff, std::string& error);

// The free space of folder by statvfs; false when it cannot be read.
bool FreeSpace(const std::string& folder, std::uint64_t& free);

} // namespace fanout::drives
