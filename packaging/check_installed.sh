#!/usr/bin/env bash
# The installed package as a user meets it (run by fresh_root.sh on a root where only the
# package, man-db, locales, bash-completion and a virtual display were installed): a copy into
# two folders, the manual in both languages, bash's completion, both programs in Chinese and in
# English whether or not the locale is generated, the window on a display (a screenshot in each
# language, in /tmp/window-LANG.png, and no warning from Qt about the locale), then purge.
set -uo pipefail
failed=0
ok() { echo "ok: $*"; }
bad() { echo "FAIL: $*"; failed=1; }
t=$(mktemp -d)

mkdir "$t/d1" "$t/d2" && echo data >"$t/f.txt"
fanout-cli --progress none -t "$t/d1" -t "$t/d2" "$t/f.txt" >"$t/out" 2>&1 &&
    cmp -s "$t/f.txt" "$t/d1/f.txt" && cmp -s "$t/f.txt" "$t/d2/f.txt" &&
    ok "fanout-cli copied a file into two folders" || bad "the copy: $(cat "$t/out")"

MANPAGER=cat man fanout-cli 2>/dev/null | grep -q -- '--to' && ok "man fanout-cli shows the page" ||
    bad "man fanout-cli: $(man fanout-cli 2>&1 | head -3)"
bash -c 'source /usr/share/bash-completion/bash_completion; _completion_loader fanout-cli; complete -p fanout-cli' \
    >/dev/null 2>&1 && ok "bash completes fanout-cli" || bad "bash finds no completion for fanout-cli"

# The language of the texts, from a run with nothing to copy (a text of the catalogue) and
# from --help; Chinese is told by its characters.
chinese() { LC_ALL=C grep -q "$(printf '[\344-\351]')" "$1"; }
for lang in zh_CN.UTF-8 en_US.UTF-8 C.UTF-8; do
    LANG=$lang fanout-cli -t "$t/d1" >"$t/run" 2>&1
    LANG=$lang fanout-cli --help >"$t/help" 2>&1
    case $lang in en_*) want=English ;; *) want=Chinese ;; esac
    for what in run help; do
        if chinese "$t/$what"; then got=Chinese; else got=English; fi
        [ $got = $want ] && ok "LANG=$lang fanout-cli ($what): $want" ||
            bad "LANG=$lang fanout-cli ($what) is $got: $(head -2 "$t/$what")"
    done
done

# The manual in each language: asked for by -L, as the window's help page says, whatever the
# locale; and by the locale alone where it is generated (man reads no locale it cannot set, so
# one is generated in a folder of its own, LOCPATH, where the locales package is installed).
for lang in zh_CN en; do
    LANG=C.UTF-8 MANPAGER=cat man -L $lang fanout-cli >"$t/man" 2>&1
    if chinese "$t/man"; then got=zh_CN; else got=en; fi
    grep -q -- '--to' "$t/man" && [ $got = $lang ] && ok "man -L $lang fanout-cli: the $lang page" ||
        bad "man -L $lang fanout-cli is $got: $(head -3 "$t/man")"
done
if [ -d /usr/share/i18n/locales ]; then
    mkdir "$t/locales"
    for lang in zh_CN en_US; do
        localedef -i $lang -f UTF-8 "$t/locales/$lang.UTF-8" >/dev/null 2>&1 || bad "localedef $lang.UTF-8 failed"
        for page in fanout-cli fanout; do
            LOCPATH=$t/locales LANG=$lang.UTF-8 MANPAGER=cat man $page >"$t/man" 2>&1
            if chinese "$t/man"; then got=zh_CN; else got=en_US; fi
            [ $got = $lang ] && ok "LANG=$lang.UTF-8 (generated) man $page: the ${lang%_US} page" ||
                bad "LANG=$lang.UTF-8 (generated) man $page is $got: $(head -3 "$t/man")"
        done
    done
fi

# The window on a virtual display, once in each language: it comes up, says nothing about
# the locale, and is shown in /tmp/window-*.png.
Xvfb :77 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=:77
for i in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.2; done
for lang in zh_CN en_US; do
    LANG=$lang.UTF-8 fanout >"$t/window-$lang" 2>&1 &
    pid=$!
    up=
    for i in $(seq 100); do
        xwininfo -root -tree 2>/dev/null | grep -q '"Fanout' && { up=1; break; }
        sleep 0.2
    done
    sleep 1 # its first paint
    [ -n "$up" ] && xwd -root -silent | convert xwd:- "/tmp/window-${lang%_*}.png" 2>/dev/null
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
    [ -n "$up" ] && ok "the window came up under LANG=$lang.UTF-8" || bad "no window under LANG=$lang.UTF-8"
    if grep -qi 'locale' "$t/window-$lang"; then bad "the window warns under LANG=$lang.UTF-8: $(cat "$t/window-$lang")"
    else ok "no locale warning from the window under LANG=$lang.UTF-8"; fi
done
kill $xvfb 2>/dev/null
cmp -s /tmp/window-zh.png /tmp/window-en.png && bad "the window looks the same in both languages" ||
    ok "the window differs between the languages (screenshots in /tmp/window-zh.png, /tmp/window-en.png)"

files=$(dpkg -L fanout | while read -r f; do [ -f "$f" ] && echo "$f"; done)
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq fanout >/dev/null 2>&1 || bad "apt-get purge fanout failed"
left=$(for f in $files; do [ ! -e "$f" ] || echo "$f"; done)
[ -z "$left" ] && ok "purged: none of its $(wc -w <<<"$files") files left" || bad "left after purge: $left"
rm -rf "$t"
[ $failed = 0 ] && echo "installed package: all checks passed" || echo "installed package: checks FAILED"
exit $failed
