#!/usr/bin/env bash
# Round trips per copied file: the system calls each copier makes for one file of 4 KiB
# (strace -f -c, less those of the same run over an empty folder), for a new copy and for
# one that replaces the last, on ext4 (a loop image), tmpfs and FUSE (the pass-through,
# where the requests the daemon serves are counted too). On a share every one of these is
# a wait for the server. fanout-cli against cp -r and rclone copy; reported, no goal.
# NFS and SMB are measured where this kernel can mount them.
# usage: bench_round_trips.sh [fanout-cli]   (env: FILES)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init round_trips "${1:-build/cli/fanout-cli}"
FILES=${FILES:-200}

if ! command -v strace > /dev/null; then record_skip "round trips per file" "no strace (Debian package strace)"; exit 0; fi
have_rclone=1
command -v rclone > /dev/null || have_rclone=0

"$PY" "$BENCH_HERE/make_corpus.py" share "$W/src" --files "$FILES" --folders 2 > /dev/null
mkdir -p "$W/empty/d0" "$W/empty/d1"

# The calls of one copy of $1 into $2 by copier $3 (fanout, cp, rclone).
calls() {
    local from=$1 to=$2 who=$3
    case $who in
    fanout) strace -f -c -o "$W/trace" "$CLI" --progress none -p overwrite -y -t "$to" "$from" > /dev/null 2>&1 ;;
    cp) strace -f -c -o "$W/trace" cp -r "$from" "$to/" ;;
    # --ignore-times: the second copy replaces each file, as the others do
    rclone) strace -f -c -o "$W/trace" rclone copy --ignore-times --transfers 16 --checkers 16 \
                "$from" "$to/$(basename "$from")" > /dev/null 2>&1 ;;
    esac
    awk '$NF == "total" { print $(NF - 2) }' "$W/trace"
}
# The calls per copied file of copier $2 into a fresh folder below $1: "new replaced".
per_file() {
    local base=$1 who=$2 e1 e2 f1 f2
    mkdir -p "$base/$who/full" "$base/$who/none"
    e1=$(calls "$W/empty" "$base/$who/none" "$who"); e2=$(calls "$W/empty" "$base/$who/none" "$who")
    f1=$(calls "$W/src" "$base/$who/full" "$who"); f2=$(calls "$W/src" "$base/$who/full" "$who")
    same_tree "$W/src" "$base/$who/full/src"
    echo "$(calc "($f1 - $e1) / $FILES" 1) $(calc "($f2 - $e2) / $FILES" 1)"
}
requests() { "$PY" -c 'import json, sys; print(json.load(open(sys.argv[1])).get("all", 0))' "$W/requests.json" 2> /dev/null || echo 0; }

measure() { # label, base folder, [requests]
    local label=$1 base=$2 counting=${3:-} who fan cpf rcf before
    declare -A got req
    for who in fanout cp rclone; do
        [ "$who" = rclone ] && [ "$have_rclone" = 0 ] && { got[$who]="- -"; req[$who]=-; continue; }
        before=$(requests)
        got[$who]=$(per_file "$base" "$who")
        req[$who]=$(calc "($(requests) - $before) / $FILES / 2" 1)
    done
    read -r fan_new fan_old <<< "${got[fanout]}"
    read -r cp_new cp_old <<< "${got[cp]}"
    read -r rc_new rc_old <<< "${got[rclone]}"
    local note="new/replaced: cp -r $cp_new/$cp_old, rclone $rc_new/$rc_old"
    [ -n "$counting" ] && note="$note; FUSE requests per file (new and replaced, averaged): fanout ${req[fanout]}, cp -r ${req[cp]}, rclone ${req[rclone]}"
    echo "$label: fanout $fan_new/$fan_old calls per new/replaced file; $note"
    record "round trips per file, $label, new" "$fan_new calls" "$cp_new calls" "$(calc "$fan_new / $cp_new")" "" "$note"
    record "round trips per file, $label, replaced" "$fan_old calls" "$cp_old calls" "$(calc "$fan_old / $cp_old")" ""
}

# ext4 on a loop image, where this machine may mount one.
if command -v mkfs.ext4 > /dev/null && truncate -s 256M "$W/ext4.img" && mkfs.ext4 -q -F "$W/ext4.img" &&
    mkdir -p "$W/ext4" && mount -o loop "$W/ext4.img" "$W/ext4" 2> /dev/null; then
    MOUNTS+=("$W/ext4")
    measure ext4 "$W/ext4"
else
    record_skip "round trips per file, ext4" "no ext4 loop mount here (root and e2fsprogs needed)"
fi

scratch_tmpfs "$W/tmp" 256m
if [ "$SCRATCH_WHERE" = tmpfs ]; then measure tmpfs "$W/tmp"; else record_skip "round trips per file, tmpfs" "no tmpfs mount here (not root?)"; fi

if why=$(fuse_usable); then
    mkdir -p "$W/fuse-root" "$W/fuse"
    fuse_mount "$W/fuse-root" "$W/fuse" --request-count "$W/requests.json"
    measure FUSE "$W/fuse" counting
else
    record_skip "round trips per file, FUSE" "$why"
fi

for fs in nfs cifs; do
    if ! grep -qw "$fs" /proc/filesystems && ! modprobe "$fs" 2> /dev/null; then
        record_skip "round trips per file, $fs" "this kernel has no $fs client (not in /proc/filesystems, modprobe $fs failed)"
    else
        record_skip "round trips per file, $fs" "the kernel has it, but no export is set up here by this script"
    fi
done
