#!/usr/bin/env bash
# 100 destinations on the local disk (about 100 files, 4 MiB in all, into each): fanout-cli
# against a `cp -r` loop, pairs alternating in the same session, median of the per-pair
# ratios (goal: at most 1.0 x the loop); and the most threads fanout-cli had at once, sampled
# from /proc/PID/task during a further run (goal: at most 64).
# usage: bench_many_dests.sh [fanout-cli]   (env: ROUNDS, DESTS, SIZE_MIB)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init manydests "${1:-build/cli/fanout-cli}"
ROUNDS=${ROUNDS:-5}
DESTS=${DESTS:-100}
SIZE_MIB=${SIZE_MIB:-4}
CASE_NAME="$DESTS local dests vs cp loop"

read -r entries bytes < <("$PY" "$BENCH_HERE/make_corpus.py" mixed "$W/src" --mib "$SIZE_MIB" --max-kib 256)
echo "corpus: $entries entries, $bytes bytes, into $DESTS destinations"
to=()
for d in $(seq 1 "$DESTS"); do to+=(-t "$W/out/$d"); done
fresh_dests() { rm -rf "$W/out"; mkdir -p "$W/out"; (cd "$W/out" && mkdir $(seq 1 "$DESTS")); sync; }

f=() c=()
for r in $(seq 1 "$ROUNDS"); do
    fresh_dests; t0=$EPOCHREALTIME
    fanout "${to[@]}" "$W/src"
    f+=("$(since "$t0")")
    [ "$r" = 1 ] && for d in 1 "$DESTS"; do same_tree "$W/src" "$W/out/$d/src"; done
    fresh_dests; t0=$EPOCHREALTIME
    for d in $(seq 1 "$DESTS"); do cp -r "$W/src" "$W/out/$d/"; done
    c+=("$(since "$t0")")
    echo "round $r: fanout ${f[-1]} s, cp loop ${c[-1]} s"
done

fresh_dests
read -r threads samples rc < <("$PY" "$BENCH_HERE/peak_threads.py" -- \
    "$CLI" --progress none -p overwrite "${to[@]}" "$W/src" < /dev/null 2> "$W/threads.log")
rm -rf "$W/out"
[ "$rc" = 0 ] || { record "$CASE_NAME: max threads" "" "" "" failed "fanout-cli exited with $rc"; exit 1; }
echo "threads: at most $threads in $samples samples"

record "$CASE_NAME" "$(median_of "${f[@]}") s" "$(median_of "${c[@]}") s" "$(ratio_median "${f[*]}" "${c[*]}")" "<= 1.0" \
    "$(calc "$bytes / 1048576" 1) MiB, $((entries - 1)) entries into each of $DESTS folders"
record "$DESTS local dests: max threads" "$threads thread$([ "$threads" = 1 ] || echo s)" "" "$threads" "<= 64" \
    "most threads seen at once in $samples samples of /proc/PID/task"
