#!/usr/bin/env bash
# The window stays responsive during a run: the worst pause of its event loop (a timer that
# should fire every 5 ms, in the window's own test program on the offscreen platform) during
# a run of 50,000 files into one destination, and of a 200-file tree into 100 destinations.
# Goal: at most 250 ms. The figure is the worst over the rounds, not a median: one long
# pause is what a user notices.
# usage: bench_window.sh [fanout-cli]   (env: ROUNDS, FILES, DESTS, UI_TESTS)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init window "${1:-build/cli/fanout-cli}"
ROUNDS=${ROUNDS:-3}
UI_TESTS=${UI_TESTS:-$(dirname "$(readlink -f "${1:-build/cli/fanout-cli}")")/../tests/ui/ui_tests}
[ -x "$UI_TESTS" ] || { record_skip "window responsiveness" "no window test program at $UI_TESTS"; exit 0; }

for mode in files dests; do
    case $mode in
    files) CASE_NAME="window: worst event-loop pause, ${FILES:-50000} files into 1 destination" ;;
    dests) CASE_NAME="window: worst event-loop pause, 200 files into ${DESTS:-100} destinations" ;;
    esac
    pauses=()
    for r in $(seq 1 "$ROUNDS"); do
        out=$(cd "$W" && FANOUT_BENCH_WINDOW=$mode FANOUT_BENCH_FILES=${FILES:-50000} FANOUT_BENCH_DESTS=${DESTS:-100} \
              QT_QPA_PLATFORM=offscreen TMPDIR=$W "$UI_TESTS" --gtest_filter=Window.WorstPauseOfItsEventLoopDuringARun 2>&1) ||
            { echo "$out" >&2; echo "the window's run failed" >&2; exit 1; }
        line=$(grep -o 'worst pause: .*' <<< "$out")
        echo "round $r: $line"
        pauses+=("$(awk '{ print $3 }' <<< "$line")")
    done
    worst=$(printf '%s\n' "${pauses[@]}" | sort -g | tail -1)
    record "$CASE_NAME" "$worst ms" "" "$(calc "$worst / 250" 2)" "<= 1.0" \
        "x 250 ms; worst of $ROUNDS rounds (${pauses[*]} ms)"
done
