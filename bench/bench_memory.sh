#!/usr/bin/env bash
# Peak memory of fanout-cli over a large source tree, per source entry. Empty files, 1,000 to
# a folder, on a tmpfs (where one can be mounted) at two sizes, each copied into 1 and into 4
# fresh destinations; peak RSS from /usr/bin/time. The slope between the sizes is the cost of
# one more source entry (goal: at most about 200 bytes); it must not grow with the number of
# destinations (goal: the 4-destination slope at most 1.25 x the 1-destination one, where
# memory per entry x destination would give 4 x); and 1,000,000 entries projected along the
# 4-destination slope must fit in 200 MiB.
# usage: bench_memory.sh [fanout-cli]   (env: MEM_SIZES="100000 300000" (30000 90000 off tmpfs),
#                                       MEM_DESTS="1 4")
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init memory "${1:-build/cli/fanout-cli}"
read -r d1 d2 <<< "${MEM_DESTS:-1 4}"
CASE_NAME="memory per source entry"

[ -x /usr/bin/time ] || { record_skip "$CASE_NAME" "no /usr/bin/time (Debian package time)"; exit 0; }
# a size far above the use: fanout-cli's space check must not find the tmpfs short
scratch_tmpfs "$W/fs" 16g; where=$SCRATCH_WHERE
# on a disk, 1.5 million files take long to make and to remove: smaller trees unless told
[ "$where" = tmpfs ] && sizes="100000 300000" || sizes="30000 90000"
read -r small large <<< "${MEM_SIZES:-$sizes}"
echo "trees of $small and $large empty files on $where"

declare -A entries rss
for n in "$small" "$large"; do
    read -r "entries[$n]" _ < <("$PY" "$BENCH_HERE/make_corpus.py" empty "$W/fs/src$n" --files "$n")
    for d in "$d1" "$d2"; do
        rm -rf "$W/fs/out"; to=()
        for i in $(seq 1 "$d"); do mkdir -p "$W/fs/out/$i"; to+=(-t "$W/fs/out/$i"); done
        rc=0
        /usr/bin/time -o "$W/time.txt" -f '%M %e' "$CLI" --progress none -p overwrite "${to[@]}" "$W/fs/src$n" < /dev/null \
            > "$W/fanout.log" 2>&1 || rc=$?
        if [ "$rc" != 0 ]; then
            record "$CASE_NAME" "" "" "" failed "fanout-cli exited with $rc on $n files: $(tail -1 "$W/fanout.log")"; exit 1
        fi
        [ "$(find "$W/fs/out/$d" -type f | wc -l)" = "$n" ] || { record "$CASE_NAME" "" "" "" failed "destination $d does not hold $n files"; exit 1; }
        read -r kib secs < "$W/time.txt"
        rss[$n,$d]=$kib
        echo "$n files (${entries[$n]} entries), $d destination(s): peak RSS $kib KiB, $secs s"
    done
    rm -rf "$W/fs/out" "$W/fs/src$n"
done

span=$(( entries[$large] - entries[$small] ))
slope() { calc "(${rss[$large,$1]} - ${rss[$small,$1]}) * 1024 / $span" 1; }
s1=$(slope "$d1"); s2=$(slope "$d2")
mib() { calc "$1 / 1024" 1; }
record "memory per source entry, $d1 dest" "$s1 B/entry" "" "$s1" "<= 200" \
    "peak RSS $(mib "${rss[$small,$d1]}") MiB at ${entries[$small]} entries, $(mib "${rss[$large,$d1]}") MiB at ${entries[$large]}"
record "memory per source entry, $d2 dests" "$s2 B/entry" "" "$s2" "<= 200" \
    "peak RSS $(mib "${rss[$small,$d2]}") MiB at ${entries[$small]} entries, $(mib "${rss[$large,$d2]}") MiB at ${entries[$large]}"
grow=$(awk -v a="$s2" -v b="$s1" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print (a > 0) ? "inf" : "1.00" }')
record "memory per entry, $d2 dests / $d1 dest" "$s2 B/entry" "$s1 B/entry" "$grow" "<= 1.25" \
    "memory per entry x destination would give about $d2/$d1"
proj=$(calc "(${rss[$large,$d2]} * 1024 + $s2 * (1000000 - ${entries[$large]})) / 1048576" 0)
record "1,000,000 entries, $d2 dests (projected)" "$proj MiB" "" "$proj" "<= 200" \
    "peak RSS at ${entries[$large]} entries plus the $d2-destination slope"
