#!/usr/bin/env bash
# odflash-all started by each program's name does what that program does: for a table of command
# lines (help, version, usage, a refusal by the host checks, a file problem), standard output,
# standard error and the exit status are those of the program itself, byte for byte. Run as an
# ordinary user, so that no command line reaches a port. Also: `odflash-all NAME ...` is NAME,
# and an unknown name is refused.
#
#   same_as_each_program_test.sh ODFLASH_ALL PROGRAM_DIR...
#   (each PROGRAM_DIR holds some of odflash, odflash-probe, odflash-backup, odflash-verify,
#   odflash-image)
set -uo pipefail
all=$(realpath "$1")
shift
program_dirs=()
for dir in "$@"; do program_dirs+=("$(realpath "$dir")"); done

as_user=()
if [[ $(id -u) -eq 0 ]]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cd "$work" || exit 1

declare -A command_lines=(
    [odflash]="--help|--version||FIRMWARE|FIRMWARE 2|FIRMWARE 9|A B C"
    [odflash-probe]="--help|--version||2|9|A B"
    [odflash-backup]="--help|--version||BACKUP|BACKUP 3|A B C"
    [odflash-verify]="--help|--version||FIRMWARE|FIRMWARE 4|A B C"
    [odflash-image]="--help|--version||check|check NONE.HEX|info --json NONE|frobnicate"
)

failures=0
compared=0
run() {   # answers in FILE.out, FILE.err, FILE.status
    local file=$1
    shift
    "${as_user[@]}" "$@" >"$file.out" 2>"$file.err" </dev/null
    echo $? >"$file.status"
}
for name in "${!command_lines[@]}"; do
    single=""
    for dir in "${program_dirs[@]}"; do
        [[ -x $dir/$name ]] && single=$dir/$name
    done
    [[ -n $single ]] || continue
    ln -sf "$all" "$work/$name"
    IFS='|' read -r -a lines <<<"${command_lines[$name]}"
    for line in "${lines[@]}"; do
        read -r -a arguments <<<"$line"
        run single "$single" "${arguments[@]}"
        run linked "$work/$name" "${arguments[@]}"
        run named "$all" "$name" "${arguments[@]}"
        for part in out err status; do
            # The single program names itself by its path in a message, the link by its own.
            sed -i "s|$single|PROGRAM|g" "single.$part"
            sed -i "s|$work/$name|PROGRAM|g" "linked.$part"
            if ! cmp -s "single.$part" "linked.$part"; then
                echo "$name $line: the link's standard ${part/status/exit status} differs:"
                diff "single.$part" "linked.$part" | head -20
                failures=$((failures + 1))
            fi
        done
        if ! cmp -s single.status named.status || ! cmp -s linked.out named.out; then
            echo "odflash-all $name $line differs from $name $line"
            failures=$((failures + 1))
        fi
        compared=$((compared + 1))
    done
done
if ((compared == 0)); then
    echo "no program found beside odflash-all"
    exit 1
fi

run unknown "$all" frobnicate
if [[ $(cat unknown.status) -ne 2 ]] || ! grep -q "^usage: odflash-all" unknown.err; then
    echo "an unknown name: status $(cat unknown.status), standard error: $(cat unknown.err)"
    failures=$((failures + 1))
fi
echo "$compared command lines compared"
((failures == 0))
