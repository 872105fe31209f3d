#!/usr/bin/env bash
# fanout-cli to a folder on another computer, against a real sshd on loopback: `-t lab:DIR`
# reached through ~/.ssh/config (an alias giving HostName, Port, User and IdentityFile); an
# unknown host refused with its key's fingerprint (exit 1, known_hosts untouched) while a
# local destination of the same run is written; --accept-new-hosts adds it and copies; a
# known host then needs no option, and -p overwrite replaces; a changed host key is refused
# and nothing on the host changes. ~/.ssh is the user's from the password database (as ssh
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
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$T"; }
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

other=$(cut -d' ' -f1,2 "$T/otherhost.pub")
echo "[127.0.0.1]:$port $other" > "$T/home/.ssh/known_hosts"
echo changed > "$T/src/a"
out=$(cli --accept-new-hosts -p overwrite -t "lab:$T/dest" "$T/src"); status=$?
same "a changed key fails the run, even accepting new hosts" "$status" 1
has "its new fingerprint is shown" "$out" "$fingerprint"
same "nothing on the host changed" "$(cat "$T/dest/src/a")" ONE
same "known_hosts keeps its line" "$(cat "$T/home/.ssh/known_hosts")" "[127.0.0.1]:$port $other"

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
out=$(pcli "$fingerprint" n -- -p overwrite -t "locked:$T/dest" "$T/src")
has "asked about the new host with its fingerprint" "$out" "$fingerprint"
has "no: the run fails" "$out" "status=1"
same "no: known_hosts untouched" "$(cat "$T/home/.ssh/known_hosts")" ""
same "no: nothing on the host changed" "$(cat "$T/dest/src/a")" ONE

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
