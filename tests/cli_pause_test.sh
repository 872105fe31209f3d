#!/usr/bin/env bash
# fanout-cli paused by SIGTSTP (Ctrl-Z) and resumed by SIGCONT (fg) while it writes onto a
# slow (rate-limited FUSE) destination: it stops as a stopped job does, then goes on and
# ends as an unpaused run, its seconds leaving the pause out; a stop while paused stops.
# Exits 77 (skipped) where no FUSE file system can be mounted.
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
check() { if [ "$2" = "$3" ]; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAIL: $1 (got $2, want $3)"; fi; }
# Waits (up to 30 s) until a partial file is in the destination: the copy is under way.
in_progress() {
    for _ in $(seq 300); do
        ls -A "$T/root" 2>/dev/null | grep -q fanout-partial && return 0
        kill -0 "$1" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
# The process's state letter (T: stopped), waited for (up to 10 s) to become $2.
state_becomes() {
    for _ in $(seq 100); do
        [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = "$2" ] && return 0
        sleep 0.1
    done
    return 1
}
head -c 12000000 /dev/urandom > "$T/big.bin"

# Paused, held for at least 3 s, resumed: the copy is whole and its seconds leave the pause out.
start=$(date +%s.%N)
"$CLI" -p overwrite --progress json -t "$T/mnt" "$T/big.bin" >"$T/out" 2>"$T/err" &
pid=$!
in_progress $pid
check "the copy was under way" $? 0
kill -TSTP $pid
state_becomes $pid T
check "SIGTSTP stops the program" $? 0
sleep 3
check "still stopped while paused" "$(awk '{print $3}' "/proc/$pid/stat")" T
kill -CONT $pid
wait $pid
check "resumed run exit status" $? 0
wall=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')
check "resumed run copied the whole file" "$(cmp -s "$T/big.bin" "$T/root/big.bin" && echo same)" same
check "no partial file left" "$(ls -A "$T/root" | grep -c fanout-partial)" 0
seconds=$(grep -o '"seconds":[0-9.]*' "$T/out" | tail -1 | cut -d: -f2)
# The pause lasted 3 s at least; the run's own seconds are the wall time less that.
check "the closing seconds leave the pause out ($seconds of $wall)" \
    "$(awk -v s="${seconds:-0}" -v w="$wall" 'BEGIN { print (s > 0 && s <= w - 2.5) ? 1 : 0 }')" 1

# A stop while paused stops: SIGINT waits, as every signal does, until the program goes on.
rm -rf "${T:?}/root/"* "$T/root/".fanout-partial-* 2>/dev/null
"$CLI" -p overwrite --progress none -t "$T/mnt" "$T/big.bin" >"$T/out" 2>&1 &
pid=$!
in_progress $pid
kill -TSTP $pid
state_becomes $pid T
check "SIGTSTP stops the program (second run)" $? 0
kill -INT $pid
kill -CONT $pid
wait $pid
check "stopped while paused: exit status" $? 130
check "stopped while paused: no partial file" "$(ls -A "$T/root" | grep -c fanout-partial)" 0
check "stopped while paused: no half file" "$(ls -A "$T/root" | grep -c big.bin)" 0
check "stopped while paused: the report names the place" "$(grep -c "复制工作已停止，停在 .*big.bin" "$T/out")" 1

echo "cli pause: $pass passed, $fail failed"
[ "$fail" = 0 ]
