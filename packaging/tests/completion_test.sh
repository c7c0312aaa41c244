#!/usr/bin/env bash
# Completes command lines with the generated script in a plain bash (no
# bash-completion loaded), then once more with bash-completion when it is
# installed, and compares the candidates.
# Usage: completion_test.sh COMPLETION_SCRIPT   (run from the source root)
set -euo pipefail
script=$1

# Each case: the expected candidates (sorted, space-separated), "|", then
# the words of the command line; the last word is the one being completed.
# "=" stands alone where bash splits "--opt=value" into words.
cases=$(cat <<'END'
spell-export|dat-tool sp
meta|dat-tool me
--help --version|dat-tool --
weenie weenie-find|dat-tool help we
base minimal|dat-tool spell-export samples/portal.dat --preset 
minimal|dat-tool spell-export samples/portal.dat --preset = m
--preset=minimal|dat-tool spell-export --preset=m
creature item life void war|dat-tool spell-export --schools 
war,creature war,item war,life war,void war,war|dat-tool spell-export --schools war,
name,base-range-constant name,base-range-mod|dat-tool spell-export --fields name,base-r
--compress|dat-tool zra-pack --c
--compress|dat-tool zra-pack in out --c
samples/portal.dat samples/portal.zra|dat-tool info samples/port
|dat-tool info samples/portal.dat 
samples/cell.dat samples/cell_world.dat|dat-tool landblock --namespace eor/cell samples/ce
|dat-tool spell-export samples/portal.dat --namespace 
samples/portal.dat samples/portal.zra|dat-tool export samples/portal.dat 1 -o samples/port
samples/portal.dat samples/portal.zra|dat-tool zra-pack samples/cell.dat samples/port
|dat-tool zra-pack a b samples/
END
)

run_cases() {
    local setup=$1 failures=0 expected words got
    while IFS='|' read -r expected words; do
        got=$(bash -c "$setup"'
            source "$0"
            read -r -a COMP_WORDS <<< "$1"
            [[ $1 == *" " ]] && COMP_WORDS+=("")
            COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
            _dat_tool
            printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " "' "$script" "$words")
        if [[ $got != "$expected" ]]; then
            echo "FAIL: '$words' gave '$got', expected '$expected'"
            failures=$((failures + 1))
        fi
    done <<< "$cases"
    return "$failures"
}

status=0
run_cases "" || status=1
if [[ -f /usr/share/bash-completion/bash_completion ]]; then
    run_cases "source /usr/share/bash-completion/bash_completion" || status=1
fi
exit $status
