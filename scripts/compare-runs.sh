#!/usr/bin/env bash
# Runs one varied set of simulated updates with two builds and compares what each run leaves:
# exit status, the whole port trace (as a hash: a full update is some 10 M lines), the final
# screen's cell dump and the drive's flash file. Used to show that a change which should not
# alter the update's behaviour does not.
#
#   scripts/compare-runs.sh OLD_BUILD_DIR NEW_BUILD_DIR [WORK_DIR]
#
# The images are made once, with the old build's generator, so both builds read the same files.
set -euo pipefail
old=$(realpath "$1"); new=$(realpath "$2"); work=${3:-$(mktemp -d)}
mkdir -p "$work/images"
gen=$old/tools/sample_image/odflash-sample-image

find_sim() { # the simulator moved between builds at times; take the one that is there
    local b=$1
    for candidate in "$b/tools/odflash_sim/odflash-sim" "$b/tools/odflash-sim/odflash-sim"; do
        [[ -x $candidate ]] && { echo "$candidate"; return; }
    done
    echo "no odflash-sim under $b" >&2; exit 2
}

(
    cd "$work/images"
    "$gen" --banks 2 FW2.HEX
    "$gen" --banks 1 FW1.HEX
    "$gen" --banks 4 FW4.HEX
    "$gen" --banks 2 --no-identity NOID.HEX
    "$gen" --banks 2 --record-bytes 32 --unix-line-ends --seed 7 --revision 2.00 R32.HEX
    "$gen" --banks 2 --product 'CD-ROM OTHER' OTHER.HEX
    "$gen" --banks 2 --chip none NOBOOT.HEX
    head -c 5000 FW2.HEX > SHORT.HEX
    sed '7s/^:10/:1G/' FW2.HEX > BADDIGIT.HEX
)

# One run a line: a name, then the simulator's options, then -- and the tool's command line.
runs() {
    local chips
    chips=$(cd "$work" && "$(find_sim "$old")" --chip list | awk '$0 ~ /^  [A-Z0-9_]+ / {print $1}')
    for chip in $chips; do
        echo "chip-$chip-2 --chip $chip -- FW2"
        echo "chip-$chip-4 --chip $chip -- FW4"
        echo "chip-$chip-again --chip $chip --again -- FW2"
    done
    for chip in SST39SF010 W29EE011 AM29F010 AT29C010A MX29F001T V29C51002T UNKNOWN UNKNOWN_BYTE; do
        for fault in $(cd "$work" && "$(find_sim "$old")" --fault list | awk '/^  [a-z]/ {sub(/\[.*/, "", $1); print $1}'); do
            echo "fault-$chip-$fault --chip $chip --fault $fault -- FW2"
        done
        echo "fault-$chip-erase-leaves --chip $chip --fault chip-erase-leaves=0x1234 -- FW2"
        echo "fault-$chip-program-fails --chip $chip --fault chip-program-fails=0x10080 -- FW2"
        echo "fault-$chip-vanish-50000 --chip $chip --fault drive-vanishes=50000 -- FW2"
        echo "fault-$chip-toggles-3 --chip $chip --fault chip-toggles-forever=3 -- FW2"
    done
    # The programs that read the drive back, on every part and under every fault: a probe, a
    # backup of the factory firmware, and a verify of a drive updated first (--again).
    for chip in $chips; do
        echo "probe-$chip --chip $chip --program odflash-probe --"
        echo "backup-$chip --chip $chip --program odflash-backup -- BACKUP"
        echo "verify-$chip --chip $chip --again --program odflash-verify -- FW2"
    done
    for fault in $(cd "$work" && "$(find_sim "$old")" --fault list | awk '/^  [a-z]/ {sub(/\[.*/, "", $1); print $1}'); do
        echo "probe-fault-$fault --fault $fault --program odflash-probe --"
        echo "backup-fault-$fault --fault $fault --program odflash-backup -- BACKUP"
        echo "verify-fault-$fault --fault $fault --again --program odflash-verify -- FW2"
    done
    echo "probe-named-2 --drive-at 2 --disk-at 0 --program odflash-probe -- 2"
    echo "backup-exists --program odflash-backup -- FW2"
    echo "verify-factory --program odflash-verify -- FW2"
    for controller in $(cd "$work" && "$(find_sim "$old")" --controller list | awk '/^  [a-z]/ {print $1}'); do
        echo "controller-$controller --controller $controller -- FW2"
    done
    for at in 1 2 3 4; do
        echo "drive-at-$at --drive-at $at --disk-at 0 -- FW2"
        for named in 1 2 3 4; do echo "drive-at-$at-named-$named --drive-at $at --disk-at 0 -- FW2 $named"; done
    done
    echo "cdrom-first --cdrom-at 4 --drive-at 2 --disk-at 1 -- FW2"
    echo "cdrom-named --cdrom-at 4 --drive-at 2 -- FW2 4"
    echo "busy --busy-at 4 --drive-at 2 -- FW2"
    echo "nodrive --drive-at 0 -- FW2"
    echo "one-bank -- FW1"
    echo "no-identity -- NOID"
    echo "record-32 -- R32"
    echo "other-model -- OTHER"
    echo "no-boot -- NOBOOT"
    echo "short -- SHORT"
    echo "bad-digit -- BADDIGIT"
    echo "missing -- NOSUCH"
    echo "lower-name -- fw2"
    echo "usage --"
    echo "usage-query -- /?"
    echo "usage-query-2 -- /? 2"
    echo "bad-position -- FW2 5"
    echo "too-many -- FW2 3 4"
    echo "memory-2 --memory-blocks 2 -- FW2"
    echo "timing-max --timing max -- FW2"
    echo "port-cost-3 --port-cost-us 3 -- FW2"
    echo "keys --keys 'abc\\r' -- FW2"
    echo "seeded --seed 9 --fault chip-read-flips=20000 -- FW2"
}

run_one() { # build name options...
    local build=$1 name=$2; shift 2
    local sim out again=0
    sim=$(find_sim "$build")
    out=$work/$side/$name
    local args=()
    for a in "$@"; do [[ $a == --again ]] && again=1 || args+=("$a"); done
    mkdir -p "$out"; cp "$work"/images/*.HEX "$out/"
    (
        cd "$out"
        # --again first updates the drive with FW2 under the run's own simulator options
        # (a companion's --program and its command line are left out of that first run).
        if ((again)); then
            local pre=() skip=0
            for a in "${args[@]}"; do
                if ((skip)); then skip=0; continue; fi
                [[ $a == --program ]] && { skip=1; continue; }
                [[ $a == -- ]] && break
                pre+=("$a")
            done
            [[ " ${args[*]} " == *" --program "* ]] && pre+=(-- FW2) || pre=("${args[@]}")
            "$sim" --quiet --flash flash.bin "${pre[@]}" >/dev/null 2>&1 || true
        fi
        set +e
        [[ -n ${COMPARE_DEBUG:-} ]] && ls > listing.txt
        "$sim" --quiet --flash flash.bin --screen-bin screen.bin --trace >(sha256sum | cut -d' ' -f1 > trace.sha) \
            "${args[@]}" >/dev/null 2>stderr.txt
        echo $? > status
        set -e
        wait
        [[ -f BACKUP.HEX ]] && mv BACKUP.HEX backup.hex.out
        rm -f ./*.HEX
    )
}

for side in old new; do
    build=${!side}
    rm -rf "${work:?}/$side"
    while read -r name options; do
        eval "set -- $options"
        run_one "$build" "$name" "$@" &
        (( $(jobs -r | wc -l) >= $(nproc) )) && wait -n
    done < <(runs)
    wait
done
old_out=$work/old; new_out=$work/new
sleep 1
count=$(find "$old_out" -mindepth 1 -maxdepth 1 -type d | wc -l)
# The run log is written beside the images by the new programs alone; it is compared by the
# tests that read it.
if diff -r -x ODFLASH.LOG "$old_out" "$new_out" > "$work/differences.txt"; then
    echo "$count runs: statuses, traces, screens and flash files identical"
else
    echo "$count runs compared; differences in $work/differences.txt:"
    head -40 "$work/differences.txt"
    exit 1
fi
