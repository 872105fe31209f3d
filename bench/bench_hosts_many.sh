#!/usr/bin/env bash
# 100 hosts on loopback: 100 sshd (one host key, one authorized key, a port each; no added
# delay), one fanout-cli run to a folder on each, reached through ~/.ssh/config aliases.
# Measured: the most threads and the most open connections (TCP sockets) fanout-cli had at
# once (sampled from /proc/PID/task and /proc/PID/fd every 2 ms, a lower bound), its peak
# memory (/usr/bin/time -v, maximum resident set) and the time; for a small tree and for one
# with four times the files and folders. Bounded means: neither threads nor connections grow
# with the entries (goal: the larger tree's peaks at most 1.1 x the smaller's, plus 8), the
# connections at most 9 a host (each host's own, and up to 8 for files in flight), and the
# threads at most 64 workers with 9 each (the run's own and the pool's). Every copy checked.
# Root only (the run's ~/.ssh is a folder of the benchmark's own, through a private mount
# over the home folder), else skipped.
# usage: bench_hosts_many.sh [fanout-cli]   (env: HOSTS, FILES)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init hostsmany "${1:-build/cli/fanout-cli}"
HOSTS=${HOSTS:-100}
FILES=${FILES:-100}
CASE_NAME="$HOSTS hosts on loopback"

why=
[ "$(id -u)" = 0 ] || why="needs root (a private mount over the home folder, for ~/.ssh)"
[ -n "$why" ] || [ -x /usr/sbin/sshd ] || why="sshd is not installed (Debian openssh-server)"
[ -n "$why" ] || [ -x /usr/bin/time ] || why="/usr/bin/time is not installed (Debian time)"
[ -n "$why" ] || unshare -m true 2> /dev/null || why="no private mounts here (unshare -m)"
if [ -n "$why" ]; then record_skip "$CASE_NAME" "$why"; exit 0; fi

# The run's home folder, the servers' files and their logs.
chmod 755 "$W"
# The program runs from the work folder: the private mount hides what lies below the home folder.
home=$(getent passwd "$(id -un)" | cut -d: -f6)
mkdir -p "$W/home/.ssh" "$W/srv" /run/sshd
ssh-keygen -q -t ed25519 -N '' -C bench -f "$W/hostkey"
ssh-keygen -q -t ed25519 -N '' -C bench -f "$W/userkey"
cp "$W/userkey.pub" "$W/authorized_keys"
cat > "$W/sshd_config" << EOF
ListenAddress 127.0.0.1
HostKey $W/hostkey
AuthorizedKeysFile $W/authorized_keys
PidFile none
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
MaxStartups 100
Subsystem sftp internal-sftp
LogLevel ERROR
EOF
SSHD_PIDS=()
stop_servers() { local p; for p in "${SSHD_PIDS[@]}"; do kill "$p" 2> /dev/null; done; for p in "${SSHD_PIDS[@]}"; do wait "$p" 2> /dev/null; done; }
AT_EXIT+=(stop_servers)
ports=$("$PY" -c "
import socket
held = []
for _ in range($HOSTS):
    s = socket.socket(); s.bind(('127.0.0.1', 0)); held.append(s)
print(' '.join(str(s.getsockname()[1]) for s in held))")
read -r -a port <<< "$ports"
key=$(cut -d' ' -f1,2 "$W/hostkey.pub")
: > "$W/home/.ssh/known_hosts"
: > "$W/home/.ssh/config"
for h in $(seq 0 $((HOSTS - 1))); do
    mkdir -p "$W/srv/$h"
    /usr/sbin/sshd -D -f "$W/sshd_config" -p "${port[h]}" -E "$W/sshd-$h.log" & SSHD_PIDS+=($!)
    printf 'Host h%d\n  Port %d\n' "$h" "${port[h]}" >> "$W/home/.ssh/config"
    echo "[127.0.0.1]:${port[h]} $key" >> "$W/home/.ssh/known_hosts"
done
cat >> "$W/home/.ssh/config" << EOF
Host h*
  HostName 127.0.0.1
  User $(id -un)
  IdentityFile $W/userkey
  IdentityAgent none
EOF
for h in $(seq 0 $((HOSTS - 1))); do
    for _ in $(seq 200); do (exec 3<> "/dev/tcp/127.0.0.1/${port[h]}") 2> /dev/null && break; sleep 0.05; done
    if ! (exec 3<> "/dev/tcp/127.0.0.1/${port[h]}") 2> /dev/null; then
        record_skip "$CASE_NAME" "sshd $h did not start: $(tail -1 "$W/sshd-$h.log")"
        exit 0
    fi
done

# Samples the command's threads and TCP sockets; prints "THREADS SOCKETS SAMPLES STATUS".
cat > "$W/peaks.py" << 'EOF'
import os, subprocess, sys, time
child = subprocess.Popen(sys.argv[1:], stdout=sys.stderr)
threads = sockets = samples = 0
pid = None  # the program: /usr/bin/time's child, which the wrappers exec into it
while child.poll() is None:
    try:
        if pid is None:
            for p in os.listdir("/proc"):
                if p.isdigit():
                    try:
                        with open(f"/proc/{p}/stat") as f:
                            if int(f.read().rsplit(")", 1)[1].split()[1]) == child.pid:
                                pid = int(p)
                    except (OSError, IndexError, ValueError):
                        pass
        if pid is not None:
            with open(f"/proc/{pid}/comm") as f:
                measured = f.read().strip() == "fanout-cli"
            if measured:
                threads = max(threads, len(os.listdir(f"/proc/{pid}/task")))
                n = 0
                for fd in os.listdir(f"/proc/{pid}/fd"):
                    try:
                        n += os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:")
                    except OSError:
                        pass
                sockets = max(sockets, n)
                samples += 1
    except OSError:
        pass
    time.sleep(0.002)
print(threads, sockets, samples, child.returncode)
EOF

to=()
for h in $(seq 0 $((HOSTS - 1))); do to+=(-t "h$h:$W/srv/$h"); done
# One measured run into fresh folders: "THREADS SOCKETS SAMPLES STATUS MAXRSS_KIB SECONDS".
measure() { # files, folders
    rm -rf "$W/src" "$W/srv" && mkdir -p "$W/srv" && (cd "$W/srv" && mkdir $(seq 0 $((HOSTS - 1))))
    "$PY" "$BENCH_HERE/make_corpus.py" share "$W/src" --files "$1" --folders "$2" > /dev/null
    local t0=$EPOCHREALTIME peaks
    peaks=$("$PY" "$W/peaks.py" /usr/bin/time -v -o "$W/time.log" \
        unshare -m sh -c 'mount --bind "$0" "$1" && shift && exec "$@"' "$W/home" "$home" \
        "$CLI" --progress none -p overwrite "${to[@]}" "$W/src" < /dev/null 2> "$W/run.log")
    local took rss
    took=$(since "$t0")
    rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$W/time.log")
    read -r -a got <<< "$peaks"
    if [ "${got[3]}" != 0 ]; then
        echo "fanout-cli failed (exit ${got[3]}):" >&2; tail -5 "$W/run.log" >&2
        record "$CASE_NAME" "" "" "" failed "fanout-cli exited with ${got[3]}: $(tail -1 "$W/run.log")"
        exit 1
    fi
    for h in $(seq 0 $((HOSTS - 1))); do same_tree "$W/src" "$W/srv/$h/src"; done
    echo "${got[0]} ${got[1]} ${got[2]} $rss $took"
}

measure "$FILES" $((FILES / 20)) > "$W/small.txt"
read -r t1 c1 s1 m1 x1 < "$W/small.txt"
echo "$FILES files: $t1 threads, $c1 connections, $((m1 / 1024)) MiB peak, $x1 s ($s1 samples)"
measure $((FILES * 4)) $((FILES / 5)) > "$W/large.txt"
read -r t4 c4 s4 m4 x4 < "$W/large.txt"
echo "$((FILES * 4)) files: $t4 threads, $c4 connections, $((m4 / 1024)) MiB peak, $x4 s ($s4 samples)"

record "$CASE_NAME: peak threads, 4 x the files" "$t1 / $t4" "" "$(calc "$t4 / $t1")" "<= 1.1" \
    "$FILES then $((FILES * 4)) files of 4 KiB into each host; most threads at once (bound: 64 workers x 9 + 2 = 578)"
record "$CASE_NAME: peak connections, 4 x the files" "$c1 / $c4" "" "$(calc "$c4 / $c1")" "<= 1.1" \
    "TCP sockets fanout-cli held at once"
record "$CASE_NAME: peak connections a host" "$c4 / $HOSTS hosts" "" "$(calc "$c4 / $HOSTS")" "<= 9" \
    "each host's own connection and up to 8 for files in flight"
record "$CASE_NAME: peak memory, 4 x the files" "$((m1 / 1024)) / $((m4 / 1024)) MiB" "" "$(calc "$m4 / $m1")" "" \
    "maximum resident set (/usr/bin/time -v); times $x1 s and $x4 s"
bad=
[ "$t4" -le $(((t1 * 11 + 9) / 10 + 8)) ] && [ "$t4" -le $((64 * 9 + 2)) ] || bad="threads grow with the entries"
[ "$c4" -le $(((c1 * 11 + 9) / 10 + 8)) ] && [ "$c4" -le $((HOSTS * 9)) ] || bad="${bad:+$bad; }connections grow with the entries"
if [ -n "$bad" ]; then echo "NOT BOUNDED: $bad" >&2; exit 1; fi
