#!/usr/bin/env bash
# The window stays responsive during a run: the worst pause of its event loop (a timer that
# should fire every 5 ms, in the window's own test program on the offscreen platform, the
# window shown with the board in the destination list's place) during runs to many
# destinations, beside the run to 4, while a list of 50,000 files is imported, and while the
# preview of 100,000 entries opens. Goals: at most 100 ms for every run and the preview,
# 250 ms for the import. The figure is the worst over
# the rounds, not a median: one long pause is what a user notices.
# usage: bench_window.sh [fanout-cli]   (env: ROUNDS, CASES, UI_TESTS)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init window "${1:-build/cli/fanout-cli}"
ROUNDS=${ROUNDS:-3}
UI_TESTS=${UI_TESTS:-$(dirname "$(readlink -f "${1:-build/cli/fanout-cli}")")/../tests/ui/ui_tests}
[ -x "$UI_TESTS" ] || { record_skip "window responsiveness" "no window test program at $UI_TESTS"; exit 0; }

# mode files destinations goal-ms
CASES=${CASES:-"copy 300 4 100
copy 300 100 100
copy 10 1000 100
copy 50000 4 100
import 50000 0 250
preview 100000 1 100"}

while read -r mode files dests goal; do
    [ -n "$mode" ] || continue
    case $mode in
    copy) CASE_NAME="window: worst event-loop pause, $files files into $dests destinations" ;;
    import) CASE_NAME="window: worst event-loop pause, importing a list of $files files" ;;
    preview) CASE_NAME="window: worst event-loop pause, opening the preview of $files files into $dests destination(s)" ;;
    esac
    pauses=()
    for r in $(seq 1 "$ROUNDS"); do
        out=$(cd "$W" && FANOUT_BENCH_WINDOW=$mode FANOUT_BENCH_FILES=$files FANOUT_BENCH_DESTS=$dests \
              QT_QPA_PLATFORM=offscreen TMPDIR=$W "$UI_TESTS" --gtest_filter=Window.WorstPauseOfItsEventLoopDuringARun 2>&1) ||
            { echo "$out" >&2; echo "the window's $mode failed" >&2; exit 1; }
        line=$(grep -o 'worst pause: .*' <<< "$out")
        echo "round $r: $line"
        pauses+=("$(awk '{ print $3 }' <<< "$line")")
    done
    worst=$(printf '%s\n' "${pauses[@]}" | sort -g | tail -1)
    record "$CASE_NAME" "$worst ms" "" "$(calc "$worst / $goal" 2)" "<= 1.0" \
        "x $goal ms; worst of $ROUNDS rounds (${pauses[*]} ms)"
done <<< "$CASES"
