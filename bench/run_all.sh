#!/usr/bin/env bash
# Every benchmark in bench/, one after another, then one table of all their rows: case,
# fanout figure, peer figure, ratio, goal, met or missed. A missed goal is reported, not an
# error; the exit status is 1 only when a benchmark itself failed (fanout-cli failed, a copy
# came out wrong, a script broke).
# usage: run_all.sh [fanout-cli]   (env: ROUNDS for every script, BENCHES to choose some,
#                                   BENCH_DIR for the work folders; see each script for more)
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CLI=$(readlink -f "${1:-build/cli/fanout-cli}")
BENCHES=${BENCHES:-slow_dests slow_source many_dests copy dry_run memory index verify share sshfs hosts hosts_many round_trips window drives}
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3

results=$(mktemp "${BENCH_DIR:-/tmp}/fanout-results-XXXXXX.tsv")
trap 'rm -f "$results"' EXIT
export BENCH_RESULTS=$results
start=$EPOCHREALTIME
failed=0
for b in $BENCHES; do
    echo "== bench_$b.sh"
    rows=$(wc -l < "$results")
    t0=$EPOCHREALTIME
    if ! "$HERE/bench_$b.sh" "$CLI"; then
        failed=1
        # a script that broke before it could say so still gets its row
        [ "$(wc -l < "$results")" != "$rows" ] || printf 'bench_%s.sh\t\t\t\tfailed\tthe script failed; see its output above\n' "$b" >> "$results"
    fi
    echo "   ($(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }') s)"
done
echo
echo "== fanout-cli $("$CLI" --version 2>/dev/null | head -1), $(nproc) cores, ROUNDS=${ROUNDS:-default}," \
     "$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }') s in all"
"$PY" "$HERE/report.py" "$results"
exit $failed
