#!/usr/bin/env bash
# Checks the generated man page: groff reads it without a warning, man-db
# finds its NAME line, and the rendered page has a section for every
# command the program lists in its help.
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
exit $status
