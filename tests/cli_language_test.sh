#!/usr/bin/env bash
# fanout-cli speaks the language the locale asks for: the empty-lists notice and --help in
# Chinese (the program's own texts) under C, POSIX, zh_CN.UTF-8 and every language without a translation;
# in English under en_US.UTF-8 and wherever LC_ALL, LC_MESSAGES, LANG and LANGUAGE ask for
# English in gettext's order. It holds whether or not those locales are installed here:
# the language is read from the variables, not from the locale setlocale finds.
set -u
CLI=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
export XDG_CONFIG_HOME=$T/config
zh='没有需要复制的文件或文件夹!'
en='Nothing to copy: add files or folders to copy and folders to copy into.'
pass=0 fail=0

# name, expected notice, then the locale variables for the run (every other one unset).
notice() {
    local name=$1 want=$2
    shift 2
    local got status
    got=$(env -u LC_ALL -u LC_MESSAGES -u LANG -u LANGUAGE -u FANOUT_LOCALEDIR "$@" "$CLI" -t "$T" 2>&1 >/dev/null)
    status=$?
    if [ "$got" = "$want" ] && [ "$status" = 2 ]; then
        pass=$((pass + 1))
    else
        fail=$((fail + 1))
        printf 'FAIL: %s (%s)\n got: %s (status %s)\n want: %s (status 2)\n' "$name" "$*" "$got" "$status" "$want"
    fi
}

notice "no locale variables" "$zh"
notice "C" "$zh" LANG=C
notice "POSIX" "$zh" LC_ALL=POSIX
notice "C.UTF-8" "$zh" LANG=C.UTF-8
notice "zh_CN.UTF-8" "$zh" LANG=zh_CN.UTF-8
notice "en_US.UTF-8" "$en" LANG=en_US.UTF-8
notice "a language without a translation" "$zh" LANG=de_DE.UTF-8
notice "LC_ALL before LANG" "$en" LANG=zh_CN.UTF-8 LC_ALL=en_US.UTF-8
notice "LC_ALL before LANG, the other way" "$zh" LANG=en_US.UTF-8 LC_ALL=zh_CN.UTF-8
notice "LC_MESSAGES before LANG" "$en" LANG=zh_CN.UTF-8 LC_MESSAGES=en_GB.UTF-8
notice "LANGUAGE first" "$en" LANG=zh_CN.UTF-8 LANGUAGE=en
notice "LANGUAGE, first language with texts" "$en" LANG=de_DE.UTF-8 LANGUAGE=de:en_GB:zh_CN
notice "LANGUAGE Chinese first" "$zh" LANG=en_US.UTF-8 LANGUAGE=fr:zh_CN:en
notice "LANGUAGE is not read in C" "$zh" LC_ALL=C LANG=en_US.UTF-8 LANGUAGE=en

# A build tree in another folder than the one it was built in (a copy, a moved clone): the
# program finds the tree's catalogue beside itself, not by the path it was built in.
tree=$(dirname "$(dirname "$CLI")")
mkdir -p "$T/moved/cli" "$T/moved/locale/en/LC_MESSAGES"
cp "$CLI" "$T/moved/cli/fanout-cli"; : > "$T/moved/CMakeCache.txt"
cp "$tree/locale/en/LC_MESSAGES/fanout.mo" "$T/moved/locale/en/LC_MESSAGES/"
built=$CLI CLI=$T/moved/cli/fanout-cli
notice "moved build tree: en_US.UTF-8" "$en" LANG=en_US.UTF-8
notice "moved build tree: zh_CN.UTF-8" "$zh" LANG=zh_CN.UTF-8
CLI=$built

# --help in the same language: its first line, and the line of one option.
help() {
    local name=$1 about=$2 option=$3
    shift 3
    local got
    got=$(env -u LC_ALL -u LC_MESSAGES -u LANG -u LANGUAGE -u FANOUT_LOCALEDIR "$@" "$CLI" --help 2>&1)
    if [ "$(printf '%s\n' "$got" | head -1)" = "$about" ] && printf '%s\n' "$got" | grep -qF -- "$option"; then
        pass=$((pass + 1))
    else
        fail=$((fail + 1))
        printf 'FAIL: --help, %s (%s)\n got: %s\n want: %s ... %s\n' "$name" "$*" "$(printf '%s\n' "$got" | head -3)" \
            "$about" "$option"
    fi
}
help_zh='把每个 SOURCE（文件或文件夹）复制到每个目标文件夹。'
help_en='Copies every SOURCE (file or folder) into each destination folder.'
help "no locale variables" "$help_zh" "复制前先清空每个目标文件夹"
help "zh_CN.UTF-8" "$help_zh" "复制前先清空每个目标文件夹" LANG=zh_CN.UTF-8
help "en_US.UTF-8" "$help_en" "empty each destination before copying into it" LANG=en_US.UTF-8
help "LANGUAGE first" "$help_en" "-e, --empty-first" LANG=zh_CN.UTF-8 LANGUAGE=en

# The installed layout: the program finds the catalogue beside itself, <bindir>/../share/locale.
mkdir -p "$T/prefix/bin" "$T/prefix/share/locale/en/LC_MESSAGES"
cp "$CLI" "$T/prefix/bin/fanout-cli"
catalogue=$(dirname "$(dirname "$CLI")")/locale/en/LC_MESSAGES/fanout.mo
cp "$catalogue" "$T/prefix/share/locale/en/LC_MESSAGES/" 2>/dev/null
CLI=$T/prefix/bin/fanout-cli
notice "installed: en_US.UTF-8" "$en" LANG=en_US.UTF-8
notice "installed: zh_CN.UTF-8" "$zh" LANG=zh_CN.UTF-8
rm "$T/prefix/share/locale/en/LC_MESSAGES/fanout.mo"
notice "installed without the catalogue: the Chinese" "$zh" LANG=en_US.UTF-8

echo "cli language: $pass passed, $fail failed"
[ "$fail" = 0 ]
