#!/usr/bin/env bash
# Checks the generated man page: groff reads it without a warning, man-db
# finds its NAME line, the rendered page has a section for every command
# the program lists in its help, it lists every exit status (3: diff found
# differences), it does not say that a run reads one container, and an
# option's default is shown only where the option has one.
# Usage: man_page_test.sh MAN_PAGE DAT_TOOL   (MAN_PAGE may be gzipped)
set -euo pipefail
page=$1
tool=$2

warnings=$(zcat -f "$page" | groff -man -Tutf8 -ww -z 2>&1)
if [[ -n $warnings ]]; then
    echo "groff warnings:"; echo "$warnings"; exit 1
fi

whatis=$(lexgrog "$page")
[[ $whatis == *'"dat-tool - inspect, extract and repackage DAT databases and ZRA archives"' ]] ||
    { echo "lexgrog: $whatis"; exit 1; }

rendered=$(MANWIDTH=100 man -l "$page" 2>&1 | col -b)
commands=$("$tool" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && /^  [^ ]/ { print $1 }')
[[ -n $commands ]] || { echo "no commands in the help"; exit 1; }
status=0
for command in $commands; do
    # The section heading, then the usage line of that command.
    if ! grep -q "^   $command\$" <<< "$rendered" || ! grep -q "^       dat-tool $command" <<< "$rendered"; then
        echo "no section for $command"; status=1
    fi
done

# An entry of the rendered page: the first line that starts with $1, then
# the text below it up to the next blank line.
entry() { awk -v start="$1" 'index($0, start) == 1 { found = 1 } found && /^$/ { exit } found' <<< "$rendered"; }
for code in 0 1 2 3; do
    grep -q "^       $code      [A-Za-z]" <<< "$rendered" || { echo "EXIT STATUS has no entry for $code"; status=1; }
done
grep -q "^       3      diff" <<< "$rendered" || { echo "exit status 3 does not name diff"; status=1; }
if grep -qi "on one container" <<< "$rendered"; then
    echo "the page says a run works on one container"; status=1
fi
namespace_for=$(entry "       --namespace-for ")
[[ $namespace_for == *PATH=LABEL* ]] || { echo "--namespace-for: $namespace_for"; status=1; }
[[ $namespace_for != *Default:* ]] || { echo "--namespace-for shows a default: $namespace_for"; status=1; }
exit $status
