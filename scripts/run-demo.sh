#!/usr/bin/env bash
# The rehearsal of a whole update: installs what the build needs, builds odflash-sim and the
# bundled image, then updates the simulated drive (factory firmware, revision 1.00) with the
# two-bank image of revision 1.05 and leaves the final screen on the terminal: BEFORE Rev. 1.00,
# AFTER Rev. 1.05, the checksum and the reboot notice.
#
#   bash scripts/run-demo.sh [--build-dir DIR] [--fast]
#
# The drive gets a fresh flash file every time, so each run starts from the factory firmware.
# The update is paced to the time the virtual clock models for real hardware (about 12 s on the
# default SST39SF010), so the percentage, the banner building up and "Bank0 OK!" during the
# second bank's erase can be watched as on a real PC; --fast runs it at full speed.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
pacing=(--realtime=1)
while (($#)); do
    case $1 in
        --build-dir) build_dir=${2:?--build-dir needs a directory}; shift 2 ;;
        --fast) pacing=(); shift ;;
        -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "run-demo.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

bash scripts/setup-debian.sh
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DODFLASH_WERROR=ON >/dev/null
cmake --build "$build_dir" --target odflash-sim sample_image -j"$(nproc)"

build_dir=$(cd "$build_dir" && pwd)
demo_dir=$build_dir/demo
flash_file=$demo_dir/drive-flash.bin
mkdir -p "$demo_dir"
rm -f "$flash_file"

# On a terminal the screen is painted in place as the update goes; elsewhere (a log) the final
# screen is printed once the run is over.
view=()
if [[ ! -t 1 ]]; then
    view=(--quiet)
    pacing=()
fi

# The tool takes the image name without its extension, as on DOS: QMX105 opens QMX105.HEX.
cd "$build_dir/samples"
status=0
"$build_dir/tools/odflash_sim/odflash-sim" "${view[@]}" "${pacing[@]}" --flash "$flash_file" \
    --screen "$demo_dir/final-screen.txt" -- QMX105 || status=$?
if [[ ! -t 1 ]]; then
    cat "$demo_dir/final-screen.txt"
fi
echo
if ((status == 0)); then
    echo "Update done (exit status 0). Final screen: $demo_dir/final-screen.txt;" \
         "the drive's flash: $flash_file"
else
    echo "The update ended with exit status $status." >&2
fi
exit "$status"
