#!/usr/bin/env bash
# Draws the documents' pictures from the programs themselves, into docs/pictures/:
#
#   update-final.png  the update's final screen: odflash-sim --screenshot of the bundled update
#   boot-page.png     the boot disk's page, drawn by boot/odflash-page (or the menu in its
#                     place) as the disk's init runs it on a stick, through
#                     odflash-screen-picture (the same PNG path)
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
        -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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

# The page (or the menu that the disk shows in its place) as the init shows it on a stick
# labelled ODFLASH that holds one image and the empty BACKUP folder, with every program of the
# disk on its PATH. It runs in a mount namespace of its own: /media/stick is a memory folder
# there, and so is /tmp, where the menu keeps what the last run left. The menu waits for a key,
# which never comes: its first screen is the picture, and it is ended then.
page=boot/odflash-menu
[[ -f $page ]] || page=boot/odflash-page
mkdir -p "$work/disk/bin" "$work/disk/stick/BACKUP"
for program in odflash odflash-probe odflash-backup odflash-verify odflash-image reboot poweroff \
               halt; do
    printf '#!/bin/sh\n' >"$work/disk/bin/$program"
    chmod +x "$work/disk/bin/$program"
done
: >"$work/disk/stick/NEWFW.HEX"
sed -n 's/^project(odflash VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt >"$work/disk/version"
sed "s|/etc/odflash-version|/media/disk/version|" "$page" >"$work/disk/page"
unshare --map-root-user --mount sh -c '
    mount -t tmpfs pictures /media && cp -R "$1" /media/disk && mount -t tmpfs pictures /tmp &&
    mv /media/disk/stick /media/stick && cd /media/stick &&
    ODFLASH_FOLDER=/media/stick ODFLASH_WHERE="the USB stick or disk /dev/sda1" \
        PATH=/media/disk/bin:/usr/bin:/bin timeout 5 sh /media/disk/page </dev/null' \
    page "$work/disk" 2>/dev/null | head -c 100000 >"$work/page.txt" || true
drawn=$(<"$work/page.txt")
question="Your choice: "
[[ $drawn == *"$question"* ]] && drawn=${drawn%%"$question"*}$question
[[ -n $drawn ]] || { echo "make-pictures.sh: $page drew nothing" >&2; exit 1; }
printf '%s' "$drawn" >"$work/page.txt"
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
