#!/usr/bin/env bash
# Proven copies, A B A B in one session, medians of the per-pair ratios:
#  1. four slow destination mounts (writes limited to 16 MiB/s): --verify against the same
#     run with --sync alone (goal <= 1.25); and the source bytes read with --verify, from a
#     source mounted through the counting pass-through (goal <= 1.05 x its size);
#  2. local disk, four destinations: --verify against --sync alone (goal <= 1.6);
#  3. a second run with --skip-identical over 20,000 unchanged files into four destinations
#     against four `rsync -a` runs of the same (goal <= 1.0);
#  4. the share of the local --verify run's CPU time spent hashing (goal <= 5 %), from the
#     time libxxhash's hash calls take over the same bytes (hash_time.c: each source once,
#     each copy once), and, where perf can sample, the share of the run's samples that
#     fall in libxxhash.
# usage: bench_verify.sh [fanout-cli]   (env: ROUNDS, SIZE_MIB, LOCAL_MIB, RATE_MIB)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init verify "${1:-build/cli/fanout-cli}"
ROUNDS=${ROUNDS:-3}
SIZE_MIB=${SIZE_MIB:-32}
LOCAL_MIB=${LOCAL_MIB:-96}
RATE=$(( ${RATE_MIB:-16} << 20 ))

# ---------------------------------------------------------------- 1. slow mounts
CASE_NAME="4 slow dest mounts: --verify vs --sync"
if why=$(fuse_usable); then
    read -r entries bytes < <("$PY" "$BENCH_HERE/make_corpus.py" mixed "$W/src" --mib "$SIZE_MIB")
    echo "corpus: $entries entries, $bytes bytes; 4 mounts at ${RATE_MIB:-16} MiB/s"
    for i in 1 2 3 4; do
        mkdir -p "$W/root$i" "$W/mnt$i"
        fuse_mount "$W/root$i" "$W/mnt$i" --write-rate "$RATE"
    done
    clear_dests() { local i; for i in 1 2 3 4; do rm -rf "$W/mnt$i/src"; done; sync; }
    v=() s=()
    for r in $(seq 1 "$ROUNDS"); do
        clear_dests
        t0=$EPOCHREALTIME
        fanout --verify -t "$W/mnt1" -t "$W/mnt2" -t "$W/mnt3" -t "$W/mnt4" "$W/src"
        v+=("$(since "$t0")")
        [ "$r" = 1 ] && same_tree "$W/src" "$W/root4/src"
        clear_dests
        t0=$EPOCHREALTIME
        fanout --sync -t "$W/mnt1" -t "$W/mnt2" -t "$W/mnt3" -t "$W/mnt4" "$W/src"
        s+=("$(since "$t0")")
        echo "round $r: --verify ${v[-1]} s, --sync ${s[-1]} s"
    done
    record "$CASE_NAME" "$(median_of "${v[@]}") s" "$(median_of "${s[@]}") s" "$(ratio_median "${v[*]}" "${s[*]}")" \
        "<= 1.25" "${SIZE_MIB} MiB to each of 4 mounts at ${RATE_MIB:-16} MiB/s"

    # The source read through the counting pass-through: bytes read with --verify.
    CASE_NAME="4 slow dest mounts: source bytes read with --verify"
    mkdir -p "$W/srcmnt"
    fuse_mount "$W" "$W/srcmnt" --read-count "$W/source-reads"
    clear_dests
    echo 0 > "$W/source-reads"
    fanout --verify -t "$W/mnt1" -t "$W/mnt2" -t "$W/mnt3" -t "$W/mnt4" "$W/srcmnt/src"
    read_bytes=$(cat "$W/source-reads")
    record "$CASE_NAME" "$read_bytes B" "$bytes B" "$(calc "$read_bytes / $bytes")" "<= 1.05" \
        "source on a FUSE pass-through that counts what is read"
    clear_dests
else
    record_skip "$CASE_NAME" "$why"
fi

# ---------------------------------------------------------------- 2. local disk
CASE_NAME="local disk, 4 dests: --verify vs --sync"
read -r lentries lbytes < <("$PY" "$BENCH_HERE/make_corpus.py" mixed "$W/lsrc" --mib "$LOCAL_MIB")
echo "local corpus: $lentries entries, $lbytes bytes"
clear_local() { rm -rf "$W"/l1 "$W"/l2 "$W"/l3 "$W"/l4; mkdir -p "$W"/l1 "$W"/l2 "$W"/l3 "$W"/l4; sync; }
v=() s=() cpu=()
for r in $(seq 1 "$ROUNDS"); do
    clear_local
    t0=$EPOCHREALTIME
    /usr/bin/time -f "%U %S" -o "$W/cpu" "$CLI" --progress none -p overwrite --verify \
        -t "$W/l1" -t "$W/l2" -t "$W/l3" -t "$W/l4" "$W/lsrc" < /dev/null > "$W/fanout.log" 2>&1
    v+=("$(since "$t0")")
    cpu+=("$(awk '{ print $1 + $2 }' "$W/cpu")")
    [ "$r" = 1 ] && same_tree "$W/lsrc" "$W/l2/lsrc"
    clear_local
    t0=$EPOCHREALTIME
    fanout --sync -t "$W/l1" -t "$W/l2" -t "$W/l3" -t "$W/l4" "$W/lsrc"
    s+=("$(since "$t0")")
    echo "round $r: --verify ${v[-1]} s (cpu ${cpu[-1]} s), --sync ${s[-1]} s"
done
record "$CASE_NAME" "$(median_of "${v[@]}") s" "$(median_of "${s[@]}") s" "$(ratio_median "${v[*]}" "${s[*]}")" \
    "<= 1.6" "${LOCAL_MIB} MiB to each of 4 folders on $(df --output=fstype "$W" | tail -1)"

# ---------------------------------------------------------------- 4. hashing's share
CASE_NAME="local --verify: hashing's share of CPU time"
if cc -O2 -o "$W/hash_time" "$BENCH_HERE/hash_time.c" -lxxhash 2> "$W/cc.log"; then
    find "$W/lsrc" -type f -print0 | xargs -0 cat > /dev/null # in the page cache, as the run's reads
    # The hash calls alone, with the library and vector unit the run uses, twenty rounds.
    hash1=$(find "$W/lsrc" -type f -print0 | xargs -0 "$W/hash_time" 20)
    run_cpu=$(median_of "${cpu[@]}")
    # Hashed in the run: each source once and each of the four copies once.
    share=$(calc "100 * 5 * $hash1 / $run_cpu" 1)
    record "$CASE_NAME" "${share} %" "" "$(calc "5 * $hash1 / $run_cpu" 3)" "<= 0.05" \
        "libxxhash over the corpus: ${hash1} s, x5; the run: ${run_cpu} s user+sys"
else
    record_skip "$CASE_NAME" "cannot build the hash timer: $(head -1 "$W/cc.log")"
fi
# The same share as the profiler sees it, where perf can sample here: the part of the
# run's samples (every thread, user and kernel) that fell in libxxhash.
CASE_NAME="local --verify: hashing's share of CPU samples (perf)"
if command -v perf > /dev/null && perf record -q -o "$W/perf.probe" true > /dev/null 2>&1; then
    shares=()
    for r in $(seq 1 "$ROUNDS"); do
        clear_local
        perf record -q -F 1999 -o "$W/perf.data" "$CLI" --progress none -p overwrite --verify \
            -t "$W/l1" -t "$W/l2" -t "$W/l3" -t "$W/l4" "$W/lsrc" < /dev/null > /dev/null 2>&1
        shares+=("$(perf report -i "$W/perf.data" --no-children --sort dso --stdio 2> /dev/null |
            awk '/libxxhash/ { gsub("%", "", $1); s += $1 } END { printf "%.2f", s }')")
        echo "round $r: hashing ${shares[-1]} % of the samples"
    done
    share=$(median_of "${shares[@]}")
    record "$CASE_NAME" "${share} %" "" "$(calc "$share / 100" 3)" "<= 0.05" \
        "median of $ROUNDS profiled runs (${shares[*]} %)"
else
    record_skip "$CASE_NAME" "perf cannot sample here"
fi
rm -rf "$W"/l1 "$W"/l2 "$W"/l3 "$W"/l4 "$W/lsrc"

# ---------------------------------------------------------------- 3. a second run
CASE_NAME="2nd run --skip-identical, 20000 files x 4 vs 4 rsync -a"
if command -v rsync > /dev/null; then
    "$PY" "$BENCH_HERE/make_corpus.py" small "$W/many" > /dev/null
    files=$(find "$W/many" -type f | wc -l)
    for i in 1 2 3 4; do mkdir -p "$W/r$i"; done
    fanout -t "$W/r1" -t "$W/r2" -t "$W/r3" -t "$W/r4" "$W/many"
    k=() y=()
    for r in $(seq 1 "$ROUNDS"); do
        t0=$EPOCHREALTIME
        fanout --skip-identical -t "$W/r1" -t "$W/r2" -t "$W/r3" -t "$W/r4" "$W/many"
        k+=("$(since "$t0")")
        grep -q "未变 $files" "$W/fanout.log" || { record "$CASE_NAME" "" "" "" failed "not every file unchanged"; exit 1; }
        t0=$EPOCHREALTIME
        for i in 1 2 3 4; do rsync -a "$W/many" "$W/r$i/"; done
        y+=("$(since "$t0")")
        echo "round $r: fanout --skip-identical ${k[-1]} s, 4 rsync -a ${y[-1]} s"
    done
    record "$CASE_NAME" "$(median_of "${k[@]}") s" "$(median_of "${y[@]}") s" "$(ratio_median "${k[*]}" "${y[*]}")" \
        "<= 1.0" "$files files, every one unchanged"
else
    record_skip "$CASE_NAME" "no rsync"
fi
