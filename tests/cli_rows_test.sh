#!/usr/bin/env bash
# fanout-cli --progress json read by a slow program while stop signals come: every row
# arrives whole (none lost, none torn), the result row's status agrees with the exit
# status, and a run whose walk had ended when the signals came is done (exit 0, every entry
# reported), never "stopped" after the fact.
set -u
CLI=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
pass=0 fail=0
check() { if [ "$2" = "$3" ]; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAIL: $1 (got '$2', want '$3')"; fi; }

# Enough rows to fill the pipe many times over: 3000 entry rows (some 400 KB) for a run
# stopped mid-walk; a result row as long, of 3000 names of one file left out (hard links,
# one file), written after the walk has ended.
mkdir -p "$T/src/folder" "$T/src/links"
long=a-file-with-a-rather-long-name-so-that-rows-fill-the-pipe
for i in $(seq 3000); do : > "$T/src/folder/$long-$i.txt"; done
echo one > "$T/src/links/$long"
for i in $(seq 2 3000); do ln "$T/src/links/$long" "$T/src/links/$long-$i"; done
printf '%s\n' "$T/src/links/$long"* > "$T/links.list"

# The reader takes nothing for a while, then a little at a time.
slow_reader() {
    /usr/bin/python3 - "$1" "$2" <<'PY'
import sys, time
with open(sys.argv[1], 'rb') as rows, open(sys.argv[2], 'wb') as out:
    time.sleep(1.5)
    while True:
        chunk = rows.read(2048)
        if not chunk:
            break
        out.write(chunk)
        time.sleep(0.002)
PY
}

# verdict OUT STATUS: what the rows say, as one line: "whole" when every line is a JSON
# object, the result row is the last and its exit status is STATUS; then its status and the
# count of entry rows.
verdict() {
    /usr/bin/python3 - "$1" "$2" <<'PY'
import json, sys
lines = open(sys.argv[1], 'rb').read().split(b'\n')
if lines[-1] != b'':
    print('torn last row'); sys.exit()
rows = []
for line in lines[:-1]:
    try:
        rows.append(json.loads(line))
    except ValueError:
        print('torn row:', line[:80]); sys.exit()
result = rows[-1]
if result.get('type') != 'result' or sum(r.get('type') == 'result' for r in rows) != 1:
    print('no single result row at the end'); sys.exit()
if result['exit_status'] != int(sys.argv[2]):
    print('exit status', sys.argv[2], 'but the row says', result['exit_status']); sys.exit()
print('whole', result['status'], sum(r.get('type') == 'entry' for r in rows), len(result['left_out']))
PY
}

# rows SIGNAL ARGS...: the program run with ARGS into an empty folder, its rows to the slow
# reader, and SIGNAL sent 20 times while it waits on the full pipe; sets status and said.
rows() {
    local sig=$1
    shift
    rm -rf "$T/d" && mkdir "$T/d" && rm -f "$T/rows" && mkfifo "$T/rows"
    slow_reader "$T/rows" "$T/out" &
    local reader=$!
    "$CLI" --progress json -t "$T/d" "$@" > "$T/rows" 2> "$T/err" &
    local pid=$!
    for _ in $(seq 200); do grep -q pipe "/proc/$pid/wchan" 2>/dev/null && break; sleep 0.01; done
    for _ in $(seq 20); do kill -"$sig" $pid 2>/dev/null; sleep 0.02; done
    wait $pid
    status=$?
    wait $reader
    said=$(verdict "$T/out" $status)
    [ -n "${VERBOSE:-}" ] && echo "SIG$sig: exit $status, $said"
}

for sig in TERM HUP; do
    want=$((128 + $(kill -l $sig)))
    rows $sig "$T/src/folder"
    # Stopped, or (on a machine fast enough) done before the signals came.
    case "$said" in
    "whole done "*) check "SIG$sig, entry rows: a done run exits 0, every entry reported" "$status $said" "0 whole done 3001 0" ;;
    *) check "SIG$sig, entry rows: a stopped run, every row whole, exits by the signal" "$status ${said%% [0-9]*}" \
           "$want whole stopped" ;;
    esac
    rows $sig -F "$T/links.list"
    check "SIG$sig while the result row is written: done, exit 0, the row whole" "$status $said" "0 whole done 1 2999"
done

echo "cli rows: $pass passed, $fail failed"
[ "$fail" = 0 ]
