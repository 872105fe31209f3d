#!/usr/bin/env bash
# After ctest (make test): one line per test that did not run, with the reason it gave,
# taken from ctest's output (which tests were skipped) and its LastTest.log (what each said).
# usage: list_skipped.sh CTEST_OUTPUT LAST_TEST_LOG
set -u
out=$1 log=$2
names=$(sed -n '/The following tests did not run:/,/^$/p' "$out" | sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p')
[ -n "$names" ] || exit 0
echo "Skipped, each with its reason:"
while IFS= read -r name; do
    # The output of that test; its reason: GoogleTest's message after "Skipped", else a line
    # of a script that says "skipped", else its last line that is not GoogleTest's frame.
    reason=$(awk -v name="$name" '
        /^[0-9]+\/[0-9]+ Test: / { current = substr($0, index($0, "Test: ") + 6) }
        current == name && /^<end of output>$/ { inside = 0 }
        inside { print }
        current == name && /^Output:$/ { inside = 1; getline }' "$log" |
        awk 'prev ~ /: Skipped$/ && gtest == "" { gtest = $0 }
             tolower($0) ~ /skip/ && script == "" && $0 !~ /^\[/ && $0 !~ /: Skipped$/ { script = $0 }
             $0 != "" && $0 !~ /^\[/ && $0 !~ /^(Note: Google Test|QStandardPaths:)/ { last = $0 }
             { prev = $0 }
             END { print gtest != "" ? gtest : script != "" ? script : last }')
    echo "  $name: ${reason:-(no reason given)}"
done <<<"$names"
