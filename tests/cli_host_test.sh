#!/usr/bin/env bash
# fanout-cli to a folder on another computer, against a real sshd on loopback: `-t lab:DIR`
# reached through ~/.ssh/config (an alias giving HostName, Port, User and IdentityFile); an
# unknown host refused with its key's fingerprint (exit 1, known_hosts untouched) while a
# local destination of the same run is written; --accept-new-hosts adds it and copies; a
# known host then needs no option, and -p overwrite replaces; a changed host key is refused
# and nothing on the host changes; -e empties the folder on the host (a link in it removed,
# not followed); --checksums writes a list there that xxh128sum checks, over a planted link;
# --sync says flushed, and does not where the server refuses fsync (a second sshd with
# `internal-sftp -P fsync`); the dry run writes nothing there and --verify reads copies back;
# -s and -l N list a host folder's subfolders over SFTP, saved as the folder was written; a -D
# list file keeps host lines as written, two spellings of one host folder are one destination,
# a colon after a slash names a local folder; the key cases again as a normal user
# (fanout-test, made when missing). ~/.ssh is the user's from the password database (as ssh
# reads it, whatever HOME says), so each run gets a home folder of the test's own through a
# private mount: root only, else skipped (77).
set -u
CLI=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
[ "$(id -u)" = 0 ] || { echo "skip: needs root (a private mount over the home folder, for ~/.ssh)"; exit 77; }
[ -x /usr/sbin/sshd ] || { echo "skip: sshd is not installed (Debian openssh-server)"; exit 77; }
unshare -m true 2>/dev/null || { echo "skip: no private mounts here (unshare -m)"; exit 77; }
T=$(mktemp -d)
chmod 755 "$T"
# The program runs from a copy of its own: the private mount over the home folder hides
# whatever lies below it, a build folder in root's home too.
cp "$CLI" "$T/fanout-cli" && CLI=$T/fanout-cli
pid= pid2=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -n "$pid2" ] && kill "$pid2" 2>/dev/null; rm -rf "$T"; }
trap cleanup EXIT
export XDG_CONFIG_HOME=$T/config
pass=0 fail=0
same() { # name, actual, expected
    if [ "$2" = "$3" ]; then pass=$((pass + 1)); else fail=$((fail + 1)); printf 'FAIL: %s\n got: %q\n want: %q\n' "$1" "$2" "$3"; fi
}
has() { # name, text, part
    case $2 in *"$3"*) pass=$((pass + 1)) ;; *) fail=$((fail + 1)); printf 'FAIL: %s\n got: %q\n lacks: %q\n' "$1" "$2" "$3" ;; esac
}

home=$(getent passwd "$(id -un)" | cut -d: -f6)
mkdir -p "$T/home/.ssh" "$T/src/sub" "$T/dest" "$T/local"
for key in hostkey otherhost userkey; do ssh-keygen -q -t ed25519 -N '' -C test -f "$T/$key"; done
cp "$T/userkey.pub" "$T/authorized_keys"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$T/sshd_config" <<CONF
ListenAddress 127.0.0.1
HostKey $T/hostkey
AuthorizedKeysFile $T/authorized_keys
PidFile none
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
Subsystem sftp internal-sftp
LogLevel VERBOSE
CONF
mkdir -p /run/sshd
/usr/sbin/sshd -D -f "$T/sshd_config" -p "$port" -E "$T/sshd.log" & pid=$!
for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "skip: sshd did not start: $(cat "$T/sshd.log")"; exit 77; }
cat > "$T/home/.ssh/config" <<CONF
Host lab
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $T/userkey
  IdentityAgent none
CONF
: > "$T/home/.ssh/known_hosts"
fingerprint=$(ssh-keygen -l -E sha256 -f "$T/hostkey.pub" | cut -d' ' -f2)
# cli ARGS...: fanout-cli with the test's home folder as the user's, its output on stdout.
cli() { unshare -m sh -c 'mount --bind "$0" "$1" && shift && exec "$@"' "$T/home" "$home" "$CLI" "$@" 2>&1; }

echo one > "$T/src/a"; echo two > "$T/src/sub/b"; ln -s a "$T/src/l"

out=$(cli -t "lab:$T/dest" -t "$T/local" "$T/src"); status=$?
same "an unknown host fails the run" "$status" 1
has "its fingerprint is shown" "$out" "$fingerprint"
has "and how to accept it" "$out" "--accept-new-hosts"
same "known_hosts is left as it was" "$(cat "$T/home/.ssh/known_hosts")" ""
same "nothing on the host" "$(ls -A "$T/dest")" ""
same "the local destination is written all the same" "$(cat "$T/local/src/sub/b")" two

out=$(cli --accept-new-hosts -t "lab:$T/dest" "$T/src"); status=$?
same "accepted, the copy is done" "$status" 0
same "files arrive" "$(cat "$T/dest/src/a") $(cat "$T/dest/src/sub/b") $(readlink "$T/dest/src/l")" "one two a"
same "the host is in known_hosts" "$(ssh-keygen -F "[127.0.0.1]:$port" -f "$T/home/.ssh/known_hosts" >/dev/null; echo $?)" 0

echo ONE > "$T/src/a"
out=$(cli -p overwrite -t "lab:$T/dest" "$T/src"); status=$?
same "known now: no option needed" "$status" 0
same "overwrite replaces on the host" "$(cat "$T/dest/src/a")" ONE
same "no partial file stays" "$(find "$T/dest" -name '.fanout-partial-*' | wc -l)" 0

# A dry run trusts a new host for itself only: known_hosts is left as it was.
saved=$(cat "$T/home/.ssh/known_hosts"); : > "$T/home/.ssh/known_hosts"
out=$(cli --accept-new-hosts --dry-run -t "lab:$T/dest" "$T/src"); status=$?
same "a dry run to a new host accepted succeeds" "$status" 0
same "and adds nothing to known_hosts" "$(cat "$T/home/.ssh/known_hosts")" ""
printf '%s\n' "$saved" > "$T/home/.ssh/known_hosts"

# The dry run reads the host's tree and writes nothing there; --verify reads each copy back.
tree() { (cd "$T/dest" && find . -printf '%p %y %s %T@ %A@ %m\n' | sort); }
before=$(tree)
echo TWO > "$T/src/a"
out=$(cli --dry-run --progress json -p overwrite -t "lab:$T/dest" "$T/src"); status=$?
same "a dry run on a host succeeds" "$status" 0
has "it would replace the file there" "$out" "\"item\":\"lab:$T/dest/src/a\",\"outcome\":\"replaced\""
has "and leave the link with its text" "$out" "\"item\":\"lab:$T/dest/src/l\",\"outcome\":\"replaced\""
same "the host's tree is as it was" "$(tree)" "$before"
echo ONE > "$T/src/a"; touch -d @1700000000 "$T/src/a" # the same content, another time: replaced
out=$(cli --verify --progress json -p overwrite -t "lab:$T/dest" "$T/src"); status=$?
same "a checked run on a host succeeds" "$status" 0
has "its copy's row says verified" "$out" "\"item\":\"lab:$T/dest/src/a\",\"outcome\":\"replaced\",\"errno\":0,\"verified\":true"
has "the result counts it" "$out" "\"verified\":2"
same "the checked copy is there" "$(cat "$T/dest/src/a") $(stat -c %Y "$T/dest/src/a")" "ONE 1700000000"

# Subfolders of a host folder, listed over SFTP: -s and -l N, saved as the parent was written;
# system folders and links to folders are left out, as a local expansion leaves them.
# The host by its address too (a URL), with the same key.
printf 'Host 127.0.0.1\n  IdentityFile %s\n  IdentityAgent none\n' "$T/userkey" >> "$T/home/.ssh/config"
mkdir -p "$T/tree/x/y" "$T/tree/.h" "$T/tree/lost+found/z" "$T/tree/a b"
ln -s x "$T/tree/xl"
lines() { tr -d '\r' < "$1" | tr '\n' '|'; }
out=$(cli --lists-only --save-dir-list "$T/s.lst" -s -t "lab:$T/tree" "$T/src"); status=$?
same "-s on a host folder" "$status" 0
same "-s lists every subfolder over SFTP" "$(lines "$T/s.lst")" \
    "lab:$T/tree/|lab:$T/tree/.h/|lab:$T/tree/a b/|lab:$T/tree/x/|lab:$T/tree/x/y/|"
url="sftp://$(id -un)@127.0.0.1:$port$T/tree"
out=$(cli --lists-only --save-dir-list "$T/l.lst" -l 1 -t "$url" "$T/src"); status=$?
same "-l 1 on a host folder as a URL" "$status" 0
same "-l 1 goes one level down, in the URL's form" "$(lines "$T/l.lst")" \
    "$url/|$url/.h/|$url/a%20b/|$url/x/|"
out=$(cli --lists-only -s -t "nosuch.invalid:$T/tree" "$T/src"); status=$?
same "a host that cannot be listed stays in the list" "$status" 0
has "and says why" "$out" "nosuch.invalid"

# A list file of destinations: host lines kept and saved back as written; two spellings of
# one host folder are one destination; a colon after a slash names a local folder.
mkdir -p "$T/local/c:d" "$T/d"
printf '%s\r\n' "lab:$T/d" "sftp://127.0.0.1:$port$T/d/" "$T/local/c:d" > "$T/in.lst"
out=$(cli --lists-only --save-dir-list "$T/out.lst" -D "$T/in.lst" "$T/src"); status=$?
same "a list file with host lines is read" "$status" 0
same "and saved back as written" "$(cat "$T/out.lst")" "$(cat "$T/in.lst")"
out=$(cli -D "$T/in.lst" "$T/src"); status=$?
same "a run to the list" "$status" 0
has "the second spelling is left out" "$out" "sftp://127.0.0.1:$port$T/d/"
same "written once on the host" "$(ls -A "$T/d/src")" "$(printf 'a\nl\nsub')"
same "the local name with a colon is local" "$(cat "$T/local/c:d/src/a")" ONE

# The key cases as a normal user: the tests' own, fanout-test (made here when missing, as the
# core tests make it), without capabilities, with a home folder of its own over its home.
id fanout-test > /dev/null 2>&1 || useradd --create-home --shell /bin/sh --comment 'Fanout tests' fanout-test \
    > /dev/null 2>&1 || id fanout-test > /dev/null 2>&1 || echo "skipped: the cases as a normal user (no useradd here)"
if id fanout-test > /dev/null 2>&1; then
    uhome=$(getent passwd fanout-test | cut -d: -f6)
    mkdir -p "$uhome" "$T/uhome/.ssh" "$T/udest" "$T/uconfig"
    cp "$T/userkey" "$T/ukey"
    printf 'Host lab\n  HostName 127.0.0.1\n  Port %s\n  User %s\n  IdentityFile %s\n  IdentityAgent none\n' \
        "$port" "$(id -un)" "$T/ukey" > "$T/uhome/.ssh/config"
    : > "$T/uhome/.ssh/known_hosts"
    chown -R fanout-test "$T/ukey" "$T/uhome" "$T/uconfig"
    ucli() {
        XDG_CONFIG_HOME=$T/uconfig unshare -m sh -c 'mount --bind "$0" "$1" && shift && exec "$@"' "$T/uhome" "$uhome" \
            setpriv --reuid=fanout-test --regid="$(id -g fanout-test)" --init-groups --inh-caps=-all --bounding-set=-all \
            "$CLI" "$@" 2>&1
    }
    out=$(ucli -t "lab:$T/udest" "$T/src"); status=$?
    same "as a normal user: an unknown host fails the run" "$status" 1
    has "as a normal user: its fingerprint is shown" "$out" "$fingerprint"
    same "as a normal user: its known_hosts is left as it was" "$(cat "$T/uhome/.ssh/known_hosts")" ""
    out=$(ucli --accept-new-hosts -t "lab:$T/udest" "$T/src"); status=$?
    same "as a normal user: accepted, the copy is done" "$status" 0
    same "as a normal user: files arrive" "$(cat "$T/udest/src/a") $(cat "$T/udest/src/sub/b")" "ONE two"
    same "as a normal user: the host is in its known_hosts" \
        "$(ssh-keygen -F "[127.0.0.1]:$port" -f "$T/uhome/.ssh/known_hosts" > /dev/null; echo $?)" 0
    same "as a normal user: its known_hosts stays its own" "$(stat -c %U "$T/uhome/.ssh/known_hosts")" fanout-test
fi

other=$(cut -d' ' -f1,2 "$T/otherhost.pub")
echo "[127.0.0.1]:$port $other" > "$T/home/.ssh/known_hosts"
echo changed > "$T/src/a"
out=$(cli --accept-new-hosts -p overwrite -t "lab:$T/dest" "$T/src"); status=$?
same "a changed key fails the run, even accepting new hosts" "$status" 1
has "its new fingerprint is shown" "$out" "$fingerprint"
same "nothing on the host changed" "$(cat "$T/dest/src/a")" ONE
same "known_hosts keeps its line" "$(cat "$T/home/.ssh/known_hosts")" "[127.0.0.1]:$port $other"

# Emptying first on the host: what the folder held goes, a link as a link (what it points
# to stays), the folder itself stays.
: > "$T/home/.ssh/known_hosts"
mkdir -p "$T/dest/old/deeper" "$T/outside"
echo keep > "$T/outside/precious"; echo old > "$T/dest/old/deeper/f"
ln -s "$T/outside" "$T/dest/to-folder"; ln -s "$T/outside/precious" "$T/dest/to-file"
out=$(cli --accept-new-hosts -e -y -t "lab:$T/dest" "$T/src"); status=$?
same "emptying first on the host: the run is done" "$status" 0
same "what it held is gone, the copy is there" "$(ls -A "$T/dest")" src
same "what a link pointed to stays" "$(ls -A "$T/outside") $(cat "$T/outside/precious")" "precious keep"

# The checksum list on the host, checked there by xxh128sum; a link planted under its name
# is replaced, never written through.
ln -s "$T/outside/precious" "$T/dest/SUMS"
out=$(cli -p overwrite --checksums SUMS -t "lab:$T/dest" "$T/src"); status=$?
same "a run with a checksum list to the host is done" "$status" 0
same "the list is a file of its own" "$([ -f "$T/dest/SUMS" ] && [ ! -L "$T/dest/SUMS" ] && echo file)" file
same "the planted link's target is untouched" "$(cat "$T/outside/precious")" keep
if command -v xxh128sum >/dev/null; then
    same "xxh128sum checks the copy on the host" "$(cd "$T/dest" && xxh128sum -c SUMS >/dev/null 2>&1; echo $?)" 0
fi

# --sync: flushed where the server flushes each file, not said where it refuses to.
out=$(cli -p overwrite --sync --progress json -t "lab:$T/dest" "$T/src"); status=$?
same "a flushed run to the host is done" "$status" 0
has "the host is said to be on its disk" "$out" '"flushed":true'
port2=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed 's/^Subsystem sftp internal-sftp$/Subsystem sftp internal-sftp -P fsync/' "$T/sshd_config" > "$T/sshd_config2"
/usr/sbin/sshd -D -f "$T/sshd_config2" -p "$port2" -E "$T/sshd2.log" & pid2=$!
for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$port2") 2>/dev/null && break; sleep 0.05; done
cat >> "$T/home/.ssh/config" <<CONF
Host noflush
  HostName 127.0.0.1
  Port $port2
  User $(id -un)
  IdentityFile $T/userkey
  IdentityAgent none
CONF
out=$(cli --accept-new-hosts -p overwrite --sync --progress json -t "noflush:$T/dest" "$T/src"); status=$?
kill "$pid2" 2>/dev/null
same "a server that refuses to flush still gets the copy" "$status" 0
has "but it is not said to be on its disk" "$out" '"flushed":false'

# On a terminal (a pty), as a user types: a new host asked about with its fingerprint (no:
# refused, nothing added; yes: added), a key's passphrase typed with echo off (a wrong one
# asked again, then the right one taken), never shown, the echo back on at the end and
# after a SIGINT at the question; without a terminal, or with --yes, nothing is asked.
PTY="python3 $(cd "$(dirname "$0")" && pwd)/support/pty_answers.py"
cp "$T/userkey" "$T/lockedkey"; cp "$T/userkey.pub" "$T/lockedkey.pub"
ssh-keygen -q -p -P '' -N 'open sesame' -f "$T/lockedkey" >/dev/null
cat >> "$T/home/.ssh/config" <<CONF
Host locked
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $T/lockedkey
  IdentityAgent none
CONF
: > "$T/home/.ssh/known_hosts"
echo typed > "$T/src/a"
pcli() { # ANSWERS... -- ARGS...: fanout-cli on a terminal, answered
    local answers=()
    while [ "$1" != -- ]; do answers+=("$1"); shift; done; shift
    $PTY "${answers[@]}" -- unshare -m sh -c 'mount --bind "$0" "$1" && shift && exec "$@"' "$T/home" "$home" "$CLI" "$@" 2>&1
}
was=$(cat "$T/dest/src/a")
out=$(pcli "$fingerprint" n -- -p overwrite -t "locked:$T/dest" "$T/src")
has "asked about the new host with its fingerprint" "$out" "$fingerprint"
has "no: the run fails" "$out" "status=1"
same "no: known_hosts untouched" "$(cat "$T/home/.ssh/known_hosts")" ""
same "no: nothing on the host changed" "$(cat "$T/dest/src/a")" "$was"

out=$(pcli "$fingerprint" y "SSH" "wrong words" "SSH" "open sesame" -- -p overwrite -t "locked:$T/dest" "$T/src")
has "yes, then a wrong passphrase and the right one: done" "$out" "status=0"
same "the file arrives" "$(cat "$T/dest/src/a")" typed
same "the host is added" "$(ssh-keygen -F "[127.0.0.1]:$port" -f "$T/home/.ssh/known_hosts" >/dev/null; echo $?)" 0
case $out in *"open sesame"*|*"wrong words"*) fail=$((fail + 1)); echo "FAIL: a passphrase was shown: $out" ;; *) pass=$((pass + 1)) ;; esac
has "the echo is back on" "$out" "echo=on"
same "the passphrase is asked twice, no more" "$(printf '%s' "$out" | grep -c 'SSH')" 2
grep -q "open sesame\|wrong words" "$T/sshd.log" && { fail=$((fail + 1)); echo "FAIL: a passphrase in the server's log"; } || pass=$((pass + 1))

echo again > "$T/src/a"
out=$(pcli "SSH" SIGINT -- -p overwrite -t "locked:$T/dest" "$T/src")
has "a SIGINT at the passphrase: the echo is back on" "$out" "echo=on"
same "a SIGINT at the passphrase: nothing replaced" "$(cat "$T/dest/src/a")" typed

out=$(cli -p overwrite -t "locked:$T/dest" "$T/src" </dev/null); status=$?
same "no terminal: refused" "$status" 1
has "no terminal: it says the passphrase was not asked" "$out" "--yes"
same "no terminal: nothing replaced" "$(cat "$T/dest/src/a")" typed

out=$(pcli -- -y -p overwrite -t "locked:$T/dest" "$T/src")
has "--yes on a terminal: refused" "$out" "status=1"
has "--yes on a terminal: not asked, and why" "$out" "--yes"
same "--yes: nothing replaced" "$(cat "$T/dest/src/a")" typed

: > "$T/home/.ssh/known_hosts"
out=$(cli -t "locked:$T/dest" "$T/src" </dev/null); status=$?
same "a new host without a terminal: refused" "$status" 1
has "with the hint of --accept-new-hosts" "$out" "--accept-new-hosts"

echo "cli host tests: $pass passed, $fail failed"
[ "$fail" = 0 ]
