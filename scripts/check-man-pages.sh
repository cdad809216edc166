#!/usr/bin/env bash
# Renders each manual page with man's warnings on (any warning fails it) and checks that every
# program named has a page:
#
#   scripts/check-man-pages.sh [--programs "NAME..."] PAGE...
set -euo pipefail

programs=""
if [[ ${1:-} == --programs ]]; then
    programs=$2
    shift 2
fi
(($#)) || { echo "usage: $0 [--programs \"NAME...\"] PAGE..." >&2; exit 2; }

status=0
for page in "$@"; do
    warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || {
        echo "$page: man failed: $warnings" >&2
        status=1
        continue
    }
    if [[ -n $warnings ]]; then
        echo "$page: warnings:" >&2
        echo "$warnings" >&2
        status=1
    elif ! MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | grep -q '^NAME'; then
        echo "$page: renders without a NAME section" >&2
        status=1
    else
        echo "$page: renders without warnings"
    fi
done
for program in $programs; do
    found=0
    for page in "$@"; do
        [[ $(basename "$page") == "$program".[1-9] ]] && found=1
    done
    if ((found)); then
        echo "$program: has its page"
    else
        echo "$program: no manual page" >&2
        status=1
    fi
done
exit $status
