#!/usr/bin/env bash
# Twenty hosts over SSH: 20 sshd, each in a network namespace of its own, on one bridge; the
# bridge reaches the client's namespace through vde_switch and wirefilter, which delays every
# frame 1 ms each way (this kernel has no netem). Where that cannot be set up the hosts are
# on loopback without delay, and the rows say so.
# Corpora: 2,000 files of 4 KiB in 100 folders; 5 files of 100 MiB (BIG_FILES, BIG_MIB).
# Peers in the same run, pairs alternating: twenty `rclone copy --transfers 16` over its SFTP
# backend at once (one per host), and `parallel-scp -r` to the 20 hosts (Debian pssh).
# Figures: small files, fanout-cli / 20 rclone and / parallel-scp; big files, the bytes
# fanout-cli read from the source (/proc/PID/io rchar of the finished process, read before
# it is reaped) against the corpus's size, and its time against the slower of the peers'
# best; SFTP requests per file for each (a 21st sshd whose SFTP server logs every request);
# fanout-cli's peak threads and memory; where the time goes (round trip, requests).
# usage: bench_hosts.sh [fanout-cli]   (env: ROUNDS, HOSTS, FILES, FOLDERS, BIG_FILES, BIG_MIB,
#                                       REQUEST_FILES)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init hosts "${1:-build/cli/fanout-cli}"
ROUNDS=${ROUNDS:-2}
HOSTS=${HOSTS:-20}
FILES=${FILES:-2000}
FOLDERS=${FOLDERS:-100}
BIG_FILES=${BIG_FILES:-5}
BIG_MIB=${BIG_MIB:-100}
REQUEST_FILES=${REQUEST_FILES:-200}
SMALL="$HOSTS hosts, $FILES files of 4 KiB in $FOLDERS folders"
BIG="$HOSTS hosts, $BIG_FILES files of $BIG_MIB MiB"

missing=
for tool in sshd:openssh-server ssh-keygen:openssh-client vde_switch:vde2 wirefilter:vde2 rclone:rclone \
    parallel-scp:pssh nsenter:util-linux unshare:util-linux ip:iproute2 ping:iputils-ping; do
    command -v "${tool%%:*}" > /dev/null || [ -x "/usr/sbin/${tool%%:*}" ] || missing="$missing ${tool#*:}"
done
if [ -n "$missing" ]; then record_skip "hosts, $SMALL" "missing Debian packages:$missing"; exit 0; fi
if [ "$(id -u)" != 0 ]; then record_skip "hosts, $SMALL" "network namespaces and a private home need root"; exit 0; fi

# Namespaces: the client (NS_C, tap tB), the bridge (NS_B: br0 with tap tA and one veth per
# host) and one per host (NS_H$i: eth0 at 10.230.0.$i). vde_switch holds tA; wirefilter
# carries frames between it and tB.
NS_C=fanout-hc-$$ NS_B=fanout-hb-$$
NET=10.230.0
ns_host() { echo "fanout-h$1-$$"; }
NAMESPACES=()
SSHD_PIDS=()
net_down() {
    local p ns
    for p in "${SSHD_PIDS[@]}"; do kill "$p" 2> /dev/null; done
    [ -f "$W/vde.pid" ] && kill "$(cat "$W/vde.pid")" 2> /dev/null
    [ -f "$W/wirefilter.pid" ] && kill -- "-$(cat "$W/wirefilter.pid")" 2> /dev/null
    for ns in "${NAMESPACES[@]}"; do ip netns del "$ns" 2> /dev/null; done
    return 0
}
AT_EXIT+=(net_down)
in_client() { nsenter --net="/run/netns/$NS_C" "$@"; }
round_trip() { in_client ping -q -c 20 -i 0.05 "$1" 2> /dev/null | sed -n 's|^rtt [^=]*= \([^/]*\)/\([^/]*\)/.*|\2 ms|p'; }

ssh_keys() {
    mkdir -p "$W/ssh" /run/sshd
    ssh-keygen -q -t ed25519 -N '' -f "$W/ssh/host" < /dev/null > /dev/null
    ssh-keygen -q -t ed25519 -N '' -f "$W/ssh/id" < /dev/null > /dev/null
    cp "$W/ssh/id.pub" "$W/ssh/authorized_keys"
}
start_sshd() { # netns ("" none), address, port, config name, [SFTP server command]
    cat > "$W/ssh/$4.conf" << EOF
ListenAddress $2:$3
HostKey $W/ssh/host
AuthorizedKeysFile $W/ssh/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile none
MaxStartups 100
MaxSessions 100
LogLevel ERROR
Subsystem sftp ${5:-internal-sftp}
EOF
    # Each host sees a folder of its own at $HOST_DIR, as twenty machines would: a private
    # mount namespace binds its own there (every peer then names the same path on each host).
    mkdir -p "$SRV/$4"
    local run=(unshare -m sh -c 'mount --bind "$0" "$1" && shift && exec "$@"' "$SRV/$4" "$HOST_DIR"
        /usr/sbin/sshd -D -f "$W/ssh/$4.conf" -E "$W/$4.log")
    if [ -n "$1" ]; then ip netns exec "$1" "${run[@]}" < /dev/null & else "${run[@]}" < /dev/null & fi
    SSHD_PIDS+=($!)
}
reachable() { # address, port (from the client's namespace)
    local i
    for i in $(seq 1 100); do
        in_client bash -c "exec 3<>/dev/tcp/$1/$2" 2> /dev/null && return 0
        sleep 0.05
    done
    return 1
}

# The delayed bridge; false (and half made, cleaned at exit) where it cannot be had.
bridge_up() {
    ip netns add "$NS_C" && NAMESPACES+=("$NS_C") || return 1
    ip netns add "$NS_B" && NAMESPACES+=("$NS_B") || return 1
    ip -n "$NS_C" link set lo up && ip -n "$NS_B" link set lo up || return 1
    ip -n "$NS_B" link add br0 type bridge && ip -n "$NS_B" link set br0 up || return 1
    ip -n "$NS_B" tuntap add dev tA mode tap && ip -n "$NS_B" link set tA master br0 &&
        ip -n "$NS_B" link set tA up || return 1
    ip -n "$NS_C" tuntap add dev tB mode tap && ip -n "$NS_C" addr add "$NET.254/24" dev tB &&
        ip -n "$NS_C" link set tB up || return 1
    local i ns
    for i in $(seq 1 "$HOSTS"); do
        ns=$(ns_host "$i")
        ip netns add "$ns" && NAMESPACES+=("$ns") || return 1
        ip -n "$NS_B" link add "v$i" type veth peer name eth0 netns "$ns" || return 1
        ip -n "$NS_B" link set "v$i" master br0 && ip -n "$NS_B" link set "v$i" up || return 1
        ip -n "$ns" addr add "$NET.$i/24" dev eth0 && ip -n "$ns" link set eth0 up &&
            ip -n "$ns" link set lo up || return 1
    done
    mkdir -p "$W/vde"
    ip netns exec "$NS_B" vde_switch --daemon --hub --tap tA --sock "$W/vde" --pidfile "$W/vde.pid" \
        < /dev/null > "$W/vde.log" 2>&1 || return 1
    # wirefilter ends when its input does: a sleep feeds it. Its own session, ended as one.
    in_client setsid sh -c 'echo $$ > "$1"; sleep infinity | wirefilter -v "$2:tap://tB" -d 1' sh \
        "$W/wirefilter.pid" "$W/vde" < /dev/null > "$W/wirefilter.log" 2>&1 &
    for i in $(seq 1 50); do
        in_client ping -q -c 1 -W 1 "$NET.1" > /dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

ssh_keys
# The counting server's SFTP server: OpenSSH's own, its log of every request on its stderr.
COUNTING="/usr/lib/openssh/sftp-server -e -l DEBUG3 2>> $W/requests.log"
PORT=22
SRV=$W/srv        # host i's own folder: $SRV/h$i, seen there as $HOST_DIR
HOST_DIR=$W/host
mkdir -p "$HOST_DIR"
if bridge_up; then
    WHERE="bridge, 1 ms each way"
    for i in $(seq 1 "$HOSTS"); do start_sshd "$(ns_host "$i")" "$NET.$i" "$PORT" "h$i"; done
    ADDR() { echo "$NET.$1"; }
    # the counting server: on host 1's namespace, its SFTP server logging every request
    start_sshd "$(ns_host 1)" "$NET.1" 2222 hcount "$COUNTING"
else
    echo "no delayed bridge here (namespaces, tap devices or vde2 refused): loopback without delay" >&2
    net_down
    NAMESPACES=()
    WHERE="loopback, no delay (the delayed bridge could not be set up)"
    in_client() { "$@"; }
    ADDR() { echo "127.0.$(($1 / 250)).$(($1 % 250 + 1))"; }
    for i in $(seq 1 "$HOSTS"); do start_sshd "" "$(ADDR "$i")" "$PORT" "h$i"; done
    start_sshd "" "$(ADDR 1)" 2222 hcount "$COUNTING"
fi
for i in $(seq 1 "$HOSTS"); do
    reachable "$(ADDR "$i")" "$PORT" || { record_skip "hosts, $SMALL" "sshd $i did not start: $(tail -1 "$W/h$i.log")"; exit 0; }
done
reachable "$(ADDR 1)" 2222 || { record_skip "hosts, $SMALL" "the counting sshd did not start"; exit 0; }
RTT=$(round_trip "$(ADDR 1)")
echo "hosts: $HOSTS on $WHERE; round trip $RTT"

# The user's SSH settings as fanout-cli reads them (~/.ssh of the password database's home),
# through a private mount over that home; every host's key known beforehand.
HOME_DIR=$(getent passwd root | cut -d: -f6)
mkdir -p "$W/home/.ssh"
cat > "$W/home/.ssh/config" << EOF
Host *
  User root
  IdentityFile $W/ssh/id
  IdentityAgent none
EOF
: > "$W/home/.ssh/known_hosts"
for i in $(seq 1 "$HOSTS"); do echo "$(ADDR "$i") $(cut -d' ' -f1,2 "$W/ssh/host.pub")" >> "$W/home/.ssh/known_hosts"; done
echo "[$(ADDR 1)]:2222 $(cut -d' ' -f1,2 "$W/ssh/host.pub")" >> "$W/home/.ssh/known_hosts"
cp "$W/home/.ssh/known_hosts" "$W/ssh/known_hosts"
as_user() { in_client unshare -m sh -c 'mount --bind "$0" "$1" && shift && exec "$@"' "$W/home" "$HOME_DIR" "$@"; }

"$PY" "$BENCH_HERE/make_corpus.py" share "$W/small" --files "$FILES" --folders "$FOLDERS" > /dev/null
"$PY" "$BENCH_HERE/make_corpus.py" share "$W/counted" --files "$REQUEST_FILES" --folders "$((REQUEST_FILES / 20))" > /dev/null
mkdir -p "$W/big"
for i in $(seq 1 "$BIG_FILES"); do head -c "$((BIG_MIB << 20))" /dev/urandom > "$W/big/f$i.bin"; done
BIG_BYTES=$((BIG_FILES * (BIG_MIB << 20)))

n=0
fresh() { # the next fresh folder on every host: D (its path there, the same on each)
    local i
    for i in $(seq 1 "$HOSTS") count; do rm -rf "${SRV:?}/h$i/r$n"; done
    n=$((n + 1))
    D=$HOST_DIR/r$n
    for i in $(seq 1 "$HOSTS") count; do mkdir "$SRV/h$i/r$n"; done
}

# fanout-cli to every host (rchar of its own process, read before it is reaped, and its peak
# resident KiB, in $W/io)
fanout_hosts() { # source, or options then source
    local args=() i
    for i in $(seq 1 "$HOSTS"); do args+=(-t "root@$(ADDR "$i"):$D"); done
    as_user "$PY" -c '
import os, sys
pid = os.fork()
if pid == 0:
    fd = os.open("/dev/null", os.O_RDONLY); os.dup2(fd, 0)
    out = os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT | os.O_TRUNC); os.dup2(out, 1); os.dup2(out, 2)
    os.execv(sys.argv[3], sys.argv[3:])
os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
with open(f"/proc/{pid}/io") as f:
    io = dict(l.split(": ") for l in f.read().splitlines())
_, status, usage = os.wait4(pid, 0)
with open(sys.argv[1], "w") as o:
    o.write(io["rchar"].strip() + " " + str(usage.ru_maxrss) + "\n")
sys.exit(status >> 8)
' "$W/io" "$W/fanout.log" "$CLI" --progress none -p overwrite "${args[@]}" "$@" || {
        echo "fanout-cli failed: $(tail -3 "$W/fanout.log")" >&2
        record "${CASE_NAME:-hosts}" "" "" "" failed "fanout-cli: $(tail -1 "$W/fanout.log")"
        exit 1
    }
}
RCLONE_FLAGS=(--transfers 16 --checkers 16 --local-no-check-updated --sftp-shell-type none --sftp-disable-hashcheck
    --sftp-user root --sftp-key-file "$W/ssh/id" --sftp-known-hosts-file "$W/ssh/known_hosts")
peer_failed() { # who, log
    echo "$1 failed: $(tail -3 "$2")" >&2
    record "${CASE_NAME:-hosts}" "" "" "" failed "$1 failed: $(tail -1 "$2")"
    exit 1
}
rclone_hosts() { # source: twenty rclone copy at once, one per host
    local pids=() i
    for i in $(seq 1 "$HOSTS"); do
        in_client timeout 900 rclone copy "${RCLONE_FLAGS[@]}" --sftp-host "$(ADDR "$i")" \
            "$1" ":sftp:$D/$(basename "$1")" > "$W/rclone$i.log" 2>&1 &
        pids+=($!)
    done
    wait_all "${pids[@]}" || peer_failed rclone "$W/rclone1.log"
}
PSCP_OPTS=(-O "IdentityFile=$W/ssh/id" -O "UserKnownHostsFile=$W/ssh/known_hosts" -O IdentitiesOnly=yes -O BatchMode=yes)
pscp_hosts() { # source: parallel-scp -r to every host at once
    local i
    : > "$W/hosts"
    for i in $(seq 1 "$HOSTS"); do echo "root@$(ADDR "$i")" >> "$W/hosts"; done
    in_client timeout 900 parallel-scp -r -t 0 -p "$HOSTS" -h "$W/hosts" "${PSCP_OPTS[@]}" "$1" "$D/" \
        > "$W/pscp.log" 2>&1 || peer_failed parallel-scp "$W/pscp.log"
}
copied_everywhere() { # corpus: every host has it whole
    local i
    for i in $(seq 1 "$HOSTS"); do same_tree "$W/$1" "$SRV/h$i/r$n/$1"; done
}

# SFTP requests per file: one copy of a 200-file tree (10 folders) to the counting server,
# less one of an empty folder (the connection's own requests).
mkdir -p "$W/empty"
# a request's line: "request N: open ...", its answer's: "request N: sent ..."
asked() { grep -E 'request [0-9]+: ' "$W/requests.log" 2> /dev/null | grep -v ': sent ' || true; }
requests() { asked | wc -l; }
count_copy() { # who, source
    case $1 in
    fanout) as_user "$CLI" --progress none -p overwrite -t "sftp://root@$(ADDR 1):2222$D" "$2" > "$W/count.log" 2>&1 ;;
    rclone) in_client rclone copy "${RCLONE_FLAGS[@]}" --sftp-host "$(ADDR 1)" --sftp-port 2222 "$2" \
        ":sftp:$D/$(basename "$2")" > "$W/count.log" 2>&1 ;;
    pscp) echo "root@$(ADDR 1)" > "$W/hosts1"
        in_client parallel-scp -r -t 0 -h "$W/hosts1" "${PSCP_OPTS[@]}" -O Port=2222 "$2" "$D/" > "$W/count.log" 2>&1 ;;
    esac || peer_failed "$1 (counted)" "$W/count.log"
}
declare -A per_file
for who in fanout rclone pscp; do
    fresh; b=$(requests); count_copy "$who" "$W/empty"; e=$(( $(requests) - b ))
    fresh; b=$(requests); count_copy "$who" "$W/counted"; c=$(( $(requests) - b ))
    same_tree "$W/counted" "$SRV/hcount/r$n/counted"
    per_file[$who]=$(calc "($c - $e) / $REQUEST_FILES" 1)
    echo "$who: $(calc "$c - $e" 0) SFTP requests for $REQUEST_FILES files in $((REQUEST_FILES / 20)) folders: ${per_file[$who]} a file"
done
# which requests fanout-cli sends, for where the time goes
fresh; b=$(requests); count_copy fanout "$W/counted"
KINDS=$(asked | tail -n +"$((b + 1))" | sed -nE 's/.*request [0-9]+: ([a-z_@.-]+).*/\1/p' | sort | uniq -c |
    sort -rn | awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $2, $1 }')
echo "fanout-cli's requests for $REQUEST_FILES files: $KINDS"
REQ_NOTE="SFTP requests per file ($REQUEST_FILES files in $((REQUEST_FILES / 20)) folders, new): fanout ${per_file[fanout]}, rclone ${per_file[rclone]}, parallel-scp (scp over SFTP) ${per_file[pscp]}; round trip $RTT ($WHERE)"
record "hosts, requests per new file vs rclone" "${per_file[fanout]}" "${per_file[rclone]}" \
    "$(calc "${per_file[fanout]} / ${per_file[rclone]}")" "" "$REQ_NOTE; fanout's: $KINDS"
record "hosts, requests per new file vs parallel-scp" "${per_file[fanout]}" "${per_file[pscp]}" \
    "$(calc "${per_file[fanout]} / ${per_file[pscp]}")" ""

# Small files, A B C A B C.
f=() r=() p=()
CASE_NAME="hosts, $SMALL"
for k in $(seq 1 "$ROUNDS"); do
    fresh; t0=$EPOCHREALTIME; fanout_hosts "$W/small"; f+=("$(since "$t0")")
    [ "$k" = 1 ] && copied_everywhere small
    fresh; t0=$EPOCHREALTIME; rclone_hosts "$W/small"; r+=("$(since "$t0")")
    [ "$k" = 1 ] && copied_everywhere small
    fresh; t0=$EPOCHREALTIME; pscp_hosts "$W/small"; p+=("$(since "$t0")")
    [ "$k" = 1 ] && copied_everywhere small
    echo "round $k (small): fanout ${f[-1]} s, 20 rclone ${r[-1]} s, parallel-scp ${p[-1]} s"
done
read -r _ small_hwm < "$W/io"
record "hosts, $SMALL, vs 20 rclone --transfers 16 at once" "$(median_of "${f[@]}") s" "$(median_of "${r[@]}") s" \
    "$(ratio_median "${f[*]}" "${r[*]}")" "<= 1.0" "$WHERE, round trip $RTT"
record "hosts, $SMALL, vs parallel-scp -r" "$(median_of "${f[@]}") s" "$(median_of "${p[@]}") s" \
    "$(ratio_median "${f[*]}" "${p[*]}")" "<= 0.2" "$WHERE"

# Peak threads and memory of fanout-cli to the hosts (small files).
fresh
args=(); for i in $(seq 1 "$HOSTS"); do args+=(-t "root@$(ADDR "$i"):$D"); done
threads=$(as_user "$PY" "$BENCH_HERE/peak_threads.py" -- "$CLI" --progress none -p overwrite "${args[@]}" "$W/small" \
    2> /dev/null | cut -d' ' -f1)
record "hosts, $SMALL, fanout-cli's peak threads and memory" "$threads threads, $((small_hwm / 1024)) MiB" "" "" "" \
    "report only: threads sampled every 2 ms, memory the peak resident size (ru_maxrss)"

# Big files, A B C A B C.
f=() r=() p=() reads=()
CASE_NAME="hosts, $BIG"
for k in $(seq 1 "$ROUNDS"); do
    fresh; t0=$EPOCHREALTIME; fanout_hosts "$W/big"; f+=("$(since "$t0")")
    read -r rchar _ < "$W/io"; reads+=("$(calc "$rchar / $BIG_BYTES" 3)")
    [ "$k" = 1 ] && copied_everywhere big
    fresh; t0=$EPOCHREALTIME; rclone_hosts "$W/big"; r+=("$(since "$t0")")
    fresh; t0=$EPOCHREALTIME; pscp_hosts "$W/big"; p+=("$(since "$t0")")
    [ "$k" = 1 ] && copied_everywhere big
    echo "round $k (big): fanout ${f[-1]} s (read ${reads[-1]} x the corpus), 20 rclone ${r[-1]} s, parallel-scp ${p[-1]} s"
done
fresh
best_r=$(printf '%s\n' "${r[@]}" | sort -g | head -1) best_p=$(printf '%s\n' "${p[@]}" | sort -g | head -1)
slower=$(printf '%s\n' "$best_r" "$best_p" | sort -g | tail -1)
slower_times=(); for x in "${f[@]}"; do slower_times+=("$slower"); done
record "hosts, $BIG, source bytes read / its size" "$(median_of "${reads[@]}")" "" "$(median_of "${reads[@]}")" \
    "<= 1.05" "rchar of fanout-cli's process; each peer reads it once per host (20 x)"
record "hosts, $BIG, vs the slower of the peers' best" "$(median_of "${f[@]}") s" "$slower s" \
    "$(ratio_median "${f[*]}" "${slower_times[*]}")" "<= 1.1" \
    "best: 20 rclone $best_r s, parallel-scp $best_p s; pairs vs rclone $(ratio_median "${f[*]}" "${r[*]}"), vs parallel-scp $(ratio_median "${f[*]}" "${p[*]}")"
