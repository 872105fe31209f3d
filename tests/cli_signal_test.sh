#!/usr/bin/env bash
# fanout-cli stopped by real signals while it writes onto a slow (rate-limited FUSE)
# destination: exit 130/143/129, the file in progress discarded, what was done kept, the
# report saying where it stopped; a second SIGINT ends at once. Exits 77 (skipped) where no
# FUSE file system can be mounted.
set -u
CLI=$1
HERE=$(cd "$(dirname "$0")" && pwd)
T=$(mktemp -d)
cleanup() { fusermount3 -u "$T/mnt" 2>/dev/null || fusermount -u "$T/mnt" 2>/dev/null; rm -rf "$T"; }
trap cleanup EXIT
if [ ! -e /dev/fuse ] || ! /usr/bin/python3 -c 'import fusepy' 2>/dev/null; then
    echo "SKIP: no FUSE or no python3-fusepy here"; exit 77
fi
mkdir -p "$T/root" "$T/mnt"
/usr/bin/python3 "$HERE/support/ratelimitfs.py" "$T/root" "$T/mnt" --write-rate 4000000 2>"$T/fs.log" &
for _ in $(seq 50); do mountpoint -q "$T/mnt" && break; sleep 0.1; done
if ! mountpoint -q "$T/mnt"; then echo "SKIP: cannot mount FUSE here: $(cat "$T/fs.log")"; exit 77; fi

pass=0 fail=0
# Waits (up to 30 s) until the copy of big.bin is under way: first.bin is in place (when
# it is copied too) and a partial file is there.
in_progress() {
    for _ in $(seq 300); do
        if { [ "${2:-}" != first ] || cmp -s "$T/first.bin" "$T/root/first.bin"; } &&
            ls -A "$T/root" 2>/dev/null | grep -q fanout-partial; then
            return 0
        fi
        kill -0 "$1" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
check() { if [ "$2" = "$3" ]; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAIL: $1 (got $2, want $3)"; fi; }
head -c 100000 /dev/urandom > "$T/first.bin"
head -c 16000000 /dev/urandom > "$T/big.bin"

for pair in INT:130 TERM:143 HUP:129; do
    sig=${pair%%:*} want=${pair##*:}
    rm -rf "${T:?}/root/"* "$T/root/".fanout-partial-* 2>/dev/null
    "$CLI" -p overwrite --progress none -t "$T/mnt" "$T/first.bin" "$T/big.bin" >"$T/out" 2>&1 &
    pid=$!
    in_progress $pid first
    check "SIG$sig came while big.bin was copied" $? 0
    kill -"$sig" $pid
    wait $pid
    check "SIG$sig exit status" $? "$want"
    check "SIG$sig keeps what was done" "$(cmp -s "$T/first.bin" "$T/root/first.bin" && echo same)" same
    check "SIG$sig leaves no partial file" "$(ls -A "$T/root" | grep -c fanout-partial)" 0
    check "SIG$sig leaves no half file" "$(ls -A "$T/root" | grep -c big.bin)" 0
    check "SIG$sig report names the place" "$(grep -c "复制工作已停止，停在 .*big.bin" "$T/out")" 1
done

# Twice SIGINT: the program ends at once, by the signal itself.
"$CLI" -p overwrite --progress none -t "$T/mnt" "$T/big.bin" >"$T/out" 2>&1 &
pid=$!
in_progress $pid
kill -INT $pid; kill -INT $pid
wait $pid
check "second SIGINT ends at once" $? 130

# A stop signal in the first moments, while the lists are still being built (the source's
# name looked up on a share slow to answer): a stop like any other, with its result row.
mkdir -p "$T/slowroot" "$T/slow" "$T/early"
echo hand-out > "$T/slowroot/a.txt"
/usr/bin/python3 "$HERE/support/ratelimitfs.py" "$T/slowroot" "$T/slow" --latency 1 2>"$T/slowfs.log" &
for _ in $(seq 50); do mountpoint -q "$T/slow" && break; sleep 0.1; done
"$CLI" --progress json -t "$T/early" "$T/slow/a.txt" >"$T/out" 2>&1 &
pid=$!
# Until the program waits on the share (its first look at the source).
for _ in $(seq 100); do grep -qE "fuse|request_wait" "/proc/$pid/wchan" 2>/dev/null && break; sleep 0.05; done
kill -TERM $pid
wait $pid
check "SIGTERM while the lists are built: exit status" $? 143
check "SIGTERM while the lists are built: the result row" \
    "$(grep -c '^{"type":"result","status":"stopped","exit_status":143,' "$T/out")" 1
check "SIGTERM while the lists are built: nothing copied" "$(ls -A "$T/early")" ""
fusermount3 -u "$T/slow" 2>/dev/null || fusermount -u "$T/slow"

echo "cli signals: $pass passed, $fail failed"
[ "$fail" = 0 ]
