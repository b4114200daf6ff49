# bash completion for quendal-batch                                   -*- shell-script -*-

_quendal_batch() {
    local cur prev words cword
    _init_completion || return

    case $prev in
        -l | --look-in)
            _filedir -d
            return
            ;;
        --case)
            COMPREPLY=($(compgen -W 'title lower upper keep' -- "$cur"))
            return
            ;;
        --set | --clear)
            COMPREPLY=($(compgen -W 'r h a s' -- "$cur"))
            return
            ;;
        --exclude)
            COMPREPLY=($(compgen -W '.git .svn .hg node_modules build' -- "$cur"))
            return
            ;;
        -n | --named | --replace | --with | --replace-in-file | --with-in-file)
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-l --look-in -n --named -s --include-subfolders --exclude
            --replace --with --regex --case-sensitive --case --set --clear --replace-in-file
            --with-in-file --in-file-regex --in-file-case-sensitive --dry-run --diff --diff=binary --json -v --verbose -q --quiet
            -y --yes -k --keep-going --no-journal --runs --undo -h --help --version' -- "$cur"))
        return
    fi
    _filedir -d
} &&
    complete -F _quendal_batch quendal-batch

# ex: filetype=sh
