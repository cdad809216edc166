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
)

# More packages for one use may follow as arguments (the fuzz run adds clang).
PACKAGES+=("$@")

missing=()
for package in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
