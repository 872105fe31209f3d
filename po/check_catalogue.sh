#!/usr/bin/env bash
# The English catalogue against the texts the sources hold now (the template xgettext
# extracted at build time from engine/texts/UserTexts.h and the .ui forms): every text has an
# English translation in en.po, neither missing, empty nor fuzzy, with the placeholders of
# its Chinese; en.po holds no text the sources no longer have; and every text of
# UserTexts.h is declared with Msg, so none is left out of the catalogue.
# usage: check_catalogue.sh TEMPLATE.pot en.po UserTexts.h
set -uo pipefail
pot=$1 po=$2 header=$3
fail=0
problem() { echo "FAIL: $1"; fail=1; }
# The entries of a catalogue, less its header.
entries() { awk 'BEGIN { RS = ""; ORS = "\n\n" } !/(^|\n)msgid ""\nmsgstr ""(\n"[A-Z][-A-Za-z]*: |$)/'; }

# A text declared as a plain string is not extracted, so it would never be translated.
plain=$(sed -E ':a; /=\s*$/ { N; s/\n\s*/ /; ba }' "$header" |
        grep -E '^\s*inline\s+(constexpr\s+)?const\s+char\s*\*\s*(const\s*)?&?\s*k[A-Za-z0-9_]+\s*=' |
        grep -vE '\bkAppTitle\b|=\s*Msg\(' || true)
[ -z "$plain" ] || { problem "texts of $header not declared with Msg(\"...\"), so not in the catalogue:"; echo "$plain"; }

# en.po merged with the template: a text en.po lacks comes out untranslated, one it has
# that the sources do not comes out obsolete; the template's format flags come along.
merged=$(mktemp)
trap 'rm -f "$merged"' EXIT
msgmerge --quiet --no-fuzzy-matching --no-wrap -o "$merged" "$po" "$pot" || { echo "FAIL: msgmerge $po $pot"; exit 1; }
missing=$(msgattrib --untranslated --no-obsolete --no-wrap "$merged" | entries)
[ -z "$missing" ] || { problem "texts without English in $po (the msgid is the Chinese text; add its msgstr):"; echo "$missing"; }
fuzzy=$(msgattrib --only-fuzzy --no-obsolete --no-wrap "$merged" | entries)
[ -z "$fuzzy" ] || { problem "fuzzy entries in $po (check the English, then drop the fuzzy flag):"; echo "$fuzzy"; }
left=$(msgattrib --only-obsolete --no-wrap "$merged" | entries)
[ -z "$left" ] || { problem "entries of $po that no text of the sources has (remove them):"; echo "$left"; }
# The placeholders of each English text are those of its Chinese one, in any order.
msgfmt --check -o /dev/null "$merged" || problem "placeholders or format of $po (see above)"

[ "$fail" = 0 ] && echo "catalogue: $(msgattrib --no-obsolete "$merged" | entries | grep -c '^msgid ') texts of the sources, each with its English in $po"
exit $fail
