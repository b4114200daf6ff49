#!/usr/bin/env bash
# The shell completions of quendal-batch offer every option its --help lists, and the bash
# one completes options, modes and bits as a user types them.
#
#   check_completions.sh PATH_TO_QUENDAL_BATCH COMPLETIONS_DIR
set -euo pipefail
program=$1 dir=$2
fail() { echo "FAILED: $*" >&2; exit 1; }

mapfile -t options < <("$program" --help | grep -E '^ +-' | grep -oE -- '--[a-z][a-z-]+' | sort -u)
[ "${#options[@]}" -gt 10 ] || fail "too few options found in --help"
for option in "${options[@]}"; do
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" "$dir/quendal-batch.bash" || fail "bash lacks $option"
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" "$dir/_quendal-batch" || fail "zsh lacks $option"
  grep -qE -- " -l ${option#--}( |\$)" "$dir/quendal-batch.fish" || fail "fish lacks $option"
done
echo "every option of --help is completed: ${options[*]}"

bash -n "$dir/quendal-batch.bash"
if command -v zsh >/dev/null; then zsh -n "$dir/_quendal-batch"; fi
if command -v fish >/dev/null; then fish -n "$dir/quendal-batch.fish"; fi

framework=/usr/share/bash-completion/bash_completion
if [ ! -r "$framework" ]; then
  echo "SKIPPED: bash-completion is not installed (scripts/deps.sh test installs it)"
  exit 77
fi
# Completes the words of `line` (the last one being typed) and prints the answers.
complete_line() {
  bash -c '
    source "$1"; source "$2"; shift 2
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _quendal_batch quendal-batch "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$framework" "$dir/quendal-batch.bash" "$@"
}
expect() {
  local want=$1 got
  shift
  got=$(complete_line "$@" | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "completing '$*': got '$got', want '$want'"
}
expect "--case --case-sensitive " quendal-batch --ca
expect "keep lower title upper " quendal-batch --case ""
expect "r " quendal-batch --set r
expect "--json " quendal-batch -s --js
echo "bash completes as typed"
