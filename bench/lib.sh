# shellcheck shell=bash
# Shared by the bench_*.sh scripts (source it; bash only).
#
# bench_init TAG CLI   makes the work folder $W, copies fanout-cli to $CLI inside it (so a
#                      rebuild during the run cannot change the program measured) and sets
#                      the EXIT trap that unmounts everything mounted here and removes $W.
# fanout ARGS...       runs $CLI --progress none -p overwrite ARGS; a failure ends the script
#                      with a "failed" row, since timing a run that did not copy says nothing.
# Timing: t0=$EPOCHREALTIME; ...; x=$(since "$t0"). Pairs: arrays of times, then
# median_of LIST and ratio_median LIST_A LIST_B (median of the per-pair ratios a_i/b_i).
# record CASE FANOUT PEER RATIO GOAL [NOTE] appends a row to $BENCH_RESULTS; a script run on
# its own (no BENCH_RESULTS) prints its rows as a table when it ends.
# fuse_usable / fuse_mount ROOT MOUNTPOINT [ratelimit options]: the rate-limited pass-through.
# AT_EXIT+=(FUNCTION): run by the clean-up after the unmounts (servers, namespaces).
# scratch_tmpfs DIR SIZE: a tmpfs on DIR where one can be mounted (root), else DIR on the disk.

export LC_ALL=C
BENCH_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PY=/usr/bin/python3              # Debian's Python: it sees python3-fusepy
[ -x "$PY" ] || PY=python3
ROUNDS=${ROUNDS:-5}
MOUNTS=()
FUSE_PIDS=()
AT_EXIT=()                       # commands run by the clean-up once everything is unmounted
OWN_RESULTS=
SCRATCH_WHERE=                   # set by scratch_tmpfs, read by the scripts

bench_init() { # tag, fanout-cli
    W=$(mktemp -d "${BENCH_DIR:-/tmp}/fanout-$1-XXXXXX")
    trap bench_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    if [ -z "${BENCH_RESULTS:-}" ]; then BENCH_RESULTS=$W/results.tsv; OWN_RESULTS=1; fi
    local cli
    cli=$(readlink -f "${2:-build/cli/fanout-cli}")
    [ -x "$cli" ] || { echo "no fanout-cli at ${2:-build/cli/fanout-cli}" >&2; exit 2; }
    cp "$cli" "$W/fanout-cli"
    CLI=$W/fanout-cli
}

bench_cleanup() {
    local i m
    set +e                       # every step runs, whatever failed before it
    trap '' PIPE                 # a reader that went away (| head) must not stop the clean-up
    for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do
        m=${MOUNTS[i]}
        # from the mount table, not stat(): a FUSE mount whose daemon died answers ENOTCONN
        case $(awk -v m="$m" '$2 == m { t = $3 } END { print t }' /proc/self/mounts) in
            fuse*) fusermount -u "$m" 2> /dev/null || fusermount -uz "$m" ;;
            "") ;;
            *) umount "$m" 2> /dev/null || umount -l "$m" ;;
        esac
    done
    for i in "${FUSE_PIDS[@]}"; do wait "$i" 2>/dev/null || true; done
    for i in "${AT_EXIT[@]}"; do "$i"; done
    if [ -n "$OWN_RESULTS" ] && [ -s "$BENCH_RESULTS" ]; then
        { echo; "$PY" "$BENCH_HERE/report.py" "$BENCH_RESULTS"; } 2> /dev/null || true
    fi
    # --one-file-system: should an unmount have failed, never delete through it
    [ -n "${W:-}" ] && rm -rf --one-file-system "$W"
}

since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }'; }
median_of() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { if (!NR) print "nan"; else printf "%.3f\n", (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
ratio_median() { # "a1 a2 ..." "b1 b2 ..."  (split on purpose)
    # shellcheck disable=SC2086
    paste <(printf '%s\n' $1) <(printf '%s\n' $2) | awk '{ printf "%.6f\n", ($2 > 0) ? $1 / $2 : 0 }' |
        sort -g | awk '{ a[NR] = $1 } END { printf "%.2f\n", (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
calc() { awk "BEGIN { printf \"%.${2:-2}f\", $1 }"; }

record() { # case, fanout, peer, ratio, goal ("<= X", "" to report only), note
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" "${6:-}" >> "$BENCH_RESULTS"
}
record_skip() { record "$1" "" "" "" skipped "$2"; echo "SKIPPED $1: $2"; }

CASE_NAME=
fanout() {
    local rc=0
    "$CLI" --progress none -p overwrite "$@" < /dev/null > "$W/fanout.log" 2>&1 || rc=$?
    if [ "$rc" != 0 ]; then
        echo "fanout-cli failed (exit $rc): $CLI $*" >&2
        tail -5 "$W/fanout.log" >&2
        record "${CASE_NAME:-fanout-cli}" "" "" "" failed "fanout-cli exited with $rc: $(tail -1 "$W/fanout.log")"
        exit 1
    fi
}

same_tree() { # source, copy: ends the script when the copy differs
    if ! diff -rq "$1" "$2" > "$W/diff.log" 2>&1; then
        echo "the copy $2 differs from $1:" >&2; head -5 "$W/diff.log" >&2
        record "${CASE_NAME:-copy}" "" "" "" failed "the copy differs from the source: $(head -1 "$W/diff.log")"
        exit 1
    fi
}

wait_all() { # pids: waits for each, fails when any failed
    local p rc=0
    for p in "$@"; do wait "$p" || rc=$?; done
    return $rc
}

# Whether the rate-limited FUSE pass-through can be mounted here (a trial mount, unmounted
# again, so it may run in a subshell); on no, prints why and returns 1.
fuse_usable() {
    [ -c /dev/fuse ] || { echo "no /dev/fuse"; return 1; }
    command -v fusermount > /dev/null || { echo "no fusermount (Debian package fuse3)"; return 1; }
    [ -x /usr/bin/python3 ] || { echo "no /usr/bin/python3"; return 1; }
    /usr/bin/python3 -c 'import fusepy' 2> /dev/null || { echo "Debian's python3 has no fusepy (package python3-fusepy)"; return 1; }
    local probe=$W/fuse-probe ok=0
    mkdir -p "$probe/root" "$probe/mnt"
    /usr/bin/python3 "$BENCH_HERE/../tests/support/ratelimitfs.py" "$probe/root" "$probe/mnt" > /dev/null 2> "$probe/log" &
    local pid=$! i
    for i in $(seq 1 50); do
        if mountpoint -q "$probe/mnt"; then ok=1; break; fi
        kill -0 "$pid" 2> /dev/null || break
        sleep 0.1
    done
    if [ "$ok" = 1 ]; then fusermount -u "$probe/mnt"; else kill "$pid" 2> /dev/null || true; fi
    wait "$pid" 2> /dev/null || true
    [ "$ok" = 1 ] || { echo "a trial FUSE mount failed here ($(grep -m1 '^fuse:' "$probe/log" || tail -1 "$probe/log"))"; return 1; }
}

fuse_mount() { # root, mountpoint, options of ratelimitfs.py
    local root=$1 mnt=$2 i
    shift 2
    # its own session, so a Ctrl-C meant for the benchmark leaves it to the clean unmount
    setsid -w /usr/bin/python3 "$BENCH_HERE/../tests/support/ratelimitfs.py" "$root" "$mnt" "$@" 2> "$mnt.log" &
    FUSE_PIDS+=($!)
    MOUNTS+=("$mnt")
    for i in $(seq 1 100); do
        mountpoint -q "$mnt" && return 0
        kill -0 "${FUSE_PIDS[-1]}" 2> /dev/null || break
        sleep 0.1
    done
    echo "mounting $mnt failed: $(tail -1 "$mnt.log")" >&2
    return 1
}

# Makes DIR and mounts a tmpfs of SIZE on it when it can (root); sets SCRATCH_WHERE to say
# which. Not in a subshell: the mount must be remembered for the clean-up.
scratch_tmpfs() { # dir, size
    mkdir -p "$1"
    # shellcheck disable=SC2034  # read by the scripts
    if mount -t tmpfs -o "size=$2,nr_inodes=4m" fanout-bench "$1" 2> /dev/null; then
        MOUNTS+=("$1"); SCRATCH_WHERE=tmpfs
    else
        SCRATCH_WHERE="the disk (no tmpfs could be mounted: not root?)"
    fi
}
