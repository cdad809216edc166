#!/usr/bin/env bash
# odflash --help and --version as an ordinary user: each prints and ends with 0, nothing on
# standard error; so does every command line that ends in the usage text, with status 1. A port
# touched would end the process (SIGABRT from the refusing ports, SIGSEGV without ioperm), and a
# host check would refuse the user with status 3, as `odflash NAME` must.
#
#   help_without_root_test.sh ODFLASH VERSION
set -uo pipefail
odflash=$1
version=$2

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
    "${as_user[@]}" "$odflash" "$@" >out.txt 2>err.txt </dev/null
    local got=$?
    if [[ $got -ne $status ]]; then
        echo "odflash $*: status $got, expected $status; standard error: $(cat err.txt)"
        failures=$((failures + 1))
    elif [[ -n $text ]] && ! grep -qF -- "$text" out.txt; then
        echo "odflash $*: \"$text\" is not on standard output:"
        cat out.txt
        failures=$((failures + 1))
    elif [[ $status -le 1 && -s err.txt ]]; then
        echo "odflash $*: standard error: $(cat err.txt)"
        failures=$((failures + 1))
    else
        echo "odflash $*: $got as expected"
    fi
}

expect 0 "usage: odflash NAME [position]" --help
# The usage screen, written once as text to a file.
expect 1 "Usage: odflash <FILENAME> [IDE port]"
expect 1 "Usage: odflash <FILENAME> [IDE port]" "/?"
expect 1 "Usage: odflash <FILENAME> [IDE port]" "/?" 3
expect 1 "Usage: odflash <FILENAME> [IDE port]" FIRMWARE 3 extra
expect 0 "odflash $version" --version
[[ $(cat out.txt) == "odflash $version" ]] || { echo "--version: $(cat out.txt)"; failures=$((failures + 1)); }
# The same user is refused an update before anything is drawn.
expect 3 "" FIRMWARE
[[ ! -s out.txt ]] || { echo "odflash FIRMWARE drew before its refusal"; failures=$((failures + 1)); }
exit $((failures > 0))
