#!/usr/bin/env bash
# Renders each manual page with man's warnings on (any warning fails it) and checks what a
# reader follows from it: that every program named has a page, that each built page carries the
# project's version in its footer, and that every reference to one of the project's pages names
# a page that is there, in its own section (odflash is in section 8, the others in 1):
#
#   scripts/check-man-pages.sh [--programs "NAME..."] [--version VERSION] PAGE...
set -euo pipefail

programs=""
version=""
while (($#)); do
    case $1 in
        --programs) programs=$2; shift 2 ;;
        --version) version=$2; shift 2 ;;
        *) break ;;
    esac
done
(($#)) || { echo "usage: $0 [--programs \"NAME...\"] [--version VERSION] PAGE..." >&2; exit 2; }

declare -A section_of
for page in "$@"; do
    name=$(basename "$page")
    section_of[${name%.*}]=${name##*.}
done

status=0
fail() {
    echo "$1" >&2
    status=1
}

for page in "$@"; do
    before=$status
    warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || {
        fail "$page: man failed: $warnings"
        continue
    }
    if [[ -n $warnings ]]; then
        fail "$page: warnings:"$'\n'"$warnings"
        continue
    fi
    # No hyphenation, so that a reference is never split over two lines.
    text=$(MANWIDTH=80 man --no-hyphenation -E UTF-8 -l "$page" 2>/dev/null)
    if ! grep -q '^NAME' <<<"$text"; then
        fail "$page: renders without a NAME section"
        continue
    fi
    if grep -q '@[A-Z_]*@' "$page"; then
        fail "$page: a placeholder was left unfilled: $(grep -o '@[A-Z_]*@' "$page" | head -1)"
    fi
    if [[ -n $version ]]; then
        footer=$(grep -v '^[[:space:]]*$' <<<"$text" | tail -1)
        if [[ $footer != *"odflash $version "* ]]; then
            fail "$page: the footer does not say odflash $version: $footer"
        fi
    fi
    references=0
    while read -r reference; do
        name=${reference%(*}
        section=${reference#*(}
        section=${section%)}
        references=$((references + 1))
        if [[ -n ${section_of[$name]:-} ]]; then
            [[ ${section_of[$name]} == "$section" ]] ||
                fail "$page: cites $reference, but the page is $name(${section_of[$name]})"
        elif [[ $name == odflash* ]]; then
            fail "$page: cites $reference, which is no page here"
        fi
    done < <(grep -oE '[a-z][a-z0-9_.-]*\([1-9]\)' <<<"$text" | sort -u)
    ((status != before)) ||
        echo "$page: renders without warnings, says odflash ${version:-?}; $references pages cited, each there"
done
for program in $programs; do
    if [[ -n ${section_of[$program]:-} ]]; then
        echo "$program: has its page"
    else
        fail "$program: no manual page"
    fi
done
exit $status
