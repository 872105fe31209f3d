#!/usr/bin/env bash
# A manual page and --help stay in step: every option --help lists is in the page's OPTIONS,
# with the same value name ("-t, --to DIR"), and the page lists no option --help lacks. The
# page must also render without groff warnings. A translated page is checked against --help
# in its language (the caller sets the environment), under its OPTIONS heading (选项 in Chinese).
# usage: check_options.sh PAGE PROGRAM [ARGS...]   (the program's option list is PROGRAM ARGS... --help)
set -u
page=$1; shift
command -v groff >/dev/null || { echo "setup: groff is missing (groff-base)"; exit 1; }

warnings=$(LC_ALL=C.UTF-8 groff -k -man -ww -z -Tutf8 "$page" 2>&1)
[ -z "$warnings" ] || { echo "FAIL: $page renders with warnings:"; echo "$warnings"; exit 1; }

# "  -t, --to DIR      text" -> "-t, --to DIR"
help=$("$@" --help) || { echo "setup: $* --help failed"; exit 1; }
in_help=$(printf '%s\n' "$help" | grep -E '^ {1,4}-' | sed -E 's/^ +//; s/  .*//' | sort)
[ -n "$in_help" ] || { echo "setup: no options found in $* --help"; exit 1; }

# The OPTIONS section as text, indented by one column so that every item's tag is a line of
# its own (the text follows at two); so a paragraph there must not start with "-". The minus
# and hyphen signs of UTF-8 output read as "-".
in_page=$(LC_ALL=C.UTF-8 groff -k -man -Tutf8 -P-cbou -rLL=300n -rIN=1n "$page" | sed 's/\xe2\x88\x92/-/g; s/\xe2\x80\x90/-/g' |
    sed -n '/^\(OPTIONS\|选项\)$/,/^[^ ]/p' | grep -E '^ -' | sed -E 's/^ +//' | sort)

status=0
while IFS= read -r line; do
    [ -n "$line" ] && { echo "FAIL: --help has '$line' but $page does not"; status=1; }
done < <(comm -23 <(printf '%s\n' "$in_help") <(printf '%s\n' "$in_page"))
while IFS= read -r line; do
    [ -n "$line" ] && { echo "FAIL: $page documents '$line' but --help does not"; status=1; }
done < <(comm -13 <(printf '%s\n' "$in_help") <(printf '%s\n' "$in_page"))
[ $status = 0 ] && echo "$(printf '%s\n' "$in_help" | wc -l) options in step: $page"
exit $status
