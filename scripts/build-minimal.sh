#!/usr/bin/env bash
# Builds the three programs with nothing but the C++ compiler and CMake: no tests, and every
# optional package switched off as if it were not installed (GoogleTest, Google Benchmark,
# libansilove, libpng, nlohmann-json). odflash-sim is then built without --screenshot, and
# odflash-image is left out.
#
#   scripts/build-minimal.sh [BUILD_DIR]      (default build-minimal)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-minimal}
cmake -S . -B "$dir" --no-warn-unused-cli -DCMAKE_BUILD_TYPE=RelWithDebInfo -DODFLASH_WERROR=ON \
    -DBUILD_TESTING=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_Ansilove=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON
cmake --build "$dir" -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target odflash odflash-static odflash-sim
for program in odflash/odflash odflash/odflash-static odflash_sim/odflash-sim; do
    "$dir/tools/$program" --version
done
