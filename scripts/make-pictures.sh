#!/usr/bin/env bash
# Draws the documents' pictures from the programs themselves, into docs/pictures/:
#
#   update-final.png  the update's final screen: odflash-sim --screenshot of the bundled update
#   boot-page.png     the boot disk's menu, drawn by boot/odflash-menu as on a stick with a
#                     log of earlier runs, through odflash-screen-picture (the same PNG path)
#
#   bash scripts/make-pictures.sh [--build-dir DIR] [--check]
#
# --check draws them in a temporary folder and fails if they differ from docs/pictures/ (the
# test document_pictures does this): after a change to a screen or to the page, run the script
# without --check and commit the new pictures. The page is drawn in a mount namespace of its own
# (unshare), so that its folder is /media/stick as on the disk.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

build_dir=build
check=0
while (($#)); do
    case $1 in
        --build-dir) build_dir=${2:?--build-dir needs a directory}; shift 2 ;;
        --check) check=1; shift ;;
        -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "make-pictures.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
build_dir=$(cd "$build_dir" && pwd)
sim=$build_dir/tools/odflash_sim/odflash-sim
painter=$build_dir/tools/screen_picture/odflash-screen-picture
for program in "$sim" "$painter" "$build_dir/samples/QMX105.HEX"; do
    [[ -e $program ]] || { echo "make-pictures.sh: $program is not built" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$source_dir/docs/pictures
((check)) && out=$work/pictures
mkdir -p "$out"

# The demo's update, from a new drive with factory firmware, the image named as on DOS; in a
# folder of its own, where the run's log starts empty.
mkdir "$work/samples"
cp "$build_dir/samples/QMX105.HEX" "$work/samples/"
(cd "$work/samples" &&
    "$sim" --quiet --flash "$work/drive.bin" --screenshot "$out/update-final.png" -- QMX105 2>/dev/null)

# The menu as the disk shows it on a stick labelled ODFLASH that holds one image, a backup and
# the log of the runs that made it.
mkdir -p "$work/bin" "$work/stick/BACKUP"
cp boot/odflash-log-words "$work/bin/"
: >"$work/stick/NEWFW.HEX"
: >"$work/stick/BACKUP/OLD.HEX"
cat >"$work/stick/ODFLASH.LOG" <<'EOF'
{"time":"2027-01-02T10:02:11Z","program":"odflash-probe","arguments":["2"],"event":"finished","position":2,"drive":{"vendor":"KV","product":"DVD-ROM QMX4417C","revision":"1.03"},"part":"SST39SF010","image":null,"image_checksum":null,"revision_after":null,"exit_status":0,"flash":"untouched","download_mode":false}
{"time":"2027-01-02T10:03:40Z","program":"odflash-backup","arguments":["BACKUP/OLD","2"],"event":"finished","position":2,"drive":{"vendor":"KV","product":"DVD-ROM QMX4417C","revision":"1.03"},"part":"SST39SF010","image":"BACKUP/OLD.HEX","image_checksum":null,"revision_after":null,"exit_status":0,"flash":"untouched","download_mode":false}
{"time":"2027-01-02T10:05:02Z","program":"odflash","arguments":["NEWFW","2"],"event":"started","position":2,"drive":{"vendor":"KV","product":"DVD-ROM QMX4417C","revision":"1.03"},"part":"SST39SF010","image":"NEWFW.HEX","image_checksum":"3C51","revision_after":null,"exit_status":null,"flash":"untouched","download_mode":true}
EOF
sed -n 's/^project(odflash VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt >"$work/version"
sed -e "s|/etc/odflash-version|$work/version|" -e "s|/tmp/odflash-|$work/state-|g" \
    boot/odflash-menu >"$work/page"
unshare --map-root-user --mount sh -c '
    mount -t tmpfs pictures /media && mkdir /media/stick && cp -R "$1/stick/." /media/stick &&
    cd /media/stick &&
    ODFLASH_FOLDER=/media/stick ODFLASH_WHERE="the USB stick or disk /dev/sda1" \
        PATH="$1/bin:/usr/bin:/bin" sh "$1/page" --draw' page "$work" >"$work/page.txt"
"$painter" "$out/boot-page.png" <"$work/page.txt"

if ((check)); then
    status=0
    for picture in "$out"/*.png; do
        name=$(basename "$picture")
        if cmp -s "$picture" "$source_dir/docs/pictures/$name"; then
            echo "docs/pictures/$name: as the programs draw it now"
        else
            echo "docs/pictures/$name: differs from what the programs draw now;" \
                 "run bash scripts/make-pictures.sh and commit the new picture" >&2
            status=1
        fi
    done
    exit $status
fi
echo "drawn: $(cd "$out" && ls *.png | tr '\n' ' ')in docs/pictures/"
