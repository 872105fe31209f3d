#!/usr/bin/env bash
# The README's two commands on a machine as bare as Debian makes one: a minimal root of the
# release DIST (debootstrap --variant=minbase) with git and make only, the tree cloned in,
# then `make test` and `make deb-check` as root, `make test` as a user with sudo on a second
# such root, and the package built by the first installed on a third and checked as a user
# would (a copy, the manual, completion, both languages of both programs, the window, purge).
# Each root runs in a mount namespace of its own, with the machine's /proc, /sys and /dev
# bound in, so that nothing it mounts outlives it. Runs as root; needs debootstrap and the
# archive. Logs, times and counts go to WORK/DIST-*.log and WORK/DIST-summary.txt.
# usage: packaging/fresh_root.sh DIST [WORK]    (STEPS="root user package" to choose)
set -uo pipefail
dist=${1:?usage: fresh_root.sh DIST [WORK]   (DIST: bookworm, trixie, ...)}
work=$(readlink -f "${2:-/var/tmp/fanout-fresh-roots}")
steps=${STEPS:-root user package}
jobs=${JOBS:-2}
mirror=${MIRROR:-http://deb.debian.org/debian}
tree=$(git -C "$(dirname "$0")" rev-parse --show-toplevel) || exit 1
[ "$(id -u)" = 0 ] || { echo "fresh_root.sh: debootstrap and chroot need root" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "fresh_root.sh: needs debootstrap (apt-get install debootstrap)" >&2; exit 1; }
mkdir -p "$work"
summary=$work/$dist-summary.txt
say() { echo "$*" | tee -a "$summary"; }
: >"$summary"
say "== $dist, tree at $(git -C "$tree" log -1 --format='%h %s' | cut -c1-72)"

# One minbase root per release, kept as a tarball so that every run starts from the same one.
base=$work/$dist-minbase.tar
if [ ! -f "$base" ]; then
    rm -rf "$work/$dist-minbase"
    debootstrap --variant=minbase "$dist" "$work/$dist-minbase" "$mirror" >"$work/$dist-debootstrap.log" 2>&1 ||
        { echo "debootstrap failed: $work/$dist-debootstrap.log" >&2; exit 1; }
    tar -C "$work/$dist-minbase" -cf "$base" . && rm -rf "$work/$dist-minbase"
fi

# A fresh root NAME from the tarball, reaching the archive as this machine does (its
# resolver, its proxy and its date checks), starting no services.
fresh() {
    local root=$work/$dist-$1
    rm -rf "$root" && mkdir -p "$root" && tar -C "$root" -xf "$base" || return 1
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    apt-config dump | grep -E '^Acquire::(http::Proxy|https::Proxy|Check-Valid-Until|Check-Date) ' \
        >"$root/etc/apt/apt.conf.d/99fresh-root" || true
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d" && chmod +x "$root/usr/sbin/policy-rc.d"
    echo "$root"
}

# inroot ROOT COMMAND...: runs the command in the root, in a mount namespace of its own, with
# the bare environment of a login (no locale variables: what a minimal system has).
inroot() {
    local root=$1
    shift
    unshare --mount --propagation private -- sh -c '
        r=$1; shift
        for m in proc sys dev; do mount --rbind "/$m" "$r/$m" || exit 1; done
        exec chroot "$r" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/root TERM=dumb "$@"' fresh-root "$root" "$@"
}

apt_in() { inroot "$1" env DEBIAN_FRONTEND=noninteractive sh -c "apt-get update -qq && apt-get install -y -qq $2" >/dev/null; }

# The counts of a make test run (its output in LOG): the sum of its ctest runs' summaries (the
# tests labelled long run on their own after the rest), the tests that failed, and make test's
# closing lines, one per skipped test with its reason (ctest counts a skipped test as passed).
counts() {
    local skipped
    skipped=$(sed -n '/^Skipped, each with its reason:/,$p' "$1" | grep -c '^  ')
    grep -E 'tests passed, [0-9]+ tests failed out of' "$1" |
        awk -v skipped="$skipped" '{ failed += $4; total += $9; runs = runs (runs ? " + " : "") $9 }
            END { if (total) printf "    %d tests (%s): %d passed, %d failed, %d skipped\n",
                                    total, runs, total - failed - skipped, failed, skipped }'
    sed -n '/^The following tests FAILED:/,/^$/p' "$1" | grep -E '^\s+[0-9]+ - ' | sed 's/^\s*/    failed: /'
    sed -n '/^Skipped, each with its reason:/,$p' "$1" | grep '^  ' | sed 's/^ */    skipped: /'
}

# timed LABEL LOG ROOT COMMAND...: runs it, says how long it took and how it ended.
timed() {
    local label=$1 log=$2 start end rc
    shift 2
    start=$(date +%s)
    inroot "$@" >"$log" 2>&1
    rc=$?
    end=$(date +%s)
    say "$label: exit $rc in $(( (end - start) / 60 )) min $(( (end - start) % 60 )) s ($log)"
    return $rc
}

clone_into() { # clone_into ROOT DIR OWNER
    rm -rf "$1$2" && git clone -q --no-hardlinks "$tree" "$1$2" && git -C "$1$2" checkout -q "$(git -C "$tree" rev-parse HEAD)" &&
        inroot "$1" chown -R "$3" "$2"
}

if [[ " $steps " == *" root "* ]]; then
    r=$(fresh root) || exit 1
    apt_in "$r" "git make" || say "root: apt-get install git make failed"
    clone_into "$r" /root/fanout root:root
    timed "root: make test" "$work/$dist-root-test.log" "$r" sh -c "cd /root/fanout && make test JOBS=$jobs"
    counts "$work/$dist-root-test.log" | tee -a "$summary"
    timed "root: make deb-check" "$work/$dist-root-deb.log" "$r" sh -c "cd /root/fanout && make deb-check JOBS=$jobs"
    grep -E '^(FAIL|Depends:|lintian:|installed:|purged:|package check passed)' "$work/$dist-root-deb.log" |
        sed 's/^/    /' | tee -a "$summary"
    mkdir -p "$work/$dist-deb" && rm -f "$work/$dist-deb"/*.deb &&
        cp "$r"/root/fanout/build/fanout_*.deb "$work/$dist-deb/" 2>/dev/null &&
        ls "$work/$dist-deb"/*.deb | sed "s|.*/|    built: |" | tee -a "$summary"
fi

if [[ " $steps " == *" user "* ]]; then
    r=$(fresh user) || exit 1
    apt_in "$r" "git make sudo" || say "user: apt-get install git make sudo failed"
    inroot "$r" useradd -m -s /bin/bash -G sudo builder
    echo 'builder ALL=(ALL:ALL) NOPASSWD: ALL' >"$r/etc/sudoers.d/builder" && chmod 440 "$r/etc/sudoers.d/builder"
    clone_into "$r" /home/builder/fanout builder:builder
    timed "user: make test" "$work/$dist-user-test.log" "$r" \
        su - builder -c "cd fanout && make test JOBS=$jobs"
    counts "$work/$dist-user-test.log" | tee -a "$summary"
fi

if [[ " $steps " == *" package "* ]]; then
    deb=$(ls "$work/$dist-deb"/fanout_*.deb 2>/dev/null | head -1)
    if [ -z "$deb" ]; then
        say "package: no package built (the root step makes it)"
    else
        r=$(fresh package) || exit 1
        cp "$deb" "$r/tmp/"
        # What a desktop user has besides: the manual's reader, the locales' sources (none is
        # generated), bash's completion, a display.
        apt_in "$r" "/tmp/$(basename "$deb") man-db locales bash-completion xvfb x11-utils x11-apps imagemagick" ||
            say "package: apt-get install failed"
        cp "$tree/packaging/check_installed.sh" "$r/tmp/"
        timed "package: installed and checked" "$work/$dist-package.log" "$r" /tmp/check_installed.sh
        sed 's/^/    /' "$work/$dist-package.log" | tee -a "$summary"
        for l in zh en; do cp "$r/tmp/window-$l.png" "$work/$dist-window-$l.png" 2>/dev/null; done
        say "    screenshots: $work/$dist-window-{zh,en}.png"
    fi
fi
