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
. "$(cd "$(dirname "$0")/.." && pwd)/support/udisks_env.sh"
udisks_can_run

T=$(mktemp -d /tmp/fanout-ui-drives-XXXXXX)
cleanup() {
    release_images "$T"/img/*.img
    stop_daemons
    rm -rf "$T"
}
trap cleanup EXIT

make_sticks "$T/img" A B C D
start_bus
export FANOUT_DRIVES_INCLUDE_LOOP=$T/img FANOUT_TEST_STICKS=$T/img
start_udisks

QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$T/config "$UI_TESTS" --gtest_filter='Window.DrivesAdded*:Window.DrivesCopied*:Window.DrivesPulled*:Window.DrivesLeftOut*:Window.DrivesBoard*'
