#!/usr/bin/env bash
# The window's removable drives with the real UDisks2: a private system bus (dbus-daemon
# with a config of this test's own), udisksd on it, and small ext4 images the window's
# tests plug in as sticks (loop devices through udisksctl); then the window's drive tests
# (ui_tests, Window.Drives*), which find the images through FANOUT_TEST_STICKS. Only the
# test's own loop devices count as drives (FANOUT_DRIVES_INCLUDE_LOOP names its folder).
# Exits 77 (skipped) where there are no loop devices or udisksd cannot start.
set -u
UI_TESTS=$1
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root (loop devices, mounts)"
for tool in dbus-daemon dbus-send udisksctl udevadm losetup mkfs.ext4 findmnt; do
    command -v $tool >/dev/null || skip "$tool is missing (Debian: udisks2, dbus, e2fsprogs, util-linux)"
done
UDISKSD=/usr/libexec/udisks2/udisksd
UDEVD=/lib/systemd/systemd-udevd
[ -x $UDISKSD ] || skip "$UDISKSD is missing (udisks2)"
losetup -f >/dev/null 2>&1 || skip "no free loop device here"

T=$(mktemp -d /tmp/fanout-ui-drives-XXXXXX)
BUS_PID= UDISKS_PID= UDEV_PID=
cleanup() {
    for img in "$T"/img/*.img; do
        for dev in $(losetup -n -O NAME -j "$img" 2>/dev/null); do
            for mp in $(findmnt -n -o TARGET -S "$dev" 2>/dev/null); do umount -l "$mp"; done
            losetup -d "$dev" 2>/dev/null
        done
    done
    [ -n "$UDISKS_PID" ] && kill "$UDISKS_PID" 2>/dev/null
    [ -n "$BUS_PID" ] && kill "$BUS_PID" 2>/dev/null
    [ -n "$UDEV_PID" ] && kill "$UDEV_PID" 2>/dev/null
    rm -rf "$T"
}
trap cleanup EXIT

mkdir -p "$T/img"
for name in A B C D; do
    truncate -s 48M "$T/img/$name.img" && mkfs.ext4 -q -L "STICK$name" "$T/img/$name.img" ||
        skip "cannot make an ext4 image"
done
cat > "$T/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$T/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
CONF
out=$(dbus-daemon --config-file="$T/bus.conf" --fork --print-address=1 --print-pid=1) || skip "dbus-daemon cannot start"
export DBUS_SYSTEM_BUS_ADDRESS=$(echo "$out" | sed -n 1p)
BUS_PID=$(echo "$out" | sed -n 2p)
export FANOUT_DRIVES_INCLUDE_LOOP=$T/img FANOUT_TEST_STICKS=$T/img

# udisksd learns of loop devices from udev's database; start udevd where none runs.
if ! udevadm control --ping -t 2 >/dev/null 2>&1; then
    [ -x $UDEVD ] || skip "no udev here and $UDEVD is missing (udev)"
    $UDEVD --daemon 2>"$T/udevd.log" || skip "systemd-udevd cannot start: $(cat "$T/udevd.log")"
    UDEV_PID=$(pgrep -nx systemd-udevd)
    udevadm trigger --action=add --subsystem-match=block --sysname-match='loop*' && udevadm settle -t 20
fi
$UDISKSD > "$T/udisksd.log" 2>&1 &
UDISKS_PID=$!
ready() {
    dbus-send --system --print-reply --dest=org.freedesktop.UDisks2 /org/freedesktop/UDisks2/Manager \
        org.freedesktop.DBus.Properties.Get string:org.freedesktop.UDisks2.Manager string:Version >/dev/null 2>&1
}
for _ in $(seq 100); do
    ready && break
    kill -0 $UDISKS_PID 2>/dev/null || break
    sleep 0.1
done
ready || skip "udisksd cannot start here: $(tail -3 "$T/udisksd.log")"

QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$T/config "$UI_TESTS" --gtest_filter='Window.DrivesAdded*:Window.DrivesCopied*:Window.DrivesPulled*'
