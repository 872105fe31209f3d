#!/usr/bin/env bash
# Subfolder expansion of a 50,000-folder tree (fanout-cli --lists-only --subfolders) against
# find DIR -type d on the same tree, pairs alternating, the median of the per-pair ratios; and
# the peak memory at 12,500 and 50,000 folders to show it grows linearly.
# usage: bench_index.sh [fanout-cli]   (env: ROUNDS, BENCH_DIR)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init index "${1:-build/cli/fanout-cli}"
ROUNDS=${ROUNDS:-5}
make_tree() { # root, folders
    "$PY" - "$1" "$2" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
made = 0
for a in range(1000):
    for b in range(50):
        if made >= n: break
        os.makedirs(os.path.join(root, f"a{a:03}", f"b{b:02}"), exist_ok=True)
        made += 1
PY
}
# A tmpfs where one can be mounted: both sides list a tree the first round has brought into
# memory anyway, and removing 51,000 folders from this machine's ext4 (mounted with discard)
# takes minutes. INDEX_ON_DISK=1 keeps the trees on the disk.
if [ "${INDEX_ON_DISK:-0}" = 1 ]; then where=disk; else scratch_tmpfs "$W/fs" 1g; where=$SCRATCH_WHERE; fi
mkdir -p "$W/fs"
echo "trees on $where"
make_tree "$W/fs/tree" 50000
make_tree "$W/fs/quarter" 12500
f=() c=()
for _ in $(seq 1 "$ROUNDS"); do
    t0=$EPOCHREALTIME; "$CLI" --lists-only -s -t "$W/fs/tree" --save-dir-list "$W/dir.lst"; f+=("$(since "$t0")")
    t0=$EPOCHREALTIME; find "$W/fs/tree" -type d > "$W/find.txt"; c+=("$(since "$t0")")
done
fm=$(median_of "${f[@]}"); cm=$(median_of "${c[@]}"); ratio=$(ratio_median "${f[*]}" "${c[*]}")
echo "listed $(wc -l < "$W/dir.lst") folders (find: $(wc -l < "$W/find.txt"))"
printf 'IndexDisk %.3fs  find %.3fs  ratio %.2f\n' "$fm" "$cm" "$ratio"
q=$( { /usr/bin/time -f %M "$CLI" --lists-only -s -t "$W/fs/quarter" --save-dir-list "$W/q.lst"; } 2>&1 | tail -1)
a=$( { /usr/bin/time -f %M "$CLI" --lists-only -s -t "$W/fs/tree" --save-dir-list "$W/a.lst"; } 2>&1 | tail -1)
echo "peak memory: 12,500 folders ${q} KiB, 50,000 folders ${a} KiB"
record "subfolders of 50,000 folders vs find" "$fm s" "$cm s" "$ratio" "" \
    "on $where; peak memory: 12,500 folders ${q} KiB, 50,000 folders ${a} KiB"
