#!/usr/bin/env bash
# A real program's --help and --version as an ordinary user: each prints and ends with 0,
# nothing on standard error; so does every command line that ends in the usage text, with
# status 1 and at most the run's state line on standard error. A port touched would end the process (SIGABRT from the refusing ports, SIGSEGV
# without ioperm), and a host check would refuse the user with status 3, as a run must.
#
#   help_without_root_test.sh PROGRAM VERSION name|position
#   (name: the program takes NAME [position]; position: [position] alone)
set -uo pipefail
program=$1
version=$2
shape=$3
name=$(basename "$program")

as_user=()
if [[ $(id -u) -eq 0 ]]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
expect() {   # expected status, a text standard output must hold ("" for none), arguments
    local status=$1 text=$2
    shift 2
    "${as_user[@]}" "$program" "$@" >out.txt 2>err.txt </dev/null
    local got=$?
    if [[ $got -ne $status ]]; then
        echo "$name $*: status $got, expected $status; standard error: $(cat err.txt)"
        failures=$((failures + 1))
    elif [[ -n $text ]] && ! grep -qF -- "$text" out.txt; then
        echo "$name $*: \"$text\" is not on standard output:"
        cat out.txt
        failures=$((failures + 1))
    elif [[ $status -eq 0 && -s err.txt ]]; then
        echo "$name $*: standard error: $(cat err.txt)"
        failures=$((failures + 1))
    elif [[ $status -eq 1 ]] && { (($(wc -l <err.txt) > 1)) || grep -qv "^$name: " err.txt; }; then
        # What a run leaves on standard error is at most its one state line.
        echo "$name $*: standard error is more than the state line: $(cat err.txt)"
        failures=$((failures + 1))
    elif [[ $status -gt 1 && -s out.txt ]]; then
        echo "$name $*: drew before its refusal"
        failures=$((failures + 1))
    else
        echo "$name $*: $got as expected"
    fi
}

expect 0 "usage: $name " --help
expect 0 "$name $version" --version
[[ $(cat out.txt) == "$name $version" ]] || { echo "--version: $(cat out.txt)"; failures=$((failures + 1)); }
# The usage screen, written once as text to a file; then a run, refused to the same user.
usage="Usage: $name "
expect 1 "$usage" "/?"
expect 1 "$usage" "/?" 3
if [[ $shape == name ]]; then
    expect 1 "$usage"
    expect 1 "$usage" FIRMWARE 3 extra
    expect 3 "" FIRMWARE
else
    expect 1 "$usage" 3 extra
    expect 3 ""
fi
# The same refusal on a console of its own (a pseudo-terminal): folded between words, no row
# wider than 79 columns, so an 80-column console never breaks a word.
refused=(FIRMWARE)
[[ $shape == name ]] || refused=()
command=$(printf '%q ' "${as_user[@]}" "$program" "${refused[@]}")
script -qec "$command" /dev/null </dev/null | tr -d '\r' >console.txt
if ! grep -q "^$name: " console.txt; then
    echo "$name on a terminal: no refusal shown: $(cat console.txt)"
    failures=$((failures + 1))
elif awk 'length($0) > 79 { bad = 1 } END { exit !bad }' console.txt; then
    echo "$name on a terminal: a row wider than 79 columns:"
    cat console.txt
    failures=$((failures + 1))
else
    echo "$name on a terminal: the refusal in $(wc -l <console.txt) rows within 79 columns"
fi
exit $((failures > 0))
