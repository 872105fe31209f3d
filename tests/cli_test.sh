#!/usr/bin/env bash
# fanout-cli end to end: exit statuses, answers from stdin, progress lines, list options,
# and a permission failure (for root with its override dropped).
set -u
CLI=$1
T=$(mktemp -d)
trap 'chmod -R u+rwx "$T" 2>/dev/null; rm -rf "$T"' EXIT
export XDG_CONFIG_HOME=$T/config
pass=0 fail=0 nl=$'\n'
has() { # name, text, a glob pattern the text must match
    case "$2" in $3) pass=$((pass + 1));; *) fail=$((fail + 1)); printf 'FAIL: %s\n got: %s\n' "$1" "$2";; esac
}
check() { # name, command status, expected status
    if [ "$2" = "$3" ]; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAIL: $1 (status $2, expected $3)"; fi
}
same() { # name, actual, expected
    if [ "$2" = "$3" ]; then pass=$((pass + 1)); else fail=$((fail + 1)); printf 'FAIL: %s\n got: %q\n want: %q\n' "$1" "$2" "$3"; fi
}

mkdir -p "$T/src/tree/sub" "$T/d1" "$T/d2"
echo a > "$T/src/a.txt"; echo t > "$T/src/tree/sub/t"

out=$("$CLI" --progress plain -p overwrite -t "$T/d1" -t "$T/d2" "$T/src/a.txt" "$T/src/tree" 2>&1); check "plain copy" $? 0
# Percent lines only move forward and end at 100; one line per destination; the notice; 0.
percents=$(printf '%s\n' "$out" | grep -E '^[0-9]+%$' | tr -d %)
same "progress ends at 100 then 0" "$(printf '%s\n' "$percents" | tail -2 | tr '\n' ' ')" "100 0 "
same "progress never goes back" "$(printf '%s\n' "$percents" | head -n -1 | sort -n | uniq | tr '\n' ' ')" "$(printf '%s\n' "$percents" | head -n -1 | tr '\n' ' ')"
same "one closing line per destination" "$(printf '%s\n' "$out" | grep -c '：新建 ')" 2
same "notice before the bar's reset" "$(printf '%s\n' "$out" | tail -2 | tr '\n' ' ')" "复制工作完成！ 0% "
[ -f "$T/d2/tree/sub/t" ]; check "tree copied" $? 0

echo new > "$T/src/a.txt"
echo no | "$CLI" -p ask -t "$T/d1" "$T/src/a.txt" 2>/dev/null; check "ask answered no" $? 0
same "kept on no" "$(cat "$T/d1/a.txt")" "a"
echo 是 | "$CLI" -p ask -t "$T/d1" "$T/src/a.txt" 2>/dev/null; check "ask answered yes" $? 0
same "replaced on yes" "$(cat "$T/d1/a.txt")" "new"
"$CLI" -t "$T/d1" "$T/src/a.txt" 2>/dev/null; check "default policy rename" $? 0
[ -f "$T/d1/a_1.txt" ]; check "numbered copy" $? 0
mkdir -p "$XDG_CONFIG_HOME/fanout"; printf "[Parameter]\nSameFile=2\n" > "$XDG_CONFIG_HOME/fanout/Fanout.ini"
"$CLI" -t "$T/d1" "$T/src/a.txt" 2>/dev/null; check "saved policy skip" $? 0
[ ! -e "$T/d1/a_2.txt" ]; check "skip from settings file" $? 0

"$CLI" -t "$T/d1" "$T/nope" 2>/dev/null; check "missing source" $? 2
"$CLI" -t "$T/nope" "$T/src/a.txt" 2>/dev/null; check "missing destination" $? 2
# A path longer than the system takes is said to be too long, not missing.
longpath=$T; for i in $(seq 22); do longpath=$longpath/$(printf 'n%.0s' $(seq 200)); done
msg=$("$CLI" -t "$T/d1" "$longpath" 2>&1); check "over-long source" $? 2
has "over-long source named as too long" "$msg" "*File name too long*"
msg=$("$CLI" -t "$longpath" "$T/src/a.txt" 2>&1); check "over-long destination" $? 2
has "over-long destination named as too long" "$msg" "*File name too long*"
"$CLI" --policy bogus -t "$T/d1" "$T/src/a.txt" 2>/dev/null; check "bad policy" $? 2
msg=$("$CLI" -t "$T/d1" / 2>&1); check "root source" $? 2
case "$msg" in *不能对整个驱动器（磁盘）进行复制！*没有需要复制的文件或文件夹!*) pass=$((pass+1));; *) fail=$((fail+1)); echo "FAIL: root notice: $msg";; esac

echo n | "$CLI" -e -t "$T/d1" "$T/src/a.txt" 2>/dev/null; check "empty-first declined" $? 2
[ -f "$T/d1/a_1.txt" ]; check "declined touches nothing" $? 0
"$CLI" -e -y -p overwrite -t "$T/d1" "$T/src/a.txt" 2>/dev/null; check "empty-first" $? 0
same "emptied then copied" "$(ls -A "$T/d1")" "a.txt"
"$CLI" -e -y -t "$T/src" "$T/src/a.txt" 2>/dev/null; check "guard refuses" $? 2
[ -f "$T/src/tree/sub/t" ]; check "guard touched nothing" $? 0
"$CLI" --empty-now -y -t "$T/d2" 2>/dev/null; check "empty-now" $? 0
same "d2 empty" "$(ls -A "$T/d2")" ""

# Lists: expansion, save, reload.
mkdir -p "$T/x/p/q" "$T/x/r"
"$CLI" --lists-only -s -t "$T/x" --save-dir-list "$T/dir.lst" 2>/dev/null; check "lists-only" $? 0
same "dir list crlf" "$(grep -c $'\r$' "$T/dir.lst")" "4"
same "dir list lines" "$(tr -d '\r' < "$T/dir.lst" | sed "s|$T||")" "$(printf '/x/\n/x/p/\n/x/p/q/\n/x/r/')"
"$CLI" --lists-only -l 1 -t "$T/x" --save-dir-list "$T/lvl.lst" 2>/dev/null
same "levels" "$(tr -d '\r' < "$T/lvl.lst" | sed "s|$T||")" "$(printf '/x/\n/x/p/\n/x/r/')"
printf '%s\r\n%s\r\n' "$T/x/r" "$T/gone" > "$T/in.lst"
printf '%s\n' "$T/src/a.txt" > "$T/files.lst"
msg=$("$CLI" -F "$T/files.lst" -D "$T/in.lst" -p overwrite 2>&1); check "missing listed destination" $? 1
has "missing destination named" "$msg" "*列表文件中所保存某些目录已不存在，未能导入。$nl$T/gone$nl*"
[ -f "$T/x/r/a.txt" ]; check "copied via list files" $? 0
"$CLI" -F "$T/absent.lst" -t "$T/d1" 2>/dev/null; check "unreadable list file" $? 2

# Inputs left out are named and make the status 1: a root source beside others, entries
# of a source list that are gone. The list starts with a byte order mark, as some editors write.
rm -f "$T/d2"/*
msg=$("$CLI" -p overwrite -t "$T/d2" / "$T/src/a.txt" 2>&1); check "root beside another source" $? 1
has "root refused, rest copied" "$msg" "*不能对整个驱动器（磁盘）进行复制！*复制工作完成！*"
[ -f "$T/d2/a.txt" ]; check "the other source copied" $? 0
printf '\xEF\xBB\xBF%s\r\n%s\r\n' "$T/src/a.txt" "$T/src/gone.txt" > "$T/bom.lst"
rm -f "$T/d2"/*
msg=$("$CLI" -p overwrite -F "$T/bom.lst" -t "$T/d2" 2>&1); check "missing listed source" $? 1
has "missing source named" "$msg" "*列表文件中的某些文件或文件夹已不存在，未能导入。$nl$T/src/gone.txt$nl*"
[ -f "$T/d2/a.txt" ]; check "first entry after the byte order mark copied" $? 0
"$CLI" --lists-only -F "$T/bom.lst" 2>/dev/null; check "missing listed source, lists only" $? 1

# Special files as list files: refused at once, never waited on, never replaced.
mkfifo "$T/fifo.lst"
timeout 20 "$CLI" -F /dev/zero -t "$T/d1" 2>/dev/null; check "device as list file" $? 2
msg=$(timeout 20 "$CLI" -F "$T/fifo.lst" -t "$T/d1" 2>&1); check "FIFO as list file" $? 2
has "FIFO named" "$msg" "*$T/fifo.lst*不是普通文件*"
timeout 20 "$CLI" --lists-only -t "$T/d1" --save-dir-list "$T/fifo.lst" 2>/dev/null; check "saving onto a FIFO" $? 2
[ -p "$T/fifo.lst" ]; check "the FIFO stays" $? 0
ln -s saved/dir.lst "$T/link.lst"
"$CLI" --lists-only -t "$T/d1" --save-dir-list "$T/link.lst" 2>/dev/null; check "saving onto a dangling link" $? 0
[ -L "$T/link.lst" ]; check "the link stays" $? 0
same "the link's target written" "$(cat "$T/saved/dir.lst")" "$T/d1/"$'\r'

# --levels takes a whole number in decimal; anything else is said plainly.
for bad in x -1 1.5 ''; do
    msg=$("$CLI" --lists-only -l "$bad" -t "$T/x" 2>&1); check "--levels '$bad'" $? 2
    has "--levels '$bad' message" "$msg" "*--levels: expected a whole number 0 or more, got '$bad'*"
done
"$CLI" --lists-only -l 08 -t "$T/x" --save-dir-list "$T/l8.lst" 2>/dev/null; check "--levels 08 is decimal" $? 0
same "--levels 08 lists every level" "$(cat "$T/l8.lst")" "$(cat "$T/dir.lst")"
"$CLI" --lists-only -l 99999999999 -t "$T/x" 2>/dev/null; check "--levels beyond any depth" $? 0

# --progress json: progress rows with the totals over all destinations, a row per entry and
# destination in walk order, then the result row.
mkdir -p "$T/j1" "$T/j2"
json=$("$CLI" --progress json --sync -p overwrite -t "$T/j1" -t "$T/j2" "$T/src/tree" 2>/dev/null); check "json run" $? 0
json_ok=$(printf '%s\n' "$json" | /usr/bin/python3 -c '
import json, sys
rows = [json.loads(line) for line in sys.stdin]
last = rows[-1]
progress = [r for r in rows[:-1] if r["type"] == "progress"]
entries = [r for r in rows[:-1] if r["type"] == "entry"]
assert progress and len(progress) + len(entries) == len(rows) - 1
for d, folder in ((0, "j1"), (1, "j2")):
    mine = [e["item"].split(folder + "/", 1)[1] for e in entries if e["destination"] == d]
    assert mine == ["tree/", "tree/sub/", "tree/sub/t"], mine
assert all(e["outcome"] == "copied" and e["errno"] == 0 for e in entries)
assert all(k in r for r in progress for k in ("entries_done", "entries_total", "bytes_done", "bytes_total"))
assert progress[-1]["entries_done"] == progress[-1]["entries_total"] == 6
assert last["type"] == "result" and last["status"] == "done" and last["failures"] == []
assert [d["flushed"] for d in last["destinations"]] == [True, True]
print("ok")' 2>&1)
same "json rows" "$json_ok" ok
has "--sync says so" "$("$CLI" --sync -p overwrite -t "$T/j1" "$T/src/a.txt" 2>&1)" "*已写入磁盘*"

# The same-name question's answers: to all covers the rest of the run.
mkdir -p "$T/q/src" "$T/q/d1" "$T/q/d2"
for f in a b; do echo new > "$T/q/src/$f"; mkdir -p "$T/q/d1/src" "$T/q/d2/src"; echo old > "$T/q/d1/src/$f"; echo old > "$T/q/d2/src/$f"; done
asked=$(printf 'a\n' | "$CLI" -p ask -t "$T/q/d1" -t "$T/q/d2" "$T/q/src" 2>&1 | grep -o '已存在，是否覆盖' | wc -l)
same "yes to all asks once" "$asked" 1
same "yes to all replaced everything" "$(cat "$T/q/d1/src/a" "$T/q/d2/src/b")" "$(printf 'new\nnew')"
for f in a b; do echo old > "$T/q/d1/src/$f"; echo old > "$T/q/d2/src/$f"; done
printf '全部否\n' | "$CLI" -p ask -t "$T/q/d1" -t "$T/q/d2" "$T/q/src" 2>/dev/null; check "no to all" $? 0
same "no to all kept everything" "$(cat "$T/q/d1/src/a" "$T/q/d2/src/b")" "$(printf 'old\nold')"

# --dry-run touches nothing and says what would happen.
before=$(find "$T/q" -printf '%p %s %T@\n' | sort | md5sum)
plan=$("$CLI" --dry-run -e -y -p rename -t "$T/q/d1" "$T/q/src" 2>&1); check "dry run" $? 0
has "dry run lists the emptying" "$plan" "*remove $T/q/d1/src/*"
same "dry run touched nothing" "$(find "$T/q" -printf '%p %s %T@\n' | sort | md5sum)" "$before"

# A folder listed with its subfolders (-l 1) is emptied too: its warning, its preview and
# --yes say that it holds other listed destinations and how much of it goes (a roster kept
# directly in it); declined, nothing is touched.
mkdir -p "$T/classes/a" "$T/classes/b"; echo roster > "$T/classes/roster.txt"
holds="$T/classes/ 中还有 2 个列出的目标文件夹：它们保留，但清空 $T/classes/ 会删除其中其余的 1 项*"
out=$(echo n | "$CLI" -e -l 1 -t "$T/classes" "$T/src/a.txt" 2>&1); check "emptying a folder holding others, declined" $? 2
has "the warning says what the folder holding others loses" "$out" "$holds清空（删除）操作是不可撤消*"
same "declined: the roster stays" "$(cat "$T/classes/roster.txt")" roster
out=$("$CLI" --dry-run -e -l 1 -t "$T/classes" "$T/src/a.txt" 2>&1); check "its preview" $? 0
has "the preview says it too" "$out" "*$holds"
out=$(echo n | "$CLI" --empty-now -l 1 -t "$T/classes" 2>&1); check "empty-now of a folder holding others, declined" $? 2
has "the empty-now warning says it too" "$out" "$holds"
out=$("$CLI" -e -y -l 1 -t "$T/classes" "$T/src/a.txt" 2>&1); check "--yes with a folder holding others" $? 0
has "--yes still says what the folder loses" "$out" "$holds"

# A destination folder without write permission. Root's override is dropped by running as
# nobody without capabilities (setpriv); anyone else has no override to drop.
mkdir -p "$T/ro"; chmod 555 "$T/ro"
drop=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --bounding-set=-all)
if [ "$(id -u)" != 0 ]; then
    drop=()
elif "${drop[@]}" true 2>/dev/null; then
    chmod -R a+rX "$T/src"; chmod a+rx "$T"
else
    drop=(skip)
fi
if [ "${drop[*]}" = skip ]; then
    echo "skipped: cannot drop root's override here (setpriv)"
else
    err=$("${drop[@]}" "$CLI" -p overwrite -t "$T/ro" "$T/src/a.txt" 2>&1); check "read-only destination" $? 1
    case "$err" in *"$T/ro/a.txt: Permission denied"*) pass=$((pass+1));; *) fail=$((fail+1)); echo "FAIL: reason: $err";; esac
fi

echo "cli: $pass passed, $fail failed"
[ "$fail" = 0 ]
