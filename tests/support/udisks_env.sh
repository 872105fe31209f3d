# The real UDisks2 for a test script, sourced by it: a private system bus (dbus-daemon with
# a config of the test's own), udevd where none runs, udisksd on that bus, and small ext4
# images the test plugs in as sticks through loop devices. The script defines skip() (exit
# 77 with its reason) and T (its own folder) before using these.

UDISKSD=/usr/libexec/udisks2/udisksd
UDEVD=/lib/systemd/systemd-udevd
BUS_PID= UDISKS_PID= UDEV_PID=

# Skips where the machine cannot give what the daemons need.
udisks_can_run() {
    [ "$(id -u)" = 0 ] || skip "needs root (loop devices, mounts)"
    local tool
    for tool in dbus-daemon dbus-send udisksctl udevadm losetup mkfs.ext4 findmnt; do
        command -v $tool >/dev/null || skip "$tool is missing (Debian: udisks2, dbus, e2fsprogs, util-linux)"
    done
    [ -x $UDISKSD ] || skip "$UDISKSD is missing (udisks2)"
    losetup -f >/dev/null 2>&1 || skip "no free loop device here"
}

# make_sticks FOLDER NAME...: an ext4 image FOLDER/NAME.img labelled STICKNAME for each.
make_sticks() {
    local folder=$1 name
    shift
    mkdir -p "$folder"
    for name in "$@"; do
        truncate -s 48M "$folder/$name.img" && mkfs.ext4 -q -L "STICK$name" "$folder/$name.img" ||
            skip "cannot make an ext4 image"
    done
}

# release_images IMAGE...: unmounts and deletes every loop device holding one of them.
release_images() {
    local img dev mp
    for img in "$@"; do
        for dev in $(losetup -n -O NAME -j "$img" 2>/dev/null); do
            for mp in $(findmnt -n -o TARGET -S "$dev" 2>/dev/null); do umount -l "$mp"; done
            losetup -d "$dev" 2>/dev/null
        done
    done
}

# Stops what start_bus and start_udisks started.
stop_daemons() {
    [ -n "$UDISKS_PID" ] && kill "$UDISKS_PID" 2>/dev/null
    [ -n "$BUS_PID" ] && kill "$BUS_PID" 2>/dev/null
    [ -n "$UDEV_PID" ] && kill "$UDEV_PID" 2>/dev/null
}

# The private system bus, every name ownable and every call allowed; exports its address.
start_bus() {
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
    local out
    out=$(dbus-daemon --config-file="$T/bus.conf" --fork --print-address=1 --print-pid=1) || skip "dbus-daemon cannot start"
    DBUS_SYSTEM_BUS_ADDRESS=$(echo "$out" | sed -n 1p)
    export DBUS_SYSTEM_BUS_ADDRESS
    BUS_PID=$(echo "$out" | sed -n 2p)
}

# udisksd on the private bus, once its manager answers; udevd first where none runs, as
# udisksd learns of loop devices from udev's database.
start_udisks() {
    if ! udevadm control --ping -t 2 >/dev/null 2>&1; then
        [ -x $UDEVD ] || skip "no udev here and $UDEVD is missing (udev)"
        $UDEVD --daemon 2>"$T/udevd.log" || skip "systemd-udevd cannot start: $(cat "$T/udevd.log")"
        UDEV_PID=$(pgrep -nx systemd-udevd)
        # The loop devices were there before udevd: their "add" again, so udev's database has them.
        udevadm trigger --action=add --subsystem-match=block --sysname-match='loop*' && udevadm settle -t 20
    fi
    $UDISKSD > "$T/udisksd.log" 2>&1 &
    UDISKS_PID=$!
    local _
    for _ in $(seq 100); do
        udisks_ready && return 0
        kill -0 $UDISKS_PID 2>/dev/null || break
        sleep 0.1
    done
    udisks_ready || skip "udisksd cannot start here: $(tail -3 "$T/udisksd.log")"
}

udisks_ready() {
    dbus-send --system --print-reply --dest=org.freedesktop.UDisks2 /org/freedesktop/UDisks2/Manager \
        org.freedesktop.DBus.Properties.Get string:org.freedesktop.UDisks2.Manager string:Version >/dev/null 2>&1
}
