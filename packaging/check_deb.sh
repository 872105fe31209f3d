#!/usr/bin/env bash
# The Debian package: its control fields (Depends computed from the linked libraries, the
# CJK font recommended), the exact list of files it holds, its desktop entry and AppStream
# metadata valid; then that apt-get installs it, the programs, manual pages and completion
# are found, and apt-get purge leaves none of its files behind. Installs, so needs root.
# usage: check_deb.sh PACKAGE.deb VERSION
set -euo pipefail
deb=$(readlink -f "$1")
version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$deb" ] || fail "no package at $1 (make deb builds it)"
[ "$(id -u)" = 0 ] || fail "installing the package needs root"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = fanout ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
    [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib: $depends"
done
[[ "$(field Recommends)" == *fonts-noto-cjk* ]] || fail "Recommends lacks fonts-noto-cjk: $(field Recommends)"
echo "Depends: $depends"
echo "Recommends: $(field Recommends)"

# Every file, and nothing else; a file added to the package is added here.
expected="/usr/bin/fanout
/usr/bin/fanout-cli
/usr/share/applications/fanout.desktop
/usr/share/bash-completion/completions/fanout-cli
/usr/share/fish/vendor_completions.d/fanout-cli.fish
/usr/share/icons/hicolor/scalable/apps/fanout.svg
/usr/share/locale/en/LC_MESSAGES/fanout.mo
$(for s in 16 22 24 32 48 64 128 256; do echo "/usr/share/icons/hicolor/${s}x$s/apps/fanout.png"; done)
/usr/share/man/man1/fanout-cli.1.gz
/usr/share/man/man1/fanout.1.gz
/usr/share/metainfo/io.github.fanout.fanout.metainfo.xml
/usr/share/zsh/vendor-completions/_fanout-cli"
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}' <<<"$listing" | sort)
if [ "$files" != "$(sort <<<"$expected")" ]; then
    { diff <(sort <<<"$expected") <(echo "$files") || true; } | sed -n 's/^</  missing:/p; s/^>/  unexpected:/p' >&2
    fail "the package's files differ from the list"
fi
awk '$2 != "root/root" {bad = 1; print "  not root/root: " $0} END {exit bad}' <<<"$listing" >&2 ||
    fail "files not owned by root"
echo "files: $(wc -l <<<"$files"), as listed"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/fanout.desktop" || fail "desktop entry not valid"
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml >/dev/null ||
    fail "AppStream metadata not valid: $(appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml)"

# Install and remove for real; an earlier install is left alone rather than replaced.
if dpkg-query -W -f='${Status}' fanout 2>/dev/null | grep -q 'install ok installed'; then
    fail "fanout is installed already; remove it first (apt-get purge fanout)"
fi
export DEBIAN_FRONTEND=noninteractive
trap 'rm -rf "$unpacked"; apt-get purge -y -qq fanout >/dev/null 2>&1 || true' EXIT
apt-get install -y -qq "$deb" >/dev/null || fail "apt-get install $deb failed"
[ "$(command -v fanout-cli)" = /usr/bin/fanout-cli ] || fail "fanout-cli is not /usr/bin/fanout-cli"
[ "$(fanout-cli --version)" = "fanout-cli $version" ] || fail "fanout-cli --version says '$(fanout-cli --version)'"
[[ "$(QT_QPA_PLATFORM=offscreen timeout 20 fanout --version)" == *"$version"* ]] || fail "fanout --version lacks $version"
[ "$(man -w fanout-cli)" = /usr/share/man/man1/fanout-cli.1.gz ] || fail "man -w fanout-cli: $(man -w fanout-cli 2>&1)"
[ "$(man -w fanout)" = /usr/share/man/man1/fanout.1.gz ] || fail "man -w fanout: $(man -w fanout 2>&1)"
bash -c 'source /usr/share/bash-completion/bash_completion && _completion_loader fanout-cli; complete -p fanout-cli' \
    >/dev/null 2>&1 || fail "bash does not find the fanout-cli completion"
echo "installed: fanout-cli and fanout run, man -w finds both pages, bash finds the completion"

apt-get purge -y -qq fanout >/dev/null || fail "apt-get purge fanout failed"
trap 'rm -rf "$unpacked"' EXIT
status=$(dpkg-query -W -f='${Status}' fanout 2>/dev/null || true)
[ -z "$status" ] || [[ $status == *not-installed ]] || fail "after purge, fanout is '$status'"
left=$(while read -r f; do [ ! -e "$f" ] || echo "$f"; done <<<"$files")
[ -z "$left" ] || fail "left after purge: $left"
echo "purged: no file left"
echo "package check passed: $(basename "$deb")"
