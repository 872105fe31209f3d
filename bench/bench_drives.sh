#!/usr/bin/env bash
# Many sticks at once: drive-like destinations (ext4 images on loop devices whose backing
# files lie on rate-limited pass-through mounts, 8 MiB/s of writes each) filled by
# `fanout-cli --watch` as they are plugged in one second apart, through the real UDisks2 on
# a private bus. One drive alone first (plugged in to done: copied, flushed, unmounted),
# then 8. Goal: from the first plug-in to the last drive done at most 1.2 x (one drive's
# time + 7 s), that is, the drives are filled side by side, not one after another.
# usage: bench_drives.sh [fanout-cli]   (env: ROUNDS, MIB, RATE_MIB)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init drives "${1:-build/cli/fanout-cli}"
ROUNDS=${ROUNDS:-3}
MIB=${MIB:-16}
RATE=$(( ${RATE_MIB:-8} << 20 ))
CASE_NAME="plug-in mode: 8 drives at ${RATE_MIB:-8} MiB/s plugged in 1 s apart"
T=$W
skip() { record_skip "$CASE_NAME" "$*"; exit 0; }
. "$BENCH_HERE/../tests/support/udisks_env.sh"
udisks_can_run
why=$(fuse_usable) || skip "$why"

WATCH=
drives_cleanup() {
    set +e
    [ -n "$WATCH" ] && kill -INT "$WATCH" 2> /dev/null && wait "$WATCH" 2> /dev/null
    release_images "$W"/img/*/stick.img
    stop_daemons
    bench_cleanup
}
trap drives_cleanup EXIT

mkdir -p "$W/src/handouts"
for i in $(seq 1 $((MIB / 4))); do head -c $((4 << 20)) /dev/urandom > "$W/src/handouts/part$i.bin"; done
for i in $(seq 1 20); do head -c 20000 /dev/urandom > "$W/src/handouts/sheet$i.pdf"; done

# An image per drive and round, on a mount of its own (the limit is per mount). Sets IMG
# to the image's path through its mount (not printed: the mount's daemon must not hold a
# command substitution open).
make_image() { # name
    mkdir -p "$W/img/root$1" "$W/img/$1"
    truncate -s $((MIB * 3 + 32))M "$W/img/root$1/stick.img"
    mkfs.ext4 -q -L "S$1" "$W/img/root$1/stick.img" || skip "cannot make an ext4 image"
    fuse_mount "$W/img/root$1" "$W/img/$1" --write-rate "$RATE"
    IMG=$W/img/$1/stick.img
}
plug() { # image: prints its loop device; tried again while a setup beside it took the same one
    local line try
    for try in $(seq 20); do
        line=$(udisksctl loop-setup --no-user-interaction -f "$1" 2> "$1.err") && break
        grep -q 'busy' "$1.err" || { cat "$1.err" >&2; return 1; }
        sleep 0.1
    done
    line=${line##* as }
    echo "${line%.}"
}
# done_rows FILE: how many drives the --watch output says are done or failed.
done_rows() { grep -c '"state":"\(done\|failed\)"' "$1" 2> /dev/null || true; }

start_bus
start_udisks
export FANOUT_DRIVES_INCLUDE_LOOP=$W/img

# fill N TAG: plugs in N fresh drives one second apart into a --watch; sets TOOK to the
# seconds from the first drive started on to the last one done, and SPREAD to the seconds
# between the first drive started on and the last.
fill() {
    local n=$1 tag=$2 i out=$W/watch-$2.out t0
    local imgs=()
    for i in $(seq 1 "$n"); do make_image "$tag-$i"; imgs+=("$IMG"); done
    "$CLI" "$W/src/handouts" --watch --progress json > "$out" 2> "$W/watch-$tag.err" &
    WATCH=$!
    for _ in $(seq 100); do grep -q . "$W/watch-$tag.err" 2> /dev/null && break; sleep 0.1; done
    t0=$EPOCHREALTIME
    # Each plugged in on its second, however long the system takes to set the last one up.
    local plugs=()
    for i in $(seq 1 "$n"); do
        plug "${imgs[i - 1]}" > "$W/plug-$tag-$i" &
        plugs+=($!)
        [ "$i" -lt "$n" ] && sleep 1
    done
    wait_all "${plugs[@]}" || skip "UDisks2 cannot set up loop devices here"
    # When the first and the last drive were started on, as the rows show it (the system
    # may take longer than a second to set a loop device up while others are written).
    FIRST= LAST=
    for _ in $(seq 6000); do
        started=$(grep -c '"state":"started"' "$out" 2> /dev/null || true)
        [ -z "$FIRST" ] && [ "$started" -ge 1 ] && FIRST=$(since "$t0")
        [ -z "$LAST" ] && [ "$started" -ge "$n" ] && LAST=$(since "$t0")
        [ "$(done_rows "$out")" -ge "$n" ] && break
        kill -0 "$WATCH" 2> /dev/null || break
        sleep 0.05
    done
    TOOK=$(calc "$(since "$t0") - $FIRST" 3)
    SPREAD=$(calc "$LAST - $FIRST" 3)
    kill -INT "$WATCH"; wait "$WATCH" || true
    WATCH=
    [ "$(grep -c '"state":"done"' "$out")" -ge "$n" ] ||
        { echo "not every drive was done:" >&2; cat "$out" "$W/watch-$tag.err" >&2; exit 1; }
    [ -z "${DRIVES_DEBUG:-}" ] || cat "$out" "$W/watch-$tag.err" >&2
    release_images "${imgs[@]}"
}

one=() eight=() bound=() spread=() arrived=()
for r in $(seq 1 "$ROUNDS"); do
    fill 1 "one$r"; one+=("$TOOK")
    fill 8 "eight$r"; eight+=("$TOOK"); spread+=("$SPREAD")
    bound+=("$(calc "${one[-1]} + 7" 3)")
    arrived+=("$(calc "${one[-1]} + $SPREAD" 3)")
    echo "round $r: one drive ${one[-1]} s; 8 drives plugged in 1 s apart ${eight[-1]} s" \
         "(one + 7 s = ${bound[-1]} s; the system presented them over $SPREAD s: one + that = ${arrived[-1]} s)"
done
record "$CASE_NAME" "$(median_of "${eight[@]}") s" "$(median_of "${bound[@]}") s" \
    "$(ratio_median "${eight[*]}" "${bound[*]}")" "<= 1.2" \
    "peer: one drive's time ($(median_of "${one[@]}") s) + 7 s; ${MIB} MiB to each"
record "$CASE_NAME, from the drives' arrivals" "$(median_of "${eight[@]}") s" "$(median_of "${arrived[@]}") s" \
    "$(ratio_median "${eight[*]}" "${arrived[*]}")" "" \
    "peer: one drive's time + the seconds over which the system presented the 8 ($(median_of "${spread[@]}") s)"
