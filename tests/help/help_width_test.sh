#!/usr/bin/env bash
# Every program's --help fits an 80-column console: no line wider than 79 characters, so that
# nothing wraps inside a word on the PC's own screen or the boot disk's.
#
#   help_width_test.sh PROGRAM...
set -uo pipefail
export LC_ALL=C.UTF-8
failures=0
for program in "$@"; do
    name=$(basename "$program")
    if ! text=$("$program" --help 2>&1 </dev/null); then
        echo "$name --help: status $?"
        failures=$((failures + 1))
        continue
    fi
    number=0
    while IFS= read -r line; do
        number=$((number + 1))
        if ((${#line} > 79)); then
            echo "$name --help line $number has ${#line} characters: $line"
            failures=$((failures + 1))
        fi
    done <<<"$text"
    echo "$name --help: $number lines"
done
exit $((failures > 0))
