#!/usr/bin/env bash
# fanout-cli's proven copies: --verify-only catches a copy altered after the copy and a
# missing one, touching nothing; with --verify a destination that stores a wrong byte in one
# file fails that file's check (with both hashes, copied once more and checked again, exit
# 1) while every other copy passes; the check reads the copies back from the device, not
# the page cache (the FUSE destination counts every copied byte read back once). Exits 77
# (skipped) where no FUSE file system can be mounted.
set -u
CLI=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
T=$(mktemp -d)
cleanup() { fusermount3 -u "$T/mnt" 2>/dev/null || fusermount -u "$T/mnt" 2>/dev/null; rm -rf "$T"; }
trap cleanup EXIT
export XDG_CONFIG_HOME=$T/config
pass=0 fail=0
same() { # name, actual, expected
    if [ "$2" = "$3" ]; then pass=$((pass + 1)); else fail=$((fail + 1)); printf 'FAIL: %s\n got: %q\n want: %q\n' "$1" "$2" "$3"; fi
}
size() { stat -c %s "$1"; }
# spoil FILE OFFSET: changes the byte there (random data may hold any byte already).
spoil() {
    local was
    was=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
    printf "\\$(printf '%03o' $(( (was + 1) % 256 )))" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}

# --verify-only copies nothing and checks what is there: a copy altered on disk after the
# copy (same size and time) is caught, a missing one is named, links are compared by text;
# a clean set passes with exit 0.
mkdir -p "$T/o/s/sub" "$T/o/d1" "$T/o/d2"
head -c 200000 /dev/urandom > "$T/o/s/a"; echo b > "$T/o/s/sub/b"; ln -s a "$T/o/s/l"
"$CLI" -t "$T/o/d1" -t "$T/o/d2" "$T/o/s" 2>/dev/null
out=$("$CLI" --verify-only -t "$T/o/d1" -t "$T/o/d2" "$T/o/s" 2>&1)
same "clean copies pass" $? 0
same "each destination counts its equal files" "$(printf '%s\n' "$out" | grep -c '未变 3，校验相同 2')" 2
same "the check's own closing message" "$(printf '%s\n' "$out" | tail -1)" "校验完成：所有副本与源文件一致。"
spoil "$T/o/d2/s/a" 100; touch -r "$T/o/s/a" "$T/o/d2/s/a"
rm "$T/o/d1/s/sub/b"
before=$(find "$T/o" -printf '%p %s %T@\n' | sort | md5sum)
rows=$("$CLI" --verify-only --progress json -t "$T/o/d1" -t "$T/o/d2" "$T/o/s" 2>/dev/null)
same "a changed or missing copy is exit 1" $? 1
same "nothing was touched" "$(find "$T/o" -printf '%p %s %T@\n' | sort | md5sum)" "$before"
same "the altered copy is caught" \
    "$(printf '%s\n' "$rows" | grep -c "\"item\":\"$T/o/d2/s/a\",\"outcome\":\"failed\".*\"verified\":false")" 1
same "the missing copy is named" "$(printf '%s\n' "$rows" | tail -1 | grep -c "\"item\":\"$T/o/d1/s/sub/b\",\"reason\":\"目标中没有此文件\"")" 1
same "the others are equal" "$(printf '%s\n' "$rows" | grep -c '"outcome":"unchanged","errno":0,"verified":true')" 2
same "the link is compared" "$(printf '%s\n' "$rows" | grep -c '/s/l","outcome":"unchanged"')" 2

# --checksums NAME: a list at the top of each destination that the real xxh128sum -c
# checks, names with spaces, backslashes and bytes that are not UTF-8 included; a name
# with a newline is escaped as coreutils escapes it; a second run replaces the list
# whole; a source of that name at the top is a collision and no list is written.
mkdir -p "$T/c/s/sp ace" "$T/c/d1" "$T/c/d2"
echo a > "$T/c/s/sp ace/a b"; echo b > "$T/c/s/$(printf 'caf\351')"; echo c > "$T/c/s/back\slash"
echo n > "$T/c/s/$(printf 'new\nline')"; head -c 2000000 /dev/urandom > "$T/c/s/big"; ln -s big "$T/c/s/link"
"$CLI" --checksums SUMS.xxh -t "$T/c/d1" -t "$T/c/d2" "$T/c/s" 2>/dev/null
same "run with a checksum list" $? 0
same "the lists are the same" "$(cmp -s "$T/c/d1/SUMS.xxh" "$T/c/d2/SUMS.xxh" && echo same)" same
same "one line per regular file" "$(wc -l < "$T/c/d1/SUMS.xxh")" 5
nl_hash=$(printf 'n\n' | xxh128sum 2>/dev/null | cut -d' ' -f1)
same "the newline name is escaped" "$(grep -c "^\\\\$nl_hash  s/new\\\\nline\$" "$T/c/d1/SUMS.xxh")" 1
if command -v xxh128sum >/dev/null; then
    out=$(cd "$T/c/d2" && xxh128sum -c SUMS.xxh 2>&1)
    same "xxh128sum -c checks the list" $? 0
    # xxhash 0.8.1 passes over a line with an escaped name; 0.8.3 checks it as coreutils does.
    version=$(xxh128sum -V 2>&1 | head -1)
    if printf '%s\n' "$out" | grep -q 'new\\nline: OK$'; then
        echo "xxh128sum ($version) checks the escaped newline name too"
        same "xxh128sum -c: every name OK" "$(printf '%s\n' "$out" | grep -c ': OK$')" 5
    else
        echo "xxh128sum ($version) passes over the escaped newline name, as xxhash 0.8.1 does"
        same "xxh128sum -c: every other name OK" "$(printf '%s\n' "$out" | grep -c ': OK$')" 4
    fi
    same "xxh128sum -c: the non-UTF-8 name" "$(printf '%s\n' "$out" | grep -c "^s/$(printf 'caf\351'): OK$")" 1
    spoil "$T/c/d2/s/big" 10
    out=$(cd "$T/c/d2" && xxh128sum -c SUMS.xxh 2>&1)
    same "xxh128sum -c catches a changed copy" "$(printf '%s\n' "$out" | grep -c '^s/big: FAILED')" 1
else
    echo "skipped: xxh128sum missing (xxhash), the lists are not checked with it"
fi
ino=$(stat -c %i "$T/c/d1/SUMS.xxh")
"$CLI" --checksums SUMS.xxh --skip-identical -t "$T/c/d1" "$T/c/s" 2>/dev/null
same "second run" $? 0
same "unchanged files are listed too" "$(wc -l < "$T/c/d1/SUMS.xxh")" 5
same "the list is replaced whole" "$([ "$(stat -c %i "$T/c/d1/SUMS.xxh")" != "$ino" ] && echo replaced)" replaced
same "no partial list is left" "$(ls -A "$T/c/d1" | grep -vc '^s$\|^SUMS.xxh$')" 0
echo mine > "$T/c/SUMS.xxh"
out=$("$CLI" --checksums SUMS.xxh -p overwrite -t "$T/c/d1" "$T/c/s" "$T/c/SUMS.xxh" 2>&1)
same "a source of the list's name: exit 1" $? 1
same "the collision is reported" "$(printf '%s\n' "$out" | grep -c "$T/c/d1/SUMS.xxh: 名称与本次复制的另一文件冲突")" 1
same "the source of that name is copied" "$(cat "$T/c/d1/SUMS.xxh")" mine
"$CLI" --checksums a/b -t "$T/c/d1" "$T/c/s" 2>/dev/null
same "a list name with a slash is refused" $? 2

# A name planted at the top of a destination is never written through: a link to a file
# outside, a dangling link, a hard link of a file outside. Each is replaced by the list,
# as the copy replaces such a name; what it pointed at stays as it was, nothing is made.
mkdir -p "$T/c/outside" "$T/c/p1" "$T/c/p2" "$T/c/p3"
echo victim > "$T/c/outside/victim"; echo other > "$T/c/outside/linked"
ln -s ../outside/victim "$T/c/p1/SUMS.xxh"
ln -s ../outside/made-by-the-run "$T/c/p2/SUMS.xxh"
ln "$T/c/outside/linked" "$T/c/p3/SUMS.xxh"
"$CLI" --checksums SUMS.xxh -t "$T/c/p1" -t "$T/c/p2" -t "$T/c/p3" "$T/c/s" 2>/dev/null
same "planted names: exit" $? 0
same "planted names: the victim untouched" "$(cat "$T/c/outside/victim")" victim
same "planted names: the hard-linked file untouched" "$(cat "$T/c/outside/linked")" other
same "planted names: no file made outside" "$(ls "$T/c/outside" | tr '\n' ' ')" "linked victim "
for p in p1 p2 p3; do
    same "planted names: $p holds its own list" \
        "$([ -f "$T/c/$p/SUMS.xxh" ] && [ ! -L "$T/c/$p/SUMS.xxh" ] && wc -l < "$T/c/$p/SUMS.xxh")" 5
done

# Under a low limit on open files (soft and hard, ulimit -n 64) a checked run to five
# destinations fits what it holds open to the limit: the copies wait for their checks
# instead of failing with "Too many open files".
mkdir -p "$T/n/src"
for a in 1 2 3; do
    mkdir -p "$T/n/src/$a/deep/er"
    for f in $(seq 30); do head -c 20000 /dev/urandom > "$T/n/src/$a/deep/er/f$f"; echo x > "$T/n/src/$a/f$f"; done
done
out=$(ulimit -n 64 && "$CLI" --verify $(for i in 1 2 3 4 5; do printf -- '-t %s ' "$T/n/d$i"; mkdir -p "$T/n/d$i"; done) \
    "$T/n/src" 2>&1)
same "ulimit -n 64, five destinations, --verify: exit" $? 0
same "ulimit -n 64: no file fails for want of descriptors" "$(printf '%s\n' "$out" | grep -c 'Too many open files')" 0
same "ulimit -n 64: every copy whole" "$(for i in 1 2 3 4 5; do diff -r "$T/n/src" "$T/n/d$i/src" >/dev/null && echo same; done | wc -l)" 5
# Ten destinations: each its folders, the file it writes and the copy it reads back.
out=$(ulimit -n 64 && "$CLI" --verify $(for i in $(seq 10); do printf -- '-t %s ' "$T/n/e$i"; mkdir -p "$T/n/e$i"; done) \
    "$T/n/src" 2>&1)
same "ulimit -n 64, ten destinations, --verify: exit" $? 0
same "ulimit -n 64, ten destinations: no file fails for want of descriptors" "$(printf '%s\n' "$out" | grep -c 'Too many open files')" 0
same "ulimit -n 64, ten destinations: every copy whole" "$(for i in $(seq 10); do diff -r "$T/n/src" "$T/n/e$i/src" >/dev/null && echo same; done | wc -l)" 10
# 30 and 100 destinations, checked and not: those the limit cannot give their least at
# once wait for their turn, and are written when the earlier ones are done.
for n in 30 100; do
    for how in --verify --policy=overwrite; do
        rm -rf "$T/n/q"
        out=$(ulimit -n 64 && "$CLI" $how $(for i in $(seq $n); do printf -- '-t %s ' "$T/n/q/d$i"; mkdir -p "$T/n/q/d$i"; done) \
            "$T/n/src" 2>&1)
        same "ulimit -n 64, $n destinations, $how: exit" $? 0
        same "ulimit -n 64, $n destinations, $how: no file fails for want of descriptors" "$(printf '%s\n' "$out" | grep -c 'Too many open files')" 0
        same "ulimit -n 64, $n destinations, $how: every copy whole" "$(for i in $(seq $n); do diff -r "$T/n/src" "$T/n/q/d$i/src" >/dev/null && echo same; done | wc -l)" $n
    done
done
rm -rf "$T/n/q"
# Below what one destination needs (ulimit -n 12): refused, the limit named, nothing written.
mkdir -p "$T/n/low"
out=$(ulimit -n 12 && "$CLI" -t "$T/n/low" "$T/n/src" 2>&1)
same "ulimit -n 12: exit" $? 1
same "ulimit -n 12: the reason names the limit" "$(printf '%s\n' "$out" | grep -c ' 12.*ulimit -n')" 1
same "ulimit -n 12: nothing written" "$(ls -A "$T/n/low" | wc -l)" 0

if [ ! -e /dev/fuse ] || ! /usr/bin/python3 -c 'import fusepy' 2>/dev/null; then
    echo "cli verify: $pass passed, $fail failed; SKIP the rest: no FUSE or no python3-fusepy here"
    [ "$fail" = 0 ] && exit 77 || exit 1
fi

# A stick that stores a wrong byte in bad.bin, and counts what is read from it.
mkdir -p "$T/root" "$T/mnt"
/usr/bin/python3 "$HERE/support/ratelimitfs.py" "$T/root" "$T/mnt" --corrupt bad.bin --read-count "$T/reads" \
    2>"$T/fs.log" &
for _ in $(seq 50); do mountpoint -q "$T/mnt" && break; sleep 0.1; done
if ! mountpoint -q "$T/mnt"; then
    echo "cli verify: $pass passed, $fail failed; SKIP the rest: cannot mount FUSE here: $(cat "$T/fs.log")"
    [ "$fail" = 0 ] && exit 77 || exit 1
fi

mkdir -p "$T/src/sub" "$T/local"
head -c 3000000 /dev/urandom > "$T/src/big.bin"   # large: read once for all destinations
head -c 70000 /dev/urandom > "$T/src/sub/bad.bin"  # the one the stick spoils
head -c 5000 /dev/urandom > "$T/src/sub/small.bin"
: > "$T/src/empty"
echo 0 > "$T/reads"

rows=$("$CLI" --verify --progress json -t "$T/mnt" -t "$T/local" "$T/src" 2>"$T/err")
same "a failed check is exit 1" $? 1
entries=$(printf '%s\n' "$rows" | grep '"type":"entry"')
same "the spoiled copy is a failure" \
    "$(printf '%s\n' "$entries" | grep -c "\"item\":\"$T/mnt/src/sub/bad.bin\",\"outcome\":\"failed\",\"errno\":0,\"verified\":false")" 1
same "every other copy was checked and is equal" \
    "$(printf '%s\n' "$entries" | grep -v '/"' | grep -c '"verified":true')" 7
reason=$(printf '%s\n' "$rows" | tail -1 | python3 -c 'import json,sys; print(json.load(sys.stdin)["failures"][0]["reason"])')
src_hash=$(xxh128sum "$T/src/sub/bad.bin" 2>/dev/null | cut -d' ' -f1)
stored_hash=$(xxh128sum "$T/root/src/sub/bad.bin" 2>/dev/null | cut -d' ' -f1)
if [ -n "$src_hash" ]; then
    same "the reason names both hashes and the second try" "$reason" \
        "校验失败：与源文件内容不一致（源 $src_hash，副本 $stored_hash）；已重新复制并校验，仍不一致"
else
    echo "skipped: xxh128sum missing (xxhash), the hashes in the reason are not compared"
fi
counts=$(printf '%s\n' "$rows" | tail -1 | python3 -c '
import json, sys
print(" ".join("%d/%d" % (d["failed"], d["verified"]) for d in json.load(sys.stdin)["destinations"]))')
same "failed/equal per destination" "$counts" "1/3 0/4"
# Read back from the device: every byte copied there once, the spoiled file twice (it was
# copied once more and checked again).
want=$(( $(size "$T/src/big.bin") + 2 * $(size "$T/src/sub/bad.bin") + $(size "$T/src/sub/small.bin") ))
same "every copied byte was read back from the device once" "$(cat "$T/reads")" "$want"
same "the good copies are whole" "$(cmp -s "$T/src/big.bin" "$T/root/src/big.bin" && echo same)" same

# A copy altered on the stick behind the program's back (its pages may still be cached
# from the copy) is caught by --verify-only, which reads what the stick holds.
"$CLI" --verify-only -t "$T/mnt/src" "$T/src/big.bin" 2>/dev/null
same "the stick's good copy passes" $? 0
spoil "$T/root/src/big.bin" 2000000
touch -r "$T/src/big.bin" "$T/root/src/big.bin"
out=$("$CLI" --verify-only -t "$T/mnt/src" "$T/src/big.bin" 2>&1)
same "altered on the stick: exit 1" $? 1
same "altered on the stick: named" "$(printf '%s\n' "$out" | grep -c "$T/mnt/src/big.bin: 校验失败")" 1

# --sync on a share whose server lost its disk: the folders are made, every file fails,
# and syncfs still says 0 there. Nothing is called written to disk.
mkdir -p "$T/deadroot" "$T/dead" "$T/dsrc/sub"
echo lost > "$T/dsrc/sub/f"
/usr/bin/python3 "$HERE/support/ratelimitfs.py" "$T/deadroot" "$T/dead" --fail-data 2>"$T/dead.log" &
for _ in $(seq 50); do mountpoint -q "$T/dead" && break; sleep 0.1; done
rows=$("$CLI" --sync --progress json -t "$T/dead" "$T/dsrc/sub" 2>/dev/null)
same "--sync on a dead share: exit 1" $? 1
same "--sync on a dead share: the folder was made" "$([ -d "$T/deadroot/sub" ] && echo made)" made
same "--sync on a dead share: not flushed" "$(printf '%s\n' "$rows" | tail -1 | grep -o '"flushed":[a-z]*')" '"flushed":false'
fusermount3 -u "$T/dead" 2>/dev/null || fusermount -u "$T/dead"

# In English the reason says the same.
out=$(env -u LC_ALL -u LANGUAGE LANG=en_US.UTF-8 "$CLI" --verify -p overwrite -t "$T/mnt" -t "$T/local" \
    "$T/src/sub/bad.bin" 2>&1)
same "English reason" "$(printf '%s\n' "$out" | grep -c 'bad.bin: check failed: differs from the source (source ')" 1
same "English closing line" "$(printf '%s\n' "$out" | grep -c ', 1 checked and equal')" 1

echo "cli verify: $pass passed, $fail failed"
[ "$fail" = 0 ]
