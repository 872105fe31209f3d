#!/usr/bin/env bash
# Subfolder expansion of a 50,000-folder tree (fanout-cli --lists-only --subfolders) against
# find DIR -type d on the same tree, alternating, median of the runs; and the peak memory at
# 12,500 and 50,000 folders to show it grows linearly.
set -euo pipefail
CLI=$(readlink -f "${1:-build/cli/fanout-cli}")
ROUNDS=${ROUNDS:-5}
W=$(mktemp -d "${BENCH_DIR:-/tmp}/fanout-index-XXXXXX")
trap 'rm -rf "$W"' EXIT
make_tree() { # root, folders
    python3 - "$1" "$2" <<'PY'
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
make_tree "$W/tree" 50000
make_tree "$W/quarter" 12500
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
now() { date +%s.%N; }
f=() c=()
for r in $(seq 1 "$ROUNDS"); do
    t0=$(now); "$CLI" --lists-only -s -t "$W/tree" --save-dir-list "$W/dir.lst"; f+=("$(echo "$(now) - $t0" | bc)")
    t0=$(now); find "$W/tree" -type d > "$W/find.txt"; c+=("$(echo "$(now) - $t0" | bc)")
done
fm=$(printf '%s\n' "${f[@]}" | median); cm=$(printf '%s\n' "${c[@]}" | median)
echo "listed $(wc -l < "$W/dir.lst") folders (find: $(wc -l < "$W/find.txt"))"
printf 'IndexDisk %.3fs  find %.3fs  ratio %.2f\n' "$fm" "$cm" "$(echo "$fm / $cm" | bc -l)"
q=$( { /usr/bin/time -f %M "$CLI" --lists-only -s -t "$W/quarter" --save-dir-list "$W/q.lst"; } 2>&1 | tail -1)
a=$( { /usr/bin/time -f %M "$CLI" --lists-only -s -t "$W/tree" --save-dir-list "$W/a.lst"; } 2>&1 | tail -1)
echo "peak memory: 12,500 folders ${q} KiB, 50,000 folders ${a} KiB"
