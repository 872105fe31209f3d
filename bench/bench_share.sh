#!/usr/bin/env bash
# A share on a network: slow per request, not per byte. A FUSE pass-through serves every
# request after 2 ms, on as many threads as the kernel sends requests. 2,000 files of 4 KiB
# (20 folders) into one such mount and into four: fanout-cli against `rclone copy
# --transfers 16` (one mount; four started at once for four) and against `cp -r` (one
# mount; a loop for four). Pairs alternate in the same session; the figures are medians of
# the per-pair ratios. Goals: one mount and four mounts at most 1.0 x rclone; never slower
# than cp -r. Also the requests each copier makes per copied file (counted by the mount).
# usage: bench_share.sh [fanout-cli]   (env: ROUNDS, FILES, LATENCY_MS)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init share "${1:-build/cli/fanout-cli}"
ROUNDS=${ROUNDS:-3}
FILES=${FILES:-2000}
LATENCY=$(calc "${LATENCY_MS:-2} / 1000" 4)
ONE="share, $FILES files of 4 KiB, 1 mount"
FOUR="share, $FILES files of 4 KiB, 4 mounts"

if ! why=$(fuse_usable); then record_skip "$ONE" "$why"; exit 0; fi
if ! command -v rclone > /dev/null; then record_skip "$ONE" "no rclone (Debian package rclone)"; exit 0; fi

"$PY" "$BENCH_HERE/make_corpus.py" share "$W/src" --files "$FILES" --folders 20 > /dev/null
for i in 1 2 3 4; do
    mkdir -p "$W/root$i" "$W/mnt$i"
    fuse_mount "$W/root$i" "$W/mnt$i" --latency "$LATENCY" --request-count "$W/requests$i.json"
done
echo "corpus: $FILES files of 4 KiB in 20 folders; 4 mounts at ${LATENCY_MS:-2} ms a request"
# Each copy goes to a folder the mount has never seen: what was removed below a FUSE mount
# behind its back may still be in the kernel's caches of it.
n=0
fresh() { # makes the next fresh folder on every mount; D1..D4 name them through the mounts
    local i
    for i in 1 2 3 4; do rm -rf "$W/root$i/r$n"; done
    n=$((n + 1))
    for i in 1 2 3 4; do mkdir "$W/root$i/r$n"; printf -v "D$i" '%s' "$W/mnt$i/r$n"; done
}
requests() { "$PY" -c 'import json, sys; print(json.load(open(sys.argv[1])).get("all", 0))' "$W/requests1.json" 2> /dev/null || echo 0; }
rclone_to() { rclone copy --transfers 16 --checkers 16 --local-no-check-updated "$W/src" "$1/src" > "$W/rclone.log" 2>&1; }

# Requests per copied file into one mount, one copy each.
declare -A per_file
for who in fanout cp rclone; do
    fresh
    before=$(requests)
    case $who in
    fanout) fanout -t "$D1" "$W/src" ;;
    cp) cp -r "$W/src" "$D1/" ;;
    rclone) rclone_to "$D1" ;;
    esac
    per_file[$who]=$(calc "($(requests) - $before) / $FILES" 1)
    same_tree "$W/src" "$W/root1/r$n/src"
done
echo "requests per file: fanout ${per_file[fanout]}, cp -r ${per_file[cp]}, rclone ${per_file[rclone]}"

f1=() r1=() c1=() f4=() r4=() c4=()
for r in $(seq 1 "$ROUNDS"); do
    fresh; t0=$EPOCHREALTIME; fanout -t "$D1" "$W/src"; f1+=("$(since "$t0")")
    fresh; t0=$EPOCHREALTIME; rclone_to "$D1"; r1+=("$(since "$t0")")
    fresh; t0=$EPOCHREALTIME; cp -r "$W/src" "$D1/"; c1+=("$(since "$t0")")
    fresh; t0=$EPOCHREALTIME; fanout -t "$D1" -t "$D2" -t "$D3" -t "$D4" "$W/src"; f4+=("$(since "$t0")")
    [ "$r" = 1 ] && same_tree "$W/src" "$W/root4/r$n/src"
    fresh; t0=$EPOCHREALTIME
    pids=(); for i in 1 2 3 4; do d=D$i; rclone_to "${!d}" & pids+=($!); done; wait_all "${pids[@]}"
    r4+=("$(since "$t0")")
    fresh; t0=$EPOCHREALTIME; for i in 1 2 3 4; do d=D$i; cp -r "$W/src" "${!d}/"; done; c4+=("$(since "$t0")")
    echo "round $r: 1 mount: fanout ${f1[-1]} s, rclone ${r1[-1]} s, cp ${c1[-1]} s;" \
         "4 mounts: fanout ${f4[-1]} s, 4 rclone ${r4[-1]} s, cp loop ${c4[-1]} s"
done

record "$ONE vs rclone --transfers 16" "$(median_of "${f1[@]}") s" "$(median_of "${r1[@]}") s" \
    "$(ratio_median "${f1[*]}" "${r1[*]}")" "<= 1.0" \
    "requests per file: fanout ${per_file[fanout]}, cp -r ${per_file[cp]}, rclone ${per_file[rclone]}"
record "$ONE vs cp -r" "$(median_of "${f1[@]}") s" "$(median_of "${c1[@]}") s" \
    "$(ratio_median "${f1[*]}" "${c1[*]}")" "<= 1.0"
record "$FOUR vs 4 rclone at once" "$(median_of "${f4[@]}") s" "$(median_of "${r4[@]}") s" \
    "$(ratio_median "${f4[*]}" "${r4[*]}")" "<= 1.0"
record "$FOUR vs cp -r loop" "$(median_of "${f4[@]}") s" "$(median_of "${c4[@]}") s" \
    "$(ratio_median "${f4[*]}" "${c4[*]}")" "<= 1.0"
