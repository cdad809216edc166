#!/usr/bin/env bash
# Builds the libFuzzer targets with Clang (preset fuzz, build-fuzz/) and runs each for a bounded
# time from its seed corpus in fuzz/corpus/. New inputs go to build-fuzz/corpus/, so the tree's
# seeds stay as they are. A finding stops its target, leaves the input as crash-* in
# build-fuzz/findings/ and fails the script.
#
#   bash scripts/run-fuzz.sh [SECONDS_PER_TARGET]   (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
bash scripts/setup-debian.sh clang libclang-rt-dev

cmake --preset fuzz >/dev/null
targets=(command_line_fuzz text_file_fuzz hex_parser_fuzz)
cmake --build --preset fuzz --target "${targets[@]}" -j6

mkdir -p build-fuzz/findings
status=0
for target in "${targets[@]}"; do
    seeds=fuzz/corpus/${target%_fuzz}
    work=build-fuzz/corpus/${target%_fuzz}
    mkdir -p "$work"
    echo "== $target: $seconds s from $seeds"
    log=build-fuzz/findings/$target.log
    run_status=0
    "build-fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix=build-fuzz/findings/"$target"- "$work" "$seeds" >"$log" 2>&1 ||
        run_status=$?
    grep -E '^(Done [0-9]+ runs|stat::number_of_executed_units|SUMMARY|artifact_prefix|Test unit written)' "$log" || true
    if ((run_status != 0)); then
        tail -n 40 "$log" >&2
        echo "$target: a finding (status $run_status), see build-fuzz/findings/" >&2
        status=1
    fi
done
exit "$status"
