#!/usr/bin/env bash
# Fan-out copy against cp -r: 8 files of 64 MiB, and a tree of 20,000 small files in about
# 400 folders, each copied into 4 fresh destinations. Runs alternate fanout and cp in the
# same session; prints the median ratio fanout/cp and the peak memory of each.
set -euo pipefail
CLI=${1:-build/cli/fanout-cli}
CLI=$(readlink -f "$CLI")
ROUNDS=${ROUNDS:-5}
CASES=${CASES:-big small}
W=$(mktemp -d "${BENCH_DIR:-/tmp}/fanout-bench-XXXXXX")
trap 'rm -rf "$W"' EXIT

echo "making the corpus in $W"
mkdir -p "$W/big"
case " $CASES " in *" big "*) for i in $(seq 1 8); do head -c $((64 << 20)) /dev/urandom > "$W/big/f$i.bin"; done;; esac
python3 - "$W/small" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(1)
for d in range(400):
    folder = os.path.join(root, f"d{d // 20:02}", f"s{d:03}")
    os.makedirs(folder, exist_ok=True)
    for f in range(50):
        with open(os.path.join(folder, f"file{f:02}.dat"), "wb") as out:
            out.write(os.urandom(random.randint(1024, 16384)))
PY

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
now() { date +%s.%N; }

run_case() { # name, source
    local name=$1 src=$2 f=() c=() r
    for r in $(seq 1 "$ROUNDS"); do
        rm -rf "$W/out"; mkdir -p "$W/out"/{1,2,3,4}; sync
        local t0=$(now)
        "$CLI" --progress none -p overwrite -t "$W/out/1" -t "$W/out/2" -t "$W/out/3" -t "$W/out/4" "$src" >/dev/null 2>&1
        f+=("$(echo "$(now) - $t0" | bc)")
        rm -rf "$W/out"; mkdir -p "$W/out"/{1,2,3,4}; sync
        t0=$(now)
        for d in 1 2 3 4; do cp -r "$src" "$W/out/$d/"; done
        c+=("$(echo "$(now) - $t0" | bc)")
    done
    local fm cm
    fm=$(printf '%s\n' "${f[@]}" | median); cm=$(printf '%s\n' "${c[@]}" | median)
    rm -rf "$W/out"; mkdir -p "$W/out"/{1,2,3,4}
    local fmem cmem
    fmem=$( { /usr/bin/time -f %M "$CLI" --progress none -p overwrite -t "$W/out/1" -t "$W/out/2" -t "$W/out/3" -t "$W/out/4" "$src" >/dev/null; } 2>&1 | tail -1)
    cmem=$( { /usr/bin/time -f %M cp -r "$src" "$W/out/1/again"; } 2>&1 | tail -1)
    printf '%-10s fanout %.3fs  cp %.3fs  ratio %.2f   peak memory: fanout %s KiB, cp %s KiB\n' \
        "$name" "$fm" "$cm" "$(echo "$fm / $cm" | bc -l)" "$fmem" "$cmem"
}

for c in $CASES; do run_case "$c" "$W/$c"; done
