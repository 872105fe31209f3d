#!/usr/bin/env bash
# Fan-out copy against cp -r on the local disk: 8 files of 64 MiB, and a tree of 20,000 small
# files in about 400 folders, each copied into 4 fresh destinations. Pairs alternate fanout
# and a `cp -r` loop in the same session; prints the median of the per-pair ratios
# fanout/cp (goal: at most 0.6 x the loop) and the peak memory of each, and for reference
# four `cp -r` started at once against the loop, and fanout against those four (goal: at
# most 0.9 x; four cp read the source four times, fanout once). Also a mixed tree (64 MiB
# of 1 KiB to 4 MiB files).
# usage: bench_copy.sh [fanout-cli]   (env: ROUNDS, CASES="big small mixed", BENCH_DIR)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench "${1:-build/cli/fanout-cli}"
ROUNDS=${ROUNDS:-5}
CASES=${CASES:-big small mixed}

echo "making the corpus in $W"
mkdir -p "$W/big"
case " $CASES " in *" big "*) for i in $(seq 1 8); do head -c $((64 << 20)) /dev/urandom > "$W/big/f$i.bin"; done;; esac
case " $CASES " in *" small "*) "$PY" "$BENCH_HERE/make_corpus.py" small "$W/small" > /dev/null;; esac
case " $CASES " in *" mixed "*) "$PY" "$BENCH_HERE/make_corpus.py" mixed "$W/mixed" --mib 64 > /dev/null;; esac
fresh_dests() { rm -rf "$W/out"; mkdir -p "$W/out"/{1,2,3,4}; sync; }

run_case() { # name, source, label
    local name=$1 src=$2 label=$3 f=() c=() p=() r d t0
    CASE_NAME="local disk, $label: 4 dests vs cp loop"
    for r in $(seq 1 "$ROUNDS"); do
        fresh_dests; t0=$EPOCHREALTIME
        fanout -t "$W/out/1" -t "$W/out/2" -t "$W/out/3" -t "$W/out/4" "$src"
        f+=("$(since "$t0")")
        [ "$r" = 1 ] && for d in 1 4; do same_tree "$src" "$W/out/$d/$name"; done
        fresh_dests; t0=$EPOCHREALTIME
        for d in 1 2 3 4; do cp -r "$src" "$W/out/$d/"; done
        c+=("$(since "$t0")")
        fresh_dests; t0=$EPOCHREALTIME
        for d in 1 2 3 4; do cp -r "$src" "$W/out/$d/" & done
        wait
        p+=("$(since "$t0")")
    done
    local fm cm ratio fmem cmem
    fm=$(median_of "${f[@]}"); cm=$(median_of "${c[@]}"); ratio=$(ratio_median "${f[*]}" "${c[*]}")
    fresh_dests
    fmem=$( { /usr/bin/time -f %M "$CLI" --progress none -p overwrite -t "$W/out/1" -t "$W/out/2" -t "$W/out/3" -t "$W/out/4" "$src" < /dev/null > /dev/null; } 2>&1 | tail -1)
    cmem=$( { /usr/bin/time -f %M cp -r "$src" "$W/out/1/again"; } 2>&1 | tail -1)
    rm -rf "$W/out"
    printf '%-10s fanout %.3fs  cp %.3fs  ratio %.2f   peak memory: fanout %s KiB, cp %s KiB\n' \
        "$name" "$fm" "$cm" "$ratio" "$fmem" "$cmem"
    record "$CASE_NAME" "$fm s" "$cm s" "$ratio" "<= 0.6" "peak memory: fanout $fmem KiB, one cp -r $cmem KiB"
    # What this machine allows: four cp -r started at once, against the same loop.
    record "local disk, $label: 4 parallel cp vs cp loop" "$(median_of "${p[@]}") s" "$cm s" \
        "$(ratio_median "${p[*]}" "${c[*]}")" "" "the machine's own limit for this case"
    record "local disk, $label: 4 dests vs 4 cp -r at once" "$fm s" "$(median_of "${p[@]}") s" \
        "$(ratio_median "${f[*]}" "${p[*]}")" "<= 0.9"
}

for c in $CASES; do
    case $c in
        big) run_case big "$W/big" "8 x 64 MiB" ;;
        small) run_case small "$W/small" "20,000 small files" ;;
        mixed) run_case mixed "$W/mixed" "64 MiB of mixed files" ;;
        *) echo "unknown case $c (big, small, mixed)" >&2; exit 2 ;;
    esac
done
