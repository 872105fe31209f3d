#!/usr/bin/env bash
# Removable drives with the real UDisks2: a private system bus (dbus-daemon with a config of
# this test's own), udisksd on it, and loop devices holding small ext4 images as sticks
# (udisksctl loop-setup plugs one in). FANOUT_DRIVES_INCLUDE_LOOP names this test's folder
# of images, so only its own loop devices count as drives on a machine where others use
# loop devices too.
#   - without UDisks2 (no bus, or no owner of its name) the drive options say it is not
#     running and exit 2; a copy to a folder works as before;
#   - --drives copies to every stick, mounted or not (mounting it), and to no other loop
#     device; --drives --dry-run mounts nothing;
#   - --watch copies to a stick plugged in after it started, then unmounts it; sticks there
#     before are left alone; one JSON row per drive as it starts and ends;
#   - a stick pulled out mid-copy (lazily unmounted and its loop device deleted, as the
#     system sees a pulled stick) fails with "the drive was removed", the other finishes;
#   - --watch stopped as a job (SIGTSTP) mid-copy resumes on SIGCONT and finishes the stick;
#   - --watch with no drive being copied exits 0 on two SIGINTs at once, twelve runs together.
# Exits 77 (skipped) where there are no loop devices or udisksd cannot start.
set -u
CLI=$1
HERE=$(cd "$(dirname "$0")/.." && pwd)
skip() { echo "SKIP: $*"; exit 77; }
. "$HERE/support/udisks_env.sh"
udisks_can_run

T=$(mktemp -d /tmp/fanout-drives-XXXXXX)
FUSE_MNT=
cleanup() {
    [ -n "$FUSE_MNT" ] && { fusermount3 -u "$FUSE_MNT" 2>/dev/null || umount -l "$FUSE_MNT" 2>/dev/null; }
    for pid in $(cat "$T"/*.pid 2>/dev/null); do kill "$pid" 2>/dev/null; done
    release_images "$T"/img/*.img "$T"/elsewhere/*.img
    stop_daemons
    rm -rf "$T"
}
trap cleanup EXIT

pass=0 fail=0
check() { if [ "$2" = "$3" ]; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAIL: $1 (got '$2', want '$3')"; fi; }
has() { if grep -qF -- "$3" "$2"; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAIL: $1: '$3' not in:"; cat "$2"; fi; }
MISSING="磁盘服务 UDisks2 未运行，无法使用可移动磁盘"

mkdir -p "$T/src/docs" "$T/out"
echo handout > "$T/src/docs/handout.txt"
head -c 300000 /dev/urandom > "$T/src/docs/slides.pdf"
make_sticks "$T/img" A B C D E F G H
# A loop device outside the test's folder: never a drive of this test.
mkdir -p "$T/elsewhere" && truncate -s 48M "$T/elsewhere/other.img" && mkfs.ext4 -q -L OTHER "$T/elsewhere/other.img"

start_bus
export FANOUT_DRIVES_INCLUDE_LOOP=$T/img

# --- Without UDisks2 ---------------------------------------------------------------------
for args in "--drives" "--watch" "--drives --watch --power-off"; do
    # shellcheck disable=SC2086
    timeout 20 "$CLI" "$T/src/docs" $args > "$T/o" 2> "$T/e"
    check "$args without UDisks2 on the bus: exit" $? 2
    has "$args without UDisks2 on the bus" "$T/e" "$MISSING"
done
DBUS_SYSTEM_BUS_ADDRESS=unix:path=$T/no-bus timeout 20 "$CLI" "$T/src/docs" --drives > "$T/o" 2> "$T/e"
check "--drives without a system bus: exit" $? 2
has "--drives without a system bus" "$T/e" "$MISSING"
timeout 20 "$CLI" "$T/src/docs" -t "$T/out" > "$T/o" 2> "$T/e"
check "a copy to a folder without UDisks2: exit" $? 0
check "a copy to a folder without UDisks2: the file" "$(cat "$T/out/docs/handout.txt" 2>/dev/null)" handout

# --- UDisks2 on the private bus ----------------------------------------------------------
start_udisks

# plug IMAGE: sets up a loop device for it through UDisks2; prints the device.
plug() {
    local line
    line=$(udisksctl loop-setup --no-user-interaction -f "$1") || { echo "setup: loop-setup $1 failed" >&2; return 1; }
    line=${line##* as }
    echo "${line%.}"
}
# mount_of DEVICE: where it is mounted now (empty when it is not).
mount_of() { findmnt -n -o TARGET -S "$1" | head -1; }
# wait_for FILE TEXT [PID]: until FILE holds TEXT (30 s at most, or until PID ends).
wait_for() {
    for _ in $(seq 300); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        [ -n "${3:-}" ] && ! kill -0 "$3" 2>/dev/null && return 1
        sleep 0.1
    done
    return 1
}
# stop PID: SIGINT, then its exit status.
stop() { kill -INT "$1"; wait "$1"; }

devA=$(plug "$T/img/A.img") && devB=$(plug "$T/img/B.img") && devO=$(plug "$T/elsewhere/other.img") ||
    skip "UDisks2 cannot set up loop devices here"
udisksctl mount --no-user-interaction -b "$devA" >/dev/null || skip "UDisks2 cannot mount here"
mpA=$(mount_of "$devA")

# --- --drives ----------------------------------------------------------------------------
timeout 60 "$CLI" "$T/src/docs" --drives --dry-run > "$T/o" 2> "$T/e"
check "--drives --dry-run: exit" $? 0
has "--drives --dry-run previews the mounted stick" "$T/o" "$mpA"
check "--drives --dry-run mounts nothing" "$(mount_of "$devB")" ""

timeout 60 "$CLI" "$T/src/docs" --drives --sync > "$T/o" 2> "$T/e"
check "--drives: exit" $? 0
mpB=$(mount_of "$devB")
check "--drives mounts the stick that was not mounted" "$([ -n "$mpB" ] && echo mounted)" mounted
check "--drives: the mounted stick got the files" "$(cat "$mpA/docs/handout.txt" 2>/dev/null)" handout
check "--drives: the stick it mounted got the files" "$(cmp "$mpB/docs/slides.pdf" "$T/src/docs/slides.pdf" && echo same)" same
check "--drives leaves a loop device outside the test's folder alone" "$(mount_of "$devO")" ""
check "--drives keeps the sticks mounted" "$(mount_of "$devA")" "$mpA"

env -u FANOUT_DRIVES_INCLUDE_LOOP timeout 60 "$CLI" "$T/src/docs" --drives > "$T/o" 2> "$T/e"
check "--drives without the loop switch: no drive, nothing to copy into" $? 2
has "--drives without the loop switch" "$T/e" "没有可用的可移动磁盘"

timeout 20 "$CLI" "$T/src/docs" --watch -t "$T/out" > "$T/o" 2> "$T/e"
check "--watch with --to: exit" $? 2
timeout 20 "$CLI" "$T/src/docs" --power-off --drives > "$T/o" 2> "$T/e"
check "--power-off without --watch: exit" $? 2

# --- --watch: a stick plugged in after the start -----------------------------------------
"$CLI" "$T/src/docs" --watch --progress json > "$T/w.out" 2> "$T/w.err" &
watch=$!
echo $watch > "$T/watch.pid"
wait_for "$T/w.err" "按 Ctrl+C 结束" $watch || echo "FAIL: --watch never said it waits: $(cat "$T/w.err")"
devC=$(plug "$T/img/C.img")
wait_for "$T/w.out" '"state":"done"' $watch || wait_for "$T/w.out" '"state":"failed"' $watch
check "--watch: the stick plugged in is unmounted after" "$(mount_of "$devC")" ""
stop $watch
check "--watch ended by SIGINT with every drive done: exit" $? 0
check "--watch: rows, one started and one done, for the stick plugged in only" \
    "$(grep -c '"type":"drive"' "$T/w.out") $(grep -c "\"device\":\"$devC\"" "$T/w.out")" "2 2"
has "--watch: its started row" "$T/w.out" "{\"type\":\"drive\",\"device\":\"$devC\",\"label\":\"STICKC\""
has "--watch: its done row" "$T/w.out" '"state":"done","reason":""}'
has "--watch: the closing count" "$T/w.err" "完成 1 个磁盘，失败 0 个"
udisksctl mount --no-user-interaction -b "$devC" >/dev/null
mpC=$(mount_of "$devC")
check "--watch: the stick got the files" "$(cmp "$mpC/docs/slides.pdf" "$T/src/docs/slides.pdf" && echo same)" same
udisksctl unmount --no-user-interaction -b "$devC" >/dev/null

# --- --watch: Ctrl+C twice once every drive is done ------------------------------------------
# With no drive being copied a second SIGINT abandons nothing: the status still follows the
# drives (0), whenever the two land, also with many runs at once on a loaded machine.
pids=
for i in $(seq 12); do
    "$CLI" "$T/src/docs" --watch > "$T/x$i.out" 2> "$T/x$i.err" < /dev/null &
    pids="$pids $!"
    echo $! >> "$T/watch.pid"
done
i=0
for p in $pids; do i=$((i + 1)); wait_for "$T/x$i.err" "按 Ctrl+C 结束" $p; done
for p in $pids; do kill -INT $p; kill -INT $p; done
codes=
for p in $pids; do wait $p; codes="$codes $?"; done
check "--watch, no drive being copied, two SIGINTs: every exit" "$codes" "$(printf ' 0%.0s' $(seq 12))"

# --- A stick that cannot be written to, and one too small for the run ---------------------
# The read-only stick is said to be left out, and why, by --drives and by --watch; the small
# one, refused by the space question (No: no answer on stdin), says it was too small.
devG=$(udisksctl loop-setup --no-user-interaction -r -f "$T/img/G.img") && devG=${devG##* as } && devG=${devG%.}
timeout 60 "$CLI" "$T/src/docs" --drives --dry-run > "$T/o" 2> "$T/e"
has "--drives says a read-only stick is left out" "$T/e" "STICKG（$devG）：未使用：磁盘是只读的"
"$CLI" "$T/src/docs" --watch --progress json > "$T/r.out" 2> "$T/r.err" < /dev/null &
watch=$!
echo $watch > "$T/watch.pid"
wait_for "$T/r.err" "按 Ctrl+C 结束" $watch
udisksctl loop-delete --no-user-interaction -b "$devG"
devG=$(udisksctl loop-setup --no-user-interaction -r -f "$T/img/G.img") && devG=${devG##* as } && devG=${devG%.}
wait_for "$T/r.out" '"state":"left_out"' $watch
has "--watch says a read-only stick plugged in is left out" "$T/r.out" \
    "{\"type\":\"drive\",\"device\":\"$devG\",\"label\":\"STICKG\""
has "--watch: why it is left out" "$T/r.out" '"state":"left_out","reason":"磁盘是只读的"}'
stop $watch
check "--watch with only a read-only stick: exit" $? 0
udisksctl loop-delete --no-user-interaction -b "$devG"
head -c 60000000 /dev/urandom > "$T/big-for-a-stick.bin"
"$CLI" "$T/big-for-a-stick.bin" --watch > "$T/s.out" 2> "$T/s.err" < /dev/null &
watch=$!
echo $watch > "$T/watch.pid"
wait_for "$T/s.err" "按 Ctrl+C 结束" $watch
devH=$(plug "$T/img/H.img")
wait_for "$T/s.out" "STICKH（$devH）：失败" $watch
has "a stick too small says so" "$T/s.out" "STICKH（$devH）：失败：磁盘空间不足：需要 "
stop $watch
check "--watch with a stick too small: exit" $? 1
rm -f "$T/big-for-a-stick.bin"

# --- --watch: a stick pulled out mid-copy ------------------------------------------------
# A slow source (a rate-limited FUSE file system) keeps both copies under way long enough.
if [ -e /dev/fuse ] && /usr/bin/python3 -c 'import fusepy' 2>/dev/null; then
    mkdir -p "$T/slowroot" "$T/slow"
    head -c 12000000 /dev/urandom > "$T/slowroot/big.bin"
    /usr/bin/python3 "$HERE/support/ratelimitfs.py" "$T/slowroot" "$T/slow" --read-rate 4000000 \
        --read-count "$T/read-count" 2>"$T/fs.log" &
    echo $! > "$T/fuse.pid"
    for _ in $(seq 50); do mountpoint -q "$T/slow" && break; sleep 0.1; done
fi
if mountpoint -q "$T/slow" 2>/dev/null; then
    FUSE_MNT=$T/slow
    "$CLI" "$T/slow/big.bin" --watch > "$T/p.out" 2> "$T/p.err" &
    watch=$!
    echo $watch > "$T/watch.pid"
    wait_for "$T/p.err" "按 Ctrl+C 结束" $watch
    devD=$(plug "$T/img/D.img") && devE=$(plug "$T/img/E.img")
    wait_for "$T/p.out" "STICKD（$devD，48.0 MiB）：开始复制到" $watch
    mpD=$(mount_of "$devD")
    # Pulled once 2 MB of the 24 the two copies read are read: D is mid-copy.
    for _ in $(seq 300); do [ "$(cat "$T/read-count" 2>/dev/null || echo 0)" -gt 2000000 ] && break; sleep 0.1; done
    umount -l "$mpD" && udisksctl loop-delete --no-user-interaction -b "$devD"
    wait_for "$T/p.out" "STICKE（$devE）：" $watch
    wait_for "$T/p.out" "STICKD（$devD）：" $watch
    # Failed is sure; why (the drive gone, or the write's I/O error) is whichever the system
    # says first.
    has "a stick pulled mid-copy fails for that" "$T/p.out" "STICKD（$devD）：失败："
    has "the other stick finishes" "$T/p.out" "STICKE（$devE）：完成，可以拔出"
    stop $watch
    check "--watch with a stick pulled: exit" $? 1
    has "--watch with a stick pulled: the closing count" "$T/p.err" "完成 1 个磁盘，失败 1 个"
    udisksctl mount --no-user-interaction -b "$devE" >/dev/null
    check "the other stick got the whole file" "$(cmp "$(mount_of "$devE")/big.bin" "$T/slowroot/big.bin" && echo same)" same

    # --- --watch paused (Ctrl+Z) while a stick is copied to, then resumed (fg) -----------
    "$CLI" "$T/slow/big.bin" --watch > "$T/z.out" 2> "$T/z.err" &
    watch=$!
    echo $watch > "$T/watch.pid"
    wait_for "$T/z.err" "按 Ctrl+C 结束" $watch
    before=$(cat "$T/read-count" 2>/dev/null)
    before=${before:-0}
    devF=$(plug "$T/img/F.img")
    wait_for "$T/z.out" "STICKF（$devF，48.0 MiB）：开始复制到" $watch
    for _ in $(seq 300); do
        read=$(cat "$T/read-count" 2>/dev/null)
        [ "${read:-0}" -gt $((before + 1000000)) ] && break
        sleep 0.1
    done
    kill -TSTP $watch
    for _ in $(seq 50); do [ "$(awk '{print $3}' "/proc/$watch/stat" 2>/dev/null)" = T ] && break; sleep 0.1; done
    check "--watch: SIGTSTP stops the program mid-copy" "$(awk '{print $3}' "/proc/$watch/stat")" T
    sleep 2
    check "--watch: still stopped, the stick not done" "$(grep -c "STICKF（$devF）：" "$T/z.out")" 0
    kill -CONT $watch
    wait_for "$T/z.out" "STICKF（$devF）：" $watch
    has "--watch: resumed, the stick is done" "$T/z.out" "STICKF（$devF）：完成，可以拔出"
    stop $watch
    check "--watch paused and resumed: exit" $? 0
    udisksctl mount --no-user-interaction -b "$devF" >/dev/null
    check "--watch paused and resumed: the whole file" \
        "$(cmp "$(mount_of "$devF")/big.bin" "$T/slowroot/big.bin" && echo same)" same
else
    echo "SKIP (two cases): no FUSE or python3-fusepy here for a slow source, so no stick is pulled or paused mid-copy"
fi

echo "$pass passed, $fail failed"
[ $fail = 0 ]
