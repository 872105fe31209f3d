#!/usr/bin/env bash
# Tab completion for fanout-cli: option names, policy and progress names, folders only after
# --to, files after the list options; and each shell's option list against --help, so an
# option added to the program is added to the completions too.
# usage: check_completion.sh FANOUT-CLI
set -u
cli=$1
here=$(cd "$(dirname "$0")" && pwd)
lib=/usr/share/bash-completion/bash_completion
[ -r "$lib" ] || { echo "setup: $lib is missing (bash-completion)"; exit 1; }
# shellcheck source=/dev/null
source "$lib"
source "$here/fanout-cli.bash"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir "$T/folder"; : > "$T/file"

pass=0 fail=0
# Words from standard input, split at blanks, sorted, once each, on one line.
words() { tr -s ' \t' '\n\n' | sed '/^$/d' | sort -u | paste -sd' '; }
same() { # name, actual, expected
    if [ "$2" = "$3" ]; then pass=$((pass + 1)); else fail=$((fail + 1)); printf 'FAIL: %s\n got: %s\n want: %s\n' "$1" "$2" "$3"; fi
}
# The completions offered for a command line, given as readline splits it (an "=" is a word
# of its own); its last word is the one being completed.
offered() {
    COMP_WORDS=(fanout-cli "$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"; COMP_LINE=${COMP_LINE// = /=}; COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _fanout_cli fanout-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | words
}

same "long option" "$(offered --po)" "--policy --power-off"
same "options by prefix" "$(offered --save)" "--save-dir-list --save-file-list"
same "policy names" "$(offered -p '')" "ask overwrite rename skip"
same "policy after =" "$(offered --policy = s)" "skip"
same "progress modes" "$(offered --progress '')" "auto json none plain"
same "folders after --to" "$(offered --to "$T/")" "$T/folder"
same "folders after -t" "$(offered -t "$T/f")" "$T/folder"
same "files after --file-list" "$(offered --file-list "$T/")" "$T/file $T/folder"
same "files after -D" "$(offered -D "$T/fi")" "$T/file"
same "sources" "$(offered -t /tmp "$T/")" "$T/file $T/folder"
same "no guess for a level" "$(offered -l '')" ""

# Each shell's option names against the program's.
help=$("$cli" --help) || { echo "setup: $cli --help failed"; exit 1; }
want=$(printf '%s\n' "$help" | grep -E '^ {1,4}-' | sed -E 's/^ +//; s/  .*//' |
    grep -oE -- '(^| )--?[A-Za-z][a-z-]*' | words)
bash_opts=$(sed -n "/compgen -W '-h/,/' -- /p" "$here/fanout-cli.bash" | sed "s/.*compgen -W '//; s/' -- .*//" | words)
zsh_opts=$(grep -oE -- "[{,'()]--?[A-Za-z][a-z-]*" "$here/_fanout-cli" | cut -c2- | words)
fish_opts=$(grep -oE -- '-[sl] [A-Za-z][a-z-]*' "$here/fanout-cli.fish" |
    sed -E 's/^-s /-/; s/^-l /--/' | words)
same "bash options = --help" "$bash_opts" "$want"
same "zsh options = --help" "$zsh_opts" "$want"
same "fish options = --help" "$fish_opts" "$want"

# Syntax of the other shells' files, where those shells are installed.
if command -v zsh >/dev/null; then zsh -n "$here/_fanout-cli"; same "zsh syntax" $? 0; fi
if command -v fish >/dev/null; then fish -n "$here/fanout-cli.fish"; same "fish syntax" $? 0; fi

echo "$pass passed, $fail failed"
[ "$fail" = 0 ]
