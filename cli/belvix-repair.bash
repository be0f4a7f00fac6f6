# bash completion for belvix-repair
_belvix_repair() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        -o|--output|--work-dir)
            COMPREPLY=($(compgen -d -- "$cur"))
            return ;;
        -j|--jobs|-t|--threads)
            COMPREPLY=($(compgen -W "1 2 4 8" -- "$cur"))
            return ;;
    esac
    case $cur in
        --progress=*)
            COMPREPLY=($(compgen -W "auto always never" -- "${cur#--progress=}"))
            return ;;
        -*)
            COMPREPLY=($(compgen -W "-o --output --work-dir -j --jobs -t --threads --json --progress --progress= -q --quiet
                                      -v --verbose -h --help --version" -- "$cur"))
            return ;;
    esac
    COMPREPLY=($(compgen -f -X '!*.@(psd|PSD|pdd|PDD|psb|PSB)' -- "$cur") $(compgen -d -- "$cur"))
}
complete -o filenames -o bashdefault -F _belvix_repair belvix-repair
