#!/usr/bin/env bash
# The preview against the run it previews: a dry run of 20,000 small files (about 400
# folders) into 4 destinations, half of them holding an older copy, against the real run
# into the same kind of destinations. Pairs alternate dry run and run in the same session;
# prints the median of the per-pair ratios dry/run (goal: at most 0.5) and the peak memory
# of each (the dry run's is per source entry too, never per entry and destination).
# usage: bench_dry_run.sh [fanout-cli]   (env: ROUNDS, BENCH_DIR)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init dry "${1:-build/cli/fanout-cli}"
ROUNDS=${ROUNDS:-5}

echo "making the corpus in $W"
"$PY" "$BENCH_HERE/make_corpus.py" small "$W/small" > /dev/null
# Destinations 1 and 2 hold an older copy (every name taken), 3 and 4 are empty.
fresh_dests() {
    rm -rf "$W/out"; mkdir -p "$W/out"/{1,2,3,4}
    cp -r "$W/small" "$W/out/1/"; cp -r "$W/small" "$W/out/2/"
    sync
}
dests=(-t "$W/out/1" -t "$W/out/2" -t "$W/out/3" -t "$W/out/4")

CASE_NAME="dry run, 20,000 small files into 4 dests vs the run"
d=() r=()
for i in $(seq 1 "$ROUNDS"); do
    fresh_dests; t0=$EPOCHREALTIME
    "$CLI" --dry-run -p rename "${dests[@]}" "$W/small" < /dev/null > /dev/null
    d+=("$(since "$t0")")
    t0=$EPOCHREALTIME
    "$CLI" --progress none -p rename "${dests[@]}" "$W/small" < /dev/null > /dev/null
    r+=("$(since "$t0")")
done
fresh_dests
dmem=$( { /usr/bin/time -f %M "$CLI" --dry-run -p rename "${dests[@]}" "$W/small" < /dev/null > /dev/null; } 2>&1 | tail -1)
rmem=$( { /usr/bin/time -f %M "$CLI" --progress none -p rename "${dests[@]}" "$W/small" < /dev/null > /dev/null; } 2>&1 | tail -1)
rm -rf "$W/out"
dm=$(median_of "${d[@]}"); rm_=$(median_of "${r[@]}"); ratio=$(ratio_median "${d[*]}" "${r[*]}")
printf 'dry run %.3fs  run %.3fs  ratio %.2f   peak memory: dry run %s KiB, run %s KiB\n' "$dm" "$rm_" "$ratio" "$dmem" "$rmem"
record "$CASE_NAME" "$dm s" "$rm_ s" "$ratio" "<= 0.5" "peak memory: dry run $dmem KiB, run $rmem KiB"
