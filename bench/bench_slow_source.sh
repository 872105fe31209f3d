#!/usr/bin/env bash
# One slow source mount (reads limited to 32 MiB/s, every byte read counted) fanned out to
# four local destinations. Reports the bytes read from the source over its size (goal: at most
# 1.05, the source read once for all destinations), and the time against four `cp -r` started
# at once and a `cp -r` loop (each reads the source four times). Rounds alternate fanout,
# parallel cp, loop; times are medians of the per-round ratios.
# usage: bench_slow_source.sh [fanout-cli]   (env: ROUNDS, SIZE_MIB, RATE_MIB)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init slowsource "${1:-build/cli/fanout-cli}"
ROUNDS=${ROUNDS:-5}
SIZE_MIB=${SIZE_MIB:-32}
RATE=$(( ${RATE_MIB:-32} << 20 ))
CASE_NAME="slow source: bytes read / source size"

if ! why=$(fuse_usable); then record_skip "$CASE_NAME" "$why"; exit 0; fi

read -r entries bytes < <("$PY" "$BENCH_HERE/make_corpus.py" mixed "$W/root/src" --mib "$SIZE_MIB")
echo "corpus: $entries entries, $bytes bytes, read at ${RATE_MIB:-32} MiB/s"
mkdir -p "$W/mnt"
fuse_mount "$W/root" "$W/mnt" --read-rate "$RATE" --read-count "$W/read-count"
SRC=$W/mnt/src
read_so_far() { local n; n=$(cat "$W/read-count" 2> /dev/null || true); echo "${n:-0}"; }
fresh_dests() { rm -rf "$W/out"; mkdir -p "$W/out"/{1,2,3,4}; sync; }

f=() p=() l=() fr=() pr=() lr=()
for r in $(seq 1 "$ROUNDS"); do
    fresh_dests; n0=$(read_so_far); t0=$EPOCHREALTIME
    fanout -t "$W/out/1" -t "$W/out/2" -t "$W/out/3" -t "$W/out/4" "$SRC"
    f+=("$(since "$t0")"); fr+=("$(calc "($(read_so_far) - $n0) / $bytes" 3)")
    [ "$r" = 1 ] && for i in 1 4; do same_tree "$W/root/src" "$W/out/$i/src"; done

    fresh_dests; n0=$(read_so_far); t0=$EPOCHREALTIME
    pids=()
    for i in 1 2 3 4; do cp -r "$SRC" "$W/out/$i/" & pids+=($!); done
    wait_all "${pids[@]}"
    p+=("$(since "$t0")"); pr+=("$(calc "($(read_so_far) - $n0) / $bytes" 3)")

    fresh_dests; n0=$(read_so_far); t0=$EPOCHREALTIME
    for i in 1 2 3 4; do cp -r "$SRC" "$W/out/$i/"; done
    l+=("$(since "$t0")"); lr+=("$(calc "($(read_so_far) - $n0) / $bytes" 3)")
    echo "round $r: fanout ${f[-1]} s (read ${fr[-1]} x), 4 parallel cp ${p[-1]} s (${pr[-1]} x), cp loop ${l[-1]} s (${lr[-1]} x)"
done
rm -rf "$W/out"

fm=$(median_of "${f[@]}"); pm=$(median_of "${p[@]}"); lm=$(median_of "${l[@]}")
frm=$(median_of "${fr[@]}")
record "$CASE_NAME" "$(calc "$frm * $bytes / 1048576" 1) MiB read" "$(calc "$bytes / 1048576" 1) MiB source" \
    "$(calc "$frm" 2)" "<= 1.05" \
    "per run, 4 parallel cp read $(calc "$(median_of "${pr[@]}")" 2) x the source, the cp loop $(calc "$(median_of "${lr[@]}")" 2) x"
record "slow source vs 4 parallel cp" "${fm} s" "${pm} s" "$(ratio_median "${f[*]}" "${p[*]}")" "" \
    "one read of the source alone needs $(calc "$bytes / $RATE" 1) s"
record "slow source vs cp loop" "${fm} s" "${lm} s" "$(ratio_median "${f[*]}" "${l[*]}")" ""
