#!/usr/bin/env bash
# Four destinations, each on its own slow mount (writes limited to 16 MiB/s, like a USB stick),
# about 50 MiB of files: fanout-cli against four `cp -r` started at once, which take about one
# device's time. Pairs alternate fanout and cp in the same session; the figure is the median
# of the per-pair ratios. Goal: fanout at most 1.15 x the parallel cp.
# usage: bench_slow_dests.sh [fanout-cli]   (env: ROUNDS, SIZE_MIB, RATE_MIB)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init slowdests "${1:-build/cli/fanout-cli}"
ROUNDS=${ROUNDS:-5}
SIZE_MIB=${SIZE_MIB:-50}
RATE=$(( ${RATE_MIB:-16} << 20 ))
CASE_NAME="4 slow dest mounts vs 4 parallel cp"

if ! why=$(fuse_usable); then record_skip "$CASE_NAME" "$why"; exit 0; fi

read -r entries bytes < <("$PY" "$BENCH_HERE/make_corpus.py" mixed "$W/src" --mib "$SIZE_MIB")
echo "corpus: $entries entries, $bytes bytes; 4 mounts at ${RATE_MIB:-16} MiB/s"
for i in 1 2 3 4; do
    mkdir -p "$W/root$i" "$W/mnt$i"
    fuse_mount "$W/root$i" "$W/mnt$i" --write-rate "$RATE"
done
clear_dests() { local i; for i in 1 2 3 4; do rm -rf "$W/mnt$i/src"; done; sync; }

f=() c=()
for r in $(seq 1 "$ROUNDS"); do
    clear_dests
    t0=$EPOCHREALTIME
    fanout -t "$W/mnt1" -t "$W/mnt2" -t "$W/mnt3" -t "$W/mnt4" "$W/src"
    f+=("$(since "$t0")")
    [ "$r" = 1 ] && for i in 1 4; do same_tree "$W/src" "$W/root$i/src"; done
    clear_dests
    t0=$EPOCHREALTIME
    pids=()
    for i in 1 2 3 4; do cp -r "$W/src" "$W/mnt$i/" & pids+=($!); done
    wait_all "${pids[@]}"
    c+=("$(since "$t0")")
    echo "round $r: fanout ${f[-1]} s, 4 parallel cp ${c[-1]} s"
done
clear_dests

fm=$(median_of "${f[@]}"); cm=$(median_of "${c[@]}")
ratio=$(ratio_median "${f[*]}" "${c[*]}")
limit=$(calc "$bytes / $RATE" 1)
record "$CASE_NAME" "${fm} s" "${cm} s" "$ratio" "<= 1.15" \
    "${SIZE_MIB} MiB to each of 4 mounts at ${RATE_MIB:-16} MiB/s; one device alone needs ${limit} s"
