#!/usr/bin/env bash
# The Debian package: its control fields (Depends computed from the linked libraries, plus
# what the window loads at run time: the SVG plugin and a CJK font; the Wayland plugin
# recommended), the exact list of files it holds, the copyright file and changelog Debian
# wants, a desktop entry that claims no folders or files, the file managers' menu entries,
# the AppStream metadata valid, lintian without errors or warnings (where lintian is); then
# that apt-get installs it, the programs, manual pages and completion are found, and apt-get
# purge leaves none of its files behind. Installs, so runs as root (through sudo if need be).
# usage: check_deb.sh PACKAGE.deb VERSION
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
if [ "$(id -u)" != 0 ]; then
    command -v sudo >/dev/null || fail "installing the package needs root (or sudo)"
    exec sudo "$0" "$@"
fi
deb=$(readlink -f "$1")
version=$2
[ -f "$deb" ] || fail "no package at $1 (make deb builds it)"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = fanout ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
# Whether the comma-separated field $1 holds the entry $2 (a package, or alternatives "a | b"),
# with or without a version.
holds() { sed 's/ ([^)]*)//g; s/, */\n/g' <<<"$1" | grep -qxF -- "$2"; }
# The libraries the programs link, by the names this release gives their packages
# (libqt6core6 on Debian 12, libqt6core6t64 on 13): what dpkg-shlibdeps says of the programs.
shlibs=$(mktemp -d)
dpkg-deb -x "$deb" "$shlibs/root"
mkdir "$shlibs/debian" && printf 'Source: fanout\n\nPackage: fanout\nArchitecture: any\n' >"$shlibs/debian/control"
linked=$(cd "$shlibs" && dpkg-shlibdeps -O root/usr/bin/fanout root/usr/bin/fanout-cli 2>/dev/null |
         sed -n 's/^shlibs:Depends=//p')
rm -rf "$shlibs"
[ -n "$linked" ] || fail "dpkg-shlibdeps names no library the programs link"
for lib in libc6 libstdc++6 libqt6widgets6; do
    grep -q "\(^\|, \)$lib[ ,t]" <<<"$linked, " || fail "dpkg-shlibdeps does not name $lib*: $linked"
done
while read -r lib; do
    holds "$depends" "$lib" || fail "Depends lacks $lib (a library the programs link): $depends"
done < <(sed 's/ ([^)]*)//g; s/, */\n/g' <<<"$linked")
for lib in libqt6svg6 'fonts-noto-cjk | fonts-wqy-microhei | fonts-arphic-ukai'; do
    holds "$depends" "$lib" || fail "Depends lacks $lib: $depends"
done
for pkg in qt6-wayland qt6-translations-l10n; do
    holds "$(field Recommends)" "$pkg" || fail "Recommends lacks $pkg: $(field Recommends)"
done
echo "Depends: $depends"
echo "Recommends: $(field Recommends)"

# Every file, and nothing else; a file added to the package is added here.
expected="/usr/bin/fanout
/usr/bin/fanout-cli
/usr/share/applications/fanout.desktop
/usr/share/doc/fanout/changelog.gz
/usr/share/doc/fanout/copyright
/usr/share/kio/servicemenus/fanout.desktop
/usr/share/lintian/overrides/fanout
/usr/share/nautilus-python/extensions/fanout.py
/usr/share/nemo/actions/fanout.nemo_action
/usr/share/bash-completion/completions/fanout-cli
/usr/share/fish/vendor_completions.d/fanout-cli.fish
/usr/share/icons/hicolor/scalable/apps/fanout.svg
/usr/share/locale/en/LC_MESSAGES/fanout.mo
$(for s in 16 22 24 32 48 64 128 256; do echo "/usr/share/icons/hicolor/${s}x$s/apps/fanout.png"; done)
/usr/share/man/man1/fanout-cli.1.gz
/usr/share/man/man1/fanout.1.gz
/usr/share/man/zh_CN/man1/fanout-cli.1.gz
/usr/share/man/zh_CN/man1/fanout.1.gz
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
u=$unpacked/usr/share
desktop-file-validate "$u/applications/fanout.desktop" || fail "desktop entry not valid"
# Folders and files stay the file manager's: no MIME type at all, so "xdg-open FOLDER" never
# opens Fanout; the file managers' menus offer it instead.
! grep -q '^MimeType=' "$u/applications/fanout.desktop" ||
    fail "the desktop entry claims MIME types: $(grep '^MimeType=' "$u/applications/fanout.desktop")"
grep -qx 'Exec=fanout %F' "$u/applications/fanout.desktop" || fail "the desktop entry's Exec is not 'fanout %F'"
for entry in kio/servicemenus/fanout.desktop nemo/actions/fanout.nemo_action; do
    grep -qx 'Exec=fanout %F' "$u/$entry" || fail "$entry does not run 'fanout %F'"
    grep -qx 'Name=Copy to several folders with Fanout' "$u/$entry" || fail "$entry lacks its English name"
    grep -qx 'Name\[zh_CN\]=用 Fanout 复制到多个文件夹' "$u/$entry" || fail "$entry lacks its Chinese name"
done
[ -x "$u/kio/servicemenus/fanout.desktop" ] || fail "the Dolphin service menu is not executable (Dolphin skips it)"
grep -q '"fanout", "--", \*paths' "$u/nautilus-python/extensions/fanout.py" ||
    fail "the Nautilus extension does not start fanout with the chosen paths"
appstreamcli validate --pedantic --no-net "$u"/metainfo/*.metainfo.xml >/dev/null ||
    fail "AppStream metadata not valid: $(appstreamcli validate --pedantic --no-net "$u"/metainfo/*.metainfo.xml)"
[ -z "$(appstreamcli validate --pedantic --no-net "$u"/metainfo/*.metainfo.xml | grep '^[EWIP]:')" ] ||
    fail "AppStream metadata has hints: $(appstreamcli validate --pedantic --no-net "$u"/metainfo/*.metainfo.xml)"

# Debian's files: a machine-readable copyright file naming the licence, a changelog of this
# version compressed without name or time (bytes 4 to 7 of a gzip header are its time).
copyright=$u/doc/fanout/copyright
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not machine-readable (no Format line)"
grep -qx 'License: GPL-3+' "$copyright" || fail "the copyright file names no GPL-3+ licence"
grep -q '/usr/share/common-licenses/GPL-3' "$copyright" || fail "the copyright file does not point at GPL-3"
changelog=$u/doc/fanout/changelog.gz
gzip -t "$changelog" || fail "changelog.gz is not gzip"
[ "$(od -An -tx1 -j4 -N4 "$changelog" | tr -d ' ')" = 00000000 ] || fail "changelog.gz keeps a time stamp"
[[ "$(zcat "$changelog" | head -1)" == "fanout ($version) "* ]] || fail "the changelog's first entry is not $version"
echo "desktop entry, file-manager entries, AppStream, copyright and changelog: as they should be"

# lintian, where it is installed (make deb-check installs it): no errors, no warnings; the
# informational and pedantic tags shown.
if command -v lintian >/dev/null; then
    tags=$(lintian --display-info --pedantic "$deb" 2>&1 | sed "s/running with root privileges is not recommended!//; /^$/d" || true)
    [ -z "$tags" ] || printf '%s\n' "$tags" | sed 's/^/  lintian: /'
    ! grep -q '^[EW]: ' <<<"$tags" || fail "lintian has errors or warnings"
    echo "lintian: no errors or warnings"
else
    echo "lintian: not installed, not run"
fi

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
# Each page in each language, whatever the locale of the one who checks (-L C: the English).
for page in fanout-cli fanout; do
    for lang in C:man1 zh_CN:zh_CN/man1; do
        [ "$(man -L "${lang%%:*}" -w $page)" = "/usr/share/man/${lang#*:}/$page.1.gz" ] ||
            fail "man -L ${lang%%:*} -w $page: $(man -L "${lang%%:*}" -w $page 2>&1)"
    done
done
bash -c 'source /usr/share/bash-completion/bash_completion && _completion_loader fanout-cli; complete -p fanout-cli' \
    >/dev/null 2>&1 || fail "bash does not find the fanout-cli completion"
echo "installed: fanout-cli and fanout run, man -w finds both pages in English and in Chinese, bash finds the completion"

apt-get purge -y -qq fanout >/dev/null || fail "apt-get purge fanout failed"
trap 'rm -rf "$unpacked"' EXIT
status=$(dpkg-query -W -f='${Status}' fanout 2>/dev/null || true)
[ -z "$status" ] || [[ $status == *not-installed ]] || fail "after purge, fanout is '$status'"
left=$(while read -r f; do [ ! -e "$f" ] || echo "$f"; done <<<"$files")
[ -z "$left" ] || fail "left after purge: $left"
echo "purged: no file left"
echo "package check passed: $(basename "$deb")"
