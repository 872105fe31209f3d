#!/usr/bin/env bash
# fanout-cli's previews and rows: --dry-run with --empty-now touches and asks nothing;
# --dry-run --progress json writes the rows the run then writes; every name survives the
# JSON rows byte for byte; one folder under several spellings is written once; emptying
# as a normal user removes empty folders it cannot read, as rm -rf does.
set -u
CLI=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
T=$(mktemp -d)
trap 'chmod -R u+rwx "$T" 2>/dev/null; rm -rf "$T"' EXIT
export XDG_CONFIG_HOME=$T/config
pass=0 fail=0
check() { # name, command status, expected status
    if [ "$2" = "$3" ]; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAIL: $1 (status $2, expected $3)"; fi
}
same() { # name, actual, expected
    if [ "$2" = "$3" ]; then pass=$((pass + 1)); else fail=$((fail + 1)); printf 'FAIL: %s\n got: %q\n want: %q\n' "$1" "$2" "$3"; fi
}
tree() { find "$1" -printf '%p %y %s %m %T@\n' | sort | md5sum; }

# The most destructive command, previewed: nothing goes, nothing is asked.
mkdir -p "$T/D/sub/deep" "$T/D/keep"; echo x > "$T/D/a"; echo y > "$T/D/sub/deep/b"
before=$(tree "$T/D")
out=$("$CLI" --dry-run --empty-now -y -t "$T/D" 2>&1); check "empty-now preview" $? 0
same "preview touched nothing" "$(tree "$T/D")" "$before"
same "preview lists every name" "$(printf '%s\n' "$out" | grep -c "^remove ")" 5
out=$(echo y | "$CLI" --dry-run --empty-now -t "$T/D" 2>&1); check "preview without -y" $? 0
same "preview asked nothing" "$(tree "$T/D")" "$before"
rows=$("$CLI" --dry-run --empty-now --progress json -t "$T/D" 2>/dev/null)
same "preview rows" "$(printf '%s\n' "$rows" | grep -c '"outcome":"removed"')" 5
same "preview result row" "$(printf '%s\n' "$rows" | tail -1 | grep -c '"type":"result".*"dry_run":true')" 1

# --empty-now itself writes its rows and a result row.
rows=$("$CLI" --empty-now -y --progress json -t "$T/D" 2>/dev/null); check "empty-now json" $? 0
same "empty-now rows" "$(printf '%s\n' "$rows" | grep -c '"outcome":"removed"')" 5
same "empty-now result" "$(printf '%s\n' "$rows" | tail -1 | grep -c '"type":"result","status":"done"')" 1
same "emptied" "$(ls -A "$T/D")" ""

# The rows of the dry run are the rows of the run: the same items, the same outcomes.
mkdir -p "$T/s/f" "$T/r1/s/f" "$T/r2"
echo 1 > "$T/s/a"; echo 2 > "$T/s/f/b"; echo old > "$T/r1/s/a"; echo keep > "$T/r1/gone"
entries() { grep '"type":"entry"' | sed 's/,"dry_run":true//; s/,"errno":[0-9]*//' | sort; }
for policy in rename overwrite skip; do
    for empty in "" "-e -y"; do
        rm -rf "$T/r1" "$T/r2"; mkdir -p "$T/r1/s/f" "$T/r2"; echo old > "$T/r1/s/a"; echo keep > "$T/r1/gone"
        # shellcheck disable=SC2086
        dry=$("$CLI" --dry-run --progress json -p $policy $empty -t "$T/r1" -t "$T/r2" "$T/s" 2>/dev/null | entries)
        # shellcheck disable=SC2086
        run=$("$CLI" --progress json -p $policy $empty -t "$T/r1" -t "$T/r2" "$T/s" 2>/dev/null | entries)
        same "dry rows = run rows ($policy $empty)" "$dry" "$run"
    done
done

# --skip-identical: a second run leaves every file as it is, says so in its rows and its
# counts as its dry run says, and writes no data (strace shows no write to a file, no
# kernel copy, no file created).
rm -rf "$T/r1" "$T/r2"; mkdir -p "$T/r1" "$T/r2"; head -c 3000000 /dev/urandom > "$T/s/big"
"$CLI" -t "$T/r1" -t "$T/r2" "$T/s" 2>/dev/null; check "first run" $? 0
for policy in rename overwrite skip; do
    dry=$("$CLI" --dry-run --skip-identical --progress json -p $policy -t "$T/r1" -t "$T/r2" "$T/s" 2>/dev/null | entries)
    run=$("$CLI" --skip-identical --progress json -p $policy -t "$T/r1" -t "$T/r2" "$T/s" 2>/dev/null)
    same "skip-identical dry rows = run rows ($policy)" "$dry" "$(printf '%s\n' "$run" | entries)"
    same "every file unchanged ($policy)" "$(printf '%s\n' "$run" | grep -c '"outcome":"unchanged"')" 6
    same "counted unchanged ($policy)" "$(printf '%s\n' "$run" | tail -1 | grep -o '"unchanged":3' | wc -l)" 2
done
same "the dry run's line" "$("$CLI" --dry-run --skip-identical -t "$T/r1" "$T/s" 2>/dev/null | grep -c '^unchanged ')" 3
same "the closing line" "$("$CLI" --skip-identical -t "$T/r1" "$T/s" 2>&1 | grep -c '，未变 3')" 1
if command -v strace >/dev/null; then
    # LeakSanitizer cannot work under ptrace: a sanitizer build is traced without it.
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        strace -f -qq -o "$T/trace" -e trace=pwrite64,pwritev,pwritev2,copy_file_range,sendfile,splice,openat,renameat2,linkat \
        "$CLI" --skip-identical -p overwrite -t "$T/r1" -t "$T/r2" "$T/s" >/dev/null 2>&1
    check "traced second run" $? 0
    same "a second identical run writes nothing" \
        "$(grep -E 'pwrite|copy_file_range|sendfile|splice|O_CREAT|O_TMPFILE|O_WRONLY|O_RDWR|renameat2|linkat' "$T/trace" | grep -v ' = -1 E' | wc -l)" 0
else
    echo "skipped: strace missing, the second run's writes are not counted"
fi
echo changed > "$T/s/a"
"$CLI" --skip-identical -p overwrite -t "$T/r1" "$T/s" 2>/dev/null; check "a changed file" $? 0
same "the changed file is copied" "$(cat "$T/r1/s/a")" "changed"

# Names survive the rows: a newline, a backslash and n, bytes that are not UTF-8.
if command -v python3 >/dev/null; then
    mkdir -p "$T/names" "$T/nd"
    : > "$T/names/a${IFS:2:1}b"; : > "$T/names/a\\nb"; : > "$T/names/$(printf 'caf\351')"; : > "$T/names/q\"t"
    got=$("$CLI" --progress json -t "$T/nd" "$T/names" 2>/dev/null | python3 -c '
import json, sys, os
seen = set()
for line in sys.stdin:
    row = json.loads(line)
    if row["type"] == "entry" and not row["item"].endswith("/"):
        seen.add(os.path.basename(row["item"].encode("utf-8", "surrogateescape")))
print(sorted(seen) == sorted(os.listdir(sys.argv[1].encode())))' "$T/names")
    same "every name comes back from the rows" "$got" "True"
else
    echo "skipped: python3 missing, the rows' names are not read back"
fi

# One folder, four spellings and a link: one copy, and the entries left out are named.
mkdir -p "$T/one/D"; echo f > "$T/one/f"; ln -s D "$T/one/L"
err=$(cd "$T/one" && "$CLI" -t D -t ./D -t D/. -t "$T/one/D" -t L f 2>&1); check "spellings" $? 0
same "written once" "$(ls "$T/one/D")" "f"
same "the left-out entries are named" "$(printf '%s\n' "$err" | grep -c '是同一文件夹，只复制一次')" 4

# Emptying as a normal user removes empty folders of mode 000 and 0333, as rm -rf does. Root
# runs it as nobody without capabilities (setpriv); anyone else is a normal user already.
drop=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --bounding-set=-all)
if [ "$(id -u)" != 0 ]; then
    drop=()
elif ! "${drop[@]}" true 2>/dev/null; then
    drop=(skip)
fi
if [ "${drop[0]:-}" != skip ]; then
    mkdir -p "$T/u/E/none" "$T/u/E/wx" "$T/u/E/full"; echo z > "$T/u/E/full/z"
    if [ ${#drop[@]} -gt 0 ]; then chown -R 65534:65534 "$T/u"; chmod a+rx "$T"; fi
    chmod 000 "$T/u/E/none"; chmod 333 "$T/u/E/wx"; chmod 000 "$T/u/E/full"
    err=$("${drop[@]}" "$CLI" --empty-now -y -t "$T/u/E" 2>&1); check "emptying unreadable folders" $? 1
    same "the empty ones went, the full one stayed" "$(ls "$T/u/E")" "full"
    same "the full one is named with its reason" "$(printf '%s\n' "$err" | grep -c "$T/u/E/full: Permission denied")" 1
else
    echo "skipped: cannot drop root's override here (setpriv), unreadable folders not tried"
fi

echo "cli preview: $pass passed, $fail failed"
[ "$fail" = 0 ]
