#!/usr/bin/env bash
# Builds with warnings as errors and runs every test; with --sanitizers, builds and runs them
# again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh

presets=(default)
[[ ${1:-} == --sanitizers ]] && presets+=(asan)
for preset in "${presets[@]}"; do
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
