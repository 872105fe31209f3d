# bash completion for fanout-cli                                     -*- shell-script -*-
# Options, the policy and progress names, folders after --to, files after the list options,
# and files and folders as sources. The option list is checked against --help by a test.

_fanout_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -h | --help | --version)
            return
            ;;
        -t | --to)
            _filedir -d
            return
            ;;
        -F | --file-list | -D | --dir-list | --save-file-list | --save-dir-list)
            _filedir
            return
            ;;
        -p | --policy)
            COMPREPLY=($(compgen -W 'overwrite skip ask rename' -- "$cur"))
            return
            ;;
        --progress)
            COMPREPLY=($(compgen -W 'auto plain json none' -- "$cur"))
            return
            ;;
        -l | --levels | --checksums)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-h --help --version -t --to -p --policy -e --empty-first
            --empty-now -y --yes --progress -F --file-list -D --dir-list -s --subfolders
            -l --levels --save-file-list --save-dir-list --lists-only --sync --drives --watch --power-off
            --dry-run --skip-identical --accept-new-hosts --verify --verify-only --checksums' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
} &&
    complete -F _fanout_cli fanout-cli
