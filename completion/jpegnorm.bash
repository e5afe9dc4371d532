# Bash completion for jpegnorm and jpegnorm-describe: their options, the
# values of the options that take one, and file names. cmake --install puts
# it in share/bash-completion/completions under both names; it also works
# sourced on its own (`. jpegnorm.bash`), without the bash-completion package.

_jpegnorm_options='-i --in-place -o --output-dir --check -r --recursive --ext --files-from
  -0 --null -j --jobs -p --preserve --sync -f --force -q --quiet -v --verbose --json --fail-fast --keep
  --drop --drop-gps --find --verify --verify-pair --autorot --trim -h --help -V --version --copy-rejected -u --update --backup'
_jpegnorm_describe_options='--normalized -h --help -V --version'

# COMPREPLY: the names that begin with $1; only directories with $2 = dirs.
_jpegnorm_files() {
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    if [ "${2-}" = dirs ]; then
        COMPREPLY=($(compgen -d -- "$1"))
    else
        COMPREPLY=($(compgen -f -- "$1"))
    fi
}

# Sets cur and prev for the word being completed. Bash splits --opt=value at
# the '=', so the option before it is taken as the previous word.
_jpegnorm_words() {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    if [ "$cur" = = ]; then
        cur=
    elif [ "$prev" = = ] && [ "$COMP_CWORD" -ge 2 ]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
}

# True when "--" stands before the word being completed: only paths follow.
_jpegnorm_after_dashes() {
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [ "${COMP_WORDS[i]}" = -- ]; then
            return 0
        fi
    done
    return 1
}

_jpegnorm() {
    local cur prev
    _jpegnorm_words
    if _jpegnorm_after_dashes; then
        _jpegnorm_files "$cur"
        return
    fi
    case $prev in
    -o | --output-dir)
        _jpegnorm_files "$cur" dirs
        return
        ;;
    --files-from)
        _jpegnorm_files "$cur"
        if [[ -z $cur || $cur == - ]]; then
            COMPREPLY+=(-)
        fi
        return
        ;;
    -j | --jobs)
        COMPREPLY=($(compgen -W "$(seq 1 "$(nproc 2>/dev/null || echo 4)")" -- "$cur"))
        return
        ;;
    --ext)
        COMPREPLY=($(compgen -W 'jpg,jpeg,jpe jpg,jpeg,jpe,jfif' -- "$cur"))
        return
        ;;
    --verify)
        # Only as --verify=PROOF: a word after a plain --verify is a path.
        if [ "${COMP_WORDS[COMP_CWORD - 1]}" = = ] || [ "$cur" != "${COMP_WORDS[COMP_CWORD]}" ]; then
            COMPREPLY=($(compgen -W 'structure pixels' -- "$cur"))
            return
        fi
        ;;
    --keep | --drop | --find)
        # The kind after the last comma; the ones before it stay as typed,
        # and are not offered again.
        local kinds='xmp iptc comment thumbnail app rights' typed kind left=
        if [ "$prev" != --keep ]; then
            kinds='gps makernote serial owner private all'
        fi
        typed=,${cur%"${cur##*,}"}
        for kind in $kinds; do
            if [[ ${typed,,} != *,"$kind",* ]]; then
                left+=" $kind"
            fi
        done
        COMPREPLY=($(compgen -P "${cur%"${cur##*,}"}" -W "$left" -- "${cur##*,}"))
        return
        ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$_jpegnorm_options" -- "$cur"))
        return
    fi
    _jpegnorm_files "$cur"
}

# <in file> <out dir> [--normalized]: a file first, then a directory.
_jpegnorm_describe() {
    local cur prev i paths=0
    _jpegnorm_words
    if [[ $cur == -* ]] && ! _jpegnorm_after_dashes; then
        COMPREPLY=($(compgen -W "$_jpegnorm_describe_options" -- "$cur"))
        return
    fi
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} != -* ]]; then
            paths=$((paths + 1))
        fi
    done
    case $paths in
    0) _jpegnorm_files "$cur" ;;
    1) _jpegnorm_files "$cur" dirs ;;
    *) COMPREPLY=() ;;
    esac
}

complete -F _jpegnorm jpegnorm
complete -F _jpegnorm_describe jpegnorm-describe
