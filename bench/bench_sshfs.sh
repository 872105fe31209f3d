#!/usr/bin/env bash
# A real share: sshfs to an sshd in a network namespace of its own, the link delayed 1 ms
# each way (then 5 ms) by wirefilter between two tap devices (this kernel has no netem).
# 2,000 files of 4 KiB in 100 folders: fanout-cli into one folder of the mount against
# rclone's own SFTP client (--transfers 16, its connections straight to the sshd); into four
# folders of one mount against four rclone copies to that mount at once; into four mounts
# (one SSH connection each) against four rclone copies, one to each. Beside it the FUSE
# model that serves every request, statfs too, after 2 ms: fanout-cli against rclone, and
# whether fanout-cli takes it for a share in 10 runs of 10 beside stress-ng on every
# processor. Requests per copied file, new and replaced: the SFTP requests sshfs sends (its
# own log of them) and the system calls of the copier (strace -f -c), for fanout-cli, cp -r
# and rclone to the mount. Pairs alternate in one session; figures are medians of the
# per-pair ratios.
# usage: bench_sshfs.sh [fanout-cli]   (env: ROUNDS, FILES, FOLDERS, REQUEST_FILES, LOADED_RUNS)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init sshfs "${1:-build/cli/fanout-cli}"
ROUNDS=${ROUNDS:-3}
FILES=${FILES:-2000}
FOLDERS=${FOLDERS:-100}
LOADED_RUNS=${LOADED_RUNS:-10}
REQUEST_FILES=${REQUEST_FILES:-200} # counted on a tree of the same shape, 20 files a folder
CORPUS="$FILES files of 4 KiB in $FOLDERS folders"

missing=
for tool in sshd:openssh-server sshfs:sshfs vde_switch:vde2 wirefilter:vde2 rclone:rclone nsenter:util-linux \
    ip:iproute2 strace:strace ssh-keygen:openssh-client; do
    command -v "${tool%%:*}" > /dev/null || [ -x "/usr/sbin/${tool%%:*}" ] || missing="$missing ${tool#*:}"
done
if [ -n "$missing" ]; then record_skip "sshfs, $CORPUS" "missing Debian packages:$missing"; exit 0; fi
if [ "$(id -u)" != 0 ]; then record_skip "sshfs, $CORPUS" "network namespaces and tap devices need root"; exit 0; fi
if ! why=$(fuse_usable); then record_skip "sshfs, $CORPUS" "$why"; exit 0; fi

# Two namespaces, server and client, each with a tap device; vde_switch (server side) and
# wirefilter (client side) carry the frames between them, delayed both ways.
NS_S=fanout-sshd-$$ NS_C=fanout-sshc-$$
SERVER=10.229.0.1 PORT=2229
net_down() {
    [ -f "$W/sshd.pid" ] && kill "$(cat "$W/sshd.pid")" 2> /dev/null
    [ -f "$W/vde.pid" ] && kill "$(cat "$W/vde.pid")" 2> /dev/null
    pkill_wirefilter
    ip netns del "$NS_S" 2> /dev/null
    ip netns del "$NS_C" 2> /dev/null
    return 0
}
pkill_wirefilter() { # the wirefilter this script started, by the pid it wrote down
    [ -f "$W/wirefilter.pid" ] && kill -- "-$(cat "$W/wirefilter.pid")" 2> /dev/null
    rm -f "$W/wirefilter.pid"
}
AT_EXIT+=(net_down)
in_client() { nsenter --net="/run/netns/$NS_C" "$@"; }

delay() { # ms each way: (re)starts wirefilter
    pkill_wirefilter
    sleep 0.2
    rm -f "$W/wirefilter.pid"
    # wirefilter ends when its input does: a sleep feeds it. Its own session, ended as one.
    in_client setsid sh -c 'echo $$ > "$1"; sleep infinity | wirefilter -v "$2:tap://tB" -d "$3"' sh \
        "$W/wirefilter.pid" "$W/vde" "$1" < /dev/null > "$W/wirefilter.log" 2>&1 &
    local i
    for i in $(seq 1 50); do
        in_client bash -c "exec 3<>/dev/tcp/$SERVER/$PORT" 2> /dev/null && return 0
        sleep 0.1
    done
    echo "no connection to the sshd through wirefilter: $(tail -2 "$W/wirefilter.log")" >&2
    return 1
}
round_trip() { in_client ping -q -c 20 -i 0.05 "$SERVER" 2> /dev/null | sed -n 's|^rtt [^=]*= \([^/]*\)/\([^/]*\)/.*|\2 ms (min \1)|p'; }

net_up() {
    ip netns add "$NS_S"; ip netns add "$NS_C"
    ip -n "$NS_S" tuntap add dev tA mode tap; ip -n "$NS_C" tuntap add dev tB mode tap
    ip -n "$NS_S" addr add "$SERVER/24" dev tA; ip -n "$NS_C" addr add 10.229.0.2/24 dev tB
    local ns
    for ns in "$NS_S" "$NS_C"; do ip -n "$ns" link set lo up; done
    ip -n "$NS_S" link set tA up; ip -n "$NS_C" link set tB up
    mkdir -p "$W/vde"
    ip netns exec "$NS_S" vde_switch --daemon --hub --tap tA --sock "$W/vde" --pidfile "$W/vde.pid" \
        < /dev/null > "$W/vde.log" 2>&1
    mkdir -p "$W/ssh" /run/sshd
    ssh-keygen -q -t ed25519 -N '' -f "$W/ssh/host" < /dev/null > /dev/null
    ssh-keygen -q -t ed25519 -N '' -f "$W/ssh/id" < /dev/null > /dev/null
    cp "$W/ssh/id.pub" "$W/ssh/authorized_keys"
    cat > "$W/ssh/sshd_config" << EOF
ListenAddress $SERVER:$PORT
HostKey $W/ssh/host
AuthorizedKeysFile $W/ssh/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile $W/sshd.pid
MaxStartups 64
MaxSessions 64
Subsystem sftp internal-sftp
EOF
    ip netns exec "$NS_S" /usr/sbin/sshd -f "$W/ssh/sshd_config" -E "$W/sshd.log"
}
SSH_OPTS=IdentityFile=$W/ssh/id,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,port=$PORT,LogLevel=ERROR
sshfs_mount() { # folder served, mountpoint, [more sshfs options]
    mkdir -p "$1" "$2"
    in_client sshfs -o "$SSH_OPTS${3:+,$3}" "root@$SERVER:$1" "$2"
    MOUNTS+=("$2")
}
sshfs_unmount() { fusermount -u "$1"; MOUNTS=("${MOUNTS[@]/$1}"); }
# The SFTP requests of a mount that logs them (sshfs -f -o sshfs_debug): "[id] OPCODE" lines.
sftp_requests() { grep -c '^\[[0-9]*\] [A-Z]' "$W/debug.log" || true; }
rclone_sftp() { # source, path on the server
    # no shell commands on the server (no hashes to compare): rclone at its quickest
    in_client timeout 900 rclone copy --transfers 16 --checkers 16 --local-no-check-updated \
        --sftp-shell-type none --sftp-disable-hashcheck --sftp-host "$SERVER" --sftp-port "$PORT" --sftp-user root --sftp-key-file "$W/ssh/id" \
        "$1" ":sftp:$2" > "$W/rclone.log" 2>&1
}
rclone_to() { timeout 900 rclone copy --transfers 16 --checkers 16 --local-no-check-updated "$1" "$2" > "$W/rclone.log" 2>&1; }

"$PY" "$BENCH_HERE/make_corpus.py" share "$W/src" --files "$FILES" --folders "$FOLDERS" > /dev/null
"$PY" "$BENCH_HERE/make_corpus.py" share "$W/counted" --files "$REQUEST_FILES" --folders "$((REQUEST_FILES / 20))" > /dev/null
mkdir -p "$W/empty/d0"
net_up
delay 1
echo "corpus: $CORPUS; round trip with 1 ms each way: $(round_trip)"
for i in 1 2 3 4; do sshfs_mount "$W/srv$i" "$W/mnt$i"; done
n=0
fresh() { # the next fresh folder on every mount, named through the mounts as D1..D4
    local i
    n=$((n + 1))
    for i in 1 2 3 4; do mkdir "$W/srv$i/r$n"; printf -v "D$i" '%s' "$W/mnt$i/r$n"; done
    for i in 1 2 3 4; do rm -rf "$W/srv$i/r$((n - 1))"; done
}

# Requests per copied file, new then replaced: a mount of its own that logs what it sends.
mkdir -p "$W/srvd" "$W/mntd"
in_client setsid sshfs -f -o "$SSH_OPTS,sshfs_debug" "root@$SERVER:$W/srvd" "$W/mntd" > "$W/debug.log" 2>&1 &
MOUNTS+=("$W/mntd")
for i in $(seq 1 100); do mountpoint -q "$W/mntd" && break; sleep 0.1; done
copy_once() { # who, source, destination folder
    case $1 in
    fanout) "$CLI" --progress none -p overwrite -y -t "$3" "$2" > /dev/null 2>&1 ;;
    cp) cp -r "$2" "$3/" ;;
    rclone) rclone copy --ignore-times --transfers 16 --checkers 16 "$2" "$3/$(basename "$2")" > /dev/null 2>&1 ;;
    esac
}
traced() { # who, source, destination: the system calls of one copy
    strace -f -c -o "$W/trace" bash -c "$(declare -f copy_once); CLI=$CLI; copy_once \"\$@\"" sh "$@"
    awk '$NF == "total" { print $(NF - 2) }' "$W/trace"
}
declare -A req sys
for who in fanout cp rclone; do
    mkdir -p "$W/mntd/$who/full" "$W/mntd/$who/none"
    got_req=() got_sys=()
    for pass in new replaced; do
        b=$(sftp_requests); e=$(traced "$who" "$W/empty" "$W/mntd/$who/none"); eq=$(( $(sftp_requests) - b ))
        b=$(sftp_requests); f=$(traced "$who" "$W/counted" "$W/mntd/$who/full"); fq=$(( $(sftp_requests) - b ))
        got_req+=("$(calc "($fq - $eq) / $REQUEST_FILES" 1)")
        got_sys+=("$(calc "($f - $e) / $REQUEST_FILES" 1)")
    done
    same_tree "$W/counted" "$W/srvd/$who/full/counted"
    req[$who]="${got_req[0]}/${got_req[1]}" sys[$who]="${got_sys[0]}/${got_sys[1]}"
    echo "$who: SFTP requests per new/replaced file ${req[$who]}; system calls ${sys[$who]}"
done
sshfs_unmount "$W/mntd"
REQ_NOTE="SFTP requests per new/replaced file: cp -r ${req[cp]}, rclone ${req[rclone]}; system calls: fanout ${sys[fanout]}, cp -r ${sys[cp]}, rclone ${sys[rclone]}"
record "sshfs requests per new file vs cp -r" "${req[fanout]%/*}" "${req[cp]%/*}" \
    "$(calc "${req[fanout]%/*} / ${req[cp]%/*}")" "<= 1.0" "$REQ_NOTE"
record "sshfs requests per replaced file vs cp -r" "${req[fanout]#*/}" "${req[cp]#*/}" \
    "$(calc "${req[fanout]#*/} / ${req[cp]#*/}")" "<= 1.0"

alternate() { # case, goal, next (sets TO and SERVED, the fresh folder there and on the server), peer
    local f=() r=() t0 k
    for k in $(seq 1 "$ROUNDS"); do
        $3; t0=$EPOCHREALTIME; fanout -t "$TO" "$W/src"; f+=("$(since "$t0")")
        [ "$k" = 1 ] && same_tree "$W/src" "$SERVED/src"
        $3; t0=$EPOCHREALTIME; $4; r+=("$(since "$t0")")
        echo "round $k ($1): fanout ${f[-1]} s, peer ${r[-1]} s"
    done
    record "$1" "$(median_of "${f[@]}") s" "$(median_of "${r[@]}") s" "$(ratio_median "${f[*]}" "${r[*]}")" "$2"
}
next_share() { fresh; TO=$D1 SERVED=$W/srv1/r$n; }
peer_sftp() { rclone_sftp "$W/src" "$SERVED/src"; }
peer_mount() { rclone_to "$W/src" "$TO/src"; }
one_folder() { # delay, goal
    alternate "sshfs $1, $CORPUS, one folder vs rclone SFTP --transfers 16" "$2" next_share peer_sftp
}
one_folder "1 ms" "<= 0.8"

f=() r=() f4=() r4=()
for k in $(seq 1 "$ROUNDS"); do
    fresh; mkdir "$W/srv1/r$n/"{a,b,c,d}; t0=$EPOCHREALTIME; fanout -t "$D1/a" -t "$D1/b" -t "$D1/c" -t "$D1/d" "$W/src"; f+=("$(since "$t0")")
    [ "$k" = 1 ] && same_tree "$W/src" "$W/srv1/r$n/d/src"
    fresh; t0=$EPOCHREALTIME
    pids=(); for x in a b c d; do rclone_to "$W/src" "$D1/$x/src" & pids+=($!); done; wait_all "${pids[@]}"
    r+=("$(since "$t0")")
    fresh; t0=$EPOCHREALTIME; fanout -t "$D1" -t "$D2" -t "$D3" -t "$D4" "$W/src"; f4+=("$(since "$t0")")
    fresh; t0=$EPOCHREALTIME
    pids=(); for i in 1 2 3 4; do d=D$i; rclone_to "$W/src" "${!d}/src" & pids+=($!); done; wait_all "${pids[@]}"
    r4+=("$(since "$t0")")
    echo "round $k: four folders of one mount: fanout ${f[-1]} s, 4 rclone ${r[-1]} s;" \
         "four mounts: fanout ${f4[-1]} s, 4 rclone ${r4[-1]} s"
done
record "sshfs 1 ms, $CORPUS, four folders of one mount vs 4 rclone to it at once" "$(median_of "${f[@]}") s" \
    "$(median_of "${r[@]}") s" "$(ratio_median "${f[*]}" "${r[*]}")" "<= 1.0"
record "sshfs 1 ms, $CORPUS, four mounts vs 4 rclone at once" "$(median_of "${f4[@]}") s" \
    "$(median_of "${r4[@]}") s" "$(ratio_median "${f4[*]}" "${r4[*]}")" "<= 0.6"

delay 5
echo "round trip with 5 ms each way: $(round_trip)"
one_folder "5 ms" "<= 1.0"

# The model: every request, statfs among them, served after 2 ms; not known by its subtype.
mkdir -p "$W/model-root" "$W/model"
fuse_mount "$W/model-root" "$W/model" --latency 0.002
m=0
model_fresh() { rm -rf "$W/model-root/m$m"; m=$((m + 1)); mkdir "$W/model-root/m$m"; TO=$W/model/m$m SERVED=$W/model-root/m$m; }
alternate "model 2 ms a request, $CORPUS, one folder vs rclone --transfers 16" "<= 0.8" model_fresh peer_mount

# The decision beside a processor hog on every core: a small copy each time, its result row read.
if command -v stress-ng > /dev/null; then
    "$PY" "$BENCH_HERE/make_corpus.py" share "$W/small" --files 20 --folders 2 > /dev/null
    stress-ng --cpu "$(nproc)" --timeout 600 > /dev/null 2>&1 &
    hog=$!
    shares=0
    for k in $(seq 1 "$LOADED_RUNS"); do
        model_fresh
        "$CLI" --progress json -p overwrite -t "$TO" "$W/small" < /dev/null > "$W/rows.json" 2> /dev/null
        grep -q '"share":true' "$W/rows.json" && shares=$((shares + 1))
    done
    kill "$hog"; wait "$hog" 2> /dev/null || true
    echo "model beside stress-ng --cpu $(nproc): taken for a share in $shares of $LOADED_RUNS runs"
    record "model 2 ms, share decision beside stress-ng --cpu $(nproc)" "$shares of $LOADED_RUNS" "" \
        "$(calc "($LOADED_RUNS - $shares)" 0)" "<= 0" "runs that did not take the model for a share"
else
    record_skip "model 2 ms, share decision under load" "no stress-ng (Debian package stress-ng)"
fi

# The model's daemon was once seen to outlive its unmount: it is ended here, by its pid,
# rather than waited for by the clean-up.
fusermount -u "$W/model" 2> /dev/null || fusermount -uz "$W/model"
for i in $(seq 1 50); do kill -0 "${FUSE_PIDS[-1]}" 2> /dev/null || break; sleep 0.1; done
kill "${FUSE_PIDS[-1]}" 2> /dev/null || true
