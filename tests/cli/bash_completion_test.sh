#!/usr/bin/env bash
# The bash completion of docs/bash-completion/corvix: what it offers for a
# word at the end of a command line, in a scratch directory holding one
# directory and one file.
# usage: bash_completion_test.sh COMPLETION_FILE
set -euo pipefail
source "$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir work
touch site.zip

failures=0
expect() {  # expect 'WANT' WORDS...: completing the last of WORDS offers WANT
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _corvix
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  if [[ "$got" != "$want " ]]; then
    echo "completing '${COMP_WORDS[*]}': got '$got', want '$want '" >&2
    failures=$((failures + 1))
  fi
}

expect '--check' corvix --ch
expect '--strict' corvix --check --st
expect '--version' corvix --v
expect '--workdir --workdir=' corvix --w
expect 'work' corvix -C w
expect 'work' corvix --workdir w
expect '--workdir=work' corvix --workdir=w
expect 'site.zip' corvix s
expect 'site.zip' corvix --check s
expect 'site.zip work' corvix ''
[[ $failures -eq 0 ]]
