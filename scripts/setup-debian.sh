#!/usr/bin/env bash
# Installs, from Debian's archive, whatever the build and the tests need and this machine lacks.
#   bash scripts/setup-debian.sh [MORE_PACKAGES...]
set -euo pipefail

PACKAGES=(
    cmake g++ make pkg-config clang-format
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    libansilove-dev
    libpng-dev        # lets a test decode the PNG screenshot and check its colours
    binutils          # objcopy, the reader benchmark's yardstick
    nlohmann-json3-dev   # odflash-image --json
    qemu-system-x86 cpio python3   # the real back end booted in QEMU (tests/qemu)
    g++-i686-linux-gnu             # the static i686 build for the PCs of the drive's era
    qemu-user                      # qemu-i386 -cpu pentium2: the i686 tests as a Pentium II
    isolinux syslinux syslinux-common xorriso mtools dosfstools xz-utils
                                   # the boot disk (scripts/make-boot-disk.sh)
    gcc flex bison bc patch        # its kernel, from Debian's linux-source package
    kbd console-data               # its keyboard layouts: loadkeys -b and Debian's keymaps
    man-db groff-base              # man --warnings -l on the manual pages
    lintian dpkg-dev               # the Debian packages (cpack -G DEB) and their check
)

# More packages for one use may follow as arguments (the fuzz run adds clang).
PACKAGES+=("$@")

# The boot disk's kernel and shell are i386 packages, fetched with apt-get download.
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
added_architecture=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
    added_architecture=1
fi

missing=()
for package in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
if ((${#missing[@]} || added_architecture)); then
    echo "installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
