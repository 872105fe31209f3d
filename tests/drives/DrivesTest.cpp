// The drive layer without a daemon: which file systems are offered (the filter, on records
// as UDisks2 reports them), the loop-device test switch, and every call saying plainly that
// UDisks2 is not running where there is no system bus. The daemon itself is drives_test.sh's.
#include "DriveWatch.h"
#include "Drives.h"
#include "UserTexts.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>

using namespace fanout::drives;

namespace {

// A USB stick's file system, offered as it is; each row changes what its name says.
TDrive Stick(const std::string& name)
{
    TDrive d;
    d.ObjectPath = "/org/freedesktop/UDisks2/block_devices/" + name;
    d.Device = "/dev/" + name;
    d.Label = name;
    d.FsType = "vfat";
    // ORing in 1 keeps the number odd, so it stays nonzero even when the hash of the name is 0.
    d.DeviceNumber = std::hash<std::string>()(name) | 1; // one per name, never 0
    // Only the first three characters pick the drive: "sdb1" and "sdb2" both get "stick_sdb", so
    // they count as partitions of one stick, and "loop0" gets "stick_loo".
    d.DriveObject = "/org/freedesktop/UDisks2/drives/stick_" + name.substr(0, 3);
    d.Removable = true;
    d.CanPowerOff = d.Ejectable = true;
    return d;
}

// Collects the labels in the given order. Stick sets each label to its name, so these are the
// names the rows were made from.
std::vector<std::string> Names(const std::vector<TDrive>& drives)
{
    std::vector<std::string> names;
    for (const TDrive& d : drives)
        names.push_back(d.Label);
    return names;
}

} // namespace

// Each row changes one field of an otherwise offered stick. All rows go through together, so the
// order of what is offered can be checked as well.
TEST(DrivesOffered, WhatUDisks2OffersTheUserOnly)
{
    struct TRow {
        const char* What;
        TDrive Drive;
        bool Offered;
    };
    // Takes the drive by value and returns the changed copy, so each row's change touches only
    // that row's drive.
    auto with = [](TDrive d, auto change) {
        change(d);
        return d;
    };
    const std::vector<TRow> rows = {
        {"a stick", Stick("sdb1"), true},
        {"a fixed disk UDisks2 still offers", with(Stick("sdc1"), [](TDrive& d) { d.Removable = false; }), true},
        {"a system file system", with(Stick("sdd1"), [](TDrive& d) { d.HintSystem = true; }), false},
        {"one UDisks2 says to ignore", with(Stick("sde1"), [](TDrive& d) { d.HintIgnore = true; }), false},
        {"a read-only one", with(Stick("sdf1"), [](TDrive& d) { d.ReadOnly = true; }), false},
        {"no file system type", with(Stick("sdg1"), [](TDrive& d) { d.FsType.clear(); }), false},
        {"a loop device",
         with(Stick("loop0"),
              [](TDrive& d) {
                  d.IsLoop = true;
                  d.HintSystem = true; // as UDisks2 marks one root set up
                  d.DriveObject = "/";
              }),
         false},
    };
    std::vector<TDrive> all;
    for (const TRow& row : rows)
        all.push_back(row.Drive);
    // No protected devices and no loop switch, so only each record's own fields decide.
    const std::vector<TDrive> offered = DrivesOffered(all, {}, {});
    const std::vector<std::string> names = Names(offered);
    for (const TRow& row : rows) {
        // Labels are unique across the rows, so a count above zero means this row's drive was
        // offered.
        const bool found = std::count(names.begin(), names.end(), row.Drive.Label) > 0;
        EXPECT_EQ(found, row.Offered) << row.What;
    }
    EXPECT_EQ(Names(offered), (std::vector<std::string>{"sdb1", "sdc1"})) << "in the order UDisks2 listed them";
}

// The source's drive object is "stick_sdb", which sdb2 shares, so the sibling goes too. 0x1234
// matches sdc1 only through MountedDevice. loop1 and loop2 share the drive object "/", yet loop1
// stays offered.
TEST(DrivesOffered, NeverOneHoldingASourceTheRootOrHomeNorItsDriveSiblings)
{
    TDrive source = Stick("sdb1");          // holds a source, by its device number
    TDrive sibling = Stick("sdb2");         // another partition of the same stick
    TDrive mounted = Stick("sdc1");         // holds one by its mount (btrfs: st_dev is not the device's)
    mounted.MountedDevice = 0x1234;
    TDrive other = Stick("sdd1");
    TDrive loopish = Stick("loop1");        // no drive: the drive of "/" protects nothing else
    loopish.DriveObject = "/";
    TDrive loopSource = Stick("loop2");
    loopSource.DriveObject = "/";
    const std::vector<TDrive> all = {source, sibling, mounted, other, loopish, loopSource};
    const std::vector<std::uint64_t> protectedDevices = {source.DeviceNumber, 0x1234, loopSource.DeviceNumber};
    EXPECT_EQ(Names(DrivesOffered(all, protectedDevices, {})), (std::vector<std::string>{"sdd1", "loop1"}));
    // With an empty protected list, all six come back in input order.
    EXPECT_EQ(Names(DrivesOffered(all, {}, {})), Names(all)) << "nothing protected, nothing left out";
}

TEST(DrivesOffered, LoopDevicesOnlyByTheTestSwitchAndItsFolder)
{
    // Built like a loop device that a test sets up as root: marked as a system one and with "/" as
    // its drive.
    auto loop = [](const std::string& name, const std::string& backing) {
        TDrive d = Stick(name);
        d.IsLoop = true;
        d.HintSystem = true;
        d.DriveObject = "/";
        d.BackingFile = backing;
        return d;
    };
    // "/tmp/t/sticksb.img" begins with the text "/tmp/t/sticks" but is not inside that folder. The
    // folder rows below offer only loop0, so the folder is matched as a folder and not as a string
    // prefix, with or without a trailing slash.
    const std::vector<TDrive> all = {loop("loop0", "/tmp/t/sticks/a.img"), loop("loop1", "/tmp/t/sticksb.img"),
                                     loop("loop2", "/srv/images/c.img"), Stick("sdb1"),
                                     [] {
                                         TDrive system = Stick("sda1");
                                         system.HintSystem = true;
                                         return system;
                                     }()};
    // With the switch on and no folder, all three loop devices are offered. sda1, marked as a
    // system one but not a loop device, is never offered.
    struct TRow {
        TLoopDevices Loops;
        std::vector<std::string> Offered;
    } rows[] = {
        {{}, {"sdb1"}},
        {{true, ""}, {"loop0", "loop1", "loop2", "sdb1"}},
        {{true, "/tmp/t/sticks"}, {"loop0", "sdb1"}},
        {{true, "/tmp/t/sticks/"}, {"loop0", "sdb1"}},
        {{true, "/srv"}, {"loop2", "sdb1"}},
    };
    for (const TRow& row : rows)
        EXPECT_EQ(Names(DrivesOffered(all, {}, row.Loops)), row.Offered)
            << "FANOUT_DRIVES_INCLUDE_LOOP as " << row.Loops.Included << " '" << row.Loops.Folder
            << "': the system mark is held against every other file system still";
}

// Unset, empty and "0" leave loop devices out. "1" takes them from any folder, and a path takes
// them from that folder.
TEST(LoopDevicesFromEnvironment, OneAFolderOrNothing)
{
    struct TRow {
        const char* Value; // nullptr: unset
        bool Included;
        std::string Folder;
    } rows[] = {{nullptr, false, ""}, {"", false, ""}, {"0", false, ""}, {"1", true, ""}, {"/", true, "/"}};
    for (const TRow& row : rows) {
        if (row.Value)
            ::setenv("FANOUT_DRIVES_INCLUDE_LOOP", row.Value, 1);
        else
            ::unsetenv("FANOUT_DRIVES_INCLUDE_LOOP");
        const TLoopDevices loops = LoopDevicesFromEnvironment();
        EXPECT_EQ(loops.Included, row.Included) << (row.Value ? row.Value : "unset");
        EXPECT_EQ(loops.Folder, row.Folder) << (row.Value ? row.Value : "unset");
    }
    ::unsetenv("FANOUT_DRIVES_INCLUDE_LOOP");
}

TEST(ProtectedDevices, TheDevicesOfThePathsThatCanBeRead)
{
    struct stat root {};
    ASSERT_EQ(::stat("/", &root), 0);
    // The path that cannot be read adds nothing, so only the root's device is left.
    EXPECT_EQ(ProtectedDevices({"/", "/no/such/path"}), std::vector<std::uint64_t>{root.st_dev});
    // No extra paths, but the root and home are still added.
    const std::vector<std::uint64_t> withHome = ProtectedDevicesFor({});
    EXPECT_NE(std::find(withHome.begin(), withHome.end(), root.st_dev), withHome.end()) << "the root is always protected";
}

// Runs first of the tests that talk to D-Bus: the bus address is read once, on first use.
TEST(NoService, EveryCallSaysUDisks2IsNotRunning)
{
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/fanout-no-bus", 1);
    // QCoreApplication keeps references to argc and argv, so they are static to outlive app.
    static int argc = 1;
    static char name[] = "drives_tests";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const std::string missing = fanout::texts::kDrivesServiceMissing;

    // Each error is cleared before the next call, so each match shows that this call set the
    // message itself.
    std::string error;
    EXPECT_FALSE(ServiceRunning(error));
    EXPECT_EQ(error, missing);
    std::vector<TDrive> drives;
    error.clear();
    EXPECT_FALSE(ListFileSystems(drives, error));
    EXPECT_EQ(error, missing);
    error.clear();
    EXPECT_FALSE(OfferedDrives({}, drives, error));
    EXPECT_EQ(error, missing);
    TDrive stick = Stick("sdb1");
    error.clear();
    EXPECT_FALSE(Mount(stick, error));
    EXPECT_EQ(error, missing);
    error.clear();
    EXPECT_FALSE(Unmount(stick, error));
    EXPECT_EQ(error, missing);
    error.clear();
    EXPECT_FALSE(Release(stick, true, error));
    EXPECT_EQ(error, missing);
    // A watch made with empty arguments must fail at Start the same way the one-shot calls do.
    TDriveWatch watch({}, {});
    error.clear();
    EXPECT_FALSE(watch.Start(false, error));
    EXPECT_EQ(error, missing);
}
