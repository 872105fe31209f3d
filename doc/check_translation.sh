#!/usr/bin/env bash
# A manual page and its translation say the same things: the same sections in the same order
# (headings by the table below), in each section the same number of paragraphs and items, the
# same item tags (those written with font macros: options, values, names), the same options
# named in each paragraph and item, and the same examples, word for word. Both must render
# without groff warnings. What it cannot see, the wording, is the translator's; this keeps the
# two from drifting apart when an option, a paragraph or an example is added to one only.
# usage: check_translation.sh PAGE TRANSLATED_PAGE
set -u
en=$1 tr=$2
command -v groff >/dev/null || { echo "setup: groff is missing (groff-base)"; exit 1; }
for page in "$en" "$tr"; do
    [ -r "$page" ] || { echo "setup: cannot read $page"; exit 1; }
    warnings=$(LC_ALL=C.UTF-8 groff -k -man -ww -z -Tutf8 "$page" 2>&1)
    [ -z "$warnings" ] || { echo "FAIL: $page renders with warnings:"; echo "$warnings"; exit 1; }
done

# One line per fact of the page, each prefixed with its section in English, so that the two
# pages' lists compare line by line.
facts() {
    awk '
    BEGIN {
        split("NAME SYNOPSIS DESCRIPTION OPTIONS EXIT_STATUS ENVIRONMENT FILES EXAMPLES SEE_ALSO", en, " ")
        split("名称 概述 描述 选项 退出状态 环境变量 文件 示例 参见", zh, " ")
        for (i in en) { name[en[i]] = en[i]; name[zh[i]] = en[i] }
    }
    function flush() { if (sec != "") print sec ": " paras " paragraphs, " items " items" }
    /^\.SH / {
        flush(); h = substr($0, 5); gsub(/"/, "", h); gsub(/ /, "_", h)
        sec = (h in name) ? name[h] : "unknown heading " h
        print "section " sec; paras = 0; items = 0; next
    }
    /^\.(PP|P|LP)$/ { paras++; next }
    /^\.TP/ { items++; tag = 1; next }
    tag { tag = 0; if ($0 ~ /^\./) print sec ": item " $0; else print sec ": item (text)"; next }
    /^\.EX/ { ex = 1; next }
    /^\.EE/ { ex = 0; next }
    ex { print sec ": example " $0; next }
    /^\.\\"/ || /^'"'"'\\"/ { next }
    {   # the options named in the text, each once per paragraph or item
        line = $0
        while (match(line, /\\-\\-[a-z]+(\\-[a-z]+)*/)) {
            o = substr(line, RSTART, RLENGTH); line = substr(line, RSTART + RLENGTH)
            at = sec " paragraph " paras " item " items
            if (!((at, o) in seen)) { seen[at, o] = 1; print at ": names " o }
        }
    }
    END { flush() }' "$1"
}
# The order of sections, paragraphs, items and examples is the page's; the options named in
# a paragraph or item may come in another order in another language.
ordered() { facts "$1" | grep -v ': names '; }
named() { facts "$1" | grep ': names ' | sort; }
differences=$(diff <(ordered "$en") <(ordered "$tr"); diff <(named "$en") <(named "$tr"))
if [ -z "$differences" ]; then
    echo "$(facts "$en" | wc -l) facts alike: $en and $tr"
    exit 0
fi
echo "FAIL: $tr does not say what $en says (< only in $en, > only in $tr):"
grep '^[<>]' <<<"$differences"
exit 1
