#!/usr/bin/env bash
# Builds with warnings as errors and runs every test, then the static i686 build and its tests
# (as a Pentium II, through qemu-i386) with the boot disk booted in QEMU; with --sanitizers,
# builds and runs the tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh

presets=(default i686)
[[ ${1:-} == --sanitizers ]] && presets+=(asan)
for preset in "${presets[@]}"; do
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
